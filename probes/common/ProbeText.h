// The error texts the probe libraries hand back: every occurrence of a secret masked, and the
// text copied into the caller's buffer within its size. Header-only, shared by the libraries
// loaded by path; pure functions, safe from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace probetext {

inline constexpr const char* kMask = "****";

// text with each occurrence of secret replaced by "****"; an empty secret changes nothing.
inline std::string Masked(std::string text, const char* secret) {
    const std::string value = secret != nullptr ? secret : "";
    if (value.empty()) return text;
    for (size_t at = text.find(value); at != std::string::npos;
         at = text.find(value, at + std::strlen(kMask))) {
        text.replace(at, value.size(), kMask);
    }
    return text;
}

// As much of text as fits in size bytes with the NUL; nothing for a null buffer or size 0.
inline void CopyToBuffer(const std::string& text, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return;
    const size_t length = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace probetext
