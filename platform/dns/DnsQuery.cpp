#include "platform/dns/DnsQuery.h"

#include <arpa/inet.h>
#include <ldns/ldns.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace tw::platform::dns {

namespace {

struct ResolverFree {
    void operator()(ldns_resolver* r) const { ldns_resolver_deep_free(r); }
};
struct PacketFree {
    void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
struct RdfFree {
    void operator()(ldns_rdf* r) const { ldns_rdf_deep_free(r); }
};
using ResolverPtr = std::unique_ptr<ldns_resolver, ResolverFree>;
using PacketPtr = std::unique_ptr<ldns_pkt, PacketFree>;
using RdfPtr = std::unique_ptr<ldns_rdf, RdfFree>;

std::string WithoutTrailingDot(std::string name) {
    if (name.size() > 1 && name.back() == '.') name.pop_back();
    return name;
}

std::string RdfText(const ldns_rdf* rdf) {
    if (rdf == nullptr) return "";
    char* text = ldns_rdf2str(rdf);
    std::string out = text != nullptr ? text : "";
    free(text);
    return out;
}

// The server's address as ldns wants it; a name is looked up once.
RdfPtr ServerAddress(const std::string& server, std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(server.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        hints.ai_flags = 0;
        rc = getaddrinfo(server.c_str(), nullptr, &hints, &found);
    }
    if (rc != 0 || found == nullptr) {
        error = "the server [" + server + "] has no address (" + gai_strerror(rc) + ")";
        return nullptr;
    }
    char text[INET6_ADDRSTRLEN] = "";
    ldns_rdf_type type = LDNS_RDF_TYPE_A;
    if (found->ai_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr, text,
                  sizeof text);
        type = LDNS_RDF_TYPE_AAAA;
    } else {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
                  sizeof text);
    }
    freeaddrinfo(found);
    RdfPtr address(ldns_rdf_new_frm_str(type, text));
    if (!address) error = "the server address [" + std::string(text) + "] is unusable";
    return address;
}

int32_t RcodeToCode(ldns_pkt_rcode rcode) {
    if (rcode >= 1 && rcode <= 5) return kDnsErrFormat + static_cast<int32_t>(rcode) - 1;
    return kDnsErrUnknownRcode;
}

void ReadAnswers(const ldns_pkt* packet, std::vector<DnsAnswer>& answers) {
    const ldns_rr_list* list = ldns_pkt_answer(packet);
    const size_t count = list != nullptr ? ldns_rr_list_rr_count(list) : 0;
    for (size_t i = 0; i < count; ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(list, i);
        DnsAnswer answer;
        answer.Name = WithoutTrailingDot(RdfText(ldns_rr_owner(rr)));
        answer.Type = static_cast<int32_t>(ldns_rr_get_type(rr));
        switch (ldns_rr_get_type(rr)) {
            case LDNS_RR_TYPE_MX:
                answer.Preference =
                    ldns_rr_rd_count(rr) > 0
                        ? static_cast<int32_t>(ldns_rdf2native_int16(ldns_rr_rdf(rr, 0)))
                        : 0;
                answer.MailServer = WithoutTrailingDot(RdfText(ldns_rr_rdf(rr, 1)));
                break;
            case LDNS_RR_TYPE_CNAME:
                answer.Value = WithoutTrailingDot(RdfText(ldns_rr_rdf(rr, 0)));
                break;
            default:
                answer.Value = ldns_rr_rd_count(rr) > 0 ? RdfText(ldns_rr_rdf(rr, 0)) : "";
                break;
        }
        answers.push_back(std::move(answer));
    }
}

// One query of one full name: 0 with the answers, or a code.
int32_t QueryOnce(ldns_resolver* resolver, const std::string& name, int32_t type,
                  std::vector<DnsAnswer>& answers, std::string& error) {
    RdfPtr owner(ldns_dname_new_frm_str(name.c_str()));
    if (!owner) {
        error = "invalid name [" + name + "]";
        return kDnsErrInvalidName;
    }
    ldns_pkt* raw = nullptr;
    const ldns_status status = ldns_resolver_query_status(
        &raw, resolver, owner.get(), static_cast<ldns_rr_type>(type), LDNS_RR_CLASS_IN, LDNS_RD);
    PacketPtr packet(raw);
    if (status != LDNS_STATUS_OK || !packet) {
        error =
            std::string("no answer for [") + name + "] (" + ldns_get_errorstr_by_id(status) + ")";
        return status == LDNS_STATUS_NETWORK_ERR || status == LDNS_STATUS_ERR ||
                       status == LDNS_STATUS_SOCKET_ERROR
                   ? kDnsErrTimeout
                   : kDnsErrInvalidResponse;
    }
    const ldns_pkt_rcode rcode = ldns_pkt_get_rcode(packet.get());
    if (rcode != LDNS_RCODE_NOERROR) {
        error = "the server answered rcode " + std::to_string(static_cast<int>(rcode)) + " for [" +
                name + "]";
        return RcodeToCode(rcode);
    }
    ReadAnswers(packet.get(), answers);
    return kDnsOk;
}

}  // namespace

std::vector<std::string> ReadSearchSuffixes(const std::string& path) {
    std::vector<std::string> suffixes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword != "search" && keyword != "domain") continue;
        // The last of the two lines holds, as for the system's resolver.
        suffixes.clear();
        std::string suffix;
        while (words >> suffix) {
            if (suffix[0] == '#' || suffix[0] == ';') break;
            suffixes.push_back(WithoutTrailingDot(suffix));
        }
    }
    return suffixes;
}

int32_t Query(const DnsQueryOptions& options, const std::string& name, int32_t type,
              std::vector<DnsAnswer>& answers, std::string& error) {
    answers.clear();
    error.clear();
    if (options.Server.empty()) {
        error = "no DNS server given";
        return kDnsErrNoServer;
    }
    std::string wanted = name;
    while (!wanted.empty() && (wanted.back() == ' ' || wanted.back() == '\t')) wanted.pop_back();
    if (wanted.empty() || wanted.find_first_of(" \t\r\n") != std::string::npos) {
        error = "invalid name [" + name + "]";
        return kDnsErrInvalidName;
    }
    RdfPtr address = ServerAddress(options.Server, error);
    if (!address) return kDnsErrConnect;

    ResolverPtr resolver(ldns_resolver_new());
    if (!resolver ||
        ldns_resolver_push_nameserver(resolver.get(), address.get()) != LDNS_STATUS_OK) {
        error = "the resolver could not be set up";
        return kDnsErrConnect;
    }
    ldns_resolver_set_port(resolver.get(), options.Port);
    ldns_resolver_set_recursive(resolver.get(), true);
    ldns_resolver_set_fallback(resolver.get(), true);
    ldns_resolver_set_usevc(resolver.get(), false);
    timeval timeout{options.TimeoutMs / 1000, (options.TimeoutMs % 1000) * 1000};
    ldns_resolver_set_timeout(resolver.get(), timeout);
    ldns_resolver_set_retry(resolver.get(), static_cast<uint8_t>(options.Tries));
    ldns_resolver_set_retrans(resolver.get(), static_cast<uint8_t>(options.TimeoutMs / 1000));

    // A dotless name: each suffix in turn, then the name alone; the first answer that names
    // records wins, else the first that was no error, else the first error.
    std::vector<std::string> candidates;
    if (wanted.find('.') == std::string::npos) {
        std::string file = options.ResolvConf;
        if (file.empty()) {
            const char* configured = std::getenv("TARROWIND_RESOLV_CONF");
            file = configured != nullptr && *configured != '\0' ? configured : "/etc/resolv.conf";
        }
        for (const std::string& suffix : ReadSearchSuffixes(file)) {
            candidates.push_back(wanted + "." + suffix);
        }
    }
    candidates.push_back(wanted);
    int32_t first = -1;
    std::string firstError;
    std::vector<DnsAnswer> firstAnswers;
    for (const std::string& candidate : candidates) {
        std::vector<DnsAnswer> found;
        std::string why;
        const int32_t code = QueryOnce(resolver.get(), candidate, type, found, why);
        if (code == kDnsOk && !found.empty()) {
            answers = std::move(found);
            return kDnsOk;
        }
        if (first == -1 || (first != kDnsOk && code == kDnsOk)) {
            first = code;
            firstError = why;
            firstAnswers = std::move(found);
        }
    }
    answers = std::move(firstAnswers);
    error = firstError;
    return first;
}

}  // namespace tw::platform::dns
