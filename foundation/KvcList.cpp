#include "foundation/KvcList.h"

#include <cstddef>

CKvcList::CKvcList(int ownsItems, const char* name) : CKvcBase(name), m_ownsItems(ownsItems) {}

CKvcList::~CKvcList() { RemoveAll(); }

bool CKvcList::HasEqual(const CKvcBase* item) const {
    for (const CKvcListNode* node = m_head; node; node = node->m_next) {
        if (node->m_item->IsEqual(item)) return true;
    }
    return false;
}

void CKvcList::DeleteItem(CKvcBase* item) const {
    if (m_ownsItems) delete item;
}

int CKvcList::Add(CKvcBase* item, int allowDuplicates) {
    if (!item) return 0;
    if (!allowDuplicates && HasEqual(item)) return 0;
    auto* node = new CKvcListNode(item);
    CKvcListNode* last = m_tail;
    if (!last && m_head) {
        last = m_head;
        while (last->m_next) last = last->m_next;
    }
    if (last) {
        last->m_next = node;
    } else {
        m_head = node;
    }
    m_tail = node;
    m_cursor = m_head;
    ++m_count;
    return 1;
}

int CKvcList::AddFirst(CKvcBase* item, int allowDuplicates) {
    if (!item) return 0;
    if (!allowDuplicates && HasEqual(item)) return 0;
    auto* node = new CKvcListNode(item);
    node->m_next = m_head;
    m_head = node;
    m_cursor = node;
    m_tail = nullptr;
    ++m_count;
    return 1;
}

int CKvcList::Remove(const CKvcBase* item) {
    CKvcListNode* prev = nullptr;
    CKvcListNode* node = m_head;
    while (node && !node->m_item->IsEqual(item)) {
        prev = node;
        node = node->m_next;
    }
    if (!node) return -1;
    if (prev) {
        prev->m_next = node->m_next;
    } else {
        m_head = node->m_next;
    }
    // A cursor on the removed node would dangle; the next GetNext ends the iteration instead.
    if (m_cursor == node) m_cursor = nullptr;
    m_tail = nullptr;
    --m_count;
    CKvcBase* removed = node->m_item;
    delete node;
    DeleteItem(removed);
    return 0;
}

void CKvcList::RemoveAll() {
    // Unlink first, so that an item's destructor never sees a half-emptied list.
    CKvcListNode* node = m_head;
    m_head = m_tail = m_cursor = nullptr;
    m_count = 0;
    while (node) {
        CKvcListNode* next = node->m_next;
        CKvcBase* item = node->m_item;
        delete node;
        DeleteItem(item);
        node = next;
    }
}

CKvcBase* CKvcList::Find(const CKvcBase* item) const {
    for (const CKvcListNode* node = m_head; node; node = node->m_next) {
        if (node->m_item->IsEqual(item)) return node->m_item;
    }
    return nullptr;
}

int CKvcList::GetCount() const { return m_count; }

CKvcBase* CKvcList::GetFirst() {
    m_cursor = m_head;
    return m_cursor ? m_cursor->m_item : nullptr;
}

CKvcBase* CKvcList::GetNext() {
    if (m_cursor) m_cursor = m_cursor->m_next;
    return m_cursor ? m_cursor->m_item : nullptr;
}

CKvcBase* CKvcList::GetLast() {
    if (!m_tail && m_head) {
        CKvcListNode* last = m_head;
        while (last->m_next) last = last->m_next;
        m_tail = last;
    }
    return m_tail ? m_tail->m_item : nullptr;
}

CKvcBase* CKvcList::GetAt(int index) {
    m_cursor = nullptr;
    if (index < 0) return nullptr;
    CKvcListNode* node = m_head;
    for (int i = 0; node && i < index; ++i) node = node->m_next;
    m_cursor = node;
    return node ? node->m_item : nullptr;
}

void CKvcList::Sort() {
    // Bottom-up merge sort over the nodes themselves: runs of width 1, 2, 4... are merged
    // pairwise until one run remains. A comparison only chooses which run gives the next
    // node, so every pass ends after the same number of steps whatever the items answer;
    // taking the left node unless it is greater keeps equal items in their order.
    CKvcListNode* list = m_head;
    CKvcListNode* last = nullptr;
    for (size_t width = 1; list && list->m_next; width *= 2) {
        CKvcListNode* left = list;
        list = nullptr;
        last = nullptr;
        size_t merges = 0;
        while (left) {
            ++merges;
            CKvcListNode* right = left;
            size_t leftSize = 0;
            while (right && leftSize < width) {
                right = right->m_next;
                ++leftSize;
            }
            size_t rightSize = width;
            while (leftSize > 0 || (rightSize > 0 && right)) {
                // Which run gives the next node; once the left run is used up, left already
                // points into the right run, so the pointers cannot tell.
                bool takeLeft;
                if (leftSize == 0) {
                    takeLeft = false;
                } else if (rightSize == 0 || !right) {
                    takeLeft = true;
                } else {
                    takeLeft = !left->m_item->IsGreater(right->m_item);
                }
                CKvcListNode* next;
                if (takeLeft) {
                    next = left;
                    left = left->m_next;
                    --leftSize;
                } else {
                    next = right;
                    right = right->m_next;
                    --rightSize;
                }
                if (last) {
                    last->m_next = next;
                } else {
                    list = next;
                }
                last = next;
            }
            left = right;
        }
        last->m_next = nullptr;
        if (merges <= 1) break;
    }
    m_head = list;
    m_tail = last;  // null for zero or one node: found by walking when asked
    m_cursor = m_head;
}
