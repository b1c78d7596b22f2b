// The SSH script, SFTP and remote command checks with the real runners installed as
// Tunnelkit00, Ferrykit00 and Relaykit against dropbear on loopback, and the SFTP check against
// a server that never sends its banner: what the check reports for each outcome of a real
// server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcProcess.h"
#include "kernel/checks/WThreadCheckRCmd.h"
#include "kernel/checks/WThreadCheckSsh.h"
#include "kernel/checks/tests/RunnerCheckFixture.h"
#include "tests/support/DropbearServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SilentListener.h"
#include "tests/support/UnderCi.h"

namespace {

using checktest::ReadWholeFile;
using checktest::WithCode;
using checktest::WriteWholeFile;

// The result's state and data, and the beginning of its explanation.
void ExpectResult(const std::unique_ptr<CTwNode>& result, int32_t state, const char* data,
                  const std::string& explanation) {
    // Ends only this helper when there is no result, which keeps the lines below from following a
    // null pointer. Only the start of the explanation is compared, and the whole text is printed
    // on a mismatch.
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, state);
    EXPECT_STREQ(result->Srvc.Result.Data.c_str(), data);
    const std::string text = result->Srvc.Result.Explanation.str();
    EXPECT_EQ(text.substr(0, explanation.size()), explanation) << text;
}

// One dropbear server serves the whole suite, while the check thread, the installed runners and
// the known hosts content are set up anew for each test.
class SshCheckServersTest : public checktest::RunnerCheckTest {
protected:
    static void SetUpTestSuite() {
        s_server = std::make_unique<tw::test::DropbearServer>();
        s_why.clear();
        // A failed start is not reported here. The reason is kept in s_why, and SetUp gives it for
        // each test.
        if (!s_server->Start(s_why)) {
            s_server.reset();
            return;
        }
        // Set before any thread of the tests starts; the runners inherit it.
        s_knownHosts = s_server->Folder() + "/engine_known_hosts";
        s_env = std::make_unique<tw::test::ScopedEnv>("TARROWIND_KNOWN_HOSTS", s_knownHosts);
    }
    static void TearDownTestSuite() {
        s_env.reset();
        s_server.reset();
    }

    void SetUp() override {
        if (!s_server) {
            // A missing server may skip the tests on a developer's machine, but under CI it has to
            // fail, or the checks would go untested unnoticed.
            if (tw::test::UnderCi()) FAIL() << s_why;
            GTEST_SKIP() << s_why;
        }
        RunnerCheckTest::SetUp();
        InstallProgram(TW_TUNNELKIT_PROGRAM, "Tunnelkit00");
        InstallProgram(TW_FERRYKIT_PROGRAM, "Ferrykit00");
        m_knownHosts = s_knownHosts;
        // The path stays the same for the suite because the runners inherit it through the
        // environment, so the content is written again for each test. One test empties the file,
        // and the next would otherwise meet an unknown host key.
        WriteWholeFile(m_knownHosts, ReadWholeFile(s_server->KnownHostsFile()));
        m_thread = std::make_unique<CWThreadCheckSsh>(0, "CWThreadCheckSsh000");
        StartOnRealClock(*m_thread);
    }
    void TearDown() override {
        // Null when SetUp skipped or failed before the thread was made.
        if (!m_thread) return;
        // The thread stops before its runners are killed, so that it cannot start another one
        // after the kill.
        m_thread->Stop(checktest::kLongWaitMs);
        KvcKillProcesses("Tunnelkit00");
        KvcKillProcesses("Ferrykit00");
        if (m_rcmd) m_rcmd->Stop(checktest::kLongWaitMs);
        KvcKillProcesses("Relaykit");
    }

    void InstallProgram(const char* built, const std::string& name) {
        const std::string target = m_root + "Program/" + name;
        std::filesystem::copy_file(built, target,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    }

    // A check of the dropbear account with its password (or password), on port (0: the
    // server's).
    CTwNode Node(int32_t type, const char* options, const std::string& password = "",
                 int port = 0) const {
        // Fills in what both check types share. The caller adds the rest, whose place depends on
        // the type: the script check has its script in Text9 and its time-out in Text10, the SFTP
        // check its time-out in Text9 and the remote file in Text10.
        CTwNode node = checktest::MakeCheck(9, type);
        CTwNodeCfgFunction& f = node.Cfg.Function;
        f.Text5 = "127.0.0.1";
        f.Text7 = std::to_string(port != 0 ? port : s_server->Port()).c_str();
        f.Text1 = s_server->User().c_str();
        f.Text3 = TwScramblePassword(password.empty() ? s_server->Password() : password).c_str();
        f.Text6 = options;
        return node;
    }
    // The test bodies are derived classes and cannot reach the private s_server themselves.
    static tw::test::DropbearServer& Server() { return *s_server; }

    std::unique_ptr<CWThreadCheckSsh> m_thread;
    std::unique_ptr<CWThreadCheckRCmd> m_rcmd;
    std::string m_knownHosts;

private:
    static inline std::unique_ptr<tw::test::DropbearServer> s_server;
    static inline std::unique_ptr<tw::test::ScopedEnv> s_env;
    static inline std::string s_knownHosts;
    static inline std::string s_why;
};

TEST_F(SshCheckServersTest, TheScriptCheckReportsWhatTheServerDid) {
    // State and explanation come from the script's text, not from its exit code: "success: up
    // data: 7" gives state 1, data "7" and explanation "up", and "error: down" gives state 2 even
    // with exit 3. In the byte case, \351, \377 and \001 each become one dot and the blank between
    // them stays, which makes "caf. ..ok".
    struct Case {
        const char* behaviour;
        const char* script;
        const char* options;
        const char* timeout;
        std::string password;
        int32_t state;
        const char* data;
        std::string explanation;  // its beginning
    };
    const Case cases[] = {
        {"the output decides", "echo 'success: up data: 7'", "00", "20000", "", 1, "7", "up"},
        {"a non-zero exit: still the output", "echo 'error: down'; exit 3", "00", "20000", "", 2,
         "", "down"},
        {"standard error decides with option 2", "echo success; echo warn >&2", "0012", "20000", "",
         2, "", "StdErr=[warn]"},
        {"bytes that are no UTF-8", "printf 'success: caf\\351 \\377\\001ok'", "00", "20000", "", 1,
         "", "caf. ..ok"},
        {"the password wrong", "echo success", "00", "20000", "wrong", 8, "",
         "Failed to execute script; " + WithCode(22804) + "; "},
        {"a command that never ends, bounded by the check's time-out", "sleep 60", "00", "1500", "",
         8, "", "Failed to execute script; " + WithCode(22814) + "; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Node(TW_CHECK_SSH, c.options, c.password);
        node.Cfg.Function.Text9 = c.script;
        node.Cfg.Function.Text10 = c.timeout;
        ExpectResult(HandOff(*m_thread, node), c.state, c.data, c.explanation);
        // The runner has to be gone by the time the result arrives, also when the time-out cut off
        // a command that would sleep for 60 seconds.
        EXPECT_EQ(KvcIsProcessRunning("Tunnelkit00"), 0);
    }
}

TEST_F(SshCheckServersTest, AnUnknownHostKeyIsAHostKeyFailure) {
    // With no known key, the server's key cannot be verified, although the password is right.
    WriteWholeFile(m_knownHosts, "");
    for (const int32_t type : {TW_CHECK_SSH, TW_CHECK_SFTP}) {
        SCOPED_TRACE(type);
        CTwNode node = Node(type, "00");
        node.Cfg.Function.Text9 = type == TW_CHECK_SSH ? "echo success" : "20000";
        node.Cfg.Function.Text10 = type == TW_CHECK_SSH ? "20000" : "";
        std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, kCheckStateUncertain);
        const std::string explanation = result->Srvc.Result.Explanation.str();
        EXPECT_NE(explanation.find("Error #22803: SSH: host key verification failed"),
                  std::string::npos)
            << explanation;
    }
    // The runners must not add the refused key to the file, or a second attempt would succeed.
    EXPECT_EQ(ReadWholeFile(m_knownHosts), "");
}

TEST_F(SshCheckServersTest, TheSftpCheckDownloadsThroughDropbear) {
    // Server and test share a machine, so the file can be written directly and its local path is
    // also the remote one.
    const std::string remote = Server().Folder() + "/report.txt";
    WriteWholeFile(remote, "first line\nthe needle\n");
    const struct {
        const char* behaviour;
        std::string remote;
        const char* options;
        int32_t state;
        std::string explanation;
    } cases[] = {
        {"log-on only", "", "00", 1,
         "SFTP server is available, successfully logged on and logged off"},
        {"the pattern found", remote, "00110", 1,
         "File was found, text pattern matched successfully"},
        {"a missing file", Server().Folder() + "/missing.txt", "00100", 8,
         "SFTP operation failed; " + WithCode(22912) + "; remote file [" + Server().Folder() +
             "/missing.txt] not opened: no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Node(TW_CHECK_SFTP, c.options);
        node.Cfg.Function.Text9 = "20000";
        node.Cfg.Function.Text10 = c.remote.c_str();
        // The file has the word in lower case, so the match in the second case also shows that
        // letter case is ignored there.
        node.Cfg.Function.Text11 = "NEEDLE";
        std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, c.state);
        EXPECT_EQ(result->Srvc.Result.Explanation.str(), c.explanation);
    }
    // The download is kept in the temporary folder under 00 and the remote file's name. The failed
    // third case leaves it as it was.
    EXPECT_EQ(ReadWholeFile(TempFile("00report.txt")), "first line\nthe needle\n");
}

TEST_F(SshCheckServersTest, ASilentServerEndsTheSftpCheckAtItsTimeOut) {
    tw::test::SilentListener silent(8);
    ASSERT_NE(silent.Port(), 0);
    CTwNode node = Node(TW_CHECK_SFTP, "00", "", silent.Port());
    // The time-out in milliseconds, which the explanation repeats in brackets.
    node.Cfg.Function.Text9 = "1000";
    std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateUncertain);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(),
                 "SFTP operation timed out after [1000] milliseconds");
    EXPECT_EQ(KvcIsProcessRunning("Ferrykit00"), 0);
}

TEST_F(SshCheckServersTest, TheRemoteCommandCheckRunsItsCommandThere) {
    InstallProgram(TW_RELAYKIT_PROGRAM, "Relaykit");
    const std::string computer = "127.0.0.1:" + std::to_string(Server().Port());
    CTwGlobalSettings2Thread settings;
    // Entries are separated by "||" and their fields by ";;": computer, account, scrambled
    // password. The second entry differs from the first in its name, ending in -wrong, and in its
    // password.
    settings.ServerCredentials.Set((computer + ";;dropbear\\" + Server().User() + ";;" +
                                    TwScramblePassword(Server().Password()) + "||" + computer +
                                    "-wrong;;dropbear\\" + Server().User() + ";;" +
                                    TwScramblePassword("wrong"))
                                       .c_str());
    m_rcmd = std::make_unique<CWThreadCheckRCmd>(0, "CWThreadCheckRCmd000");
    StartOnRealClock(*m_rcmd, settings);
    struct Case {
        const char* behaviour;
        const char* command;
        std::string credentials;
        const char* options;
        const char* timeout;
        int32_t state;
        const char* data;
        std::string explanation;  // its beginning
    };
    // As in the script check, the text decides: exit 5 plays no part once the option makes
    // standard error count.
    const Case cases[] = {
        {"the output decides", "echo 'success: up data: 7'", computer, "", "20000", 1, "7", "up"},
        {"standard error decides with option 1, whatever the exit", "echo x; echo no >&2; exit 5",
         computer, "012", "20000", 2, "", "StdErr=[no]"},
        {"the password wrong", "echo success", computer + "-wrong", "", "20000", 8, "",
         "Failed to execute command; " + WithCode(29233)},
        {"a command that never ends, bounded by the check's time-out", "sleep 60", computer, "",
         "1500", 8, "", "Failed to execute command; " + WithCode(29238)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = checktest::MakeCheck(7, TW_CHECK_REMOTE_COMMAND);
        node.Cfg.Function.Text5 = computer.c_str();
        node.Cfg.Function.Number2 = 1;
        // Text5 says where to connect and Text0 which credentials entry to use. They are separate,
        // so the wrong password can be tried against the same server.
        node.Cfg.Function.Text0 = c.credentials.c_str();
        node.Cfg.Function.Text8 = c.command;
        node.Cfg.Function.Text6 = c.options;
        node.Cfg.Function.Text11 = c.timeout;
        ExpectResult(HandOff(*m_rcmd, node), c.state, c.data, c.explanation);
    }
}

}  // namespace
