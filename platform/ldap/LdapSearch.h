// One directory search over LDAP v3: connect to a URI, bind (anonymous without a DN), search a
// subtree with a filter, page after page, and disconnect. Certificates of an ldaps URI are
// verified (against CaFile when given, else the system's store). Stateless between calls;
// safe from any thread (each call has a connection of its own). libldap is loaded by the first
// search of any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tw::platform::ldap {

struct LdapQuery {
    std::string Uri;       // "ldap://host[:port]" or "ldaps://..."
    std::string BindDn;    // "" for an anonymous bind
    std::string Password;  // never traced
    std::string CaFile;    // "" for the system's store
    std::string Base;
    std::string Filter = "(objectClass=*)";
    std::vector<std::string> Attributes;  // empty: all
    int NetworkTimeoutMs = 15000;         // to connect
    int TimeLimitS = 30;  // each operation, on the server and waiting for its answer
    int PageSize = 500;   // 0: one unpaged search
};

struct LdapEntry {
    std::string Dn;
    // Attribute names in lower case -> their values.
    std::map<std::string, std::vector<std::string>> Values;
    // The first value of an attribute (any letter case), "" when none.
    std::string First(const std::string& attribute) const;
};

// 0 with every entry; else the LDAP result code (negative for a client-side failure, such as
// -1 "can't contact LDAP server"), error holding its text; -2 (LDAP_LOCAL_ERROR) with the
// loader's text when libldap cannot be loaded. A search the server cut short (a size or time
// limit) fails with its code rather than giving part of the entries.
int Search(const LdapQuery& query, std::vector<LdapEntry>& entries, std::string& error);

}  // namespace tw::platform::ldap
