// CRunnerProcess: one run of a runner program for a check thread. It deletes the files of
// the last run, ends the processes of the runner's program file (this engine's own copy, the
// caller's user only), starts the runner with its init text on standard input, and waits for
// that child alone until it ends or the time-out passes, when it is killed. Another engine's
// runner of the same name is never touched. The runner's exit code is never read: the check
// reads the files it left. Used on the check thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock/Clock.h"

// Beyond the check's time-out, the runner gets this long before it is killed.
inline constexpr uint32_t kRunnerGraceMs = 3000;

struct RunnerJob {
    std::string Program;             // the runner's full path
    std::string InitText;            // its fields, given on standard input
    std::vector<std::string> Files;  // the files of its run, deleted before the start
    uint32_t TimeoutMs = 30000;      // the wait: this plus kRunnerGraceMs
    uint32_t PollMs = 200;           // the step of the watch
};

enum class RunnerEnd {
    NotStarted,  // the program could not be started
    Ended,       // it ended by itself
    TimedOut,    // it still ran after the wait and was killed
    Stopped,     // the thread was asked to stop; the runner was killed
};

class CRunnerProcess {
public:
    // clock: the start tick, the elapsed time and the wait for a killed runner's end; wait: sleeps
    // ms, 1 when it returned early because the thread is to stop (CWThreadCheck::WaitMs).
    CRunnerProcess(tw::platform::Clock& clock, std::function<int(uint32_t)> wait);
    ~CRunnerProcess();  // kills and reaps a runner still running
    CRunnerProcess(const CRunnerProcess&) = delete;
    CRunnerProcess& operator=(const CRunnerProcess&) = delete;

    RunnerEnd Run(const RunnerJob& job);
    // Kills and reaps the runner started here, then ends any other process of its program
    // file.
    void Kill();

    // The runner's process name: its file name.
    static std::string ProcessName(const std::string& program);

private:
    tw::platform::Clock& m_clock;
    std::function<int(uint32_t)> m_wait;
    std::string m_program;  // the full path of the runner of the last Run
    pid_t m_pid = -1;       // the runner started here, until it is reaped
};
