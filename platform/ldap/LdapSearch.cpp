#include "platform/ldap/LdapSearch.h"

#include <ldap.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace tw::platform::ldap {

namespace {

struct LdapDeleter {
    void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using LdapPtr = std::unique_ptr<LDAP, LdapDeleter>;

struct MessageDeleter {
    void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
};

struct ControlsDeleter {
    void operator()(LDAPControl** controls) const { ldap_controls_free(controls); }
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int Fail(int code, const std::string& what, std::string& error) {
    error = what + ": " + ldap_err2string(code);
    return code;
}

void ReadEntry(LDAP* ld, LDAPMessage* message, LdapEntry& entry) {
    if (char* dn = ldap_get_dn(ld, message); dn != nullptr) {
        entry.Dn = dn;
        ldap_memfree(dn);
    }
    BerElement* ber = nullptr;
    for (char* name = ldap_first_attribute(ld, message, &ber); name != nullptr;
         name = ldap_next_attribute(ld, message, ber)) {
        std::vector<std::string>& values = entry.Values[Lower(name)];
        if (berval** read = ldap_get_values_len(ld, message, name); read != nullptr) {
            for (berval** v = read; *v != nullptr; ++v)
                values.emplace_back((*v)->bv_val, (*v)->bv_len);
            ldap_value_free_len(read);
        }
        ldap_memfree(name);
    }
    if (ber != nullptr) ber_free(ber, 0);
}

}  // namespace

std::string LdapEntry::First(const std::string& attribute) const {
    const auto it = Values.find(Lower(attribute));
    return it != Values.end() && !it->second.empty() ? it->second.front() : "";
}

int Search(const LdapQuery& query, std::vector<LdapEntry>& entries, std::string& error) {
    entries.clear();
    error.clear();
    LDAP* raw = nullptr;
    int rc = ldap_initialize(&raw, query.Uri.c_str());
    LdapPtr ld(raw);
    if (rc != LDAP_SUCCESS) return Fail(rc, "URI [" + query.Uri + "]", error);

    const int version = LDAP_VERSION3;
    ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    timeval network{query.NetworkTimeoutMs / 1000, (query.NetworkTimeoutMs % 1000) * 1000};
    ldap_set_option(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &network);
    timeval operation{query.TimeLimitS, 0};
    ldap_set_option(ld.get(), LDAP_OPT_TIMEOUT, &operation);
    ldap_set_option(ld.get(), LDAP_OPT_TIMELIMIT, &query.TimeLimitS);
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    ldap_set_option(ld.get(), LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    if (!query.CaFile.empty()) {
        ldap_set_option(ld.get(), LDAP_OPT_X_TLS_CACERTFILE, query.CaFile.c_str());
    }
    const int newContext = 0;
    ldap_set_option(ld.get(), LDAP_OPT_X_TLS_NEWCTX, &newContext);

    berval password{static_cast<ber_len_t>(query.Password.size()),
                    const_cast<char*>(query.Password.data())};
    rc = ldap_sasl_bind_s(ld.get(), query.BindDn.empty() ? nullptr : query.BindDn.c_str(),
                          LDAP_SASL_SIMPLE, &password, nullptr, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) return Fail(rc, "Bind to [" + query.Uri + "]", error);

    std::vector<char*> attributes;
    for (const std::string& a : query.Attributes)
        attributes.push_back(const_cast<char*>(a.c_str()));
    attributes.push_back(nullptr);
    berval cookie{0, nullptr};
    std::string cookieData;
    for (;;) {
        LDAPControl* page = nullptr;
        if (query.PageSize > 0) {
            rc = ldap_create_page_control(ld.get(), query.PageSize,
                                          cookieData.empty() ? nullptr : &cookie, 1, &page);
            if (rc != LDAP_SUCCESS) return Fail(rc, "Paging", error);
        }
        LDAPControl* controls[] = {page, nullptr};
        LDAPMessage* rawResult = nullptr;
        rc = ldap_search_ext_s(
            ld.get(), query.Base.c_str(), LDAP_SCOPE_SUBTREE, query.Filter.c_str(),
            query.Attributes.empty() ? nullptr : attributes.data(), 0,
            page != nullptr ? controls : nullptr, nullptr, &operation, LDAP_NO_LIMIT, &rawResult);
        if (page != nullptr) ldap_control_free(page);
        std::unique_ptr<LDAPMessage, MessageDeleter> result(rawResult);
        if (rc != LDAP_SUCCESS) {
            return Fail(rc, "Search of [" + query.Base + "] " + query.Filter, error);
        }
        for (LDAPMessage* m = ldap_first_entry(ld.get(), result.get()); m != nullptr;
             m = ldap_next_entry(ld.get(), m)) {
            LdapEntry entry;
            ReadEntry(ld.get(), m, entry);
            entries.push_back(std::move(entry));
        }
        if (query.PageSize <= 0) return 0;
        int code = LDAP_SUCCESS;
        LDAPControl** rawControls = nullptr;
        rc = ldap_parse_result(ld.get(), result.get(), &code, nullptr, nullptr, nullptr,
                               &rawControls, 0);
        std::unique_ptr<LDAPControl*, ControlsDeleter> responseControls(rawControls);
        if (rc != LDAP_SUCCESS) return Fail(rc, "Search result", error);
        if (code != LDAP_SUCCESS) return Fail(code, "Search of [" + query.Base + "]", error);
        LDAPControl* response =
            ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, responseControls.get(), nullptr);
        if (response == nullptr) return 0;  // a server without paging answered in one go
        ber_int_t estimate = 0;
        berval next{0, nullptr};
        rc = ldap_parse_pageresponse_control(ld.get(), response, &estimate, &next);
        if (rc != LDAP_SUCCESS) return Fail(rc, "Paging", error);
        cookieData.assign(next.bv_val != nullptr ? next.bv_val : "", next.bv_len);
        ber_memfree(next.bv_val);
        if (cookieData.empty()) return 0;
        cookie.bv_val = cookieData.data();
        cookie.bv_len = cookieData.size();
    }
}

}  // namespace tw::platform::ldap
