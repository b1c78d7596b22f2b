#include "platform/fs/Wildcard.h"

#include <cstddef>

#include "platform/text/AsciiCase.h"

namespace tw::platform::fs {

namespace {

using text::AsciiLower;

// Classic glob with one backtrack point for the last '*': linear in practice.
bool Glob(std::string_view pattern, std::string_view name) {
    size_t p = 0;
    size_t n = 0;
    size_t starP = std::string_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool HasWildcards(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

bool MatchWildcard(std::string_view pattern, std::string_view name) {
    if (pattern == "*" || pattern == "*.*") return true;
    if (Glob(pattern, name)) return true;
    // DOS rules kept by Windows: "name.*" also finds "name", and "*." finds names without a dot.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        return Glob(pattern.substr(0, pattern.size() - 2), name);
    }
    if (pattern.size() >= 2 && pattern.back() == '.' && name.find('.') == std::string_view::npos) {
        return Glob(pattern.substr(0, pattern.size() - 1), name);
    }
    return false;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return text::EqualsNoCase(a, b); }

bool LessNoCase(std::string_view a, std::string_view b) {
    if (const int order = text::CompareNoCase(a, b); order != 0) return order < 0;
    return a < b;  // same letters: a stable order between "A" and "a"
}

}  // namespace tw::platform::fs
