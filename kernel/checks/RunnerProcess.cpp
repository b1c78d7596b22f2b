#include "kernel/checks/RunnerProcess.h"

#include <signal.h>
#include <unistd.h>

#include "platform/proc/ProcessTable.h"
#include "platform/spawn/Spawn.h"

namespace spawn = tw::platform::spawn;

namespace {

// A killed child is gone in moments; this only bounds a kernel that is stuck.
constexpr uint32_t kReapWaitMs = 10000;
constexpr uint32_t kReapPollMs = 5;

}  // namespace

CRunnerProcess::CRunnerProcess(tw::platform::Clock& clock, std::function<int(uint32_t)> wait)
    : m_clock(clock), m_wait(std::move(wait)) {}

CRunnerProcess::~CRunnerProcess() {
    if (m_pid > 0) Kill();
}

std::string CRunnerProcess::ProcessName(const std::string& program) {
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? program : program.substr(slash + 1);
}

RunnerEnd CRunnerProcess::Run(const RunnerJob& job) {
    if (m_pid > 0) Kill();
    m_program = job.Program;
    // A runner that dies before its first step must not leave the last run's files to be
    // read as this run's.
    for (const std::string& file : job.Files) {
        if (!file.empty()) ::unlink(file.c_str());
    }
    // A runner of this program file left over (a kernel that died mid-check) would write this
    // run's files. A runner of the same name from another engine's folder is not ours.
    tw::platform::KillProcessesByPath(m_program);
    const uint32_t start = m_clock.Tick();

    pid_t pid = -1;
    if (spawn::SpawnDetached({job.Program}, pid, job.InitText) != 0) return RunnerEnd::NotStarted;
    m_pid = pid;

    const uint64_t limit = static_cast<uint64_t>(job.TimeoutMs) + kRunnerGraceMs;
    for (;;) {
        if (m_wait(job.PollMs) != 0) {
            Kill();
            return RunnerEnd::Stopped;
        }
        // Only the child started here is waited for; reaping it leaves no zombie.
        if (spawn::ReapDetachedChild(m_pid)) {
            m_pid = -1;
            return RunnerEnd::Ended;
        }
        if (static_cast<uint32_t>(m_clock.Tick() - start) > limit) {
            Kill();
            return RunnerEnd::TimedOut;
        }
    }
}

void CRunnerProcess::Kill() {
    if (m_pid > 0) {
        // Still unreaped, so the id is still this child's.
        ::kill(m_pid, SIGKILL);
        const uint32_t end = m_clock.Tick() + kReapWaitMs;
        while (!spawn::ReapDetachedChild(m_pid) &&
               !tw::platform::TickReached(m_clock.Tick(), end)) {
            m_clock.SleepMs(kReapPollMs);
        }
        m_pid = -1;
    }
    if (!m_program.empty()) tw::platform::KillProcessesByPath(m_program);
}
