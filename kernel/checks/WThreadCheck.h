// CWThreadCheck: the base of every check thread. The dispatcher claims an idle thread
// (SetOwner), posts it a copy of a check node (PostCheckNode); the thread answers every node it
// receives: the guards answer without running the check (not running, no settings yet, on hold,
// blocked), otherwise DoCheck runs inside a catch-all. The claim is released and the answered
// copy goes back to the parent thread, so that the parent may claim the thread again as it
// takes the answer. CanHandle, PostCheckNode and the getters may be called from
// any thread; everything else runs on the check thread. The thread owns its configuration object.
// A family of checks gives its DoCheck as a table (CheckTable): the check types it runs, the
// toolkit groups they need and the member functions that run them; RunCheckTable runs it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <span>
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

// The Type of a table row that runs every check type the thread's kind accepts.
inline constexpr int32_t kCheckTypesOfKind = -1;

// The toolkit groups a check loads before it runs, in their order: none, one or two.
class CheckToolkits {
public:
    constexpr CheckToolkits() = default;
    constexpr CheckToolkits(std::initializer_list<ToolkitGroup> groups) {
        for (ToolkitGroup group : groups) m_groups.at(m_count++) = group;
    }
    constexpr std::span<const ToolkitGroup> Groups() const { return {m_groups.data(), m_count}; }

private:
    std::array<ToolkitGroup, 2> m_groups{};
    size_t m_count = 0;
};

// One row of a family's table: the check type (or the range Type..LastType) and the member
// function that runs it, with what the function needs: the toolkit objects it works through
// (Bound, asserted before the call; null when none) and the groups it loads beyond the
// family's own.
template <class Family>
struct CheckTableRow {
    using Function = void (Family::*)(CTwNode&);
    using BoundTest = bool (*)(const Family&);

    // The BoundTest of a function that works through the given toolkit object members.
    template <auto... Members>
    static bool Uses(const Family& thread) {
        return ((thread.*Members != nullptr) && ...);
    }

    int32_t Type;  // or kCheckTypesOfKind
    Function Check;
    BoundTest Bound = nullptr;
    CheckToolkits Load = {};
    int32_t LastType = 0;  // 0: the row runs Type alone
};

// A family's DoCheck as data: the source name of its assertions and error records, the state
// of a type no row runs ("cannot be handled"), the toolkit groups loaded for every type, and
// the rows. UnboundAnswered: a row whose objects are missing is answered like a type no row
// runs instead of being called.
template <class Family>
struct CheckTable {
    const char* SourceName;
    int32_t UnknownTypeState;
    CheckToolkits Load;
    std::span<const CheckTableRow<Family>> Rows;
    bool UnboundAnswered = false;
};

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

    // The common DoCheck of a family, run from its table on the thread of the check: starts
    // the check timer; loads the family's toolkit groups (state 8 with the loader's text when
    // one fails); PrepareCheck; the row of the node's type, or the family's unknown-type state
    // with kCheckTextCannotHandle; the row's own groups; the assertion of its objects; its
    // function inside RunCheckFunction under the family's source name; then FinishCheck.
    template <class Family>
    void RunCheckTable(CTwNode& node, const CheckTable<Family>& table);
    // A family's step between the toolkit load and the dispatch: false when it wrote the
    // node's result itself, and no check function runs. The base returns true.
    virtual bool PrepareCheck(CTwNode& node);
    // A family's step after the dispatch, and after a PrepareCheck that answered the node:
    // releases what PrepareCheck took. The base does nothing.
    virtual void FinishCheck();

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
    // Loads the groups in order: 0, or -1 after writing state 8 with the failing loader's text.
    int LoadCheckToolkits(CTwNode& node, const CheckToolkits& toolkits);
    // Whether a row of Type..LastType runs the check type.
    bool RowRunsType(int32_t type, int32_t lastType, int32_t checkType) const;
    template <class Family>
    void RunCheckRow(CTwNode& node, const CheckTable<Family>& table);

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

template <class Family>
void CWThreadCheck::RunCheckTable(CTwNode& node, const CheckTable<Family>& table) {
    StartCheckTimer();
    if (LoadCheckToolkits(node, table.Load) != 0) return;
    if (PrepareCheck(node)) RunCheckRow(node, table);
    FinishCheck();
}

template <class Family>
void CWThreadCheck::RunCheckRow(CTwNode& node, const CheckTable<Family>& table) {
    const int32_t type = node.Cfg.Function.Type;
    for (const CheckTableRow<Family>& row : table.Rows) {
        if (!RowRunsType(row.Type, row.LastType, type)) continue;
        if (LoadCheckToolkits(node, row.Load) != 0) return;
        Family& family = static_cast<Family&>(*this);
        if (row.Bound != nullptr) {
            const bool bound = row.Bound(family);
            Assert(bound, table.SourceName, __LINE__);
            if (!bound && table.UnboundAnswered) break;
        }
        RunCheckFunction(table.SourceName, "",
                         [&family, &node, &row] { (family.*row.Check)(node); });
        return;
    }
    WriteResult(node, table.UnknownTypeState, "", kCheckTextCannotHandle);
}
