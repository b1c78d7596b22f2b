/*
 * Checks the lock with real processes and a run folder of its own for each test. Two objects in
 * one process are enough to show refusal, since each opens the file separately; spawned and forked
 * children show what inheritance and process end do to the lock. The look-up of the holder is
 * tested against a live holder, an ended one and an id that belongs to an unrelated process.
 */
#include "platform/atoms/RunLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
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
    // The holder is the first object in this same process, so the id read from the file is the
    // test's own.
    EXPECT_EQ(::getpid(), second.GetHolder());

    RunLock other;
    EXPECT_EQ(0, other.Acquire("kvstwkrn")) << "each name has a lock of its own";

    first.reset();
    // The same object that was refused may try again, and succeeds once the first has closed its
    // descriptor.
    EXPECT_EQ(0, second.Acquire("kvstwsvc"));
}

TEST_F(RunLockTest, AChildOfTheHolderDoesNotKeepTheLock) {
    auto holder = std::make_unique<RunLock>();
    ASSERT_EQ(0, holder->Acquire("kvstwsvc"));
    char program[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    pid_t child = 0;
    // The child starts while the lock is held. Without close-on-exec it would share the open file,
    // and the lock would last as long as its 30 second sleep.
    ASSERT_EQ(0, ::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ));

    holder.reset();
    RunLock next;
    // The result is kept and checked only after the child has been killed and reaped, so a failure
    // leaves no process behind.
    const int rc = next.Acquire("kvstwsvc");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(0, rc) << "the child inherited the lock";
}

// The holder is named by the id in the file only while that process has the file open; the
// lock itself is never taken by the look-up.
TEST_F(RunLockTest, TheHolderIsNamedOnlyWhileItHoldsTheLock) {
    using tw::platform::FindRunLockHolder;
    EXPECT_EQ(0, FindRunLockHolder("kvstwkrn")) << "no lock file";
    EXPECT_EQ(0, FindRunLockHolder("a/b"));

    // Another process holds it until told to go.
    int ready[2];
    // The first pipe tells the parent that the child has tried to take the lock, the second keeps
    // the child alive and holding it; no step depends on a delay.
    int quit[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(quit));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RunLock lock;
        const char rc = lock.Acquire("kvstwkrn") == 0 ? '1' : '0';
        static_cast<void>(::write(ready[1], &rc, 1));
        char byte = 0;
        static_cast<void>(::read(quit[0], &byte, 1));
        ::_exit(0);
    }
    char acquired = 0;
    ASSERT_EQ(1, ::read(ready[0], &acquired, 1));
    ASSERT_EQ('1', acquired);
    // The look-up must name the child and not the caller, which shows that the id comes from the
    // file.
    EXPECT_EQ(child, FindRunLockHolder("kvstwkrn"));
    {
        RunLock second;
        EXPECT_EQ(EWOULDBLOCK, second.Acquire("kvstwkrn")) << "the look-up took the lock";
    }
    EXPECT_EQ(0, FindRunLockHolder("kvstwsvc")) << "another name";
    const std::string runFolder = m_base + "/run";
    ::setenv("TARROWIND_RUNDIR", (m_base + "/other").c_str(), 1);
    // The run folder is read from the environment at each call, so the same name now leads to a
    // file that does not exist.
    EXPECT_EQ(0, FindRunLockHolder("kvstwkrn")) << "another run folder";
    ::setenv("TARROWIND_RUNDIR", runFolder.c_str(), 1);

    static_cast<void>(::write(quit[1], "q", 1));
    // Waiting for the child's end comes before the look-up, because its descriptor is certain to
    // be closed only then. The lock file with the old id stays behind.
    ASSERT_EQ(child, ::waitpid(child, nullptr, 0));
    for (const int fd : {ready[0], ready[1], quit[0], quit[1]}) ::close(fd);
    EXPECT_EQ(0, FindRunLockHolder("kvstwkrn")) << "the holder has ended";

    // A stale id that now names a live process which does not hold the file.
    char program[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    pid_t other = 0;
    ASSERT_EQ(0, ::posix_spawnp(&other, "sleep", nullptr, nullptr, argv, environ));
    // The temporary stream closes at the end of this statement, so the id is on file before the
    // look-up. The sleeping process never opened the lock file, so HasFileOpen must turn it down.
    std::ofstream(runFolder + "/kvstwkrn.lock", std::ios::trunc) << other << "\n";
    const pid_t stale = FindRunLockHolder("kvstwkrn");
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    EXPECT_EQ(0, stale);
}

TEST_F(RunLockTest, InvalidNamesAreRefused) {
    // The empty name and "." would become ".lock" and "..lock", both usable as file names, so
    // these cases depend on the check of the bare name.
    for (const char* name : {"", "a/b", "..", "."}) {
        SCOPED_TRACE(name);
        RunLock lock;
        EXPECT_EQ(EINVAL, lock.Acquire(name));
    }
}

}  // namespace
