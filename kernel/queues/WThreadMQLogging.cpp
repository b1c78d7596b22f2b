#include "kernel/queues/WThreadMQLogging.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwIPC.h"
#include "config/TwNode.h"
#include "config/TwNotification.h"
#include "foundation/KvcDateTime.h"
#include "foundation/KvcFiles.h"
#include "foundation/KvcGuard.h"
#include "foundation/KvcPath.h"
#include "kernel/dispatch/WThreadDispatcher.h"
#include "kernel/queues/Syslog.h"
#include "kernel/queues/TwStatsMaintenance.h"

namespace {

constexpr const char* kStem = "ThreadMQLogging";

// Runs one step of the timer call inside its own guard: an exception is logged with the
// thread's source stem and the call goes on.
template <class Step>
void Guarded(int line, Step step) {
    KvcGuardAt(kStem, line, nullptr, step);
}

}  // namespace

CWThreadMQLogging::CWThreadMQLogging(int bRestart)
    : CWThreadMQBase(kMQLoggingInfo.ClassName), m_restart(bRestart) {
    ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, kTwTraceKey, kMQLoggingInfo.TraceValue);
    // A request goes only once its line or row is out of the process: the text log closed,
    // the rows committed. A crash before that repeats it at the next start.
    SetDeferredRelease(true);
}

CWThreadMQLogging::~CWThreadMQLogging() { FreeTree(); }

std::unique_ptr<CWThread> CreateCWThreadMQLogging(int bRestart) {
    return std::make_unique<CWThreadMQLogging>(bRestart);
}

CKvcString CWThreadMQLogging::GetRoot() const {
    CKvcString root;
    if (const CTwCfg* cfg = GetCfg()) {
        cfg->GetRootFolder(root);
        return root;
    }
    // A queue folder set for tests: the root it lies in.
    return TwGetEngineRootOfQueueFile((GetQueueFolder().str() + "/x").c_str());
}

void CWThreadMQLogging::PostSystemMessage(const char* text) {
    if (auto* dispatcher = dynamic_cast<CWThreadDispatcher*>(GetParentThread())) {
        dispatcher->PostSystemMessage(text);
    }
}

// ---- Start and stop ---------------------------------------------------------------------------

int CWThreadMQLogging::OnStart() {
    const int rc = CWThreadMQBase::OnStart();
    CKvcString trace;
    GetTraceFile(trace);
    for (std::unique_ptr<CKvcAdo>* ado : {&m_pStatsAdo, &m_pLogAdo}) {
        *ado = std::make_unique<CKvcAdo>(GetName().c_str(), 15, 0, 2, 1);
        if ((*ado)->Init("") != 0) ado->reset();
    }
    m_pStatsDb = std::make_unique<CTwStatsDatabase>(m_pStatsAdo.get(), TwStatsSchema::Statistics);
    m_pLogDb = std::make_unique<CTwStatsDatabase>(m_pLogAdo.get(), TwStatsSchema::Log);
    m_pWriter =
        std::make_unique<CTwStatsWriter>(GetName().c_str(), *m_pStatsDb, m_limits, QueueClock(),
                                         [this](const char* text) { PostSystemMessage(text); });
    m_pWriter->SetTraceFile(trace.c_str());
    Guarded(__LINE__, [this] { ReloadTree(); });
    return rc;
}

int CWThreadMQLogging::OnStop() {
    // What is queued is written now; a reload or a clean-up (up to ten minutes a step) would
    // keep the kernel past its stop limit.
    if (GetSettingsReceived() != 0 && m_pWriter) {
        m_draining = true;
        m_drainStart = QueueClock().Tick();
        Guarded(__LINE__, [this] { RunPasses(); });
        CloseAll();
        ReleaseDeferredClaims();
        m_draining = false;
    }
    FreeTree();
    m_pWriter.reset();
    m_pStatsDb.reset();
    m_pLogDb.reset();
    for (std::unique_ptr<CKvcAdo>* ado : {&m_pStatsAdo, &m_pLogAdo}) {
        if (*ado) (*ado)->Uninit();
        ado->reset();
    }
    return CWThreadMQBase::OnStop();
}

void CWThreadMQLogging::FreeTree() {
    if (!m_haveTree) return;
    if (m_pWriter) m_pWriter->SetTree(nullptr);
    m_haveTree = false;
}

const CTwNodeSrvcStatsReport* CWThreadMQLogging::FindCheckState(int32_t id) const {
    // The writer holds no check while no tree is loaded.
    return m_pWriter ? m_pWriter->FindCheck(id) : nullptr;
}

bool CWThreadMQLogging::StopDraining() const {
    return m_draining && static_cast<uint32_t>(QueueClock().Tick() - m_drainStart) >= kDrainLimitMs;
}

// ---- Timer ------------------------------------------------------------------------------------

int CWThreadMQLogging::OnTimer(int value) {
    if (GetSettingsReceived() != 0 && m_pWriter) {
        int reload = 0;
        Guarded(__LINE__, [&] { reload = ReloadTree(); });
        if (reload == 0) {
            Guarded(__LINE__, [this] { CleanupIfDue(); });
            Guarded(__LINE__, [this] { RunPasses(); });
        }
    }
    CloseAll();
    ReleaseDeferredClaims();
    return CWThreadMQBase::OnTimer(value);
}

void CWThreadMQLogging::CloseAll() {
    m_textLog.Close();
    if (m_pWriter && m_pLogDb) m_pWriter->EndPass(*m_pLogDb);
    if (m_pWriter) m_pWriter->EndPass();
}

// ---- Tree -------------------------------------------------------------------------------------

int CWThreadMQLogging::ReadStatsSettings(CTwReportSettings& settings) {
    settings.CopyFrom(m_reportSettings);
    CTwCfg* cfg = GetCfg();
    if (cfg == nullptr) return 0;
    CTwReportSettings read;
    if (cfg->GetReportSettings(read) == 0) settings.CopyFrom(read);
    return 0;
}

int CWThreadMQLogging::ExportTree(const CTwNode* tree) {
    CTwReportSettings settings;
    ReadStatsSettings(settings);
    CKvcString configured(settings.DbConnection);
    configured.Trim();
    if (configured.IsEmpty()) {
        // No statistical database: nothing to export, and nothing for a clean-up to trust.
        m_exportGood = false;
        return 0;
    }
    const CKvcString text = TwMakeDbConnectionText(settings.DbConnection.c_str(),
                                                   settings.DbPassword.c_str(), GetRoot().c_str());
    const int rc = m_pWriter->ExportChecks(text.c_str(), tree);
    m_exportGood = rc == 0;
    return rc;
}

int CWThreadMQLogging::ExportLoadedTree() {
    CTwCfg* cfg = GetCfg();
    if (cfg == nullptr) return -1;
    TwTreePtr tree;
    int32_t loaded = -1;
    Guarded(__LINE__, [&] { loaded = cfg->LoadTree(tree, 1, 0); });
    int rc = -1;
    if (loaded == 0) Guarded(__LINE__, [&] { rc = ExportTree(tree.get()); });
    return rc;
}

int CWThreadMQLogging::ReloadTree() {
    CTwCfg* cfg = GetCfg();
    if (cfg == nullptr || cfg->GetIPC() == nullptr || !m_pWriter) return 0;
    const int32_t stamp = cfg->GetIPC()->GetUpdateStamp(1);
    if (m_haveTree && stamp == m_treeStamp) return 0;
    Trace(1, "Reload Configuration, because %s || %ld != %ld\n",
          m_haveTree ? "loaded" : "not loaded", static_cast<long>(stamp),
          static_cast<long>(m_treeStamp));

    // The tree is kept only while it is exported: the writer keeps each check's state, and
    // the tree itself is the dispatcher's to hold.
    TwTreePtr fresh;
    int32_t loaded = -1;
    Guarded(__LINE__, [&] { loaded = cfg->LoadTree(fresh, 1, 0); });
    if (loaded != 0) {
        // The old checks (and their statistics state) stay; the next call tries again.
        fresh.reset();
        Trace(1, "Reload Configuration failed, result: %d\n", loaded);
        return 0;
    }
    Guarded(__LINE__, [&] { m_pWriter->SetTree(fresh.get()); });
    m_haveTree = true;
    m_treeStamp = stamp;

    int rc = 0;
    Guarded(__LINE__, [&] { rc = ExportTree(fresh.get()); });
    fresh.reset();
    Trace(1, "Reload Configuration ready.\n");

    if (!m_firstReloadDone) {
        m_firstReloadDone = true;
        if (m_restart != 0) {
            Trace(1, "Reload stats results from a previous (killed) instance: Starting...\n");
            m_pWriter->RestoreStatsReport(cfg->GetIPC()->GetKeptResultsFile().c_str());
            Trace(1, "Reload stats results from a previous (killed) instance: Finished.\n");
        }
    }
    return rc;
}

// ---- Clean-up ---------------------------------------------------------------------------------

void CWThreadMQLogging::CleanupIfDue() {
    const time_t now = QueueClock().Now();
    if (!m_cleanupStarted) {
        // The first clean-up comes one interval after the start.
        m_cleanupStarted = true;
        m_lastCleanup = now;
    }
    const int32_t hours = m_limits.DbCleanupIntervalHours;
    if (hours != kCleanAlways && now - m_lastCleanup < static_cast<time_t>(hours) * 3600) return;
    m_lastCleanup = now;
    RunCleanup(now);
}

void CWThreadMQLogging::RunCleanup(time_t now) {
    CTwReportSettings settings;
    ReadStatsSettings(settings);
    CKvcString configured(settings.DbConnection);
    configured.Trim();
    if (configured.IsEmpty()) {
        Trace(1, "No statistical database configured: no clean-up.\n");
        return;
    }
    const CKvcString text = TwMakeDbConnectionText(settings.DbConnection.c_str(),
                                                   settings.DbPassword.c_str(), GetRoot().c_str());

    // Rows of checks missing from Checks are deleted as orphans: that needs Checks to hold
    // the current tree. After a failed export try once more, else keep those rows.
    if (!m_exportGood && m_haveTree) ExportLoadedTree();

    CKvcString trace;
    GetTraceFile(trace);
    CTwStatsMaintenance maintenance(text.c_str(), &QueueClock());
    maintenance.SetLogFile(trace.c_str());

    // Day 1, 00:00:00 of this month, then the months to keep back. 0 months: no clean-up by
    // age, which would otherwise delete everything before this month.
    const int months = std::abs(settings.MonthsToKeep);
    CKvcDateTime cut(now);
    cut.SetDay(1);
    cut.SetHour(0);
    cut.SetMinute(0);
    cut.SetSecond(0);
    cut.AddMonths(-months);
    const time_t cutOff = cut.GetTime();

    CKvcString message;
    message.Format("%sCleaning Statistical Database...", TwStatsText::kSystemInfo);
    PostSystemMessage(message.c_str());
    Trace(1, "%s\n", message.c_str());

    const long reportBefore = maintenance.CountReportData();
    const long graphBefore = maintenance.CountGraphData();
    maintenance.Clean(months != 0 ? 1 : 0, cutOff, m_exportGood ? 1 : 0, 1);
    const long reportDeleted = reportBefore - maintenance.CountReportData();
    const long graphDeleted = graphBefore - maintenance.CountGraphData();

    message.Format(
        "%sCleaning Statistical Database finished; ReportData #records deleted:[%ld]; "
        "GraphData #records deleted:[%ld]. Next cleanup in %ld hours",
        TwStatsText::kSystemInfo, reportDeleted > 0 ? reportDeleted : 0L,
        graphDeleted > 0 ? graphDeleted : 0L, static_cast<long>(m_limits.DbCleanupIntervalHours));
    PostSystemMessage(message.c_str());
    Trace(1, "%s\n", message.c_str());
}

// ---- Passes -----------------------------------------------------------------------------------

void CWThreadMQLogging::RunPasses() {
    if (GetQueueFolder().IsEmpty()) return;
    // While draining at the stop the state is no longer STARTED: no stop tests then, the
    // handlers watch the drain limit instead.
    const int interval = m_draining ? 0 : kMQLoggingStopInterval;
    int counter = 0;

    m_logState = PassState::NotTried;
    WritePendingLog();
    ScanQueueFolder("LOGA*.REQ", {{"LOGA", [this](const CKvcString& p) { LogaRequest(p); }}},
                    interval, counter, kStem);

    ScanQueueFolder("LOGS*.REQ", {{"LOGS", [this](const CKvcString& p) { LogsRequest(p); }}},
                    interval, counter, kStem);

    m_statsState = PassState::NotTried;
    m_reportEntries.clear();
    // Entries whose rows were rolled back come first: they are older than the queued ones.
    for (std::string& entry : m_pWriter->TakePending(TwRowKind::Report)) {
        const int64_t time = TwParseStatsEntry(entry).Time;
        m_reportEntries.push_back({time, std::move(entry)});
    }
    ScanQueueFolder("REP*.REQ", {{"REP", [this](const CKvcString& p) { StatsRequest(p, true); }}},
                    interval, counter, kStem);
    if (!m_reportEntries.empty() && m_statsState == PassState::NotTried) {
        m_statsState = ConnectStats() == 0 ? PassState::Open : PassState::Failed;
    }
    if (m_statsState == PassState::Open) {
        WriteReportEntries();
    } else if (!m_reportEntries.empty()) {
        // Only entries that waited already: they wait for a pass that reaches the database.
        std::vector<std::string> entries;
        for (ReportEntry& entry : m_reportEntries) entries.push_back(std::move(entry.Entry));
        m_pWriter->KeepPending(TwRowKind::Report, std::move(entries));
    }
    m_reportEntries.clear();

    // The graph pass uses the connection and the counts of the report pass when it had them.
    if (m_statsState == PassState::Failed) m_statsState = PassState::NotTried;
    ScanQueueFolder("GRPH*.REQ",
                    {{"GRPH", [this](const CKvcString& p) { StatsRequest(p, false); }}}, interval,
                    counter, kStem);
    if (m_pWriter->HasPending(TwRowKind::Graph)) {
        if (m_statsState == PassState::NotTried) {
            m_statsState = ConnectStats() == 0 ? PassState::Open : PassState::Failed;
        }
        if (m_statsState == PassState::Open) {
            for (const std::string& entry : m_pWriter->TakePending(TwRowKind::Graph)) {
                Guarded(__LINE__, [&] { m_pWriter->WriteGraphRow(entry.c_str()); });
            }
        }
    }
}

void CWThreadMQLogging::WriteReportEntries() {
    // The rows of one check must follow its results in time, and request names do not give
    // that order: the entries of the pass are written by their time.
    std::stable_sort(m_reportEntries.begin(), m_reportEntries.end(),
                     [](const ReportEntry& a, const ReportEntry& b) { return a.Time < b.Time; });
    for (const ReportEntry& entry : m_reportEntries) {
        Guarded(__LINE__, [&] { m_pWriter->WriteReportRow(entry.Entry.c_str()); });
    }
    // The state of the checks is kept only once its rows are committed: kept before, a
    // failed commit or a crash would leave it naming rows that do not exist.
    if (m_pWriter->CommitRows() != 0 || !m_haveTree) return;
    if (const CTwCfg* cfg = GetCfg(); cfg != nullptr && cfg->GetIPC() != nullptr) {
        m_pWriter->SaveStatsReport(cfg->GetIPC()->GetKeptResultsFile().c_str());
    }
}

void CWThreadMQLogging::WritePendingLog() {
    if (!m_pWriter->HasPending(TwRowKind::Log)) return;
    m_logState = OpenLog() == 0 ? PassState::Open : PassState::Failed;
    if (m_logState != PassState::Open) return;
    for (const std::string& entry : m_pWriter->TakePending(TwRowKind::Log)) {
        if (m_logSettings.ToDatabase != 0) {
            m_pWriter->WriteLogRow(*m_pLogDb, entry.c_str());
        } else if (m_textLog.WriteEntry(entry.c_str()) != 0) {
            Trace(1, "Writing to the text log [%s] failed\n", m_textLog.GetPath().c_str());
        }
    }
}

int CWThreadMQLogging::OpenLog() {
    const CTwLogSettings& settings = m_logSettings;
    if (settings.Enabled == 0) {
        // Requests wait while logging is off; one record says so, not one per call.
        if (!m_loggingOffReported) Assert(0, kStem, __LINE__);
        m_loggingOffReported = true;
        return -1;
    }
    m_loggingOffReported = false;
    const CKvcString root = GetRoot();
    if (settings.ToDatabase != 0) {
        if (!m_pLogDb || m_pLogDb->GetAdo() == nullptr) return -1;
        if (m_pLogDb->IsConnected()) return 0;
        const CKvcString text = TwMakeDbConnectionText(settings.DbConnection.c_str(),
                                                       settings.DbPassword.c_str(), root.c_str());
        if (m_pLogDb->Connect(text.c_str()) != 0 || m_pLogDb->BeginBatch() != 0) {
            Trace(1, "Log database [%s] not available: %s\n",
                  TwMaskConnectionText(text.c_str()).c_str(), m_pLogDb->GetFailedError().c_str());
            m_pLogDb->Disconnect();
            return -1;
        }
        return 0;
    }
    CKvcString folder(settings.TextLogFolder);
    folder.Trim();
    if (folder.IsEmpty()) folder = (root.str() + kTwLogsFolderName).c_str();
    CKvcString local;
    KvcToLocalPath(folder.c_str(), root.c_str(), local);
    if (m_textLog.Open(local.c_str(), settings.Separator.c_str(), settings.MaxSizeKB,
                       settings.KeepOldLogs) != 0) {
        Trace(1, "Text log not opened: %s\n", m_textLog.GetError().c_str());
        return -1;
    }
    return 0;
}

void CWThreadMQLogging::LogaRequest(const CKvcString& path) {
    if (StopDraining() || m_logState == PassState::Failed) return;
    if (m_logState == PassState::NotTried) {
        // The log is opened for the first file only; when it cannot be, the requests stay.
        m_logState = OpenLog() == 0 ? PassState::Open : PassState::Failed;
        if (m_logState == PassState::Failed) return;
    }
    CTwLogANotificationRequest request;
    const ClaimScope scope(*this);
    if (ClaimRequest(request, path) != MQ_CLAIMED) return;
    if (m_logSettings.ToDatabase != 0) {
        m_pWriter->WriteLogRow(*m_pLogDb, request.Entry.c_str());
    } else if (m_textLog.WriteEntry(request.Entry.c_str()) != 0) {
        Trace(1, "Writing to the text log [%s] failed\n", m_textLog.GetPath().c_str());
    }
}

void CWThreadMQLogging::LogsRequest(const CKvcString& path) {
    if (StopDraining()) return;
    CTwLogSNotificationRequest request;
    const ClaimScope scope(*this);
    if (ClaimRequest(request, path) != MQ_CLAIMED) return;
    const CTwLogSyslogSettings& syslog = m_logSettings.Syslog;
    CKvcString error;
    const int rc =
        syslog.UseTcp != 0
            ? SyslogSendTcp(syslog.Server.c_str(), syslog.Port, request.Entry.str(),
                            kSyslogTcpTimeoutMs, error)
            : SyslogSendUdp(syslog.Server.c_str(), syslog.Port, request.Entry.str(), error);
    // A failed message is dropped: syslog is best effort.
    if (rc != 0) Trace(1, "Syslog message not sent: %s\n", error.c_str());
}

int CWThreadMQLogging::ConnectStats() {
    const CKvcString text =
        TwMakeDbConnectionText(m_reportSettings.DbConnection.c_str(),
                               m_reportSettings.DbPassword.c_str(), GetRoot().c_str());
    return m_pWriter->ConnectAndCount(text.c_str());
}

void CWThreadMQLogging::StatsRequest(const CKvcString& path, bool report) {
    if (StopDraining() || m_statsState == PassState::Failed) return;
    if (m_statsState == PassState::NotTried) {
        if (ConnectStats() != 0) {
            // Without the database these rows cannot be written: they are dropped, not
            // left to pile up.
            m_statsState = PassState::Failed;
            const std::string pattern = GetQueueFolder().str() + "/" + (report ? "REP" : "GRPH") +
                                        "*" + kTwRequestExtension;
            KvcDeleteFiles(pattern.c_str());
            return;
        }
        m_statsState = PassState::Open;
    }
    if (report) {
        CTwStatsReportNotificationRequest request;
        const ClaimScope scope(*this);
        if (ClaimRequest(request, path) != MQ_CLAIMED) return;
        m_pWriter->ReportWarnings();
        if (m_pWriter->MayWriteReport()) {
            m_reportEntries.push_back(
                {TwParseStatsEntry(request.Entry.str()).Time, request.Entry.str()});
        }
    } else {
        CTwStatsGraphNotificationRequest request;
        const ClaimScope scope(*this);
        if (ClaimRequest(request, path) != MQ_CLAIMED) return;
        m_pWriter->GraphWarnings();
        if (m_pWriter->MayWriteGraph()) m_pWriter->WriteGraphRow(request.Entry.c_str());
    }
}
