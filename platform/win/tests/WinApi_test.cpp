/*
 * Exercises the conversions in both directions, the Windows-1252 mapping, the BSTR functions and
 * the tick. The conversion tests are tables whose row name goes into the trace. The BSTR tests
 * hold their strings in a unique_ptr that calls SysFreeString, so a failed assertion does not leak
 * them, and they read the length prefix directly from memory as well as through SysStringLen.
 */
#include "platform/win/WinApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

using tw::platform::Cp1252ToUnicode;
using tw::platform::Utf16ToUtf8;
using tw::platform::Utf8ToUtf16;

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

TEST(WinApiUtf8ToUtf16, ConvertsValidTextAndFallsBackToCp1252PerInvalidByte) {
    // The invalid rows show that each rejected byte is converted separately. E0 80 AF fails at its
    // second byte, so E0 gives U+00E0, 80 gives U+20AC and AF gives U+00AF. Some literals are
    // split because a hex escape would otherwise take a following "e" as another digit.
    const Utf8Case cases[] = {
        {"ascii", "abc", u"abc"},
        {"empty", "", u""},
        {"two-byte sequence",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         u"Gr\u00FC\u00DFe"},
        {"three-byte sequence", "\xE2\x82\xAC", u"\u20AC"},
        {"four-byte sequence becomes a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"embedded NUL is kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"cp1252 0x80 is the euro sign", "\x80", u"\u20AC"},
        {"undefined cp1252 byte keeps its value", "\x81\x8D\x8F\x90\x9D",
         u"\u0081\u008D\u008F\u0090\u009D"},
        {"latin-1 letter alone", "caf\xE9", u"caf\u00E9"},
        {"truncated sequence at the end", "x\xE2\x82", u"x\u00E2\u201A"},
        {"truncated sequence before ascii", "\xE2\x82z", u"\u00E2\u201Az"},
        {"overlong encoding", "\xC0\xAF", u"\u00C0\u00AF"},
        {"overlong three-byte encoding", "\xE0\x80\xAF", u"\u00E0\u20AC\u00AF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u20AC"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u20AC\u20AC"},
        {"valid text after an invalid byte", "\x92\xC3\xA9", u"\u2019\u00E9"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    }
}

struct Utf16Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

TEST(WinApiUtf16ToUtf8, PairsSurrogatesAndReplacesUnpairedOnes) {
    const Utf16Case cases[] = {
        {"ascii", u"abc", "abc"},
        {"bmp characters", u"\u00FC\u20AC", "\xC3\xBC\xE2\x82\xAC"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high surrogate at the end", std::u16string(u"a") + char16_t(0xD83D),
         "a\xEF\xBF\xBD"},
        {"lone low surrogate", std::u16string(1, char16_t(0xDE00)) + u"b",
         "\xEF\xBF\xBD"
         "b"},
        {"high surrogate before a normal character", std::u16string(1, char16_t(0xD83D)) + u"x",
         "\xEF\xBF\xBDx"},
        {"pair in the wrong order", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"embedded NUL is kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
}

// Holds for valid UTF-8 only: a lone 0x80 would come back as the three bytes E2 82 AC. The text
// has sequences of one to four bytes, up to U+10FFFF.
TEST(WinApiUtf16ToUtf8, RoundTripsEveryValidText) {
    const std::string text =
        "plain \xC3\xA4\xC3\xB6 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF";
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
}

TEST(WinApiCp1252, MapsTheHighControlRangeAndKeepsTheRest) {
    EXPECT_EQ(Cp1252ToUnicode(0x41), U'A');
    EXPECT_EQ(Cp1252ToUnicode(0x80), U'\u20AC');
    EXPECT_EQ(Cp1252ToUnicode(0x8A), U'\u0160');
    EXPECT_EQ(Cp1252ToUnicode(0x9F), U'\u0178');
    // 0x8D is one of the bytes Windows-1252 leaves undefined, so it keeps its value although its
    // neighbours are remapped.
    EXPECT_EQ(Cp1252ToUnicode(0x8D), U'\u008D');
    EXPECT_EQ(Cp1252ToUnicode(0xA0), U'\u00A0');
    EXPECT_EQ(Cp1252ToUnicode(0xFF), U'\u00FF');
}

// ---- BSTR ----

struct BstrDeleter {
    // unique_ptr calls this only for a non-null pointer, so a failed allocation needs no special
    // case.
    void operator()(char16_t* text) const { SysFreeString(text); }
};
using Bstr = std::unique_ptr<char16_t, BstrDeleter>;

// Reads the four bytes before the text without SysStringLen, which checks the memory layout
// itself. The text must be a non-null BSTR; memcpy avoids reading through a pointer of another
// type.
uint32_t BytePrefix(BSTR text) {
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof(uint32_t), sizeof bytes);
    return bytes;
}

TEST(WinApiBstr, NullAndEmpty) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    // Has no result to check: the test passes this point if the call returns normally.
    SysFreeString(nullptr);

    // An empty text is a real block with a terminator, distinct from the null that a null argument
    // gives.
    Bstr empty(SysAllocString(u""));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty.get()), 0u);
    EXPECT_EQ(empty.get()[0], 0);
}

TEST(WinApiBstr, HoldsTheByteLengthBeforeAndATerminatorAfterTheText) {
    Bstr text(SysAllocString(u"abc"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text.get()), 3u);
    // Three characters of two bytes each: the prefix counts bytes, while SysStringLen counts
    // characters.
    EXPECT_EQ(BytePrefix(text.get()), 6u);
    EXPECT_EQ(std::u16string(text.get()), u"abc");
    EXPECT_EQ(text.get()[3], 0);
}

TEST(WinApiBstr, AllocLenCopiesAPrefixOrZeroes) {
    Bstr prefix(SysAllocStringLen(u"abcdef", 2));
    ASSERT_NE(prefix, nullptr);
    EXPECT_EQ(SysStringLen(prefix.get()), 2u);
    // This constructor stops at the first zero, so the comparison also proves that a terminator
    // follows the two copied characters.
    EXPECT_EQ(std::u16string(prefix.get()), u"ab");

    Bstr zeroed(SysAllocStringLen(nullptr, 4));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(SysStringLen(zeroed.get()), 4u);
    // Runs to index 4 inclusive, which takes in the terminator after the four zeroed characters.
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(zeroed.get()[i], 0) << i;

    // The zero in the middle must neither shorten the stored length nor stop the copy before "b".
    const char16_t withNul[] = {u'a', 0, u'b'};
    Bstr embedded(SysAllocStringLen(withNul, 3));
    EXPECT_EQ(SysStringLen(embedded.get()), 3u);
    EXPECT_EQ(embedded.get()[2], u'b');

    // Over the character limit, so null comes back before any memory is requested.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(WinApiBstr, AllocFromUtf8Converts) {
    // The first euro sign is valid UTF-8, the second a lone 0x80 that takes the Windows-1252 path;
    // both must end as U+20AC.
    Bstr euro(SysAllocStringUtf8("\xE2\x82\xAC und \x80"));
    ASSERT_NE(euro, nullptr);
    EXPECT_EQ(std::u16string(euro.get(), SysStringLen(euro.get())), u"\u20AC und \u20AC");

    Bstr empty(SysAllocStringUtf8(""));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty.get()), 0u);
}

TEST(WinApiTick, FollowsTheMonotonicClockInMilliseconds) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto expected = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                                static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    // Must be read after the clock above: a tick taken earlier could be smaller than expected, and
    // the unsigned difference would then be close to 2^32.
    const uint32_t tick = GetTickCount();
    // Elapsed across a possible wrap; generous for a loaded machine.
    EXPECT_LT(static_cast<uint32_t>(tick - expected), 5000u);
}

}  // namespace
