// The scrambled form in which passwords are stored in the configuration: three key bytes and
// then each byte of the password plus its key byte (cycling over the three), all as upper-case
// hex pairs. CKvcString::Unscramble turns it back. Pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// With fresh random key bytes; "" for an empty password. The text ends at a NUL byte, which
// the reader takes as the end.
std::string TwScramblePassword(std::string_view plain);
// With the given key bytes, for reproducible output.
std::string TwScramblePasswordWithKey(std::string_view plain, const std::array<uint8_t, 3>& key);
