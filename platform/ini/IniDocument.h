// One INI ("profile") file in memory with the rules of the Windows profile functions:
// section and key names compare without letter case (ASCII) and are trimmed, the first of
// duplicate sections or keys wins, values are trimmed and a read value loses one pair of
// surrounding quotes, lines starting with ';' are comments. Edits keep every other line as it
// was (comments, blank lines, odd lines); CR LF and LF are read, LF is written. A document is
// a value: one thread at a time may change it; const reads may run in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw::platform::ini {

class Document {
public:
    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    static Document Parse(std::string_view text);
    std::string Serialize() const;

    // Reads. GetValue gives the trimmed value without surrounding quotes; GetSection gives
    // the section's lines as the section functions list them: "key=value" with key and value
    // trimmed (quotes kept), a line without "=" as its trimmed text, comments and blank lines
    // left out.
    bool HasSection(std::string_view section) const;
    bool GetValue(std::string_view section, std::string_view key, std::string& value) const;
    bool GetSection(std::string_view section, std::vector<std::string>& entries) const;
    std::vector<std::string> GetSectionNames() const;

    // Edits; 0, or EINVAL for a name that a file line cannot hold (a line break, or a key
    // holding "=" or starting with ';' or '['). A line break inside a value is written as
    // "||", the system's stand-in for one, so that a value never spills onto a line of its
    // own. A new key goes after the last non-blank line of its section, a new section to the
    // end of the file.
    int SetValue(std::string_view section, std::string_view key, std::string_view value);
    int DeleteKey(std::string_view section, std::string_view key);
    // Deletes every section of that name, with its lines.
    int DeleteSection(std::string_view section);
    // Replaces the lines of the (first) section by the "key=value" entries; entries without
    // "=" are skipped, as the Windows section writer skips them. The section is created when
    // missing.
    int ReplaceSection(std::string_view section, const std::vector<std::string>& entries);

    // Whether an edit changed anything since Parse.
    bool Changed() const { return m_changed; }

private:
    struct Entry;
    struct Section;
    using Index = std::unordered_map<std::string, std::vector<size_t>>;

    Section* FindSection(std::string_view name);
    const Section* FindSection(std::string_view name) const;
    Section& AddSection(std::string_view name);
    void AddSectionToIndex(size_t index);

    std::vector<std::unique_ptr<Section>> m_sections;  // [0]: the lines before any header
    Index m_sectionIndex;  // lower-case name -> section numbers in file order
    bool m_bom = false;    // a UTF-8 byte-order mark, written back as found
    bool m_changed = false;
};

// The value as a file line can hold it: CR LF, CR and LF each become "||".
std::string FlattenLineBreaks(std::string_view value);

}  // namespace tw::platform::ini
