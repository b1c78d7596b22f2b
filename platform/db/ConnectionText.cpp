#include "platform/db/ConnectionText.h"

#include <algorithm>
#include <cctype>

#include "platform/text/AsciiCase.h"

namespace tw::platform::db {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

using text::ContainsNoCase;
using text::EqualsNoCase;
using text::StartsWithNoCase;

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

const ConnectionAttribute* Find(const std::vector<ConnectionAttribute>& attributes,
                                std::string_view key) {
    for (const auto& attribute : attributes) {
        if (attribute.hasValue && EqualsNoCase(attribute.key, key)) return &attribute;
    }
    return nullptr;
}

// Reads a value that opens with `open` at text[pos] up to its closing character, where the
// closing character written twice stands for itself. Returns the position after the close
// (or the end of the text when it is never closed).
size_t ReadEnclosed(std::string_view text, size_t pos, char close, std::string& value) {
    size_t i = pos + 1;
    while (i < text.size()) {
        if (text[i] == close) {
            if (i + 1 < text.size() && text[i + 1] == close) {
                value.push_back(close);
                i += 2;
                continue;
            }
            return i + 1;
        }
        value.push_back(text[i++]);
    }
    return i;
}

}  // namespace

std::vector<ConnectionAttribute> ParseConnectionText(std::string_view text) {
    std::vector<ConnectionAttribute> attributes;
    size_t i = 0;
    while (i < text.size()) {
        const size_t keyBegin = i;
        while (i < text.size() && text[i] != '=' && text[i] != ';') ++i;
        ConnectionAttribute attribute;
        attribute.key = std::string(Trimmed(text.substr(keyBegin, i - keyBegin)));
        if (i >= text.size() || text[i] == ';') {
            attribute.valueBegin = attribute.valueEnd = i;
            if (!attribute.key.empty()) attributes.push_back(std::move(attribute));
            ++i;
            continue;
        }
        ++i;  // '='
        attribute.hasValue = true;
        while (i < text.size() && IsSpace(text[i])) ++i;
        attribute.valueBegin = i;
        if (i < text.size() && (text[i] == '{' || text[i] == '"' || text[i] == '\'')) {
            const char close = text[i] == '{' ? '}' : text[i];
            i = ReadEnclosed(text, i, close, attribute.value);
            attribute.valueEnd = i;
            // Anything between the closing character and the next ';' is not part of a value.
            while (i < text.size() && text[i] != ';') ++i;
        } else {
            while (i < text.size() && text[i] != ';') ++i;
            std::string_view raw = text.substr(attribute.valueBegin, i - attribute.valueBegin);
            while (!raw.empty() && IsSpace(raw.back())) raw.remove_suffix(1);
            attribute.value = std::string(raw);
            attribute.valueEnd = attribute.valueBegin + raw.size();
        }
        attributes.push_back(std::move(attribute));
        ++i;  // ';'
    }
    return attributes;
}

bool IsPasswordKey(std::string_view key) {
    key = Trimmed(key);
    if (EqualsNoCase(key, "pwd")) return true;
    constexpr std::string_view kPassword = "password";
    return key.size() >= kPassword.size() &&
           EqualsNoCase(key.substr(key.size() - kPassword.size()), kPassword);
}

std::string MaskConnectionText(std::string_view text, std::string_view mask) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (const auto& attribute : ParseConnectionText(text)) {
        if (!attribute.hasValue || !IsPasswordKey(attribute.key)) continue;
        out.append(text.substr(copied, attribute.valueBegin - copied));
        out.append(mask);
        copied = attribute.valueEnd;
    }
    out.append(text.substr(copied));
    return out;
}

std::vector<std::string> ConnectionSecrets(std::string_view text) {
    std::vector<std::string> secrets;
    for (const auto& attribute : ParseConnectionText(text)) {
        if (attribute.hasValue && IsPasswordKey(attribute.key) && !attribute.value.empty()) {
            secrets.push_back(attribute.value);
        }
    }
    return secrets;
}

ConnectionTarget ClassifyConnectionText(std::string_view text, std::string_view defaultProvider) {
    const auto attributes = ParseConnectionText(text);
    ConnectionTarget target;
    const ConnectionAttribute* provider = Find(attributes, "Provider");
    target.provider = provider ? provider->value : std::string(Trimmed(defaultProvider));
    if (target.provider.empty()) target.provider = "MSDASQL";

    if (StartsWithNoCase(target.provider, "Microsoft.Jet.OLEDB") ||
        StartsWithNoCase(target.provider, "Microsoft.ACE.OLEDB")) {
        target.backend = Backend::Sqlite;
        if (const auto* source = Find(attributes, "Data Source")) target.file = source->value;
        return target;
    }
    if (!StartsWithNoCase(target.provider, "MSDASQL")) {
        target.backend = Backend::Unsupported;
        return target;
    }
    const ConnectionAttribute* driver = Find(attributes, "Driver");
    if (driver && ContainsNoCase(driver->value, "Microsoft Access Driver")) {
        target.backend = Backend::Sqlite;
        if (const auto* dbq = Find(attributes, "DBQ")) target.file = dbq->value;
        return target;
    }
    target.backend = Backend::Odbc;
    return target;
}

}  // namespace tw::platform::db
