/*
 * Runs a table of pattern and name pairs through MatchWildcard and checks the case-blind order of
 * LessNoCase.
 */
#include "platform/fs/Wildcard.h"

#include <gtest/gtest.h>

namespace {

using tw::platform::fs::LessNoCase;
using tw::platform::fs::MatchWildcard;

TEST(Wildcard, MatchesAsWindowsDoes) {
    struct Case {
        const char* behaviour;
        const char* pattern;
        const char* name;
        bool match;
    };
    // "Log.*" fails as a plain glob on "log" because the dot is left over, and matches once ".*"
    // is cut off. In "*a*b" against "aaab" the second star first matches nothing, then takes in
    // one more letter at a time until the b fits.
    const Case cases[] = {
        {"*.* matches a name without a dot", "*.*", "README", true},
        {"*.* matches a dotted name", "*.*", "a.b.c", true},
        {"* matches everything", "*", "x.REQ", true},
        {"letter case is ignored", "smtp*.req", "SMTP0001.REQ", true},
        {"prefix and extension", "REQ*.txt", "REQ42.txt", true},
        {"prefix must be there", "REQ*.txt", "XREQ42.txt", false},
        {"extension must match in full", "*.REQ", "a.REQX", false},
        {"extension must be at the end", "*.REQ", "a.REQ.tmp", false},
        {"? is exactly one character", "a?c", "abc", true},
        {"? is not zero characters", "a?c", "ac", false},
        {"name.* finds the name without extension", "Log.*", "log", true},
        {"*. finds names without a dot", "*.", "Makefile", true},
        {"*. does not find dotted names", "*.", "a.txt", false},
        {"a star may match nothing", "REQ*", "REQ", true},
        {"backtracking over repeated parts", "*a*b", "aaab", true},
        {"exact name", "Share.ini", "share.INI", true},
        {"exact name differs", "Share.ini", "Share.inf", false},
    };
    for (const Case& c : cases) {
        // Names the failing row in the output, since the rows share one assertion.
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    }
}

TEST(Wildcard, OrdersNamesWithoutCase) {
    // By byte value "Banana" would come first, as 'B' is below 'a'.
    EXPECT_TRUE(LessNoCase("apple", "Banana"));
    EXPECT_FALSE(LessNoCase("Banana", "apple"));
    // A name that is the beginning of another sorts before it.
    EXPECT_TRUE(LessNoCase("a", "ab"));
}

}  // namespace
