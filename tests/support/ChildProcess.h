// A peer program run by a test: started through posix_spawn with an argument vector (no
// shell), its output appended to a log file, stopped (TERM, then KILL) and reaped when the
// object goes. Also the polling wait the fixtures use and the skip-or-fail rule for a missing
// peer. One owner; not thread-safe.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/UnderCi.h"

extern char** environ;

namespace tw::test {

// What MissingPeer gives: true as a condition, the reason when streamed into a skip's message
// (GTEST_SKIP() << MissingPeer("...")), never a bare "true".
class PeerMissing {
public:
    explicit PeerMissing(std::string why) : m_why(std::move(why)) {}
    explicit operator bool() const { return true; }
    const std::string& Why() const { return m_why; }

private:
    std::string m_why;
};

inline std::ostream& operator<<(std::ostream& out, const PeerMissing& missing) {
    return out << missing.Why();
}

// The test should skip because a peer program is missing, for the reason why; under CI=true a
// missing peer is a failure as well. The failure is fatal: a test that failed is not skipped,
// so a skip in SetUp after a non-fatal failure would still run the test's body.
inline PeerMissing MissingPeer(const std::string& why) {
    if (UnderCi()) [&] { FAIL() << "peer missing: " << why; }();
    return PeerMissing(why);
}

// Polls condition every 20 ms for at most limit.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (an absolute path) with its output in logPath and this process's
    // environment plus extraEnv ("NAME=value" each).
    bool Start(const std::vector<std::string>& argv, const std::string& logPath,
               const std::vector<std::string>& extraEnv = {}) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
        for (const std::string& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int started =
            ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0) m_pid = -1;
        return started == 0;
    }
    // Runs to its end; its exit status, -1 when it could not run.
    int Run(const std::vector<std::string>& argv, const std::string& logPath,
            const std::vector<std::string>& extraEnv = {}) {
        if (!Start(argv, logPath, extraEnv)) return -1;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reaps a child that ended, so that Stop never waits for or signals a pid that is gone.
    bool Running() {
        if (m_pid <= 0) return false;
        if (::waitpid(m_pid, nullptr, WNOHANG) == 0) return true;
        m_pid = -1;
        return false;
    }
    // TERM, up to 10 s, then KILL.
    void Stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const bool ended = WaitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; },
                                   std::chrono::seconds(10));
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

}  // namespace tw::test
