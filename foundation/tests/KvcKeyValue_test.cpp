/*
 * Checks two text helpers through tables of inputs and expected results. KvcFindListItem takes a
 * value out of a separated list of keys and values, and delivers it both as its result and in the
 * caller's string. KvcCompareVersions orders dotted versions by number and answers 1, 0 or -1.
 */
#include "foundation/KvcKeyValue.h"

#include <gtest/gtest.h>

namespace {

TEST(KvcFindListItem, Lookup) {
    struct Case {
        const char* behaviour;
        const char* list;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"key found ignoring case", "UncertainAsError:=1;;UncertainAsSuccess:=0",
         "uncertainassuccess", "0"},
        {"first item", "UncertainAsError:=1;;UncertainAsSuccess:=0", "UNCERTAINASERROR", "1"},
        {"absent key gives the default", "UncertainAsError:=1", "Missing", "dflt"},
        {"empty list gives the default", "", "UncertainAsError", "dflt"},
        {"null list gives the default", nullptr, "UncertainAsError", "dflt"},
        {"keys and values are trimmed", "  Port :=  8080 ;; Host := web1 ", "host", "web1"},
        {"further separators stay in the value", "Url:=http://a/?x:=1;;Next:=2", "Url",
         "http://a/?x:=1"},
        {"first matching item wins", "A:=1;;a:=2", "A", "1"},
        {"an empty item ends the search", "A:=1;;;;B:=2", "B", "dflt"},
        {"a blank item ends the search", "A:=1;;  ;;B:=2", "B", "dflt"},
        {"empty value is a value", "A:=;;B:=2", "a", ""},
        {"trailing separator is fine", "A:=1;;B:=2;;", "b", "2"},
        {"a key is not matched by its prefix", "Timeout:=5", "Time", "dflt"},
        {"an item without separator has an empty value", "Flag;;B:=2", "flag", ""},
        {"a key with blanks is trimmed", "A:=1", "  a ", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcString out("stale");
        EXPECT_STREQ(KvcFindListItem(c.list, ";;", c.key, "dflt", out, ":=").c_str(), c.expected);
        // The default must reach the caller's string too, in place of the old text.
        EXPECT_STREQ(out.c_str(), c.expected);
    }
}

TEST(KvcFindListItem, OtherSeparators) {
    CKvcString out;
    EXPECT_STREQ(KvcFindListItem("a=1,b=2,c=3", ",", "B", "", out, "=").c_str(), "2");
    // The string still holds "2" from the call above and must be replaced.
    EXPECT_STREQ(KvcFindListItem("a=1", ",", "a", "x", out, "=").c_str(), "1");
}

TEST(KvcCompareVersions, Table) {
    struct Case {
        const char* behaviour;
        const char* a;
        const char* b;
        int expected;
    };
    // "6.0(4).9" is cut to "6.0", so neither the 4 nor the 9 counts. A $ keyword in the first
    // argument equals whatever it meets, but not in the second, so swapping the arguments does not
    // simply flip the sign.
    const Case cases[] = {
        {"higher build", "6.0.4.1", "6.0.3.1", 1},
        {"equal", "6.0.3.1", "6.0.3.1", 0},
        {"missing fields are 0", "5.9", "6.0.0.0", -1},
        {"short equals padded", "6.0", "6.0.0.0", 0},
        {"empty fields are 0", "6..1", "6.0.1.0", 0},
        {"compared as numbers, not text", "6.10.0.0", "6.9.0.0", 1},
        {"the fourth field decides", "6.0.3.2", "6.0.3.32768", -1},
        {"text after ( is ignored", "6.0.4.1 (beta)", "6.0.4.1", 0},
        {"( cuts inside a field", "6.0(4).9", "6.0.0.0", 0},
        {"a fifth field is ignored", "1.2.3.4.9", "1.2.3.4", 0},
        {"$ keyword compares equal", "$Revision: 12 $", "9.9.9.9", 0},
        {"$ only counts in a", "1.0.0.0", "$Revision$", 1},
        {"empty is 0.0.0.0", "", "0.0.0.0", 0},
        {"null is 0.0.0.0", nullptr, "0.0.0.1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(KvcCompareVersions(c.a, c.b), c.expected);
    }
}

}  // namespace
