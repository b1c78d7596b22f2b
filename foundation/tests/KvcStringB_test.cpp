/*
 * Checks that CKvcStringB owns a private BSTR: Set and copying take a new one, while a move hands
 * the same pointer on. An unset value, or one set to null, still yields a non-null pointer of
 * length 0.
 */
#include "foundation/KvcStringB.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

std::u16string Text(const CKvcStringB& value) {
    return std::u16string(value.Get(), value.GetLength());
}

TEST(KvcStringBTest, HoldsItsOwnCopy) {
    CKvcStringB value;
    ASSERT_NE(value.Get(), nullptr);  // the empty BSTR, not null
    EXPECT_EQ(value.GetLength(), 0u);

    char16_t source[] = u"mail.example";
    value.Set(source);
    // Had the value kept the pointer instead of copying the text, this write would show through.
    source[0] = u'X';
    EXPECT_EQ(Text(value), u"mail.example");

    value.Set(nullptr);
    ASSERT_NE(value.Get(), nullptr);
    EXPECT_EQ(value.GetLength(), 0u);
}

TEST(KvcStringBTest, CopiesAreDeepAndMovesTransfer) {
    CKvcStringB original;
    original.Set(u"value");
    CKvcStringB copy(original);
    EXPECT_NE(copy.Get(), original.Get());
    EXPECT_EQ(Text(copy), u"value");

    CKvcStringB assigned;
    assigned = original;
    original.Set(u"other");
    EXPECT_EQ(Text(assigned), u"value");

    BSTR held = original.Get();
    CKvcStringB moved(std::move(original));
    EXPECT_EQ(moved.Get(), held);
    assigned = std::move(moved);
    EXPECT_EQ(Text(assigned), u"other");
}

}  // namespace
