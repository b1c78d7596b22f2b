/*
 * Keeps a registry store in the text form of .reg files and edits it while leaving untouched lines
 * as they were read. Parse cuts the text into sections, each a key header with its lines, and
 * Serialize writes them back from their raw text. Lookups normalize the key path, find a section
 * through a lower-case index and then search its lines. Deleting marks sections and lines as
 * erased instead of removing them, so the positions held in the index stay valid. The first
 * section is the preamble before any key; it has no header and no path.
 */
#include "platform/registry/RegDocument.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "platform/text/AsciiCase.h"

namespace tw::platform::reg {

namespace {

struct RootName {
    const char* name;
    const char* alias;
};
// Either spelling is accepted as the first part of a path, and the long name is the one kept:
// HKLM\Software becomes HKEY_LOCAL_MACHINE\Software.
constexpr RootName kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR"}, {"HKEY_CURRENT_USER", "HKCU"},   {"HKEY_LOCAL_MACHINE", "HKLM"},
    {"HKEY_USERS", "HKU"},         {"HKEY_CURRENT_CONFIG", "HKCC"},
};

using text::EqualsNoCase;
using text::StartsWithNoCase;
using text::ToLower;

// Counts the carriage return as blank, so trimmed lines of CRLF text compare like LF ones. The
// line feed is not blank, which Parse relies on when it joins continuation lines.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A quoted text at the start of s: backslash escapes a backslash or a quote; any other
// backslash is kept, so a hand-written "C:\Temp" reads as meant. Returns the rest after the
// closing quote, or false when the quote is not closed.
bool ReadQuoted(std::string_view s, std::string& text, std::string_view& rest) {
    text.clear();
    if (s.empty() || s.front() != '"') return false;
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        // The text "a\\b" reads as a\b, and \" gives a quote without ending the text. A single
        // backslash right before the last quote therefore escapes it and leaves the text unclosed.
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            text += s[++i];
        } else if (c == '"') {
            rest = s.substr(i + 1);
            return true;
        } else {
            text += c;
        }
    }
    return false;
}

// The inverse of ReadQuoted: it escapes each backslash and quote, so any text put through it reads
// back the same.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The name of a value line and the start of its data; false for any other line.
bool SplitValueLine(std::string_view line, std::string& name, std::string_view& data) {
    std::string_view t = Trim(line);
    std::string_view rest;
    // The sign @ stands for the key's default value, which is held under the empty name;
    // FormatLine turns it back.
    if (!t.empty() && t.front() == '@') {
        name.clear();
        rest = t.substr(1);
    } else if (!ReadQuoted(t, name, rest)) {
        return false;
    }
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '=') return false;
    // A view into the caller's line, so it must not outlive that text.
    data = Trim(rest.substr(1));
    return true;
}

bool ParseHexBytes(std::string_view text, std::string& bytes) {
    bytes.clear();
    std::string digits;
    // Turns the digits gathered so far into one byte. One or two digits are allowed, so "a" gives
    // 0x0A, while "123" fails.
    auto flush = [&]() -> bool {
        if (digits.empty()) return true;
        if (digits.size() > 2) return false;
        bytes += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
        digits.clear();
        return true;
    };
    for (char c : text) {
        if (c == ',') {
            // An empty group between commas is an error, but a comma at the very end is not,
            // because the last flush accepts having no digits.
            if (digits.empty() || !flush()) return false;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            // Backslashes, line feeds and blanks between digits are skipped, so "01,02,\" followed
            // by a line "  03" gives three bytes.
            digits += c;
        } else if (c != '\\' && c != '\n' && !IsBlank(c)) {
            return false;
        }
    }
    return flush();
}

std::string HexBytes(std::string_view bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The buffer holds a comma, two digits and the terminator. The cast through unsigned char
        // keeps 0xFF at "ff"; a negative char would widen to eight digits.
        std::snprintf(buf, sizeof buf, "%s%02x", i ? "," : "",
                      static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
        out += buf;
    }
    return out;
}

// The data of a value line: false for a form this store does not know (the line is kept as
// it is, and the value does not count); "-" (the import form of a deletion) is not a value.
bool ParseData(std::string_view data, Value& v) {
    if (!data.empty() && data.front() == '"') {
        std::string text;
        std::string_view rest;
        // Anything but blanks after the closing quote makes the line unknown, so it is kept as
        // text and not read in part.
        if (!ReadQuoted(data, text, rest) || !Trim(rest).empty()) return false;
        v = Value::String(text);
        return true;
    }
    if (StartsWithNoCase(data, "dword:")) {
        // The digits are hexadecimal and at most eight, so the number fits 32 bits: "dword:10" is
        // 16.
        const std::string digits(Trim(data.substr(6)));
        if (digits.empty() || digits.size() > 8) return false;
        char* end = nullptr;
        const unsigned long n = std::strtoul(digits.c_str(), &end, 16);
        if (*end != '\0') return false;
        v = Value::Dword(static_cast<uint32_t>(n));
        return true;
    }
    if (StartsWithNoCase(data, "hex")) {
        std::string_view rest = data.substr(3);
        // Plain "hex:" means binary; a number in brackets, itself hexadecimal, names another type,
        // as in "hex(7):".
        uint32_t type = kRegBinary;
        if (!rest.empty() && rest.front() == '(') {
            const size_t close = rest.find(')');
            if (close == std::string_view::npos) return false;
            const std::string num(rest.substr(1, close - 1));
            char* end = nullptr;
            type = static_cast<uint32_t>(std::strtoul(num.c_str(), &end, 16));
            if (num.empty() || *end != '\0') return false;
            rest = rest.substr(close + 1);
        }
        if (rest.empty() || rest.front() != ':') return false;
        std::string bytes;
        if (!ParseHexBytes(rest.substr(1), bytes)) return false;
        v.type = type;
        // Texts are held without their terminating zero, so one written in hex equals one written
        // in quotes. FormatData puts the zero back.
        if (type == kRegSz || type == kRegExpandSz) {
            const size_t nul = bytes.find('\0');
            if (nul != std::string::npos) bytes.resize(nul);
        }
        v.data = std::move(bytes);
        return true;
    }
    return false;
}

bool Printable(std::string_view text) {
    for (char c : text) {
        // The cast lets bytes from 0x80 up, such as those of UTF-8 letters, count as printable
        // where char is signed.
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

std::string FormatData(const Value& v) {
    char buf[32];
    switch (v.type) {
        case kRegSz:
            // A text with a control character goes out as hex with its zero: "a" and a line feed
            // become hex(1):61,0a,00, which ParseData reads back as the same text.
            if (Printable(v.data)) return Quote(v.data);
            // Line breaks and other controls cannot stand in a quoted text line.
            return "hex(1):" + HexBytes(v.data + std::string(1, '\0'));
        case kRegDword: {
            uint32_t n = 0;
            v.AsDword(n);
            std::snprintf(buf, sizeof buf, "dword:%08x", n);
            return buf;
        }
        case kRegExpandSz:
            return "hex(2):" + HexBytes(v.data + std::string(1, '\0'));
        case kRegBinary:
            return "hex:" + HexBytes(v.data);
        // Types without a form of their own keep their number in the brackets, so they survive
        // being written and read again.
        default:
            std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
            return buf + HexBytes(v.data);
    }
}

std::string FormatLine(std::string_view name, const Value& v) {
    return (name.empty() ? std::string("@") : Quote(name)) + "=" + FormatData(v);
}

// The line that starts at pos, without its line end.
std::string_view PeekLine(std::string_view text, size_t pos) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// True for a line that may continue hex bytes: neither a key header nor the start of a value.
bool IsContinuation(std::string_view line) {
    const std::string_view t = Trim(line);
    // A blank line after a dangling backslash is taken into the entry and ends it: the joined text
    // then ends in a line feed and not a backslash, which stops the loop in Parse.
    if (t.empty()) return true;
    if (t.front() == '[' && t.back() == ']') return false;
    std::string name;
    std::string_view data;
    return !SplitValueLine(line, name, data);
}

bool IsSignature(std::string_view line) {
    const std::string_view t = Trim(line);
    return t == "REGEDIT4" || StartsWithNoCase(t, "Windows Registry Editor");
}

}  // namespace

Value Value::String(std::string_view text) {
    Value v;
    v.type = kRegSz;
    v.data = std::string(text);
    return v;
}

Value Value::Dword(uint32_t value) {
    Value v;
    v.type = kRegDword;
    v.data.resize(4);
    // Stores the low byte first whatever the machine's own order: 0x12345678 is held as 78 56 34
    // 12. AsDword puts it together the same way.
    for (int i = 0; i < 4; ++i) v.data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return v;
}

// Numbers come out in decimal. Other types give their bytes up to the first zero, as does a dword
// with fewer than four bytes.
std::string Value::AsText() const {
    if (type == kRegSz || type == kRegExpandSz) return data;
    uint32_t n = 0;
    if (type == kRegDword && AsDword(n)) return std::to_string(n);
    const size_t nul = data.find('\0');
    return nul == std::string::npos ? data : data.substr(0, nul);
}

bool Value::AsDword(uint32_t& out) const {
    out = 0;
    if (type == kRegDword) {
        if (data.size() < 4) return false;
        for (int i = 0; i < 4; ++i) {
            out |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
        }
        return true;
    }
    if (type != kRegSz && type != kRegExpandSz) return false;
    const std::string text(Trim(data));
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 follows C notation: "16" and "0x10" both give 16, and "010" gives 8. errno is cleared
    // first because strtoll sets it on overflow but does not reset it on success.
    const long long n = std::strtoll(text.c_str(), &end, 0);
    // Accepts the signed and the unsigned 32-bit range together, so "-1" and "4294967295" both
    // give 0xFFFFFFFF. On failure out stays 0.
    if (*end != '\0' || errno == ERANGE || n < INT32_MIN || n > UINT32_MAX) return false;
    out = static_cast<uint32_t>(n);
    return true;
}

// One entry of a section: a value, a comment, a blank line or a form that was not understood.
// Serialize writes raw and lookups read value, so a change must set both.
struct RegDocument::Line {
    std::string raw;  // as read or made, continuation lines included
    bool isValue = false;
    std::string name;
    Value value;
    bool erased = false;
};

struct RegDocument::Section {
    std::string header;
    std::string path;  // normalized; "" for the preamble and sections this store ignores
    bool added = false;
    bool erased = false;
    std::vector<Line> lines;

    // Returns the first live match, compared without regard to case, or -1. The index holds until
    // a line is inserted.
    long FindValue(std::string_view name) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].erased && lines[i].isValue && EqualsNoCase(lines[i].name, name)) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }
    // The place after the last live line that is not blank. New values thus join the others, and
    // blank lines that part this key from the next header stay below them.
    size_t InsertPosition() const {
        size_t pos = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].erased && !Trim(lines[i].raw).empty()) pos = i + 1;
        }
        return pos;
    }
};

std::string NormalizeKeyPath(std::string_view keyPath) {
    std::vector<std::string_view> parts;
    size_t pos = 0;
    // The test includes the size itself, so the text after the last backslash is handled too.
    // Empty parts are dropped, which makes doubled, leading and trailing backslashes harmless.
    while (pos <= keyPath.size()) {
        size_t end = keyPath.find('\\', pos);
        if (end == std::string_view::npos) end = keyPath.size();
        const std::string_view part = Trim(keyPath.substr(pos, end - pos));
        if (!part.empty()) parts.push_back(part);
        pos = end + 1;
    }
    if (parts.empty()) return "";
    const char* root = nullptr;
    for (const RootName& r : kRoots) {
        if (EqualsNoCase(parts[0], r.name) || EqualsNoCase(parts[0], r.alias)) root = r.name;
    }
    // An unknown root gives the empty path, which callers treat as no key. Parts after the root
    // keep their spelling, so lookups compare in lower case.
    if (!root) return "";
    std::string out = root;
    for (size_t i = 1; i < parts.size(); ++i) {
        out += '\\';
        out += parts[i];
    }
    return out;
}

// Creates the preamble, so that the first section exists for Parse and Serialize, which use it
// without a check.
RegDocument::RegDocument() { m_sections.push_back(std::make_unique<Section>()); }
// This and the moves are defined here, where Section is complete, because destroying its
// unique_ptr needs the full type.
RegDocument::~RegDocument() = default;
RegDocument::RegDocument(RegDocument&&) noexcept = default;
RegDocument& RegDocument::operator=(RegDocument&&) noexcept = default;

// The first line that is not blank decides. Text with no such line counts as a store, so an empty
// file is accepted.
bool IsStoreText(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!Trim(line).empty()) return IsSignature(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return true;
}

RegDocument RegDocument::Parse(std::string_view text) {
    RegDocument doc;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Section* current = doc.m_sections.front().get();
    size_t pos = 0;
    auto nextLine = [&]() {
        const std::string_view line = PeekLine(text, pos);
        const size_t end = text.find('\n', pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        return line;
    };
    while (pos < text.size()) {
        std::string_view line = nextLine();
        const std::string_view t = Trim(line);
        if (!t.empty() && t.front() == '[' && t.back() == ']') {
            auto section = std::make_unique<Section>();
            section->header = std::string(line);
            const std::string_view inner = t.substr(1, t.size() - 2);
            // "[-KEY]" is the import form of a deletion: kept as text, never a key.
            if (inner.empty() || inner.front() != '-') section->path = NormalizeKeyPath(inner);
            doc.m_sections.push_back(std::move(section));
            current = doc.m_sections.back().get();
            if (!current->path.empty()) {
                // Holds positions in m_sections. The same key may appear under several headers,
                // hence a list for each path.
                doc.m_index[ToLower(current->path)].push_back(doc.m_sections.size() - 1);
            }
            continue;
        }
        Line entry;
        entry.raw = std::string(line);
        std::string_view data;
        // Under a header without a usable path, lines are kept as raw text and not read as values,
        // so nothing under "[-KEY]" shows up in a lookup.
        if (!current->path.empty() && SplitValueLine(line, entry.name, data)) {
            if (StartsWithNoCase(data, "hex")) {
                std::string joined(data);
                // A continuation line holds bytes only: a key header or a value line after a
                // dangling backslash starts an entry of its own.
                while (!joined.empty() && Trim(joined).back() == '\\' && pos < text.size() &&
                       IsContinuation(PeekLine(text, pos))) {
                    const std::string_view more = nextLine();
                    entry.raw += '\n';
                    entry.raw += more;
                    joined += '\n';
                    joined += more;
                }
                // When the data is not understood, isValue stays false: lookups pass the line by,
                // yet raw still holds every joined line for Serialize.
                entry.isValue = ParseData(joined, entry.value);
            } else {
                entry.isValue = ParseData(data, entry.value);
            }
        }
        current->lines.push_back(std::move(entry));
    }
    return doc;
}

std::string RegDocument::Serialize() const {
    std::string out;
    bool signed_ = false;
    for (const Line& l : m_sections.front()->lines) {
        if (IsSignature(l.raw)) signed_ = true;
        // The signature test comes before this break, so the first line that is not blank is still
        // examined. Comments ahead of a signature would hide it.
        if (!Trim(l.raw).empty()) break;
    }
    if (!signed_) out = "REGEDIT4\n\n";
    for (const auto& s : m_sections) {
        if (s->erased) continue;
        // Applies to sections made by AddSection; parsed ones bring their own blank lines. Right
        // after the "REGEDIT4" line and its blank line, nothing more is added.
        if (s->added && !out.empty() &&
            !(out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0)) {
            out += '\n';  // a blank line before each key, as exports have it
        }
        if (s.get() != m_sections.front().get()) {
            out += s->header;
            out += '\n';
        }
        for (const Line& l : s->lines) {
            if (l.erased) continue;
            out += l.raw;
            out += '\n';
        }
    }
    return out;
}

RegDocument::Section* RegDocument::FindSection(std::string_view normalizedLower) {
    return const_cast<Section*>(
        static_cast<const RegDocument*>(this)->FindSection(normalizedLower));
}

const RegDocument::Section* RegDocument::FindSection(std::string_view normalizedLower) const {
    const auto it = m_index.find(std::string(normalizedLower));
    if (it == m_index.end()) return nullptr;
    // Erased sections stay in the index, so they are skipped here. A key deleted and then set
    // again is found through the newer position at the end of the list.
    for (size_t i : it->second) {
        if (!m_sections[i]->erased) return m_sections[i].get();
    }
    return nullptr;
}

RegDocument::Section& RegDocument::AddSection(const std::string& normalized) {
    auto section = std::make_unique<Section>();
    section->header = "[" + normalized + "]";
    section->path = normalized;
    section->added = true;
    m_sections.push_back(std::move(section));
    m_index[ToLower(normalized)].push_back(m_sections.size() - 1);
    m_changed = true;
    // Sections live on the heap behind unique_ptr, so the reference stays valid when m_sections
    // grows.
    return *m_sections.back();
}

bool RegDocument::HasKey(std::string_view keyPath) const {
    const std::string path = NormalizeKeyPath(keyPath);
    if (path.empty()) return false;
    if (path.find('\\') == std::string::npos) return true;  // a root always exists
    const std::string lower = ToLower(path);
    if (FindSection(lower)) return true;
    // The added backslash keeps a sibling from matching: a search for ...\Soft must not succeed
    // because of ...\Software.
    const std::string prefix = lower + "\\";
    for (const auto& s : m_sections) {
        // A header for HKCU\A\B alone implies that HKCU\A exists, though it has no section of its
        // own.
        if (!s->erased && !s->path.empty() && StartsWithNoCase(s->path, prefix)) return true;
    }
    return false;
}

bool RegDocument::GetValue(std::string_view keyPath, std::string_view name, Value& out) const {
    // A path that does not normalize becomes empty. The index has no entry for that, so the result
    // is simply false.
    const Section* s = FindSection(ToLower(NormalizeKeyPath(keyPath)));
    if (!s) return false;
    const long i = s->FindValue(name);
    if (i < 0) return false;
    out = s->lines[static_cast<size_t>(i)].value;
    return true;
}

std::vector<std::string> RegDocument::SubkeyNames(std::string_view keyPath) const {
    std::vector<std::string> names;
    const std::string path = NormalizeKeyPath(keyPath);
    if (path.empty()) return names;
    const std::string prefix = path + "\\";
    std::unordered_set<std::string> seen;
    for (const auto& s : m_sections) {
        if (s->erased || s->path.empty() || !StartsWithNoCase(s->path, prefix)) continue;
        std::string child = s->path.substr(prefix.size());
        const size_t slash = child.find('\\');
        if (slash != std::string::npos) child.resize(slash);
        // Deeper keys repeat their parent, so A\B and A\C under the path yield A once, in the
        // spelling met first.
        if (seen.insert(ToLower(child)).second) names.push_back(std::move(child));
    }
    return names;
}

std::vector<std::pair<std::string, Value>> RegDocument::Values(std::string_view keyPath) const {
    std::vector<std::pair<std::string, Value>> values;
    const Section* s = FindSection(ToLower(NormalizeKeyPath(keyPath)));
    if (!s) return values;
    std::unordered_set<std::string> seen;
    for (const Line& l : s->lines) {
        // The first live line of a name wins, as in FindValue, so the list agrees with GetValue
        // when a name appears twice.
        if (l.erased || !l.isValue || !seen.insert(ToLower(l.name)).second) continue;
        values.emplace_back(l.name, l.value);
    }
    return values;
}

void RegDocument::CreateKey(std::string_view keyPath) {
    const std::string path = NormalizeKeyPath(keyPath);
    // Goes down from the root: for HKCU\A\B it looks at ...\A and then at ...\A\B. A bare root or
    // an unknown path has no backslash and adds nothing.
    size_t pos = path.find('\\');
    while (pos != std::string::npos) {
        size_t next = path.find('\\', pos + 1);
        const std::string prefix = path.substr(0, next);
        if (!HasKey(prefix)) AddSection(prefix);  // a key implied by one below it needs none
        pos = next;
    }
}

void RegDocument::SetValue(std::string_view keyPath, std::string_view name, const Value& value) {
    const std::string path = NormalizeKeyPath(keyPath);
    if (path.empty()) return;
    Section* s = FindSection(ToLower(path));
    // Adds a header for this key alone; its parents exist by being implied, as HasKey sees them.
    if (!s) s = &AddSection(path);
    const long i = s->FindValue(name);
    if (i >= 0) {
        Line& l = s->lines[static_cast<size_t>(i)];
        // Setting what is already there leaves the raw line as it was written and does not mark
        // the document as changed.
        if (l.value.type == value.type && l.value.data == value.data) return;
        l.raw = FormatLine(l.name, value);  // the stored spelling of the name stays
        l.value = value;
        m_changed = true;
        return;
    }
    Line l;
    l.raw = FormatLine(name, value);
    l.isValue = true;
    l.name = std::string(name);
    l.value = value;
    // Inserting shifts the lines after it, so positions from FindValue must not be used past this
    // point.
    s->lines.insert(s->lines.begin() + static_cast<long>(s->InsertPosition()), std::move(l));
    m_changed = true;
}

bool RegDocument::DeleteValue(std::string_view keyPath, std::string_view name) {
    Section* s = FindSection(ToLower(NormalizeKeyPath(keyPath)));
    if (!s) return false;
    const long i = s->FindValue(name);
    if (i < 0) return false;
    s->lines[static_cast<size_t>(i)].erased = true;
    m_changed = true;
    return true;
}

bool RegDocument::DeleteKey(std::string_view keyPath) {
    const std::string path = NormalizeKeyPath(keyPath);
    // An unknown path normalizes to an empty text, which has no backslash either, so it is refused
    // here too.
    if (path.find('\\') == std::string::npos) return false;  // roots stay
    const std::string prefix = path + "\\";
    bool any = false;
    for (auto& s : m_sections) {
        if (s->erased || s->path.empty()) continue;
        // Erases each section of the key, including repeated headers, and all sections below it.
        // Leaving one below would keep the key alive through HasKey.
        if (EqualsNoCase(s->path, path) || StartsWithNoCase(s->path, prefix)) {
            s->erased = true;
            any = true;
        }
    }
    // Adds to the flag without clearing it, so a delete that finds nothing does not hide an
    // earlier change.
    m_changed = m_changed || any;
    return any;
}

}  // namespace tw::platform::reg
