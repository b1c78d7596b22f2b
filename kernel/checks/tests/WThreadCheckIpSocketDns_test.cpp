// The DNS check through the real DNS object against dnsmasq, the authoritative server of a test
// zone on port 53 of a loopback address of its own: answers by type and how they match the
// expected list, aliases, a dotless name, and the server's and the network's failures. Then
// against unbound serving local data, which answers an alias without its target and a query of
// any type with nothing, and whose large answers need TCP; and a check without a name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "config/TwNames.h"
#include "kernel/checks/tests/SocketCheckFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DnsmasqServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UnboundServer.h"

namespace {

using checktest::MakeCheck;
using checktest::SocketCheckTest;

// Both suites build their nodes here, so the slot layout stands in one place: Text5 is the server
// to ask, Text6 the options, Text7 the name to query and Text8 the expected answers, with ||
// between them when there are several. Empty strings are stored as given, because some cases test
// how the check reports a missing server or name.
CTwNode DnsNode(const std::string& server, const char* options, const char* name,
                const char* expected) {
    CTwNode node = MakeCheck(36, TW_CHECK_DNS);
    node.Cfg.Function.Text5.Set(server.c_str());
    node.Cfg.Function.Text6.Set(options);
    node.Cfg.Function.Text7.Set(name);
    node.Cfg.Function.Text8.Set(expected);
    return node;
}

// One dnsmasq serves every test of this suite. The server is started before the first test and its
// success kept in s_ready, and SetUp then decides for each test whether it is skipped, fails or
// runs. Test bodies may therefore use s_server without a null check.
class DnsCheckTest : public SocketCheckTest {
protected:
    static void SetUpTestSuite() {
        // SetUp skips on these same two conditions. They have to stay in step: a further early
        // return here would leave s_server null, and SetUp would then dereference it for the log.
        if (!tw::test::DnsmasqServer::Installed() || ::geteuid() != 0) return;
        s_server = new tw::test::DnsmasqServer();
        // The outcome is only stored here. SetUp asserts it, so that a failed start shows up in
        // each test together with the server's log.
        s_ready = s_server->Start(tw::test::DnsTestZoneRecords());
    }
    static void TearDownTestSuite() {
        // The pointer is still null when the server was never created, and deleting null does
        // nothing. Clearing it afterwards lets a repeated run of the suite begin from the same
        // state.
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        // The base goes first because googletest calls TearDown even after a skip in SetUp, and
        // the base should be set up by then.
        SocketCheckTest::SetUp();
        if (!tw::test::DnsmasqServer::Installed()) {
            tw::test::MissingPeer("dnsmasq");
            GTEST_SKIP() << "dnsmasq is not installed";
        }
        if (::geteuid() != 0)
            GTEST_SKIP() << tw::test::MissingPeer("dnsmasq on port 53 needs root");
        // Reached only with dnsmasq installed and root rights, so s_server is set. A fatal failure
        // in SetUp keeps the test body from running against a dead server.
        ASSERT_TRUE(s_ready) << s_server->Log();
    }

    static CTwNode Node(const std::string& server, const char* options, const char* name,
                        const char* expected) {
        return DnsNode(server, options, name, expected);
    }

    // dnsmasq rotates the addresses of a name from one answer to the next.
    static std::string InListedOrder(std::string explanation) {
        const std::string rotated = "192.0.2.22 (A); 192.0.2.21 (A)";
        const size_t at = explanation.find(rotated);
        if (at != std::string::npos) {
            explanation.replace(at, rotated.size(), "192.0.2.21 (A); 192.0.2.22 (A)");
        }
        return explanation;
    }

    static inline tw::test::DnsmasqServer* s_server = nullptr;
    static inline bool s_ready = false;
};

TEST_F(DnsCheckTest, AnswersAreMatchedAgainstTheExpectedList) {
    // A dotless name takes the search suffixes of this file, never its name server.
    tw::test::TempFolder folder("dnscheck");
    // The suffix that gives host1.test.lan stands second, so the dotless case also covers going on
    // past the first suffix. The name server listed here is not the one in Text5; a check that
    // asked it would miss the answers expected below.
    tw::test::WriteAll(folder / "resolv.conf",
                       "nameserver 192.0.2.99\nsearch other.lan test.lan\n");
    // Declared after the folder and so destroyed before it: the variable stops pointing at the
    // file before the folder object goes.
    const tw::test::ScopedEnv resolvConf("TARROWIND_RESOLV_CONF", folder / "resolv.conf");
    const struct {
        const char* name;
        // The letter picks the record type: A addresses, C the alias, M mail exchangers, X any;
        // lower case works too, and an empty string gives addresses. The digit matters for a list:
        // for answers .21 and .22, the list .22||.99 matches one of two, which is state 2 under
        // A0, where every answer must match, and state 1 under a1, where one is enough.
        const char* options;
        const char* query;
        // Names are compared without regard to case: HOST1.test.lan matches the answer
        // host1.test.lan. The order of a list does not matter either, as .22||.21 matches both
        // answers.
        const char* expected;
        int32_t state;
        // A single expected value is reported as matched or not matched, a list as a count such as
        // "1 response(s) out of 2". Failures of the query itself start with "DNS:" and show no
        // response.
        const char* explanation;
    } cases[] = {
        {"one of two answers expected", "", "multi.test.lan", "192.0.2.22", 1,
         "DNS server queried, response string matched, response=[192.0.2.21 (A); 192.0.2.22 "
         "(A)]"},
        {"two expected, both answers listed", "A0", "multi.test.lan", "192.0.2.22||192.0.2.21", 1,
         "DNS server queried, 2 response(s) out of 2 responses matched, response=[192.0.2.21 (A); "
         "192.0.2.22 (A)]"},
        {"two expected, every answer must match", "A0", "multi.test.lan", "192.0.2.22||192.0.2.99",
         2,
         "DNS server queried, 1 response(s) out of 2 responses matched, response=[192.0.2.21 (A); "
         "192.0.2.22 (A)]"},
        {"two expected, one match suffices", "a1", "multi.test.lan", "192.0.2.22||192.0.2.99", 1,
         "DNS server queried, 1 response(s) out of 2 responses matched, response=[192.0.2.21 (A); "
         "192.0.2.22 (A)]"},
        {"an alias reaches the target's address", "A", "www.test.lan", "192.0.2.10", 1,
         "DNS server queried, response string matched, response=[192.0.2.10 (A)]"},
        {"the alias itself", "C", "www.test.lan", "host1.test.lan", 1,
         "DNS server queried, response string matched, response=[host1.test.lan (CNAME)]"},
        {"mail exchanger", "M", "test.lan", "mail.test.lan", 1,
         "DNS server queried, response string matched, response=[mail.test.lan (MX,10)]"},
        {"any on an alias", "X", "www.test.lan", "HOST1.test.lan", 1,
         "DNS server queried, response string matched, response=[host1.test.lan (CNAME)]"},
        {"a dotless name through the search suffixes", "A", "host1", "192.0.2.10", 1,
         "DNS server queried, response string matched, response=[192.0.2.10 (A)]"},
        {"an answer not listed", "A", "host1.test.lan", "192.0.2.99", 2,
         "DNS server queried, response not matched, response=[192.0.2.10 (A)]"},
        {"no such name in the zone", "A", "nobody.test.lan", "192.0.2.10", 2,
         "DNS: name error, the domain name does not exist"},
        {"outside the zone", "A", "example.com", "192.0.2.10", 2,
         "DNS: refused, the DNS server refuses to perform the operation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CTwNode> result =
            Run(Node(s_server->Address(), c.options, c.query, c.expected));
        // The lines below dereference the result, so a null one ends the whole test, including the
        // cases still to come.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result);
        // This check leaves Data empty on success as well as on failure; what it found is told in
        // the explanation alone.
        EXPECT_STREQ("", result->Srvc.Result.Data.c_str());
        // InListedOrder returns a std::string, so this compares the text and not two pointers.
        EXPECT_EQ(c.explanation, InListedOrder(result->Srvc.Result.Explanation.c_str()));
        // The end time is taken from the fixture's clock, and failed checks must carry it too.
        EXPECT_EQ(result->Srvc.Result.EndTime, static_cast<int32_t>(m_clock.Now()));
    }
}

TEST_F(DnsCheckTest, NoServerAndASilentOneAreErrors) {
    const struct {
        const char* name;
        // A std::string rather than a pointer, so the table keeps its own copy of the silent
        // address. An empty server is reported differently from one that does not answer, although
        // both give state 2.
        std::string server;
        const char* explanation;
    } cases[] = {
        {"no server", "", "DNS: no DNS server specified"},
        {"nobody listening", s_server->SilentAddress(), "DNS: query timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CTwNode> result = Run(Node(c.server, "A", "host1.test.lan", "192.0.2.10"));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(2, result->Srvc.Result.Result);
        EXPECT_STREQ("", result->Srvc.Result.Data.c_str());
        EXPECT_STREQ(c.explanation, result->Srvc.Result.Explanation.c_str());
    }
}

// ---- unbound -------------------------------------------------------------------------------

class DnsCheckUnboundTest : public SocketCheckTest {
protected:
    static void SetUpTestSuite() {
        // The same conditions as in SetUp below, for the same reason as in the dnsmasq suite:
        // s_server must be set whenever SetUp gets as far as its assertion.
        if (!tw::test::UnboundServer::Installed() || ::geteuid() != 0) return;
        s_server = new tw::test::UnboundServer();
        s_ready = s_server->StartOnPort53(tw::test::UnboundTestZoneRecords());
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        SocketCheckTest::SetUp();
        if (!tw::test::UnboundServer::Installed()) {
            GTEST_SKIP() << tw::test::MissingPeer("unbound is not installed");
        }
        if (::geteuid() != 0)
            GTEST_SKIP() << tw::test::MissingPeer("unbound on port 53 needs root");
        ASSERT_TRUE(s_ready) << s_server->Log();
    }

    // These are separate from the members of the same names in DnsCheckTest; each suite creates
    // and deletes its own server.
    static inline tw::test::UnboundServer* s_server = nullptr;
    static inline bool s_ready = false;
};

TEST_F(DnsCheckUnboundTest, LocalDataAnswersAreMatched) {
    const struct {
        const char* name;
        const char* options;
        const char* query;
        // For big.test.lan the one expected address has to be found among forty, so the case fails
        // if the check is content with a reply cut short over UDP.
        const char* expected;
        // A name that is empty or only blanks is also state 2, with a message of its own that
        // lacks the "DNS:" prefix.
        int32_t state;
        const char* explanation;  // null: not compared (forty addresses in any order)
    } cases[] = {
        {"an address", "A", "host1.test.lan", "192.0.2.10", 1,
         "DNS server queried, response string matched, response=[192.0.2.10 (A)]"},
        {"an alias answered alone reaches the target's address", "A", "www.test.lan", "192.0.2.10",
         1, "DNS server queried, response string matched, response=[192.0.2.10 (A)]"},
        {"an alias of an alias", "A", "web.test.lan", "192.0.2.10", 1,
         "DNS server queried, response string matched, response=[192.0.2.10 (A)]"},
        {"the alias itself", "C", "web.test.lan", "www.test.lan", 1,
         "DNS server queried, response string matched, response=[www.test.lan (CNAME)]"},
        {"mail exchanger", "M", "test.lan", "mail.test.lan", 1,
         "DNS server queried, response string matched, response=[mail.test.lan (MX,10)]"},
        {"any: the addresses", "X", "host1.test.lan", "192.0.2.10", 1,
         "DNS server queried, response string matched, response=[192.0.2.10 (A)]"},
        {"any: the mail exchanger", "X", "test.lan", "mail.test.lan", 1,
         "DNS server queried, response string matched, response=[mail.test.lan (MX,10)]"},
        {"an answer that needs TCP", "A", "big.test.lan", "198.51.100.7", 1, nullptr},
        {"no such name in the zone", "A", "nobody.test.lan", "192.0.2.10", 2,
         "DNS: name error, the domain name does not exist"},
        {"a refused zone", "A", "www.refused.lan", "192.0.2.10", 2,
         "DNS: refused, the DNS server refuses to perform the operation"},
        {"no name to query", "A", "", "192.0.2.10", 2, "The DNS check has no name to query"},
        {"blanks are no name", "A", "  ", "192.0.2.10", 2, "The DNS check has no name to query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CTwNode> result =
            Run(DnsNode(s_server->Address(), c.options, c.query, c.expected));
        ASSERT_NE(result, nullptr);
        // The explanation is added to the failure message because the TCP case does not compare
        // it, and the state alone would not tell what went wrong.
        EXPECT_EQ(c.state, result->Srvc.Result.Result) << result->Srvc.Result.Explanation.c_str();
        EXPECT_STREQ("", result->Srvc.Result.Data.c_str());
        // EXPECT_STREQ treats null as different from every string, so the case without an expected
        // text has to be left out here.
        if (c.explanation != nullptr) {
            EXPECT_STREQ(c.explanation, result->Srvc.Result.Explanation.c_str());
        }
        EXPECT_EQ(result->Srvc.Result.EndTime, static_cast<int32_t>(m_clock.Now()));
    }
}

}  // namespace
