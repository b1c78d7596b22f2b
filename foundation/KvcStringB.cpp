/*
 * Gives each object its own BSTR: copies duplicate it by stored length, so embedded NULs survive,
 * while a move hands the pointer over and leaves null, which reads as length 0.
 */
#include "foundation/KvcStringB.h"

#include <utility>

CKvcStringB::CKvcStringB() : m_value(SysAllocString(u"")) {}

CKvcStringB::CKvcStringB(const CKvcStringB& other)
    : m_value(SysAllocStringLen(other.m_value, SysStringLen(other.m_value))) {}

CKvcStringB::CKvcStringB(CKvcStringB&& other) noexcept
    : m_value(std::exchange(other.m_value, nullptr)) {}

CKvcStringB& CKvcStringB::operator=(const CKvcStringB& other) {
    if (this != &other) {
        BSTR copy = SysAllocStringLen(other.m_value, SysStringLen(other.m_value));
        SysFreeString(m_value);
        m_value = copy;
    }
    return *this;
}

CKvcStringB& CKvcStringB::operator=(CKvcStringB&& other) noexcept {
    if (this != &other) {
        SysFreeString(m_value);
        m_value = std::exchange(other.m_value, nullptr);
    }
    return *this;
}

CKvcStringB::~CKvcStringB() { SysFreeString(m_value); }

void CKvcStringB::Set(const char16_t* text) {
    // Copied before the old value is freed, since text may point into this object's own buffer.
    BSTR copy = SysAllocString(text ? text : u"");
    SysFreeString(m_value);
    m_value = copy;
}
