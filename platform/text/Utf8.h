// UTF-8 characters counted and cut: a lead byte and its continuation bytes make one character,
// and a byte that begins no valid sequence counts as one character on its own, so any byte
// string has a length and a cut never splits a valid character. Header-only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::platform {

// The byte length of the character at text[i] (1 for a byte that starts no valid sequence).
inline size_t Utf8CharLength(std::string_view text, size_t i) noexcept {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    }
    if (i + length > text.size()) return 1;
    for (size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

inline size_t Utf8Length(std::string_view text) noexcept {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); i += Utf8CharLength(text, i)) ++count;
    return count;
}

// The first maxChars characters of text (all of it when shorter).
inline std::string_view Utf8Prefix(std::string_view text, size_t maxChars) noexcept {
    size_t i = 0;
    for (size_t count = 0; i < text.size() && count < maxChars; ++count) {
        i += Utf8CharLength(text, i);
    }
    return text.substr(0, i);
}

// text with every character outside ASCII replaced by one "?".
inline std::string Utf8ToAscii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8CharLength(text, i);
        const auto c = static_cast<unsigned char>(text[i]);
        out += length == 1 && c < 0x80 ? text[i] : '?';
        i += length;
    }
    return out;
}

}  // namespace tw::platform
