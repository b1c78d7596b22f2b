// Whether a text has a shape, in place of a regular expression for fixed-width texts such as
// dates: in the shape 'A' stands for an upper-case letter, 'a' for a lower-case one, '9' for a
// digit, '_' for a digit or a blank, '?' for any character; every other character for itself.
#pragma once

#include <string_view>

namespace tw::test {

inline bool HasShape(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        bool fits = false;
        switch (shape[i]) {
            case 'A':
                fits = c >= 'A' && c <= 'Z';
                break;
            case 'a':
                fits = c >= 'a' && c <= 'z';
                break;
            case '9':
                fits = digit;
                break;
            case '_':
                fits = digit || c == ' ';
                break;
            case '?':
                fits = true;
                break;
            default:
                fits = c == shape[i];
                break;
        }
        if (!fits) return false;
    }
    return true;
}

}  // namespace tw::test
