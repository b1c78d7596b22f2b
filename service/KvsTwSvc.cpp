// The service's run and its controls: ServiceMain, the control handler and the status reports.
// The kernel's launch, watch, scheduled restart and stop live in KvsTwSvcKernel.cpp.
#include "service/KvsTwSvc.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/KvcEventLog.h"
#include "foundation/KvcRegistry.h"

using tw::service::SvcControl;
using tw::service::SvcState;

namespace {

constexpr size_t kLineBufferSize = 4096;

// The message to the service manager for a state.
std::string StatusMessage(SvcState state, int exitCode) {
    switch (state) {
        case SvcState::StartPending:
            return "STATUS=Service PENDING.";
        case SvcState::Running:
            return "READY=1\nSTATUS=Service RUNNING.";
        case SvcState::StopPending:
            return "STOPPING=1\nSTATUS=Service STOP PENDING.";
        case SvcState::Stopped:
            break;
    }
    if (exitCode != 0) {
        return "STOPPING=1\nSTATUS=Service STOPPED, exit code " + std::to_string(exitCode) + ".";
    }
    return "STOPPING=1\nSTATUS=Service STOPPED.";
}

}  // namespace

CKvsTwSvc::CKvsTwSvc(const tw::service::SvcContext& context)
    : CKvcBase(tw::service::kObjectName), m_context(context) {
    tw::service::RegisterServiceEventTexts();
    ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, tw::service::kTraceKey, tw::service::kTraceValue);
    CKvcString path;
    GetTraceFile(path);
    m_tracePath = path.str().substr(0, tw::service::kMaxTracePathLength);
    m_lastTick = m_context.clock->Tick();
}

CKvsTwSvc::~CKvsTwSvc() = default;

void CKvsTwSvc::Say(const char* format, ...) const {
    char line[kLineBufferSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    KvcTraceToFile(m_tracePath.c_str(), "%s", line);
    if (m_context.echoTrace) {
        std::fprintf(stderr, "%s\n", line);
    }
}

void CKvsTwSvc::Status(const char* format, ...) const {
    char line[kLineBufferSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0 || m_context.notifier == nullptr) {
        return;
    }
    m_context.notifier->Notify(std::string("STATUS=") + line);
}

void CKvsTwSvc::WriteEvent(uint32_t eventId) const {
    // A failing event log must not change what the service does.
    KvcReportEvent(tw::service::kEventSource, eventId, "");
}

uint64_t CKvsTwSvc::NowMs() {
    const uint32_t tick = m_context.clock->Tick();
    m_monoMs += static_cast<uint32_t>(tick - m_lastTick);
    m_lastTick = tick;
    return m_monoMs;
}

int CKvsTwSvc::ReportServiceStatus(SvcState state, int exitCode, int checkpoint) {
    (void)checkpoint;  // the service manager here follows progress by the status text
    if (m_context.notifier != nullptr &&
        m_context.notifier->Notify(StatusMessage(state, exitCode)) != 0) {
        return -1;
    }
    m_currentState.store(static_cast<int>(state));
    return 0;
}

SvcState CKvsTwSvc::GetCurrentState() const { return static_cast<SvcState>(m_currentState.load()); }

void CKvsTwSvc::ServiceCtrlHandler(SvcControl control) {
    switch (control) {
        case SvcControl::Stop:
        case SvcControl::Shutdown: {
            {
                std::lock_guard<std::mutex> lock(m_statusLock);
                ReportServiceStatus(SvcState::StopPending, 0, 1);
                m_stopFlag.store(1);
            }
            // No kernel listening yet (or any more): the stop flag alone ends the service,
            // and a kernel that keeps running is ended by name after the grace period.
            if (m_context.stop != nullptr) {
                m_context.stop->SendStop();
            }
            break;
        }
        case SvcControl::Interrogate:
            ReportServiceStatus(GetCurrentState(), 0, 0);
            break;
        case SvcControl::Other:
            break;
    }
}

void CKvsTwSvc::ReportRunningUnlessStopping() {
    std::lock_guard<std::mutex> lock(m_statusLock);
    if (m_stopFlag.load() != 0) {
        return;
    }
    Say("[S] Service RUNNING.");
    ReportServiceStatus(SvcState::Running, 0, 0);
}

int CKvsTwSvc::ServiceMain() {
    using namespace tw::service;
    if (m_context.controls != nullptr && !m_context.controls->Register([this](SvcControl control) {
            ServiceCtrlHandler(control);
        })) {
        WriteEvent(EVT_SVC_HANDLER_FAILED);
        return 1;
    }

    Say("[S] Service PENDING.");
    for (int checkpoint = 1; checkpoint <= 3; ++checkpoint) {
        ReportServiceStatus(SvcState::StartPending, 0, checkpoint);
    }

    if (StartKernel(0) != 0) {
        Say("[S] Kill [%s]", m_context.kernelProcessName.c_str());
        KillKernel();
        ReportServiceStatus(SvcState::Stopped, 1, 1);
        Say("[S] Finished.");
        return 1;
    }
    // A stop that came in while the kernel was starting: no RUNNING after STOP_PENDING.
    if (m_stopFlag.load() == 0) {
        ReportRunningUnlessStopping();
        m_context.clock->SleepMs(kRoundSleepMs);
    }

    // The monitoring loop; CanReportStopped is asked before the first round too.
    int result = 0;
    while (CanReportStopped() == 0) {
        if (!m_nextCheckMs) {
            m_nextCheckMs = NowMs() + m_context.watchIntervalMs;
        }
        if (m_stopFlag.load() == 0 && NowMs() > *m_nextCheckMs) {
            result = WatchKernel();
            if (result == 0) {
                result = RestartKernelIfDue();
            }
            if (result != 0) {
                break;
            }
            m_nextCheckMs = NowMs() + m_context.watchIntervalMs;
        }
        m_context.clock->SleepMs(kRoundSleepMs);
    }

    // A crash loop or a failed restart is a failure for the service manager too.
    const int exitCode = result != 0 ? 1 : 0;
    Say("[S] Service STOPPED.");
    WriteEvent(EVT_SVC_STOPPED);
    ReportServiceStatus(SvcState::Stopped, exitCode, 0);
    Say("[S] Finished.");
    return exitCode;
}

// ---- registry values of the restart schedule and the dependencies

int32_t CKvsTwSvc::ReadKernelRestartIntervalDays() {
    using namespace tw::service;
    KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kServerKey, 1);
    const int32_t value = KvcRegReadDword(HKEY_LOCAL_MACHINE, kServerKey, kRestartIntervalValue,
                                          kDefaultRestartIntervalDays, 1);
    KvcRegWriteDword(HKEY_LOCAL_MACHINE, kServerKey, kRestartIntervalValue, value, 1);
    return value;
}

int32_t CKvsTwSvc::ReadKernelRestartHour() {
    using namespace tw::service;
    KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kServerKey, 1);
    const int32_t value =
        KvcRegReadDword(HKEY_LOCAL_MACHINE, kServerKey, kRestartHourValue, kDefaultRestartHour, 1);
    KvcRegWriteDword(HKEY_LOCAL_MACHINE, kServerKey, kRestartHourValue, value, 1);
    return value;
}

CKvcString CKvsTwSvc::ReadKernelDependencies() {
    using namespace tw::service;
    KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kServerKey, 1);
    CKvcString value;
    KvcRegReadString(HKEY_LOCAL_MACHINE, kServerKey, kDependenciesValue, kDefaultDependencies,
                     value, 1);
    value.Trim();
    // Written back whole, so that an overlong text is not lost; only its start is used.
    KvcRegWriteString(HKEY_LOCAL_MACHINE, kServerKey, kDependenciesValue, value.c_str(), 1);
    return CKvcString(value.str().substr(0, kMaxDependenciesLength));
}
