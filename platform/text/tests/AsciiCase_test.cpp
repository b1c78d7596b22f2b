/*
 * Pins down the ASCII folding from three sides: which bytes change, the sign of the ordering, and
 * where searches and prefixes match. The ordering and search tests walk tables of literals, and
 * each row puts its inputs in the trace so that a failure names its case.
 */
#include "platform/text/AsciiCase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tw::platform::text;

TEST(AsciiCaseTest, FoldsOnlyAsciiLetters) {
    // The neighbours of the letter ranges and the bytes of a UTF-8 "Ä" / "ä" stay as they are.
    const std::string mixed = "@AZ[`az{0_\xC3\x84\xC3\xA4";
    EXPECT_EQ(ToLower(mixed), "@az[`az{0_\xC3\x84\xC3\xA4");
    EXPECT_EQ(ToUpper(mixed), "@AZ[`AZ{0_\xC3\x84\xC3\xA4");
    EXPECT_FALSE(EqualsNoCase("\xC3\x84", "\xC3\xA4"));
    // '@' (0x40) and '`' (0x60) differ only in bit 0x20, just as 'A' and 'a' do, so a fold that
    // merely set that bit would make them equal.
    EXPECT_FALSE(EqualsNoCase("@", "`"));
    EXPECT_FALSE(EqualsNoCase("[", "{"));
}

TEST(AsciiCaseTest, ComparesLikeStrcasecmp) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // '_' (0x5F) sorts before 'A' because the folded 'a' is 0x61; folding to upper case would
    // reverse that. 0xE9 sorts after 'z' only when bytes compare as unsigned.
    const Case cases[] = {
        {"", "", 0},     {"abc", "ABC", 0}, {"apple", "Banana", -1}, {"Banana", "apple", 1},
        {"a", "ab", -1}, {"AB", "a", 1},    {"_", "A", -1},          {"\xE9", "z", 1},
        {"Z", "a", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
        const int got = CompareNoCase(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.sign == 0);
    }
}

TEST(AsciiCaseTest, FindsAndStartsWithoutCase) {
    struct Case {
        const char* text;
        const char* part;
        size_t from;
        size_t found;
    };
    // "BC" stands at 1 in "abc", but a search from 2 has one byte left for a two-byte part.
    const Case cases[] = {
        {"Driver={Microsoft Access Driver}", "ACCESS driver", 0, 18},
        {"xAbxab", "AB", 2, 4},
        {"abc", "", 3, 3},
        {"abc", "", 4, std::string_view::npos},
        {"ab", "abc", 0, std::string_view::npos},
        {"abc", "BC", 2, std::string_view::npos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.part);
        EXPECT_EQ(FindNoCase(c.text, c.part, c.from), c.found);
    }
    EXPECT_TRUE(ContainsNoCase("PostgreSQL 15.4", "postgresql"));
    EXPECT_FALSE(ContainsNoCase("MySQL", "postgres"));
    EXPECT_TRUE(StartsWithNoCase("+ok ready", "+OK"));
    EXPECT_TRUE(StartsWithNoCase("x", ""));
    EXPECT_FALSE(StartsWithNoCase("-ER", "-ERR"));
}

}  // namespace
