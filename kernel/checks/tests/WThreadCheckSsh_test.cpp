// The SSH script and SFTP checks against the runner stand-in installed as Tunnelkit00 and
// Ferrykit00: the fields each runner receives, and how the files it leaves become a result.
#include "kernel/checks/WThreadCheckSsh.h"

#include <gtest/gtest.h>

#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcProcess.h"
#include "foundation/KvcRunnerFields.h"
#include "kernel/checks/tests/RunnerCheckFixture.h"

namespace {

using checktest::RunnerCheckTest;
using checktest::WithCode;
using checktest::WriteWholeFile;

class SshCheckTest : public RunnerCheckTest {
protected:
    // The thread starts last, so both runners are in place before it can take a check.
    void SetUp() override {
        RunnerCheckTest::SetUp();
        InstallRunner("Tunnelkit00");
        InstallRunner("Ferrykit00");
        m_thread = std::make_unique<CWThreadCheckSsh>(0, "CWThreadCheckSsh000");
        StartOnRealClock(*m_thread);
    }
    // The thread is stopped before the runners are killed by name. In the other order a check
    // still under way could start a runner after the kill.
    void TearDown() override {
        m_thread->Stop(checktest::kLongWaitMs);
        KvcKillProcesses("Tunnelkit00");
        KvcKillProcesses("Ferrykit00");
    }
    // The two check types lay out the same fields differently: the time-out goes into Text10 for a
    // script and into Text9 for SFTP, where Text10 is the remote file and Text11 the pattern. The
    // password is stored scrambled, while the field tests expect the runner to get it in clear.
    CTwNode Node(int32_t type, const char* options, const char* timeout = "") {
        CTwNode node = checktest::MakeCheck(9, type);
        CTwNodeCfgFunction& f = node.Cfg.Function;
        f.Text5 = "sshhost";
        f.Text7 = "2222";
        f.Text1 = "ops";
        f.Text3 = TwScramblePassword("pw-ssh").c_str();
        f.Text6 = options;
        if (type == TW_CHECK_SSH) {
            f.Text9 = "uptime";
            f.Text10 = timeout;
        } else {
            f.Text9 = timeout;
            f.Text10 = "/var/data/report.txt";
            f.Text11 = "needle";
        }
        return node;
    }
    std::unique_ptr<CTwNode> Check(const CTwNode& node) { return HandOff(*m_thread, node); }

    std::unique_ptr<CWThreadCheckSsh> m_thread;
};

TEST_F(SshCheckTest, TheScriptRunnersFilesBecomeTheResult) {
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
        std::string explanation;
    };
    // A result of 0 says that the script ran; the head word of its output then decides. "success:
    // up data: 42" gives state 1, explanation "up" and data "42", while "error: disk full" gives
    // state 2 although the result is 0 as well. With a non-zero code the message after the double
    // bar is reported without its closing mark: "refused for [ops];." loses both characters, but
    // "no answer.;" keeps its full stop.
    const Case cases[] = {
        {"success with data", "result", "0", "success: up data: 42", "", "00", "", 1, "42", "up"},
        {"0 with a message is still success", "result", "0||a note", "error: disk full", "", "00",
         "", 2, "", "disk full"},
        {"standard error decides with option 2", "result", "0", "success: up", "warning", "0011",
         "", 1, "", "StdErr=[warning]"},
        {"no head word", "result", "0", "hello", "", "00", "", 8, "",
         "Keyword [success|error|uncertain] missing in StdOut; StdOut=[hello]"},
        {"a code and a message ending ;.", "result", "22804||refused for [ops];.", "", "", "00", "",
         8, "", "Failed to execute script; " + WithCode(22804) + "; refused for [ops]"},
        {"a code and a message ending .;", "result", "22814||no answer.;", "", "", "00", "", 8, "",
         "Failed to execute script; " + WithCode(22814) + "; no answer."},
        {"garbage", "result", "zero", "", "", "00", "", 8, "",
         "SSH engine [Tunnelkit00] failed to determine result of the script"},
        {"nothing written", "exit", "", "", "", "00", "", 8, "",
         "SSH engine [Tunnelkit00] failed to determine result of the script"},
        {"outsleeps the time-out", "sleep", "", "", "", "00", "300", 8, "",
         "SSH script timed out after [300] milliseconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        SetMode(c.action, c.result, c.out, c.err);
        std::unique_ptr<CTwNode> result = Check(Node(TW_CHECK_SSH, c.options, c.timeout));
        // The assertion ends the test on a missing answer, since the next lines dereference it.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, c.state);
        EXPECT_STREQ(result->Srvc.Result.Data.c_str(), c.data);
        EXPECT_EQ(result->Srvc.Result.Explanation.str(), c.explanation);
        // The runner must be gone once the answer is there. This counts for the sleeping row,
        // where the check itself has to end the process after 300 milliseconds; the zombie count
        // then shows that the ended child was also waited for.
        EXPECT_EQ(KvcIsProcessRunning("Tunnelkit00"), 0);
        EXPECT_EQ(checktest::CountZombieChildren(), 0);
    }
}

TEST_F(SshCheckTest, TheScriptRunnerGetsItsFieldsWithThePasswordOnItsInput) {
    SetMode("result", "0", "success");
    CTwNode node = Node(TW_CHECK_SSH, "01", "0");
    // Quotes, a double bar and a line break are all ordinary script text and must reach the runner
    // as one unchanged field. The double bar also separates code and message in a result, so it is
    // the likeliest to be cut.
    node.Cfg.Function.Text9 = "test -f x || echo \"missing\"\nuptime";
    ASSERT_NE(Check(node), nullptr);
    const std::vector<std::string> fields = KvcSplitRunnerFields(Received("Tunnelkit00", "stdin"));
    // Fields go by position: host, port, user, password, key file, the digit of option 1, script,
    // time-out, then the three files the runner writes. An unused field stays as an empty string
    // so that the later ones keep their places.
    const std::vector<std::string> expected = {"",
                                               "sshhost",
                                               "2222",
                                               "ops",
                                               "pw-ssh",
                                               "",
                                               "1",
                                               "test -f x || echo \"missing\"\nuptime",
                                               "0",
                                               TempFile("stdres00.txt"),
                                               TempFile("stdout00.txt"),
                                               TempFile("stderr00.txt")};
    EXPECT_EQ(fields, expected);
    // Other processes can list a command line, so the password may be on the input but not among
    // the arguments.
    EXPECT_EQ(Received("Tunnelkit00", "cmdline").find("pw-ssh"), std::string::npos);
}

TEST_F(SshCheckTest, AKeyFileTakesThePasswordsPlace) {
    SetMode("result", "0", "success");
    WriteWholeFile(m_root + "Configuration/client_key", "key");
    // Option 0 selects the key file. Node still fills in the password, and field 4 must come out
    // empty all the same.
    CTwNode node = Node(TW_CHECK_SSH, "10");
    node.Cfg.Function.Text8 = "<TarrowRoot>Configuration/client_key";
    ASSERT_NE(Check(node), nullptr);
    const std::vector<std::string> fields = KvcSplitRunnerFields(Received("Tunnelkit00", "stdin"));
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(fields[4], "");
    EXPECT_EQ(fields[5], m_root + "Configuration/client_key");

    // The placeholder is replaced in either spelling, as the explanation shows by naming the full
    // path. A key file that is absent gives an uncertain result instead of a log-on attempt with
    // the password.
    node.Cfg.Function.Text8 = "<TARROWROOT>Configuration/no_key";
    std::unique_ptr<CTwNode> result = Check(node);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateUncertain);
    EXPECT_EQ(result->Srvc.Result.Explanation.str(),
              "Private Key File [" + m_root + "Configuration/no_key] does not exist");
}

TEST_F(SshCheckTest, TheSftpRunnersFilesBecomeTheResult) {
    struct Case {
        const char* behaviour;
        const char* result;
        const char* download;
        const char* options;
        int32_t state;
        bool elapsedData;
        std::string explanation;
    };
    // The options are read by position: digit 2 asks for the download, digit 3 for the pattern,
    // digit 4 turns the pattern's verdict round. With "00111" the text "a NEEDLE here" matches
    // "needle" in another case and so becomes state 2, while "nothing" becomes state 1.
    const Case cases[] = {
        {"log-on only", "0", "", "00", 1, true,
         "SFTP server is available, successfully logged on and logged off"},
        {"downloaded", "0", "text", "00100", 1, true,
         "File was found on host in specified directory"},
        {"the pattern found", "0", "a needle here", "00110", 1, false,
         "File was found, text pattern matched successfully"},
        {"the pattern not found", "0", "nothing", "00110", 2, false,
         "File was found, text pattern not matched"},
        {"found is an error", "0", "a NEEDLE here", "00111", 2, false,
         "File was found, text pattern matched successfully"},
        {"not found is success then", "0", "nothing", "00111", 1, false,
         "File was found, text pattern not matched"},
        {"a binary file", "0", "needle \xff\x01", "00110", 8, true,
         "Pattern cannot be matched because file is binary"},
        {"missing remote file",
         "22912||remote file [/var/data/report.txt] not opened: no such file", "", "00100", 8,
         false,
         "SFTP operation failed; " + WithCode(22912) +
             "; remote file [/var/data/report.txt] not opened: no such file"},
        {"garbage", "nothing", "", "00", 8, false,
         "SFTP engine [Ferrykit00] failed to determine result of the script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        SetMode("result", c.result, c.download);
        std::unique_ptr<CTwNode> result = Check(Node(TW_CHECK_SFTP, c.options));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, c.state);
        EXPECT_EQ(result->Srvc.Result.Explanation.str(), c.explanation);
        const CKvcString& data = result->Srvc.Result.Data;
        if (c.elapsedData) {
            // The figure differs from run to run, so just its form is checked. The test for
            // emptiness is needed because the digit search finds nothing wrong in an empty string
            // either.
            EXPECT_FALSE(data.IsEmpty());
            EXPECT_EQ(data.str().find_first_not_of("0123456789"), std::string::npos);
        } else {
            EXPECT_STREQ(data.c_str(), "");
        }
    }
}

TEST_F(SshCheckTest, TheSftpRunnerGetsItsFields) {
    SetMode("result", "0", "x");
    // Field 6 follows option 1 and the download follows option 2. For "00" the remote and local
    // names stay empty although Text10 is set. The local name is taken from the part after the
    // last slash, giving "00report.txt"; a remote name without a slash, as in the last row, gives
    // "00localfile".
    const struct {
        const char* options;
        const char* remote;
        std::vector<std::string> tail;  // fields 6 to 9
    } cases[] = {
        {"00", "/var/data/report.txt", {"0", "", "", TempFile("stftpres00.txt")}},
        {"011",
         "/var/data/report.txt",
         {"1", "/var/data/report.txt", TempFile("00report.txt"), TempFile("stftpres00.txt")}},
        {"001",
         "report.txt",
         {"0", "report.txt", TempFile("00localfile"), TempFile("stftpres00.txt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        CTwNode node = Node(TW_CHECK_SFTP, c.options);
        node.Cfg.Function.Text10 = c.remote;
        ASSERT_NE(Check(node), nullptr);
        const std::vector<std::string> fields =
            KvcSplitRunnerFields(Received("Ferrykit00", "stdin"));
        // The size is asserted first because the tail is taken from the sixth field onwards.
        ASSERT_EQ(fields.size(), 10u);
        EXPECT_EQ(fields[4], "pw-ssh");
        EXPECT_EQ(std::vector<std::string>(fields.begin() + 6, fields.end()), c.tail);
    }
}

// No runner is installed here, as a node of a foreign type must be answered before one would be
// needed.
TEST(SshCheck, OtherTypesAreNotHandled) {
    checktest::ExpectOtherTypeAnswered<CWThreadCheckSsh>("CWThreadCheckSsh000",
                                                         kCheckStateUncertain);
}

}  // namespace
