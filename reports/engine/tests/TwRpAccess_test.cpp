// The report engine run by desktop users: a member of the engine's group reads the
// configuration and the statistics that root's engine wrote (no writer open) and writes its
// reports and its log below its own home; a user outside the group is refused at the
// configuration. Runs as root only (it makes an account and a group).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "reports/engine/TwRpTallyforge.h"
#include "reports/engine/tests/EngineFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestGroup.h"

namespace {

namespace fs = std::filesystem;
using tw::test::ChildProcess;

using tw::test::RunAccountCommand;

// Checks who can use an installed engine by running it under other accounts. SetUp fills the
// statistics, closes the databases, makes a group and a member, hands the root to the host setup
// script and then adds the definitions. ReportAs forks a child that gives up root, runs the three
// reports and sends its result code back through a pipe. The account and the group exist on the
// real machine for the length of the test, so TearDown removes them by the flags SetUp left.
class EngineAccess : public twrptest::EngineFixture {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "making a user and a group needs root";
        EngineFixture::SetUp();
        // The base SetUp may have stopped half-way and left m_stats null, which the next statement
        // would use.
        if (HasFatalFailure()) return;
        // The kernel's statistics writer keeps the file in write-ahead mode.
        ASSERT_EQ(1, m_stats->MoveFirst("PRAGMA journal_mode=WAL"));
        m_stats->CloseRecordset();
        // The reported period is 1000000 to 1086399. Check 3 is fine before it, goes down one hour
        // into it at 1003600 and is fine again only after it. Check 40 has rows only outside the
        // period, at 900000 and 1100000.
        twrptest::InsertRows(*m_stats, {{900000, 3, 1, "ok"},
                                        {1000000 + 3600, 3, 3, "down"},
                                        {1100000, 3, 1, "ok"},
                                        {900000, 40, 1, "ok"},
                                        {1100000, 40, 1, "ok"}});
        // Every writer closes: the engine is stopped while the users report.
        m_stats.reset();
        m_admin.reset();
        // The process ID keeps the names of test processes running side by side on one machine
        // apart.
        const std::string tag = std::to_string(::getpid());
        m_group = "twrpg" + tag;
        m_user = "twrp" + tag;
        ASSERT_EQ(0, RunAccountCommand({"/usr/sbin/groupadd", m_group}, m_base / "accounts.log"))
            << tw::test::ReadAll(m_base / "accounts.log");
        // Set only after groupadd has succeeded, so that TearDown does not delete a group this
        // test did not make.
        m_groupMade = true;
        // No home is created (-M); ReportAs makes it later and gives it to the user. The engine's
        // group is a supplementary one (-G), so the child gets it through initgroups.
        ASSERT_EQ(0, RunAccountCommand({"/usr/sbin/useradd", "-M", "-d", m_base / "member", "-s",
                                        "/usr/sbin/nologin", "-G", m_group, m_user},
                                       m_base / "accounts.log"))
            << tw::test::ReadAll(m_base / "accounts.log");
        m_userMade = true;
        // The temporary folder of the test stands where /opt would: open to everyone.
        fs::permissions(m_base.Path(), fs::perms(0755));
        // Needs the group to exist, as it is passed by name. The definitions and stylesheets are
        // written after it has run.
        ASSERT_EQ(0, ChildProcess().Run({"/bin/bash", TW_SETUP_HOST, m_root, m_group},
                                        m_base / "setup.log"))
            << tw::test::ReadAll(m_base / "setup.log");
        WriteDefinitions();
    }

    void TearDown() override {
        // Also runs after a skip, where both flags are false and nothing is deleted. The user goes
        // first, then the group.
        if (m_userMade) RunAccountCommand({"/usr/sbin/userdel", m_user}, m_base / "accounts.log");
        if (m_groupMade)
            RunAccountCommand({"/usr/sbin/groupdel", m_group}, m_base / "accounts.log");
        EngineFixture::TearDown();
    }

    void WriteDefinitions() {
        // One whole day with both ends included: 1000000 + 86399 = 1086399.
        const std::string period = "<fromsecs>1000000</fromsecs><tosecs>1086399</tosecs>";
        WriteDefinition("a.rep",
                        "<type>Availability</type><format>CSV</format><outfile>a.csv"
                        "</outfile>" +
                            period);
        WriteDefinition("d.rep",
                        "<type>Detail</type><format>XML</format><outfile>d.xml"
                        "</outfile>" +
                            period);
        WriteDefinition("h.rep",
                        "<type>Availability</type><format>HTML</format><outfile>h.htm"
                        "</outfile>" +
                            period);
        fs::copy(TW_STYLESHEETS, m_root + "Report Definitions/stylesheets",
                 fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    }

    // Runs the three reports as the user (with the user's own groups) in a child; the first
    // failing code, 0 when all were written.
    int32_t ReportAs(const std::string& user, const std::string& home) {
        // getpwnam returns storage that a later call may overwrite, so both IDs are copied out at
        // once.
        const passwd* entry = ::getpwnam(user.c_str());
        if (entry == nullptr) return -1;
        const uid_t uid = entry->pw_uid;
        const gid_t gid = entry->pw_gid;
        // Root makes the home and then gives it away. The recursive iterator does not visit the
        // starting folder itself, which is why that one gets a chown of its own.
        fs::create_directories(home + "/docs");
        for (const auto& path : fs::recursive_directory_iterator(home))
            (void)::chown(path.path().c_str(), uid, gid);
        (void)::chown(home.c_str(), uid, gid);
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return -1;
        // Giving up root cannot be undone, so it happens in a child and the test process stays
        // root for its clean-up. The child leaves through _exit, which keeps the fixture's
        // destructors from running a second time there.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            // Negative codes come from this helper, not from the engine: -1 for an unknown user or
            // no pipe, -2 when the child could not change its identity, -3 when no complete answer
            // arrived.
            int32_t rc = -2;
            // The order matters: setting the groups needs root, so setuid comes last. If one step
            // fails, the engine is not run at all, rather than with too many rights.
            if (::initgroups(user.c_str(), gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
                ::setenv("HOME", home.c_str(), 1);
                ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
                ::setenv("XDG_DOCUMENTS_DIR", (home + "/docs").c_str(), 1);
                ::setenv("TMPDIR", home.c_str(), 1);
                // Created only now, so that it sees the user's identity and folders from the
                // start.
                CTwRpTallyforge engine(1);
                rc = engine.Initialize();
                for (const char* name : {"a.rep", "d.rep", "h.rep"}) {
                    if (rc != 0) break;
                    rc = engine.LoadReportDefinition(
                        (m_root + "Report Definitions/" + name).c_str());
                    if (rc == 0) rc = engine.Generate();
                }
            }
            (void)!::write(pipeFds[1], &rc, sizeof rc);
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        // The parent has closed its own writing end by now, so a child that dies without an answer
        // gives end of file here instead of a read that waits forever.
        int32_t rc = -3;
        if (pid < 0 || ::read(pipeFds[0], &rc, sizeof rc) != sizeof rc) rc = -3;
        ::close(pipeFds[0]);
        // Collects the child, so that it does not remain as a zombie.
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        return rc;
    }

    std::string m_group;
    std::string m_user;
    bool m_groupMade = false;
    bool m_userMade = false;
};

// Both accounts meet the same installation and run the same three reports; the difference under
// test is the membership in the engine's group.
TEST_F(EngineAccess, AMemberReportsAndAnOutsiderIsRefused) {
    const std::string member = m_base / "member";
    ASSERT_EQ(0, ReportAs(m_user, member));
    for (const char* name : {"a.csv", "d.xml", "h.htm"}) {
        SCOPED_TRACE(name);
        const std::string report = tw::test::ReadAll(member + "/docs/My Reports/" + name);
        // "web" is the name of check 3, so finding it shows that the configuration or the
        // statistics were really read, whatever the format.
        EXPECT_NE(std::string::npos, report.find("web")) << report;
    }
    const std::string log = tw::test::ReadAll(member + "/state/tarrowind/Tallyforge.log");
    EXPECT_NE(std::string::npos, log.find("Report generation completed.")) << log;
    EXPECT_EQ(0700u, static_cast<unsigned>(fs::status(member + "/state/tarrowind").permissions()));
    EXPECT_FALSE(fs::exists(m_root + "Logs/Tallyforge.log"))
        << "the engine's Logs are not the user's";

    // The outsider gets a writable home as well, so a refusal cannot come from a missing place for
    // output.
    const std::string outsider = m_base / "outsider";
    fs::create_directories(outsider);
    const int32_t refused = ReportAs("nobody", outsider);
    EXPECT_NE(0, refused);
    // The range also rules out the negative codes of ReportAs: a missing account or a failed fork
    // does not pass as a refusal.
    EXPECT_GE(refused, 25200) << "the configuration's open code";
    EXPECT_LE(refused, 25220);
}

}  // namespace
