// The remote command check against the runner stand-in installed as Relaykit: what the runner
// receives (and what nobody else sees), and how each way a runner can end becomes a result.
#include "kernel/checks/WThreadCheckRCmd.h"

#include <gtest/gtest.h>

#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "foundation/KvcProcess.h"
#include "foundation/KvcRunnerFields.h"
#include "kernel/checks/tests/RunnerCheckFixture.h"

namespace {

using checktest::ReadWholeFile;
using checktest::RunnerCheckTest;
using checktest::WriteWholeFile;

class RCmdCheckTest : public RunnerCheckTest {
protected:
    // The thread stops first so that it cannot launch another runner after the kill. The kill
    // removes a runner that is still sleeping, which a later test would otherwise count as
    // running.
    void TearDown() override {
        if (m_thread) m_thread->Stop(checktest::kLongWaitMs);
        KvcKillProcesses("Relaykit");
    }
    // The default settings hold no stored accounts; the account tests pass their own.
    void Start(const CTwGlobalSettings2Thread& settings = {}) {
        m_thread = std::make_unique<CWThreadCheckRCmd>(0, "CWThreadCheckRCmd000");
        StartOnRealClock(*m_thread, settings);
    }
    // The time-out is text in milliseconds: "300" ends a run after 300 ms. An empty text leaves
    // the choice to the check, while "0" is a configured value and is passed on as such.
    CTwNode Node(const char* command, const char* options = "", const char* timeout = "") {
        CTwNode node = checktest::MakeCheck(7, TW_CHECK_REMOTE_COMMAND);
        node.Cfg.Function.Text5 = "remotehost";
        node.Cfg.Function.Text8 = command;
        node.Cfg.Function.Text6 = options;
        node.Cfg.Function.Text11 = timeout;
        return node;
    }

    std::unique_ptr<CWThreadCheckRCmd> m_thread;
};

TEST_F(RCmdCheckTest, EachEndOfTheRunnerBecomesItsResult) {
    InstallRunner("Relaykit");
    Start();
    struct Case {
        const char* behaviour;
        const char* action;
        const char* result;
        const char* out;
        const char* err;
        const char* options;
        const char* timeout;
        int32_t state;
        const char* data;
        const char* explanation;  // the start of it
    };
    const Case cases[] = {
        {"a command that ran and printed success", "result", "0", "success: up data: 7", "", "", "",
         kCheckStateSuccess, "7", "up"},
        {"standard error decides with option 1", "result", "0", "success: up", "denied", "011", "",
         kCheckStateSuccess, "", "StdErr=[denied]"},
        {"a toolkit code", "result", "29233", "", "", "", "", kCheckStateUncertain, "",
         "Failed to execute command; Error #29233: "},
        {"garbage in the result file", "result", "x0", "", "", "", "", kCheckStateUncertain, "",
         "RCMD engine [Relaykit] failed to determine result of the command"},
        {"a runner that wrote nothing", "exit", "", "", "", "", "", kCheckStateUncertain, "",
         "RCMD engine [Relaykit] failed to determine result of the command"},
        {"a runner that outsleeps the time-out", "sleep", "", "", "", "", "300",
         kCheckStateUncertain, "", "RCMD script timed out after [300] milliseconds"},
    };
    // One thread and one installed runner serve all cases, so a run that spoils the state of the
    // check shows up in the case after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Set before the hand-off, because the runner starts as soon as the thread takes the node.
        SetMode(c.action, c.result, c.out, c.err);
        std::unique_ptr<CTwNode> result = HandOff(*m_thread, Node("cmd", c.options, c.timeout));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, c.state);
        EXPECT_STREQ(result->Srvc.Result.Data.c_str(), c.data);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It leaves room for the text that follows "Error #29233: ".
        EXPECT_EQ(result->Srvc.Result.Explanation.str().rfind(c.explanation, 0), 0u)
            << result->Srvc.Result.Explanation.c_str();
        // The runner is gone and reaped.
        EXPECT_EQ(KvcIsProcessRunning("Relaykit"), 0);
        // A killed child that nobody waits for remains as a zombie, so this is checked apart from
        // the running processes.
        EXPECT_EQ(checktest::CountZombieChildren(), 0);
    }
}

TEST_F(RCmdCheckTest, TheLastRunsFilesAreNeverReadAsThisRuns) {
    InstallRunner("Relaykit");
    Start();
    // These two files alone would read as a success with the text "the last run". The runner
    // writes nothing here, so that result could come only from files left in place before the
    // launch.
    WriteWholeFile(TempFile(kRCmdResultFile), "0");
    WriteWholeFile(TempFile(kRCmdStdOutFile), "success: the last run");
    // A runner that dies before its first step (a missing library).
    SetMode("exit");
    std::unique_ptr<CTwNode> result = HandOff(*m_thread, Node("cmd"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateUncertain);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(),
                 "RCMD engine [Relaykit] failed to determine result of the command");
}

TEST_F(RCmdCheckTest, AMissingRunnerCannotBeLaunched) {
    // No runner is installed in this test, so the launch itself has to fail.
    Start();
    std::unique_ptr<CTwNode> result = HandOff(*m_thread, Node("cmd"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateUncertain);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), "Unable to lauch RCMD engine [Relaykit]");
}

TEST_F(RCmdCheckTest, TheRunnerGetsEveryFieldWholeAndThePasswordOnlyOnItsInput) {
    InstallRunner("Relaykit");
    TraceThread("ThreadRCmd000");
    // The bar inside the password must reach the runner unchanged; the third field is compared
    // with the whole string.
    const std::string password = "S3cret|pw";
    CTwGlobalSettings2Thread settings;
    // The stored form is computer, account and scrambled password, joined by ";;". The account
    // "ops@example" reaches the runner as "example\ops".
    settings.ServerCredentials.Set(
        ("remotehost;;ops@example;;" + TwScramblePassword(password)).c_str());
    Start(settings);
    SetMode("result", "0", "success");
    // The command holds bars, quotes and a backslash followed by n. They must arrive as typed,
    // with no line break made of the last two characters.
    CTwNode node = Node("test -f /x || echo \"missing\\n\"", "", "0");
    // With Number2 set to 1, the account stored for the computer in Text0 is used.
    node.Cfg.Function.Number2 = 1;
    node.Cfg.Function.Text0 = "remotehost";
    std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateSuccess);

    const std::vector<std::string> fields = KvcSplitRunnerFields(Received("Relaykit", "stdin"));
    // ASSERT, because the lines below index up to field 8. The order of the fields is part of what
    // the runner expects.
    ASSERT_EQ(fields.size(), 9u);
    EXPECT_EQ(fields[0], "remotehost");
    EXPECT_EQ(fields[1], "example\\ops");
    EXPECT_EQ(fields[2], password);
    EXPECT_EQ(fields[3], "test -f /x || echo \"missing\\n\"");
    // The configured value, not the wait's default.
    EXPECT_EQ(fields[4], "0");
    EXPECT_EQ(fields[5], TempFile(kRCmdResultFile));
    EXPECT_EQ(fields[6], TempFile(kRCmdStdOutFile));
    EXPECT_EQ(fields[7], TempFile(kRCmdStdErrFile));
    EXPECT_EQ(fields[8], m_trace);
    // On Linux other users can usually read the command line of a process, so the password may
    // appear only on the input.
    EXPECT_EQ(Received("Relaykit", "cmdline").find("S3cret"), std::string::npos);
    const std::string trace = ReadWholeFile(m_trace);
    // The command must be in the trace with its password masked. Without these two checks an empty
    // trace would satisfy the last one.
    EXPECT_NE(trace.find("RCmdCommand=["), std::string::npos) << trace;
    EXPECT_NE(trace.find("||****||"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("S3cret"), std::string::npos) << trace;
}

TEST_F(RCmdCheckTest, AnAccountStoredWithoutItsComputerIsRefusedAsSuch) {
    InstallRunner("Relaykit");
    CTwGlobalSettings2Thread settings;
    settings.ServerCredentials.Set(("remotehost;;root;;" + TwScramblePassword("pw")).c_str());
    Start(settings);
    // If the runner were asked, it would answer with this code. The expected text shows that the
    // result was decided before that.
    SetMode("result", "29233");
    CTwNode node = Node("uptime");
    node.Cfg.Function.Number2 = 1;
    node.Cfg.Function.Text0 = "remotehost";
    std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateUncertain);
    // Not the runner's "invalid user name or password": the stored form is the cause.
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(),
                 "Account [root] stored for [remotehost] is refused: a bare user name is not "
                 "accepted, store it as computer\\user (\".\\root\" for this computer)");
    // Nothing was received, so the password never went out.
    EXPECT_EQ(Received("Relaykit", "stdin"), "");
}

// Here a node of another type is answered with the state none, unlike in the PowerShell check.
TEST(RCmdCheck, OtherTypesAreNotHandled) {
    checktest::ExpectOtherTypeAnswered<CWThreadCheckRCmd>("CWThreadCheckRCmd000", kCheckStateNone);
}

}  // namespace
