// ASCII case folding and case-insensitive comparisons of 8-bit text: only 'A'-'Z' and 'a'-'z'
// change case, every other byte (UTF-8 sequences included) stands for itself, whatever the
// process's locale. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::platform::text {

constexpr char AsciiLower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline void LowerInPlace(std::string& text) noexcept {
    for (char& c : text) c = AsciiLower(c);
}

inline void UpperInPlace(std::string& text) noexcept {
    for (char& c : text) c = AsciiUpper(c);
}

inline std::string ToLower(std::string_view text) {
    std::string out(text);
    LowerInPlace(out);
    return out;
}

inline std::string ToUpper(std::string_view text) {
    std::string out(text);
    UpperInPlace(out);
    return out;
}

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// Below 0, 0 or above 0 as a sorts before, with or after b: the folded bytes compared as
// unsigned values, a shorter text before its own continuation (the order of strcasecmp).
constexpr int CompareNoCase(std::string_view a, std::string_view b) noexcept {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The first position at or after from where part stands in text, or npos; an empty part
// stands at from when from is within text.
constexpr size_t FindNoCase(std::string_view text, std::string_view part,
                            size_t from = 0) noexcept {
    if (from > text.size() || part.size() > text.size() - from) return std::string_view::npos;
    for (size_t i = from; i + part.size() <= text.size(); ++i) {
        if (EqualsNoCase(text.substr(i, part.size()), part)) return i;
    }
    return std::string_view::npos;
}

constexpr bool ContainsNoCase(std::string_view text, std::string_view part) noexcept {
    return FindNoCase(text, part) != std::string_view::npos;
}

}  // namespace tw::platform::text
