// CKvsTwSvc: the service supervisor. It starts the kernel program, waits for its completion
// atom, checks every minute that the kernel still runs, restarts it after a crash or on its
// daily schedule, and stops it on request. One object per process; ServiceMain and everything
// it calls run on one thread, ServiceCtrlHandler on the controls' thread (it only sets the
// stop flag, reports the status and sends the kernel its stop command).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"
#include "service/SvcHost.h"

namespace tw::service {

// The states reported to the service manager, with the service control manager's numbers.
enum class SvcState : int { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

// The entries of a "KernelDependencies" text: ";" counts as ",", each entry trimmed, up to the
// first empty one.
std::vector<std::string> ParseKernelDependencies(const char* text);

}  // namespace tw::service

class CKvsTwSvc : public CKvcBase {
public:
    // Reads the trace path from the registry. The context is copied; what it points to is
    // borrowed.
    explicit CKvsTwSvc(const tw::service::SvcContext& context);
    ~CKvsTwSvc() override;

    CKvsTwSvc(const CKvsTwSvc&) = delete;
    CKvsTwSvc& operator=(const CKvsTwSvc&) = delete;

    // The whole service run, from the registration of the control handler until the kernel
    // is gone. Returns the exit code: 0 after a requested stop, 1 when the kernel could not be
    // started, crashed right after a start, or could not be restarted.
    int ServiceMain();

    // Any thread.
    void ServiceCtrlHandler(tw::service::SvcControl control);
    // Reports a state (exitCode non-zero marks a failure) and records it as the current
    // state. 0, or -1 when the report could not be delivered (the state is then unchanged).
    int ReportServiceStatus(tw::service::SvcState state, int exitCode, int checkpoint);
    tw::service::SvcState GetCurrentState() const;
    int GetStopFlag() const { return m_stopFlag.load(); }

    // A kernel of this engine that still runs is stopped first (its stop command, then the
    // wait of a stop), and the new one gets "-restart". restart 1 also ends the dependencies
    // and always passes "-restart". 0 when the kernel signalled a good start, -1 otherwise.
    int StartKernel(int restart);
    // 1 when the stop is complete, 0 while it is still awaited.
    int CanReportStopped();
    // 0 to go on, non-zero to end the service.
    int WatchKernel();
    int RestartKernelIfDue();

    int32_t ReadKernelRestartIntervalDays();
    int32_t ReadKernelRestartHour();
    CKvcString ReadKernelDependencies();

    const CKvcString& GetTracePath() const { return m_tracePath; }

private:
    void Say(const char* format, ...) const KVC_PRINTF(2, 3);
    void Status(const char* format, ...) const KVC_PRINTF(2, 3);
    void WriteEvent(uint32_t eventId) const;
    // Milliseconds of the monotonic tick, widened to 64 bits so that windows survive the
    // tick's wrap; called at least every few seconds by the monitoring loop.
    uint64_t NowMs();
    uint64_t SinceMs(uint64_t then) { return NowMs() - then; }
    void KillKernel();
    // Sends the running kernel of this engine its stop command and waits for its end as a stop
    // of the service does; ends it when it outlasts that wait or no command could be sent.
    void StopRunningKernel();
    void KillDependencies();
    // Reports RUNNING unless a stop has arrived, as one step against the handler.
    void ReportRunningUnlessStopping();

    const tw::service::SvcContext m_context;
    CKvcString m_tracePath;

    std::atomic<int> m_currentState{static_cast<int>(tw::service::SvcState::Stopped)};
    std::atomic<int> m_stopFlag{0};
    // Guards the pair (stop flag, last report) so that a RUNNING report never follows the
    // handler's STOP_PENDING report.
    std::mutex m_statusLock;

    // The rest belongs to the thread of ServiceMain.
    uint64_t m_monoMs = 0;
    uint32_t m_lastTick = 0;
    std::optional<uint64_t> m_kernelStartMs;       // last launch of the kernel
    std::optional<uint64_t> m_stopBeginMs;         // when the stop began to be awaited
    std::optional<uint64_t> m_firstSeenRunningMs;  // since the last good start
    std::optional<uint64_t> m_nextCheckMs;         // next watchdog round
    time_t m_nextRestart = 0;                      // 0: not yet computed
    bool m_scheduleRead = false;
    int32_t m_restartIntervalDays = 0;
    int32_t m_restartHour = 0;
};
