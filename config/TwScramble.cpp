/*
 * Encodes a password as hex text that carries its own key, so decoding needs nothing but the text;
 * the keyless entry draws a key and forwards to the keyed one, which does the encoding.
 */
#include "config/TwScramble.h"

#include <sys/random.h>

#include <random>

namespace {

void AppendHex(std::string& out, unsigned byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[(byte >> 4) & 0x0F];
    out += kDigits[byte & 0x0F];
}

std::array<uint8_t, 3> RandomKey() {
    std::array<uint8_t, 3> key{};
    // On a short or failed read, all three bytes are drawn anew from std::random_device.
    if (::getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size())) {
        std::random_device device;
        for (uint8_t& byte : key) byte = static_cast<uint8_t>(device());
    }
    return key;
}

}  // namespace

std::string TwScramblePasswordWithKey(std::string_view plain, const std::array<uint8_t, 3>& key) {
    const size_t end = plain.find('\0');
    if (end != std::string_view::npos) plain = plain.substr(0, end);
    if (plain.empty()) return {};
    std::string out;
    out.reserve(6 + 2 * plain.size());
    for (uint8_t byte : key) AppendHex(out, byte);
    for (size_t i = 0; i < plain.size(); ++i) {
        // The sum wraps at 256: 0x41 with key byte 0xF0 gives 0x131, written as 31.
        AppendHex(out, (static_cast<unsigned char>(plain[i]) + key[i % 3]) & 0xFF);
    }
    return out;
}

std::string TwScramblePassword(std::string_view plain) {
    return TwScramblePasswordWithKey(plain, RandomKey());
}
