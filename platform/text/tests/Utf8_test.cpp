/*
 * Runs one table through counting, cutting and ASCII replacement, which holds all three to the
 * same character boundaries for valid, stray and truncated bytes.
 */
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

namespace {

using tw::platform::Utf8Length;
using tw::platform::Utf8Prefix;
using tw::platform::Utf8ToAscii;

TEST(Utf8, CountsCutsAndFoldsCharactersNotBytes) {
    // In the cut-short row 0xE2 asks for three bytes but two remain, so 0xE2 and 0x82 count
    // singly: with the "a" that makes 3, and a cut at 2 falls between them.
    const struct {
        const char* name;
        std::string text;
        size_t length;
        size_t cut;
        std::string prefix;
        std::string ascii;
    } cases[] = {
        {"ascii", "abcdef", 6, 3, "abc", "abcdef"},
        {"two-byte", "\xC3\xA4\xC3\xB6\xC3\xBC", 3, 2, "\xC3\xA4\xC3\xB6", "???"},
        {"euro and emoji", "\xE2\x82\xAC\xF0\x9F\x98\x80x", 3, 2, "\xE2\x82\xAC\xF0\x9F\x98\x80",
         "??x"},
        {"stray continuation byte",
         "a\x80"
         "b",
         3, 2, "a\x80", "a?b"},
        {"sequence cut short", "a\xE2\x82", 3, 2, "a\xE2", "a??"},
        {"shorter than the cut", "ab", 2, 5, "ab", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8Length(c.text), c.length);
        EXPECT_EQ(Utf8Prefix(c.text, c.cut), c.prefix);
        EXPECT_EQ(Utf8ToAscii(c.text), c.ascii);
    }
}

}  // namespace
