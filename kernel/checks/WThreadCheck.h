// CWThreadCheck: the base of every check thread. The dispatcher claims an idle thread
// (SetOwner), posts it a copy of a check node (PostCheckNode); the thread answers every node it
// receives: the guards answer without running the check (not running, no settings yet, on hold,
// blocked), otherwise DoCheck runs inside a catch-all. The answered copy goes back to the parent
// thread and the claim is released. CanHandle, PostCheckNode and the getters may be called from
// any thread; everything else runs on the check thread. The thread owns its configuration object.
#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <source_location>
#include <utility>

#include "config/TwCfg.h"
#include "config/TwNode.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"
#include "foundation/KvcThread.h"
#include "kernel/WThread.h"
#include "kernel/checks/CheckThreadKind.h"
#include "platform/clock/Clock.h"

// The texts of the guards and of the common shape of a check.
inline constexpr const char* kCheckTextUnableToInitialize = "Unable to initialize thread";
inline constexpr const char* kCheckTextNoSettings =
    "Global Settings have not been received yet by this thread";
inline constexpr const char* kCheckTextOnHold = "On Hold";
inline constexpr const char* kCheckTextBlockedBadOperation =
    "Check has been blocked as a result of a bad operation";
inline constexpr const char* kCheckTextBlockedTimeout =
    "Check has been blocked as a result of a previous timeout";
inline constexpr const char* kCheckTextBadOperation =
    "Bad operation encountered, check will be blocked";
inline constexpr const char* kCheckTextCannotHandle = "Check cannnot be handled by this thread";
// The source name of the error record of an exception out of DoCheck, and its text.
inline constexpr const char* kCheckSourceName = "ThreadCheck";
inline constexpr const char* kCheckTextCheckNodeFailed = "CheckNode failed";

// The longest single sleep of CWThreadCheck::WaitMs, so that a stop is seen within it.
inline constexpr uint32_t kCheckWaitStepMs = 1000;

// Result states a check writes (TwResultState).
inline constexpr int32_t kCheckStateNone = 0;
inline constexpr int32_t kCheckStateSuccess = 1;
inline constexpr int32_t kCheckStateError = 2;
inline constexpr int32_t kCheckStateOnHold = 5;
inline constexpr int32_t kCheckStateUncertain = 8;

class CWThreadCheck : public CWThread {
public:
    // name: the class name and the index as "%03d". Reads the thread's trace file from
    // "Server\Trace", value GetThreadName(kind, index). A check thread has no timer unless its
    // kind works between nodes (timerMs, e.g. CWThread::kTimerMs): an idle one sleeps until a
    // node or a stop comes.
    CWThreadCheck(int32_t kind, int32_t index, const char* name, unsigned timerMs = 0);
    ~CWThreadCheck() override;

    // The trace value name of a thread of the kind; "Unknown%03d" for an unknown kind.
    static CKvcString& GetThreadName(int32_t kind, int32_t index, CKvcString& out);

    int32_t GetKind() const { return m_kind; }
    int32_t GetIndex() const { return m_index; }

    // 1 when the node's check type is one this thread's kind accepts; 0 for null.
    int CanHandle(const CTwNode* node) const;

    // Posts a copy of the node (links cleared) as THREAD_MSG2: 0 posted, -1 not (the copy is
    // freed then, and the claim stays with the caller to release). The caller keeps its node.
    virtual int PostCheckNode(const CTwNode& node);

    // The clock of start and end times, response times and pauses between attempts (default:
    // the system clock); borrowed, must outlive the thread. Set it before Start.
    void SetCheckClock(tw::platform::Clock* clock);
    tw::platform::Clock& GetCheckClock() const { return *m_clock; }

protected:
    // THREAD_MSG2: hands the node to OnCheckNode; any other object counts as no node.
    int OnMsg2(KvcThreadParam object) override;
    // Answers the node (null: only releases the claim); 0.
    virtual int OnCheckNode(std::unique_ptr<CTwNode> node);
    // A node the thread stopped (or paused) before handling: nobody else releases its claim.
    void OnDropped(uint32_t command, KvcThreadParam object) override;
    // Runs the check and writes the result into the node. The base only starts the timer.
    virtual void DoCheck(CTwNode& node);

    // Opens the thread's configuration (bCheck 0, bEngine 1): what Open returns.
    int OnStart() override;
    // Closes the configuration, then stops the worker (which releases the toolkit objects).
    int OnStop() override;
    // The running flag when set, else OnStart's result; the start of most check classes.
    int OnStartOnce();
    // OnStop only when the running flag is set.
    int OnStopOnce();

    // The check start tick: now; returns it.
    uint32_t StartCheckTimer();
    // Milliseconds since StartCheckTimer (wrapping with the counter); 0 when never started.
    uint32_t GetElapsedMs() const;

    // 1 once the thread has been asked to stop (a stop posted or a kill under way).
    int IsStopRequested() const;
    // Sleeps ms on the check clock in steps of at most kCheckWaitStepMs, for a check that waits
    // for a runner, a device or a time-out: 0 when the whole time passed, 1 when it returned
    // early because the thread was asked to stop.
    int WaitMs(uint32_t ms);

    // Called by a check that a stop cut short: the node goes back to nobody, so that no
    // half-made result reaches the dispatcher (the claim is still released).
    void AbandonCheck() { m_abandoned = true; }

    // The thread's configuration object; null when it could not be created.
    CTwCfg* GetCfg() const { return m_pCfg.get(); }
    // Seconds since 1970 on the thread's clock, as the stored 32-bit times keep them.
    int32_t NowSeconds() const { return static_cast<int32_t>(m_clock->Now()); }

    // The end of every outcome of a check function: state, data, end time now, explanation.
    void WriteResult(CTwNode& node, int32_t state, const char* data, const char* explanation);
    void WriteResultF(CTwNode& node, int32_t state, const char* data, const char* format, ...)
        KVC_PRINTF(5, 6);

    // Runs a check function inside a catch-all; anything thrown is logged as an error record
    // with the class's source name and the node keeps what the function wrote until then.
    // 0 when it returned, -1 when it threw.
    template <class Function>
    int RunCheckFunction(const char* sourceName, const char* text, Function&& function,
                         std::source_location where = std::source_location::current()) {
        try {
            std::forward<Function>(function)();
            return 0;
        } catch (...) {
            LogCheckException(sourceName, text, where, std::current_exception());
            return -1;
        }
    }

private:
    // The guards and the guarded DoCheck; writes the answer into the node.
    void AnswerNode(CTwNode& node);
    // Hands the answered node to the parent while it is STARTED; else it is dropped.
    void ReturnToParent(std::unique_ptr<CTwNode> node);
    void LogCheckException(const char* sourceName, const char* text,
                           const std::source_location& where, std::exception_ptr error) const;

    std::unique_ptr<CTwCfg> m_pCfg;
    int32_t m_index;
    int32_t m_kind;
    uint32_t m_checkStartTick = 0;  // on the check thread only
    bool m_abandoned = false;       // on the check thread only
    tw::platform::Clock* m_clock;   // set before Start, read on the check thread
};
