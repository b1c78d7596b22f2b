/*
 * Runs one check node at a time on a worker thread and sends the result back. PostCheckNode queues
 * a detached copy, OnMsg2 unpacks it and OnCheckNode takes it through AnswerNode to
 * ReturnToParent. AnswerNode either writes a guard's answer or calls DoCheck, which writes its
 * outcome through WriteResult. The owner claim must be released on every one of these paths, and
 * before the answer is posted.
 */
#include "kernel/checks/WThreadCheck.h"

#include <algorithm>
#include <cstdarg>
#include <new>
#include <typeinfo>

#include "config/TwNames.h"
#include "config/TwServerSettings.h"

namespace {

// Releases the claim on every way out of the handler, so that a thread is never left claimed.
class ClaimRelease {
public:
    explicit ClaimRelease(CKvcThread& thread) : m_thread(&thread) {}
    ~ClaimRelease() { Now(); }
    ClaimRelease(const ClaimRelease&) = delete;
    ClaimRelease& operator=(const ClaimRelease&) = delete;

    // Once only: a claim made after it is the next node's.
    void Now() {
        if (m_thread != nullptr) m_thread->SetOwner(nullptr);
        m_thread = nullptr;
    }

private:
    CKvcThread* m_thread;
};

// A VBScript check whose second option character is '1' runs even while it is blocked.
bool RunsWhileBlocked(const CTwNode& node) {
    if (node.Cfg.Function.Type != TW_CHECK_VBSCRIPT) return false;
    const CKvcString& options = node.Cfg.Function.Text6;
    // The length is tested first: "01" passes, while "1" has no second character and does not.
    return options.GetLength() > 1 && options.c_str()[1] == '1';
}

// Clears the data and both times as well, so that nothing of an earlier result in the copied node
// passes for this answer.
void WriteUnrun(CTwNode& node, int32_t state, const char* explanation) {
    CTwNodeSrvcResult& result = node.Srvc.Result;
    result.Result = state;
    result.Data.Set("");
    result.StartTime = 0;
    result.EndTime = 0;
    result.Explanation.Set(explanation);
}

}  // namespace

CWThreadCheck::CWThreadCheck(int32_t kind, int32_t index, const char* name, unsigned timerMs)
    : CWThread(name, timerMs),
      m_pCfg(new (std::nothrow) CTwCfg(name)),
      m_index(index),
      m_kind(kind),
      m_clock(&tw::platform::SystemClock()) {
    CKvcString valueName;
    GetThreadName(kind, index, valueName);
    ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, kTwTraceKey, valueName.c_str());
}

CWThreadCheck::~CWThreadCheck() = default;

CKvcString& CWThreadCheck::GetThreadName(int32_t kind, int32_t index, CKvcString& out) {
    return CheckThreadKindTraceValueName(kind, index, out);
}

// Reads only m_kind, which is set in the constructor and not changed later, so other threads can
// call it without a lock.
int CWThreadCheck::CanHandle(const CTwNode* node) const {
    if (node == nullptr) return 0;
    return CheckThreadKindAccepts(m_kind, node->Cfg.Function.Type);
}

int CWThreadCheck::PostCheckNode(const CTwNode& node) {
    if (!m_pCfg) return -1;
    std::unique_ptr<CTwNode> copy(m_pCfg->CloneNode(node));
    if (!copy) return -1;
    // The copy travels alone: nothing in it may lead back into the dispatcher's tree.
    copy->Detach();
    KvcThreadParam param(std::move(copy));
    // A refused post leaves the copy in param, freed here.
    return PostMsg2(std::move(param)) == -1 ? -1 : 0;
}

void CWThreadCheck::SetCheckClock(tw::platform::Clock* clock) {
    // Null selects the system clock, so m_clock is never null and is used unchecked elsewhere.
    m_clock = clock != nullptr ? clock : &tw::platform::SystemClock();
}

int CWThreadCheck::OnMsg2(KvcThreadParam object) {
    std::unique_ptr<CTwNode> node = KvcTakeParam<CTwNode>(object);
    return OnCheckNode(std::move(node));
}

int CWThreadCheck::OnCheckNode(std::unique_ptr<CTwNode> node) {
    // Made before the null test, so that a message without a node still frees the claim.
    ClaimRelease release(*this);
    if (!node) return 0;
    // Left set from an earlier node, the flag would swallow this node's answer.
    m_abandoned = false;
    AnswerNode(*node);
    if (m_abandoned) {
        Trace(1, "Check [%ld]: stopped before its result, not answered\n",
              static_cast<long>(node->Cfg.ID));
        return 0;
    }
    // Free before the answer goes: the dispatcher hands this thread its next node as it takes
    // the answer, and a thread still claimed then would sit idle until another answer came.
    release.Now();
    ReturnToParent(std::move(node));
    return 0;
}

void CWThreadCheck::OnDropped(uint32_t command, KvcThreadParam object) {
    // Only a check node message comes with a claim; dropping another command must leave the owner
    // as it is.
    if (command != THREAD_MSG2) return;
    // Looked at only for its id; the node still belongs to object and is freed with it.
    auto* node = dynamic_cast<CTwNode*>(object.get());
    Trace(1, "Check [%ld]: dropped unhandled, claim released\n",
          node != nullptr ? static_cast<long>(node->Cfg.ID) : 0L);
    SetOwner(nullptr);
}

// The first guard that applies decides the answer, so a node both on hold and blocked is reported
// as on hold.
void CWThreadCheck::AnswerNode(CTwNode& node) {
    if (!IsRunning()) {
        WriteUnrun(node, kCheckStateNone, kCheckTextUnableToInitialize);
        return;
    }
    if (!GetSettingsReceived()) {
        WriteUnrun(node, kCheckStateNone, kCheckTextNoSettings);
        return;
    }
    // A type this thread does not take goes back as it came.
    if (!CanHandle(&node)) return;
    if (node.Cfg.OnHold) {
        WriteUnrun(node, kCheckStateOnHold, kCheckTextOnHold);
        return;
    }
    const CTwNodeSrvcException& blocked = node.Srvc.Exception;
    // With both flags set, the bad operation text wins over the timeout text.
    if ((blocked.BadOperation || blocked.Timeout) && !RunsWhileBlocked(node)) {
        WriteUnrun(node, kCheckStateUncertain,
                   blocked.BadOperation ? kCheckTextBlockedBadOperation : kCheckTextBlockedTimeout);
        return;
    }

    // Set here for every check that runs; WriteResult sets only the end time.
    node.Srvc.Result.StartTime = NowSeconds();
    try {
        DoCheck(node);
    } catch (...) {
        KvcLogError(kCheckSourceName, __LINE__, kCheckTextCheckNodeFailed);
        // Blocked from now on: the dispatcher copies the flag into its own node.
        node.Srvc.Exception.BadOperation = 1;
        CTwNodeSrvcResult& result = node.Srvc.Result;
        result.Result = kCheckStateUncertain;
        result.Data.Set("");
        result.EndTime = NowSeconds();
        result.Explanation.Set(kCheckTextBadOperation);
    }
}

void CWThreadCheck::ReturnToParent(std::unique_ptr<CTwNode> node) {
    CKvcThread* parent = GetParentThread();
    // Without a started parent nobody can take the answer, so the node is freed on return.
    if (parent == nullptr || parent->GetState() != STARTED) return;
    KvcThreadParam param(std::move(node));
    // Refused (the parent stopped meanwhile): the node stays in param and is freed here.
    parent->PostMsg1(std::move(param));
}

void CWThreadCheck::DoCheck(CTwNode& node) {
    static_cast<void>(node);
    StartCheckTimer();
}

bool CWThreadCheck::PrepareCheck(CTwNode& node) {
    static_cast<void>(node);
    return true;
}

void CWThreadCheck::FinishCheck() {}

// Stops at the first group that fails, whose text becomes the explanation; with no groups it
// returns 0 and leaves the node untouched.
int CWThreadCheck::LoadCheckToolkits(CTwNode& node, const CheckToolkits& toolkits) {
    CKvcString error;
    for (ToolkitGroup group : toolkits.Groups()) {
        if (LoadToolkit(group, error) != 0) {
            WriteResult(node, kCheckStateUncertain, "", error.c_str());
            return -1;
        }
    }
    return 0;
}

// Both ends of a range count: a row of 10..12 runs 10, 11 and 12, and a row of 10 with last type 0
// runs 10 alone.
bool CWThreadCheck::RowRunsType(int32_t type, int32_t lastType, int32_t checkType) const {
    if (type == kCheckTypesOfKind) return CheckThreadKindAccepts(m_kind, checkType) != 0;
    if (lastType == 0) return checkType == type;
    return checkType >= type && checkType <= lastType;
}

int CWThreadCheck::OnStart() {
    CWThread::OnStart();
    if (!m_pCfg) return -1;
    const int32_t rc = m_pCfg->Open(0, 1);
    if (rc != 0) Trace(1, "Opening the configuration failed (%d).", rc);
    return rc;
}

int CWThreadCheck::OnStop() {
    if (m_pCfg) m_pCfg->Close();
    return CWThread::OnStop();
}

int CWThreadCheck::OnStartOnce() {
    const int running = IsRunning();
    if (running) return running;
    // The qualified name bypasses virtual dispatch, so a derived OnStart can call OnStartOnce
    // without recursing into itself. OnStopOnce does the same for OnStop.
    return CWThreadCheck::OnStart();
}

int CWThreadCheck::OnStopOnce() {
    if (IsRunning()) return CWThreadCheck::OnStop();
    return 0;
}

uint32_t CWThreadCheck::StartCheckTimer() {
    m_checkStartTick = m_clock->Tick();
    return m_checkStartTick;
}

uint32_t CWThreadCheck::GetElapsedMs() const {
    // A start tick of 0 stands for "never started".
    if (m_checkStartTick == 0) return 0;
    // Unsigned subtraction stays right when the counter wraps: a start of 4294967290 and a tick of
    // 10 give 16.
    return static_cast<uint32_t>(m_clock->Tick() - m_checkStartTick);
}

int CWThreadCheck::IsStopRequested() const { return GetState() == STOPPENDING ? 1 : 0; }

// 2500 ms are slept as 1000, 1000 and 500. The stop is tested before each sleep, so one that comes
// during the last sleep still returns 0.
int CWThreadCheck::WaitMs(uint32_t ms) {
    uint32_t left = ms;
    while (left > 0) {
        if (IsStopRequested()) return 1;
        const uint32_t step = std::min(left, kCheckWaitStepMs);
        m_clock->SleepMs(step);
        left -= step;
    }
    return 0;
}

// Null data or explanation is stored as an empty text. The start time stays as AnswerNode set it.
void CWThreadCheck::WriteResult(CTwNode& node, int32_t state, const char* data,
                                const char* explanation) {
    CTwNodeSrvcResult& result = node.Srvc.Result;
    result.Result = state;
    result.Data.Set(data != nullptr ? data : "");
    result.EndTime = NowSeconds();
    result.Explanation.Set(explanation != nullptr ? explanation : "");
}

// Only the explanation is formatted; data is stored as given, so a '%' in it has no effect.
void CWThreadCheck::WriteResultF(CTwNode& node, int32_t state, const char* data, const char* format,
                                 ...) {
    CKvcString explanation;
    va_list args;
    va_start(args, format);
    explanation.FormatV(format, args);
    va_end(args);
    WriteResult(node, state, data, explanation.c_str());
}

void CWThreadCheck::LogCheckException(const char* sourceName, const char* text,
                                      const std::source_location& where,
                                      std::exception_ptr error) const {
    CKvcString what(text != nullptr ? text : "");
    try {
        // An exception_ptr does not reveal its type, so it is thrown again to reach what(). That
        // text goes to the trace only, while the error record gets the caller's text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        Trace(1, "%s: exception in %s: %s", sourceName, where.function_name(), e.what());
    } catch (...) {
        // The location is that of the RunCheckFunction call; for table checks this names
        // RunCheckRow, not the row's function.
        Trace(1, "%s: exception in %s", sourceName, where.function_name());
    }
    KvcLogError(sourceName, static_cast<int>(where.line()), what.c_str());
}
