// The script function check with real "#!/bin/sh" scripts run by the engine object: how the
// function's result and each failure become the check's state, what the script receives, and
// the time-out that blocks the check and renews the engine.
#include "kernel/checks/WThreadCheckVbScript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/TwNames.h"
#include "kernel/checks/tests/RunnerCheckFixture.h"

namespace {

using checktest::WriteWholeFile;

// Takes the script check from the fields of a node to the lines printed by a real child process
// and back. The shell script below picks its branch by its first argument, the function name, and
// answers with lines starting result=, explanation= and data=, in no fixed order. The tests build
// a node with Node, hand it to the fixture's running thread and compare state, data, explanation
// and exception flags of the answer. The thread lives through a whole test, so its engine can be
// watched as it is dropped after a time-out and loaded again by a later run.
constexpr const char* kScript = R"(#!/bin/sh
case "$1" in
  good) echo "explanation=all fine $2"; echo "data=$3"; echo "result=true";;
  bad) echo "result=0"; echo "explanation=down";;
  odd) echo "data=x"; echo "result=1";;
  words) echo "result=maybe";;
  fail) echo "first complaint" >&2; echo "syntax error near line 3" >&2; exit 1;;
  quiet) exit 0;;
  slow) : > "$0.started"; sleep 30; echo "result=-1";;
  late) sleep 2; echo "result=-1";;
  args) echo "result=-1"; echo "explanation=$#|$2|$3|$4|$5|$6|$7|$8|$9";;
esac
)";

class VbScriptCheckTest : public checktest::RunnerCheckTest {
protected:
    // The second script has no "#!" line on purpose, for the row that expects no engine. The
    // thread starts after both files are written.
    void SetUp() override {
        checktest::RunnerCheckTest::SetUp();
        std::filesystem::create_directories(m_root + "scripts");
        WriteWholeFile(m_root + "scripts/probe.sh", kScript);
        WriteWholeFile(m_root + "scripts/probe.vbs",
                       "Function good()\n  good = True\nEnd Function\n");
        m_thread = std::make_unique<CWThreadCheckVbScript>(0, "CWThreadCheckVbScript000");
        StartOnRealClock(*m_thread);
    }
    // One test has already stopped the thread itself, so this may be the second call of Stop on
    // the same thread.
    void TearDown() override { m_thread->Stop(checktest::kLongWaitMs); }

    // Text7 holds the script file, Text8 the function and Text6 the option digits. The time-out is
    // in seconds and takes effect only with option 0 set, so a caller that wants one has to pass
    // both.
    static CTwNode Node(const char* script, const char* function, const char* options = "",
                        int32_t timeoutSeconds = 0) {
        CTwNode node = checktest::MakeCheck(9, TW_CHECK_VBSCRIPT);
        node.Cfg.Function.Text7 = script;
        node.Cfg.Function.Text8 = function;
        node.Cfg.Function.Text6 = options;
        node.Cfg.Function.Number1 = timeoutSeconds;
        return node;
    }

    std::unique_ptr<CWThreadCheckVbScript> m_thread;
};

TEST_F(VbScriptCheckTest, TheFunctionsResultAndEachFailureBecomeTheState) {
    const char* script = "<TARROWROOT>scripts/probe.sh";
    struct Case {
        const char* behaviour;
        const char* script;
        const char* function;
        int32_t state;
        const char* data;
        const char* explanation;
    };
    // The printed result decides the state: "true" is success, "0" an error and "1" uncertain,
    // while a word such as "maybe" is a failure of its own. The function name is the script's
    // first argument, so Text9 arrives as $2 and Text10 as $3, which is why "good" reports "p2" as
    // data. The failing branch writes two lines to standard error, and just the second is
    // reported.
    const Case cases[] = {
        {"true is success", script, "good", kCheckStateSuccess, "p2", "all fine p1"},
        {"0 is an error", script, "bad", kCheckStateError, "", "down"},
        {"1 is uncertain", script, "odd", kCheckStateUncertain, "x", ""},
        {"a result that is no number", script, "words", kCheckStateUncertain, "",
         "Error #29125 - Script result is not of the expected type"},
        {"a failed run names the interpreter and its last complaint", script, "fail",
         kCheckStateUncertain, "", "Error #29120 - sh: syntax error near line 3"},
        {"a run without a result", script, "quiet", kCheckStateUncertain, "",
         "Error #29124 - Script did not return a result"},
        {"a missing script file", "<TARROWROOT>scripts/none.sh", "good", kCheckStateUncertain, "",
         "Error #29103 - Script file not found"},
        {"a script without a \"#!\" line has no engine", "<TARROWROOT>scripts/probe.vbs", "good",
         kCheckStateUncertain, "", "Error #29101 - Failed to create script engine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Node(c.script, c.function);
        node.Cfg.Function.Text9 = "p1";
        node.Cfg.Function.Text10 = "p2";
        std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, c.state);
        EXPECT_STREQ(result->Srvc.Result.Data.c_str(), c.data);
        EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), c.explanation);
        // A script that fails is not a script that hangs: neither exception flag may be set, since
        // a set time-out flag would block the check's later runs.
        EXPECT_EQ(result->Srvc.Exception.Timeout, 0);
        EXPECT_EQ(result->Srvc.Exception.BadOperation, 0);
    }
}

TEST_F(VbScriptCheckTest, TheScriptGetsEightParametersEachWhole) {
    CTwNode node = Node("<TARROWROOT>scripts/probe.sh", "args");
    node.Cfg.Function.Text9 = "a b";
    // A shell that evaluated the parameters would replace this with the output of a command, and
    // would take the ">" below as a redirection. Both have to arrive as plain text.
    node.Cfg.Function.Text10 = "$(id)";
    node.Cfg.Function.Text11 = "<tarrowroot>x";
    node.Cfg.Function.Text13 = "x>y";
    std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateSuccess);
    // The count is 9 because the function name comes before the eight parameters. Text12 was not
    // set and still holds its place as the empty fifth argument, so that "x>y" from Text13 stays
    // the sixth.
    EXPECT_EQ(result->Srvc.Result.Explanation.str(), "9|a b|$(id)|" + m_root + "x||x>y|||");
}

TEST_F(VbScriptCheckTest, ATimeOutBlocksTheCheckAndRenewsTheEngine) {
    // Option 0 is on with a limit of 1 second, against a script that sleeps for 30.
    std::unique_ptr<CTwNode> result =
        HandOff(*m_thread, Node("<TARROWROOT>scripts/probe.sh", "slow", "1", 1));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateUncertain);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), "Error #29121 - Script timed out");
    EXPECT_EQ(result->Srvc.Exception.Timeout, 1);
    // The engine that ran into the time-out is dropped at once; the next script that really runs
    // loads a new one, as the last line of this test shows.
    EXPECT_EQ(m_thread->GetToolkitState(ToolkitGroup::Script), TOOLKIT_NOT_LOADED);

    // Blocked from now on, unless option 1 lets it run; a good run keeps the flag.
    CTwNode blocked = Node("<TARROWROOT>scripts/probe.sh", "good");
    // The flag is set by hand, as the answer above carried it, because this node is a fresh one.
    blocked.Srvc.Exception.Timeout = 1;
    result = HandOff(*m_thread, blocked);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), kCheckTextBlockedTimeout);
    // Option 0 is off and option 1 on, so the script runs in spite of the flag and without a time
    // limit.
    blocked.Cfg.Function.Text6 = "01";
    result = HandOff(*m_thread, blocked);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateSuccess);
    EXPECT_EQ(result->Srvc.Exception.Timeout, 1);
    EXPECT_EQ(m_thread->GetToolkitState(ToolkitGroup::Script), TOOLKIT_LOADED);
}

// The script needs 2 seconds and the limit is 1. With option 0 off the limit is ignored, and the
// printed -1 counts as success just as "true" does.
TEST_F(VbScriptCheckTest, WithoutOptionZeroTheScriptRunsPastTheTimeOut) {
    std::unique_ptr<CTwNode> result =
        HandOff(*m_thread, Node("<TARROWROOT>scripts/probe.sh", "late", "0", 1));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateSuccess)
        << result->Srvc.Result.Explanation.c_str();
}

TEST_F(VbScriptCheckTest, AStopEndsARunningScriptWithoutBlockingTheCheck) {
    // The node is posted without waiting for an answer, since the test has to go on while the
    // script is still running.
    ASSERT_EQ(m_thread->PostCheckNode(Node("<TARROWROOT>scripts/probe.sh", "slow", "0")), 0);
    // The script creates this marker just before it sleeps. Stopping earlier could hit the thread
    // before the script had started and would prove nothing.
    ASSERT_TRUE(checktest::WaitUntil(
        [&] { return std::filesystem::exists(m_root + "scripts/probe.sh.started"); }));
    // Well within the script's 30 seconds.
    EXPECT_EQ(m_thread->Stop(checktest::kLongWaitMs), 0);
    std::unique_ptr<CTwNode> result = m_parent.WaitForResult(5000);
    // An answer after the stop is optional. If one comes, it must not carry the time-out flag,
    // which would block the check after a mere shutdown.
    if (result) {
        EXPECT_EQ(result->Srvc.Exception.Timeout, 0);
    }
}

TEST_F(VbScriptCheckTest, PythonAndPerlScriptsReportByTheLinesTheyPrint) {
    const std::string scripts = m_root + "scripts/";
    // The "bytes" branch writes to the raw buffer, past Python's own text encoding, so that the
    // two bytes that are not UTF-8 really reach the engine.
    WriteWholeFile(scripts + "probe.py",
                   "#!/usr/bin/python3\nimport sys, time\nf = sys.argv[1]\n"
                   "if f == 'good':\n    print('explanation=py ' + sys.argv[2]); "
                   "print('data=7'); print('result=true')\n"
                   "elif f == 'raise':\n    1 / 0\n"
                   "elif f == 'hang':\n    time.sleep(60)\n"
                   "elif f == 'bytes':\n    sys.stdout.buffer.write(b'result=-1\\n"
                   "explanation=caf\\xe9 \\xff\\n')\n");
    // The message given to die ends with a line break, which keeps Perl from adding the script
    // name and line to it; the expected text relies on that.
    WriteWholeFile(scripts + "probe.pl",
                   "#!/usr/bin/perl\nmy $f = shift;\n"
                   "if ($f eq 'bad') { print \"result=0\\nexplanation=pl down\\n\"; exit 0; }\n"
                   "if ($f eq 'die') { die \"no config\\n\"; }\n");
    // The two files fail at different points. Here the interpreter itself cannot be started, which
    // is error 29101; with env.py the program env does start and then complains, which is a failed
    // run, error 29120.
    WriteWholeFile(scripts + "absent.py", "#!/usr/bin/tw-no-such-interpreter\nprint(1)\n");
    WriteWholeFile(scripts + "env.py", "#!/usr/bin/env tw-no-such-interpreter\nprint(1)\n");
    struct Case {
        const char* behaviour;
        const char* script;
        const char* function;
        const char* options;
        int32_t timeout;
        int32_t state;
        const char* data;
        const char* explanation;
    };
    const Case cases[] = {
        {"python3: result, explanation and data", "probe.py", "good", "", 0, kCheckStateSuccess,
         "7", "py p1"},
        {"python3: an exception names its last line", "probe.py", "raise", "", 0,
         kCheckStateUncertain, "", "Error #29120 - python3: ZeroDivisionError: division by zero"},
        {"python3: bytes that are no UTF-8 stay as printed", "probe.py", "bytes", "", 0,
         kCheckStateSuccess, "", "caf\xe9 \xff"},
        {"perl: result 0 is an error", "probe.pl", "bad", "", 0, kCheckStateError, "", "pl down"},
        {"perl: die is a failed run", "probe.pl", "die", "", 0, kCheckStateUncertain, "",
         "Error #29120 - perl: no config"},
        {"an interpreter that is not installed", "absent.py", "good", "", 0, kCheckStateUncertain,
         "",
         "Error #29101 - tw-no-such-interpreter: cannot start [/usr/bin/tw-no-such-interpreter]"},
        // env's own complaint, its quotes as the locale has them.
        {"an interpreter env does not find", "env.py", "good", "", 0, kCheckStateUncertain, "",
         "Error #29120 - env: /usr/bin/env: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Node((scripts + c.script).c_str(), c.function, c.options, c.timeout);
        node.Cfg.Function.Text9 = "p1";
        std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, c.state);
        EXPECT_STREQ(result->Srvc.Result.Data.c_str(), c.data);
        const std::string explanation = result->Srvc.Result.Explanation.str();
        // The wording and quotes of env vary, so the beginning is compared and the interpreter's
        // name looked for in the rest.
        if (std::string(c.script) == "env.py") {
            EXPECT_EQ(explanation.rfind(c.explanation, 0), 0u) << explanation;
            EXPECT_NE(explanation.find("tw-no-such-interpreter"), std::string::npos);
        } else {
            EXPECT_EQ(explanation, c.explanation);
        }
    }
    // A python3 script that hangs ends at the time-out, as a shell script does.
    std::unique_ptr<CTwNode> result =
        HandOff(*m_thread, Node((scripts + "probe.py").c_str(), "hang", "1", 1));
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), "Error #29121 - Script timed out");
    EXPECT_EQ(result->Srvc.Exception.Timeout, 1);
}

TEST(VbScriptCheck, OtherTypesAreNotHandled) {
    checktest::ExpectOtherTypeAnswered<CWThreadCheckVbScript>("CWThreadCheckVbScript000",
                                                              kCheckStateUncertain);
}

}  // namespace
