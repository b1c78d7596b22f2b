/*
 * Turns recipient text split at ";" into a list of addresses and "~number" group references, and
 * flattens such a list into plain addresses. CTwRecipients parses and drops duplicates;
 * CTwRecipientsEx replaces each group by its members and can join the result into one text again.
 * Both lists are walked with GetFirst and GetNext, whose position is kept in the list itself, so
 * two walks over the same list must not be nested.
 */
#include "config/TwRecipients.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "config/TwCredentials.h"
#include "foundation/KvcListItems.h"

namespace {

// The decimal value after "~"; 0 for text that is no number, saturated at the 32-bit limits.
int32_t GroupNumber(const char* text) {
    // Where long has 64 bits, 5000000000 gets through strtol and is cut to 2147483647 here.
    // Parsing stops at the first character that is no digit, so "12x" gives 12.
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Calls take(field) for each field of the text split at ";", in order. Empty fields are
// skipped, not taken as the end of the list, so that a stray ";;" drops no recipient.
template <typename Take>
void ForEachField(const char* text, Take take) {
    const std::string_view all(text != nullptr ? text : "");
    // The last field has no ";" behind it, so min turns npos into the size. For "a;;b" the fields
    // start at 0, 2 and 3; the one at 2 is empty and skipped, and start then becomes 5, past the
    // size of 4, which ends the loop.
    for (size_t start = 0; start <= all.size();) {
        const size_t end = std::min(all.find(';', start), all.size());
        if (end > start) take(std::string(all.substr(start, end - start)));
        start = end + 1;
    }
}

}  // namespace

// ---- CTwRecipient ----------------------------------------------------------------------------

CTwRecipient::CTwRecipient(int32_t groupId) : CKvcBase(""), Group(1), GroupID(groupId) {}

CTwRecipient::CTwRecipient(const char* address) : CKvcBase(""), Address(address) {}

// Compares addresses with case, unlike the duplicate check in AddAddress. Null or an object of
// another class is unequal.
int CTwRecipient::IsEqual(const CKvcBase* other) const {
    const auto* recipient = dynamic_cast<const CTwRecipient*>(other);
    return recipient != nullptr && recipient->Group == Group && recipient->GroupID == GroupID &&
                   recipient->Address.str() == Address.str()
               ? 1
               : 0;
}

CKvcBase* CTwRecipient::Clone() const {
    auto* copy = Group != 0 ? new (std::nothrow) CTwRecipient(GroupID)
                            : new (std::nothrow) CTwRecipient(Address.c_str());
    return copy;
}

// ---- CTwRecipients ---------------------------------------------------------------------------

CTwRecipients::CTwRecipients(const char* text) : m_items(1) {
    // A field of blanks is dropped after trimming. "~12; x" adds group 12 and then address "x",
    // while a bare "~" adds group 0.
    ForEachField(text, [this](const std::string& text) {
        CKvcString field(text);
        field.Trim();
        if (field.IsEmpty()) return;
        if (field.c_str()[0] == '~') {
            AddGroup(GroupNumber(field.c_str() + 1));
        } else {
            AddAddress(field.c_str());
        }
    });
}

CTwRecipients::~CTwRecipients() { RemoveAll(); }

// Null means that the group is already listed or that memory ran out. The search moves the list's
// position, so do not add during a walk.
CTwRecipient* CTwRecipients::AddGroup(int32_t groupId) {
    for (CTwRecipient* item = GetFirst(); item != nullptr; item = GetNext()) {
        if (item->Group != 0 && item->GroupID == groupId) return nullptr;
    }
    auto* recipient = new (std::nothrow) CTwRecipient(groupId);
    if (recipient == nullptr) return nullptr;
    m_items.Add(recipient, 1);
    return recipient;
}

CTwRecipient* CTwRecipients::AddAddress(const char* address) {
    const CKvcString text(address);
    for (CTwRecipient* item = GetFirst(); item != nullptr; item = GetNext()) {
        if (item->Group == 0 && item->Address.EqualsNoCase(text) != 0) return nullptr;
    }
    auto* recipient = new (std::nothrow) CTwRecipient(text.c_str());
    if (recipient == nullptr) return nullptr;
    m_items.Add(recipient, 1);
    return recipient;
}

CTwRecipient* CTwRecipients::GetFirst() const {
    return static_cast<CTwRecipient*>(m_items.GetFirst());
}

CTwRecipient* CTwRecipients::GetNext() const {
    return static_cast<CTwRecipient*>(m_items.GetNext());
}

void CTwRecipients::RemoveAll() { m_items.RemoveAll(); }

// ---- CTwRecipientsEx -------------------------------------------------------------------------

CTwRecipientsEx::CTwRecipientsEx() : CKvcBase("CTwRecipientsEx"), m_addresses(1) {}

CTwRecipientsEx::CTwRecipientsEx(const CTwRecipients& recipients,
                                 const CTwDistributionGroups& groups)
    : CTwRecipientsEx() {
    CKvcString member;
    for (const CTwRecipient* item = recipients.GetFirst(); item != nullptr;
         item = recipients.GetNext()) {
        if (item->Group == 0) {
            Add(item->Address);
            continue;
        }
        // A group that is not found contributes no address, and the rest of the list is still
        // expanded.
        const CTwDistributionGroup* group = groups.Find(item->GroupID);
        if (group == nullptr) continue;
        for (group->GetFirstMember(member); !member.IsEmpty(); group->GetNextMember(member)) {
            Add(member);
        }
    }
}

CTwRecipientsEx::CTwRecipientsEx(const CKvcString& addresses) : CTwRecipientsEx() {
    // Fields are added as they stand: blanks are kept, and "~12" is an address here, not a group.
    ForEachField(addresses.c_str(), [this](const std::string& field) { Add(field.c_str()); });
}

int CTwRecipientsEx::Add(const char* address) {
    if (address == nullptr || *address == '\0') return 0;
    auto* item = new (std::nothrow) CKvsString(address);
    if (item == nullptr) return 0;
    // The list takes over the item only when Add succeeds; otherwise it must be freed here.
    if (m_addresses.Add(item, 0) == 0) {
        delete item;
        return 0;
    }
    return 1;
}

void CTwRecipientsEx::Join(CKvcString& out) const {
    CKvcString text;
    for (CKvcBase* item = m_addresses.GetFirst(); item != nullptr; item = m_addresses.GetNext()) {
        // The separator goes in front of every address but the first, so "a" and "b" give "a;b"
        // and an empty list gives an empty text.
        if (!text.IsEmpty()) text.Append(';');
        text.Append(static_cast<const CKvsString*>(item)->GetBuffer());
    }
    out = text;
}

// An empty text marks the end of the walk. This is unambiguous because Add refuses empty
// addresses.
void CTwRecipientsEx::GetFirst(CKvcString& address) const {
    const CKvcBase* item = m_addresses.GetFirst();
    address = item != nullptr ? static_cast<const CKvsString*>(item)->GetBuffer() : "";
}

void CTwRecipientsEx::GetNext(CKvcString& address) const {
    const CKvcBase* item = m_addresses.GetNext();
    address = item != nullptr ? static_cast<const CKvsString*>(item)->GetBuffer() : "";
}

void CTwRecipientsEx::RemoveAll() { m_addresses.RemoveAll(); }
