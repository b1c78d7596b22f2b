// Queries against a real dnsmasq, the authoritative server of a test zone on a loopback address
// of its own: answers by type, aliases, search suffixes, and the server's and the network's
// failures.
#include "platform/dns/DnsQuery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DnsmasqServer.h"
#include "tests/support/TempFolder.h"

namespace tw::platform::dns {
namespace {

// The server is started once for the whole suite and shared through the static members, while
// m_folder and its resolv.conf are new for each test. The suite setup only records whether the
// start worked. SetUp then decides for each test whether it is skipped, fails or runs.
class DnsQueryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // SetUp tests the same two conditions again and skips on them. On this early return
        // s_server stays null, which the delete in TearDownTestSuite accepts.
        if (!tw::test::DnsmasqServer::Installed() || geteuid() != 0) return;
        s_server = new tw::test::DnsmasqServer();
        s_ready = s_server->Start(tw::test::DnsTestZoneRecords());
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        if (!tw::test::DnsmasqServer::Installed()) {
            tw::test::MissingPeer("dnsmasq");
            GTEST_SKIP() << "dnsmasq is not installed";
        }
        if (geteuid() != 0) GTEST_SKIP() << "dnsmasq on port 53 needs root";
        // Only reached past both skips, so s_server is not null here. A failed start fails each
        // test with the server's log as the message.
        ASSERT_TRUE(s_ready) << s_server->Log();
        // The nameserver named here is not the one the tests pass in Options. The suffix order
        // matters: "host1" is expected as host1.test.lan, so the lookup has to get past other.lan,
        // which stands first.
        tw::test::WriteAll(m_folder / "resolv.conf",
                           "nameserver 192.0.2.99\nsearch other.lan test.lan\n");
    }

    DnsQueryOptions Options() const {
        DnsQueryOptions options;
        options.Server = s_server->Address();
        options.ResolvConf = m_folder / "resolv.conf";
        return options;
    }
    // Flattens the answers in the order received, so a case also checks their order. Value and
    // MailServer are joined without a separator, and only an MX record adds its preference, as in
    // "test.lan 15 mail.test.lan,10".
    static std::string Describe(const std::vector<DnsAnswer>& answers) {
        std::string out;
        for (const DnsAnswer& a : answers) {
            if (!out.empty()) out += "; ";
            out.append(a.Name).append(" ").append(std::to_string(a.Type)).append(" ");
            out.append(a.Value).append(a.MailServer);
            if (a.Type == kDnsTypeMx) out.append(",").append(std::to_string(a.Preference));
        }
        return out;
    }

    tw::test::TempFolder m_folder{"dnsquery"};
    static inline tw::test::DnsmasqServer* s_server = nullptr;
    static inline bool s_ready = false;
};

TEST_F(DnsQueryTest, AnswersByType) {
    struct Case {
        const char* name;
        const char* query;
        int32_t type;
        const char* answers;
    } cases[] = {
        {"one address", "host1.test.lan", kDnsTypeA, "host1.test.lan 1 192.0.2.10"},
        {"trailing dot", "host1.test.lan.", kDnsTypeA, "host1.test.lan 1 192.0.2.10"},
        {"two addresses", "multi.test.lan", kDnsTypeA,
         "multi.test.lan 1 192.0.2.21; multi.test.lan 1 192.0.2.22"},
        {"an alias gives the alias and the target's address", "www.test.lan", kDnsTypeA,
         "www.test.lan 5 host1.test.lan; host1.test.lan 1 192.0.2.10"},
        {"the alias itself", "www.test.lan", kDnsTypeCname, "www.test.lan 5 host1.test.lan"},
        {"mail exchanger", "test.lan", kDnsTypeMx, "test.lan 15 mail.test.lan,10"},
        {"any on an alias", "www.test.lan", kDnsTypeAny, "www.test.lan 5 host1.test.lan"},
        {"dotless name through the search suffixes", "host1", kDnsTypeA,
         "host1.test.lan 1 192.0.2.10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DnsAnswer> answers;
        std::string error;
        // A failed query ends the test here, so the remaining cases are not run; a wrong answer
        // below is recorded and the loop goes on.
        ASSERT_EQ(kDnsOk, Query(Options(), c.query, c.type, answers, error)) << error;
        EXPECT_EQ(c.answers, Describe(answers));
    }
}

TEST_F(DnsQueryTest, FailuresHaveTheirCodes) {
    struct Case {
        const char* name;
        std::string server;
        const char* query;
        int32_t code;
    } cases[] = {
        {"no such name in the zone", s_server->Address(), "nobody.test.lan", 22353},
        {"outside the zone", s_server->Address(), "example.com", 22355},
        {"nobody listening", s_server->SilentAddress(), "host1.test.lan", 22332},
        {"no server", "", "host1.test.lan", 22320},
        {"no name", s_server->Address(), "", 22324},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DnsQueryOptions options = Options();
        // Replaces the fixture's server so that each case picks its own, among them the address
        // where nobody listens. One try of 1000 ms bounds the wait for a reply that never comes.
        options.Server = c.server;
        options.TimeoutMs = 1000;
        options.Tries = 1;
        std::vector<DnsAnswer> answers;
        std::string error;
        EXPECT_EQ(c.code, Query(options, c.query, kDnsTypeA, answers, error));
        // The code alone is not enough: every failure must also leave a text in error.
        EXPECT_FALSE(error.empty());
    }
}

// Not a fixture test: it only parses a file, so it runs without root or dnsmasq. A later domain
// line replaces the earlier list instead of adding to it, and the trailing dot of "b.lan." is
// dropped.
TEST(DnsSearchSuffixesTest, TheLastSearchOrDomainLineHolds) {
    tw::test::TempFolder folder("resolv");
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> suffixes;
    } cases[] = {
        {"search list", "nameserver 10.0.0.1\nsearch a.lan b.lan.\n", {"a.lan", "b.lan"}},
        {"domain after search", "search a.lan\ndomain c.lan\n", {"c.lan"}},
        {"none", "nameserver 10.0.0.1\n", {}},
        {"comment ends the list", "search a.lan # b.lan\n", {"a.lan"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tw::test::WriteAll(folder / "resolv.conf", c.text);
        EXPECT_EQ(c.suffixes, ReadSearchSuffixes(folder / "resolv.conf"));
    }
}

}  // namespace
}  // namespace tw::platform::dns
