// The kernel's set-up and start-up order: configuration, queue threads and their 5-second
// wait, dispatcher, check threads kind by kind, the exchange-file stamps and the OK atom.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/TwIPC.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcEventLog.h"
#include "foundation/KvcFiles.h"
#include "foundation/KvcRegistry.h"
#include "kernel/app/KvsTwKrn.h"
#include "kernel/completion/TwExeCompletion.h"
#include "platform/registry/Registry.h"
#include "toolkits/all/RealToolkitFactory.h"

namespace {

constexpr const char* kSource = "Kernel";
constexpr const char* kMcShieldKey = "System\\CurrentControlSet\\Services\\McShield";
constexpr uint32_t kQueueStartWaitMs = 5000;
constexpr uint32_t kQueueQueryPauseMs = 200;
constexpr uint32_t kDispatcherCreatedPauseMs = 1000;

}  // namespace

CKvsTwKrn::CKvsTwKrn(KernelContext& context, int bRestart)
    : CKvcBase("CKvsTwKrn"), m_context(context), m_clock(*context.Clock), m_restart(bRestart) {
    // The hidden window's place: the socket the service sends its stop command to.
    const int opened = m_stopSocket.Open();
    if (opened != 0) {
        CKvcString text;
        text.Format("The stop socket %s could not be opened: %s",
                    tw::platform::StopSocketPath().c_str(), std::strerror(opened));
        KvcLogError(kSource, __LINE__, text);
    }
    ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, kTwTraceKey, "Main");
    GetTraceFile(m_tracePath);
    m_stopFlag = 0;
}

CKvsTwKrn::~CKvsTwKrn() = default;

void CKvsTwKrn::KTrace(const char* format, ...) const {
    if (m_tracePath.IsEmpty()) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    KvcTraceToFile(m_tracePath, "%s", line);
}

int CKvsTwKrn::KernelMain() {
    KernelRegisterEventTexts();
    CTwExeCompletion completion(kKernelProgramFileName, "CTwExeCompletion");
    completion.DeleteAtoms();
    if (!m_stopSocket.IsOpen()) {
        KTrace("[K] Stop socket %s not open: only SIGTERM stops the kernel.",
               tw::platform::StopSocketPath().c_str());
    }

    if (StartUp(completion) != 0) {
        // Threads already created are neither stopped nor deleted: they end with the process.
        std::vector<std::unique_ptr<CKvcThread>> left = DeleteStoppedThreads(false);
        CommonEnd(std::move(left), kKernelExitStartUpFailed);
        return kKernelExitStartUpFailed;
    }
    RunMainLoop();
    KTrace("[K] Service STOPPED.");
    CommonEnd(DeleteStoppedThreads(true), 0);
    return 0;
}

int CKvsTwKrn::StartUpFailed(const CTwExeCompletion& completion, uint32_t eventId,
                             const char* insertion) {
    // The reason also goes to standard error, which the supervisor passes through (under
    // systemd: the journal); a trace path may be unset and the event log unread.
    std::fprintf(stderr, "kvstwkrn: %s%s%s\n", KernelEventText(eventId),
                 insertion != nullptr ? ": " : "", insertion != nullptr ? insertion : "");
    // A failing event writer does not change the outcome.
    if (insertion != nullptr) {
        KvcReportEvent(kKernelEventSource, eventId, "s", insertion);
    } else {
        KvcReportEvent(kKernelEventSource, eventId, "");
    }
    const int added = completion.AddErrAtom();
    if (added != 0) {
        KTrace("[K] The atom %s could not be added: %s", completion.GetErrAtomName().c_str(),
               std::strerror(added));
    }
    return -1;
}

int CKvsTwKrn::StartUp(const CTwExeCompletion& completion) {
    // COM has no counterpart here; the lines keep the trace in its usual shape.
    KTrace("[K] Initializing COM...");
    KTrace("[K] Initializing COM finished.");

    // An on-access scanner installed makes the first script wait (the registry value only
    // exists when an administrator sets it).
    CKvcString scanner;
    KvcRegReadString(HKEY_LOCAL_MACHINE, kMcShieldKey, "DisplayName", "", scanner, 1);
    scanner.Trim();
    const int32_t scriptDelaySecs = TwGetVbsEngineStartupDelay(scanner.IsEmpty() ? 0 : 1);

    m_cfg = std::make_unique<CTwCfg>("Static");
    KTrace("[K] Initializing configuration...");
    const int32_t opened = m_cfg->Open(1, 1);
    KTrace("[K] Initializing configuration ready, result: %d", opened);
    if (opened != 0) {
        // A registry file that is no store reads as an empty root: the event names the file;
        // otherwise the catalogue's text with its code.
        const std::string fault = tw::platform::reg::StoreFault(HKEY_LOCAL_MACHINE);
        uint32_t eventId = KernelConfigEventId(opened);
        CKvcString root;
        m_cfg->GetRootFolder(root);
        CKvcString reason;
        if (!fault.empty()) {
            reason = fault.c_str();
        } else if (opened == kTwCfgErrStoreNotCreatable && !root.IsEmpty() &&
                   KvcDirectoryExists(root.c_str()) == 0) {
            // The database cannot open because the folder it lies in is not there: the
            // catalogue's text of the code would blame a component.
            eventId = EVT_KRN_ROOT_EMPTY;
            reason.Format("the root folder [%s] was not found", root.c_str());
        } else {
            KvcDescribeErrorWithCode(opened, reason);
        }
        return StartUpFailed(completion, eventId, reason.c_str());
    }

    // Every TLS client the real factory creates from now on trusts the engine's CA file too.
    CKvcString root;
    CKvcString caFile;
    m_cfg->GetRootFolder(root);
    SystemRealToolkitFactory().SetTlsCaFile(TwGetTlsCaFile(root.c_str(), caFile).str());

    int result = StartQueueThreads();
    if (result != 0) return StartUpFailed(completion, EVT_KRN_THREAD_START_FAILED, "g_pCWThreadMQ");
    if (WaitForQueueThreads() != 0) {
        KTrace("[K] Failed to start one or more CWThreadMQ threads");
        return StartUpFailed(completion, EVT_KRN_THREAD_START_FAILED, nullptr);
    }

    if (m_context.Dispatcher) {
        int next = 0;
        for (CWThread* thread : m_pCWThreadMQ) {
            if (thread != nullptr) m_queueThreadsForDispatcher[next++] = thread;
        }
        m_pDispatcher =
            m_context.Dispatcher(m_restart, m_pCWThreadCheck, m_queueThreadsForDispatcher);
        m_clock.SleepMs(kDispatcherCreatedPauseMs);
    } else {
        KTrace("[K] CWThreadDispatcher not available.");
    }

    if (StartCheckThreads(scriptDelaySecs) != 0) {
        return StartUpFailed(completion, EVT_KRN_THREAD_START_FAILED, "g_pCWThreadCheck");
    }

    if (m_context.Dispatcher) {
        result = m_pDispatcher ? m_pDispatcher->Start(0) : -1;
        KTrace("[K] Start CWThreadDispatcher, result: %d", result);
        if (result < 0) {
            return StartUpFailed(completion, EVT_KRN_THREAD_START_FAILED, "CWThreadDispatcher");
        }
    }

    // Fresh stamps make the dispatcher's first rounds load the global settings and the tree.
    if (CTwIPC* ipc = m_cfg->GetIPC()) {
        ipc->SetGlobalSettingsStamp();
        ipc->SetUpdateStamps(1, 0);
    }

    const int added = completion.AddOkAtom();
    if (added != 0) {
        KTrace("[K] The atom %s could not be added: %s", completion.GetOkAtomName().c_str(),
               std::strerror(added));
    }
    KTrace("[K] Service RUNNING.");
    return 0;
}

int CKvsTwKrn::StartQueueThreads() {
    for (int slot = 0; slot < kKernelQueueThreadCount; ++slot) {
        const KernelQueueThreadFactory& factory = m_context.QueueThreads[slot];
        if (!factory) {
            KTrace("[K] CWThreadMQ[%d]: %s not available.", slot, kKernelQueueSlotNames[slot]);
            continue;
        }
        std::unique_ptr<CWThread> thread = factory(m_restart);
        int result = -1;
        if (thread) {
            m_pCWThreadMQ[slot] = thread.get();
            m_queueOwned[slot] = std::move(thread);
            result = m_pCWThreadMQ[slot]->StartNoWait();
        }
        KTrace("[K] Start CWThreadMQ[%d], result: %d", slot, result);
        if (result < 0) return -1;
    }
    return 0;
}

int CKvsTwKrn::WaitForQueueThreads() {
    const uint32_t start = m_clock.Tick();
    for (;;) {
        bool allStarted = true;
        for (int slot = 0; slot < kKernelQueueThreadCount; ++slot) {
            if (m_pCWThreadMQ[slot] == nullptr) continue;
            const bool started = m_pCWThreadMQ[slot]->GetState() == STARTED;
            KTrace("[K] Query CWThreadMQ[%d]: [%s]", slot, started ? "Started" : "Not started");
            if (!started) allStarted = false;
        }
        if (allStarted) return 0;
        if (static_cast<uint32_t>(m_clock.Tick() - start) >= kQueueStartWaitMs) return -1;
        m_clock.SleepMs(kQueueQueryPauseMs);
    }
}

int CKvsTwKrn::StartCheckThreads(int32_t scriptDelaySecs) {
    int position = 0;
    for (int kind = 0; kind < kKernelCheckKindCount; ++kind) {
        if (position >= kKernelMaxCheckThreads) break;
        const KernelCheckKind& info = m_context.CheckKinds[kind];
        // Read for every kind, so that each count stands in the registry.
        const int32_t count = m_context.ThreadCount(info.Count);
        const KernelCheckThreadFactory& factory = m_context.CheckThreads[kind];
        if (!factory) {
            if (count > 0) {
                KTrace("[K] %s not available: %d thread(s) not started.", info.ClassName, count);
            }
            continue;
        }
        for (int index = 0; index < count && position < kKernelMaxCheckThreads; ++index) {
            CKvcString name;
            name.Format("%s%03d", info.ClassName, index);
            std::unique_ptr<CWThread> thread = factory(index, name);
            int result = -1;
            if (thread) {
                m_pCWThreadCheck[position] = thread.get();
                m_checkOwned[position] = std::move(thread);
                result = m_pCWThreadCheck[position]->StartNoWait();
            }
            if (info.TwoDigitIndex) {
                KTrace("[K] Start CWThreadCheck[%02d]: %s[%02d], result: %d", position,
                       info.ClassName, index, result);
            } else {
                KTrace("[K] Start CWThreadCheck[%02d]: %s[%d], result: %d", position,
                       info.ClassName, index, result);
            }
            if (result < 0) return -1;
            ++position;
            if (info.Script) {
                for (int32_t second = 0; second < scriptDelaySecs; ++second) m_clock.SleepMs(1000);
            }
        }
    }
    return 0;
}
