/*
 * Keeps two kinds of lists on top of CKvcList: credentials keyed by server name and recipient
 * groups keyed by number. A lookup builds a temporary probe object with just the key filled in and
 * lets the base list search for it, with the IsEqual overrides deciding what counts as a match.
 * Credentials also travel as one text, which ToString joins and Parse splits again into a list.
 * TwWriteCredentialsCache walks such a list and hands its values to the SQLite store. GetFirst and
 * GetNext keep their position in the list itself, so two walks over one list must not overlap.
 */
#include "config/TwCredentials.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "config/TwCfgStoreSqlite.h"
#include "platform/registry/Registry.h"

// ---- Server credentials ----------------------------------------------------------------------

CTwCfgSingleServerCredentials::CTwCfgSingleServerCredentials(const char* server, const char* user,
                                                             const char* password)
    : CKvcBase(""), Server(server), User(user), Password(password) {}

int CTwCfgSingleServerCredentials::IsEqual(const CKvcBase* other) const {
    // The cast gives null for a null pointer and for an object of another class, so both compare
    // as unequal. User and Password take no part in the comparison.
    const auto* entry = dynamic_cast<const CTwCfgSingleServerCredentials*>(other);
    return entry != nullptr && Server.EqualsNoCase(entry->Server) ? 1 : 0;
}

CKvcBase* CTwCfgSingleServerCredentials::Clone() const {
    // The result is null when the object cannot be allocated, so a caller has to test it.
    return new (std::nothrow) CTwCfgSingleServerCredentials(Server, User, Password);
}

CTwCfgServerCredentials::CTwCfgServerCredentials(int ownsItems) : CKvcList(ownsItems) {}

CTwCfgServerCredentials::~CTwCfgServerCredentials() {
    // Unlink before m_created frees the entries the list points at.
    RemoveAll();
}

int CTwCfgServerCredentials::Add(const char* server, const char* user, const char* password) {
    auto entry = std::unique_ptr<CTwCfgSingleServerCredentials>(
        new (std::nothrow) CTwCfgSingleServerCredentials(server, user, password));
    // The unique_ptr still owns the entry here, so an entry the base list refuses is deleted on
    // this return.
    if (!entry || CKvcList::Add(entry.get(), 0) == 0) return 0;
    // The entry gets exactly one owner: an owning list deletes it itself, otherwise m_created
    // keeps it alive while the list holds the bare pointer.
    if (OwnsItems()) {
        entry.release();
    } else {
        m_created.push_back(std::move(entry));
    }
    return 1;
}

int CTwCfgServerCredentials::Find(const char* server, CKvcString& user,
                                  CKvcString& password) const {
    const CTwCfgSingleServerCredentials probe(server, "", "");
    const auto* entry = dynamic_cast<const CTwCfgSingleServerCredentials*>(CKvcList::Find(&probe));
    if (entry == nullptr) {
        // Both outputs are overwritten on a miss, so values left from an earlier lookup cannot
        // pass for this server's.
        user = "";
        password = "";
        return 0;
    }
    user = entry->User;
    password = entry->Password;
    return 1;
}

void CTwCfgServerCredentials::ToString(CKvcString& out) {
    CKvcString text;
    for (CKvcBase* item = GetFirst(); item != nullptr; item = GetNext()) {
        const auto* entry = dynamic_cast<const CTwCfgSingleServerCredentials*>(item);
        if (entry == nullptr) continue;
        // Text already present means an entry came before, so the separator stands between
        // entries: two of them give "a;;u;;p||b;;v;;q".
        if (!text.IsEmpty()) text.Append(kTwCredentialsEntrySeparator);
        text.Append(entry->Server);
        text.Append(kTwCredentialsFieldSeparator);
        text.Append(entry->User);
        text.Append(kTwCredentialsFieldSeparator);
        text.Append(entry->Password);
    }
    out = text;
}

void CTwCfgServerCredentials::Parse(const char* text) {
    // The list lets go of its pointers before m_created frees the entries behind them; the other
    // order would leave the list pointing at deleted objects.
    RemoveAll();
    m_created.clear();
    const CKvcString all(text);
    CKvcString entry, server, user, password;
    for (int i = 0;; ++i) {
        all.GetToken(kTwCredentialsEntrySeparator, "", entry, i);
        entry.Trim();
        // A token past the end reads as "", so the end of the text and an empty entry stop the
        // loop alike.
        if (entry.IsEmpty()) break;
        entry.GetToken(kTwCredentialsFieldSeparator, "", server, 0);
        entry.GetToken(kTwCredentialsFieldSeparator, "", user, 1);
        entry.GetToken(kTwCredentialsFieldSeparator, "", password, 2);
        server.Trim();
        user.Trim();
        password.Trim();
        // The result of Add is not needed: when the text lists "SRV1" and later "srv1", the first
        // entry stays and the second is dropped.
        if (!server.IsEmpty()) Add(server, user, password);
    }
}

int32_t TwWriteCredentialsCache(const char* dbPath, CTwCfgServerCredentials& list) {
    // A missing key changes nothing, so this writes the registry file only once.
    (void)tw::platform::reg::DeleteKey(HKEY_LOCAL_MACHINE, kTwCredentialsCacheRegistryKey);
    std::vector<std::pair<std::string, std::string>> values;
    for (CKvcBase* item = list.GetFirst(); item != nullptr; item = list.GetNext()) {
        const auto* entry = dynamic_cast<const CTwCfgSingleServerCredentials*>(item);
        // The server name is the key in the store, so an entry without one has no place there.
        if (entry == nullptr || entry->Server.IsEmpty()) continue;
        values.emplace_back(entry->Server.str(), entry->User.str() + kTwCredentialsEntrySeparator +
                                                     entry->Password.str());
    }
    return CTwCfgStoreSqlite::PutCredentialsCache(dbPath ? dbPath : "", values);
}

// ---- Distribution groups ---------------------------------------------------------------------

CTwDistributionGroup::CTwDistributionGroup(int32_t id, const char* name, const char* members)
    : CKvcBase("CTwDistributionGroup"), ID(id), Name(name), Members(members) {}

int CTwDistributionGroup::IsEqual(const CKvcBase* other) const {
    const auto* group = dynamic_cast<const CTwDistributionGroup*>(other);
    return group != nullptr && group->ID == ID ? 1 : 0;
}

CKvcBase* CTwDistributionGroup::Clone() const {
    // The member cursor is not copied: it starts at 0 in the new group, wherever the original
    // stands.
    return new (std::nothrow) CTwDistributionGroup(ID, Name, Members);
}

void CTwDistributionGroup::GetFirstMember(CKvcString& address) const {
    // Index 0 is given out right here, so the next call continues at 1: "a;b" gives a, then b,
    // then "".
    m_memberCursor = 1;
    Members.GetToken(";", "", address, 0);
}

void CTwDistributionGroup::GetNextMember(CKvcString& address) const {
    Members.GetToken(";", "", address, m_memberCursor);
    // Past the end the cursor stays put, so repeated calls keep giving "".
    if (!address.IsEmpty()) ++m_memberCursor;
}

CTwDistributionGroups::CTwDistributionGroups() : CKvcList(1, "CTwDistributionGroups") {}

CTwDistributionGroup* CTwDistributionGroups::Find(int32_t id) const {
    const CTwDistributionGroup probe(id, "", "");
    return dynamic_cast<CTwDistributionGroup*>(CKvcList::Find(&probe));
}

CTwDistributionGroup* CTwDistributionGroups::Add(int32_t id, const char* name,
                                                 const char* members) {
    if (Find(id) != nullptr) return nullptr;
    auto* group = new (std::nothrow) CTwDistributionGroup(id, name, members);
    if (group == nullptr) return nullptr;
    if (CKvcList::Add(group, 0) == 0) {
        // The list did not take the group, so it is still owned here and would leak without the
        // delete.
        delete group;
        return nullptr;
    }
    // The list owns the group; the caller borrows the pointer and must not delete it.
    return group;
}
