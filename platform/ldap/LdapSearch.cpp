/*
 * Runs one LDAP v3 subtree search on a connection opened and closed within the call, through a
 * libldap bound at run time. Search loads the library, sets the options, binds and then loops over
 * pages; ReadEntry copies what the library returns into plain strings, and the server's cookie
 * carries the position from one page to the next. The connection, the results and the response
 * controls belong to unique_ptrs whose deleters call the library, so early returns release them.
 * Ldap() dereferences the loaded table and may be used only after the load check at the top of
 * Search.
 */
#include "platform/ldap/LdapSearch.h"

#include <ldap.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/dl/LazyLibrary.h"

namespace tw::platform::ldap {

namespace {

// libldap, liblber and the TLS and SASL libraries they need are loaded by the first search, not
// by every program that links this layer. liblber's entry points are found through libldap,
// which needs it.
struct LdapApi : dl::SymbolTable {
    static constexpr const char* kSoname = "libldap-2.5.so.0";
    // decltype takes just the type declared in ldap.h, so calls are checked against the real
    // signature while the program gets no link-time reference to the function.
    dl::Entry<decltype(&ber_free)> BerFree{this, "ber_free"};
    dl::Entry<decltype(&ber_memfree)> BerMemfree{this, "ber_memfree"};
    dl::Entry<decltype(&ldap_control_find)> ControlFind{this, "ldap_control_find"};
    dl::Entry<decltype(&ldap_control_free)> ControlFree{this, "ldap_control_free"};
    dl::Entry<decltype(&ldap_controls_free)> ControlsFree{this, "ldap_controls_free"};
    dl::Entry<decltype(&ldap_create_page_control)> CreatePageControl{this,
                                                                     "ldap_create_page_control"};
    dl::Entry<decltype(&ldap_err2string)> Err2string{this, "ldap_err2string"};
    dl::Entry<decltype(&ldap_first_attribute)> FirstAttribute{this, "ldap_first_attribute"};
    dl::Entry<decltype(&ldap_first_entry)> FirstEntry{this, "ldap_first_entry"};
    dl::Entry<decltype(&ldap_get_dn)> GetDn{this, "ldap_get_dn"};
    dl::Entry<decltype(&ldap_get_values_len)> GetValuesLen{this, "ldap_get_values_len"};
    dl::Entry<decltype(&ldap_initialize)> Initialize{this, "ldap_initialize"};
    dl::Entry<decltype(&ldap_memfree)> Memfree{this, "ldap_memfree"};
    dl::Entry<decltype(&ldap_msgfree)> Msgfree{this, "ldap_msgfree"};
    dl::Entry<decltype(&ldap_next_attribute)> NextAttribute{this, "ldap_next_attribute"};
    dl::Entry<decltype(&ldap_next_entry)> NextEntry{this, "ldap_next_entry"};
    dl::Entry<decltype(&ldap_parse_pageresponse_control)> ParsePageresponseControl{
        this, "ldap_parse_pageresponse_control"};
    dl::Entry<decltype(&ldap_parse_result)> ParseResult{this, "ldap_parse_result"};
    dl::Entry<decltype(&ldap_sasl_bind_s)> SaslBindS{this, "ldap_sasl_bind_s"};
    dl::Entry<decltype(&ldap_search_ext_s)> SearchExtS{this, "ldap_search_ext_s"};
    dl::Entry<decltype(&ldap_set_option)> SetOption{this, "ldap_set_option"};
    dl::Entry<decltype(&ldap_unbind_ext_s)> UnbindExtS{this, "ldap_unbind_ext_s"};
    dl::Entry<decltype(&ldap_value_free_len)> ValueFreeLen{this, "ldap_value_free_len"};
};

// The loaded library, for code that runs after Search found it.
const LdapApi& Ldap() { return *dl::ProcessLibrary<LdapApi>().Get(); }

// unbind also frees the handle. unique_ptr skips its deleter for null, so a failed initialize
// leaves nothing to undo.
struct LdapDeleter {
    void operator()(LDAP* ld) const { Ldap().UnbindExtS(ld, nullptr, nullptr); }
};
using LdapPtr = std::unique_ptr<LDAP, LdapDeleter>;

// Entries from FirstEntry and NextEntry point into the result freed here, so they must be copied
// before it goes.
struct MessageDeleter {
    void operator()(LDAPMessage* message) const { Ldap().Msgfree(message); }
};

struct ControlsDeleter {
    void operator()(LDAPControl** controls) const { Ldap().ControlsFree(controls); }
};

// Used both when values are stored and when First looks them up, so "CN" finds "cn". The lambda
// takes unsigned char because tolower is undefined for negative values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Hands the code back so that a caller can set the text and return in one statement.
int Fail(int code, const std::string& what, std::string& error) {
    error = what + ": " + Ldap().Err2string(code);
    return code;
}

void ReadEntry(LDAP* ld, LDAPMessage* message, LdapEntry& entry) {
    if (char* dn = Ldap().GetDn(ld, message); dn != nullptr) {
        entry.Dn = dn;
        Ldap().Memfree(dn);
    }
    // The library allocates this cursor in FirstAttribute and moves it on in NextAttribute. It is
    // freed after the loop with 0, which leaves the underlying buffer alone, as that belongs to
    // the message.
    BerElement* ber = nullptr;
    for (char* name = Ldap().FirstAttribute(ld, message, &ber); name != nullptr;
         name = Ldap().NextAttribute(ld, message, ber)) {
        // The map entry is made before the values are read, so an attribute without values is
        // still present, with an empty list.
        std::vector<std::string>& values = entry.Values[Lower(name)];
        if (berval** read = Ldap().GetValuesLen(ld, message, name); read != nullptr) {
            for (berval** v = read; *v != nullptr; ++v)
                values.emplace_back((*v)->bv_val, (*v)->bv_len);
            Ldap().ValueFreeLen(read);
        }
        Ldap().Memfree(name);
    }
    if (ber != nullptr) Ldap().BerFree(ber, 0);
}

}  // namespace

std::string LdapEntry::First(const std::string& attribute) const {
    const auto it = Values.find(Lower(attribute));
    return it != Values.end() && !it->second.empty() ? it->second.front() : "";
}

int Search(const LdapQuery& query, std::vector<LdapEntry>& entries, std::string& error) {
    entries.clear();
    error.clear();
    // This has to come first: Fail needs the library for its text, so a load failure is reported
    // with the loader's own words instead.
    if (dl::ProcessLibrary<LdapApi>().Get(error) == nullptr) return LDAP_LOCAL_ERROR;
    LDAP* raw = nullptr;
    int rc = Ldap().Initialize(&raw, query.Uri.c_str());
    LdapPtr ld(raw);
    if (rc != LDAP_SUCCESS) return Fail(rc, "URI [" + query.Uri + "]", error);

    // Controls, which paging depends on, exist only from protocol version 3 on, so the version is
    // set before the bind.
    const int version = LDAP_VERSION3;
    Ldap().SetOption(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
    // Keeps libldap from following referrals to other servers by itself.
    Ldap().SetOption(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // Milliseconds are split into seconds and microseconds: 1500 becomes 1 s and 500000 us.
    timeval network{query.NetworkTimeoutMs / 1000, (query.NetworkTimeoutMs % 1000) * 1000};
    Ldap().SetOption(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &network);
    // Bounds the client's wait for an answer, the bind included; LDAP_OPT_TIMELIMIT below is the
    // limit the server is asked to keep.
    timeval operation{query.TimeLimitS, 0};
    Ldap().SetOption(ld.get(), LDAP_OPT_TIMEOUT, &operation);
    Ldap().SetOption(ld.get(), LDAP_OPT_TIMELIMIT, &query.TimeLimitS);
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    Ldap().SetOption(ld.get(), LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    if (!query.CaFile.empty()) {
        Ldap().SetOption(ld.get(), LDAP_OPT_X_TLS_CACERTFILE, query.CaFile.c_str());
    }
    // Has to follow the other TLS options, since the new context is built from them. The value 0
    // asks for a client context.
    const int newContext = 0;
    Ldap().SetOption(ld.get(), LDAP_OPT_X_TLS_NEWCTX, &newContext);

    berval password{static_cast<ber_len_t>(query.Password.size()),
                    const_cast<char*>(query.Password.data())};
    rc = Ldap().SaslBindS(ld.get(), query.BindDn.empty() ? nullptr : query.BindDn.c_str(),
                          LDAP_SASL_SIMPLE, &password, nullptr, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) return Fail(rc, "Bind to [" + query.Uri + "]", error);

    // The pointers refer to the strings in query, which outlives the calls. The array ends with a
    // null; without any names, nullptr is passed instead and asks for all user attributes.
    std::vector<char*> attributes;
    for (const std::string& a : query.Attributes)
        attributes.push_back(const_cast<char*>(a.c_str()));
    attributes.push_back(nullptr);
    berval cookie{0, nullptr};
    std::string cookieData;
    // One round per page. With 620 matches and a page size of 500, the first round sends no cookie
    // and brings 500 entries; the second sends the returned cookie, brings 120 and gets an empty
    // cookie, which ends the loop.
    for (;;) {
        LDAPControl* page = nullptr;
        if (query.PageSize > 0) {
            rc = Ldap().CreatePageControl(ld.get(), query.PageSize,
                                          cookieData.empty() ? nullptr : &cookie, 1, &page);
            if (rc != LDAP_SUCCESS) return Fail(rc, "Paging", error);
        }
        LDAPControl* controls[] = {page, nullptr};
        LDAPMessage* rawResult = nullptr;
        rc = Ldap().SearchExtS(
            ld.get(), query.Base.c_str(), LDAP_SCOPE_SUBTREE, query.Filter.c_str(),
            query.Attributes.empty() ? nullptr : attributes.data(), 0,
            page != nullptr ? controls : nullptr, nullptr, &operation, LDAP_NO_LIMIT, &rawResult);
        // Freed before rc is looked at, so a failed search does not leak it.
        if (page != nullptr) Ldap().ControlFree(page);
        // Taken over before the check too, because a failed search can still hand back a result
        // that must be freed.
        std::unique_ptr<LDAPMessage, MessageDeleter> result(rawResult);
        if (rc != LDAP_SUCCESS) {
            return Fail(rc, "Search of [" + query.Base + "] " + query.Filter, error);
        }
        for (LDAPMessage* m = Ldap().FirstEntry(ld.get(), result.get()); m != nullptr;
             m = Ldap().NextEntry(ld.get(), m)) {
            LdapEntry entry;
            ReadEntry(ld.get(), m, entry);
            entries.push_back(std::move(entry));
        }
        if (query.PageSize <= 0) return 0;
        int code = LDAP_SUCCESS;
        LDAPControl** rawControls = nullptr;
        // The last argument, 0, tells the library not to free the message, which result owns. rc
        // says whether parsing worked, code is the server's own outcome.
        rc = Ldap().ParseResult(ld.get(), result.get(), &code, nullptr, nullptr, nullptr,
                                &rawControls, 0);
        std::unique_ptr<LDAPControl*, ControlsDeleter> responseControls(rawControls);
        if (rc != LDAP_SUCCESS) return Fail(rc, "Search result", error);
        if (code != LDAP_SUCCESS) return Fail(code, "Search of [" + query.Base + "]", error);
        LDAPControl* response =
            Ldap().ControlFind(LDAP_CONTROL_PAGEDRESULTS, responseControls.get(), nullptr);
        if (response == nullptr) return 0;  // a server without paging answered in one go
        ber_int_t estimate = 0;
        berval next{0, nullptr};
        rc = Ldap().ParsePageresponseControl(ld.get(), response, &estimate, &next);
        if (rc != LDAP_SUCCESS) return Fail(rc, "Paging", error);
        // The cookie is opaque and copied by length. The library's copy can then be freed, and the
        // string keeps the bytes until the next request.
        cookieData.assign(next.bv_val != nullptr ? next.bv_val : "", next.bv_len);
        Ldap().BerMemfree(next.bv_val);
        if (cookieData.empty()) return 0;
        // Set again in each round, as assign may have moved the string's buffer.
        cookie.bv_val = cookieData.data();
        cookie.bv_len = cookieData.size();
    }
}

}  // namespace tw::platform::ldap
