#include "platform/dns/DnsQuery.h"

#include <arpa/inet.h>
#include <ldns/ldns.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/dl/LazyLibrary.h"
#include "platform/fd/UniqueFd.h"
#include "platform/net/AddrInfo.h"
#include "platform/net/Deadline.h"
#include "platform/net/ErrnoText.h"
#include "platform/net/TcpConnect.h"
#include "platform/net/TcpStream.h"

namespace tw::platform::dns {

namespace {

namespace net = tw::platform::net;
using tw::platform::UniqueFd;

// ldns is loaded by the first query, not by every program that links this layer.
struct LdnsApi : dl::SymbolTable {
    static constexpr const char* kSoname = "libldns.so.3";
    dl::Entry<decltype(&ldns_dname_compare)> DnameCompare{this, "ldns_dname_compare"};
    dl::Entry<decltype(&ldns_dname_new_frm_str)> DnameNewFrmStr{this, "ldns_dname_new_frm_str"};
    dl::Entry<decltype(&ldns_get_random)> GetRandom{this, "ldns_get_random"};
    dl::Entry<decltype(&ldns_pkt2wire)> Pkt2wire{this, "ldns_pkt2wire"};
    dl::Entry<decltype(&ldns_pkt_answer)> PktAnswer{this, "ldns_pkt_answer"};
    dl::Entry<decltype(&ldns_pkt_free)> PktFree{this, "ldns_pkt_free"};
    dl::Entry<decltype(&ldns_pkt_get_opcode)> PktGetOpcode{this, "ldns_pkt_get_opcode"};
    dl::Entry<decltype(&ldns_pkt_get_rcode)> PktGetRcode{this, "ldns_pkt_get_rcode"};
    dl::Entry<decltype(&ldns_pkt_id)> PktId{this, "ldns_pkt_id"};
    dl::Entry<decltype(&ldns_pkt_qr)> PktQr{this, "ldns_pkt_qr"};
    dl::Entry<decltype(&ldns_pkt_query_new)> PktQueryNew{this, "ldns_pkt_query_new"};
    dl::Entry<decltype(&ldns_pkt_question)> PktQuestion{this, "ldns_pkt_question"};
    dl::Entry<decltype(&ldns_pkt_set_id)> PktSetId{this, "ldns_pkt_set_id"};
    dl::Entry<decltype(&ldns_pkt_tc)> PktTc{this, "ldns_pkt_tc"};
    dl::Entry<decltype(&ldns_rdf2native_int16)> Rdf2nativeInt16{this, "ldns_rdf2native_int16"};
    dl::Entry<decltype(&ldns_rdf2str)> Rdf2str{this, "ldns_rdf2str"};
    dl::Entry<decltype(&ldns_rdf_deep_free)> RdfDeepFree{this, "ldns_rdf_deep_free"};
    dl::Entry<decltype(&ldns_rr_get_class)> RrGetClass{this, "ldns_rr_get_class"};
    dl::Entry<decltype(&ldns_rr_get_type)> RrGetType{this, "ldns_rr_get_type"};
    dl::Entry<decltype(&ldns_rr_list_rr)> RrListRr{this, "ldns_rr_list_rr"};
    dl::Entry<decltype(&ldns_rr_list_rr_count)> RrListRrCount{this, "ldns_rr_list_rr_count"};
    dl::Entry<decltype(&ldns_rr_owner)> RrOwner{this, "ldns_rr_owner"};
    dl::Entry<decltype(&ldns_rr_rd_count)> RrRdCount{this, "ldns_rr_rd_count"};
    dl::Entry<decltype(&ldns_rr_rdf)> RrRdf{this, "ldns_rr_rdf"};
    dl::Entry<decltype(&ldns_wire2pkt)> Wire2pkt{this, "ldns_wire2pkt"};
};

// The loaded library, for code that runs after Query found it.
const LdnsApi& Ldns() { return *dl::ProcessLibrary<LdnsApi>().Get(); }

struct PacketFree {
    void operator()(ldns_pkt* p) const { Ldns().PktFree(p); }
};
struct RdfFree {
    void operator()(ldns_rdf* r) const { Ldns().RdfDeepFree(r); }
};
using PacketPtr = std::unique_ptr<ldns_pkt, PacketFree>;
using RdfPtr = std::unique_ptr<ldns_rdf, RdfFree>;

std::string WithoutTrailingDot(std::string name) {
    if (name.size() > 1 && name.back() == '.') name.pop_back();
    return name;
}

std::string RdfText(const ldns_rdf* rdf) {
    if (rdf == nullptr) return "";
    char* text = Ldns().Rdf2str(rdf);
    std::string out = text != nullptr ? text : "";
    free(text);
    return out;
}

// The server asked, with its port: the only source whose datagrams are read.
struct Server {
    sockaddr_storage Address{};
    socklen_t Length = 0;
};

// The server's first address; a name is looked up once.
bool ServerAddress(const std::string& server, uint16_t port, Server& out, std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    addrinfo* found = nullptr;
    int rc = getaddrinfo(server.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        hints.ai_flags = AI_NUMERICSERV;
        rc = getaddrinfo(server.c_str(), service.c_str(), &hints, &found);
    }
    const net::AddrInfoPtr list(rc == 0 ? found : nullptr);
    if (rc != 0 || !list || list->ai_addrlen > sizeof out.Address) {
        error = "the server [" + server + "] has no address (" +
                (rc != 0 ? gai_strerror(rc) : "none usable") + ")";
        return false;
    }
    std::memcpy(&out.Address, list->ai_addr, list->ai_addrlen);
    out.Length = list->ai_addrlen;
    return true;
}

bool SameEndpoint(const sockaddr_storage& a, const Server& server) {
    const sockaddr_storage& b = server.Address;
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port &&
               std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

// A transaction ID nobody off the path can guess: the kernel's random source.
uint16_t RandomId() {
    uint16_t id = 0;
    for (;;) {
        const ssize_t got = ::getrandom(&id, sizeof id, 0);
        if (got == static_cast<ssize_t>(sizeof id)) return id;
        if (got < 0 && errno != EINTR) return Ldns().GetRandom();
    }
}

// The reply in data when it answers query: a response with the query's ID and opcode and
// its one question (name without letter case, type, class) echoed. Anything else is null.
PacketPtr AnswerTo(const ldns_pkt* query, const uint8_t* data, size_t size) {
    ldns_pkt* raw = nullptr;
    if (Ldns().Wire2pkt(&raw, data, size) != LDNS_STATUS_OK) return nullptr;
    PacketPtr reply(raw);
    if (!reply || !Ldns().PktQr(reply.get()) || Ldns().PktId(reply.get()) != Ldns().PktId(query) ||
        Ldns().PktGetOpcode(reply.get()) != Ldns().PktGetOpcode(query)) {
        return nullptr;
    }
    const ldns_rr_list* asked = Ldns().PktQuestion(query);
    const ldns_rr_list* echoed = Ldns().PktQuestion(reply.get());
    if (asked == nullptr || echoed == nullptr || Ldns().RrListRrCount(echoed) != 1 ||
        Ldns().RrListRrCount(asked) != 1) {
        return nullptr;
    }
    const ldns_rr* q = Ldns().RrListRr(asked, 0);
    const ldns_rr* e = Ldns().RrListRr(echoed, 0);
    if (Ldns().RrGetType(q) != Ldns().RrGetType(e) ||
        Ldns().RrGetClass(q) != Ldns().RrGetClass(e) ||
        Ldns().DnameCompare(Ldns().RrOwner(q), Ldns().RrOwner(e)) != 0) {
        return nullptr;
    }
    return reply;
}

// What one exchange gave: a reply, or why none. A datagram that does not answer the query is
// dropped and the wait goes on (a forger racing the server must not end it); only when no
// answer came at all does having seen such datagrams make the result an invalid response.
struct Exchange {
    PacketPtr Reply;
    bool SawInvalid = false;
    std::string Error;
};

// The query over UDP: tries sends, each followed by a wait of timeoutMs for its answer.
void ExchangeUdp(const Server& server, const ldns_pkt* query, const std::vector<uint8_t>& wire,
                 int timeoutMs, int tries, Exchange& out) {
    // Not connected: a datagram from elsewhere is seen, and counted as not answering.
    UniqueFd fd(::socket(server.Address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        out.Error = net::ErrnoText("socket", errno);
        return;
    }
    std::vector<uint8_t> buffer(65535);
    for (int attempt = 0; attempt < std::max(tries, 1); ++attempt) {
        if (::sendto(fd.get(), wire.data(), wire.size(), 0,
                     reinterpret_cast<const sockaddr*>(&server.Address), server.Length) < 0) {
            out.Error = net::ErrnoText("sendto", errno);
            continue;
        }
        const auto end = net::DeadlineIn(std::max(timeoutMs, 1));
        for (;;) {
            pollfd entry{fd.get(), POLLIN, 0};
            const int ready = ::poll(&entry, 1, net::RemainingMs(end));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(fd.get(), buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                out.Error = net::ErrnoText("recvfrom", errno);
                break;
            }
            PacketPtr reply = SameEndpoint(from, server)
                                  ? AnswerTo(query, buffer.data(), static_cast<size_t>(got))
                                  : nullptr;
            if (reply) {
                out.Reply = std::move(reply);
                return;
            }
            out.SawInvalid = true;
        }
    }
}

// The query over TCP (after a truncated UDP answer): one connection, one answer.
void ExchangeTcp(const Server& server, const ldns_pkt* query, const std::vector<uint8_t>& wire,
                 int timeoutMs, Exchange& out) {
    addrinfo address{};
    address.ai_family = server.Address.ss_family;
    address.ai_socktype = SOCK_STREAM;
    address.ai_addr = const_cast<sockaddr*>(reinterpret_cast<const sockaddr*>(&server.Address));
    address.ai_addrlen = server.Length;
    const auto end = net::DeadlineIn(std::max(timeoutMs, 1));
    net::TcpError error;
    const int fd = net::ConnectAddress(address, net::RemainingMs(end), error);
    if (fd < 0) {
        out.Error = error.Text;
        return;
    }
    net::TcpStream stream(fd);
    std::string framed;
    framed.push_back(static_cast<char>(wire.size() >> 8));
    framed.push_back(static_cast<char>(wire.size() & 0xFF));
    framed.append(reinterpret_cast<const char*>(wire.data()), wire.size());
    if (stream.SendAll(framed, net::RemainingMs(end)) != net::StreamResult::Data) {
        out.Error = "the TCP query could not be sent";
        return;
    }
    std::string received;
    for (;;) {
        if (received.size() >= 2) {
            const size_t length = (static_cast<size_t>(static_cast<uint8_t>(received[0])) << 8) |
                                  static_cast<uint8_t>(received[1]);
            if (received.size() >= 2 + length) {
                out.Reply =
                    AnswerTo(query, reinterpret_cast<const uint8_t*>(received.data()) + 2, length);
                out.SawInvalid = !out.Reply;
                return;
            }
        }
        const net::StreamResult got = stream.Receive(received, 65537, net::RemainingMs(end));
        if (got != net::StreamResult::Data) {
            out.Error = got == net::StreamResult::Timeout ? "the TCP answer did not come in time"
                                                          : "the TCP answer was cut short";
            out.SawInvalid = !received.empty();
            return;
        }
    }
}

int32_t RcodeToCode(ldns_pkt_rcode rcode) {
    if (rcode >= 1 && rcode <= 5) return kDnsErrFormat + static_cast<int32_t>(rcode) - 1;
    return kDnsErrUnknownRcode;
}

void ReadAnswers(const ldns_pkt* packet, std::vector<DnsAnswer>& answers) {
    const ldns_rr_list* list = Ldns().PktAnswer(packet);
    const size_t count = list != nullptr ? Ldns().RrListRrCount(list) : 0;
    for (size_t i = 0; i < count; ++i) {
        const ldns_rr* rr = Ldns().RrListRr(list, i);
        DnsAnswer answer;
        answer.Name = WithoutTrailingDot(RdfText(Ldns().RrOwner(rr)));
        answer.Type = static_cast<int32_t>(Ldns().RrGetType(rr));
        switch (Ldns().RrGetType(rr)) {
            case LDNS_RR_TYPE_MX:
                answer.Preference =
                    Ldns().RrRdCount(rr) > 0
                        ? static_cast<int32_t>(Ldns().Rdf2nativeInt16(Ldns().RrRdf(rr, 0)))
                        : 0;
                answer.MailServer = WithoutTrailingDot(RdfText(Ldns().RrRdf(rr, 1)));
                break;
            case LDNS_RR_TYPE_CNAME:
            case LDNS_RR_TYPE_PTR:
            case LDNS_RR_TYPE_NS:
                answer.Value = WithoutTrailingDot(RdfText(Ldns().RrRdf(rr, 0)));
                break;
            default:
                answer.Value = Ldns().RrRdCount(rr) > 0 ? RdfText(Ldns().RrRdf(rr, 0)) : "";
                break;
        }
        answers.push_back(std::move(answer));
    }
}

// One exchange for one full name: 0 with the answers, or a code.
int32_t QueryName(const Server& server, const DnsQueryOptions& options, const std::string& name,
                  int32_t type, std::vector<DnsAnswer>& answers, std::string& error) {
    RdfPtr owner(Ldns().DnameNewFrmStr(name.c_str()));
    if (!owner) {
        error = "invalid name [" + name + "]";
        return kDnsErrInvalidName;
    }
    // The packet takes the name over.
    PacketPtr query(Ldns().PktQueryNew(owner.release(), static_cast<ldns_rr_type>(type),
                                       LDNS_RR_CLASS_IN, LDNS_RD));
    uint8_t* rawWire = nullptr;
    size_t wireSize = 0;
    if (!query) {
        error = "the query for [" + name + "] could not be made";
        return kDnsErrInvalidName;
    }
    Ldns().PktSetId(query.get(), RandomId());
    if (Ldns().Pkt2wire(&rawWire, query.get(), &wireSize) != LDNS_STATUS_OK || rawWire == nullptr) {
        free(rawWire);
        error = "the query for [" + name + "] could not be made";
        return kDnsErrInvalidName;
    }
    const std::vector<uint8_t> wire(rawWire, rawWire + wireSize);
    free(rawWire);

    Exchange exchange;
    ExchangeUdp(server, query.get(), wire, options.TimeoutMs, options.Tries, exchange);
    if (exchange.Reply && Ldns().PktTc(exchange.Reply.get())) {
        Exchange overTcp;
        ExchangeTcp(server, query.get(), wire, options.TimeoutMs, overTcp);
        if (!overTcp.Reply && !overTcp.SawInvalid) {
            // The server did answer, over UDP: its answer did not fit, and TCP failed.
            error = "the answer for [" + name + "] came truncated and the TCP query failed (" +
                    overTcp.Error + ")";
            return kDnsErrTcp;
        }
        exchange = std::move(overTcp);
    }
    if (!exchange.Reply) {
        if (exchange.SawInvalid) {
            error = "no valid answer for [" + name +
                    "]: only datagrams that did not answer the "
                    "query (ID, question or source)";
            return kDnsErrInvalidResponse;
        }
        error = "no answer for [" + name + "]" +
                (exchange.Error.empty() ? "" : " (" + exchange.Error + ")");
        return kDnsErrTimeout;
    }
    const ldns_pkt_rcode rcode = Ldns().PktGetRcode(exchange.Reply.get());
    if (rcode != LDNS_RCODE_NOERROR) {
        error = "the server answered rcode " + std::to_string(static_cast<int>(rcode)) + " for [" +
                name + "]";
        return RcodeToCode(rcode);
    }
    ReadAnswers(exchange.Reply.get(), answers);
    return kDnsOk;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Appends the answers of more that answers does not hold yet; how many.
size_t AppendNew(std::vector<DnsAnswer>& answers, std::vector<DnsAnswer> more) {
    size_t added = 0;
    for (DnsAnswer& answer : more) {
        const bool held = std::any_of(answers.begin(), answers.end(), [&](const DnsAnswer& a) {
            return a.Type == answer.Type && SameName(a.Name, answer.Name) &&
                   a.Value == answer.Value && a.MailServer == answer.MailServer;
        });
        if (held) continue;
        answers.push_back(std::move(answer));
        ++added;
    }
    return added;
}

// The name the aliases among answers lead to from name, when no answer of type stands for
// it: "" when there is nothing to follow (no alias, or the records are there).
std::string AliasTarget(const std::vector<DnsAnswer>& answers, const std::string& name,
                        int32_t type) {
    std::string current = WithoutTrailingDot(name);
    // A loop of aliases ends at the number of answers.
    for (size_t step = 0; step <= answers.size(); ++step) {
        const DnsAnswer* next = nullptr;
        for (const DnsAnswer& answer : answers) {
            if (!SameName(answer.Name, current)) continue;
            if (answer.Type == type) return "";
            if (answer.Type == kDnsTypeCname && next == nullptr) next = &answer;
        }
        if (next == nullptr) return SameName(current, WithoutTrailingDot(name)) ? "" : current;
        current = next->Value;
    }
    return "";
}

// One full name with the aliases followed: a server that answers with the alias alone (one
// that serves the alias but not its target's zone, or unbound's local data) leaves the target's
// records to the asker, as a stub resolver asks for them. A failure after the first answer
// ends the walk (so a target that never answers costs one time-out) and keeps what came.
int32_t QueryFollowingAliases(const Server& server, const DnsQueryOptions& options,
                              const std::string& name, int32_t type,
                              std::vector<DnsAnswer>& answers, std::string& error) {
    constexpr int kMostAliases = 8;
    const int32_t code = QueryName(server, options, name, type, answers, error);
    if (code != kDnsOk || type == kDnsTypeCname || type == kDnsTypeAny) return code;
    for (int hop = 0; hop < kMostAliases; ++hop) {
        const std::string target = AliasTarget(answers, name, type);
        if (target.empty()) break;
        std::vector<DnsAnswer> more;
        std::string why;
        if (QueryName(server, options, target + ".", type, more, why) != kDnsOk) break;
        // A server that gave part of the chain: nothing new ends the walk.
        if (AppendNew(answers, std::move(more)) == 0) break;
    }
    return kDnsOk;
}

// One query of one full name: 0 with the answers, or a code. A query of any type that names
// no address, alias or mail exchanger (a server that answers such queries minimally, or with
// nothing from local data) asks for the addresses and the mail exchangers in turn.
int32_t QueryOnce(const Server& server, const DnsQueryOptions& options, const std::string& name,
                  int32_t type, std::vector<DnsAnswer>& answers, std::string& error) {
    const int32_t code = QueryFollowingAliases(server, options, name, type, answers, error);
    if (code != kDnsOk || type != kDnsTypeAny) return code;
    const auto checked = [](const DnsAnswer& a) {
        return a.Type == kDnsTypeA || a.Type == kDnsTypeCname || a.Type == kDnsTypeMx;
    };
    if (std::any_of(answers.begin(), answers.end(), checked)) return code;
    for (const int32_t each : {kDnsTypeA, kDnsTypeMx}) {
        std::vector<DnsAnswer> more;
        std::string why;
        const int32_t got = QueryFollowingAliases(server, options, name, each, more, why);
        // A server gone silent costs one time-out, not one per type.
        if (got == kDnsErrTimeout) break;
        if (got != kDnsOk) continue;
        // The alias of the address query comes again with the mail exchanger's.
        AppendNew(answers, std::move(more));
    }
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
    Server server;
    if (!ServerAddress(options.Server, options.Port, server, error)) return kDnsErrConnect;
    if (dl::ProcessLibrary<LdnsApi>().Get(error) == nullptr) return kDnsErrSend;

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
        const int32_t code = QueryOnce(server, options, candidate, type, found, why);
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
