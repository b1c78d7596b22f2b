// Queries against a real unbound serving local data on a free loopback port: a server that
// answers an alias without its target's records, a query of any type from nothing but local
// data, an answer too large for a datagram over TCP (and with no TCP), and names the server
// refuses, does not know or never answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dns/DnsQuery.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UnboundServer.h"

namespace tw::platform::dns {
namespace {

// The answers as "name type value", sorted: unbound rotates the records of a set.
std::string Sorted(const std::vector<DnsAnswer>& answers) {
    std::vector<std::string> lines;
    for (const DnsAnswer& a : answers) {
        std::string line = a.Name + " " + std::to_string(a.Type) + " " + a.Value + a.MailServer;
        if (a.Type == kDnsTypeMx) line += "," + std::to_string(a.Preference);
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : "; ") + line;
    return out;
}

class DnsQueryUnboundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!tw::test::UnboundServer::Installed()) return;
        s_server = new tw::test::UnboundServer();
        s_ready = s_server->StartOnFreePort(tw::test::UnboundTestZoneRecords());
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        if (!tw::test::UnboundServer::Installed()) {
            GTEST_SKIP() << tw::test::MissingPeer("unbound is not installed");
        }
        ASSERT_TRUE(s_ready) << s_server->Log();
    }

    static DnsQueryOptions Options(const tw::test::UnboundServer& server) {
        DnsQueryOptions options;
        options.Server = server.Address();
        options.Port = static_cast<uint16_t>(server.Port());
        options.TimeoutMs = 300;
        options.Tries = 2;
        options.ResolvConf = "/nonexistent";
        return options;
    }

    static inline tw::test::UnboundServer* s_server = nullptr;
    static inline bool s_ready = false;
};

TEST_F(DnsQueryUnboundTest, AnswersByType) {
    const struct {
        const char* name;
        const char* query;
        int32_t type;
        std::string answers;
    } cases[] = {
        {"one address", "host1.test.lan", kDnsTypeA, "host1.test.lan 1 192.0.2.10"},
        {"the name in other letter case", "HOST1.Test.Lan", kDnsTypeA,
         "HOST1.Test.Lan 1 192.0.2.10"},
        {"two addresses", "multi.test.lan", kDnsTypeA,
         "multi.test.lan 1 192.0.2.21; multi.test.lan 1 192.0.2.22"},
        {"an alias answered alone is followed to the target's address", "www.test.lan", kDnsTypeA,
         "host1.test.lan 1 192.0.2.10; www.test.lan 5 host1.test.lan"},
        {"an alias of an alias", "web.test.lan", kDnsTypeA,
         "host1.test.lan 1 192.0.2.10; web.test.lan 5 www.test.lan; www.test.lan 5 "
         "host1.test.lan"},
        {"the alias itself", "web.test.lan", kDnsTypeCname, "web.test.lan 5 www.test.lan"},
        // One time-out for the target, then the alias alone.
        {"an alias into a zone that never answers", "lost.test.lan", kDnsTypeA,
         "lost.test.lan 5 www.silent.lan"},
        {"an alias into a refused zone", "gone.test.lan", kDnsTypeA,
         "gone.test.lan 5 www.refused.lan"},
        {"mail exchanger", "test.lan", kDnsTypeMx, "test.lan 15 mail.test.lan,10"},
        {"any, from local data: the addresses", "host1.test.lan", kDnsTypeAny,
         "host1.test.lan 1 192.0.2.10"},
        {"any, from local data: the mail exchanger", "test.lan", kDnsTypeAny,
         "test.lan 15 mail.test.lan,10"},
        {"any on an alias", "www.test.lan", kDnsTypeAny, "www.test.lan 5 host1.test.lan"},
        {"IPv6 address", "host1.test.lan", 28, "host1.test.lan 28 2001:db8::10"},
        {"reverse pointer", "10.2.0.192.in-addr.arpa", 12,
         "10.2.0.192.in-addr.arpa 12 host1.test.lan"},
        {"text", "host1.test.lan", 16, "host1.test.lan 16 \"hello world\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DnsAnswer> answers;
        std::string error;
        ASSERT_EQ(kDnsOk, Query(Options(*s_server), c.query, c.type, answers, error)) << error;
        EXPECT_EQ(c.answers, Sorted(answers));
    }
}

TEST_F(DnsQueryUnboundTest, AnAnswerTooLargeForADatagramComesOverTcp) {
    // Forty addresses do not fit the 512 bytes of a query without EDNS: truncated, then TCP.
    std::vector<DnsAnswer> answers;
    std::string error;
    ASSERT_EQ(kDnsOk, Query(Options(*s_server), "big.test.lan", kDnsTypeA, answers, error))
        << error;
    ASSERT_EQ(40u, answers.size());
    std::vector<std::string> values;
    for (const DnsAnswer& a : answers) values.push_back(a.Value);
    std::sort(values.begin(), values.end());
    EXPECT_EQ("198.51.100.1", values.front());
    EXPECT_EQ(1, std::count(values.begin(), values.end(), "198.51.100.40"));
}

TEST_F(DnsQueryUnboundTest, FailuresHaveTheirCodes) {
    tw::test::UnboundServer udpOnly;
    ASSERT_TRUE(udpOnly.StartOnFreePort(tw::test::UnboundTestZoneRecords(), false))
        << udpOnly.Log();
    const struct {
        const char* name;
        const tw::test::UnboundServer& server;
        const char* query;
        int32_t code;
    } cases[] = {
        {"no such name in the zone", *s_server, "nobody.test.lan", kDnsErrFormat + 2},
        {"a refused zone", *s_server, "www.refused.lan", kDnsErrRefused},
        {"outside every zone", *s_server, "example.com", kDnsErrRefused},
        {"a zone whose queries are dropped: no answer in the time-out", *s_server, "www.silent.lan",
         kDnsErrTimeout},
        // The server answered at once: no time-out, but its answer did not fit and TCP failed.
        {"truncated, and no TCP", udpOnly, "big.test.lan", kDnsErrTcp},
        {"no name", *s_server, "", kDnsErrInvalidName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DnsAnswer> answers;
        std::string error;
        EXPECT_EQ(c.code, Query(Options(c.server), c.query, kDnsTypeA, answers, error)) << error;
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(answers.empty());
    }
    // The small answers of the UDP-only server still come.
    std::vector<DnsAnswer> answers;
    std::string error;
    EXPECT_EQ(kDnsOk, Query(Options(udpOnly), "host1.test.lan", kDnsTypeA, answers, error));
    EXPECT_EQ("host1.test.lan 1 192.0.2.10", Sorted(answers));
}

}  // namespace
}  // namespace tw::platform::dns
