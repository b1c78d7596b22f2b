// The computer lists of the removable drives check: parsing, order and equality, the directory
// base and domain texts, and the computers of a private slapd.
#include "kernel/checks/ServerList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/KvcRegistry.h"
#include "kernel/checks/TwADS.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "tests/support/SlapdServer.h"

namespace {

// Checks the computer lists, from parsing and sorting to filling them from a directory. Names
// walks a list with its own GetFirst and GetNext cursor and returns names or descriptions, so that
// whole lists can be compared at once. The text tests need no server. Those of TwADSTest start a
// private slapd, store its address in the registry and then call ListComputers; they are skipped
// when the server cannot start.
std::vector<std::string> Names(CServerList& list, bool descriptions = false) {
    std::vector<std::string> names;
    for (CKvcBase* base = list.GetFirst(); base != nullptr; base = list.GetNext()) {
        const auto* item = static_cast<const CServerListItem*>(base);
        names.push_back(descriptions ? item->GetDescription().str() : item->GetName().str());
    }
    return names;
}

TEST(ServerList, ParsingKeepsTheOrderAndDropsRepeats) {
    CServerList list;
    // Both separators work and blanks around a name go. "db01" repeats "DB01" without case and is
    // dropped, the first spelling stays, and the empty field between the two commas ends the
    // parse, so "later" is not read.
    list.Parse(" web01 ;10.0.0.10, DB01,db01;10.0.0.9,, later");
    EXPECT_EQ(std::vector<std::string>({"web01", "10.0.0.10", "DB01", "10.0.0.9"}), Names(list))
        << "up to the first empty field, each computer once";
    // Parsing gives an item its name with a capital first letter as description.
    EXPECT_EQ("Web01", Names(list, true)[0]);
    // Parsing replaces the content, so an empty text empties the list.
    list.Parse("");
    EXPECT_EQ(0, list.GetCount());
}

TEST(ServerList, AddressesSortByTheirOctetsAndNamesWithoutCase) {
    CServerList list;
    list.Parse("10.0.0.10;10.0.0.9,9.255.255.255");
    list.Sort();
    EXPECT_EQ(std::vector<std::string>({"9.255.255.255", "10.0.0.9", "10.0.0.10"}), Names(list));
    list.Parse("zeta,Alpha;beta");
    list.Sort();
    EXPECT_EQ(std::vector<std::string>({"Alpha", "beta", "zeta"}), Names(list));
    struct Case {
        const char* a;
        const char* b;
        // Both directions are checked because 0 and 0 is a valid outcome, as for "Server" and
        // "server". An address against a name is compared as text: "1" comes before "s".
        int greater;
        int less;
    };
    const Case cases[] = {
        {"10.0.0.10", "10.0.0.9", 1, 0},
        {"10.0.0.9", "10.0.0.10", 0, 1},
        {"10.0.007.1", "10.0.7.9", 0, 0},  // equal numbers, different texts: the rest unread
        {"10.0.0.1", "10.0.0.1", 0, 0},
        {"10.0.0", "10.0.0.0", 0, 1},  // three fields: a name, compared as text
        {"10.0.0.1", "server", 0, 1},
        {"Server", "server", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const CServerListItem a(c.a, ""), b(c.b, "");
        EXPECT_EQ(c.greater, a.IsGreater(&b));
        EXPECT_EQ(c.less, a.IsLess(&b));
    }
    const CServerListItem item("Srv", "srv.test.lan", 3, 4);
    // The caller owns the clone, so the smart pointer has to delete it. Description and numbers
    // are compared one by one and not left to IsEqual.
    std::unique_ptr<CKvcBase> clone(item.Clone());
    const auto* copy = static_cast<const CServerListItem*>(clone.get());
    EXPECT_EQ(1, copy->IsEqual(&item));
    EXPECT_EQ("srv.test.lan", copy->GetDescription().str());
    EXPECT_EQ(3, copy->GetNumber1());
    EXPECT_EQ(4, copy->GetNumber2());
}

// Each label becomes one dc part and empty labels are skipped, so stray dots do no harm.
// Characters such as a parenthesis, comma or equals sign are refused, since they would change the
// meaning of a base or filter built from the text.
TEST(TwADSTexts, TheBaseTakesOnlyHostNameLabels) {
    struct Case {
        const char* domain;
        int rc;
        const char* base;
    };
    const Case cases[] = {
        {"test.lan", 0, "dc=test,dc=lan"},
        {".corp..example.com.", 0, "dc=corp,dc=example,dc=com"},
        {"my-site.lan", 0, "dc=my-site,dc=lan"},
        {"*", -1, ""},
        {"a)(objectClass=*", -1, ""},
        {"test.lan,dc=evil", -1, ""},
        {"-bad.lan", -1, ""},
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        // The old value shows that a refused domain also clears the base.
        CKvcString base = "old";
        EXPECT_EQ(c.rc, CTwADS::BuildLdapQuery(c.domain, base));
        EXPECT_EQ(c.base, base.str());
    }
}

// The dc parts are joined with dots, whatever their case and with a blank allowed after the comma.
// A name without any dc part gives an empty domain.
TEST(TwADSTexts, TheDomainOfADnIgnoresCase) {
    struct Case {
        const char* dn;
        const char* domain;
    };
    const Case cases[] = {
        {"CN=ws01,OU=Computers,DC=corp,DC=example,DC=com", "corp.example.com"},
        {"cn=ws01,ou=Computers,dc=test,dc=lan", "test.lan"},
        {"cn=ws01, Dc=test, dC=lan", "test.lan"},
        {"cn=ws01,o=Test", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dn);
        CKvcString out;
        EXPECT_EQ(c.domain, CTwADS::DomainFromDn(c.dn, out).str());
    }
}

// A directory of the test's own, named in the registry's directory settings.
class TwADSTest : public ::testing::Test {
protected:
    // Returns false with the reason in m_skip and does not skip by itself: GTEST_SKIP only leaves
    // the function it stands in, so the test body has to use it.
    bool StartDirectory(const std::string& ldif, const std::string& limits = "") {
        std::string why;
        if (!m_server.Start("dc=test,dc=lan", ldif, limits, why)) {
            tw::test::MissingPeer(why);
            m_skip = why;
            return false;
        }
        UseUri(m_server.Uri());
        return true;
    }
    void UseUri(const std::string& uri) {
        KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwDirectoryKey, 1);
        KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwDirectoryKey, "LdapUri", uri.c_str(), 1);
    }
    static std::string Computers(const std::string& parent, int count, const char* stem = "ws") {
        // The parent must begin with "ou=". For "ou=Servers,dc=test,dc=lan" the comma is at 10, so
        // 7 characters from position 3 give "Servers". The unit's record comes before its
        // computers because a directory entry needs its parent to exist.
        std::string ldif = "dn: " + parent + "\nobjectClass: organizationalUnit\nou: " +
                           parent.substr(3, parent.find(',') - 3) + "\n\n";
        for (int i = 0; i < count; ++i) {
            ldif += tw::test::SlapdServer::ComputerLdif(stem + std::to_string(i), parent);
        }
        return ldif;
    }

    checktest::PrivateEnvironment m_environment;
    tw::test::SlapdServer m_server;
    std::string m_skip;
};

TEST_F(TwADSTest, ComputersWithTheirDomainsSorted) {
    // The printer shares a unit with two servers but is of class device, so it must not appear in
    // the list.
    const std::string ldif = Computers("ou=Servers,dc=test,dc=lan", 2, "srv") +
                             Computers("ou=Computers,dc=test,dc=lan", 2) +
                             "dn: cn=printer1,ou=Servers,dc=test,dc=lan\nobjectClass: device\n"
                             "cn: printer1\n\n";
    if (!StartDirectory(ldif)) GTEST_SKIP() << m_skip;
    CTwADS directory;
    CServerList list;
    ASSERT_EQ(0, directory.ListComputers("test.lan", list));
    EXPECT_EQ(std::vector<std::string>({"srv0", "srv1", "ws0", "ws1"}), Names(list))
        << "computers only, sorted";
    EXPECT_EQ(std::vector<std::string>(
                  {"srv0.test.lan", "srv1.test.lan", "ws0.test.lan", "ws1.test.lan"}),
              Names(list, true));
}

TEST_F(TwADSTest, EveryComputerPastTheServersSizeLimit) {
    // 620 entries exceed the 500 that one plain search may return, while the total over paged
    // searches is unlimited. The full count is reached only by fetching page after page.
    if (!StartDirectory(Computers("ou=Computers,dc=test,dc=lan", 620),
                        "sizelimit size.soft=500 size.hard=500 size.prtotal=unlimited")) {
        GTEST_SKIP() << m_skip;
    }
    CTwADS directory;
    CServerList list;
    ASSERT_EQ(0, directory.ListComputers("test.lan", list));
    EXPECT_EQ(620, list.GetCount());
}

TEST_F(TwADSTest, FailuresOfTheDirectory) {
    if (!StartDirectory("")) GTEST_SKIP() << m_skip;
    CTwADS directory;
    CServerList list;
    ASSERT_EQ(0, directory.ListComputers("test.lan", list));
    // A base without computers is no failure: the call returns 0 and the list holds localhost
    // alone.
    EXPECT_EQ(std::vector<std::string>({"localhost"}), Names(list)) << "no computer entry";

    EXPECT_EQ(-1, directory.ListComputers("test.lan)(cn=*", list)) << "not a domain name";
    // The list still held localhost from the call before, so this shows that a refused name
    // empties it.
    EXPECT_EQ(0, list.GetCount());
    EXPECT_NE(0, directory.ListComputers("other.lan", list)) << "no such base: noSuchObject";

    // The same directory object has already answered a search, so this covers a server lost
    // between two calls.
    m_server.Stop();
    EXPECT_EQ(-1, directory.ListComputers("test.lan", list)) << "the server is gone";
    EXPECT_EQ(0, list.GetCount());
}

}  // namespace
