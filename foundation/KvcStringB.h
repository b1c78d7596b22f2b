// CKvcStringB: owns one BSTR, for calls into toolkit objects that take one. The value is
// never left null after construction (the empty BSTR) unless memory runs out, and a null
// BSTR reads as the empty text anyway. A value is owned by one thread at a time.
#pragma once

#include <cstdint>

#include "platform/win/WinApi.h"

class CKvcStringB {
public:
    CKvcStringB();
    CKvcStringB(const CKvcStringB& other);
    CKvcStringB(CKvcStringB&& other) noexcept;
    CKvcStringB& operator=(const CKvcStringB& other);
    CKvcStringB& operator=(CKvcStringB&& other) noexcept;
    virtual ~CKvcStringB();

    // Frees the old value and stores a copy of the NUL-terminated text (null: empty).
    void Set(const char16_t* text);

    // Borrowed: valid until the next Set or the destructor.
    BSTR Get() const { return m_value; }
    operator BSTR() const { return m_value; }  // NOLINT: passed to toolkit calls as it is
    uint32_t GetLength() const { return SysStringLen(m_value); }

private:
    BSTR m_value;
};
