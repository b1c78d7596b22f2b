// Searches against a private slapd on loopback: pages past the server's size limit, the limit
// itself, binds, a server that is gone, and one that accepts and never answers.
#include "platform/ldap/LdapSearch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/MappedLibrary.h"
#include "tests/support/SilentListener.h"
#include "tests/support/SlapdServer.h"

namespace {

namespace ldap = tw::platform::ldap;

constexpr const char* kBase = "dc=test,dc=lan";

class LdapSearchTest : public ::testing::Test {
protected:
    // Loads 620 computers, ws0 to ws619, into a server that gives at most 500 entries to one
    // search but sets no bound on the total over pages. A paged search with the default size
    // therefore needs two pages, 500 and 120. If the server cannot start, the test is skipped with
    // the reason.
    void SetUp() override {
        std::string ldif =
            "dn: ou=Computers,dc=test,dc=lan\nobjectClass: organizationalUnit\n"
            "ou: Computers\n\n";
        for (int i = 0; i < 620; ++i) {
            ldif += tw::test::SlapdServer::ComputerLdif("ws" + std::to_string(i),
                                                        "ou=Computers,dc=test,dc=lan");
        }
        std::string why;
        if (!m_server.Start(kBase, ldif,
                            "sizelimit size.soft=500 size.hard=500 size.prtotal=unlimited", why)) {
            tw::test::MissingPeer(why);
            GTEST_SKIP() << why;
        }
    }
    // A query that works as it stands, bound anonymously; tests change just the fields they are
    // about. The filter leaves out the organizational unit, so the matches are exactly the 620
    // computers.
    ldap::LdapQuery Query() const {
        ldap::LdapQuery query;
        query.Uri = m_server.Uri();
        query.Base = kBase;
        query.Filter = "(objectClass=computer)";
        query.Attributes = {"cn"};
        return query;
    }

    // gtest builds a new fixture for each test, so stopping this server affects no other test.
    tw::test::SlapdServer m_server;
};

TEST_F(LdapSearchTest, PagesBringEveryEntryPastTheSizeLimit) {
    std::vector<ldap::LdapEntry> entries;
    std::string error;
    ASSERT_EQ(0, ldap::Search(Query(), entries, error)) << error;
    ASSERT_EQ(620u, entries.size());
    std::set<std::string> names;
    // Asking for "CN" also covers the lookup in another letter case. The set would come out
    // smaller than 620 if a page had been brought twice.
    for (const ldap::LdapEntry& entry : entries) names.insert(entry.First("CN"));
    EXPECT_EQ(620u, names.size());
    EXPECT_EQ("cn=ws0,ou=Computers,dc=test,dc=lan", entries.front().Dn);
}

TEST_F(LdapSearchTest, ASearchCutByTheSizeLimitFails) {
    ldap::LdapQuery query = Query();
    // Without paging the plain limit applies, and 620 matches exceed 500.
    query.PageSize = 0;
    std::vector<ldap::LdapEntry> entries;
    std::string error;
    EXPECT_EQ(4, ldap::Search(query, entries, error)) << "sizeLimitExceeded";
    EXPECT_NE(std::string::npos, error.find("Size limit exceeded")) << error;
}

TEST_F(LdapSearchTest, BindsAndAServerThatIsGone) {
    struct Case {
        const char* behaviour;
        const char* dn;
        const char* password;
        int rc;
    };
    // 49 is the LDAP code for invalid credentials.
    const Case cases[] = {{"the admin", "cn=admin,dc=test,dc=lan", "secret", 0},
                          {"a wrong password", "cn=admin,dc=test,dc=lan", "wrong", 49}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        ldap::LdapQuery query = Query();
        query.BindDn = c.dn;
        query.Password = c.password;
        std::vector<ldap::LdapEntry> entries;
        std::string error;
        EXPECT_EQ(c.rc, ldap::Search(query, entries, error)) << error;
    }
    m_server.Stop();
    std::vector<ldap::LdapEntry> entries;
    std::string error;
    // Nothing listens on the port any more. libldap connects at the first operation, so this
    // failure comes from the bind.
    EXPECT_EQ(-1, ldap::Search(Query(), entries, error)) << error;
    EXPECT_TRUE(entries.empty());
}

TEST(LdapSearch, AServerThatAcceptsAndNeverAnswersEndsWithTheTimeLimit) {
    tw::test::SilentListener silent(8);
    ASSERT_NE(0, silent.Port());
    ldap::LdapQuery query;
    query.Uri = "ldap://127.0.0.1:" + std::to_string(silent.Port());
    query.Base = kBase;
    query.NetworkTimeoutMs = 1000;
    // The connection itself succeeds here, so it is this limit, not the network time-out, that
    // ends the wait for the bind.
    query.TimeLimitS = 1;
    std::vector<ldap::LdapEntry> entries;
    std::string error;
    EXPECT_NE(0, ldap::Search(query, entries, error));
    EXPECT_NE("", error);
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(silent.WaitForClient(0)) << "the connection was open, the bind unanswered";
}

// The first search loads libldap, even one that reaches no server.
TEST(LdapSearch, TheLibraryIsLoadedByTheFirstSearchAlone) {
    // The port was free a moment ago, so the search fails to connect. Its -1, rather than the -2
    // of a failed load, shows that libldap was loaded.
    tw::test::ExpectLoadedByFirstUse(
        "libldap-2.5.so.0",
        [] {
            ldap::LdapQuery query;
            query.Uri = "ldap://127.0.0.1:" + std::to_string(tw::test::FreeLoopbackPort());
            query.Base = kBase;
            std::vector<ldap::LdapEntry> entries;
            std::string error;
            return "search " + std::to_string(ldap::Search(query, entries, error));
        },
        "search -1");
}

}  // namespace
