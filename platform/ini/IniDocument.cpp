/*
 * Keeps an INI text as raw lines grouped into sections, so that an edit rewrites only the lines it
 * concerns. Document::Parse cuts the text into Section objects, and Entry::FromLine notes where
 * key and value lie in each line. Lookups go from FindSection to Section::FindKey; edits change or
 * insert entries at the place found and set m_changed. DeleteKey and DeleteSection only set erased
 * flags, because both indexes hold positions that a removal would shift; Serialize leaves the
 * erased parts out.
 */
#include "platform/ini/IniDocument.h"

#include <cerrno>

#include "platform/text/AsciiCase.h"

namespace tw::platform::ini {

namespace {

// Sections with more keys than this get a hash index; smaller ones are scanned.
constexpr size_t kIndexedKeys = 24;

// '\n' is not blank here: Parse has already split on it, and in a caller's name it has to survive
// Trim so that HasLineBreak can refuse it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

using text::EqualsNoCase;
using text::ToLower;

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool ValidSectionName(std::string_view name) { return !HasLineBreak(name); }

// Expects a trimmed key. With '=' inside, "a=b" would read back as key "a"; a leading ';' would
// make the line a comment, and a leading '[' a header as soon as a ']' follows. An empty key
// passes and gives a line such as "=v".
bool ValidKey(std::string_view key) {
    if (HasLineBreak(key) || key.find('=') != std::string_view::npos) return false;
    return key.empty() || (key.front() != ';' && key.front() != '[');
}

// "[name]" with the last ']' closing it, as the Windows reader takes it.
bool ParseHeader(std::string_view trimmed, std::string_view& name) {
    if (trimmed.empty() || trimmed.front() != '[') return false;
    const size_t close = trimmed.rfind(']');
    if (close == std::string_view::npos || close == 0) return false;
    // Text after the last ']' is left out of the name but stays in the stored header line: "[ A ]
    // x" is named "A".
    name = Trim(trimmed.substr(1, close - 1));
    return true;
}

}  // namespace

// One line of text. Key and value are offsets into raw and not views, since moving an Entry
// (vector growth, Insert) can move the characters of a short string and leave views dangling.
struct Document::Entry {
    enum class Kind : uint8_t { Blank, Comment, Value, Bare };

    std::string raw;
    Kind kind = Kind::Blank;
    uint32_t keyBegin = 0;
    uint32_t keyLen = 0;
    uint32_t valueBegin = 0;
    uint32_t valueLen = 0;
    bool erased = false;

    std::string_view Key() const { return std::string_view(raw).substr(keyBegin, keyLen); }
    std::string_view Value() const { return std::string_view(raw).substr(valueBegin, valueLen); }
    // A bare line counts as a key too, so FindKey can return it; its value is empty.
    bool IsKey() const { return !erased && (kind == Kind::Value || kind == Kind::Bare); }

    // Splits at the first '=', so "a=b=c" has the value "b=c". For "  Key = v " the offsets are
    // keyBegin 2, keyLen 3, valueBegin 8 and valueLen 1; raw keeps the blanks for Serialize.
    static Entry FromLine(std::string line) {
        Entry e;
        e.raw = std::move(line);
        const std::string_view all(e.raw);
        const std::string_view t = Trim(all);
        if (t.empty()) return e;
        if (t.front() == ';') {
            e.kind = Kind::Comment;
            return e;
        }
        const size_t tStart = static_cast<size_t>(t.data() - all.data());
        const size_t eq = t.find('=');
        const std::string_view key = Trim(eq == std::string_view::npos ? t : t.substr(0, eq));
        e.keyBegin = static_cast<uint32_t>(key.data() - all.data());
        e.keyLen = static_cast<uint32_t>(key.size());
        if (eq == std::string_view::npos) {
            e.kind = Kind::Bare;
            return e;
        }
        e.kind = Kind::Value;
        const std::string_view value = Trim(t.substr(eq + 1));
        e.valueBegin = value.empty() ? static_cast<uint32_t>(tStart + t.size())
                                     : static_cast<uint32_t>(value.data() - all.data());
        e.valueLen = static_cast<uint32_t>(value.size());
        return e;
    }
};

struct Document::Section {
    bool hasHeader = false;
    std::string header;  // the header line as found or made
    std::string name;    // trimmed
    bool erased = false;
    std::vector<Entry> entries;
    std::unique_ptr<Index> keys;  // lower-case key -> entry numbers, for large sections

    // Numbers of one key name are appended in entry order, which lets FindKey take the first live
    // match as the winner among duplicates.
    void IndexKey(size_t i) {
        if (keys) (*keys)[ToLower(entries[i].Key())].push_back(i);
    }
    // The limit counts all lines, comments and blank ones included: the 25th entry brings the
    // index. Once built it stays until ReplaceSection drops it.
    void BuildIndexIfLarge() {
        if (keys || entries.size() <= kIndexedKeys) return;
        keys = std::make_unique<Index>();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].IsKey()) IndexKey(i);
        }
    }
    // Gives the entry number or -1. The key must come trimmed, since only letter case is evened
    // out here.
    long FindKey(std::string_view key) const {
        if (keys) {
            const auto it = keys->find(ToLower(key));
            if (it == keys->end()) return -1;
            // An index may name lines that were erased or moved behind an insertion; only a
            // live key of that name counts.
            for (size_t i : it->second) {
                if (i < entries.size() && entries[i].IsKey() &&
                    EqualsNoCase(entries[i].Key(), key)) {
                    return static_cast<long>(i);
                }
            }
            return -1;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].IsKey() && EqualsNoCase(entries[i].Key(), key))
                return static_cast<long>(i);
        }
        return -1;
    }
    // After the last non-blank line, so that blank lines before the next header stay there.
    size_t InsertPosition() const {
        size_t pos = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].erased && entries[i].kind != Entry::Kind::Blank) pos = i + 1;
        }
        return pos;
    }
    // pos comes from InsertPosition: only blank or erased lines follow it, so the lines that
    // move are none that a lookup may find.
    void Insert(size_t pos, Entry entry) {
        entries.insert(entries.begin() + static_cast<long>(pos), std::move(entry));
        // The entry has to be in place by now, because both branches read it back from entries by
        // its number.
        if (keys) {
            IndexKey(pos);
        } else {
            BuildIndexIfLarge();
        }
    }
};

Document::Document() { m_sections.push_back(std::make_unique<Section>()); }
// Defined here because the header only declares Section, and unique_ptr needs the complete type to
// delete one.
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

// Each break gives its own "||": "a\r\nb" becomes "a||b", but "a\n\nb" becomes "a||||b". GetValue
// does not turn them back.
std::string FlattenLineBreaks(std::string_view value) {
    if (!HasLineBreak(value)) return std::string(value);
    std::string out;
    out.reserve(value.size() + 8);
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r') {
            if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
            out += "||";
        } else if (c == '\n') {
            out += "||";
        } else {
            out += c;
        }
    }
    return out;
}

Document Document::Parse(std::string_view text) {
    Document doc;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        doc.m_bom = true;
        text.remove_prefix(3);
    }
    Section* current = doc.m_sections.front().get();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without '\n' still counts. Text that ends in '\n' gives no extra blank
        // entry, since pos then equals text.size() and the loop ends.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view name;
        if (ParseHeader(Trim(line), name)) {
            current->BuildIndexIfLarge();
            auto section = std::make_unique<Section>();
            section->hasHeader = true;
            section->header = std::string(line);
            section->name = std::string(name);
            doc.m_sections.push_back(std::move(section));
            doc.AddSectionToIndex(doc.m_sections.size() - 1);
            current = doc.m_sections.back().get();
            continue;
        }
        current->entries.push_back(Entry::FromLine(std::string(line)));
    }
    current->BuildIndexIfLarge();
    return doc;
}

std::string Document::Serialize() const {
    // An upper bound for the reserve: erased entries are counted as well, and so is a line end for
    // the section without a header.
    size_t total = m_bom ? 3 : 0;
    for (const auto& s : m_sections) {
        if (s->erased) continue;
        total += s->header.size() + 1;
        for (const Entry& e : s->entries) total += e.raw.size() + 1;
    }
    std::string out;
    out.reserve(total);
    if (m_bom) out += "\xEF\xBB\xBF";
    for (const auto& s : m_sections) {
        if (s->erased) continue;
        if (s->hasHeader) {
            out += s->header;
            out += '\n';
        }
        for (const Entry& e : s->entries) {
            if (e.erased) continue;
            out += e.raw;
            out += '\n';
        }
    }
    return out;
}

// Callers pass the section just appended, so each list grows in file order and FindSection meets
// the first duplicate first.
void Document::AddSectionToIndex(size_t index) {
    m_sectionIndex[ToLower(m_sections[index]->name)].push_back(index);
}

Document::Section* Document::FindSection(std::string_view name) {
    return const_cast<Section*>(static_cast<const Document*>(this)->FindSection(name));
}

const Document::Section* Document::FindSection(std::string_view name) const {
    const auto it = m_sectionIndex.find(ToLower(Trim(name)));
    if (it == m_sectionIndex.end()) return nullptr;
    for (size_t i : it->second) {
        if (!m_sections[i]->erased) return m_sections[i].get();
    }
    return nullptr;
}

// The name goes between the brackets as it is, so the caller trims and checks it before. Setting
// m_changed is left to the caller too.
Document::Section& Document::AddSection(std::string_view name) {
    auto section = std::make_unique<Section>();
    section->hasHeader = true;
    section->name = std::string(name);
    section->header = "[" + section->name + "]";
    m_sections.push_back(std::move(section));
    AddSectionToIndex(m_sections.size() - 1);
    return *m_sections.back();
}

bool Document::HasSection(std::string_view section) const {
    return FindSection(section) != nullptr;
}

bool Document::GetValue(std::string_view section, std::string_view key, std::string& value) const {
    value.clear();
    const Section* s = FindSection(section);
    if (!s) return false;
    const long i = s->FindKey(Trim(key));
    if (i < 0) return false;
    std::string_view v = s->entries[static_cast<size_t>(i)].Value();
    // Both ends must be the same quote character and two separate ones, so a lone quote or "\"a'"
    // stays as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    value = std::string(v);
    return true;
}

bool Document::GetSection(std::string_view section, std::vector<std::string>& entries) const {
    entries.clear();
    const Section* s = FindSection(section);
    if (!s) return false;
    for (const Entry& e : s->entries) {
        if (!e.IsKey()) continue;
        std::string line(e.Key());
        if (e.kind == Entry::Kind::Value) {
            line += '=';
            line += e.Value();
        }
        entries.push_back(std::move(line));
    }
    return true;
}

std::vector<std::string> Document::GetSectionNames() const {
    // File order, as the Windows reader lists them.
    std::vector<std::string> ordered;
    for (const auto& s : m_sections) {
        if (!s->hasHeader || s->erased) continue;
        // A section is listed only if a lookup by its name reaches it, so [Request] and a later
        // [request] give one name, in the first spelling.
        const Section* first = FindSection(s->name);
        if (first == s.get()) ordered.push_back(s->name);
    }
    return ordered;
}

int Document::SetValue(std::string_view section, std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    // Checked before AddSection, so that a refused key leaves no empty section behind.
    if (!ValidSectionName(section) || !ValidKey(key)) return EINVAL;
    Section* s = FindSection(section);
    if (!s) s = &AddSection(section);
    const std::string flat = FlattenLineBreaks(value);
    const long i = s->FindKey(key);
    if (i >= 0) {
        Entry& e = s->entries[static_cast<size_t>(i)];
        std::string line(e.Key());  // the stored spelling of the key stays
        line += '=';
        line += flat;
        // Compares the whole line and not just the value: setting "v" on "k = v" rewrites it to
        // "k=v" and counts as a change.
        if (line == e.raw) return 0;
        Entry updated = Entry::FromLine(std::move(line));
        e.raw = std::move(updated.raw);
        e.kind = updated.kind;
        e.keyBegin = updated.keyBegin;
        e.keyLen = updated.keyLen;
        e.valueBegin = updated.valueBegin;
        e.valueLen = updated.valueLen;
        m_changed = true;
        return 0;
    }
    std::string line(key);
    line += '=';
    line += flat;
    s->Insert(s->InsertPosition(), Entry::FromLine(std::move(line)));
    m_changed = true;
    return 0;
}

// A missing section or key is a success without a change. Only the first match is erased, so a
// later duplicate of the key becomes the one that lookups find.
int Document::DeleteKey(std::string_view section, std::string_view key) {
    Section* s = FindSection(section);
    if (!s) return 0;
    const long i = s->FindKey(Trim(key));
    if (i < 0) return 0;
    s->entries[static_cast<size_t>(i)].erased = true;
    m_changed = true;
    return 0;
}

int Document::DeleteSection(std::string_view section) {
    // FindSection skips erased sections, so each pass reaches the next duplicate until none is
    // left.
    while (Section* s = FindSection(section)) {
        s->erased = true;
        m_changed = true;
    }
    return 0;
}

int Document::ReplaceSection(std::string_view section, const std::vector<std::string>& entries) {
    section = Trim(section);
    if (!ValidSectionName(section)) return EINVAL;
    // All new lines are built before the section is looked up or created, so one bad key returns
    // EINVAL with the document unchanged.
    std::vector<Entry> lines;
    lines.reserve(entries.size());
    for (const std::string& text : entries) {
        const size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view key = Trim(std::string_view(text).substr(0, eq));
        if (!ValidKey(key)) return EINVAL;
        std::string line(key);
        line += '=';
        line += FlattenLineBreaks(std::string_view(text).substr(eq + 1));
        lines.push_back(Entry::FromLine(std::move(line)));
    }
    Section* s = FindSection(section);
    if (!s) s = &AddSection(section);
    s->entries = std::move(lines);
    // The old index has to go first: it describes the replaced entries, and BuildIndexIfLarge
    // returns at once while one exists.
    s->keys.reset();
    s->BuildIndexIfLarge();
    m_changed = true;
    return 0;
}

}  // namespace tw::platform::ini
