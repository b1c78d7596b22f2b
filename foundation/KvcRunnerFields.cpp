/*
 * Joins fields into one text and splits it again with a single left-to-right scan. The two are
 * inverse for one or more fields; an empty list comes back as one empty field.
 */
#include "foundation/KvcRunnerFields.h"

std::string KvcJoinRunnerFields(const std::vector<std::string>& fields) {
    std::string text;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += "||";
        for (const char c : fields[i]) {
            if (c == '\\' || c == '|') text += '\\';
            text += c;
        }
    }
    return text;
}

std::vector<std::string> KvcSplitRunnerFields(std::string_view text) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Tested before the separator, so the escaped bar in "a\|||b" is consumed first and the
        // split gives "a|" and "b".
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '|')) {
            fields.back() += text[++i];
        } else if (c == '|' && i + 1 < text.size() && text[i + 1] == '|') {
            fields.emplace_back();
            ++i;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}
