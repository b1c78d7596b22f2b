/*
 * Asks an LDAP directory for its computers and turns the answer into a sorted server list.
 * ListComputers derives the search base from the domain with BuildLdapQuery, completes the query
 * from registry settings and fixed limits, and runs one search. Each entry that has a cn is
 * offered to the list, described by that name and the domain DomainFromDn reads from its DN. The
 * domain has to pass BuildLdapQuery before it is used in a server address, so that order must
 * stay.
 */
#include "kernel/checks/TwADS.h"

#include <cctype>
#include <vector>

#include "foundation/KvcRegistry.h"
#include "platform/ldap/LdapSearch.h"
#include "platform/text/AsciiCase.h"

namespace {

constexpr int kWow64 = 1;

// Empty parts are kept and there is at least one part: "a..b" gives three, an empty text gives
// one. Callers have to skip what they cannot use.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

bool IsHostLabel(const std::string& label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
    }
    for (const char c : label) {
        // The cast is needed because isalnum is undefined for a negative char, which a byte of a
        // non-ASCII letter can be.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') return false;
    }
    return true;
}

CKvcString Setting(const char* name) {
    CKvcString value;
    KvcRegReadString(HKEY_LOCAL_MACHINE, kTwDirectoryKey, name, "", value, kWow64);
    // A setting that holds only blanks thus counts as not set.
    value.Trim();
    return value;
}

}  // namespace

CTwADS::CTwADS() : CKvcBase("CTwADS") {}

CTwADS::~CTwADS() = default;

int CTwADS::BuildLdapQuery(const char* domain, CKvcString& base) {
    base.Set("");
    std::string out;
    for (const std::string& label : Split(domain != nullptr ? domain : "", '.')) {
        // Skipping empty labels lets a closing dot pass: "example.com." gives "dc=example,dc=com".
        // A domain of nothing but dots still fails below, as no label is left.
        if (label.empty()) continue;
        // Only host-name labels: anything else would change the base or the filter.
        if (!IsHostLabel(label)) return -1;
        if (!out.empty()) out += ",";
        out += "dc=" + label;
    }
    if (out.empty()) return -1;
    base.Set(out.c_str());
    return 0;
}

CKvcString& CTwADS::DomainFromDn(const char* dn, CKvcString& out) {
    std::string domain;
    for (const std::string& part : Split(dn != nullptr ? dn : "", ',')) {
        CKvcString trimmed(part);
        // A DN may have blanks after its commas: "CN=PC1, DC=example, DC=com" gives "example.com".
        trimmed.Trim();
        if (!tw::platform::text::StartsWithNoCase(trimmed.str(), "dc=")) continue;
        if (!domain.empty()) domain += ".";
        domain += trimmed.str().substr(3);
    }
    out.Set(domain.c_str());
    return out;
}

int CTwADS::ListComputers(const char* domain, CServerList& list) {
    // Emptied before anything can fail, so that every error return leaves an empty list.
    list.RemoveAll();
    CKvcString base;
    if (BuildLdapQuery(domain, base) != 0) {
        Trace(1, "Domain [%s] is not a DNS domain name\n", domain != nullptr ? domain : "");
        return -1;
    }
    tw::platform::ldap::LdapQuery query;
    const CKvcString uri = Setting("LdapUri");
    // The domain can be joined without a null test, since a null one has already failed in
    // BuildLdapQuery.
    query.Uri = uri.IsEmpty() ? std::string("ldap://") + domain : uri.str();
    query.BindDn = Setting("BindDn").str();
    CKvcString password = Setting("BindPassword");
    password.Unscramble();
    query.Password = password.str();
    password.Set("");
    query.CaFile = m_caFile;
    query.Base = base.str();
    query.Filter = "(objectClass=computer)";
    query.Attributes = {"cn"};
    query.NetworkTimeoutMs = kTwAdsConnectTimeoutMs;
    query.TimeLimitS = kTwAdsSearchLimitS;
    query.PageSize = kTwAdsPageSize;
    std::vector<tw::platform::ldap::LdapEntry> entries;
    std::string error;
    const int rc = tw::platform::ldap::Search(query, entries, error);
    // Cleared before the result is looked at, so that the error return is covered too.
    query.Password.clear();
    if (rc != 0) {
        Trace(1, "%s\n", error.c_str());
        return rc;
    }
    for (const tw::platform::ldap::LdapEntry& entry : entries) {
        const std::string name = entry.First("cn");
        if (name.empty()) continue;
        CKvcString dnsDomain;
        DomainFromDn(entry.Dn.c_str(), dnsDomain);
        const std::string description = dnsDomain.IsEmpty() ? name : name + "." + dnsDomain.str();
        // The list compares names without letter case, so a second entry with the same cn is not
        // added, even when its domain differs.
        list.AddServer(name.c_str(), description.c_str());
    }
    // Reached only after a successful search; a failed one has returned its code with the list
    // empty.
    if (list.GetCount() == 0) list.AddServer("localhost", "localhost");
    list.Sort();
    return 0;
}
