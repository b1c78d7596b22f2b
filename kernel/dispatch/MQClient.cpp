// The queue client's result, activity, log and statistics side; the notification and action
// requests are in MQClientActions.cpp.
#include "kernel/dispatch/MQClient.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "config/TwIPC.h"
#include "config/TwNames.h"
#include "config/TwNode.h"
#include "config/TwSettings.h"
#include "foundation/KvcEventLog.h"
#include "foundation/KvcFiles.h"
#include "foundation/KvcTimeText.h"
#include "kernel/KernelEvents.h"
#include "platform/fs/Directory.h"

namespace fs = tw::platform::fs;

namespace {

constexpr int kTraceOn = 1;
constexpr const char* kStem = "MQClient";

// The activity list is process-wide: one kernel, one list, whichever client writes it.
struct ActivityLog {
    std::mutex Mutex;  // guards List and Number (only the dispatcher writes; tests reset)
    CKvcSectionString List;
    uint32_t Number = 0;
};

// The list is built at the first call and shared by each client of the process, so a client
// created later finds the entries an earlier one left. ContinueActivityLog checks for exactly
// that.
ActivityLog& Activity() {
    static ActivityLog log;
    return log;
}

const CTwLogSettings& OrReset(const CTwLogSettings* settings) {
    static const CTwLogSettings reset;
    return settings ? *settings : reset;
}
const CTwReportSettings& OrReset(const CTwReportSettings* settings) {
    static const CTwReportSettings reset;
    return settings ? *settings : reset;
}

// Seconds from last to now have passed the frequency. A wall clock that stepped back
// (now before last) counts as passed, so that the rows do not stop until it catches up.
bool FrequencyPassed(int32_t now, int32_t last, int32_t frequencySecs) {
    // Widened to 64 bits before subtracting, as two distant 32-bit times could overflow. With last
    // 1000 and a frequency of 300, a scan at 1300 has not passed (300 is not greater than 300),
    // one at 1301 has, and one at 990 gives -10 and passes.
    const int64_t elapsed = static_cast<int64_t>(now) - last;
    return elapsed < 0 || elapsed > frequencySecs;
}

}  // namespace

CMQClient::CMQClient(const CMQClientContext& context, const char* name)
    : CKvcBase(name),
      m_context(context),
      m_template(context.EngineName, context.DateTime, context.Clock),
      m_maxKept(context.MaxKeptRequests != 0 ? context.MaxKeptRequests : kMQMaxKeptRequests) {
    // Must come before the start message below: Now() uses this pointer without a check.
    if (m_context.Clock == nullptr) m_context.Clock = &tw::platform::SystemClock();
    for (size_t i = 0; i < kMQKinds.size(); ++i) {
        m_pending[i].Count = 0;
        // The table index is the request type minus one, the same mapping as in PendingOf. The
        // limits have to be in place before the first AddSystemMessage, whose HasRoom calls
        // compare against them.
        m_pending[i].Limit = TwGetMaxPendingRequests(kMQKinds[i].QueueKind);
    }

    // Service start.
    for (size_t i = 0; i < m_notifyTrace.size(); ++i) {
        TwGetNotifyTrace(static_cast<TwNotifyTraceKind>(i), m_notifyTrace[i]);
    }
    // The old activity log is taken over before the start message is added. The other way round
    // the list would no longer be empty, ContinueActivityLog would leave it alone, and the
    // numbering would begin again at 0.
    if (m_context.Ipc) {
        m_context.Ipc->ClearResults();
        ContinueActivityLog();
    }
    AddSystemMessage(m_context.Restart ? kMQServiceReinitialized : kMQServiceStarted);
}

CMQClient::~CMQClient() {
    // A processing file that still holds its unanswered request is carried out at the next
    // start.
    if (!QueueFolder().IsEmpty()) TwDeleteProcessingFiles(QueueFolder());
    DeleteQueueFiles(kTwResponseExtension);
    // Added while a batch may still be open, in which case EndBatch below writes it out with the
    // rest.
    AddSystemMessage(kMQServiceStopped);
    // The last chance of what is held and kept: what still finds no room ends with the process.
    EndBatch();
    // EndBatch returns at once when no batch is open, so the kept requests get their own try here.
    // UpdateRoomState then settles whether the client is still out of room, which the loss report
    // below depends on.
    WriteKeptRequests();
    UpdateRoomState();
    if (m_outOfRoom && (!m_kept.empty() || m_keptDropped > 0)) ReportLostAtStop();
}

// ---- State-change tests ----------------------------------------------------------------------

int CMQClient::IsFirstResult(const CTwNode& node) {
    // An error does not count as a first result. These tests compare the new result with
    // Srvc.History, so the history must still hold the previous state when OnNodeResult runs.
    return node.Srvc.ResultSeen == 0 && node.Result.State != TW_STATE_ERROR;
}

int CMQClient::BecameFailure(const CTwNode& node) {
    return node.Result.State == TW_STATE_FAILURE && node.Srvc.History.State != TW_STATE_FAILURE;
}

int CMQClient::BackFromFailure(const CTwNode& node) {
    return node.Result.State == TW_STATE_SUCCESS && node.Srvc.History.State == TW_STATE_FAILURE;
}

int CMQClient::HasChanged(const CTwNode& node) {
    const int32_t state = node.Result.State;
    const int32_t previous = node.Srvc.History.State;
    // Moves into or out of the error state are left out here, and the three tests below let some
    // back in. Success to error gives 0, error to failure gives 1 through BecameFailure, and error
    // to success gives 1 only if no result was seen before.
    if (state != TW_STATE_ERROR && previous != TW_STATE_ERROR && state != previous) return 1;
    return IsFirstResult(node) || BecameFailure(node) || BackFromFailure(node);
}

// ---- Results ---------------------------------------------------------------------------------

void CMQClient::OnNodeResult(CTwNode& node, int notify) {
    // A busy node shows its previous result with the busy flag; nothing else is reported.
    if (m_context.Ipc) {
        // Staged ahead of the busy check, so that a busy node's row is refreshed too. In a batch
        // the row waits for Publish, which writes the staged rows in one go; outside one the file
        // is written now and the outcome noted for UpdateRoomState.
        m_context.Ipc->StageNodeResult(node);
        if (m_batch) {
            m_stampDue = true;
        } else {
            NoteFileWrite(m_resultsNoRoom, m_context.Ipc->PublishResults(1));
        }
    }
    if (node.Result.Busy) {
        UpdateRoomState();
        return;
    }

    // A node on hold gets no activity entry, but it still goes through the log, report and graph
    // requests below.
    if (node.Result.State != TW_STATE_ON_HOLD) {
        // The texts are cut on copies, so the node keeps its full name, explanation and remark for
        // the requests written further down.
        CKvcString name = node.Cfg.Name;
        name.Truncate(kTwEntryTextMaxLength, "...");
        CKvcString explanation = node.Result.Explanation;
        explanation.KeepFirstLine(kTwEntryTextMaxLength, "...");
        CKvcString text;
        text.FormatAny("[%s] : %s", name.c_str(), explanation.c_str());
        if (!node.Result.Remark.IsEmpty()) {
            CKvcString remark = node.Result.Remark;
            remark.KeepFirstLine(kTwEntryTextMaxLength, "...");
            text.Append(", ");
            text.Append(remark);
        }
        AddActivityEntry(text);
    }

    const int changed = HasChanged(node);
    // This switch silences node results only. AddSystemMessage does not look at it, so system
    // messages still reach the log and syslog queues.
    if (!OrReset(m_context.Log).NoResultLogging) {
        WriteLogRequest(node, changed);
        WriteSyslogRequest(node, changed);
    }
    WriteReportRequest(node, changed);
    WriteGraphRequest(node, changed);
    // Only the exact value 1 starts actions; MarkNodeNotRunning passes 0 and so reports a node
    // without triggering them.
    if (notify == 1) WriteActionRequests(node);
    UpdateRoomState();
}

void CMQClient::MarkNodeNotRunning(CTwNode& node) {
    const int32_t type = node.Cfg.Function.Type;
    if (type == TW_NODE_MISSING || type == TW_NODE_FOLDER) return;
    // With the busy flag left set, OnNodeResult would stop after staging the row and report
    // nothing else.
    node.Result.Busy = 0;
    OnNodeResult(node, 0);
}

void CMQClient::StageResults(const std::vector<const CTwNode*>& nodes) {
    if (!m_context.Ipc) return;
    for (const CTwNode* node : nodes) {
        // Only the rows are staged: no activity entry, request or action follows, unlike in
        // OnNodeResult. Null entries are skipped.
        if (node) m_context.Ipc->StageNodeResult(*node);
    }
    if (m_batch) {
        m_stampDue = true;
    } else {
        m_context.Ipc->PublishResults(1);
    }
}

void CMQClient::WriteLogRequest(const CTwNode& node, int changed) {
    const CTwLogSettings& log = OrReset(m_context.Log);
    if (!log.Enabled || !changed) return;
    // Asked before anything is formatted. With a full queue the entry is not written, and the 1
    // makes HasRoom report that as a system message.
    if (!HasRoom(TW_REQ_LOGA, 1)) return;
    Assert(node.Result.Time >= 1, __FILE__, __LINE__);
    CKvcString timeText;
    FormatTimeText(node.Result.Time, timeText);
    CTwLogANotificationRequest request;
    PrepareRequest(request);
    // The callback refers to the node and to locals of this function, so it has to run before the
    // function returns.
    QueueRequest(request, [&](const char* folder) {
        return request.FormatEntry(folder, node.Result.Time, timeText, node.Cfg.ID, node.Cfg.Name,
                                   node.Cfg.Function.Type, node.Result.State, node.Result.Data,
                                   node.Result.Explanation, 1);
    });
}

void CMQClient::WriteSyslogRequest(const CTwNode& node, int changed) {
    const CTwLogSyslogSettings& syslog = OrReset(m_context.Log).Syslog;
    if (!syslog.Enabled || !changed) return;
    if (!HasRoom(TW_REQ_LOGS, 1)) return;
    // Expanded in a copy, since the settings hold the template for every later message.
    CKvcString message = syslog.MessageFormat;
    ExpandTemplate(node, message, 0);
    CTwLogSNotificationRequest request;
    PrepareRequest(request);
    request.Entry.FormatAny("<%d>%s", syslog.GetPriority(node.Result.State), message.c_str());
    // Cut after the priority prefix is added, so the prefix counts towards the length limit.
    // AddSystemMessage cuts its text first and adds the prefix afterwards.
    request.Entry.KeepFirstLine(kTwEntryTextMaxLength, "...");
    QueueRequest(request);
}

void CMQClient::WriteReportRequest(CTwNode& node, int changed) {
    const CTwReportSettings& report = OrReset(m_context.Report);
    if (!report.Enabled || report.DbConnection.IsEmpty()) return;
    // A change is written whatever the time since the last row. Without one, an error gets no row
    // at all, and other states get one only after the report frequency has passed.
    if (!changed) {
        if (node.Result.State == TW_STATE_ERROR) return;
        if (!FrequencyPassed(node.Srvc.ScanInfo.LastScanTime, node.Srvc.StatsReport.LastTime,
                             m_statsSettings.RpLogFrequencySecs)) {
            return;
        }
    }
    // When this returns, LastTime stays as it was, so an unchanged result is not held back by the
    // frequency at the next scan. The one check covers both rows written below.
    if (!HasRoom(TW_REQ_REPORT, 1)) return;
    WriteStatsRow(TW_REQ_REPORT, node, node.Result.Time, node.Result.State, node.Result.Data,
                  node.Result.Explanation);
    // A check run on a schedule is only up at its scheduled moments: the row after it
    // closes the period.
    const int32_t mode = node.Cfg.ScanFrequency.Mode;
    // For a result at time 5000 the second row carries 5001, the state none and empty data. The
    // time is widened before the addition so that the largest 32-bit value cannot overflow.
    if (mode == 1 || mode == 2) {
        CKvcString noneText;
        TwGetStateText(TW_STATE_NONE, 0, noneText);
        WriteStatsRow(TW_REQ_REPORT, node, static_cast<int64_t>(node.Result.Time) + 1,
                      TW_STATE_NONE, "", noneText);
    }
    node.Srvc.StatsReport.LastTime = node.Srvc.ScanInfo.LastScanTime;
}

void CMQClient::WriteGraphRequest(CTwNode& node, int changed) {
    const CTwReportSettings& report = OrReset(m_context.Report);
    if (!report.Enabled || report.DbConnection.IsEmpty() || !node.Cfg.GraphData) return;
    // Unlike the report, an unchanged error is written here too once the frequency has passed, and
    // no closing row follows. The graph has its own frequency and last time, so the two kinds of
    // rows do not delay each other.
    if (!changed && !FrequencyPassed(node.Srvc.ScanInfo.LastScanTime, node.Srvc.StatsGraph.LastTime,
                                     m_statsSettings.GrLogFrequencySecs)) {
        return;
    }
    if (!HasRoom(TW_REQ_GRAPH, 1)) return;
    WriteStatsRow(TW_REQ_GRAPH, node, node.Result.Time, node.Result.State, node.Result.Data,
                  node.Result.Explanation);
    node.Srvc.StatsGraph.LastTime = node.Srvc.ScanInfo.LastScanTime;
}

void CMQClient::WriteStatsRow(TwRequestType type, const CTwNode& node, int64_t time, int32_t state,
                              const char* data, const char* explanation) {
    CKvcString timeText;
    FormatTimeText(time, timeText);
    // Generic because the two request classes are separate types that take the same
    // FormatStatsEntry arguments. Any type other than the graph is written as a report row.
    const auto write = [&](auto& request) {
        PrepareRequest(request);
        QueueRequest(request, [&](const char* folder) {
            return request.FormatStatsEntry(folder, time, timeText, node.Cfg.ID, node.Cfg.Name,
                                            node.Cfg.Function.Type, state, data, explanation, 1);
        });
    };
    if (type == TW_REQ_GRAPH) {
        CTwStatsGraphNotificationRequest request;
        write(request);
    } else {
        CTwStatsReportNotificationRequest request;
        write(request);
    }
}

// ---- System messages and the activity log ----------------------------------------------------

void CMQClient::AddSystemMessage(const char* text) {
    const char* message = text ? text : "";
    AddActivityEntry(message);

    const CTwLogSettings& log = OrReset(m_context.Log);
    const time_t now = Now();
    // The 0 matters: with a warning, HasRoom would call ReportQueueFull, which calls this function
    // again, and a full log queue would recurse without end. A system message that finds no room
    // in a queue is left out of it silently, but stays in the activity list.
    if (log.Enabled && HasRoom(TW_REQ_LOGA, 0)) {
        CKvcString timeText;
        FormatTimeText(now, timeText);
        CTwLogANotificationRequest request;
        PrepareRequest(request);
        QueueRequest(request, [&](const char* folder) {
            return request.FormatSystemEntry(folder, now, timeText, message, 1);
        });
    }
    if (log.Syslog.Enabled && HasRoom(TW_REQ_LOGS, 0)) {
        CKvcString line(message);
        line.KeepFirstLine(kTwEntryTextMaxLength, "...");
        CTwLogSNotificationRequest request;
        PrepareRequest(request);
        // The syslog priority is the facility times 8 plus the severity: facility 1 with severity
        // 6 gives the prefix <14>.
        request.Entry.FormatAny("<%d>%s", log.Syslog.Facility * 8 + log.Syslog.SeverityOther,
                                line.c_str());
        QueueRequest(request);
    }
    // In a batch the stamp is only noted as due; Publish sets it after the results have been
    // written.
    if (m_batch) {
        m_stampDue = true;
    } else if (m_context.Ipc) {
        m_context.Ipc->SetResultsStamp();
    }
    UpdateRoomState();
}

void CMQClient::AddActivityEntry(const char* text) {
    CKvcString line(text ? text : "");
    line.KeepFirstLine(kTwEntryTextMaxLength, "...");
    int32_t keep = kTwMaxActLogEntries;
    TwGetMaxActLogEntries(keep);

    ActivityLog& activity = Activity();
    CKvcSectionString copy;
    {
        std::lock_guard<std::mutex> guard(activity.Mutex);
        CKvcString entry;
        // The fields are the number in eight hex digits, the time in seconds and the text: entry
        // 26 at time 1700000000 begins with 0000001A||1700000000||. ContinueActivityLog parses the
        // number back from this form, so the two must change together.
        entry.FormatAny("%08X||%lld||%s", activity.Number, static_cast<long long>(Now()),
                        line.c_str());
        activity.List.Append(entry);
        ++activity.Number;
        // Trimmed after the append, so that the newest entry is among those kept and the oldest
        // go.
        activity.List.KeepLast(keep);
        // In a batch the entry is already in the shared list, and the flag makes Publish write the
        // whole list once, however many entries were added.
        if (m_batch) {
            m_batchActivity = true;
            return;
        }
        if (!m_context.Ipc) return;
        copy = activity.List;
    }
    // The rewrite may wait for the file's lock: never under the list's mutex.
    NoteFileWrite(m_activityNoRoom, m_context.Ipc->WriteActivityLog(copy));
}

void CMQClient::ContinueActivityLog() {
    CKvcSectionString kept;
    // When the log cannot be read, the list stays empty and the numbers start at 0.
    if (m_context.Ipc->ReadActivityLog(kept) != 0) return;
    int32_t keep = kTwMaxActLogEntries;
    TwGetMaxActLogEntries(keep);
    kept.KeepLast(keep);
    // The numbers go on after the last readable one, so that they keep growing through the
    // file and a reader that remembers the last number it showed misses no new entry.
    uint32_t next = 0;
    // The entries lie one after another, each ended by a zero byte, and an empty entry ends the
    // list.
    for (const char* entry = kept.GetBuffer(); *entry; entry += std::strlen(entry) + 1) {
        char* end = nullptr;
        const unsigned long number = std::strtoul(entry, &end, 16);
        // Only an entry with digits directly followed by the separator counts. After one that
        // begins with 0000001A|| the next number is 27; an unreadable entry leaves the number
        // found before it in force.
        if (end != entry && std::strncmp(end, "||", 2) == 0) {
            next = static_cast<uint32_t>(number) + 1;
        }
    }
    ActivityLog& activity = Activity();
    std::lock_guard<std::mutex> guard(activity.Mutex);
    // Entries already in memory win over the file, so a second client in the same process neither
    // replaces them nor sets the number back.
    if (activity.List.GetCount() != 0) return;
    activity.List = kept;
    activity.Number = next;
}

// Returned by value, so that Publish can write the file without holding the mutex.
CKvcSectionString CMQClient::CopyActivityList() {
    ActivityLog& activity = Activity();
    std::lock_guard<std::mutex> guard(activity.Mutex);
    return activity.List;
}

void CMQClient::BeginBatch() { m_batch = true; }

void CMQClient::Publish() {
    // Kept requests go before the results and the activity log, so they get the first try at any
    // space that has come free.
    WriteKeptRequests();
    // Both flags are taken and cleared before the writes, so that a write that fails for lack of
    // room can set its flag again for the next publication.
    const bool activity = m_batchActivity;
    const bool stamp = m_stampDue;
    m_batchActivity = false;
    m_stampDue = false;
    if (m_context.Ipc) {
        if (m_context.Ipc->HasStagedResults()) {
            NoteFileWrite(m_resultsNoRoom, m_context.Ipc->PublishResults(0));
        }
        // Without room the activity log and the stamp wait for the next publication: the
        // lines stay staged, the list stays in memory.
        if (activity &&
            NoteFileWrite(m_activityNoRoom, m_context.Ipc->WriteActivityLog(CopyActivityList()))) {
            // The list is due again only while the log is marked as having no room. After another
            // kind of fault, with that mark clear, it is written again when a new entry makes it
            // due.
            m_batchActivity = m_activityNoRoom;
        }
        // Only the results file holds the stamp back; an activity log that found no room does not.
        if (stamp && m_resultsNoRoom) {
            m_stampDue = true;
        } else if (stamp) {
            m_context.Ipc->SetResultsStamp();
        }
    }
    UpdateRoomState();
}

void CMQClient::EndBatch() {
    if (!m_batch) return;
    // Cleared before Publish, so that a room report raised at its end is written at once. Were the
    // batch still open, that message would only set the due flags, with no publication certain to
    // follow.
    m_batch = false;
    Publish();
}

const CKvcSectionString& CMQClient::GetActivityList() { return Activity().List; }

void CMQClient::ResetActivityList() {
    ActivityLog& activity = Activity();
    std::lock_guard<std::mutex> guard(activity.Mutex);
    activity.List.RemoveAll();
    activity.Number = 0;
}

// ---- Room on the disk ------------------------------------------------------------------------

bool CMQClient::IsNoRoom(int error) { return error == ENOSPC || error == EDQUOT; }

bool CMQClient::MayWriteNow() {
    // True only when nothing older is waiting, so that a new request does not overtake the kept
    // ones.
    if (m_kept.empty()) return true;
    // In a batch the kept requests are tried once, at its publication: while the disk has no
    // room a round costs one failed write, not one per request.
    if (!m_batch) WriteKeptRequests();
    return m_kept.empty();
}

void CMQClient::Keep(std::unique_ptr<KeptRequest> request) {
    // When the store is full the new request is the one dropped, and the older ones keep their
    // place. The drop is counted for the report made when room returns or at stop.
    if (m_kept.size() >= m_maxKept) {
        ++m_keptDropped;
        return;
    }
    // Counted before the move, which leaves the pointer empty. Kept requests use up room in
    // HasRoom just like files in the queue.
    ++PendingOf(request->Type()).Kept;
    m_kept.push_back(std::move(request));
}

void CMQClient::WriteKeptRequests() {
    const CKvcString& folder = QueueFolder();
    while (!m_kept.empty()) {
        KeptRequest& kept = *m_kept.front();
        if (kept.Write(folder.c_str())) {
            ++m_keptWritten;
        } else if (IsNoRoom(kept.WriteError())) {
            // The first request that finds no room ends the pass. It stays at the front with the
            // rest behind it, so the order holds and a full disk costs one failed write.
            m_noRoomError = kept.WriteError();
            return;
        } else {
            // Any other fault is not retried, as for a request written at once.
            ++m_keptDropped;
        }
        // Written and dropped requests both leave the store here. The count comes first because
        // pop_front destroys the request that kept refers to.
        --PendingOf(kept.Type()).Kept;
        m_kept.pop_front();
    }
}

int CMQClient::NoteFileWrite(bool& noRoom, int rc) {
    // Success clears the mark and lack of room sets it. Any other fault leaves it as it was, since
    // it says nothing about space. The code is passed through so that Publish can test it in its
    // condition.
    if (rc == 0) {
        noRoom = false;
    } else if (m_context.Ipc && IsNoRoom(m_context.Ipc->GetWriteError())) {
        noRoom = true;
        m_noRoomError = m_context.Ipc->GetWriteError();
    }
    return rc;
}

void CMQClient::UpdateRoomState() {
    // The reports are system messages themselves: what they write is seen by the next step.
    if (m_inRoomReport) return;
    const bool noRoom = m_resultsNoRoom || m_activityNoRoom || !m_kept.empty();
    // Only a change of state is reported, so one long shortage gives one message at its start and
    // one at its end, however many writes fail in between.
    if (noRoom == m_outOfRoom) return;
    // The report calls AddSystemMessage, which ends in this function again; the flag stops that
    // inner call. A change it would have seen is picked up by the next outside call.
    m_inRoomReport = true;
    m_outOfRoom = noRoom;
    if (noRoom) {
        ReportOutOfRoom();
    } else {
        ReportRoomAgain();
    }
    m_inRoomReport = false;
}

CKvcString CMQClient::RootText() const {
    return m_context.RootFolder.IsEmpty() ? QueueFolder() : m_context.RootFolder;
}

void CMQClient::ReportOutOfRoom() {
    // Remembered so that ReportRoomAgain can tell how many seconds the shortage lasted.
    m_outOfRoomSince = Now();
    CKvcString text;
    text.FormatAny(kMQDiskFullFormat, RootText().c_str(), std::strerror(m_noRoomError), m_maxKept);
    TellAdministrator(EVT_KRN_DISK_FULL, "Error", __LINE__, text);
    if (m_context.Trace) m_context.Trace->Trace(kTraceOn, "%s\n", text.c_str());
    // Last, because this message goes through the queue and activity log that are short of room
    // and may itself have to be kept. By then the administrator has been told by other means.
    AddSystemMessage(text);
}

void CMQClient::ReportRoomAgain() {
    CKvcString text;
    text.FormatAny(kMQDiskWritableFormat, RootText().c_str(),
                   static_cast<long long>(Now() - m_outOfRoomSince), m_keptWritten, m_keptDropped,
                   m_maxKept);
    // Reset only after the text has taken the totals, so that the next shortage is counted from
    // zero.
    m_keptWritten = 0;
    m_keptDropped = 0;
    TellAdministrator(EVT_KRN_DISK_WRITABLE, "Info", __LINE__, text);
    if (m_context.Trace) m_context.Trace->Trace(kTraceOn, "%s\n", text.c_str());
    AddSystemMessage(text);
}

void CMQClient::ReportLostAtStop() {
    CKvcString text;
    text.FormatAny(kMQRequestsLostFormat, RootText().c_str(), std::strerror(m_noRoomError),
                   static_cast<long>(m_kept.size()), m_keptDropped, m_maxKept);
    // No system message here, unlike in the other two reports: it would need the queue that has no
    // room, and the client is being destroyed.
    TellAdministrator(EVT_KRN_REQUESTS_LOST, "Error", __LINE__, text);
    if (m_context.Trace) m_context.Trace->Trace(kTraceOn, "%s\n", text.c_str());
}

void CMQClient::TellAdministrator(uint32_t eventId, const char* kind, int line, const char* text) {
    std::fprintf(stderr, "kvstwkrn: %s\n", text);
    std::fflush(stderr);
    KvcReportEvent(kKernelEventSource, eventId, "s", text);
    KvcWriteErrorLog(kind, kStem, line, text);
}

// ---- The queue -------------------------------------------------------------------------------

CMQClient::PendingKind& CMQClient::PendingOf(int32_t type) {
    // Types start at 1, so type 1 is entry 0. There is no range check: a type of 0 would wrap to a
    // huge index, so callers must pass a valid type. GetPendingCount and GetPendingLimit check
    // theirs.
    return m_pending[static_cast<size_t>(type) - 1];
}

int CMQClient::HasRoom(TwRequestType type, int bWarn) {
    const PendingKind& kind = PendingOf(type);
    // Files in the folder and requests held in memory share one limit: with a limit of 50, 45
    // files and 5 kept requests leave no room.
    if (kind.Count + kind.Kept < kind.Limit) return 1;
    if (bWarn) ReportQueueFull(type);
    return 0;
}

void CMQClient::ReportQueueFull(TwRequestType type) {
    const size_t index = static_cast<size_t>(type) - 1;
    CKvcString text;
    text.FormatAny("%sToo many (%d) outstanding %s", kMQWarningPrefix,
                   m_pending[index].Count + m_pending[index].Kept, kMQKinds[index].FullText);
    if (m_context.Trace) m_context.Trace->Trace(kTraceOn, "%s\n", text.c_str());
    AddSystemMessage(text);
}

void CMQClient::CountQueuedRequests() {
    const CKvcString& folder = QueueFolder();
    for (size_t i = 0; i < kMQKinds.size(); ++i) {
        // The count is taken afresh from the file names, replacing whatever was there, while Kept
        // is not touched. The prefix table and the kinds table are read with the same index, so
        // their order must match.
        const uint32_t count = KvcCountFiles(folder, kTwRequestTypes[i].Prefix, "*");
        // Capped before the cast, as a larger count would turn negative and make a full queue look
        // empty to HasRoom.
        m_pending[i].Count = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
        if (m_context.Trace && kMQKinds[i].CountLabel) {
            m_context.Trace->Trace(kTraceOn, "Queued %s requests: %ld\n", kMQKinds[i].CountLabel,
                                   static_cast<long>(m_pending[i].Count));
        }
    }
}

void CMQClient::ProcessResponses() {
    const CKvcString& folder = QueueFolder();
    if (folder.IsEmpty()) return;
    std::vector<fs::DirEntry> entries;
    if (fs::FindMatches(fs::JoinPath(folder.str(), std::string("*") + kTwResponseExtension),
                        entries) != 0) {
        return;
    }
    for (const fs::DirEntry& entry : entries) {
        if (entry.isDir) continue;
        const std::string path = fs::JoinPath(folder.str(), entry.name);
        CTwNotificationResponse response;
        // Files of other users are neither read nor removed.
        if (response.Read(path.c_str()) != 0) continue;
        if (response.CreatorIsManager) continue;  // left for the Manager application

        // The prefixes in FormatResponseMessage are written in capitals. The entry's own name
        // keeps its case, since the path needs it on a case-sensitive file system.
        CKvcString upper(entry.name);
        upper.MakeUpper();
        CKvcString message;
        // The message is added before the files are removed, so an interruption in between leaves
        // the response file instead of losing the outcome. A response with an unknown prefix gives
        // no message, but its files are removed all the same.
        if (FormatResponseMessage(upper, response, message)) AddSystemMessage(message);

        // The path without the response extension. The processing file differs only in its
        // extension, so the answered request is removed together with its response.
        const std::string base =
            path.substr(0, path.size() - std::string(kTwResponseExtension).size());
        ::unlink(path.c_str());
        ::unlink((base + kTwProcessingExtension).c_str());
    }
}

int CMQClient::FormatResponseMessage(const CKvcString& upperName, const CTwNotificationResponse& r,
                                     CKvcString& out) {
    const char* error = r.ErrorDescription.c_str();
    const bool ok = r.ErrorCode == 0;
    // The start of the file name picks the kind, and each kind reads its own parameters: 1 and 2
    // for mail, 2 for the other message kinds, 3 to 6 for SNMP, 7 for programs, 8 and 9 for
    // restarts, 10 for reboots. Whoever fills in a response must use the same slots.
    if (upperName.StartsWith("SMTP", 1)) {
        if (ok) {
            out.FormatAny(
                "SYSTEM ALERT: E-mail notification successfully sent, recipient(s)=[%s], "
                "subject=[%s]",
                r.Param2.c_str(), r.Param1.c_str());
        } else {
            out.FormatAny(
                "SYSTEM ERROR: E-mail notification failed, error=[%s], recipients=[%s], "
                "subject=[%s]",
                error, r.Param2.c_str(), r.Param1.c_str());
        }
    } else if (upperName.StartsWith("NET", 1)) {
        if (ok) {
            out.FormatAny(
                "SYSTEM ALERT: Network notification message successfully sent, recipient=[%s]",
                r.Param2.c_str());
        } else {
            out.FormatAny(
                "SYSTEM ERROR: Network notification message failed, error=[%s], "
                "recipients=[%s]",
                error, r.Param2.c_str());
        }
    } else if (upperName.StartsWith("SMS", 1)) {
        if (ok) {
            out.FormatAny(
                "SYSTEM ALERT: SMS notification message successfully sent, recipient=[%s]",
                r.Param2.c_str());
        } else {
            out.FormatAny(
                "SYSTEM ERROR: SMS notification message failed, error=[%s], recipients=[%s]", error,
                r.Param2.c_str());
        }
    } else if (upperName.StartsWith("PG", 1)) {
        if (ok) {
            out.FormatAny("SYSTEM ALERT: Pager notification message successfully sent, pager=[%s]",
                          r.Param2.c_str());
        } else {
            out.FormatAny("SYSTEM ERROR: Pager notification message failed, error=[%s], pager=[%s]",
                          error, r.Param2.c_str());
        }
    } else if (upperName.StartsWith("MSN", 1)) {
        if (ok) {
            out.FormatAny(
                "SYSTEM ALERT: Live Messenger notification message successfully sent, "
                "recipient=[%s]",
                r.Param2.c_str());
        } else {
            out.FormatAny(
                "SYSTEM ERROR: Live Messenger message failed, error=[%s], recipients=[%s]", error,
                r.Param2.c_str());
        }
    } else if (upperName.StartsWith("SNMP", 1)) {
        if (ok) {
            out.FormatAny(
                "SYSTEM ALERT: SNMP Trap notification successfully sent, agent=[%s], "
                "community=[%s], OID=[%s], value=[%s]",
                r.Param3.c_str(), r.Param4.c_str(), r.Param5.c_str(), r.Param6.c_str());
        } else {
            out.FormatAny(
                "SYSTEM ERROR: SNMP Trap notification failed, error=[%s], agent=[%s], "
                "community=[%s], OID=[%s], value=[%s]",
                error, r.Param3.c_str(), r.Param4.c_str(), r.Param5.c_str(), r.Param6.c_str());
        }
    } else if (upperName.StartsWith("RUN", 1)) {
        if (ok) {
            out.FormatAny("SYSTEM ALERT: Program launched successfully, program=[%s]",
                          r.Param7.c_str());
        } else {
            // A failed launch is worded as a warning; the failures of the other kinds are errors.
            out.FormatAny("SYSTEM WARNING: Program launch failed, error=[%s], program=[%s]", error,
                          r.Param7.c_str());
        }
    } else if (upperName.StartsWith("RSTRT", 1)) {
        if (ok) {
            out.FormatAny(
                "SYSTEM ALERT: Restart Service command is sent, server=[%s], services=[%s]",
                r.Param8.c_str(), r.Param9.c_str());
        } else {
            out.FormatAny(
                "SYSTEM ERROR: Restart Service command failed, error=[%s], server=[%s], "
                "services=[%s]",
                error, r.Param8.c_str(), r.Param9.c_str());
        }
    } else if (upperName.StartsWith("RBT", 1)) {
        if (ok) {
            out.FormatAny(
                "SYSTEM ALERT: Reboot Server command is sent to the following "
                "computer/server: [%s]",
                r.Param10.c_str());
        } else {
            out.FormatAny("SYSTEM ERROR: Reboot Server command failed, error=[%s], computer=[%s]",
                          error, r.Param10.c_str());
        }
    } else {
        // The output text is left untouched, so the caller must not use it after a 0.
        return 0;
    }
    return 1;
}

void CMQClient::DeleteQueueFiles(const char* extension) {
    const CKvcString& folder = QueueFolder();
    // The folder is empty when there is no Ipc, and then there is no queue to clear.
    if (!folder.IsEmpty()) KvcDeleteFilesIn(folder, extension);
}

// ---- Small helpers ---------------------------------------------------------------------------

int32_t CMQClient::GetPendingCount(TwRequestType type) const {
    // An out-of-range type gives 0 instead of reading outside the array. The result covers only
    // the files counted in the queue, not the kept requests that HasRoom adds.
    if (type < 1 || type > kMQKindCount) return 0;
    return m_pending[static_cast<size_t>(type) - 1].Count;
}

int32_t CMQClient::GetPendingLimit(TwRequestType type) const {
    if (type < 1 || type > kMQKindCount) return 0;
    return m_pending[static_cast<size_t>(type) - 1].Limit;
}

const CKvcString& CMQClient::GetNotifyTraceFile(TwNotifyTraceKind kind) const {
    return m_notifyTrace[static_cast<size_t>(kind)];
}

void CMQClient::ExpandTemplate(const CTwNode& node, CKvcString& text, int bQuote) const {
    m_template.Expand(node, text, bQuote);
}

void CMQClient::GetTemplateValue(const CTwNode& node, const char* name, CKvcString& value,
                                 int bQuote) const {
    m_template.GetValue(node, name, value, bQuote);
}

time_t CMQClient::Now() const { return m_context.Clock->Now(); }

CKvcString& CMQClient::FormatTimeText(int64_t time, CKvcString& out) const {
    const CTwDateTimeSettings* dateTime = m_context.DateTime;
    return KvcFormatDateTime(time, out, dateTime ? dateTime->DateFormat.c_str() : "",
                             dateTime ? dateTime->TimeFormat.c_str() : "");
}

const CKvcString& CMQClient::QueueFolder() const {
    // A static object, because the function returns a reference that must stay valid after the
    // call. Callers recognise a missing Ipc by the empty folder.
    static const CKvcString none;
    return m_context.Ipc ? m_context.Ipc->GetQueueFolder() : none;
}

void CMQClient::PrepareRequest(CTwNotificationRequest& request) const {
    request.CreatorIsManager = 0;
    // The request gets the client's clock, so its times and those from Now() come from one source.
    request.SetClock(m_context.Clock);
}
