// Server credentials (the account and scrambled password per computer or server name, passed
// between threads as a TwCredentialsText) and distribution groups (named recipient lists of one
// notification type). Passwords stay in their stored scrambled form; only the user of an entry
// turns one back, at the moment of use, and nothing here traces them. Plain values owned by one
// thread at a time: the lists do not lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/KvcBase.h"
#include "foundation/KvcList.h"
#include "foundation/KvcString.h"

// TwCredentialsText: "server;;user;;scrambled" entries joined by "||".
inline constexpr const char* kTwCredentialsEntrySeparator = "||";
inline constexpr const char* kTwCredentialsFieldSeparator = ";;";

// TwNotificationType: selects the distribution groups and the message template.
enum TwNotificationType : int32_t {
    kTwNotificationEmail = 1,
    kTwNotificationNetPopup = 2,
    kTwNotificationSms = 3,
    kTwNotificationPager = 4,
    kTwNotificationMessenger = 6,
};

// ---- Server credentials ----------------------------------------------------------------------

class CTwCfgSingleServerCredentials : public CKvcBase {
public:
    CTwCfgSingleServerCredentials(const char* server, const char* user, const char* password);

    // Equal: the server names are equal ignoring letter case.
    int IsEqual(const CKvcBase* other) const override;
    CKvcBase* Clone() const override;

    CKvcString Server;
    CKvcString User;
    CKvcString Password;  // scrambled (CKvcString::Unscramble turns it back)
};

class CTwCfgServerCredentials : public CKvcList {
public:
    // An owning list deletes its entries. A non-owning one still deletes the entries that
    // its own Add and Parse created, when it is destroyed.
    explicit CTwCfgServerCredentials(int ownsItems = 1);
    ~CTwCfgServerCredentials() override;

    // 1 when a new entry was appended; 0 when the server (ignoring case) is listed already.
    int Add(const char* server, const char* user, const char* password);
    // 1 and the entry's user and scrambled password when the server is listed (ignoring
    // case), else 0 with both "".
    int Find(const char* server, CKvcString& user, CKvcString& password) const;
    // The TwCredentialsText of every entry in list order; "" for an empty list.
    void ToString(CKvcString& out);
    // Empties the list and adds the entries of a TwCredentialsText, trimmed, up to the first
    // empty entry; an entry without a server is skipped.
    void Parse(const char* text);

private:
    // Entries created by Add when the list does not own its items.
    std::vector<std::unique_ptr<CTwCfgSingleServerCredentials>> m_created;
};

// The kernel's credentials cache: per server the user, "||" and the password in its stored
// scrambled form, kept in the root-only secrets companion of the configuration database at
// dbPath (config/TwCfgStoreSecrets.h), never in the registry file that the desktop group
// reads; the copy an earlier version kept there under HKEY_LOCAL_MACHINE
// "Software\Korvane\Tarrowind\Server\Credentials_Cache" is removed. Values of servers no
// longer listed stay. 0, or a configuration error code when the cache could not be written.
inline constexpr const char* kTwCredentialsCacheRegistryKey =
    "Software\\Korvane\\Tarrowind\\Server\\Credentials_Cache";
int32_t TwWriteCredentialsCache(const char* dbPath, CTwCfgServerCredentials& list);

// ---- Distribution groups ---------------------------------------------------------------------

class CTwDistributionGroup : public CKvcBase {
public:
    CTwDistributionGroup(int32_t id, const char* name, const char* members);

    // Equal: the IDs are equal.
    int IsEqual(const CKvcBase* other) const override;
    CKvcBase* Clone() const override;

    // The first member of Members (split at ";"), then the next ones; "" once they are used
    // up. The member cursor is iteration state only, so a const group can be walked.
    void GetFirstMember(CKvcString& address) const;
    void GetNextMember(CKvcString& address) const;

    int32_t ID = 0;
    CKvcString Name;
    CKvcString Members;  // addresses separated by ";"

private:
    mutable int32_t m_memberCursor = 0;  // index of the member GetNextMember gives
};

// The groups of one notification type, at most one per ID.
class CTwDistributionGroups : public CKvcList {
public:
    CTwDistributionGroups();

    CTwDistributionGroup* Find(int32_t id) const;
    // The new group; null when a group with that ID is listed already.
    CTwDistributionGroup* Add(int32_t id, const char* name, const char* members);
};
