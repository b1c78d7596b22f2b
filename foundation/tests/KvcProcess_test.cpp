/*
 * Checks that processes are found and killed by name, using a real child process with a name of
 * its own. The fixture starts the child and reaps it, and the tests look it up by several
 * spellings, kill it and check how it ended. Until it is reaped the killed child stays in the
 * process table, so the order of kill, lookup and reap matters.
 */
#include "foundation/KvcProcess.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A copy of /bin/sleep running as "Relaykit.exe" from a temporary folder; the destructor
// kills and reaps it when a case left it behind.
class RelaykitProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tw-relaykit-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // writable buffer.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        m_dir = pattern;
        const fs::path program = m_dir / "Relaykit.exe";
        fs::copy_file("/bin/sleep", program);
        char name[] = "Relaykit.exe";
        char seconds[] = "600";
        char* argv[] = {name, seconds, nullptr};
        const int rc = ::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ);
        // posix_spawn returns its error number instead of setting errno.
        ASSERT_EQ(rc, 0) << std::strerror(rc);
    }

    void TearDown() override {
        // The guard matters: with -1, kill would signal every process that the user may signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Reap();
        }
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    int Reap() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Forgetting the pid keeps TearDown from signalling a number that the system may have
        // given to another process.
        m_pid = -1;
        return status;
    }

    fs::path m_dir;
    pid_t m_pid = -1;
};

TEST_F(RelaykitProcess, FoundKilledAndGone) {
    // Letter case and the .exe ending make no difference to the match.
    EXPECT_EQ(KvcIsProcessRunning("Relaykit.exe"), 1);
    EXPECT_EQ(KvcIsProcessRunning("relaykit"), 1);
    EXPECT_EQ(KvcIsProcessRunning("RELAYKIT.EXE"), 1);

    KvcKillProcesses("relaykit.exe");
    EXPECT_EQ(KvcIsProcessRunning("Relaykit.exe"), 0)
        << "a killed child not yet reaped is a zombie";

    const int status = Reap();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(KvcIsProcessRunning("Relaykit.exe"), 0);
}

// ".exe" is an empty name once its ending is taken off. If an empty name matched everything, the
// kill calls would end the test program itself, so getting past them is the check.
TEST(KvcProcess, EmptyNamesFindAndKillNothing) {
    EXPECT_EQ(KvcIsProcessRunning(""), 0);
    EXPECT_EQ(KvcIsProcessRunning(nullptr), 0);
    EXPECT_EQ(KvcIsProcessRunning(".exe"), 0);
    KvcKillProcesses("");
    KvcKillProcesses(nullptr);
    KvcKillProcesses(".exe");
}

}  // namespace
