// CServerListItem and CServerList: the computers a removable drives check visits, from a
// configured text or from the directory. Items are equal by name without letter case and sort
// with dotted IPv4 addresses by the numbers of their octets. Like CKvcList, no locking: one
// thread at a time.
#pragma once

#include <cstdint>

#include "foundation/KvcBase.h"
#include "foundation/KvcList.h"
#include "foundation/KvcString.h"

class CServerListItem : public CKvcBase {
public:
    CServerListItem(const char* name, const char* description, int32_t number1 = 0,
                    int32_t number2 = 0);
    ~CServerListItem() override;

    const CKvcString& GetName() const { return m_name; }
    const CKvcString& GetDescription() const { return m_description; }
    int32_t GetNumber1() const { return m_number1; }
    int32_t GetNumber2() const { return m_number2; }

    // Names equal without letter case.
    int IsEqual(const CKvcBase* other) const override;
    // Two dotted IPv4 addresses: the octets compared as texts in order (a missing one counts
    // as "0"); at the first whose texts differ, whether this octet's number is greater (less).
    // Otherwise the names without letter case.
    int IsGreater(const CKvcBase* other) const override;
    int IsLess(const CKvcBase* other) const override;
    CKvcBase* Clone() const override;

private:
    // -1, 0 or 1 as this item sorts before, with or after the other; for two addresses 0 also
    // when their first differing octets are equal as numbers (7 and 007).
    int Order(const CKvcBase* other) const;

    CKvcString m_name;
    CKvcString m_description;
    int32_t m_number1;
    int32_t m_number2;
};

class CServerList : public CKvcList {
public:
    CServerList();
    ~CServerList() override;

    // Empties the list, then adds a computer for each field of the text (";" and ","
    // separate, trimmed, up to the first empty one) unless an equal one is there; the
    // description is the name as TwFormatServerName gives it.
    void Parse(const char* text);
    // Adds a computer unless an equal one is there; 1 when added.
    int AddServer(const char* name, const char* description);
};
