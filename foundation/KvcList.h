// CKvcList: a singly linked list of CKvcBase items that may own them. Items stay unique by
// their own IsEqual unless duplicates are allowed, and Sort orders them by IsGreater. An
// owning list deletes its items when they are removed and when it is emptied or destroyed;
// an item the list refuses stays with the caller. No locking of its own: one thread at a
// time, or the owner holds the list's object lock around every use.
#pragma once

#include "foundation/KvcBase.h"

class CKvcListNode {
public:
    explicit CKvcListNode(CKvcBase* item) : m_item(item) {}
    virtual ~CKvcListNode() = default;  // never deletes the item: only the list does

    CKvcBase* m_item;
    CKvcListNode* m_next = nullptr;
};

class CKvcList : public CKvcBase {
public:
    explicit CKvcList(int ownsItems = 1, const char* name = nullptr);
    CKvcList(const CKvcList&) = delete;
    CKvcList& operator=(const CKvcList&) = delete;
    ~CKvcList() override;

    // 1 when stored (appended), 0 when refused as a duplicate or null. Resets the cursor to
    // the head when storing.
    int Add(CKvcBase* item, int allowDuplicates);
    // Inserts at the head; the cursor points at the new first node. 1 or 0 as Add.
    int AddFirst(CKvcBase* item, int allowDuplicates);
    // Removes the first item equal to the probe, deleting it when owned. 0, or -1 when none
    // is equal. When the cursor stood on the removed node, iteration restarts with GetFirst.
    int Remove(const CKvcBase* item);
    void RemoveAll();

    // The first stored item equal to the probe (which may hold only the key), or null.
    CKvcBase* Find(const CKvcBase* item) const;
    int GetCount() const;

    CKvcBase* GetFirst();
    CKvcBase* GetNext();
    CKvcBase* GetLast();
    // Moves the cursor to the item at index (0 = first); null for an index out of range.
    CKvcBase* GetAt(int index);

    // Ascending by IsGreater, stable: items that are not greater than each other keep their
    // order. Well-defined for any comparison, including none at all. The cursor is reset.
    void Sort();

    int OwnsItems() const { return m_ownsItems; }

private:
    // When duplicates are refused, whether a stored item is equal to the new one.
    bool HasEqual(const CKvcBase* item) const;
    void DeleteItem(CKvcBase* item) const;

    CKvcListNode* m_head = nullptr;
    CKvcListNode* m_tail = nullptr;  // cached last node; null means: walk from the head
    CKvcListNode* m_cursor = nullptr;
    int m_count = 0;  // kept, so that counting a long list does not walk it
    int m_ownsItems;
};
