// Queries against a scripted UDP server that answers with datagrams of its choosing: only a
// response from the server asked, with the query's ID and question, counts; the others are
// dropped while the wait goes on, and a query that got nothing else is an invalid response.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ldns/ldns.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dns/DnsQuery.h"
#include "platform/fd/UniqueFd.h"
#include "tests/support/UdpResponder.h"

namespace tw::platform::dns {
namespace {

enum class Forgery {
    None,
    IdZero,       // transaction ID 0x0000 (0x0001 when the query's was 0)
    OtherName,    // the question of another name
    OtherType,    // the question of another type
    OtherClass,   // the question in class CH
    NoQuestion,   // no question section
    NotResponse,  // the QR bit clear
    OtherCase,    // the name in other letters: still the query's own
    OtherSource,  // right in every field, but sent from another port
};

// A reply to the request with one A record of address, forged as asked.
std::vector<uint8_t> MakeReply(const uint8_t* request, size_t size, Forgery forgery,
                               const char* address) {
    ldns_pkt* query = nullptr;
    if (ldns_wire2pkt(&query, request, size) != LDNS_STATUS_OK) return {};
    const ldns_rr* asked = ldns_rr_list_rr(ldns_pkt_question(query), 0);
    std::string name = forgery == Forgery::OtherName ? "other.test.lan." : [&] {
        char* text = ldns_rdf2str(ldns_rr_owner(asked));
        std::string out = text;
        free(text);
        return out;
    }();
    if (forgery == Forgery::OtherCase) {
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const ldns_rr_type type =
        forgery == Forgery::OtherType ? LDNS_RR_TYPE_MX : ldns_rr_get_type(asked);
    const ldns_rr_class klass =
        forgery == Forgery::OtherClass ? LDNS_RR_CLASS_CH : LDNS_RR_CLASS_IN;
    ldns_pkt* reply =
        ldns_pkt_query_new(ldns_dname_new_frm_str(name.c_str()), type, klass, LDNS_RD | LDNS_RA);
    const uint16_t id = ldns_pkt_id(query);
    ldns_pkt_set_id(reply, forgery == Forgery::IdZero ? (id == 0 ? 1 : 0) : id);
    ldns_pkt_set_qr(reply, forgery != Forgery::NotResponse);
    if (forgery == Forgery::NoQuestion) {
        ldns_rr_list_deep_free(ldns_pkt_question(reply));
        ldns_pkt_set_question(reply, ldns_rr_list_new());
        ldns_pkt_set_qdcount(reply, 0);
    }
    ldns_rr* record = nullptr;
    const std::string line = name + " 60 IN A " + address;
    ldns_rr_new_frm_str(&record, line.c_str(), 0, nullptr, nullptr);
    ldns_pkt_push_rr(reply, LDNS_SECTION_ANSWER, record);
    uint8_t* wire = nullptr;
    size_t wireSize = 0;
    ldns_pkt2wire(&wire, reply, &wireSize);
    std::vector<uint8_t> out(wire, wire + wireSize);
    free(wire);
    ldns_pkt_free(reply);
    ldns_pkt_free(query);
    return out;
}

// A scripted server: each request gets the forged replies, then (when asked) the right one;
// a forgery from another source leaves through a second socket.
class ScriptedDnsServer {
public:
    ScriptedDnsServer(std::vector<Forgery> forgeries, bool thenRight)
        : m_forgeries(std::move(forgeries)),
          m_thenRight(thenRight),
          m_other(LoopbackSocket()),
          m_responder(
              [this](const uint8_t* request, size_t size) { return Answer(request, size); }) {}

    DnsQueryOptions Options() const {
        DnsQueryOptions options;
        options.Server = "127.0.0.1";
        options.Port = static_cast<uint16_t>(m_responder.Port());
        options.TimeoutMs = 300;
        options.Tries = 1;
        return options;
    }
    std::set<uint16_t> Ids() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ids;
    }

private:
    static int LoopbackSocket() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }
    std::vector<std::vector<uint8_t>> Answer(const uint8_t* request, size_t size) {
        if (size >= 2) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ids.insert(static_cast<uint16_t>((request[0] << 8) | request[1]));
        }
        std::vector<std::vector<uint8_t>> out;
        int forged = 0;
        for (const Forgery forgery : m_forgeries) {
            const std::string address = "203.0.113." + std::to_string(++forged);
            std::vector<uint8_t> reply = MakeReply(request, size, forgery, address.c_str());
            if (forgery == Forgery::OtherSource) {
                const sockaddr_in peer = m_responder.Peer();
                ::sendto(m_other.get(), reply.data(), reply.size(), 0,
                         reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
            } else {
                out.push_back(std::move(reply));
            }
        }
        if (m_thenRight) out.push_back(MakeReply(request, size, Forgery::None, "192.0.2.10"));
        return out;
    }

    std::vector<Forgery> m_forgeries;
    bool m_thenRight;
    mutable std::mutex m_mutex;  // guards m_ids
    std::set<uint16_t> m_ids;
    tw::platform::UniqueFd m_other;  // the socket of the forgeries from another port
    // Last, so made after and ended before the members its thread reads in Answer.
    tw::test::UdpResponder m_responder;
};

std::string Addresses(const std::vector<DnsAnswer>& answers) {
    std::string out;
    for (const DnsAnswer& answer : answers) out += (out.empty() ? "" : " ") + answer.Value;
    return out;
}

TEST(DnsAnswerMatchTest, DatagramsThatDoNotAnswerAreDroppedUntilTheRightAnswer) {
    ScriptedDnsServer server(
        {Forgery::IdZero, Forgery::OtherName, Forgery::OtherType, Forgery::OtherSource}, true);
    std::vector<DnsAnswer> answers;
    std::string error;
    ASSERT_EQ(kDnsOk, Query(server.Options(), "host1.test.lan", kDnsTypeA, answers, error))
        << error;
    EXPECT_EQ("192.0.2.10", Addresses(answers));
}

TEST(DnsAnswerMatchTest, AQueryAnsweredOnlyByForgeriesIsAnInvalidResponse) {
    struct Case {
        const char* name;
        Forgery forgery;
        int32_t code;
    } cases[] = {
        {"transaction ID 0", Forgery::IdZero, kDnsErrInvalidResponse},
        {"another name", Forgery::OtherName, kDnsErrInvalidResponse},
        {"another type", Forgery::OtherType, kDnsErrInvalidResponse},
        {"another class", Forgery::OtherClass, kDnsErrInvalidResponse},
        {"no question", Forgery::NoQuestion, kDnsErrInvalidResponse},
        {"not a response", Forgery::NotResponse, kDnsErrInvalidResponse},
        {"another source port", Forgery::OtherSource, kDnsErrInvalidResponse},
        {"the name in capitals is the query's own", Forgery::OtherCase, kDnsOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDnsServer server({c.forgery}, false);
        std::vector<DnsAnswer> answers;
        std::string error;
        EXPECT_EQ(c.code, Query(server.Options(), "host1.test.lan", kDnsTypeA, answers, error))
            << error;
        if (c.code != kDnsOk) {
            EXPECT_TRUE(answers.empty()) << Addresses(answers);
            EXPECT_FALSE(error.empty());
        } else {
            EXPECT_EQ("203.0.113.1", Addresses(answers));
        }
    }
}

TEST(DnsAnswerMatchTest, ASilentServerIsNoResponse) {
    ScriptedDnsServer server({}, false);
    std::vector<DnsAnswer> answers;
    std::string error;
    EXPECT_EQ(kDnsErrTimeout, Query(server.Options(), "host1.test.lan", kDnsTypeA, answers, error));
}

TEST(DnsAnswerMatchTest, EachQueryHasATransactionIdOfItsOwn) {
    ScriptedDnsServer server({}, true);
    constexpr int kQueries = 8;
    for (int i = 0; i < kQueries; ++i) {
        std::vector<DnsAnswer> answers;
        std::string error;
        ASSERT_EQ(kDnsOk, Query(server.Options(), "host1.test.lan", kDnsTypeA, answers, error))
            << error;
    }
    // Eight random 16-bit IDs are all alike once in 2^112 runs.
    EXPECT_GT(server.Ids().size(), 1u);
}

}  // namespace
}  // namespace tw::platform::dns
