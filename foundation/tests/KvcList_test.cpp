/*
 * Checks CKvcList through small item classes: ownership, duplicates, the tail, the built-in cursor
 * and sorting. CountedItem keeps a shared count of live instances, which the fixture resets before
 * each test and expects to be 0 afterwards, so leaks and double deletes show in every test. Keys
 * and Orders read a list back by walking its cursor. PlainItem and ChaoticItem put Sort under
 * comparisons that give no usable order.
 */
#include "foundation/KvcList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// An item that counts its live instances and orders by key; order records the position it
// was created in, to check that sorting keeps equal keys in their order.
class CountedItem : public CKvcBase {
public:
    CountedItem(int key, int order = 0) : key(key), order(order) { ++alive; }
    ~CountedItem() override { --alive; }
    int IsEqual(const CKvcBase* other) const override {
        // The cast is unchecked, so a list of these items and the probes used on it must hold
        // nothing but CountedItem.
        return key == static_cast<const CountedItem*>(other)->key;
    }
    int IsGreater(const CKvcBase* other) const override {
        return key > static_cast<const CountedItem*>(other)->key;
    }

    static inline int alive = 0;
    int key;
    int order;
};

// Overrides no comparison: every pair is neither equal nor greater.
class PlainItem : public CKvcBase {
public:
    explicit PlainItem(int order) : order(order) {}
    int order;
};

// Answers IsGreater from a pseudo-random stream: no order at all.
class ChaoticItem : public CKvcBase {
public:
    explicit ChaoticItem(int order) : order(order) {}
    // Ignores the other item and moves the shared state on, so the same pair can get a different
    // answer next time.
    int IsGreater(const CKvcBase*) const override {
        // Unsigned overflow wraps by definition and is part of the generator. The result uses a
        // higher bit because the low bits of such a stream repeat after few steps.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) & 1);
    }
    static inline uint64_t state = 42;
    int order;
};

// The caller names the real class of the items, since the cast is unchecked. The walk uses the
// list's own cursor, so any walk in progress is lost.
template <class T>
std::vector<int> Orders(CKvcList& list) {
    std::vector<int> orders;
    for (CKvcBase* item = list.GetFirst(); item; item = list.GetNext()) {
        orders.push_back(static_cast<T*>(item)->order);
    }
    return orders;
}

std::vector<int> Keys(CKvcList& list) {
    std::vector<int> keys;
    for (CKvcBase* item = list.GetFirst(); item; item = list.GetNext()) {
        keys.push_back(static_cast<CountedItem*>(item)->key);
    }
    return keys;
}

class KvcListTest : public ::testing::Test {
protected:
    void SetUp() override { CountedItem::alive = 0; }
    // Runs after the locals of the test body are gone, lists and probes included. A count above 0
    // means a leak, one below 0 a double delete.
    void TearDown() override {
        EXPECT_EQ(CountedItem::alive, 0) << "an item leaked or was deleted twice";
    }
};

TEST_F(KvcListTest, OwningListDeletesItemsOnRemoveRemoveAllAndDestruction) {
    {
        CKvcList list(1, "owning");
        for (int i = 0; i < 5; ++i) EXPECT_EQ(list.Add(new CountedItem(i), 0), 1);
        EXPECT_EQ(CountedItem::alive, 5);

        CountedItem probe(2);  // a probe holding only the key
        EXPECT_EQ(list.Remove(&probe), 0);
        EXPECT_EQ(CountedItem::alive, 5);  // four stored and the probe
        EXPECT_EQ(list.GetCount(), 4);
        EXPECT_EQ(list.Remove(&probe), -1);  // gone already: the count stays
        EXPECT_EQ(list.GetCount(), 4);
    }
    EXPECT_EQ(CountedItem::alive, 0);

    CKvcList list(1, "owning");
    list.Add(new CountedItem(1), 0);
    list.Add(new CountedItem(2), 0);
    list.RemoveAll();
    EXPECT_EQ(CountedItem::alive, 0);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetFirst(), nullptr);
    EXPECT_EQ(list.GetLast(), nullptr);
}

TEST_F(KvcListTest, NonOwningListLeavesItemsAlive) {
    CountedItem a(1), b(2);
    {
        // The 0 leaves ownership with the caller. The items are locals, so a delete by the list
        // would be undefined behaviour.
        CKvcList list(0, "borrowing");
        list.Add(&a, 0);
        list.Add(&b, 0);
        EXPECT_EQ(list.Remove(&a), 0);
        list.RemoveAll();
        // Gives the destructor an item to leave alone as well; after RemoveAll it would have met
        // an empty list.
        list.Add(&b, 0);
    }
    EXPECT_EQ(CountedItem::alive, 2);
}

TEST_F(KvcListTest, DuplicatesAreRefusedAndStayWithTheCaller) {
    CKvcList list(1, "unique");
    EXPECT_EQ(list.Add(new CountedItem(7), 0), 1);
    auto* refused = new CountedItem(7);
    // A return of 0 leaves the item with the caller, who must delete it or keep it. The same
    // pointer can therefore be offered again to AddFirst.
    EXPECT_EQ(list.Add(refused, 0), 0);
    EXPECT_EQ(list.AddFirst(refused, 0), 0);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(CountedItem::alive, 2);  // the list did not take or delete it
    delete refused;

    EXPECT_EQ(list.Add(new CountedItem(7), 1), 1);
    EXPECT_EQ(list.AddFirst(new CountedItem(7), 1), 1);
    EXPECT_EQ(list.GetCount(), 3);
    // Null is refused even though duplicates are allowed.
    EXPECT_EQ(list.Add(nullptr, 1), 0);
}

TEST_F(KvcListTest, FindUsesTheItemsEquality) {
    CKvcList list(1, "find");
    auto* stored = new CountedItem(3);
    list.Add(new CountedItem(1), 0);
    list.Add(stored, 0);
    CountedItem probe(3), missing(9);
    // Compares pointers: the result is the stored item, not the probe that merely equals it.
    EXPECT_EQ(list.Find(&probe), stored);
    EXPECT_EQ(list.Find(&missing), nullptr);
}

TEST_F(KvcListTest, AppendsAtTheRealEndAfterRemoveAndAddFirst) {
    CKvcList list(1, "tail");
    list.Add(new CountedItem(1), 0);
    list.Add(new CountedItem(2), 0);
    list.Add(new CountedItem(3), 0);

    CountedItem missing(9);
    // A search that fails walks the whole list and must not disturb its links or its tail.
    EXPECT_EQ(list.Remove(&missing), -1);
    EXPECT_EQ(Keys(list), (std::vector<int>{1, 2, 3}));

    CountedItem last(3);
    // Takes away the tail, which must move back to 2. With a stale tail the next Add would link 4
    // to a deleted node.
    EXPECT_EQ(list.Remove(&last), 0);
    list.Add(new CountedItem(4), 0);
    EXPECT_EQ(Keys(list), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(static_cast<CountedItem*>(list.GetLast())->key, 4);

    EXPECT_EQ(list.AddFirst(new CountedItem(0), 0), 1);
    EXPECT_EQ(static_cast<CountedItem*>(list.GetNext())->key, 1);  // cursor on the new head
    list.Add(new CountedItem(5), 0);
    EXPECT_EQ(Keys(list), (std::vector<int>{0, 1, 2, 4, 5}));
    EXPECT_EQ(static_cast<CountedItem*>(list.GetLast())->key, 5);

    CKvcList empty(1, "empty");
    CountedItem only(1);
    EXPECT_EQ(empty.AddFirst(new CountedItem(1), 0), 1);
    // Removing the only item must clear both ends, or the following Add would append to a node
    // that is gone.
    EXPECT_EQ(empty.Remove(&only), 0);
    empty.Add(new CountedItem(2), 0);
    EXPECT_EQ(Keys(empty), (std::vector<int>{2}));
}

TEST_F(KvcListTest, CursorWalksAndGetAtPositionsIt) {
    CKvcList list(1, "cursor");
    EXPECT_EQ(list.GetFirst(), nullptr);
    EXPECT_EQ(list.GetNext(), nullptr);
    for (int i = 0; i < 3; ++i) list.Add(new CountedItem(i), 0);

    EXPECT_EQ(static_cast<CountedItem*>(list.GetAt(2))->key, 2);
    EXPECT_EQ(list.GetNext(), nullptr);
    EXPECT_EQ(list.GetNext(), nullptr);  // and after the end
    EXPECT_EQ(static_cast<CountedItem*>(list.GetAt(0))->key, 0);
    EXPECT_EQ(static_cast<CountedItem*>(list.GetNext())->key, 1);
    // A position out of range also clears the cursor. It stood on 1, so GetNext would otherwise
    // have returned 2.
    EXPECT_EQ(list.GetAt(3), nullptr);
    EXPECT_EQ(list.GetNext(), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetNext(), nullptr);
}

TEST_F(KvcListTest, RemovingTheItemUnderTheCursorEndsTheWalkSafely) {
    CKvcList list(1, "cursor");
    for (int i = 0; i < 3; ++i) list.Add(new CountedItem(i), 0);
    // Points to the stored item itself, not to a probe, so it dangles once the owning list has
    // removed it and must not be used after that.
    CKvcBase* current = list.GetAt(1);
    EXPECT_EQ(list.Remove(current), 0);
    EXPECT_EQ(list.GetNext(), nullptr);  // no access to the deleted node
    EXPECT_EQ(Keys(list), (std::vector<int>{0, 2}));
}

TEST_F(KvcListTest, SortIsAscendingAndStableOnALargeList) {
    CKvcList list(1, "large");
    // The fixed seed gives the same keys on every run.
    uint64_t state = 7;
    const int count = 10000;
    for (int i = 0; i < count; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // With 500 possible keys for 10000 items, about 20 share each key. The loop index goes in
        // as order, which lets the check below see whether equal keys changed places.
        list.Add(new CountedItem(static_cast<int>((state >> 33) % 500), i), 1);  // many equal keys
    }
    list.Sort();
    ASSERT_EQ(list.GetCount(), count);
    const CountedItem* previous = nullptr;
    for (CKvcBase* item = list.GetFirst(); item; item = list.GetNext()) {
        auto* current = static_cast<CountedItem*>(item);
        // Comparing neighbours is enough, because an order that holds for each adjacent pair holds
        // for the whole list.
        if (previous) {
            ASSERT_LE(previous->key, current->key);
            if (previous->key == current->key) {
                ASSERT_LT(previous->order, current->order);
            }
        }
        previous = current;
    }
    // The tail follows the new order: an append lands after the greatest item.
    EXPECT_EQ(static_cast<CountedItem*>(list.GetLast())->key, previous->key);
    // The key is smaller than all others, yet it must land last: Add appends and does not keep the
    // list sorted.
    list.Add(new CountedItem(-1, -1), 1);
    EXPECT_EQ(static_cast<CountedItem*>(list.GetLast())->key, -1);
}

TEST_F(KvcListTest, SortOfSmallListsAndReverseOrder) {
    struct Row {
        const char* name;
        std::vector<int> keys;
        std::vector<int> sorted;
    };
    const Row rows[] = {
        {"empty", {}, {}},
        {"one item", {4}, {4}},
        {"two reversed", {2, 1}, {1, 2}},
        {"odd count reversed", {5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}},
        {"already sorted", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"equal keys", {3, 1, 3, 1, 2}, {1, 1, 2, 3, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CKvcList list(1, "small");
        // The 1 lets repeated keys in; with 0 the "equal keys" row would shrink to three items.
        for (int key : row.keys) list.Add(new CountedItem(key), 1);
        list.Sort();
        EXPECT_EQ(Keys(list), row.sorted);
        EXPECT_EQ(list.GetCount(), static_cast<int>(row.sorted.size()));
    }
}

TEST_F(KvcListTest, SortKeepsTheOrderOfItemsWithoutComparisons) {
    CKvcList list(1, "plain");
    std::vector<int> expected;
    for (int i = 0; i < 1000; ++i) {
        // No item is greater than another, so Sort has no reason to move one, and the order of
        // insertion must survive.
        list.Add(new PlainItem(i), 1);
        expected.push_back(i);
    }
    list.Sort();
    EXPECT_EQ(Orders<PlainItem>(list), expected);
}

TEST_F(KvcListTest, SortEndsAndKeepsEveryItemUnderAnInconsistentOrder) {
    CKvcList list(1, "chaotic");
    const int count = 2000;
    for (int i = 0; i < count; ++i) list.Add(new ChaoticItem(i), 1);
    // std::sort has undefined behaviour under such an order. Here the result may be in any order,
    // but the call must end without losing or repeating an item.
    list.Sort();
    std::vector<int> orders = Orders<ChaoticItem>(list);
    // The count and the flags work together: 2000 entries with none seen twice means that each
    // item is still there.
    ASSERT_EQ(orders.size(), static_cast<size_t>(count));
    std::vector<bool> seen(count, false);
    for (int order : orders) {
        ASSERT_FALSE(seen[order]) << "item " << order << " appears twice";
        seen[order] = true;
    }
}

}  // namespace
