/*
 * Checks a list of strings and a list of numbers by filling them and reading them back through
 * their own GetFirst and GetNext. Items and Values turn such a walk into a vector, so a test can
 * compare the whole content and its order at once. The string tests cover adding, parsing,
 * removing and searching; the number test covers the end marker and copying.
 */
#include "foundation/KvcListString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Items(CKvcListString& list) {
    std::vector<std::string> items;
    for (const char* text = list.GetFirst(); text; text = list.GetNext()) items.emplace_back(text);
    return items;
}

std::vector<int> Values(CKvcListNum& list) {
    std::vector<int> values;
    // The end is reported as a value, so a stored number equal to KVC_LISTNUM_END would cut this
    // walk short.
    for (int value = list.GetFirst(); value != KVC_LISTNUM_END; value = list.GetNext()) {
        values.push_back(value);
    }
    return values;
}

TEST(KvcListStringTest, AddTrimsAndRefusesCaseInsensitiveDuplicates) {
    CKvcListString list("servers");
    EXPECT_EQ(list.Add("  server1 ", 0), 1);
    EXPECT_EQ(list.Add("SERVER1", 0), 0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"server1"}));
    EXPECT_EQ(list.Add("SERVER1", 1), 1);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"server1", "SERVER1"}));
}

TEST(KvcListStringTest, ParseSplitsTrimsStopsAtAnEmptyFieldAndSorts) {
    // "b; a ,c,,d" splits at both separators into b, a and c, then the empty field ends the parse
    // before d, and sorting gives a, b, c. In "B,b;a" the first spelling, B, is the one kept.
    struct Row {
        const char* name;
        const char* separator1;
        const char* separator2;
        const char* text;
        int allowDuplicates;
        int result;
        std::vector<std::string> items;
    } rows[] = {
        {"both default separators, stop at the empty field",
         ",",
         ";",
         "b; a ,c,,d",
         0,
         1,
         {"a", "b", "c"}},
        {"empty separator1 parses nothing", "", ";", "a,b", 0, 0, {}},
        {"duplicates ignoring case dropped", ",", ";", "B,b;a", 0, 1, {"a", "B"}},
        {"duplicates allowed keep their order", ",", ";", "b,B,a", 1, 1, {"a", "b", "B"}},
        {"bars without a second separator", "||", "", "z || y|| x;w", 0, 1, {"x;w", "y", "z"}},
        {"a blank field also ends the parse", ",", ";", "c, ,a", 0, 1, {"c"}},
        {"null text", ",", ";", nullptr, 0, 1, {}},
        {"leading empty field", ",", ";", ",a,b", 0, 1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CKvcListString list("parse");
        // No row expects this item, so Parse must drop the former content even for a null text or
        // when it returns 0.
        list.Add("left over", 0);
        list.SetSeparators(row.separator1, row.separator2);
        EXPECT_EQ(list.Parse(row.text, row.allowDuplicates), row.result);
        EXPECT_EQ(Items(list), row.items);
    }
}

TEST(KvcListStringTest, RemoveAndContains) {
    CKvcListString list("names");
    list.Parse("Alpha, beta", 0);
    EXPECT_EQ(list.Remove("none"), -1);
    EXPECT_EQ(list.Contains("ALPHA", 0), 1);
    // The 1 makes the search case-sensitive, so "ALPHA" misses the stored "Alpha".
    EXPECT_EQ(list.Contains("ALPHA", 1), 0);
    EXPECT_EQ(list.Contains("Alpha", 1), 1);
    EXPECT_EQ(list.Contains(nullptr, 0), 0);
    // Remove trims its argument and ignores case; 0 means removed, -1 not found.
    EXPECT_EQ(list.Remove("  ALPHA "), 0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"beta"}));
}

TEST(KvcListNumTest, IteratesAddsAndCopiesWithoutDuplicates) {
    CKvcListNum list;
    EXPECT_EQ(list.GetFirst(), KVC_LISTNUM_END);
    EXPECT_EQ(list.GetNext(), KVC_LISTNUM_END);

    EXPECT_EQ(list.Add(3, 1), 1);
    EXPECT_EQ(list.Add(5, 1), 1);
    EXPECT_EQ(list.Add(3, 1), 1);
    EXPECT_EQ(list.Add(5, 0), 0);
    EXPECT_EQ(Values(list), (std::vector<int>{3, 5, 3}));
    EXPECT_EQ(list.GetNext(), KVC_LISTNUM_END);  // after the end

    CKvcListNum copy;
    copy.Add(99, 0);
    // Replaces the 99 and drops the second 3, although the source itself was allowed to hold it.
    copy.CopyFrom(list);
    EXPECT_EQ(Values(copy), (std::vector<int>{3, 5}));

    copy.RemoveAll();
    EXPECT_EQ(copy.GetFirst(), KVC_LISTNUM_END);
    // Without duplicates allowed, 3 is accepted only if RemoveAll left no trace of the old one.
    EXPECT_EQ(copy.Add(3, 0), 1);
    EXPECT_EQ(Values(copy), (std::vector<int>{3}));

    // Copying a list onto itself must not empty it before it is read; it still drops the
    // duplicate.
    list.CopyFrom(list);
    EXPECT_EQ(Values(list), (std::vector<int>{3, 5}));
}

}  // namespace
