// CKvcSectionString: a list of texts laid out as an INI section buffer, each entry ending
// with a NUL and one more NUL ending the list (the empty list is two NULs). Used to keep a
// bounded list of recent entries written as one section. Owned by one thread at a time.
#pragma once

#include <string>

class CKvcSectionString {
public:
    CKvcSectionString();
    virtual ~CKvcSectionString() = default;

    // Adds the entry at the end; a null or empty entry, which would end the list, is ignored.
    void Append(const char* entry);
    int GetCount() const;
    // Drops the oldest entries so that at most the last n remain (n <= 0 empties the list).
    void KeepLast(int n);
    void RemoveAll();

    // The buffer: entries with their NULs and the closing NUL; never null.
    const char* GetBuffer() const { return m_buffer.data(); }
    // Bytes used by the entries, each counted with its NUL; 0 for the empty list.
    unsigned GetSize() const { return static_cast<unsigned>(m_buffer.size() - 1); }

private:
    // The entries followed by the closing NUL; std::string adds one more NUL after it, which
    // makes the empty list the two NULs of an empty section.
    std::string m_buffer;
    int m_count = 0;  // entries in the buffer, so that a bounded list is not recounted
};
