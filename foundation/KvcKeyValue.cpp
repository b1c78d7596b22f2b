/*
 * Finds one value in a separated list of key and value items, and orders version texts by their
 * numbers. The list search works on views into the caller's text, trimming item, key and value in
 * turn, and copies only the value it returns. Null arguments are read as empty texts.
 */
#include "foundation/KvcKeyValue.h"

#include <strings.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/AsciiCase.h"

namespace {

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // For " a b " first is 1 and the last non-blank is at 3, so three characters remain and the
    // inner blank stays.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

using tw::platform::text::EqualsNoCase;

// The version text as four numbers; fields past the fourth are ignored.
void ReadVersion(const char* text, int (&fields)[4]) {
    std::string_view rest = text != nullptr ? text : "";
    // Without a "(" find gives npos and substr keeps the whole text.
    rest = rest.substr(0, rest.find('('));
    for (int& field : fields) {
        const size_t dot = rest.find('.');
        // atoi of a copy: the field is not NUL-terminated inside the text.
        field = std::atoi(std::string(rest.substr(0, dot)).c_str());
        // After the last dot rest becomes empty and atoi of "" is 0, so "7.2" reads as 7, 2, 0, 0.
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
}

}  // namespace

CKvcString& KvcFindListItem(const char* list, const char* itemSeparator, const char* key,
                            const char* defaultValue, CKvcString& out,
                            const char* keyValueSeparator) {
    const std::string_view text = list != nullptr ? list : "";
    const std::string_view separator = itemSeparator != nullptr ? itemSeparator : "";
    const std::string_view wanted = Trimmed(key != nullptr ? key : "");
    const std::string_view keySeparator = keyValueSeparator != nullptr ? keyValueSeparator : "";

    size_t start = 0;
    // start may equal the size after a trailing separator; that last item is empty and ends the
    // loop.
    while (start <= text.size()) {
        // An empty separator makes the whole text one item; find would match it at start and yield
        // an empty item.
        size_t end = separator.empty() ? std::string_view::npos : text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view item = Trimmed(text.substr(start, end - start));
        if (item.empty()) {
            break;
        }
        const size_t split =
            keySeparator.empty() ? std::string_view::npos : item.find(keySeparator);
        // Without a separator split is npos and the whole item is the key.
        const std::string_view itemKey = Trimmed(item.substr(0, split));
        if (EqualsNoCase(itemKey, wanted)) {
            const std::string_view value = split == std::string_view::npos
                                               ? std::string_view{}
                                               : Trimmed(item.substr(split + keySeparator.size()));
            out.Set(std::string(value));
            return out;
        }
        if (end == text.size()) {
            break;
        }
        start = end + separator.size();
    }
    out.Set(defaultValue != nullptr ? defaultValue : "");
    return out;
}

int KvcCompareVersions(const char* a, const char* b) {
    // Only a is tested. A text b that begins with "$" is read as numbers, its first field being 0.
    if (a != nullptr && a[0] == '$') {
        return 0;
    }
    int left[4];
    int right[4];
    ReadVersion(a, left);
    ReadVersion(b, right);
    for (int i = 0; i < 4; ++i) {
        // Fields compare as numbers, so 7.10 is higher than 7.9, and the first difference decides.
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}
