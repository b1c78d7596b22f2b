// The runner programs' command lines: what they refuse (options, a second argument, an init
// text with its fields shifted) ends with the usage on standard error and exit 64 before any
// file is written or any connection made; the check threads' form (the init text on standard
// input) and the by-hand form (the init text as the one argument) still run, their bare trace
// file names landing in the debug folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/KvcRunnerFields.h"
#include "platform/spawn/Spawn.h"
#include "runners/common/RunnerInit.h"
#include "runners/ferrykit/Ferrykit.h"
#include "runners/relaykit/Relaykit.h"
#include "runners/tunnelkit/Tunnelkit.h"
#include "tests/support/FreePort.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
namespace spawn = tw::platform::spawn;

struct Program {
    const char* name;
    const char* path;
    size_t fieldCount;
    // The fields the check thread would send: result files under dir, the network peer at
    // port, a command or script that would leave the file "ran" in dir.
    std::function<std::vector<std::string>(const std::string& dir, int port)> fields;
};

std::vector<Program> Programs() {
    return {
        {"Relaykit", TW_RELAYKIT_PROGRAM, kRelaykitFieldCount,
         [](const std::string& dir, int) {
             return std::vector<std::string>{"",
                                             "",
                                             "",
                                             "false || touch " + dir + "/ran",
                                             "5000",
                                             dir + "/res.txt",
                                             dir + "/out.txt",
                                             dir + "/err.txt",
                                             "trace.txt"};
         }},
        {"Tunnelkit", TW_TUNNELKIT_PROGRAM, kTunnelkitFieldCount,
         [](const std::string& dir, int port) {
             return std::vector<std::string>{"trace.txt",
                                             "127.0.0.1",
                                             std::to_string(port),
                                             "user",
                                             "pw",
                                             "",
                                             "0",
                                             "false || touch " + dir + "/ran",
                                             "2000",
                                             dir + "/res.txt",
                                             dir + "/out.txt",
                                             dir + "/err.txt"};
         }},
        {"Ferrykit", TW_FERRYKIT_PROGRAM, kFerrykitFieldCount,
         [](const std::string& dir, int port) {
             return std::vector<std::string>{
                 "trace.txt", "127.0.0.1", std::to_string(port), "user",          "pw", "",
                 "0",         "/remote",   dir + "/local.txt",   dir + "/res.txt"};
         }},
    };
}

// A private folder: "work" the runner's working folder, "kvdebug" its debug folder.
class RunnerCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        fs::create_directory(Work());
        fs::create_directory(Debug());
    }

    std::string Work() const { return m_dir / "work"; }
    std::string Debug() const { return m_dir / "kvdebug"; }
    // Everything in the private folder but the two folders themselves.
    std::vector<std::string> Written() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.Path())) {
            const std::string path = entry.path().string();
            if (path != Work() && path != Debug()) names.push_back(path);
        }
        return names;
    }

    spawn::RunResult Run(const Program& program, const std::vector<std::string>& arguments,
                         const std::string& input) const {
        spawn::RunRequest request;
        request.Argv = {program.path};
        request.Argv.insert(request.Argv.end(), arguments.begin(), arguments.end());
        request.Environment = {{"TARROWIND_DEBUGDIR", Debug()},
                               {"TARROWIND_KNOWN_HOSTS", m_dir / "known_hosts"}};
        request.WorkingFolder = Work();
        request.Input = input;
        request.Timeout = std::chrono::seconds(60);
        return spawn::RunCaptured(request);
    }

    tw::test::TempFolder m_dir{"runnercmd"};
};

TEST_F(RunnerCommandLineTest, ArgumentsTheRunnersDoNotTakeGetTheUsageAndNothingElse) {
    // A peer that counts whoever reaches it.
    const tw::test::SilentListener listener(8);
    ASSERT_NE(listener.Port(), 0);
    for (const Program& program : Programs()) {
        std::vector<std::string> fields = program.fields(m_dir.Path(), listener.Port());
        ASSERT_EQ(fields.size(), program.fieldCount);
        const std::string init = KvcJoinRunnerFields(fields);
        std::vector<std::string> fewer(fields.begin(), fields.end() - 1);
        std::vector<std::string> more = fields;
        more.push_back("extra");
        struct Case {
            const char* behaviour;
            std::vector<std::string> arguments;
        };
        const Case cases[] = {
            {"--help", {"--help"}},
            {"-h", {"-h"}},
            {"an unknown option before the init text", {"--verbose", init}},
            {"an option that is an init text in all else", {"-" + init}},
            {"too few fields", {KvcJoinRunnerFields(fewer)}},
            {"too many fields", {KvcJoinRunnerFields(more)}},
            {"an empty argument", {""}},
            {"two arguments", {init, init}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program.name) + ": " + c.behaviour);
            const spawn::RunResult result = Run(program, c.arguments, init);
            ASSERT_EQ(result.Failure, spawn::RunFailure::None);
            ASSERT_TRUE(result.Exited);
            EXPECT_EQ(result.ExitCode, kRunnerExitUsage);
            EXPECT_EQ(result.Error.rfind(std::string("Usage: ") + program.name + " ", 0), 0u)
                << result.Error;
            EXPECT_EQ(result.Output, "");
            EXPECT_EQ(Written(), std::vector<std::string>{});
            EXPECT_FALSE(listener.WaitForClient(0));
        }
    }
}

TEST_F(RunnerCommandLineTest, TheCheckThreadsFormAndTheInitTextAsArgumentStillRun) {
    // Nobody listens: the log-on of the SSH runners fails at once and leaves its code.
    const int port = tw::test::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    for (const Program& program : Programs()) {
        const std::string init = KvcJoinRunnerFields(program.fields(m_dir.Path(), port));
        struct Case {
            const char* behaviour;
            std::vector<std::string> arguments;
            std::string input;
        };
        std::vector<Case> cases = {
            {"the init text on standard input", {}, init},
            {"the init text as the one argument", {init}, ""},
        };
        if (std::string(program.name) == "Tunnelkit") {
            cases.push_back({"the argument wrapped in double quotes", {"\"" + init + "\""}, ""});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program.name) + ": " + c.behaviour);
            fs::remove(m_dir / "res.txt");
            fs::remove(m_dir / "ran");
            fs::remove(Debug() + "/trace.txt");
            const spawn::RunResult result = Run(program, c.arguments, c.input);
            ASSERT_EQ(result.Failure, spawn::RunFailure::None);
            ASSERT_TRUE(result.Exited);
            EXPECT_EQ(result.ExitCode, 0) << result.Error;
            EXPECT_EQ(result.Error, "");
            const std::string code = tw::test::ReadAll(m_dir / "res.txt");
            if (std::string(program.name) == "Relaykit") {
                // The command ran here, "||" in it and all.
                EXPECT_EQ(code, "0");
                EXPECT_TRUE(fs::exists(m_dir / "ran"));
            } else {
                EXPECT_NE(code, "");
                EXPECT_NE(code.rfind("0", 0), 0u) << code;
            }
            // The bare trace file name is a file of the debug folder.
            EXPECT_TRUE(fs::is_empty(Work()));
            EXPECT_TRUE(fs::exists(Debug() + "/trace.txt"));
        }
    }
}

}  // namespace
