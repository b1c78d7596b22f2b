/*
 * Writes configuration values as INI lines and reads such text back into sections so that each
 * value returns byte for byte. The writer decides per value whether quotes are needed; the parser
 * unescapes a value that begins with a quote and takes the others as they stand. Both sides must
 * agree on what a blank is and on the escapes, so an escape added to one switch needs its twin in
 * the other. Parsing goes line by line and stops at the first bad line with an empty section list.
 */
#include "tools/twcfg/TwCfgIni.h"

#include <strings.h>

#include <set>

#include "platform/text/AsciiCase.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

using tw::platform::text::ToLower;

bool NeedsQuotes(std::string_view value) {
    // Has to come before front() and back(), which need a character; the parser reads "key=" as an
    // empty value.
    if (value.empty()) return false;
    // Blanks at the ends would be lost to the parser's Trim, and a leading quote would be taken
    // for the opening one. Quotes and backslashes further in need nothing: C:\temp goes out and
    // comes back unescaped.
    if (IsBlank(value.front()) || IsBlank(value.back()) || value.front() == '"') return true;
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text inside quotes, from just after the opening quote; false when it is malformed.
bool Unquote(std::string_view text, std::string& value) {
    value.clear();
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') break;
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i >= text.size()) return false;
        switch (text[i]) {
            case '\\':
                value += '\\';
                break;
            case '"':
                value += '"';
                break;
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            case 'x': {
                // Both digits must still lie inside the text. For \x1F, high is 1 and low is 15,
                // giving 31; i then rests on the second digit and the loop steps past it.
                if (i + 2 >= text.size()) return false;
                const int high = HexValue(text[i + 1]);
                const int low = HexValue(text[i + 2]);
                if (high < 0 || low < 0) return false;
                value += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    if (i >= text.size()) return false;  // no closing quote
    // Only blanks may follow the closing quote: "a" b is refused, not cut to a.
    return Trim(text.substr(i + 1)).empty();
}

}  // namespace

void TwAppendIniEntry(std::string& out, std::string_view key, std::string_view value) {
    // The key is never quoted, so it must not hold '=' or a line break, begin with '[', ';' or
    // '#', or have blanks at its ends: the parser would read it differently.
    out += key;
    out += '=';
    if (!NeedsQuotes(value)) {
        out += value;
        out += '\n';
        return;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += '"';
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\x";
                    out += kDigits[byte >> 4];
                    out += kDigits[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += "\"\n";
}

bool TwParseIni(std::string_view text, std::vector<TwIniSection>& sections, std::string& error) {
    sections.clear();
    error.clear();
    std::set<std::string> sectionNames;
    std::set<std::string> keys;
    int lineNumber = 0;
    size_t start = 0;
    // A UTF-8 byte order mark would otherwise become part of the first line and hide its '['.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
    const auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(lineNumber) + ": " + what;
        sections.clear();
        return false;
    };
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') continue;
        if (trimmed.front() == '[') {
            if (trimmed.back() != ']') return fail("section header without ']'");
            // A lone "[" has already failed the test above, its last character being '[', so
            // size() - 2 cannot wrap around.
            const std::string_view name = Trim(trimmed.substr(1, trimmed.size() - 2));
            if (name.empty()) return fail("empty section name");
            if (!sectionNames.insert(ToLower(name)).second) {
                return fail("section [" + std::string(name) + "] given twice");
            }
            sections.push_back(TwIniSection{std::string(name), {}, {}, lineNumber});
            keys.clear();
            continue;
        }
        // The first '=' splits the line, so a value may hold more of them: a=b=c gives key a and
        // value b=c.
        const size_t equals = trimmed.find('=');
        if (equals == std::string_view::npos)
            return fail("neither a section, an entry nor a comment");
        if (sections.empty()) return fail("entry outside a section");
        const std::string_view key = Trim(trimmed.substr(0, equals));
        if (key.empty()) return fail("entry without a key");
        if (!keys.insert(ToLower(key)).second)
            return fail("key " + std::string(key) + " given twice");
        const std::string_view raw = Trim(trimmed.substr(equals + 1));
        std::string value;
        if (!raw.empty() && raw.front() == '"') {
            if (!Unquote(raw.substr(1), value))
                return fail("malformed quoted value of " + std::string(key));
        } else {
            value.assign(raw);
        }
        sections.back().entries.emplace_back(std::string(key), std::move(value));
        sections.back().entryLines.push_back(lineNumber);
    }
    return true;
}
