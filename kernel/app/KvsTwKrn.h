// The kernel process kvstwkrn: start-up (configuration, queue threads, dispatcher, check
// threads kind by kind, then the OK or the ERR atom), the main loop over the stop socket, the
// shutdown monitor (20-second hold, 15-second limit) and teardown. One CKvsTwKrn per run, used
// by the main thread only; it owns the configuration, every thread object and the tables the
// dispatcher borrows. A KernelContext gives time, thread factories, thread counts and the
// process end, so that tests run a whole life in virtual time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"
#include "foundation/KvcThread.h"
#include "kernel/KernelEvents.h"
#include "kernel/WThread.h"
#include "platform/clock/Clock.h"
#include "platform/stopsocket/StopSocket.h"

class CTwExeCompletion;

inline constexpr int kKernelMaxCheckThreads = 256;
inline constexpr int kKernelCheckTableSize = kKernelMaxCheckThreads + 1;  // null-terminated
inline constexpr int kKernelQueueThreadCount = 5;
inline constexpr int kKernelQueueTableSize = kKernelQueueThreadCount + 1;
inline constexpr int kKernelCheckKindCount = 18;

// The program file name that names the completion atoms.
inline constexpr const char* kKernelProgramFileName = "kvstwkrn.exe";

// The command line after the program name: 1 exactly when, lower-cased and trimmed, it equals
// "-restart"; null counts as empty.
int KernelParseCommandLine(const char* commandLine);

// The exit status of a kernel whose start-up failed (its reason is on standard error).
inline constexpr int kKernelExitStartUpFailed = 3;

// The stop request of SIGTERM and SIGINT: the handlers call KernelSignalStop (async-signal
// safe); the main loop reads it through the context.
void KernelSignalStop();
int KernelStopSignalled();

// ---- Thread factories ------------------------------------------------------------------------
// Each returns a new thread object that the kernel owns, or null when it cannot be created. A
// kind or slot whose factory is empty (the program's context sets every one) is traced as not
// available, and the kernel goes on with the others.

// The five action queue threads, by slot; bRestart is the kernel's restart flag (the logging
// thread uses it).
using KernelQueueThreadFactory = std::function<std::unique_ptr<CWThread>(int bRestart)>;
// A check thread of one kind, with its index within the kind and its name ("...%03d").
using KernelCheckThreadFactory =
    std::function<std::unique_ptr<CWThread>(int index, const char* name)>;
// The dispatcher, which borrows both tables for the whole run.
using KernelDispatcherFactory = std::function<std::unique_ptr<CKvcThread>(
    int bRestart, CWThread** checkThreads, CWThread** queueThreads)>;

// The queue slots, in the order of the queue table.
enum class KernelQueueSlot : int { WebInterface = 0, SmsPager = 1, Msn = 2, Misc = 3, Logging = 4 };

// The class of each queue slot, also the thread's name.
inline constexpr std::array<const char*, kKernelQueueThreadCount> kKernelQueueSlotNames = {
    "CWThreadMQWebInterface", "CWThreadMQSmsPager", "CWThreadMQMsn", "CWThreadMQMisc",
    "CWThreadMQLogging"};

// One kind of check thread as the start-up sees it, in start order.
struct KernelCheckKind {
    TwThreadCountKind Count = TwThreadCountKind::Win32;  // the "Server\Threading" count value
    const char* ClassName = "";                          // also the stem of the thread names
    bool TwoDigitIndex = false;  // the start line writes the index within the kind as "[%02d]"
    bool Script = false;         // the script start-up delay follows each thread of the kind
};

// ---- Context ---------------------------------------------------------------------------------

// What the kernel runs on. The default holds the real clock, the registry's thread counts, the
// signal flag and _exit, with no thread classes; the program's composition root
// (kernel/app/KvsTwKrnKinds.h) fills in the classes it is built with.
struct KernelContext {
    KernelContext();

    // Ticks for the time windows and every sleep of the kernel; borrowed, never null.
    tw::platform::Clock* Clock;
    // The factories of the queue slots.
    std::array<KernelQueueThreadFactory, kKernelQueueThreadCount> QueueThreads;
    KernelDispatcherFactory Dispatcher;
    // The kinds of check thread in start order, and the factory of each.
    std::array<KernelCheckKind, kKernelCheckKindCount> CheckKinds{};
    std::array<KernelCheckThreadFactory, kKernelCheckKindCount> CheckThreads;
    std::function<int32_t(TwThreadCountKind)> ThreadCount;
    // Non-zero once SIGTERM or SIGINT asked for the stop.
    std::function<int()> StopSignalled;
    // Ends the process when thread objects are left that may still run: they cannot be
    // deleted, and static destructors must not run under them. The default leaves the objects
    // to the process end and calls _exit(code).
    std::function<void(int code, std::vector<std::unique_ptr<CKvcThread>> running)> ExitProcess;
};

// ---- The kernel ------------------------------------------------------------------------------

class CKvsTwKrn : public CKvcBase {
public:
    // The process set-up: opens the stop socket, clears the tables, reads the kernel trace
    // path from "Server\Trace" "Main" and clears the stop flag. The context is borrowed.
    CKvsTwKrn(KernelContext& context, int bRestart);
    ~CKvsTwKrn() override;
    CKvsTwKrn(const CKvsTwKrn&) = delete;
    CKvsTwKrn& operator=(const CKvsTwKrn&) = delete;

    // The whole run, from start-up to the end of teardown: 0 after a run that was stopped,
    // kKernelExitStartUpFailed when start-up failed (the process's exit status, so that
    // whoever started the kernel sees the failure too).
    int KernelMain();
    // One call of the main loop: 1 to keep running, 0 to end the loop.
    int KernelShutdownMonitor();
    // A command of the stop socket: 100 sets the stop flag, 101 closes the socket; others are
    // ignored. 0.
    int KernelWindowProc(uint32_t command);

    int GetRestartFlag() const { return m_restart; }
    int GetStopFlag() const { return m_stopFlag; }
    const CKvcString& GetKernelTracePath() const { return m_tracePath; }
    bool IsStopSocketOpen() const { return m_stopSocket.IsOpen(); }
    // The tables, null-terminated; the dispatcher borrows them.
    CWThread** GetCheckThreads() { return m_pCWThreadCheck; }
    CWThread** GetQueueThreads() { return m_pCWThreadMQ; }

private:
    // The start-up steps; 0, or -1 after the ERR atom and the event of the failing step.
    int StartUp(const CTwExeCompletion& completion);
    int StartQueueThreads();
    int WaitForQueueThreads();
    int StartCheckThreads(int32_t scriptDelaySecs);
    int StartUpFailed(const CTwExeCompletion& completion, uint32_t eventId, const char* insertion);
    void RunMainLoop();
    // One waiting message of the round (a signal, then the socket): 1 taken, 0 none.
    int TakeMessage(uint32_t& command);
    void FirstStoppingRound();
    void ListThreadStates();
    bool AllThreadsStopped() const;
    bool IsDispatcherStopped() const;
    // Deletes the thread objects that can go: a worker when it is STOPPED and the dispatcher
    // (which walks the tables) is gone or STOPPED, the dispatcher when it and every worker
    // (which post to it) are STOPPED. The rest is returned. bTrace writes the teardown lines.
    std::vector<std::unique_ptr<CKvcThread>> DeleteStoppedThreads(bool bTrace);
    // Closes the configuration, writes the last lines and closes the stop socket; ends the
    // process with exitCode when thread objects were left.
    void CommonEnd(std::vector<std::unique_ptr<CKvcThread>> left, int exitCode);
    void KTrace(const char* format, ...) const KVC_PRINTF(2, 3);

    KernelContext& m_context;
    tw::platform::Clock& m_clock;
    int m_restart;
    int m_stopFlag = 0;
    bool m_firstMonitorSet = false;
    bool m_holdOver = false;  // the 20-second hold has passed; never reopened by a tick wrap
    uint32_t m_firstMonitorTick = 0;
    bool m_stopBeginSet = false;
    uint32_t m_stopBeginTick = 0;
    CKvcString m_tracePath;
    tw::platform::StopSocketReceiver m_stopSocket;

    std::unique_ptr<CTwCfg> m_cfg;
    // The tables the dispatcher borrows and, beside them, the owning pointers of the same
    // objects; an entry and its owner are set and cleared together.
    CWThread* m_pCWThreadCheck[kKernelCheckTableSize] = {};
    CWThread* m_pCWThreadMQ[kKernelQueueTableSize] = {};
    // The queue threads that exist, in slot order and null-terminated: the dispatcher walks
    // its table up to the first null, so a slot without a thread must leave no gap.
    CWThread* m_queueThreadsForDispatcher[kKernelQueueTableSize] = {};
    std::array<std::unique_ptr<CWThread>, kKernelCheckTableSize> m_checkOwned;
    std::array<std::unique_ptr<CWThread>, kKernelQueueTableSize> m_queueOwned;
    std::unique_ptr<CKvcThread> m_pDispatcher;
};
