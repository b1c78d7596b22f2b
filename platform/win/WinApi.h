// What the Windows API gave the foundation library: the 32-bit millisecond tick, the BSTR
// (a length-prefixed UTF-16 string), registry root handles and the conversions between the
// system's 8-bit text (UTF-8) and UTF-16. Every function is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Milliseconds of CLOCK_MONOTONIC, wrapping at 2^32 like the Windows tick. Elapsed time is
// (uint32_t)(now - start).
uint32_t GetTickCount();

// A BSTR points at the first char16_t of a heap block that holds the length in bytes as a
// uint32_t just before the text and a terminating 0 after it. A null BSTR is the empty text.
using BSTR = char16_t*;

BSTR SysAllocString(const char16_t* text);                      // null gives null
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);  // text may be null: zeroed
void SysFreeString(BSTR text);                                  // null is ignored
uint32_t SysStringLen(BSTR text);                               // in characters; 0 for null
BSTR SysAllocStringUtf8(std::string_view text);  // UTF-8 (cp1252 fallback) to a new BSTR

// Registry roots; the registry layer maps them to its stores.
using HKEY = uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004u;
inline constexpr HKEY HKEY_DYN_DATA = 0x80000006u;
inline constexpr HKEY HKEY_PERFORMANCE_TEXT = 0x80000050u;
inline constexpr HKEY HKEY_PERFORMANCE_NLSTEXT = 0x80000060u;

namespace tw::platform {

// UTF-8 to UTF-16. A byte that does not start a valid UTF-8 sequence converts as
// Windows-1252 would (0x80 gives U+20AC, 0x81 gives U+0081).
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// One Windows-1252 byte as its Unicode code point.
char32_t Cp1252ToUnicode(unsigned char byte);

}  // namespace tw::platform
