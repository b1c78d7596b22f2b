// Recipient lists of a notification action. CTwRecipients parses an action's ";" text into
// addresses and "~<ID>" distribution-group references; CTwRecipientsEx is the flat address list
// after the groups of one notification type are expanded, and also splits a request's joined
// recipient key again. Plain values owned by one thread at a time; the lists do not lock, and
// their cursors are iteration state only (a const list may be walked).
#pragma once

#include <cstdint>

#include "foundation/KvcBase.h"
#include "foundation/KvcList.h"
#include "foundation/KvcString.h"

class CTwDistributionGroups;

// One item of a recipient text: an address, or a reference to a distribution group.
class CTwRecipient : public CKvcBase {
public:
    explicit CTwRecipient(int32_t groupId);      // a group reference
    explicit CTwRecipient(const char* address);  // an address
    ~CTwRecipient() override = default;

    // Same kind, same group ID and the same address, letter case included.
    int IsEqual(const CKvcBase* other) const override;
    CKvcBase* Clone() const override;

    int32_t Group = 0;    // 1 for a group reference, 0 for an address
    int32_t GroupID = 0;  // 0 for an address
    CKvcString Address;   // "" for a group reference
};

class CTwRecipients {
public:
    // Parses a recipient text: fields split at ";" and trimmed, empty and blank ones skipped;
    // "~<decimal>" is a group reference (text that is no number gives group 0).
    explicit CTwRecipients(const char* text = nullptr);
    CTwRecipients(const CTwRecipients&) = delete;
    CTwRecipients& operator=(const CTwRecipients&) = delete;
    virtual ~CTwRecipients();

    // The new reference; null when a reference to that group is listed.
    CTwRecipient* AddGroup(int32_t groupId);
    // The new item; null when an address equal to it ignoring letter case is listed.
    CTwRecipient* AddAddress(const char* address);

    // The items in the order of the text; null at the end.
    CTwRecipient* GetFirst() const;
    CTwRecipient* GetNext() const;
    int GetCount() const { return m_items.GetCount(); }
    void RemoveAll();

private:
    mutable CKvcList m_items;  // owns its CTwRecipient items; mutable for the cursor only
};

class CTwRecipientsEx : public CKvcBase {
public:
    CTwRecipientsEx();
    // The addresses of the recipients, each group reference replaced by the members of that
    // group among the given ones (a group not there is skipped); repeats dropped.
    CTwRecipientsEx(const CTwRecipients& recipients, const CTwDistributionGroups& groups);
    // The fields of a joined address list as they stand, empty ones skipped.
    explicit CTwRecipientsEx(const CKvcString& addresses);
    CTwRecipientsEx(const CTwRecipientsEx&) = delete;
    CTwRecipientsEx& operator=(const CTwRecipientsEx&) = delete;

    // 1 when appended; 0 for an address listed already (ignoring letter case) and for "",
    // which would end the joined list early and lose the addresses after it.
    int Add(const char* address);
    // The addresses joined with ";"; "" for an empty list.
    void Join(CKvcString& out) const;
    // The addresses one by one; "" at the end.
    void GetFirst(CKvcString& address) const;
    void GetNext(CKvcString& address) const;
    int GetCount() const { return m_addresses.GetCount(); }
    void RemoveAll();

private:
    mutable CKvcList m_addresses;  // owns its CKvsString items; mutable for the cursor only
};
