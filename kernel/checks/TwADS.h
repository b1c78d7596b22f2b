// CTwADS: the computers of a directory domain over LDAP: every entry of object class
// "computer" below the domain's "dc=" base, named by its cn, with the DNS domain of its DN.
// The server comes from "Server\Directory" in the registry (LdapUri, else "ldap://" and the
// domain; BindDn and the scrambled BindPassword, else an anonymous bind); ldaps is verified
// against the CA file set here. One owner; no locking.
#pragma once

#include <string>

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"
#include "kernel/checks/ServerList.h"

// The registry key of the directory settings below HKEY_LOCAL_MACHINE.
inline constexpr const char* kTwDirectoryKey = "Software\\Korvane\\Tarrowind\\Server\\Directory";
// Time-outs: connecting, and each operation on the server and waiting for it.
inline constexpr int kTwAdsConnectTimeoutMs = 15000;
inline constexpr int kTwAdsSearchLimitS = 30;
inline constexpr int kTwAdsPageSize = 500;

class CTwADS : public CKvcBase {
public:
    CTwADS();
    ~CTwADS() override;

    // The CA file of an ldaps server ("" for the system's store).
    void SetCaFile(const char* path) { m_caFile = path != nullptr ? path : ""; }

    // 0 with the list filled and sorted (one "localhost" item when the directory holds no
    // computer); else the LDAP code (-1 for a domain that is not host-name labels, or a
    // server not reached), the list empty.
    int ListComputers(const char* domain, CServerList& list);

    // The search base of a domain: "dc=" and each non-empty label, joined by ","; -1 (base
    // empty) when a label holds anything but letters, digits and "-" (never at its ends).
    static int BuildLdapQuery(const char* domain, CKvcString& base);
    // The DNS domain of a DN: the values of its "dc=" parts (any letter case), joined by ".".
    static CKvcString& DomainFromDn(const char* dn, CKvcString& out);

private:
    std::string m_caFile;
};
