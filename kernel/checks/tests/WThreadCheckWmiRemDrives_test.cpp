// The removable drives check through the built probe library: the drives of a fixture /sys
// tree (TARROWIND_WMI_ROOT) on every computer of a list, computers the recording back end
// refuses, the allowed list, a library that is missing, and the computers of a private slapd.
#include "kernel/checks/WThreadCheckWmiRemDrives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "foundation/KvcRegistry.h"
#include "kernel/checks/TwADS.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SlapdServer.h"
#include "tests/support/TempFolder.h"
#include "toolkits/tests/FakeToolkitFactory.h"

namespace {

namespace fs = std::filesystem;

// The using declarations make DoCheck and ReleaseAllToolkits callable from a test, so a check runs
// on the test's own thread and needs no dispatcher. The constructor sets the path of the built
// library, and a test that wants another path must set it before its first check.
class RemDrivesThread : public CWThreadCheckWmiRemDrives {
public:
    RemDrivesThread() : CWThreadCheckWmiRemDrives(0, "CWThreadCheckWmiRemDrives000") {
        SetWmiLibraryPath(TW_KVSTWWMI_PATH);
    }
    using CWThread::ReleaseAllToolkits;
    using CWThreadCheckWmiRemDrives::DoCheck;
};

// Members are built in declaration order and destroyed in reverse. The folder must therefore stand
// before the two variables that hold its path, and the thread comes last, so it is gone before the
// variables and the folder are.
class RemDrivesCheck : public ::testing::Test {
protected:
    // The members exist before this body runs, so the files land in the folder that the variables
    // already name. Of the two disks, sda is marked fixed and sdb removable. The computers of a
    // list share this one tree, so each computer that is online shows the same sdb.
    RemDrivesCheck() {
        Backend("");
        Put("sys/block/sda/removable", "0\n");
        Put("sys/block/sda/size", "1000\n");
        Put("sys/block/sdb/removable", "1\n");
        Put("sys/block/sdb/size", "100\n");
    }
    // Writes the whole file anew: a later call drops the earlier fail lines but must repeat the
    // log line, which is why it is built in here.
    void Backend(const std::string& lines) {
        tw::test::WriteAll(m_root / "backend.txt", "log=" + (m_root / "calls.log") + "\n" + lines);
    }
    void Put(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(m_root / path).parent_path());
        tw::test::WriteAll(m_root / path, text);
    }
    // Returns the state and the explanation. Of the option characters, the first takes the
    // computers from the domain in Text5 instead of the list in Text7, the second pings before the
    // logon, and the third applies the allowed list in Text8. State 1 is a check that is met, 2
    // one that is not, 8 one that could not be carried out.
    std::pair<int32_t, std::string> Run(const char* options, const char* list,
                                        const char* allowed = "", const char* domain = "") {
        CTwNode node = checktest::MakeCheck(1, TW_CHECK_REMOVABLE_DRIVES);
        node.Cfg.Function.Text5 = domain;
        node.Cfg.Function.Text6 = options;
        node.Cfg.Function.Text7 = list;
        node.Cfg.Function.Text8 = allowed;
        m_thread.DoCheck(node);
        // This check answers through its state and explanation alone, so the data must stay empty
        // in each outcome, failures included.
        EXPECT_EQ("", node.Srvc.Result.Data.str());
        return {node.Srvc.Result.Result, node.Srvc.Result.Explanation.str()};
    }

    checktest::PrivateEnvironment m_environment;
    tw::test::TempFolder m_root{"remdrives"};
    tw::test::ScopedEnv m_rootVariable{"TARROWIND_WMI_ROOT", m_root.Path()};
    tw::test::ScopedEnv m_backend{"TARROWIND_WMI_TEST_BACKEND", m_root / "backend.txt"};
    RemDrivesThread m_thread;
};

TEST_F(RemDrivesCheck, DrivesOfEveryComputerOfTheList) {
    // Refuses the logon to db03 alone, which makes it the one offline computer in the four cases.
    Backend("fail=Connect db03\n");
    // Mixes both separators, a blank after a comma, and one name in two spellings. Four entries
    // give three computers: two online, one offline.
    const char* list = "db02, db01;DB01,db03";
    struct Case {
        const char* behaviour;
        const char* options;
        const char* allowed;
        int32_t state;
        const char* explanation;
    };
    // In the allowed list "||" parts the items and ";;" parts computer from drive. The first case
    // names db01's sdb, yet its third option is 0, so the drive is still refused. In the second,
    // "other" does not match sdb and db02:sdb remains. In the last, the leading "||" makes the
    // first item empty, so nothing after it counts.
    const Case cases[] = {
        {"no allowed list: every drive is refused", "000", "db01;;sdb", 2,
         "Removable drives not allowed: [db02:sdb; db01:sdb]; #Computers online:[2]; "
         "#Computers offline:[1]"},
        {"one computer's drive allowed", "001", "db01;;SDB||db02;;other", 2,
         "Removable drives not allowed: [db02:sdb]; #Computers online:[2]; #Computers "
         "offline:[1]"},
        {"all allowed, trimmed and without case", "001", "db01;;sdb|| DB02 ;; SDB ", 1,
         "Removable drives allowed: [db02:sdb; db01:sdb]; #Computers online:[2]; #Computers "
         "offline:[1]"},
        {"the allowed list stops at its first empty item", "001", "||db01;;sdb", 2,
         "Removable drives not allowed: [db02:sdb; db01:sdb]; #Computers online:[2]; "
         "#Computers offline:[1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const auto [state, explanation] = Run(c.options, list, c.allowed);
        EXPECT_EQ(c.state, state);
        EXPECT_EQ(c.explanation, explanation);
    }
    // The first spelling of a repeated name is the one used. A second logon to the same computer
    // would show up here as DB01.
    const std::string log = tw::test::ReadAll(m_root / "calls.log");
    EXPECT_EQ(std::string::npos, log.find("Connect DB01")) << "each computer once: " << log;

    // With sdb gone the tree holds just sda, whose removable file says 0, so the same two online
    // computers now give a success.
    fs::remove_all(m_root / "sys/block/sdb");
    auto [state, explanation] = Run("000", list);
    EXPECT_EQ(1, state);
    EXPECT_EQ("No removable drives detected; #Computers online:[2]; #Computers offline:[1]",
              explanation);
    // Without a host name the line refuses each logon. Three computers offline and none online is
    // still state 1, since no forbidden drive was seen.
    Backend("fail=Connect\n");
    std::tie(state, explanation) = Run("000", list);
    EXPECT_EQ(1, state);
    EXPECT_EQ("No removable drives detected; #Computers online:[0]; #Computers offline:[3]",
              explanation);
}

TEST_F(RemDrivesCheck, ALibraryThatCannotBeLoadedFailsTheCheck) {
    // Replaces the path from the constructor before the first check. The outcome must differ from
    // a list whose computers are all offline, which yields state 1.
    m_thread.SetWmiLibraryPath("/nonexistent/libkvstwwmi.so");
    const auto [state, explanation] = Run("000", "db01, db02");
    EXPECT_EQ(8, state) << "not every computer offline and a success";
    EXPECT_EQ("Failed to load KORVANE:WMI module", explanation);
}

TEST_F(RemDrivesCheck, TheComputersOfADirectoryDomain) {
    tw::test::SlapdServer server;
    std::string ldif =
        "dn: ou=Computers,dc=test,dc=lan\nobjectClass: organizationalUnit\n"
        "ou: Computers\n\n";
    // ws2 is stored first but the result names ws1 first: computers from a directory come back in
    // name order, while those of a list keep the order of the list.
    for (const char* name : {"ws2", "ws1"}) {
        ldif += tw::test::SlapdServer::ComputerLdif(name, "ou=Computers,dc=test,dc=lan");
    }
    std::string why;
    // GTEST_SKIP returns from the test body, so nothing below runs without a working server.
    if (!server.Start("dc=test,dc=lan", ldif, "", why)) {
        tw::test::MissingPeer(why);
        GTEST_SKIP() << why;
    }
    KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwDirectoryKey, 1);
    // The check finds the directory through this value, so it has to be written after the server
    // is up and before the first run.
    KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwDirectoryKey, "LdapUri", server.Uri().c_str(), 1);
    // With the first option set the list must not be read: "ignored" appears neither among the
    // drives nor in the offline count.
    auto [state, explanation] = Run("100", "ignored", "", "test.lan");
    EXPECT_EQ(2, state);
    EXPECT_EQ(
        "Removable drives not allowed: [ws1:sdb; ws2:sdb]; #Computers online:[2]; "
        "#Computers offline:[0]",
        explanation);
    // Parentheses and the asterisk have a meaning in an LDAP search filter. They must count as
    // plain characters of the domain name, so these domains find nothing, and the message repeats
    // them as given.
    for (const char* domain : {"test.lan)(cn=*", "*", "other.lan"}) {
        SCOPED_TRACE(domain);
        std::tie(state, explanation) = Run("100", "", "", domain);
        EXPECT_EQ(8, state);
        EXPECT_EQ(std::string("Failed to retrieve list of computers from domain [") + domain + "]",
                  explanation);
    }
    // A directory that does not answer is a failure with state 8, not an empty list of computers
    // that would pass with state 1.
    server.Stop();
    std::tie(state, explanation) = Run("100", "", "", "test.lan");
    EXPECT_EQ(8, state);
    EXPECT_EQ("Failed to retrieve list of computers from domain [test.lan]", explanation);
}

TEST_F(RemDrivesCheck, TheComputersOfADirectoryConfiguredOtherwise) {
    // Computers below nested units, and no anonymous bind: the account of BindDn reads them.
    tw::test::SlapdServer server;
    std::string ldif;
    // Site1 comes before Servers because an LDAP entry can be added only below a parent that
    // already exists.
    for (const char* unit : {"ou=Site1,dc=corp,dc=lan", "ou=Servers,ou=Site1,dc=corp,dc=lan",
                             "ou=Desks,dc=corp,dc=lan"}) {
        // Cuts out the unit's name: "ou=Site1,dc=corp,dc=lan" has its first comma at index 8, so 8
        // - 3 = 5 characters after "ou=" give "Site1".
        const std::string name(unit + 3, std::string(unit).find(',') - 3);
        ldif +=
            std::string("dn: ") + unit + "\nobjectClass: organizationalUnit\nou: " + name + "\n\n";
    }
    ldif += tw::test::SlapdServer::ComputerLdif("srv1", "ou=Servers,ou=Site1,dc=corp,dc=lan");
    ldif += tw::test::SlapdServer::ComputerLdif("desk1", "ou=Desks,dc=corp,dc=lan");
    std::string why;
    if (!server.Start("dc=corp,dc=lan", ldif, "disallow bind_anon", why)) {
        tw::test::MissingPeer(why);
        GTEST_SKIP() << why;
    }
    KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwDirectoryKey, 1);
    KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwDirectoryKey, "LdapUri", server.Uri().c_str(), 1);
    const std::string failed = "Failed to retrieve list of computers from domain [corp.lan]";
    // The bind that works comes first, so the two failures after it also show that its computers
    // are not reused.
    const struct {
        const char* behaviour;
        const char* dn;
        const char* password;
        int32_t state;
        std::string explanation;
    } cases[] = {
        {"the admin's bind", "cn=admin,dc=corp,dc=lan", "secret", 2,
         "Removable drives not allowed: [desk1:sdb; srv1:sdb]; #Computers online:[2]; "
         "#Computers offline:[0]"},
        {"a wrong password", "cn=admin,dc=corp,dc=lan", "wrong", 8, failed},
        {"an anonymous bind refused", "", "", 8, failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Both values are written in each round, as an account left over from the round before
        // would hide the anonymous case.
        KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwDirectoryKey, "BindDn", c.dn, 1);
        // The stored password is the scrambled form, except that an empty one is written as it is.
        // The temporary behind c_str() lives until the end of this full expression, thus through
        // the call.
        KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwDirectoryKey, "BindPassword",
                          *c.password != '\0' ? TwScramblePassword(c.password).c_str() : "", 1);
        const auto [state, explanation] = Run("100", "", "", "corp.lan");
        EXPECT_EQ(c.state, state);
        EXPECT_EQ(c.explanation, explanation);
    }
}

}  // namespace

namespace {

// Every network object a fake; the ping answers for the hosts named only.
class AnsweringFactory : public FakeToolkitFactory {
public:
    // Holds a reference to the factory's set of hosts, not a copy, so the factory must outlive
    // each ping object it has made.
    class AnsweringPing : public FakeBrennix<BrennixIcmp> {
    public:
        AnsweringPing(FakeToolkitFactory& factory, const std::set<std::string>& answering)
            : FakeBrennix<BrennixIcmp>(factory, "BrennixIcmp"), m_answering(answering) {}
        void Clear() override { m_last = 0; }
        // Records the host before deciding, so hosts that do not answer are listed too. The result
        // is kept for GetLastError, and the timeout is not used.
        int32_t Ping(const char* host, int32_t) override {
            m_factory.Record("ping", host);
            m_last = m_answering.count(host) != 0 ? 0 : kNoAnswer;
            return m_last;
        }
        int32_t GetLastError() const override { return m_last; }

    private:
        const std::set<std::string>& m_answering;
        int32_t m_last = 0;
    };
    static constexpr int32_t kNoAnswer = 11010;

    std::unique_ptr<BrennixIcmp> CreateBrennixIcmp() override {
        return std::make_unique<AnsweringPing>(*this, answering);
    }
    // To be filled before the run; a host that is missing here counts as not answering.
    std::set<std::string> answering;
};

TEST_F(RemDrivesCheck, ComputersThatDoNotAnswerThePingAreOfflineWithoutALogon) {
    AnsweringFactory factory;
    factory.answering = {"db01"};
    m_thread.SetToolkitFactory(&factory);
    // The thread's objects go before the factory that made them, also after a failure.
    struct Release {
        RemDrivesThread& thread;
        // As a local declared after the factory, this object is destroyed first, on an early
        // return as well. The thread is a fixture member and outlives both.
        ~Release() { thread.ReleaseAllToolkits(); }
    } release{m_thread};
    const auto [state, explanation] = Run("010", "db01, db02");
    EXPECT_EQ(2, state);
    EXPECT_EQ(
        "Removable drives not allowed: [db01:sdb]; #Computers online:[1]; #Computers "
        "offline:[1]",
        explanation);
    EXPECT_EQ(std::vector<std::string>({"db01", "db02"}), factory.Objects("ping"));
    const std::string log = tw::test::ReadAll(m_root / "calls.log");
    // Shows that the log was written at all; without it, the missing db02 below would prove
    // nothing.
    EXPECT_NE(std::string::npos, log.find("Connect db01"));
    EXPECT_EQ(std::string::npos, log.find("Connect db02")) << log;
}

}  // namespace
