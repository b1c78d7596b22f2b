/*
 * Wraps the owning item list for plain texts and keeps a separate vector-based list of ints. Texts
 * are trimmed and packed into items before the base list stores, compares or sorts them, and the
 * iterators hand out pointers into the stored items. Both lists iterate with a single cursor that
 * storing a value resets, so a loop must not add to the list it walks.
 */
#include "foundation/KvcListString.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

// ---- CKvcListString

CKvcListString::CKvcListString(const char* name) : CKvcList(1, name) {}

void CKvcListString::SetSeparators(const char* separator1, const char* separator2) {
    m_separator1 = separator1 ? separator1 : "";
    m_separator2 = separator2 ? separator2 : "";
}

int CKvcListString::Add(const char* text, int allowDuplicates) {
    CKvcString trimmed(text ? text : "");
    trimmed.Trim();
    auto* item = new CKvsString(trimmed.c_str());
    if (CKvcList::Add(item, allowDuplicates)) return 1;
    // The base list takes ownership only of an item it stores; a refused one is still ours to
    // delete.
    delete item;
    return 0;
}

int CKvcListString::Remove(const char* text) {
    CKvcString trimmed(text ? text : "");
    trimmed.Trim();
    // The probe may live on the stack because the base list only compares with it and deletes its
    // own stored item.
    CKvsString probe(trimmed.c_str());
    return CKvcList::Remove(&probe);
}

int CKvcListString::Parse(const char* text, int allowDuplicates) {
    // The old items are gone before text is copied, so text must not be a pointer that this list's
    // GetFirst or GetNext returned.
    RemoveAll();
    if (m_separator1.IsEmpty()) return 0;
    CKvcString value(text ? text : "");
    // Turning the second separator into the first leaves one kind to split at. "b, a;b" becomes
    // "b, a,b" and, with duplicates refused, ends up as a, b.
    if (!m_separator2.IsEmpty()) value.Replace(m_separator2.c_str(), m_separator1.c_str(), 1);
    CKvcString field;
    for (int index = 0;; ++index) {
        value.GetToken(m_separator1.c_str(), "", field, index);
        field.Trim();
        if (field.IsEmpty()) break;
        Add(field.c_str(), allowDuplicates);
    }
    Sort();
    return 1;
}

const char* CKvcListString::GetFirst() {
    // The cast is unchecked and relies on Add here storing only CKvsString items; one of another
    // class must not be put in through the base list's Add or AddFirst.
    auto* item = static_cast<CKvsString*>(CKvcList::GetFirst());
    return item ? item->GetBuffer() : nullptr;
}

const char* CKvcListString::GetNext() {
    auto* item = static_cast<CKvsString*>(CKvcList::GetNext());
    return item ? item->GetBuffer() : nullptr;
}

int CKvcListString::Contains(const char* text, int caseSensitive) {
    if (!text) return 0;
    // The text is compared as given, not trimmed as in Add and Remove.
    for (const char* item = GetFirst(); item; item = GetNext()) {
        if (caseSensitive ? std::strcmp(item, text) == 0 : strcasecmp(item, text) == 0) {
            return 1;
        }
    }
    return 0;
}

// ---- CKvcListNum

int CKvcListNum::Contains(int value) const {
    return std::find(m_values.begin(), m_values.end(), value) != m_values.end();
}

int CKvcListNum::Add(int value, int allowDuplicates) {
    if (!allowDuplicates && Contains(value)) return 0;
    m_values.push_back(value);
    m_cursor = 0;
    return 1;
}

int CKvcListNum::GetFirst() {
    m_cursor = m_values.empty() ? kNoCursor : 0;
    return m_values.empty() ? KVC_LISTNUM_END : m_values[0];
}

int CKvcListNum::GetNext() {
    // kNoCursor is the largest size_t, so incrementing it would wrap to 0 and start the iteration
    // again.
    if (m_cursor == kNoCursor) return KVC_LISTNUM_END;
    if (++m_cursor >= m_values.size()) {
        m_cursor = kNoCursor;
        return KVC_LISTNUM_END;
    }
    return m_values[m_cursor];
}

void CKvcListNum::RemoveAll() {
    m_values.clear();
    m_cursor = kNoCursor;
}

void CKvcListNum::CopyFrom(CKvcListNum& other) {
    if (&other == this) {
        // Copying onto itself keeps each value once, as a copy from another list would.
        std::vector<int> values;
        values.swap(m_values);
        // The values now sit in the local vector; this call resets the cursor, and Add then puts
        // back the first of each value in the old order.
        RemoveAll();
        for (int value : values) Add(value, 0);
        return;
    }
    RemoveAll();
    for (int value = other.GetFirst(); value != KVC_LISTNUM_END; value = other.GetNext()) {
        Add(value, 0);
    }
}
