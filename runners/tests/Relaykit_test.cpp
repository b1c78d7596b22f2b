// Relaykit on this computer with the real command object: the command's output in its files,
// a command that outlives its time-out, and a runner without a command object.
#include "runners/relaykit/Relaykit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/KvcRunnerFields.h"

namespace {

// A file that cannot be opened reads as "", just like an empty one, so a test for absence has to
// ask the file system.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RelaykitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's final name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/tw-relaykit-XXXXXX";
        m_dir = ::mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // The command and the time-out sit at indexes 3 and 4. Joining escapes a "||" in the command,
    // so the fields after it do not shift.
    std::string Init(const std::string& command, const std::string& timeout) const {
        return KvcJoinRunnerFields({"", "", "", command, timeout, m_dir + "/res.txt",
                                    m_dir + "/out.txt", m_dir + "/err.txt", ""});
    }

    std::string m_dir;
};

TEST_F(RelaykitTest, ACommandHereLeavesItsCodeAndOutput) {
    struct Case {
        const char* behaviour;
        const char* command;
        const char* timeout;
        const char* result;
        const char* out;
        const char* err;
    };
    // A time-out of "0" or "" runs with the default of 5000 ms. The last case stops a 30-second
    // sleep after 300 ms and expects a non-zero code, with the output printed before that kept.
    const Case cases[] = {
        {"output and errors apart", "echo success: up data: 7; echo oops >&2", "0", "0",
         "success: up data: 7\n", "oops\n"},
        {"a || inside the command", "test -f /no/such/file || echo missing", "", "0", "missing\n",
         ""},
        {"a non-zero exit still ran", "echo error: down; exit 3", "5000", "0", "error: down\n", ""},
        {"no output: empty files", "true", "", "0", "", ""},
        {"beyond its time-out", "echo early; sleep 30", "300", "29238", "early\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // A fresh runner for each case, but the same folder: each run has to replace the files of
        // the case before.
        CRelaykit runner;
        runner.Initialize(Init(c.command, c.timeout));
        runner.Run();
        EXPECT_EQ(Read(m_dir + "/res.txt"), c.result);
        EXPECT_EQ(Read(m_dir + "/out.txt"), c.out);
        EXPECT_EQ(Read(m_dir + "/err.txt"), c.err);
    }
}

TEST_F(RelaykitTest, WithoutACommandObjectTheLastFilesAreGoneAndNoneWritten) {
    std::ofstream(m_dir + "/res.txt") << "0";
    std::ofstream(m_dir + "/out.txt") << "success: the last run";
    // The base factory supplies no command object, so Run returns right after its deletes. The
    // files seeded above show that these happen.
    ToolkitFactory none;
    CRelaykit runner(none);
    runner.Initialize(Init("echo hi", "0"));
    runner.Run();
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/res.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/out.txt"));
}

}  // namespace
