/*
 * Checks how tree text such as "1=2,0;2=0,3" becomes items sorted by ID and how one list becomes
 * integers. The tests fill a CTwTreeConfig through Parse, then read it back either by walking the
 * items in order or by looking up one ID. TwParseTreeList is tested apart from that, as it needs
 * no config object.
 */
#include "config/TwTreeConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The items of a parsed tree text as "ID=list;..." in list order.
std::string Items(CTwTreeConfig& config) {
    std::string out;
    // The walk's position is kept in the config, not by the caller, so the parameter can't be
    // const and two walks of one config must not be interleaved.
    for (CKvcBase* item = config.GetFirst(); item != nullptr; item = config.GetNext()) {
        const auto* entry = static_cast<const CTwTreeConfigItem*>(item);
        if (!out.empty()) out += ';';
        out += std::to_string(entry->ID) + "=" + entry->List.str();
    }
    return out;
}

TEST(TwTreeConfig, ParseTable) {
    struct Case {
        const char* behaviour;
        const char* text;
        const char* items;
    };
    const Case cases[] = {
        {"empty text gives no items", "", ""},
        {"canonical text", "1=2,0;2=0,3,4,0;3=5,0", "1=2,0;2=0,3,4,0;3=5,0"},
        {"items are sorted by ID", "3=5;1=2;2=0,3", "1=2;2=0,3;3=5"},
        {"reading stops at the first empty item", "1=2;;3=4", "1=2"},
        {"a trailing separator ends the text", "1=2;", "1=2"},
        {"IDs of 0 and below and non-numbers are skipped", "0=1;-4=2;x=3;5=6", "5=6"},
        {"an ID given twice keeps its first list", "4=1;4=2", "4=1"},
        {"an item without '=' has an empty list", "1,0", "1="},
        {"an ID with blanks before it", " 7=8", "7=8"},
        {"an ID beyond 32 bits is skipped", "99999999999=1;2=3", "2=3"},
    };
    // One object serves all cases, so a Parse that kept earlier items would fail the next case.
    CTwTreeConfig config;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        config.Parse(c.text);
        EXPECT_EQ(c.items, Items(config));
    }
}

TEST(TwTreeConfig, ParseReplacesEarlierItemsAndIndex) {
    CTwTreeConfig config;
    config.Parse("1=2;2=3");
    config.Parse("5=6");
    CKvcString list;
    EXPECT_EQ(-1, config.FindChildList(1, list));
    EXPECT_EQ(0, config.FindChildList(5, list));
    EXPECT_EQ("6", list.str());
    EXPECT_EQ(1, config.GetCount());
}

TEST(TwTreeConfig, FindChildList) {
    CTwTreeConfig config;
    config.Parse("1=2,0;2=0,3,4,0");
    CKvcString list = "stale";
    EXPECT_EQ(0, config.FindChildList(2, list));
    EXPECT_EQ("0,3,4,0", list.str());
    // ID 3 occurs only inside the list of 2 and has no item of its own.
    EXPECT_EQ(-1, config.FindChildList(3, list));
    // The variable still held "0,3,4,0" from the call before, so the empty value shows that a
    // failed lookup clears it.
    EXPECT_EQ("", list.str());
    EXPECT_EQ(nullptr, config.FindList(3));
}

TEST(TwTreeConfig, ItemsCompareByID) {
    // Same ID but different lists in a and b: equality must ignore the list.
    CTwTreeConfigItem a(3, "x"), b(3, "y"), c(4, "");
    EXPECT_EQ(1, a.IsEqual(&b));
    EXPECT_EQ(0, a.IsEqual(&c));
    EXPECT_EQ(1, c.IsGreater(&a));
    EXPECT_EQ(0, a.IsGreater(&c));
    EXPECT_EQ(1, a.IsLess(&c));
    CKvcBase other;
    EXPECT_EQ(0, a.IsEqual(&other));
}

TEST(TwTreeConfig, ParseTreeListTable) {
    struct Case {
        const char* behaviour;
        const char* list;
        std::vector<int32_t> entries;
    };
    const Case cases[] = {
        {"empty list", "", {}},
        {"entries in order", "0,3,4,0", {0, 3, 4, 0}},
        {"a non-number entry is 0", "5,x,6", {5, 0, 6}},
        {"an empty entry is 0", "5,,6", {5, 0, 6}},
        {"trailing text after digits is ignored", "5a,6", {5, 6}},
        {"an entry beyond 32 bits is 0", "2147483648,1", {0, 1}},
    };
    // Reused across cases: after the four entries of "0,3,4,0", "5,x,6" must leave exactly three.
    std::vector<int32_t> entries;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        TwParseTreeList(c.list, entries);
        EXPECT_EQ(c.entries, entries);
    }
}

TEST(TwTreeConfig, ManyItemsParseInLinearTime) {
    // 50,000 items: a duplicate test that walks the list per item would take minutes.
    std::string text;
    // IDs run downwards, so the text is in reverse order and finding ID 1 first proves the sort.
    for (int id = 50000; id >= 1; --id)
        text += std::to_string(id) + "=" + std::to_string(id + 1) + ";";
    CTwTreeConfig config;
    config.Parse(text.c_str());
    EXPECT_EQ(50000, config.GetCount());
    CKvcString list;
    EXPECT_EQ(0, config.FindChildList(12345, list));
    EXPECT_EQ("12346", list.str());
    auto* first = static_cast<CTwTreeConfigItem*>(config.GetFirst());
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, first->ID);
}

}  // namespace
