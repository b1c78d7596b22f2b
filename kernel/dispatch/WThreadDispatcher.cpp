#include "kernel/dispatch/WThreadDispatcher.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "config/TwDependencies.h"
#include "config/TwIPC.h"
#include "config/TwNames.h"
#include "config/TwNode.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcGuard.h"
#include "kernel/checks/WThreadCheck.h"
#include "kernel/dispatch/KeptResultsWriter.h"
#include "kernel/dispatch/MQClient.h"

namespace {

// Runs one step inside its own guard: anything thrown becomes an error record and the caller
// goes on. 1 when the step returned, 0 when it threw.
template <class Step>
int Guarded(int line, const char* text, Step&& step) {
    return KvcGuardAt(kDispatcherSourceName, line, text, std::forward<Step>(step)) ? 1 : 0;
}

int RebuildPeriod(int count) {
    if (count < 50) return kDispatcherRebuildSmallSecs;
    if (count < 500) return kDispatcherRebuildMediumSecs;
    return kDispatcherRebuildLargeSecs;
}

}  // namespace

// ---- TwTimeValue -----------------------------------------------------------------------------

void TwTimeValue::Set(time_t time) {
    Clear();
    Time = time;
    struct tm local {};
    if (localtime_r(&time, &local) == nullptr) return;
    Second = local.tm_sec;
    Minute = local.tm_min;
    Hour = local.tm_hour;
    Day = local.tm_mday;
    Month = local.tm_mon + 1;
    Year = local.tm_year + 1900;
    Weekday = local.tm_wday;
    YearDay = local.tm_yday;
    Dst = local.tm_isdst > 0 ? 1 : 0;
}

namespace {

// The fields back to a time; the offset is that of the date itself.
time_t Recompute(const TwTimeValue& value) {
    struct tm local {};
    local.tm_sec = value.Second;
    local.tm_min = value.Minute;
    local.tm_hour = value.Hour;
    local.tm_mday = value.Day;
    local.tm_mon = value.Month - 1;
    local.tm_year = value.Year - 1900;
    local.tm_isdst = -1;
    return mktime(&local);
}

}  // namespace

void TwTimeValue::SetTimeOfDay(int hour, int minute, int second) {
    Hour = hour;
    Minute = minute;
    Second = second;
    Set(Recompute(*this));
}

void TwTimeValue::AddDays(int days) {
    Day += days;
    Set(Recompute(*this));
}

void TwTimeValue::AddHours(int hours) { Set(Time + static_cast<time_t>(hours) * 3600); }

int TwIsScanScheduleDue(const CTwNode& node, time_t since, time_t now) {
    if (node.Cfg.Function.Type < 2 || node.Cfg.ScanFrequency.Mode != 1) return 0;
    const CTwCfgScheduleList& schedule = node.Cfg.ScanFrequency.Schedule;
    CKvcString text(schedule.Text);
    text.Trim();
    if (text.IsEmpty()) return 0;
    for (int index = 0; index < kTwMaxScheduleItems; ++index) {
        const CTwCfgSchedule item = schedule.GetItem(index);
        if (item.StartTime <= 0) return 0;
        // Each candidate is a recent date at the scan time, in the offset of that date.
        std::array<time_t, 7> starts{};
        const int count = item.WeeklyStarts(now, starts);
        for (int i = 0; i < count; ++i) {
            if (since < starts[i] && now >= starts[i]) return 1;
        }
    }
    return 0;
}

bool TwScanScheduleHasTime(const CTwCfgScheduleList& schedule) {
    for (int index = 0; index < kTwMaxScheduleItems; ++index) {
        const CTwCfgSchedule item = schedule.GetItem(index);
        if (item.StartTime <= 0) return false;
        for (const int32_t day : item.Days) {
            if (day != 0) return true;
        }
    }
    return false;
}

// ---- Construction ----------------------------------------------------------------------------

CWThreadDispatcher::CWThreadDispatcher(int bRestart, CWThread** checkThreads,
                                       CWThread** queueThreads)
    : CWThreadDispatcher(bRestart, checkThreads, queueThreads, kDispatcherTimerMs) {}

CWThreadDispatcher::CWThreadDispatcher(int bRestart, CWThread** checkThreads,
                                       CWThread** queueThreads, unsigned timerMs)
    : CKvcThread(kDispatcherName, timerMs),
      m_restart(bRestart),
      m_pCfg(std::make_unique<CTwCfg>(kDispatcherName)),
      m_pCWThreadCheck(checkThreads),
      m_pCWThreadMQ(queueThreads),
      m_clock(&tw::platform::SystemClock()) {
    m_emailTemplate.NotificationType = kTwNotificationEmail;
    m_netPopupTemplate.NotificationType = kTwNotificationNetPopup;
    m_smsTemplate.NotificationType = kTwNotificationSms;
    m_pagerTemplate.NotificationType = kTwNotificationPager;
    m_msnTemplate.NotificationType = kTwNotificationMessenger;
    ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, kTwTraceKey, kDispatcherTraceValue);
}

std::unique_ptr<CKvcThread> CreateCWThreadDispatcher(int bRestart, CWThread** checkThreads,
                                                     CWThread** queueThreads) {
    return std::unique_ptr<CKvcThread>(
        new (std::nothrow) CWThreadDispatcher(bRestart, checkThreads, queueThreads));
}

CWThreadDispatcher::~CWThreadDispatcher() {
    // The loop uses every member until OnStop returns: an owner that deletes a dispatcher that
    // still runs (its fault) waits here, before the members go, not in the base destructor.
    if (WaitForExit(0) == 0) {
        Assert(0, kDispatcherSourceName, __LINE__);
        Stop(0);
        while (WaitForExit(1000) == 0) {
        }
    }
    // Normally OnStop has released all of this; after a start that never ran it has not.
    m_pDependencyCalculator.reset();
    m_pMQClient.reset();
    ReplaceTree(nullptr);
}

void CWThreadDispatcher::SetDispatcherClock(tw::platform::Clock* clock) {
    m_clock = clock != nullptr ? clock : &tw::platform::SystemClock();
    SetClock(*m_clock);
    m_pCfg->SetClock(m_clock);
}

// ---- Posts -----------------------------------------------------------------------------------

int CWThreadDispatcher::PostWhileStarted(int message, KvcThreadParam&& object) {
    KvcThreadParam copy(std::move(object));
    if (!copy || GetState() != STARTED) return 0;
    int result = -1;
    switch (message) {
        case 1:
            result = CKvcThread::PostMsg1(std::move(copy));
            break;
        case 2:
            result = CKvcThread::PostMsg2(std::move(copy));
            break;
        default:
            result = CKvcThread::PostMsg3(std::move(copy));
            break;
    }
    // A refused post left the copy here; it goes with this scope.
    return result;
}

int CWThreadDispatcher::PostMsg1(KvcThreadParam&& object) {
    // A copy travels alone: nothing in it may lead back into a tree.
    if (auto* node = dynamic_cast<CTwNode*>(object.get())) node->Detach();
    return PostWhileStarted(1, std::move(object));
}

int CWThreadDispatcher::PostMsg2(KvcThreadParam&& object) {
    return PostWhileStarted(2, std::move(object));
}

int CWThreadDispatcher::PostMsg3(KvcThreadParam&& object) {
    return PostWhileStarted(3, std::move(object));
}

int CWThreadDispatcher::PostCheckResult(std::unique_ptr<CTwNode> node) {
    return PostMsg1(KvcThreadParam(std::move(node)));
}

int CWThreadDispatcher::PostCheckResult(const CTwNode& node) {
    if (GetState() != STARTED) return 0;
    std::unique_ptr<CTwNode> copy(m_pCfg->CloneNode(node));
    if (!copy) return -1;
    return PostCheckResult(std::move(copy));
}

int CWThreadDispatcher::PostSnmpTrap(KvcThreadParam record) { return PostMsg2(std::move(record)); }

int CWThreadDispatcher::PostSystemMessage(const char* text) {
    if (GetState() != STARTED) return 0;
    KvcThreadParam copy(new (std::nothrow)
                            CKvcThreadValue<CKvcString>(CKvcString(text != nullptr ? text : "")));
    if (!copy) return -1;
    return PostMsg3(std::move(copy));
}

int CWThreadDispatcher::StartNoWait() { return Start(0); }

int CWThreadDispatcher::StopNoWait() {
    Stop(0);
    return 0;
}

// ---- Handlers --------------------------------------------------------------------------------

int CWThreadDispatcher::OnMsg1(KvcThreadParam object) {
    // Anything but a node is freed with object.
    return OnCheckResult(KvcTakeParam<CTwNode>(object));
}

int CWThreadDispatcher::OnMsg2(KvcThreadParam object) { return OnSnmpTrap(std::move(object)); }

int CWThreadDispatcher::OnMsg3(KvcThreadParam object) {
    std::unique_ptr<CKvcThreadValue<CKvcString>> text =
        KvcTakeParam<CKvcThreadValue<CKvcString>>(object);
    if (!text) return 0;
    return OnSystemMessage(text->value);
}

int CWThreadDispatcher::OnCheckResult(std::unique_ptr<CTwNode> node) {
    if (node && IsRunning()) {
        Guarded(__LINE__, "ProcessCheckResult failed", [&] { ProcessCheckResult(*node); });
        // The answer freed a thread: a waiting node may have it at once.
        if (GetState() == STARTED) {
            Guarded(__LINE__, "HandOffWaiting failed", [&] { HandOffWaiting(); });
        }
    }
    return 0;
}

int CWThreadDispatcher::OnSystemMessage(const CKvcString& text) {
    if (IsRunning() && m_pMQClient) {
        Guarded(__LINE__, "AddSystemMessage failed",
                [&] { m_pMQClient->AddSystemMessage(text.c_str()); });
    }
    return 0;
}

// ---- Start and stop --------------------------------------------------------------------------

int CWThreadDispatcher::OnStart() {
    CKvcThread::OnStart();
    Guarded(__LINE__, "Open failed", [&] {
        const int32_t result = m_pCfg->Open(0, 1);
        if (result != 0) {
            Trace(1, "Configuration could not be opened: %d\n", result);
            KvcLogError(kDispatcherSourceName, __LINE__, "The configuration could not be opened");
        }
    });
    Guarded(__LINE__, "ReloadGlobalSettings failed", [&] { ReloadGlobalSettings(1); });
    Guarded(__LINE__, "Queue client failed", [&] {
        CMQClientContext context;
        context.Ipc = m_pCfg->GetIPC();
        m_pCfg->GetRootFolder(context.RootFolder);
        context.EngineName = m_pCfg->GetEngineName();
        context.Restart = m_restart;
        context.Trace = this;
        context.Log = &m_logSettings;
        context.Report = &m_reportSettings;
        context.DateTime = &m_dateTimeSettings;
        context.Smtp = &m_smtpSettings;
        context.NetPopup = &m_netPopupSettings;
        context.Sms = &m_smsSettings;
        context.Pager = &m_pagerSettings;
        context.Msn = &m_msnSettings;
        context.SnmpTraps = &m_snmpTrapSettings;
        context.Credentials = &m_serverCredentials;
        context.EmailTemplate = &m_emailTemplate;
        context.NetPopupTemplate = &m_netPopupTemplate;
        context.SmsTemplate = &m_smsTemplate;
        context.PagerTemplate = &m_pagerTemplate;
        context.MsnTemplate = &m_msnTemplate;
        context.Clock = m_clock;
        m_pMQClient = std::make_unique<CMQClient>(context, "CMQClient");
        // Results and activity lines wait for the round's publication.
        m_pMQClient->BeginBatch();
    });
    Guarded(__LINE__, "Dependency calculator failed", [&] {
        m_pDependencyCalculator = std::make_unique<CTwDependencyCalculator>("DependencyCalculator");
    });
    Guarded(__LINE__, "UpdateDependencies failed", [&] { UpdateDependencies(); });
    Guarded(__LINE__, "Parent threads failed", [&] {
        for (CWThread** table : {CheckTable(), QueueTable()}) {
            for (CWThread** entry = table; entry != nullptr && *entry != nullptr; ++entry) {
                (*entry)->SetParentThread(this);
            }
        }
        CheckThreads();
    });
    return 0;
}

int CWThreadDispatcher::OnStop() {
    Trace(1, "Exit request received; shutdown all operations...\n");
    // The results since the last save are kept for a "-restart" before the stop marks the
    // checks as not running.
    if (m_treeLoaded) Guarded(__LINE__, "WriteKeptResults failed", [&] { WriteKeptResults(); });
    Guarded(__LINE__, "Ending the kept-results writer failed", [&] { m_keptWriter.reset(); });
    Guarded(__LINE__, "MarkTreeNotRunning failed", [&] {
        if (m_pMQClient) m_pMQClient->BeginBatch();
        MarkTreeNotRunning(m_pTree.get(), 0);
    });
    // Every node in one write, and from here on every line at once.
    if (m_pMQClient) Guarded(__LINE__, "EndBatch failed", [&] { m_pMQClient->EndBatch(); });
    Guarded(__LINE__, "UpdateWebInterface failed", [&] { UpdateWebInterface(1); });
    Guarded(__LINE__, "Closing the queue client failed", [&] {
        m_pDependencyCalculator.reset();
        // Its destructor writes the "service stopped" message.
        m_pMQClient.reset();
    });
    Guarded(__LINE__, "FreeTree failed", [&] { ReplaceTree(nullptr); });
    // The object stays: PostCheckResult clones through it from other threads.
    Guarded(__LINE__, "Close failed", [&] { m_pCfg->Close(); });
    Trace(1, "Exit request received; shutdown ready.\n");
    return CKvcThread::OnStop();
}

void CWThreadDispatcher::MarkTreeNotRunning(CTwNode* node, int depth) {
    Assert(depth <= kTwCfgMaxDepth, kDispatcherSourceName, __LINE__);
    const int32_t now = static_cast<int32_t>(Now());
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        node->Result.State = 0;
        node->Srvc.Result.Data.Set("");
        node->Srvc.Result.StartTime = now;
        node->Srvc.Result.EndTime = now;
        node->Result.Time = now;
        node->Result.Explanation.Set(kDispatcherTextNotRunning);
        node->Result.Remark.Set(kDispatcherRemarkNotRunning);
        if (m_pMQClient) {
            Guarded(__LINE__, "MarkNodeNotRunning failed",
                    [&] { m_pMQClient->MarkNodeNotRunning(*node); });
        }
        if (node->Cfg.Child.Node != nullptr && depth < kTwCfgMaxDepth) {
            MarkTreeNotRunning(node->Cfg.Child.Node, depth + 1);
        }
    }
}

void CWThreadDispatcher::ReplaceTree(TwTreePtr root) {
    // The scan list and the index point into the old tree: they go first.
    m_scanList.RemoveAll();
    m_nodeIndex.clear();
    m_treeChecks.clear();
    m_waiting.clear();
    m_waitingIds.clear();
    // The tree held already is kept as it is.
    if (root.get() == m_pTree.get())
        static_cast<void>(root.release());
    else
        m_pTree = std::move(root);
    IndexTree(m_pTree.get(), 0);
}

void CWThreadDispatcher::StageTreeResults() {
    if (!m_pMQClient || m_pTree == nullptr) return;
    const std::vector<CTwNode*>& checks = TreeChecks();
    m_pMQClient->StageResults(std::vector<const CTwNode*>(checks.begin(), checks.end()));
}

void CWThreadDispatcher::IndexTree(CTwNode* node, int depth) {
    Assert(depth <= kTwCfgMaxDepth, kDispatcherSourceName, __LINE__);
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        // The first node of an ID in depth-first order wins, as with FindNode.
        m_nodeIndex.emplace(node->Cfg.ID, node);
        if (node->Cfg.Child.Node != nullptr) IndexTree(node->Cfg.Child.Node, depth + 1);
    }
}

const std::vector<CTwNode*>& CWThreadDispatcher::TreeChecks() {
    // A tree without checks is collected again at each use, which costs nothing.
    if (m_treeChecks.empty() && m_pTree != nullptr) {
        CKvcList collected(0, "Collected");
        m_pCfg->CollectChecks(m_pTree.get(), 1, collected, 0);
        m_treeChecks.reserve(static_cast<size_t>(collected.GetCount()));
        for (CKvcBase* item = collected.GetFirst(); item != nullptr; item = collected.GetNext()) {
            m_treeChecks.push_back(static_cast<CTwNode*>(item));
        }
    }
    return m_treeChecks;
}

CTwNode* CWThreadDispatcher::FindTreeNode(int32_t id) const {
    const auto found = m_nodeIndex.find(id);
    return found != m_nodeIndex.end() ? found->second : nullptr;
}

// ---- Scan list -------------------------------------------------------------------------------

void CWThreadDispatcher::CopyThreadTables() {
    if (m_tablesCopied) return;
    m_tablesCopied = true;
    for (auto [from, to] :
         {std::pair{m_pCWThreadCheck, &m_checkTable}, std::pair{m_pCWThreadMQ, &m_queueTable}}) {
        for (CWThread** entry = from; entry != nullptr && *entry != nullptr; ++entry) {
            to->push_back(*entry);
        }
        to->push_back(nullptr);
    }
}

CWThread** CWThreadDispatcher::CheckTable() {
    CopyThreadTables();
    return m_checkTable.data();
}

CWThread** CWThreadDispatcher::QueueTable() {
    CopyThreadTables();
    return m_queueTable.data();
}

const std::vector<CWThreadCheck*>& CWThreadDispatcher::CheckThreads() {
    if (!m_checkThreadsBuilt) {
        for (CWThread** entry = CheckTable(); *entry != nullptr; ++entry) {
            if (auto* check = dynamic_cast<CWThreadCheck*>(*entry)) m_checkThreads.push_back(check);
        }
        m_checkThreadsBuilt = true;
    }
    return m_checkThreads;
}

const std::vector<CWThreadCheck*>& CWThreadDispatcher::ThreadsOfType(const CTwNode& node) {
    // What a thread takes depends only on its kind and the type: one list per type, in table
    // order, spares every hand-off the test of the threads of other kinds.
    const auto [place, added] = m_threadsOfType.try_emplace(node.Cfg.Function.Type);
    if (added) {
        for (CWThreadCheck* thread : CheckThreads()) {
            if (thread->CanHandle(&node) != 0) place->second.push_back(thread);
        }
    }
    return place->second;
}

int CWThreadDispatcher::CheckAllNodes() {
    Trace(1, "Checking all nodes: Starting...\n");
    int clearAll = 0;
    int monitorAll = 0;
    if (CTwIPC* ipc = m_pCfg->GetIPC()) {
        clearAll = ipc->TakeClearAllFailuresRequest();
        monitorAll = ipc->TakeMonitorAllRequest();
    }
    BuildScanList(monitorAll, clearAll, 0);
    // Nodes still waiting from the last walk go first, in the order they were found.
    HandOffWaiting();

    int handedCount = 0;
    int index = 0;
    bool walked = true;
    std::unordered_set<int32_t> busyTypes;
    // Between rebuilds nothing flags a node: once a walk went through the list, the next
    // would hand off nothing.
    CKvcBase* first = m_scanListFlagged ? m_scanList.GetFirst() : nullptr;
    for (CKvcBase* item = first; item != nullptr; item = m_scanList.GetNext(), ++index) {
        if (index % kDispatcherStopTestEvery == 0) {
            if (GetState() != STARTED) {
                Trace(1, "Checking is aborted because of a request to stop the thread.\n");
                return 0;
            }
        } else if (GetState() != STARTED) {
            walked = false;
            break;
        }
        auto* node = static_cast<CTwNode*>(item);
        CTwNodeSrvcScanInfo& scan = node->Srvc.ScanInfo;
        if (scan.MonitorNow == 0) continue;
        int claimed = 0;
        int handed = 0;
        // A type whose threads were all busy keeps the rest of its nodes waiting, behind the
        // ones found first: the answer that frees a thread hands off the first of them.
        const int32_t type = node->Cfg.Function.Type;
        if (busyTypes.count(type) == 0) {
            Guarded(__LINE__, "HandOffCheck failed",
                    [&] { handed = HandOffCheck(*node, claimed); });
            if (handed != 1) busyTypes.insert(type);
        }
        if (claimed != 0) ++handedCount;
        scan.MonitorNow = 0;
        // A node that found no free thread waits for the next one that becomes free, and at
        // the head of the next list.
        scan.Pending = handed == 1 ? 0 : 1;
        if (handed != 1 && m_waitingIds.insert(node->Cfg.ID).second) {
            m_waiting[type].push_back(node->Cfg.ID);
        }
    }
    if (walked) m_scanListFlagged = false;
    Trace(1, "  %d Checks were passed to a checking thread.\n", handedCount);
    Trace(1, "Checking all nodes: Finished.\n");
    return 1;
}

void CWThreadDispatcher::HandOffWaiting() {
    for (auto& [type, queue] : m_waiting) {
        while (!queue.empty()) {
            CTwNode* node = FindTreeNode(queue.front());
            CTwNodeSrvcScanInfo* scan = node != nullptr ? &node->Srvc.ScanInfo : nullptr;
            // Gone, handed meanwhile (a rebuild walk) or no longer pending: nothing to do.
            if (node == nullptr || node->Result.Busy != 0 || scan->Pending == 0) {
                m_waitingIds.erase(queue.front());
                queue.pop_front();
                continue;
            }
            int claimed = 0;
            int handed = 0;
            Guarded(__LINE__, "HandOffCheck failed",
                    [&] { handed = HandOffCheck(*node, claimed); });
            if (handed != 1) break;  // every thread of the kind is still busy
            scan->MonitorNow = 0;
            scan->Pending = 0;
            m_waitingIds.erase(queue.front());
            queue.pop_front();
        }
    }
}

void CWThreadDispatcher::ClearFailureIfRequested(CTwNode& node) {
    if (node.Cfg.Function.Type < 2 || node.Result.Busy != 0) return;
    if (!TwIsBadState(node.Result.State)) return;
    CTwIPC* ipc = m_pCfg->GetIPC();
    if (ipc == nullptr || ipc->TakeClearFailureRequest(&node) == 0) return;
    std::unique_ptr<CTwNode> copy(m_pCfg->CloneNode(node));
    if (!copy) return;
    CTwNodeSrvcResult& result = copy->Srvc.Result;
    result.Reset();
    result.Result = 1;
    result.Explanation.Set(kDispatcherTextFailureCleared);
    copy->Cfg.ReverseResult = 0;
    PostCheckResult(std::move(copy));
}

// A check in schedule mode whose schedule names no scan time is never run: the log says so
// once per schedule text, as nothing else would.
void CWThreadDispatcher::ReportTimelessSchedule(const CTwNode& node) {
    const CTwCfgScheduleList& schedule = node.Cfg.ScanFrequency.Schedule;
    const auto known = m_timelessSchedules.find(node.Cfg.ID);
    if (TwScanScheduleHasTime(schedule)) {
        if (known != m_timelessSchedules.end()) m_timelessSchedules.erase(known);
        return;
    }
    if (known != m_timelessSchedules.end() && known->second == schedule.Text.str()) return;
    m_timelessSchedules[node.Cfg.ID] = schedule.Text.str();
    CKvcString name = node.Cfg.Name;
    name.KeepFirstLine(kTwEntryTextMaxLength, "...");
    CKvcString text = schedule.Text;
    text.KeepFirstLine(kTwEntryTextMaxLength, "...");
    CKvcString message;
    message.FormatAny(
        "SYSTEM WARNING: [%s] is never run: it runs on a schedule (ScanMode 1) whose "
        "ScanSchedule names no scan time, ScanSchedule=[%s]",
        name.c_str(), text.c_str());
    Trace(1, "%s\n", message.c_str());
    if (m_pMQClient) m_pMQClient->AddSystemMessage(message);
}

void CWThreadDispatcher::BuildScanList(int bMonitorAll, int bClearAll, int bForce) {
    const int period = RebuildPeriod(m_scanList.GetCount());
    const time_t now = Now();
    const time_t elapsed = now - m_lastScanListBuild;
    // A wall clock stepped back makes the elapsed time negative: that counts as elapsed, or
    // the list would not be rebuilt until the clock caught up again.
    const bool periodPassed = elapsed > period || elapsed < 0;
    if (!periodPassed && bMonitorAll == 0 && bClearAll == 0 && bForce == 0) {
        // Its order matters only to the walk, which skips a list that nothing flags.
        if (!m_scanListFlagged) return;
        Trace(1, "Scan list is being sorted...\n");
        Guarded(__LINE__, "Sort failed", [&] { SortScanList(); });
        Trace(1, "Scan list is sorted.\n");
        return;
    }

    if (bForce != 0) {
        Trace(1, "Scan-list is being (re)created (%s)\n", "recreation forced");
    } else {
        CKvcString reason;
        reason.Format("%ld seconds elapsed", static_cast<long>(period));
        Trace(1, "Scan-list is being (re)created (%s)\n", reason.c_str());
    }

    const std::vector<CTwNode*>& collected = TreeChecks();
    m_scanList.RemoveAll();
    m_scanListFlagged = true;
    CTwIPC* ipc = m_pCfg->GetIPC();

    long flagged = 0;
    long notFlagged = 0;
    int index = 0;
    for (CTwNode* node : collected) {
        if (index++ % kDispatcherStopTestEvery == 0 && GetState() != STARTED) {
            Trace(1, "Scan-list creation is aborted because of a request to stop the thread.\n");
            return;
        }
        if (bClearAll != 0) {
            Guarded(__LINE__, "Clear failure failed", [&] { ClearFailureIfRequested(*node); });
        }
        const int32_t type = node->Cfg.Function.Type;
        if (type < 2 || type == TW_CHECK_SNMP_TRAP_RECEIVE || node->Result.Busy != 0) continue;
        m_scanList.Add(node, 1);

        CTwNodeSrvcScanInfo& scan = node->Srvc.ScanInfo;
        bool due = false;
        if (scan.MonitorNow != 0) {
            due = true;
        } else if (scan.Pending != 0) {
            scan.MonitorNow = 1;
            due = true;
        } else {
            if (bMonitorAll != 0) {
                const int32_t request = ipc != nullptr ? ipc->TakeMonitorNowRequest(node) : 0;
                scan.MonitorNow = request != 0 ? 1 : 0;
                scan.Pending = scan.MonitorNow;
                due = request != 0;
                if (due) scan.DueTime = static_cast<int32_t>(now);
            } else {
                scan.MonitorNow = 0;
            }
            if (!due) {
                const CTwNodeCfgScanFrequency& frequency = node->Cfg.ScanFrequency;
                if (frequency.Mode == 1) {
                    ReportTimelessSchedule(*node);
                    if (m_lastScanListBuild != 0 &&
                        TwIsScanScheduleDue(*node, m_lastScanListBuild, now) != 0) {
                        scan.MonitorNow = 1;
                        scan.Pending = 1;
                        due = true;
                    }
                } else if (frequency.Mode == 0) {
                    // From the pass that flagged the last run, not from its answer: answers
                    // of a large tree come back seconds after its pass, and measured from
                    // there most of them would miss the next pass and wait for the one after.
                    const time_t last =
                        scan.DueTime != 0 ? scan.DueTime : static_cast<time_t>(scan.LastScanTime);
                    // A last scan in the future (the clock was stepped back) counts as due.
                    if (now - last >= frequency.Interval || last > now) {
                        scan.MonitorNow = 1;
                        scan.DueTime = static_cast<int32_t>(now);
                        due = true;
                    }
                }
                if (!due) {
                    scan.MonitorNow = 0;
                    scan.Pending = 0;
                }
            }
        }
        if (due) {
            ++flagged;
        } else {
            ++notFlagged;
        }
    }
    Trace(1, "  'Monitor Now' flag set for:     %ld checks\n", flagged);
    Trace(1, "  'Monitor Now' flag not set for: %ld checks\n", notFlagged);
    Trace(1, "Scan-list is (re)created.\n");
    m_lastScanListBuild = now;

    Trace(1, "Scan list is being sorted...\n");
    Guarded(__LINE__, "Sort failed", [&] { SortScanList(); });
    Trace(1, "Scan list is sorted.\n");
}

void CWThreadDispatcher::SortScanList() {
    // The order of CTwNode::IsGreater, on compact keys: a list of many nodes is sorted without
    // touching each large node again at every comparison.
    struct Key {
        bool monitorNow;
        bool pending;
        int32_t lastScan;
        int32_t id;
        CTwNode* node;
    };
    std::vector<Key> keys;
    keys.reserve(static_cast<size_t>(m_scanList.GetCount()));
    for (CKvcBase* item = m_scanList.GetFirst(); item != nullptr; item = m_scanList.GetNext()) {
        auto* node = static_cast<CTwNode*>(item);
        const CTwNodeSrvcScanInfo& scan = node->Srvc.ScanInfo;
        keys.push_back(
            {scan.MonitorNow != 0, scan.Pending != 0, scan.LastScanTime, node->Cfg.ID, node});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.monitorNow != b.monitorNow) return a.monitorNow;
        if (a.pending != b.pending) return a.pending;
        if (a.lastScan != b.lastScan) return a.lastScan < b.lastScan;
        return a.id < b.id;
    });
    m_scanList.RemoveAll();
    for (const Key& key : keys) m_scanList.Add(key.node, 1);
}

// ---- Hand-off --------------------------------------------------------------------------------

int CWThreadDispatcher::HandOffCheck(CTwNode& node, int& claimed) {
    claimed = 0;
    bool accepted = false;
    for (CWThreadCheck* thread : ThreadsOfType(node)) {
        bool owned = false;
        const int tested = Guarded(__LINE__, "Thread test failed", [&] {
            if (thread->IsRunning() == 0) return;
            accepted = true;
            owned = thread->SetOwner(this) == 1;
        });
        if (tested == 0 || !owned) continue;
        if (HandToThread(*thread, node) == 0) return 0;
        claimed = 1;
        return 1;
    }
    if (accepted) return 0;

    Trace(1, "  Check [%ld]: cannot be monitored (no thread can handle it)\n",
          static_cast<long>(node.Cfg.ID));
    Guarded(__LINE__, "No-thread result failed", [&] { PostNoThreadResult(node); });
    return 1;
}

int CWThreadDispatcher::HandToThread(CWThreadCheck& thread, CTwNode& node) {
    // Kept so that a failed hand-off can leave the node exactly as it was.
    CTwNodeResult previous(node.Result);
    int posted = -1;
    Guarded(__LINE__, "Hand-off failed", [&] {
        node.Result.Reset();
        node.Result.Busy = 1;
        posted = thread.PostCheckNode(node);
    });
    if (posted != 0) {
        // The thread never got the node: nobody else will release the claim or the mark.
        node.Result = previous;
        node.Result.Busy = 0;
        node.Srvc.ScanInfo.Pending = 1;
        thread.SetOwner(nullptr);
        return 0;
    }
    // Published once the node is on its way: a refused post has nothing to take back. The
    // answer is handled on this thread, so it cannot overtake this publication.
    if (m_pMQClient) {
        Guarded(__LINE__, "OnNodeResult failed", [&] { m_pMQClient->OnNodeResult(node, 1); });
    }
    return 1;
}

void CWThreadDispatcher::PostNoThreadResult(const CTwNode& node) {
    std::unique_ptr<CTwNode> copy(m_pCfg->CloneNode(node));
    if (!copy) return;
    CTwNodeSrvcResult& result = copy->Srvc.Result;
    result.Reset();
    result.Result = 0;
    result.Explanation.Set(kDispatcherTextNoThread);
    PostCheckResult(std::move(copy));
}
