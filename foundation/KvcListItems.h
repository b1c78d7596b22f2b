// The usual items of a CKvcList: CKvcInt (a number), CKvsString (a text compared without
// letter case) and CKvcIPAddress (a dotted IPv4 address ordered octet by octet). Each item
// owns its value and takes its own lock while reading or writing it, so a value may be read
// while another thread compares; comparisons against an item of another class answer 0.
#pragma once

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"

class CKvcInt : public CKvcBase {
public:
    explicit CKvcInt(int value = 0);
    CKvcInt(const CKvcInt& other);
    CKvcInt& operator=(const CKvcInt& other);

    int Get() const;
    void Set(int value);

    int IsEqual(const CKvcBase* other) const override;
    int IsGreater(const CKvcBase* other) const override;
    int IsLess(const CKvcBase* other) const override;
    CKvcBase* Clone() const override;

private:
    int m_value;  // guarded by m_lock
};

class CKvsString : public CKvcBase {
public:
    explicit CKvsString(const char* text = nullptr);
    CKvsString(const CKvsString& other);
    CKvsString& operator=(const CKvsString& other);

    CKvcString Get() const;  // a copy, taken under the lock
    // The text itself, for the thread that owns the item; valid until the next Set.
    const char* GetBuffer() const { return m_text.c_str(); }
    void Set(const char* text);

    int IsEqual(const CKvcBase* other) const override;
    int IsGreater(const CKvcBase* other) const override;
    int IsLess(const CKvcBase* other) const override;
    CKvcBase* Clone() const override;

private:
    // false when the other is no CKvsString; else result is the case-insensitive
    // comparison of the two texts, both read under their locks.
    bool CompareNoCase(const CKvcBase* other, int& result) const;

    CKvcString m_text;  // guarded by m_lock
};

class CKvcIPAddress : public CKvcBase {
public:
    CKvcIPAddress();
    explicit CKvcIPAddress(const char* address);
    CKvcIPAddress(const CKvcIPAddress& other);
    CKvcIPAddress& operator=(const CKvcIPAddress& other);

    void Set(const char* address);
    CKvcString Get() const;  // a copy, taken under the lock
    // The text itself, for the thread that owns the item; valid until the next Set.
    const char* GetBuffer() const { return m_address.c_str(); }

    // Equal: the texts are equal ignoring letter case.
    int IsEqual(const CKvcBase* other) const override;
    // Octet by octet: the first octet whose texts differ decides by its number; octets
    // that differ only in writing (10.0.0.010 against 10.0.0.10) decide neither way.
    int IsGreater(const CKvcBase* other) const override;
    int IsLess(const CKvcBase* other) const override;
    CKvcBase* Clone() const override;

private:
    // -1, 0 or 1 by the octet rule; 0 also when the other is no CKvcIPAddress.
    int CompareOctets(const CKvcBase* other) const;

    CKvcString m_address;  // guarded by m_lock
};
