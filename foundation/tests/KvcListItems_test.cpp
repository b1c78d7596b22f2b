/*
 * Checks the item classes that a CKvcList can hold: numbers, text compared without regard to case,
 * and dotted addresses. The comparison tests send pairs through ExpectComparison, which puts all
 * three questions to the same pair. Cloning, sorting inside a list and comparing from two threads
 * have tests of their own.
 */
#include "foundation/KvcListItems.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/KvcList.h"

namespace {

// The wanted answers for one pair. All three may be 0, which means the pair is undecided; not
// greater and not less does not imply equal.
struct Expect {
    int equal;
    int greater;
    int less;
};

// Takes base references so that items of different classes can be paired. Only a is asked; b is
// just the argument.
void ExpectComparison(const CKvcBase& a, const CKvcBase& b, Expect expect) {
    EXPECT_EQ(a.IsEqual(&b), expect.equal);
    EXPECT_EQ(a.IsGreater(&b), expect.greater);
    EXPECT_EQ(a.IsLess(&b), expect.less);
}

TEST(KvcListItemsTest, IntComparesNumbers) {
    struct Row {
        const char* name;
        int a, b;
        Expect expect;
    } rows[] = {
        {"equal", 5, 5, {1, 0, 0}},
        {"greater", 6, 5, {0, 1, 0}},
        {"less", -6, 5, {0, 0, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectComparison(CKvcInt(row.a), CKvcInt(row.b), row.expect);
    }
}

TEST(KvcListItemsTest, StringComparesIgnoringCase) {
    struct Row {
        const char* name;
        const char* a;
        const char* b;
        Expect expect;
    } rows[] = {
        {"same text in other case", "Server1", "SERVER1", {1, 0, 0}},
        {"greater ignoring case", "b", "A", {0, 1, 0}},
        {"less ignoring case", "a", "B", {0, 0, 1}},
        {"empty against text", "", "a", {0, 0, 1}},
        {"null is the empty text", nullptr, "", {1, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectComparison(CKvsString(row.a), CKvsString(row.b), row.expect);
    }
}

TEST(KvcListItemsTest, IPAddressComparesOctetByOctet) {
    struct Row {
        const char* name;
        const char* a;
        const char* b;
        Expect expect;
    } rows[] = {
        {"same address", "192.168.1.1", "192.168.1.1", {1, 0, 0}},
        {"letters equal ignoring case", "Host.A", "host.a", {1, 0, 0}},
        {"numeric, not text, order", "10.0.0.9", "10.0.0.10", {0, 0, 1}},
        {"first octet decides", "10.0.0.0", "9.255.255.255", {0, 1, 0}},
        {"leading zero: neither greater nor less", "10.0.0.010", "10.0.0.10", {0, 0, 0}},
        {"missing octet counts as 0", "10.0.0", "10.0.0.0", {0, 0, 0}},
        {"empty octet counts as 0", "10..0.1", "10.0.0.2", {0, 0, 1}},
        {"fifth field is ignored", "1.2.3.4.9", "1.2.3.4.1", {0, 0, 0}},
        {"huge octet saturates", "99999999999.0.0.0", "1.0.0.0", {0, 1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectComparison(CKvcIPAddress(row.a), CKvcIPAddress(row.b), row.expect);
    }
}

TEST(KvcListItemsTest, ItemsOfAnotherClassCompareAsNothing) {
    // All three hold a 1, so only the difference in class can make the answers 0.
    CKvcInt number(1);
    CKvsString text("1");
    CKvcIPAddress address("1");
    ExpectComparison(number, text, {0, 0, 0});
    ExpectComparison(text, address, {0, 0, 0});
    ExpectComparison(address, number, {0, 0, 0});
}

TEST(KvcListItemsTest, ClonesHoldTheSameValue) {
    CKvcInt number(42);
    CKvsString text("Mail.Example");
    CKvcIPAddress address("10.1.2.3");
    const CKvcBase* originals[] = {&number, &text, &address};
    for (const CKvcBase* original : originals) {
        // The caller owns what Clone returns, so the unique_ptr deletes it.
        std::unique_ptr<CKvcBase> clone(original->Clone());
        ASSERT_NE(clone.get(), original);
        // Asked in both directions, because an object of another class would answer 0.
        EXPECT_TRUE(clone->IsEqual(original));
        EXPECT_TRUE(original->IsEqual(clone.get()));
    }
    std::unique_ptr<CKvcBase> clone(text.Clone());
    // The clone must own its text; if it shared the buffer, this change would show in it.
    text.Set("changed");
    EXPECT_STREQ(static_cast<CKvsString*>(clone.get())->GetBuffer(), "Mail.Example");
}

TEST(KvcListItemsTest, SortingIPAddressesOrdersByNumberAndKeepsUndecidedPairs) {
    struct Row {
        const char* name;
        std::vector<std::string> addresses;
        std::vector<std::string> sorted;
    } rows[] = {
        {"numeric order",
         {"10.0.0.10", "10.0.0.9", "9.1.1.1"},
         {"9.1.1.1", "10.0.0.9", "10.0.0.10"}},
        {"same number in other writing keeps its place",
         {"10.0.0.10", "10.0.0.010", "10.0.0.9"},
         {"10.0.0.9", "10.0.0.10", "10.0.0.010"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CKvcList list(1, "addresses");
        for (const std::string& address : row.addresses)
            list.Add(new CKvcIPAddress(address.c_str()), 0);
        list.Sort();
        std::vector<std::string> sorted;
        for (CKvcBase* item = list.GetFirst(); item; item = list.GetNext()) {
            sorted.emplace_back(static_cast<CKvcIPAddress*>(item)->GetBuffer());
        }
        EXPECT_EQ(sorted, row.sorted);
    }
}

// If a comparison locked its own item first and the other second, one thread could hold a and wait
// for b while the other did the reverse. Many rounds make that meeting likely. A deadlock would
// show as a test that hangs in join, not as a failed check.
TEST(KvcListItemsTest, ComparingBothWaysFromTwoThreadsDoesNotDeadlock) {
    CKvsString a("alpha"), b("beta");
    auto compare = [](const CKvsString& x, const CKvsString& y) {
        int greater = 0;
        for (int i = 0; i < 20000; ++i) greater += x.IsGreater(&y);
        return greater;
    };
    // Each thread writes only its own result, and both are read after the joins.
    int forward = 0, backward = 0;
    std::thread one([&] { forward = compare(a, b); });
    std::thread two([&] { backward = compare(b, a); });
    one.join();
    two.join();
    // "alpha" is never greater than "beta", so one direction adds nothing and the other adds 1 in
    // each of the 20000 rounds.
    EXPECT_EQ(forward, 0);
    EXPECT_EQ(backward, 20000);
}

}  // namespace
