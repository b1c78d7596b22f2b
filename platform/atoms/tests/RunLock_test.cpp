#include "platform/atoms/RunLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using tw::platform::RunLock;

extern char** environ;

namespace {

class RunLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tw-runlock-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_base = pattern;
        ::setenv("TARROWIND_RUNDIR", (m_base + "/run").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TARROWIND_RUNDIR");
        std::error_code ec;
        fs::remove_all(m_base, ec);
    }
    std::string m_base;
};

TEST_F(RunLockTest, OneHolderPerNameUntilItGoes) {
    auto first = std::make_unique<RunLock>();
    ASSERT_EQ(0, first->Acquire("kvstwsvc"));
    EXPECT_EQ(m_base + "/run/kvstwsvc.lock", first->GetPath());

    RunLock second;
    EXPECT_EQ(EWOULDBLOCK, second.Acquire("kvstwsvc"));
    EXPECT_FALSE(second.IsHeld());
    EXPECT_EQ(::getpid(), second.GetHolder());

    RunLock other;
    EXPECT_EQ(0, other.Acquire("kvstwkrn")) << "each name has a lock of its own";

    first.reset();
    EXPECT_EQ(0, second.Acquire("kvstwsvc"));
}

TEST_F(RunLockTest, AChildOfTheHolderDoesNotKeepTheLock) {
    auto holder = std::make_unique<RunLock>();
    ASSERT_EQ(0, holder->Acquire("kvstwsvc"));
    char program[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    pid_t child = 0;
    ASSERT_EQ(0, ::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ));

    holder.reset();
    RunLock next;
    const int rc = next.Acquire("kvstwsvc");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(0, rc) << "the child inherited the lock";
}

TEST_F(RunLockTest, InvalidNamesAreRefused) {
    for (const char* name : {"", "a/b", "..", "."}) {
        SCOPED_TRACE(name);
        RunLock lock;
        EXPECT_EQ(EINVAL, lock.Acquire(name));
    }
}

}  // namespace
