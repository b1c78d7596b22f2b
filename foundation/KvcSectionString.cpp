#include "foundation/KvcSectionString.h"

#include <cstring>

CKvcSectionString::CKvcSectionString() : m_buffer(1, '\0') {}

void CKvcSectionString::Append(const char* entry) {
    if (!entry || !*entry) return;
    // Insert before the closing NUL; the entry's own NUL comes with it.
    m_buffer.insert(m_buffer.size() - 1, entry, std::strlen(entry) + 1);
}

int CKvcSectionString::GetCount() const {
    int count = 0;
    for (char c : m_buffer) {
        if (c == '\0') ++count;
    }
    return count - 1;  // the closing NUL ends no entry
}

void CKvcSectionString::KeepLast(int n) {
    int drop = GetCount() - (n < 0 ? 0 : n);
    if (drop <= 0) return;
    size_t start = 0;
    for (; drop > 0; --drop) start = m_buffer.find('\0', start) + 1;
    m_buffer.erase(0, start);
}

void CKvcSectionString::RemoveAll() { m_buffer.assign(1, '\0'); }
