/*
 * Checks and rewrites short texts taken from settings or input: numbers, IPv4 addresses, account
 * names and connection strings. The parsing works on string views into the caller's text, so
 * nothing is copied until a result is built. A null text is treated like an empty one. The two
 * conversions empty their output first and fill it only on success, so a failed call leaves no old
 * value behind.
 */
#include "foundation/KvcValidate.h"

#include <strings.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view Trimmed(std::string_view text) {
    // The result is a view into the same characters. For "  ab " first is 2 and the last non-blank
    // is 3, which gives a length of 2.
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where key starts as a key of the connection string (at its beginning or after a ";",
// blanks allowed before it), ignoring case; npos when it does not.
size_t FindKey(std::string_view text, std::string_view key) {
    // The bound keeps strncasecmp inside the view, which need not end in a null character. In
    // "Driver=x; DBQ=a" the key matches at 10; stepping back over the blank reaches the ";" at 8,
    // so 10 is returned. In "XDBQ=a" the character before the match is "X", so the search goes on.
    for (size_t pos = 0; pos + key.size() <= text.size(); ++pos) {
        if (strncasecmp(text.data() + pos, key.data(), key.size()) != 0) {
            continue;
        }
        size_t before = pos;
        while (before > 0 && kBlanks.find(text[before - 1]) != std::string_view::npos) {
            --before;
        }
        if (before == 0 || text[before - 1] == ';') {
            return pos;
        }
    }
    return std::string_view::npos;
}

// The value that starts at text[0]: a "..." or '...' or {...} value runs to its closing
// character (it may hold ";"), any other value to the next ";". Returned without quotes or
// braces, trimmed.
std::string_view ReadValue(std::string_view text) {
    // For a text of blanks only, find_first_not_of gives npos, which substr would reject with an
    // exception; the minimum turns it into an empty view.
    text = text.substr(std::min(text.size(), text.find_first_not_of(kBlanks)));
    if (!text.empty() && (text[0] == '"' || text[0] == '\'' || text[0] == '{')) {
        const char close = text[0] == '{' ? '}' : text[0];
        const size_t end = text.find(close, 1);
        if (end != std::string_view::npos) {
            return Trimmed(text.substr(1, end - 1));
        }
        // No closing character: the opening one is taken as part of a plain value.
    }
    return Trimmed(text.substr(0, text.find(';')));
}

}  // namespace

int KvcIsNumeric(const char* text) {
    // The position of "-" is not checked: "1-2" and "-" also give 1, so a result of 1 does not
    // promise that the text converts to a number.
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (!IsDigit(*p) && *p != '-') {
            return 0;
        }
    }
    return 1;
}

int KvcIsIPv4(const char* text) {
    const std::string_view address = Trimmed(text != nullptr ? text : "");
    if (address.empty() || address.find_first_not_of("0123456789.") != std::string_view::npos) {
        return 0;
    }
    int field = 0;
    size_t start = 0;
    while (start <= address.size()) {
        size_t end = address.find('.', start);
        if (end == std::string_view::npos) {
            end = address.size();
        }
        const std::string_view part = address.substr(start, end - start);
        // Fields are counted from 1. For "1.2.3.4." the fifth field starts at the end of the text
        // and is empty, which is accepted; "1.2.3." fails because its fourth field is empty, and
        // "1.2.3" ends with a count of 3.
        ++field;
        if (field <= 4) {
            // Counted digits first: a long field would overflow any numeric conversion.
            if (part.empty() || part.size() > 3) {
                return 0;
            }
            int value = 0;
            for (char c : part) {
                value = value * 10 + (c - '0');
            }
            if (value > 255) {
                return 0;
            }
        } else if (!part.empty()) {
            return 0;
        }
        if (end == address.size()) {
            break;
        }
        start = end + 1;
    }
    return field >= 4 ? 1 : 0;
}

int KvcMakeDomainAccount(const char* defaultDomain, const char* account, CKvcString& out) {
    // This runs before account and defaultDomain are read, so neither may point into the text of
    // out.
    out.Set("");
    const std::string_view name = account != nullptr ? account : "";
    const std::string_view domain = defaultDomain != nullptr ? defaultDomain : "";
    if (name.empty()) {
        return -1;
    }
    const size_t backslash = name.find('\\');
    const size_t at = name.find('@');
    std::string result;
    if (backslash != std::string_view::npos) {
        if (at != std::string_view::npos ||
            name.find('\\', backslash + 1) != std::string_view::npos || backslash == 0 ||
            backslash + 1 == name.size()) {
            return -1;
        }
        result = name;
    } else if (at != std::string_view::npos) {
        if (name.find('@', at + 1) != std::string_view::npos || at == 0 || at + 1 == name.size()) {
            return -1;
        }
        // For "bob@corp", at is 3: "corp" is taken from behind it and "bob" from before it, which
        // gives "corp\bob".
        result.append(name.substr(at + 1)).append("\\").append(name.substr(0, at));
    } else {
        if (domain.empty()) {
            return -1;
        }
        result.append(domain).append("\\").append(name);
    }
    out.Set(result.c_str());
    return 0;
}

int KvcGetDbFileFromConnString(const char* connectionString, CKvcString& out) {
    out.Set("");
    const std::string_view text = connectionString != nullptr ? connectionString : "";
    std::string_view key = "DBQ=";
    size_t pos = FindKey(text, key);
    // The second key is searched only when the first is absent from the whole text, so "DBQ=" wins
    // even when it stands later. A "DBQ=" with an empty value fails without trying the other key.
    if (pos == std::string_view::npos) {
        key = "DATA SOURCE=";
        pos = FindKey(text, key);
    }
    if (pos == std::string_view::npos) {
        return -1;
    }
    const std::string_view value = ReadValue(text.substr(pos + key.size()));
    if (value.empty()) {
        return -1;
    }
    CKvcString file{std::string(value)};
    file.Replace("config.mdb", "Config.mdb", 0);
    out.Set(file);
    return 0;
}

void KvcFreeBstr(BSTR* text) {
    if (text != nullptr) {
        // SysFreeString accepts null, and the pointer is cleared afterwards, so a second call on
        // the same variable does nothing.
        SysFreeString(*text);
        *text = nullptr;
    }
}
