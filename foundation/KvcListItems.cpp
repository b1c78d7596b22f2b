/*
 * Implements number, text and address items that guard their value with a lock of their own. An
 * assignment copies the other's value under that item's lock, lets go of it and only then takes
 * its own lock for the value. Text and address comparisons hold both locks at once, while number
 * comparisons read one value after the other. Null or an item of another class fails the
 * dynamic_cast, and the comparison answers 0.
 */
#include "foundation/KvcListItems.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// Field `index` of a dotted address; "0" when it is missing or empty.
std::string_view OctetField(std::string_view address, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        size_t dot = address.find('.', start);
        if (dot == std::string_view::npos) return "0";
        start = dot + 1;
    }
    size_t end = address.find('.', start);
    std::string_view field =
        address.substr(start, end == std::string_view::npos ? end : end - start);
    return field.empty() ? std::string_view("0") : field;
}

// atoi without its undefined overflow: leading blanks, a sign, digits, clamped to int.
int OctetNumber(std::string_view field) {
    // strtol needs a terminating NUL, which a field inside the address does not have.
    std::string text(field);
    long value = std::strtol(text.c_str(), nullptr, 10);
    // strtol stops at the limits of long, which may be wider than int: there "4294967297" becomes
    // INT_MAX instead of wrapping to 1 in the cast.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

// ---- CKvcInt

CKvcInt::CKvcInt(int value) : CKvcBase(""), m_value(value) {}

// Reads through Get, so that another thread may set the source during the copy.
CKvcInt::CKvcInt(const CKvcInt& other) : CKvcBase(other), m_value(other.Get()) {}

CKvcInt& CKvcInt::operator=(const CKvcInt& other) {
    if (this != &other) {
        CKvcBase::operator=(other);
        // Get has released the other's lock before Set takes this one, so a = b and b = a in two
        // threads cannot block each other here.
        Set(other.Get());
    }
    return *this;
}

int CKvcInt::Get() const {
    std::lock_guard lock(m_lock);
    return m_value;
}

void CKvcInt::Set(int value) {
    std::lock_guard lock(m_lock);
    m_value = value;
}

int CKvcInt::IsEqual(const CKvcBase* other) const {
    auto* o = dynamic_cast<const CKvcInt*>(other);
    // The two locks are taken one after the other, never together, so an item can also be compared
    // with itself.
    return o && Get() == o->Get();
}

int CKvcInt::IsGreater(const CKvcBase* other) const {
    auto* o = dynamic_cast<const CKvcInt*>(other);
    return o && Get() > o->Get();
}

int CKvcInt::IsLess(const CKvcBase* other) const {
    auto* o = dynamic_cast<const CKvcInt*>(other);
    return o && Get() < o->Get();
}

CKvcBase* CKvcInt::Clone() const { return new CKvcInt(*this); }

// ---- CKvsString

CKvsString::CKvsString(const char* text) : CKvcBase("") { Set(text); }

CKvsString::CKvsString(const CKvsString& other) : CKvcBase(other), m_text(other.Get()) {}

CKvsString& CKvsString::operator=(const CKvsString& other) {
    if (this != &other) {
        CKvcBase::operator=(other);
        // The copy is made before this item's lock is taken; fetching it under the lock would hold
        // two locks in an order that depends on the direction of the assignment.
        CKvcString text = other.Get();
        std::lock_guard lock(m_lock);
        m_text = std::move(text);
    }
    return *this;
}

CKvcString CKvsString::Get() const {
    std::lock_guard lock(m_lock);
    return m_text;
}

void CKvsString::Set(const char* text) {
    std::lock_guard lock(m_lock);
    m_text.Set(text ? text : "");
}

bool CKvsString::CompareNoCase(const CKvcBase* other, int& result) const {
    auto* o = dynamic_cast<const CKvsString*>(other);
    if (!o) return false;
    // An item compared with itself would hand scoped_lock the same lock twice.
    if (o == this) {
        result = 0;
        return true;
    }
    // Both locks at once, in an order that cannot deadlock against the reverse comparison.
    std::scoped_lock lock(m_lock, o->m_lock);
    // Only the sign of strcasecmp's result has a meaning, so the callers compare it with 0.
    result = strcasecmp(m_text.c_str(), o->m_text.c_str());
    return true;
}

int CKvsString::IsEqual(const CKvcBase* other) const {
    int result = 0;
    // Both parts are needed: for an item of another class result keeps its initial 0, which alone
    // would pass for equal.
    return CompareNoCase(other, result) && result == 0;
}

int CKvsString::IsGreater(const CKvcBase* other) const {
    int result = 0;
    return CompareNoCase(other, result) && result > 0;
}

int CKvsString::IsLess(const CKvcBase* other) const {
    int result = 0;
    return CompareNoCase(other, result) && result < 0;
}

// The new item has a value of its own and belongs to the caller.
CKvcBase* CKvsString::Clone() const { return new CKvsString(*this); }

// ---- CKvcIPAddress

CKvcIPAddress::CKvcIPAddress() : CKvcBase("") {}

CKvcIPAddress::CKvcIPAddress(const char* address) : CKvcBase("") { Set(address); }

CKvcIPAddress::CKvcIPAddress(const CKvcIPAddress& other)
    : CKvcBase(other), m_address(other.Get()) {}

CKvcIPAddress& CKvcIPAddress::operator=(const CKvcIPAddress& other) {
    if (this != &other) {
        CKvcBase::operator=(other);
        CKvcString address = other.Get();
        std::lock_guard lock(m_lock);
        m_address = std::move(address);
    }
    return *this;
}

void CKvcIPAddress::Set(const char* address) {
    std::lock_guard lock(m_lock);
    m_address.Set(address ? address : "");
}

CKvcString CKvcIPAddress::Get() const {
    std::lock_guard lock(m_lock);
    return m_address;
}

int CKvcIPAddress::IsEqual(const CKvcBase* other) const {
    auto* o = dynamic_cast<const CKvcIPAddress*>(other);
    if (!o) return 0;
    // Answered before locking, since both locks would be the same one.
    if (o == this) return 1;
    std::scoped_lock lock(m_lock, o->m_lock);
    return strcasecmp(m_address.c_str(), o->m_address.c_str()) == 0;
}

int CKvcIPAddress::CompareOctets(const CKvcBase* other) const {
    auto* o = dynamic_cast<const CKvcIPAddress*>(other);
    if (!o || o == this) return 0;
    // Both locks are held until the return, so neither address can change between two octets.
    std::scoped_lock lock(m_lock, o->m_lock);
    std::string_view mine = m_address.str();
    std::string_view theirs = o->m_address.str();
    for (int i = 0; i < 4; ++i) {
        std::string_view a = OctetField(mine, i);
        std::string_view b = OctetField(theirs, i);
        if (a == b) continue;
        int x = OctetNumber(a);
        int y = OctetNumber(b);
        return x > y ? 1 : (x < y ? -1 : 0);
    }
    return 0;
}

int CKvcIPAddress::IsGreater(const CKvcBase* other) const { return CompareOctets(other) > 0; }

int CKvcIPAddress::IsLess(const CKvcBase* other) const { return CompareOctets(other) < 0; }

CKvcBase* CKvcIPAddress::Clone() const { return new CKvcIPAddress(*this); }
