// The kernel under supervision: its launch with the completion-atom wait, the watchdog, the
// scheduled restart, the dependencies ended before a restart, and the end of a stop.
#include <string>
#include <vector>

#include "foundation/KvcDateTime.h"
#include "kernel/completion/TwExeCompletion.h"
#include "service/KvsTwSvc.h"

namespace tw::service {

std::vector<std::string> ParseKernelDependencies(const char* text) {
    std::vector<std::string> entries;
    CKvcString all(text != nullptr ? text : "");
    all.Replace(";", ",", 1);
    const std::string& s = all.str();
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        CKvcString entry(
            s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        entry.Trim();
        if (entry.IsEmpty()) {
            break;
        }
        entries.push_back(entry.str());
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return entries;
}

}  // namespace tw::service

namespace {

// Longer intervals would only make the calendar arithmetic crawl: every few years is as good
// as never.
constexpr int32_t kMaxRestartIntervalDays = 3650;

std::string JoinArguments(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty()) {
            line.push_back(' ');
        }
        line += arg;
    }
    return line;
}

}  // namespace

void CKvsTwSvc::KillKernel() { m_context.processes->KillKernel(); }

void CKvsTwSvc::StopRunningKernel() {
    using namespace tw::service;
    const char* name = m_context.kernelProcessName.c_str();
    Say("[S] [%s] of this engine runs: stopping it.", name);
    Status("Stopping the running [%s]...", name);
    if (m_context.stop == nullptr || !m_context.stop->SendStop()) {
        // Nothing else would make it stop.
        Say("[S] Kill [%s]", name);
        KillKernel();
        return;
    }
    // As at a stop of the service: a kernel acts on the command no sooner than 20 s after its
    // start (its start time is not known here), then its threads have 15 s.
    const uint64_t begin = NowMs();
    while (m_context.processes->IsKernelRunning()) {
        if (SinceMs(begin) > kStartHoldMs + kStopGraceMs) {
            Say("[S] Kill [%s]", name);
            KillKernel();
            return;
        }
        m_context.clock->SleepMs(kRoundSleepMs);
    }
    Say("[S] Process [%s] stopped.", name);
}

void CKvsTwSvc::KillDependencies() {
    using namespace tw::service;
    const CKvcString text = ReadKernelDependencies();
    for (const std::string& name : ParseKernelDependencies(text.c_str())) {
        for (int attempt = 0;
             attempt < kDependencyKillAttempts && m_context.processes->IsRunning(name.c_str());
             ++attempt) {
            Say("[S] Kill [%s]", name.c_str());
            m_context.processes->Kill(name.c_str());
            m_context.clock->SleepMs(1000);
        }
    }
}

int CKvsTwSvc::StartKernel(int restart) {
    using namespace tw::service;
    const CTwExeCompletion completion(kKernelProgram, kCompletionObjectName);

    // A kernel of this engine that still runs (the scheduled restart, or one left by an
    // earlier supervisor) is stopped in order, so that it keeps its results and statistics;
    // the new one then takes them over as a restarted kernel.
    bool restartArgument = restart == 1;
    if (m_context.processes->IsKernelRunning()) {
        StopRunningKernel();
        restartArgument = true;
    }
    if (restart == 1) {
        KillDependencies();
    }
    m_context.atoms->Delete(completion.GetOkAtomName().c_str());
    m_context.atoms->Delete(completion.GetErrAtomName().c_str());

    std::vector<std::string> argv{kKernelFile};
    if (restartArgument) {
        argv.emplace_back(kRestartArgument);
    }
    const std::string commandLine = JoinArguments(argv);
    Say("[S] Starting [%s]...", commandLine.c_str());
    Status("Starting [%s]...", commandLine.c_str());
    if (m_context.processes->LaunchKernel(argv) != 0) {
        Say("[S] Starting [%s] failed", commandLine.c_str());
        Status("Starting [%s] failed", commandLine.c_str());
        WriteEvent(EVT_SVC_KERNEL_START_FAILED);
        return -1;
    }
    m_kernelStartMs = NowMs();
    Say("[S] Starting [%s] completed", commandLine.c_str());
    m_context.clock->SleepMs(2000);
    const uint64_t waitBegin = NowMs();
    m_context.clock->SleepMs(1000);

    // ERR before OK: a kernel that set both failed.
    const char* name = m_context.kernelProcessName.c_str();
    for (;;) {
        if (m_context.atoms->Exists(completion.GetErrAtomName().c_str())) {
            WriteEvent(EVT_SVC_KERNEL_INIT_FAILED);
            Say("[S] [%s] failed to initialize", name);
            Status("[%s] failed to initialize", name);
            return -1;
        }
        if (m_context.atoms->Exists(completion.GetOkAtomName().c_str())) {
            if (restart == 0) {
                WriteEvent(EVT_SVC_KERNEL_INITIALIZED);
            }
            Say("[S] [%s] successfully initialized", name);
            Status("[%s] successfully initialized", name);
            // Counted from here, a kernel that dies before the first watchdog round is a
            // crash too, not one to restart every minute.
            m_firstSeenRunningMs = NowMs();
            return 0;
        }
        if (SinceMs(waitBegin) > kAtomWaitMs) {
            WriteEvent(EVT_SVC_KERNEL_INIT_TIMEOUT);
            Say("[S] [%s] initialization timeout", name);
            Status("[%s] initialization timeout", name);
            return -1;
        }
        m_context.clock->SleepMs(1000);
    }
}

int CKvsTwSvc::CanReportStopped() {
    using namespace tw::service;
    const uint64_t now = NowMs();
    if (m_kernelStartMs && now - *m_kernelStartMs <= kStartHoldMs) {
        return 0;
    }
    if (m_stopFlag.load() == 0) {
        return 0;
    }
    if (!m_stopBeginMs) {
        m_stopBeginMs = now;
        return 0;
    }
    const char* name = m_context.kernelProcessName.c_str();
    if (!m_context.processes->IsKernelRunning()) {
        Say("[S] Process [%s] stopped.", name);
        return 1;
    }
    if (now - *m_stopBeginMs <= kStopGraceMs) {
        Say("[S] One or more threads still running...");
        return 0;
    }
    Say("[S] Kill [%s]", name);
    KillKernel();
    return 1;
}

int CKvsTwSvc::WatchKernel() {
    using namespace tw::service;
    if (m_context.processes->IsKernelRunning()) {
        if (!m_firstSeenRunningMs) {
            m_firstSeenRunningMs = NowMs();
        }
        return 0;
    }
    if (m_firstSeenRunningMs && SinceMs(*m_firstSeenRunningMs) <= kCrashWindowMs) {
        WriteEvent(EVT_SVC_KERNEL_CRASHED);
        Say("[S] Kernel not running. Kernel is not restarted because last time it crashed "
            "immediately.");
        Status("Kernel not running; not restarted because it crashed right after its start");
        return -1;
    }
    Say("[S] Kernel not running. Kernel has been running fine in the past. Attempt to restart.");
    // A good start sets the first-seen-running time again.
    return StartKernel(1);
}

int CKvsTwSvc::RestartKernelIfDue() {
    if (!m_scheduleRead) {
        m_restartIntervalDays = ReadKernelRestartIntervalDays();
        m_restartHour = ReadKernelRestartHour();
        m_scheduleRead = true;
        // A DWORD above 2^31 reads as negative: off, like 0.
        if (m_restartIntervalDays < 0) {
            m_restartIntervalDays = 0;
        } else if (m_restartIntervalDays > kMaxRestartIntervalDays) {
            m_restartIntervalDays = kMaxRestartIntervalDays;
        }
    }
    if (m_restartIntervalDays == 0) {
        return 0;
    }
    const time_t now = m_context.clock->Now();
    if (m_nextRestart == 0) {
        CKvcDateTime next(now);
        next.AddDays(m_restartIntervalDays);
        next.SetSecond(0);
        next.SetMinute(0);
        next.SetHour(m_restartHour);  // above 23 refused: the current hour stays
        m_nextRestart = next.GetTime();
        CKvcString text;
        next.Format(text);
        Say("[S] Next automatic restart of Kernel:[%ld] [%s]", static_cast<long>(m_nextRestart),
            text.c_str());
        return 0;
    }
    if (now >= m_nextRestart) {
        const int result = StartKernel(1);
        if (result == 0) {
            m_nextRestart = 0;  // computed in the next round, counted from today
        }
        return result;
    }
    return 0;
}
