// The PowerShell check with PowerShellCmd naming /bin/sh (Debian has no PowerShell): the
// parameter list, every word arriving whole, the time-out, the program, the script or its
// interpreter found or missing, and the program stored in the advanced settings only when it
// changes; python3 and perl scripts run by their "#!" line.
#include "kernel/checks/WThreadCheckPowerShell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "config/TwSettings.h"
#include "kernel/checks/PowerShellCheckSettings.h"
#include "kernel/checks/tests/RunnerCheckFixture.h"
#include "platform/spawn/Spawn.h"

namespace {

using checktest::WriteWholeFile;

// Hands PowerShell checks to a running check thread and compares the nodes that come back. Start
// stores the program setting and then creates the thread; Run fills a node and passes it to that
// thread, so a test calls Start before its first Run. The shell script below is the usual target:
// its first parameter selects a delay, an error or an echo of the argument count and arguments,
// which lets a case steer the outcome through its parameters alone. The parameter list is also
// tested directly, without a thread.
constexpr const char* kScript = R"(#!/bin/sh
case "$1" in
  sleep) sleep "$2"; echo "success: slept";;
  down) echo "error: down data: 3";;
  *) printf 'success: %s|' "$#"; for a in "$@"; do printf '%s|' "$a"; done;;
esac
)";

// An empty text ends the list even when later ones are set: with "a", "b", "", "d" in Text9 to
// Text12 the builder returns only a and b, and "d" in Text12 is never reached.
TEST(PowerShellParameters, TheListEndsAtTheFirstEmptyParameter) {
    struct Case {
        const char* behaviour;
        std::vector<const char*> texts;  // Text9 onwards
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"the first empty, the second set", {"", "b"}, {}},
        {"a gap ends the list", {"a", "b", "", "d"}, {"a", "b"}},
        {"all six, trimmed, the root put in",
         {" a ", "<tarrowroot>x", "c", "d", "e", "f"},
         {"a", "/root/x", "c", "d", "e", "f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = checktest::MakeCheck(1, TW_CHECK_POWERSHELL);
        // Pointers to the six fields in parameter order, so that index i of a case lands in the
        // field of parameter i. A case may hold at most six texts; a seventh would write past this
        // array.
        CKvcString* fields[] = {&node.Cfg.Function.Text9,  &node.Cfg.Function.Text10,
                                &node.Cfg.Function.Text11, &node.Cfg.Function.Text12,
                                &node.Cfg.Function.Text13, &node.Cfg.Function.Text14};
        for (size_t i = 0; i < c.texts.size(); ++i) *fields[i] = c.texts[i];
        std::vector<std::string> list;
        // The second argument replaces the root marker, so "<tarrowroot>x" becomes "/root/x". The
        // marker is in lower case here and in upper case in the thread tests, so both spellings
        // are covered. Blanks around a parameter go: " a " arrives as "a".
        CWThreadCheckPowerShell::BuildParameterList(PowerShellCheckSettings::FromNode(node),
                                                    "/root/", list);
        EXPECT_EQ(list, c.list);
    }
}

class PowerShellCheckTest : public checktest::RunnerCheckTest {
protected:
    // The base class sets up first because the folders and scripts are created beneath its m_root.
    void SetUp() override {
        checktest::RunnerCheckTest::SetUp();
        std::filesystem::create_directories(m_root + "scripts");
        WriteWholeFile(m_root + "scripts/check.ps1", kScript);
        WriteWholeFile(m_root + "scripts/plain.ps1", "Write-Output 'success'\n");
        WriteWholeFile(m_root + "scripts/elsewhere.ps1", "#!/nonexistent/pwsh -File\n");
    }
    void TearDown() override {
        // The pointer is null when a test ends before Start has created a thread.
        if (m_thread) m_thread->Stop(checktest::kLongWaitMs);
    }

    // Loads the whole settings, changes one field and saves them, so the other advanced settings
    // keep their values. An ASSERT that fails leaves only this method; the caller goes on.
    void SetPowerShellCmd(const char* program) {
        CTwCfg cfg;
        ASSERT_EQ(0, cfg.Open(0, 0));
        CTwAdvancedSettings settings;
        ASSERT_EQ(0, cfg.GetAdvancedSettings(settings));
        settings.PowerShellCmd = program;
        ASSERT_EQ(0, cfg.SaveAdvancedSettings(settings));
        // MissingText needs the engine name, and it is read only here. That text is therefore
        // complete only after a Start with a program that is not null.
        m_engine = cfg.GetEngineName().str();
        cfg.Close();
    }
    // Opens the configuration anew, so it sees what the check thread has saved and not a copy held
    // by the test. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    std::string StoredPowerShellCmd() {
        CTwCfg cfg;
        EXPECT_EQ(0, cfg.Open(0, 0));
        CTwAdvancedSettings settings;
        EXPECT_EQ(0, cfg.GetAdvancedSettings(settings));
        cfg.Close();
        return settings.PowerShellCmd.str();
    }
    // program null: PowerShellCmd as a new configuration holds it.
    void Start(const char* program, std::vector<std::string> candidates = {}) {
        // A thread from an earlier case is stopped before the setting changes and before the
        // assignment below destroys it.
        if (m_thread) m_thread->Stop(checktest::kLongWaitMs);
        // Stored before the new thread exists, because a thread that has found its program does
        // not read the setting again.
        if (program != nullptr) SetPowerShellCmd(program);
        m_thread = std::make_unique<CWThreadCheckPowerShell>(0, "CWThreadCheckPowerShell000");
        // Names to look for when the program in the setting is not found. They are handed over
        // before the thread starts.
        m_thread->SetCandidatePrograms(std::move(candidates));
        StartOnRealClock(*m_thread);
    }
    // Text6 holds the options and Number1 the time-out in seconds. The time-out counts only when
    // the first option is "1"; with "0" a script may run longer than Number1 says.
    std::unique_ptr<CTwNode> Run(const char* script, std::vector<const char*> parameters = {},
                                 const char* options = "", int32_t timeoutSeconds = 0) {
        CTwNode node = checktest::MakeCheck(5, TW_CHECK_POWERSHELL);
        node.Cfg.Function.Text7 = script;
        node.Cfg.Function.Text6 = options;
        node.Cfg.Function.Number1 = timeoutSeconds;
        CKvcString* fields[] = {&node.Cfg.Function.Text9,  &node.Cfg.Function.Text10,
                                &node.Cfg.Function.Text11, &node.Cfg.Function.Text12,
                                &node.Cfg.Function.Text13, &node.Cfg.Function.Text14};
        for (size_t i = 0; i < parameters.size(); ++i) *fields[i] = parameters[i];
        return HandOff(*m_thread, node);
    }
    // Formats the expected text when it is called, since the engine name is not known while the
    // table of cases is being built.
    std::string MissingText() const {
        CKvcString text;
        text.Format(kPowerShellTextMissing, m_engine.c_str());
        return text.str();
    }

    std::unique_ptr<CWThreadCheckPowerShell> m_thread;
    std::string m_engine;
};

TEST_F(PowerShellCheckTest, EveryParameterArrivesWholeAndTheOutputDecides) {
    Start("/bin/sh");
    // This file would appear only if a shell read the parameter ">..." as a redirection.
    const std::string marker = m_root + "redirected";
    struct Case {
        const char* behaviour;
        std::vector<const char*> parameters;
        const char* options;
        int32_t timeout;
        int32_t state;
        const char* explanation;
    };
    // Kept in a variable of its own because the cases hold plain pointers; a temporary string
    // would be gone before the loop reads it.
    const std::string redirect = ">" + marker;
    const Case cases[] = {
        {"blanks, a semicolon, a command and a redirection stay words",
         {"a b", "x; touch /tmp/tw-ps-injected", "$(id)", redirect.c_str()},
         "",
         0,
         kCheckStateSuccess,
         nullptr},
        {"the error head word", {"down"}, "", 0, kCheckStateError, "down"},
        {"a run past the time-out",
         {"sleep", "30"},
         "1",
         1,
         kCheckStateError,
         "Remote command: command timed out"},
        {"without option 0 the time-out does not apply",
         {"sleep", "2"},
         "0",
         1,
         kCheckStateSuccess,
         "slept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        std::unique_ptr<CTwNode> result =
            Run("<TARROWROOT>scripts/check.ps1", c.parameters, c.options, c.timeout);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, c.state);
        // Null skips the text, as in the first case, whose output is compared in full after the
        // loop.
        if (c.explanation != nullptr) {
            EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), c.explanation);
        }
    }
    // Runs the first case again for its exact output. The script prints the count and then each
    // argument followed by a bar, so four whole words give "4|a b|..." and a split at a blank
    // would raise the count. The head word "success:" sets the state and is not part of the
    // explanation.
    std::unique_ptr<CTwNode> result = Run("<TARROWROOT>scripts/check.ps1", cases[0].parameters);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Explanation.str(),
              "4|a b|x; touch /tmp/tw-ps-injected|$(id)|" + redirect + "|");
    // Neither file may exist: the first would come from the redirection, the second from the
    // command after the semicolon.
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists("/tmp/tw-ps-injected"));
}

TEST_F(PowerShellCheckTest, TheProgramIsFoundOrTheCheckSaysWhatIsMissing) {
    struct Case {
        const char* behaviour;
        const char* program;  // null: as a new configuration has it
        std::vector<std::string> candidates;
        const char* script;
        int32_t state;
        std::string explanation;  // "" when the script's output decides
        std::string stored;
    };
    // The full path of sh, which the last case expects in the settings in place of the program
    // that was not found.
    const std::string sh = tw::platform::spawn::FindProgram("sh");
    const std::string scripts = m_root + "scripts/";
    // A marker, not a real message. The real text contains the engine name, which Start reads, so
    // the loop swaps it in.
    const std::string missing = "(the text of a missing PowerShell)";
    const Case cases[] = {
        {"a new configuration runs the script by its \"#!\" line",
         nullptr,
         {},
         "check.ps1",
         kCheckStateSuccess,
         "",
         ""},
        {"no program runs the script by its \"#!\" line",
         "",
         {},
         "check.ps1",
         kCheckStateSuccess,
         "",
         ""},
        {"no program and no \"#!\" line",
         "",
         {},
         "plain.ps1",
         kCheckStateError,
         "Script [" + scripts +
             "plain.ps1] names no interpreter in a \"#!\" line, and PowerShellCmd names no "
             "program",
         ""},
        {"a \"#!\" line naming a program that is not here",
         "",
         {},
         "elsewhere.ps1",
         kCheckStateError,
         "Interpreter [/nonexistent/pwsh] of script [" + scripts + "elsewhere.ps1] not found",
         ""},
        {"no script file, no program",
         "",
         {},
         "absent.ps1",
         kCheckStateError,
         "PowerShell script file not found [" + scripts + "absent.ps1]",
         ""},
        {"no script file for a program that is here",
         "/bin/sh",
         {},
         "absent.ps1",
         kCheckStateError,
         "PowerShell script file not found [" + scripts + "absent.ps1]",
         "/bin/sh"},
        {"a folder is no script file",
         "/bin/sh",
         {},
         "",
         kCheckStateError,
         "PowerShell script file not found [" + scripts + "]",
         "/bin/sh"},
        {"a program that does not exist",
         "/nonexistent/pwsh",
         {},
         "check.ps1",
         kCheckStateError,
         missing,
         "/nonexistent/pwsh"},
        {"the default of Windows",
         "powershell.exe",
         {},
         "check.ps1",
         kCheckStateError,
         missing,
         "powershell.exe"},
        {"a PowerShell found here is used and stored over the setting",
         "/nonexistent/pwsh",
         {"tw-no-such-pwsh", "sh"},
         "check.ps1",
         kCheckStateSuccess,
         "",
         sh},
    };
    // The order matters for the first case: a null program leaves the setting untouched, so it
    // tests a new configuration only while no earlier case has saved one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Each case gets a new thread, since a program found in one case would otherwise still be
        // in use in the next.
        Start(c.program, c.candidates);
        // An empty script name leaves the path of the folder itself, which must be reported as a
        // missing script file.
        std::unique_ptr<CTwNode> result = Run((scripts + c.script).c_str());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, c.state);
        if (!c.explanation.empty()) {
            EXPECT_EQ(result->Srvc.Result.Explanation.str(),
                      c.explanation == missing ? MissingText() : c.explanation);
        }
        // Checked for failures too: a program that is not found stays in the setting as it was,
        // and an empty setting stays empty although the script ran by its "#!" line.
        EXPECT_EQ(StoredPowerShellCmd(), c.stored);
    }
}

TEST_F(PowerShellCheckTest, PathsWithBlanksStayWhole) {
    const std::string folder = m_root + "with blank/";
    std::filesystem::create_directories(folder);
    // The link gives sh a path with blanks in both folder and name. If the path were cut at a
    // blank, the program would not be found.
    std::filesystem::create_symlink(tw::platform::spawn::FindProgram("sh"), folder + "my sh");
    WriteWholeFile(folder + "my check.ps1", kScript);
    Start((folder + "my sh").c_str());
    std::unique_ptr<CTwNode> result = Run("<TARROWROOT>with blank/my check.ps1", {"x y"});
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateSuccess)
        << result->Srvc.Result.Explanation.c_str();
    // A count of 1 shows that the parameter with a blank arrived as one word.
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), "1|x y|");
}

TEST_F(PowerShellCheckTest, ABareProgramNameIsResolvedAndStoredOnce) {
    Start("sh");
    std::unique_ptr<CTwNode> result = Run("<TARROWROOT>scripts/check.ps1");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateSuccess);
    const std::string sh = tw::platform::spawn::FindProgram("sh");
    EXPECT_EQ(StoredPowerShellCmd(), sh);
    // The found program stays in use: the settings are neither read nor written again.
    SetPowerShellCmd("/nonexistent/other");
    result = Run("<TARROWROOT>scripts/check.ps1");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateSuccess);
    EXPECT_EQ(StoredPowerShellCmd(), "/nonexistent/other");
}

TEST_F(PowerShellCheckTest, PythonAndPerlScriptsRunByTheirInterpreterLine) {
    const std::string scripts = m_root + "scripts/";
    // The script prints its first argument, so "arg" from the loop gives the explanation "py arg",
    // and the value after "data:" goes to the data field.
    WriteWholeFile(scripts + "up.py",
                   "#!/usr/bin/python3\nimport sys\nprint('success: py ' + sys.argv[1] + "
                   "' data: 5')\n");
    WriteWholeFile(scripts + "env.py", "#!/usr/bin/env python3\nprint('success: by env')\n");
    WriteWholeFile(scripts + "down.pl", "#!/usr/bin/perl\nprint \"error: pl\\n\"; exit 4;\n");
    WriteWholeFile(scripts + "warn.pl",
                   "#!/usr/bin/perl -w\nprint STDERR \"careful\\n\"; print \"success: ok\\n\";\n");
    WriteWholeFile(scripts + "hang.py", "#!/usr/bin/python3\nimport time\ntime.sleep(60)\n");
    // An ignored signal stays ignored across fork and exec, so the sleep child survives SIGTERM as
    // well and keeps the output open. The check must neither wait for the end of the output nor
    // rely on SIGTERM.
    WriteWholeFile(scripts + "stubborn.pl",
                   "#!/usr/bin/perl\n$SIG{TERM} = 'IGNORE';\n"
                   "if (fork() == 0) { exec('sleep', '60'); }\nsleep 60;\n");
    // The bytes e9, ff and 01 each become a dot, which gives "caf. ..ok". The byte fe after
    // "data:" reaches the data field unchanged.
    WriteWholeFile(scripts + "bytes.py",
                   "#!/usr/bin/python3\nimport sys\n"
                   "sys.stdout.buffer.write(b'success: caf\\xe9 \\xff\\x01ok data: \\xfe')\n");
    // Here env itself exists, so the check has to look up the argument of env to name what is
    // missing.
    WriteWholeFile(scripts + "absent.py", "#!/usr/bin/env tw-no-such-interpreter\nprint(1)\n");
    struct Case {
        const char* behaviour;
        const char* script;
        const char* options;
        int32_t timeout;
        int32_t state;
        const char* data;
        std::string explanation;
    };
    const Case cases[] = {
        {"python3, the output's head word and data", "up.py", "", 0, kCheckStateSuccess, "5",
         "py arg"},
        {"python3 through env", "env.py", "", 0, kCheckStateSuccess, "", "by env"},
        {"perl: the exit code is not read, the output is", "down.pl", "", 0, kCheckStateError, "",
         "pl"},
        {"perl with an argument on its line, standard error appended", "warn.pl", "", 0,
         kCheckStateSuccess, "", "ok; StdErr=[careful]"},
        {"a script that hangs, bounded by the time-out", "hang.py", "1", 1, kCheckStateError, "",
         "Remote command: command timed out"},
        {"a script that ignores SIGTERM and leaves a child on its output", "stubborn.pl", "1", 1,
         kCheckStateError, "", "Remote command: command timed out"},
        {"bytes that are no UTF-8: shown as dots, the data kept", "bytes.py", "", 0,
         kCheckStateSuccess, "\xfe", "caf. ..ok"},
        {"the interpreter env would start is not installed", "absent.py", "", 0, kCheckStateError,
         "", "Interpreter [tw-no-such-interpreter] of script [" + scripts + "absent.py] not found"},
    };
    // With an empty setting the "#!" line decides. One thread serves all cases, so the interpreter
    // must be chosen anew for each script.
    Start("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        std::unique_ptr<CTwNode> result =
            Run((scripts + c.script).c_str(), {"arg"}, c.options, c.timeout);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, c.state);
        EXPECT_STREQ(result->Srvc.Result.Data.c_str(), c.data);
        EXPECT_EQ(result->Srvc.Result.Explanation.str(), c.explanation);
    }
}

// A node of another type is answered as uncertain.
TEST(PowerShellCheck, OtherTypesAreNotHandled) {
    checktest::ExpectOtherTypeAnswered<CWThreadCheckPowerShell>("CWThreadCheckPowerShell000",
                                                                kCheckStateUncertain);
}

}  // namespace
