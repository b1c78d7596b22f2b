/*
 * Keeps all entries in one string and edits it in place, so GetBuffer needs no assembly; m_count
 * must change with each edit because KeepLast relies on it.
 */
#include "foundation/KvcSectionString.h"

#include <cstring>

CKvcSectionString::CKvcSectionString() : m_buffer(1, '\0') {}

void CKvcSectionString::Append(const char* entry) {
    if (!entry || !*entry) return;
    // Insert before the closing NUL; the entry's own NUL comes with it.
    m_buffer.insert(m_buffer.size() - 1, entry, std::strlen(entry) + 1);
    ++m_count;
}

int CKvcSectionString::GetCount() const { return m_count; }

void CKvcSectionString::KeepLast(int n) {
    int drop = m_count - (n < 0 ? 0 : n);
    if (drop <= 0) return;
    m_count -= drop;
    size_t start = 0;
    // Each pass steps past one entry's NUL; drop never exceeds m_count, so find succeeds.
    for (; drop > 0; --drop) start = m_buffer.find('\0', start) + 1;
    m_buffer.erase(0, start);
}

void CKvcSectionString::RemoveAll() {
    m_buffer.assign(1, '\0');
    m_count = 0;
}
