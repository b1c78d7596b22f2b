/*
 * Checks a list of strings kept in one buffer, each entry closed by a NUL and the whole list by
 * one more. The tests append entries, drop the oldest with KeepLast, and compare the raw bytes as
 * well as the count and the size. The size includes the NUL of each entry but not the closing one,
 * so two entries of six characters give 14.
 */
#include "foundation/KvcSectionString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The buffer up to and including the closing NUL.
std::string Buffer(const CKvcSectionString& list) {
    // The length is passed because the text contains NULs; built from the pointer alone, the
    // string would end after the first entry.
    return std::string(list.GetBuffer(), list.GetSize() + 1);
}

TEST(KvcSectionStringTest, EmptyListIsTwoNuls) {
    CKvcSectionString list;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetSize(), 0u);
    EXPECT_EQ(list.GetBuffer()[0], '\0');
    EXPECT_EQ(list.GetBuffer()[1], '\0');

    // An empty entry would look like the end of the list, so empty and null texts are not added.
    list.Append("");
    list.Append(nullptr);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetSize(), 0u);
}

TEST(KvcSectionStringTest, KeepLastDropsTheOldestEntries) {
    struct Row {
        const char* name;
        int keep;
        int count;
        std::string buffer;
    } rows[] = {
        {"keep two of three", 2, 2, std::string("entry2\0entry3\0\0", 15)},
        {"keep more than held", 5, 3, std::string("entry1\0entry2\0entry3\0\0", 22)},
        {"keep exactly as many", 3, 3, std::string("entry1\0entry2\0entry3\0\0", 22)},
        {"keep none", 0, 0, std::string("\0", 1)},
        {"negative keeps none", -1, 0, std::string("\0", 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CKvcSectionString list;
        list.Append("entry1");
        list.Append("entry2");
        list.Append("entry3");
        list.KeepLast(row.keep);
        EXPECT_EQ(Buffer(list), row.buffer);
        EXPECT_EQ(list.GetCount(), row.count);
        EXPECT_EQ(list.GetBuffer()[list.GetSize()], '\0');
        // The byte after the closing NUL must be NUL too, so that even an emptied list ends in
        // two.
        EXPECT_EQ(list.GetBuffer()[list.GetSize() + 1], '\0');
    }

    CKvcSectionString list;
    list.Append("entry1");
    list.Append("entry2");
    list.Append("entry3");
    list.KeepLast(2);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetSize(), 14u);
    // Appending after a cut has to continue at the new end, 14, or the dropped bytes would show up
    // between the entries.
    list.Append("entry4");
    EXPECT_EQ(Buffer(list), std::string("entry2\0entry3\0entry4\0\0", 22));

    // A copy counts its own entries; an emptied list counts from none again.
    CKvcSectionString copy = list;
    copy.KeepLast(1);
    EXPECT_EQ(copy.GetCount(), 1);
    EXPECT_EQ(list.GetCount(), 3);
    list.RemoveAll();
    list.Append("entry5");
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(Buffer(list), std::string("entry5\0\0", 8));
}

}  // namespace
