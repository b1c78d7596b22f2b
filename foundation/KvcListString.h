// Two ready-made lists: CKvcListString, an owning list of CKvsString texts that parses
// separated lists ("a, b; c") into trimmed, sorted items unique without letter case; and
// CKvcListNum, a plain list of ints. Like CKvcList, neither locks: one thread at a time.
#pragma once

#include <cstddef>
#include <vector>

#include "foundation/KvcList.h"
#include "foundation/KvcListItems.h"
#include "foundation/KvcString.h"

class CKvcListString : public CKvcList {
public:
    explicit CKvcListString(const char* name = nullptr);

    // Defaults "," and ";": both separate. An empty separator2 leaves separator1 alone.
    void SetSeparators(const char* separator1, const char* separator2);

    // Stores the trimmed text; 1 when stored, 0 when an equal text (ignoring case) is
    // there and duplicates are refused.
    int Add(const char* text, int allowDuplicates);
    // Removes the item equal to the trimmed text ignoring case: 0, or -1 when none.
    int Remove(const char* text);
    // Empties the list and adds the trimmed fields of the text up to the first empty one,
    // then sorts. 1, or 0 (list left empty) when separator1 is empty.
    int Parse(const char* text, int allowDuplicates);

    // The text of the first and next item, null at the end; valid while the item is stored.
    const char* GetFirst();
    const char* GetNext();
    // 1 when an item equals the text (exactly, or ignoring case when caseSensitive is 0).
    // Moves the cursor.
    int Contains(const char* text, int caseSensitive);

private:
    CKvcString m_separator1 = ",";
    CKvcString m_separator2 = ";";
};

// The end marker of CKvcListNum's iteration; storing it is possible but useless.
inline constexpr int KVC_LISTNUM_END = 0x7FFFFFFF;

class CKvcListNum {
public:
    CKvcListNum() = default;
    virtual ~CKvcListNum() = default;

    // 1 when appended, 0 when present and duplicates are refused. Resets the cursor.
    int Add(int value, int allowDuplicates);
    int GetFirst();  // KVC_LISTNUM_END when empty
    int GetNext();   // KVC_LISTNUM_END at and after the end
    void RemoveAll();
    // Empties this list and adds every value of the other, without duplicates. Walks the
    // other list with its own cursor, which it therefore moves.
    void CopyFrom(CKvcListNum& other);

    int GetCount() const { return static_cast<int>(m_values.size()); }
    int Contains(int value) const;

private:
    static constexpr size_t kNoCursor = static_cast<size_t>(-1);

    std::vector<int> m_values;
    size_t m_cursor = kNoCursor;  // index of the current value, kNoCursor when none
};
