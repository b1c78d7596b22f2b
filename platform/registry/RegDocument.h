// One registry store file in memory, in the format of a REGEDIT4 export: the line "REGEDIT4",
// then a section per key with its full path ("[HKEY_LOCAL_MACHINE\Software\...]") and its
// values as "Name"="text", "Name"=dword:0000000a or "Name"=hex(N):.. (lines continued with a
// trailing backslash), "@" for the unnamed value. Key paths and value names compare without
// letter case; the first of duplicates wins. Edits keep every other line as it was. A
// document is a value: one thread at a time may change it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw::platform::reg {

inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

struct Value {
    uint32_t type = kRegSz;
    // kRegSz and kRegExpandSz: the text without its terminating NUL; kRegDword: 4 bytes,
    // little-endian; other types: the raw bytes.
    std::string data;

    static Value String(std::string_view text);
    static Value Dword(uint32_t value);
    // A string type gives its text; a DWORD its decimal value; other types their bytes up to
    // the first NUL.
    std::string AsText() const;
    // A DWORD, or a string that holds nothing but a decimal (or 0x hexadecimal) number.
    bool AsDword(uint32_t& out) const;
};

class RegDocument {
public:
    RegDocument();
    ~RegDocument();
    RegDocument(RegDocument&&) noexcept;
    RegDocument& operator=(RegDocument&&) noexcept;
    RegDocument(const RegDocument&) = delete;
    RegDocument& operator=(const RegDocument&) = delete;

    static RegDocument Parse(std::string_view text);
    std::string Serialize() const;

    // Key paths are full paths with the root's name ("HKEY_LOCAL_MACHINE\Software\Korvane");
    // repeated, leading and trailing backslashes do not count. A key exists when its section
    // is there or a section of a key below it is.
    bool HasKey(std::string_view keyPath) const;
    bool GetValue(std::string_view keyPath, std::string_view name, Value& out) const;
    std::vector<std::string> SubkeyNames(std::string_view keyPath) const;
    std::vector<std::pair<std::string, Value>> Values(std::string_view keyPath) const;

    // Creates the key and those of its parents that do not exist yet.
    void CreateKey(std::string_view keyPath);
    // The key must exist (HasKey); its section is added when only keys below it had one.
    void SetValue(std::string_view keyPath, std::string_view name, const Value& value);
    bool DeleteValue(std::string_view keyPath, std::string_view name);
    // The key and every key below it.
    bool DeleteKey(std::string_view keyPath);

    bool Changed() const { return m_changed; }

private:
    struct Line;
    struct Section;

    Section* FindSection(std::string_view normalizedLower);
    const Section* FindSection(std::string_view normalizedLower) const;
    Section& AddSection(const std::string& normalized);

    std::vector<std::unique_ptr<Section>> m_sections;              // [0]: the lines before any key
    std::unordered_map<std::string, std::vector<size_t>> m_index;  // lower-case path -> sections
    bool m_changed = false;
};

// True when the text may be a store: empty or blank, or its first line that is not blank
// (after a UTF-8 byte-order mark) is "REGEDIT4" or "Windows Registry Editor ...".
bool IsStoreText(std::string_view text);

// The canonical form of a key path: parts joined by single backslashes, the root spelled out
// in capitals ("HKLM" and "hkey_local_machine" give "HKEY_LOCAL_MACHINE"). "" for a path
// without a known root.
std::string NormalizeKeyPath(std::string_view keyPath);

}  // namespace tw::platform::reg
