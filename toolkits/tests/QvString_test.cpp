/*
 * Checks that the text holder treats null as empty, converts UTF-16 to UTF-8 without cutting it,
 * and keeps its own copy of what it is given.
 */
#include "toolkits/messaging/QvString.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win/WinApi.h"

namespace {

TEST(QvStringTest, NullTextsGiveEmpty) {
    CQvString text;
    EXPECT_STREQ(text.c_str(), "");
    text.Set("value");
    text.Set(static_cast<const char*>(nullptr));
    EXPECT_STREQ(text.c_str(), "");
    text.Set("value");
    text.SetFromBstr(nullptr);
    EXPECT_STREQ(text.c_str(), "");
}

// UTF-8 takes up to three bytes for one UTF-16 unit: a buffer of twice the characters plus one
// would cut these texts short.
TEST(QvStringTest, WideTextConvertsWhole) {
    // Eight euro signs are 8 units but 24 bytes, where twice the characters plus one gives 17. The
    // surrogate pair takes two units for four bytes.
    struct Case {
        const char* name;
        std::u16string wide;
        std::string utf8;
    } cases[] = {
        {"ASCII", u"Ping failed", "Ping failed"},
        {"three-byte units", u"\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC",
         "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
         "\xE2\x82\xAC"},
        {"CJK", u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
         "\xE3\x83\x88"},
        {"surrogate pair", u"\U0001F600!", "\xF0\x9F\x98\x80!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BSTR wide = SysAllocString(c.wide.c_str());
        CQvString text;
        text.SetFromBstr(wide);
        // Freed before the comparison, so the converted text must not point into the BSTR.
        SysFreeString(wide);
        EXPECT_EQ(text.str(), c.utf8);
    }
}

TEST(QvStringTest, AssignCopiesAndSelfAssignKeeps) {
    CQvString a;
    a.Set("first");
    CQvString b;
    b.Assign(a);
    EXPECT_STREQ(b.c_str(), "first");
    a.Set("changed");
    EXPECT_STREQ(b.c_str(), "first");
    // An Assign that emptied the target before reading the source would lose the text here.
    b.Assign(b);
    EXPECT_STREQ(b.c_str(), "first");
}

}  // namespace
