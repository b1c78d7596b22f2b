/*
 * Builds the tick, the BSTR blocks and the text conversions on the C library and the POSIX clock.
 * Each BSTR comes from AllocBstr, which puts the byte length ahead of the text; SysStringLen and
 * SysFreeString step back over that prefix, so they need a pointer to the start of such a block,
 * or null. SysAllocStringUtf8 joins the two halves: DecodeUtf8 reads the bytes, Windows-1252
 * covers those that fit no sequence, and the UTF-16 result is copied into a block.
 */
#include "platform/win/WinApi.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

uint32_t GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Keeps the low 32 bits, so the tick starts again from 0 after about 49.7 days of clock time.
    return static_cast<uint32_t>(ms);
}

// ---- BSTR ----------------------------------------------------------------------------------

namespace {

// Layout: [uint32_t byte length][char16_t text ...][char16_t 0]. The text starts 4 bytes into
// a malloc block, which keeps it aligned for char16_t.
constexpr size_t kPrefix = sizeof(uint32_t);
// The largest length whose whole block still fits 32 bits: 2147483644 characters take 4 +
// 4294967288 + 2 = 4294967294 bytes.
constexpr uint32_t kMaxBstrChars = (0xFFFFFFFFu - kPrefix - sizeof(char16_t)) / 2;

char* BlockOf(BSTR text) { return reinterpret_cast<char*>(text) - kPrefix; }

// Shared by the SysAlloc functions. Returns null when the length is over the limit or malloc
// fails; otherwise the caller owns the block and releases it with SysFreeString. A non-null text
// must have length readable characters; zeros among them are copied like the rest.
BSTR AllocBstr(const char16_t* text, uint32_t length) {
    if (length > kMaxBstrChars) return nullptr;
    const size_t bytes = static_cast<size_t>(length) * sizeof(char16_t);
    char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(char16_t)));
    if (block == nullptr) return nullptr;
    const uint32_t byteLength = static_cast<uint32_t>(bytes);
    std::memcpy(block, &byteLength, kPrefix);
    BSTR result = reinterpret_cast<BSTR>(block + kPrefix);
    if (text != nullptr) {
        std::memcpy(result, text, bytes);
    } else {
        std::memset(result, 0, bytes);
    }
    // The terminator is not part of the stored length, and the copy above does not bring one
    // along.
    result[length] = 0;
    return result;
}

}  // namespace

BSTR SysAllocString(const char16_t* text) {
    if (text == nullptr) return nullptr;
    const size_t length = std::char_traits<char16_t>::length(text);
    // Checked before the cast: a length of 2^32 + 3 would otherwise narrow to 3 and pass the limit
    // in AllocBstr.
    if (length > kMaxBstrChars) return nullptr;
    return AllocBstr(text, static_cast<uint32_t>(length));
}

BSTR SysAllocStringLen(const char16_t* text, uint32_t length) { return AllocBstr(text, length); }

void SysFreeString(BSTR text) {
    if (text != nullptr) std::free(BlockOf(text));
}

uint32_t SysStringLen(BSTR text) {
    if (text == nullptr) return 0;
    uint32_t byteLength = 0;
    std::memcpy(&byteLength, BlockOf(text), kPrefix);
    // The length comes from the prefix, not from a search for the terminator, so embedded zeros
    // count as characters.
    return byteLength / sizeof(char16_t);
}

BSTR SysAllocStringUtf8(std::string_view text) {
    const std::u16string wide = tw::platform::Utf8ToUtf16(text);
    if (wide.size() > kMaxBstrChars) return nullptr;
    // Empty input gives an allocated BSTR of length 0, not null: data() of an empty string is
    // still a valid pointer.
    return AllocBstr(wide.data(), static_cast<uint32_t>(wide.size()));
}

// ---- Text conversions ----------------------------------------------------------------------

namespace tw::platform {

namespace {

// Windows-1252 0x80-0x9F; the five bytes it leaves undefined map to the same C1 code point,
// as the Windows conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one well-formed UTF-8 sequence at text[pos] (shortest form, no surrogates, at most
// U+10FFFF). Returns its length, or 0 when the bytes there are not such a sequence.
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t& codePoint) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const size_t left = text.size() - pos;
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which one byte
    // already holds.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed second byte rejects bad values before decoding: E0 A0 starts at U+0800 and
        // F0 90 at U+10000, so overlong forms fail; ED 9F ends at U+D7FF, just below the
        // surrogates, and F4 8F at U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Has to come before the reads of the following bytes, which would otherwise run past the end
    // of text.
    if (left < length) return 0;
    if (at(1) < low || at(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!IsContinuation(at(i))) return 0;
    }
    // The shift leaves the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    char32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) value = (value << 6) | (at(i) & 0x3F);
    codePoint = value;
    return length;
}

// Writes the shortest form and does not check cp: callers must replace surrogates first and stay
// within U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

char32_t Cp1252ToUnicode(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kCp1252High[byte - 0x80];
    // Outside 0x80-0x9F Windows-1252 agrees with Latin-1, whose byte values are the code points.
    return byte;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for the whole result: no sequence gives more UTF-16 units than it has bytes.
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        const size_t length = DecodeUtf8(text, pos, cp);
        if (length == 0) {
            out.push_back(
                static_cast<char16_t>(Cp1252ToUnicode(static_cast<unsigned char>(text[pos]))));
            // Only one byte is given up, and decoding is tried again at the next. E2 82 followed
            // by "z" becomes U+00E2, U+201A and "z", so the valid text after a broken sequence
            // survives.
            ++pos;
            continue;
        }
        pos += length;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
            // 0x200, give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // Only a starting size: a single unit can need three bytes, and the string grows then.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Consumes this unit alone, so whatever follows an unpaired high surrogate is still
            // converted on its own.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace tw::platform
