// CTwStatsWriter: ReportData state periods, GraphData values and Log rows from queue entries,
// the Checks export, the row limits with their warnings and the kept "StatsReport" values; the
// entry helpers.
#include "kernel/queues/StatsWriter.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "config/TwNames.h"
#include "config/TwNode.h"
#include "foundation/KvcFiles.h"
#include "foundation/KvcProfile.h"

namespace {

constexpr const char* kSourceStem = "ThreadMQLogging";

// The texts of ReportData and GraphData have their single quotes replaced (the report builder
// has always read them so); Checks and Log keep them.
std::string QuotesReplaced(const std::string& text) {
    // The cut comes after the replacement, so the limit of 255 characters holds for the text as it
    // is bound and not for the raw field.
    CKvcString copy(text);
    copy.ReplaceSingleQuotes(0);
    return TwCutText(copy.str(), kTwStatsTextMaxChars);
}

KvcAdoValue Int(int64_t value) { return KvcAdoValue::MakeInteger(value); }
KvcAdoValue Text(const std::string& text) { return KvcAdoValue::MakeText(text); }

}  // namespace

CTwStatsWriter::CTwStatsWriter(const char* traceName, CTwStatsDatabase& database,
                               const CTwStatsSettings& limits, tw::platform::Clock& clock,
                               PostFn post)
    : CKvcBase(traceName),
      m_database(database),
      m_limits(limits),
      m_clock(clock),
      m_post(std::move(post)) {}

// ---- Tree -------------------------------------------------------------------------------------

namespace {

// Siblings are walked in the loop and children by recursion, so a node is listed before its
// children and these before its next sibling. SetTree keeps this order for saving and restoring.
// Nodes whose type is 1 or less are not listed, but their children are still visited.
void CollectCheckNodes(const CTwNode* node, std::vector<const CTwNode*>& checks, int depth) {
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        CKvcBase::Assert(depth < 21, kSourceStem, __LINE__);
        if (node->Cfg.Function.Type > 1) checks.push_back(node);
        // The depth is tested again beside the Assert, so the recursion ends even when the Assert
        // returns: nodes at depth 21 are still listed, their children are not.
        if (depth < 21) CollectCheckNodes(node->Cfg.Child.Node, checks, depth + 1);
    }
}

}  // namespace

// Builds the new map beside the old one, because the state of a known check is copied out of
// m_checks while the list is walked. m_checks and m_checkOrder are filled together and hold the
// same IDs, which the at() calls in SaveStatsReport and RestoreStatsReport rely on.
void CTwStatsWriter::SetTree(const CTwNode* root) {
    std::vector<const CTwNode*> nodes;
    CollectCheckNodes(root, nodes, 0);
    std::unordered_map<int32_t, CTwNodeSrvcStatsReport> checks;
    checks.reserve(nodes.size());
    m_checkOrder.clear();
    m_checkOrder.reserve(nodes.size());
    for (const CTwNode* node : nodes) {
        const int32_t id = node->Cfg.ID;
        const auto known = m_checks.find(id);
        const CTwNodeSrvcStatsReport& state =
            known != m_checks.end() ? known->second : node->Srvc.StatsReport;
        // When two nodes share an ID the first one in tree order wins. The ID enters m_checkOrder
        // only when the emplace succeeded, so it is saved and restored once.
        if (checks.emplace(id, state).second) m_checkOrder.push_back(id);
    }
    // This destroys the old entries, so a pointer that FindCheck returned earlier must not be used
    // after SetTree.
    m_checks = std::move(checks);
    // A check that left the tree leaves the saved values too; one that comes back is saved.
    std::erase_if(m_savedStats, [&](const auto& entry) { return !m_checks.contains(entry.first); });
}

CTwNodeSrvcStatsReport* CTwStatsWriter::FindCheck(int32_t id) {
    const auto it = m_checks.find(id);
    return it != m_checks.end() ? &it->second : nullptr;
}

// ---- Messages ---------------------------------------------------------------------------------

void CTwStatsWriter::Post(const char* format, ...) {
    // A message longer than 4095 bytes is cut by vsnprintf. The buffer lives only for this call,
    // so a receiver that needs the text later has to copy it.
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Trace(1, "%s\n", text);
    if (m_post) m_post(text);
}

namespace {

// Builds the text for both FormatDbError forms. A null error means there is no connection object
// at all, while an empty one means the connection gave no text; the two cases get different
// messages. The statement part is left out when there is no statement.
CKvcString DbErrorText(const char* statement, const CKvcString* error) {
    CKvcString text(TwStatsText::kSystemError);
    if (statement != nullptr && *statement != '\0') {
        text.Append(TwStatsText::kQueryFailed);
        text.Append(statement);
        text.Append("]; ");
    }
    if (error == nullptr) {
        text.Append(TwStatsText::kGenericError);
        return text;
    }
    // The line breaks are replaced in a copy, as the error belongs to the connection and is const
    // here.
    CKvcString bars(*error);
    bars.CrLfToBars();
    text.Append(bars.IsEmpty() ? CKvcString(TwStatsText::kDatabaseFailure) : bars);
    return text;
}

}  // namespace

CKvcString CTwStatsWriter::FormatDbError(const char* statement, const CKvcAdo* ado) {
    return DbErrorText(statement, ado != nullptr ? &ado->GetLastError() : nullptr);
}

CKvcString CTwStatsWriter::FormatDbError(const CTwStatsDatabase& database) {
    return DbErrorText(database.GetFailedStatement().c_str(),
                       database.GetAdo() != nullptr ? &database.GetFailedError() : nullptr);
}

void CTwStatsWriter::ReportDbError(const CTwStatsDatabase& database) {
    const CKvcString text = FormatDbError(database);
    Post("%s", text.c_str());
}

// ---- Counts, limits and warnings --------------------------------------------------------------

int CTwStatsWriter::ConnectAndCount(const char* connectionText) {
    m_counts = TwStatsCounts{};
    // A batch that is still open keeps its bookkeeping, since its entries must be able to wait if
    // it fails later. Otherwise the pass starts afresh, which also clears Abandoned and lets rows
    // be written again after a pass that was rolled back.
    if (!m_database.InBatch()) m_statsBatch = Batch{};
    if (m_database.Connect(connectionText) != 0) {
        ReportDbError(m_database);
        return -1;
    }
    const std::string countReport =
        std::string("SELECT COUNT(*) AS cnt FROM ") + TwStatsText::kReportData;
    const std::string countGraph =
        std::string("SELECT COUNT(*) AS cnt FROM ") + TwStatsText::kGraphData;
    // The second count runs only when the first succeeded, so the error reported below belongs to
    // the statement that failed. Both counts are taken before the batch begins and are not raised
    // by the rows written afterwards; the limits compare with the state at connect.
    if (m_database.QueryLong(countReport, {}, "cnt", m_counts.ReportRows) != 0 ||
        m_database.QueryLong(countGraph, {}, "cnt", m_counts.GraphRows) != 0) {
        ReportDbError(m_database);
        return -1;
    }
    if (m_database.BeginBatch() != 0) {
        ReportDbError(m_database);
        return -1;
    }
    // A database file opens through SQLite whatever its name ("Stats.mdb" by default), and
    // SQLite has neither Access limit: they hold only for an ".mdb" reached through a driver.
    m_counts.AccessFile =
        TwIsMdbFile(connectionText) && !TwIsDbFileConnection(connectionText, nullptr);
    return 0;
}

int CTwStatsWriter::EndPass() { return EndPass(m_database); }

// Ends the pass of either database: BatchOf picks the bookkeeping by the address of the database,
// so any database other than the statistical one uses m_logBatch. A failed commit is treated like
// a failed row: Abandon restores the check states and makes the entries wait.
int CTwStatsWriter::EndPass(CTwStatsDatabase& database) {
    Batch& batch = BatchOf(database);
    // The report before the disconnect, which would clear the connection's error.
    if (database.InBatch() && database.EndBatch() != 0) {
        ReportDbError(database);
        Abandon(database, batch);
    }
    // The result is read before the reset, because Abandoned also tells of a rollback that a row
    // caused earlier in the pass. The reset then lets the next pass write.
    const int rc = batch.Abandoned ? -1 : 0;
    batch = Batch{};
    database.Disconnect();
    return rc;
}

// Unlike EndPass this leaves Abandoned set after a failure, so the rows that follow in the same
// pass keep waiting behind the ones rolled back and their order is kept.
int CTwStatsWriter::CommitRows() {
    Batch& batch = m_statsBatch;
    if (batch.Abandoned) return -1;
    if (!m_database.InBatch()) return 0;
    if (m_database.EndBatch() != 0) {
        ReportDbError(m_database);
        Abandon(m_database, batch);
        return -1;
    }
    // The committed rows and the states before them are forgotten together. If they stayed, a
    // later rollback would queue rows a second time and set the checks back to a state older than
    // the database.
    batch.Rows.clear();
    batch.States.clear();
    // Without a new batch the later rows commit one by one.
    if (m_database.BeginBatch() != 0) ReportDbError(m_database);
    return 0;
}

// ---- Batches and the rows that wait -----------------------------------------------------------

bool CTwStatsWriter::RowMayStart(CTwStatsDatabase& database, TwRowKind kind, const char* entry) {
    if (!BatchOf(database).Abandoned) return true;
    Pend(kind, entry != nullptr ? entry : "");
    return false;
}

int CTwStatsWriter::RowEnded(CTwStatsDatabase& database, TwRowKind kind, const char* entry,
                             int rc) {
    // Outside a batch each row stands alone, so there is nothing to remember or undo and the
    // result of the row is passed on as it is.
    if (!database.InBatch()) return rc;
    Batch& batch = BatchOf(database);
    if (rc != 0) {
        // The rest of the batch may be gone with the row (SQLite rolls back a transaction
        // on some errors): all of it waits, the failed entry excepted.
        Abandon(database, batch);
        return rc;
    }
    // The entry is kept as its original text, so a later pass can parse and write it again from
    // the start, with the check state that holds then.
    batch.Rows.emplace_back(kind, entry != nullptr ? entry : "");
    return rc;
}

// Undoes in memory what the rollback undoes in the database. The states go back to what they were
// before the first row of the batch, so that entries written again later find the LastResult and
// LastRowID they would have found the first time. Abandoned stays set until the bookkeeping is
// reset.
void CTwStatsWriter::Abandon(CTwStatsDatabase& database, Batch& batch) {
    database.AbandonBatch();
    for (const auto& [id, state] : batch.States) {
        // The check may have left the tree since its row was written; then there is no state to
        // restore.
        if (CTwNodeSrvcStatsReport* stats = FindCheck(id)) {
            stats->LastResult = state.first;
            stats->LastRowID = state.second;
        }
    }
    for (auto& [kind, entry] : batch.Rows) Pend(kind, std::move(entry));
    batch.Rows.clear();
    batch.States.clear();
    batch.Abandoned = true;
}

// Appends at the end, so a queue stays oldest first. One entry is added per call, so removing one
// from the front is enough to return to the limit: at 20000 entries the next one makes 20001 and
// the oldest goes.
void CTwStatsWriter::Pend(TwRowKind kind, std::string entry) {
    std::deque<std::string>& pending = m_pending[static_cast<size_t>(kind)];
    pending.push_back(std::move(entry));
    if (pending.size() <= kMaxPendingRows) return;
    pending.pop_front();
    // One flag serves all kinds: after the first drop no further trace is written until
    // TakePending clears it, whichever kind is taken.
    if (!m_pendingDropReported) {
        Trace(1, "Rows waiting for the database beyond %zu: the oldest are dropped.\n",
              kMaxPendingRows);
    }
    m_pendingDropReported = true;
}

std::vector<std::string> CTwStatsWriter::TakePending(TwRowKind kind) {
    std::deque<std::string>& pending = m_pending[static_cast<size_t>(kind)];
    std::vector<std::string> entries(std::make_move_iterator(pending.begin()),
                                     std::make_move_iterator(pending.end()));
    // Moving the strings out leaves emptied elements in the queue, so it has to be cleared as
    // well, or the next pass would find blank entries.
    pending.clear();
    m_pendingDropReported = false;
    return entries;
}

bool CTwStatsWriter::HasPending(TwRowKind kind) const {
    return !m_pending[static_cast<size_t>(kind)].empty();
}

// The entries were taken before those now in the queue, so they go in front of them. When both
// together exceed the limit, the oldest are removed, which are the ones just put back.
void CTwStatsWriter::KeepPending(TwRowKind kind, std::vector<std::string> entries) {
    std::deque<std::string>& pending = m_pending[static_cast<size_t>(kind)];
    pending.insert(pending.begin(), std::make_move_iterator(entries.begin()),
                   std::make_move_iterator(entries.end()));
    while (pending.size() > kMaxPendingRows) pending.pop_front();
}

bool CTwStatsWriter::MayWriteReport() const {
    if (m_counts.AccessFile) {
        return m_counts.FileSizeMB <= m_limits.DbMsaSizeMBLimit &&
               m_counts.ReportRows < m_limits.RpTblMsaRecordLimit;
    }
    return m_counts.ReportRows < m_limits.RpTblSqlRecordLimit;
}

// The count must be below the limit: with a limit of 1000, a count of 999 still lets rows be
// written and 1000 does not.
bool CTwStatsWriter::MayWriteGraph() const {
    return m_counts.GraphRows <
           (m_counts.AccessFile ? m_limits.GrTblMsaRecordLimit : m_limits.GrTblSqlRecordLimit);
}

// The time is noted even when the caller then finds nothing to warn about, so the limits are
// looked at once per interval and not only reported once. The time starts at 0, which makes the
// first call due with a normal clock.
bool CTwStatsWriter::WarningDue(time_t& lastCheck) {
    const time_t now = m_clock.Now();
    if (now - lastCheck < m_limits.SvcWarningLogIntervalSecs) return false;
    lastCheck = now;
    return true;
}

// The cases run from the most to the least serious, the file size before the row count and a limit
// before its warning level, because only the first match is posted. The order of the arguments
// must follow the format texts, where the limit messages take one number more than the warnings.
void CTwStatsWriter::ReportWarnings() {
    if (!WarningDue(m_lastReportWarning)) return;
    const char* w = TwStatsText::kSystemWarning;
    const long every = m_limits.SvcWarningLogIntervalSecs;
    const long count = m_counts.ReportRows;
    if (m_counts.AccessFile) {
        const long size = m_counts.FileSizeMB;
        if (size > m_limits.DbMsaSizeMBLimit) {
            Post(TwStatsText::kReportMsaSizeLimit, w, size,
                 static_cast<long>(m_limits.DbMsaSizeMBLimit), every);
        } else if (size > m_limits.DbMsaSizeMBWarning) {
            Post(TwStatsText::kReportMsaSizeWarning, w, size, every);
        } else if (count > m_limits.RpTblMsaRecordLimit) {
            Post(TwStatsText::kReportMsaRecordLimit, w, count,
                 static_cast<long>(m_limits.RpTblMsaRecordLimit), every);
        } else if (count > m_limits.RpTblMsaRecordWarning) {
            Post(TwStatsText::kReportMsaRecordWarning, w, count, every);
        }
        return;
    }
    if (count > m_limits.RpTblSqlRecordLimit) {
        Post(TwStatsText::kReportSqlRecordLimit, w, count,
             static_cast<long>(m_limits.RpTblSqlRecordLimit), every);
    } else if (count > m_limits.RpTblSqlRecordWarning) {
        Post(TwStatsText::kReportSqlRecordWarning, w, count, every);
    }
}

void CTwStatsWriter::GraphWarnings() {
    if (!WarningDue(m_lastGraphWarning)) return;
    const char* w = TwStatsText::kSystemWarning;
    const long every = m_limits.SvcWarningLogIntervalSecs;
    const long count = m_counts.GraphRows;
    if (m_counts.AccessFile) {
        if (count > m_limits.GrTblMsaRecordLimit) {
            Post(TwStatsText::kGraphMsaRecordLimit, w, count,
                 static_cast<long>(m_limits.GrTblMsaRecordLimit), every);
        } else if (count > m_limits.GrTblMsaRecordWarning) {
            Post(TwStatsText::kGraphMsaRecordWarning, w, count, every);
        }
        return;
    }
    if (count > m_limits.GrTblSqlRecordLimit) {
        Post(TwStatsText::kGraphSqlRecordLimit, w, count,
             static_cast<long>(m_limits.GrTblSqlRecordLimit), every);
    } else if (count > m_limits.GrTblSqlRecordWarning) {
        Post(TwStatsText::kGraphSqlRecordWarning, w, count, every);
    }
}

// ---- Rows -------------------------------------------------------------------------------------

int CTwStatsWriter::InsertReportRow(const TwStatsEntry& entry, long& newId) {
    const int rc = m_database.Insert(
        TwStatsText::kReportData,
        {"TimeSecs", "TimeString", "CheckID", "ResultID", "DataVal", "Explanation"},
        {Int(entry.Time), Text(QuotesReplaced(entry.TimeText)), Int(entry.CheckId),
         Int(entry.State), Text(QuotesReplaced(entry.Value)),
         Text(QuotesReplaced(entry.Explanation))},
        newId);
    if (rc != 0) ReportDbError(m_database);
    return rc;
}

// An entry of an unknown check is dropped before RowMayStart, so it never takes up room in the
// queue.
int CTwStatsWriter::WriteReportRow(const char* text) {
    const TwStatsEntry entry = TwParseStatsEntry(text != nullptr ? text : "");
    CTwNodeSrvcStatsReport* found = FindCheck(entry.CheckId);
    if (found == nullptr) return 0;  // not (or no longer) a check of the tree
    if (!RowMayStart(m_database, TwRowKind::Report, text)) return 0;
    CTwNodeSrvcStatsReport& stats = *found;
    if (m_database.InBatch()) {
        // Must run before WritePeriod changes the state. try_emplace keeps the first values: if
        // three rows of one check are in the batch, the state before the first is what Abandon
        // restores.
        m_statsBatch.States.try_emplace(entry.CheckId, stats.LastResult, stats.LastRowID);
    }
    return RowEnded(m_database, TwRowKind::Report, text, WritePeriod(entry, stats));
}

// A period is a row for its first result and a second row whose time moves on. State 1 at 100
// inserts row A, at 160 row B, and at 220 moves B to 220. State 2 at 280 moves B to 280 and
// inserts row C. LastRowID names the moving row and is 0 while only the first row exists.
// LastResult changes only after the statements have succeeded.
int CTwStatsWriter::WritePeriod(const TwStatsEntry& entry, CTwNodeSrvcStatsReport& stats) {
    // Moves the time of the row being extended to this entry; affected 0 when it is gone.
    const auto extend = [&](long& affected) {
        const std::string sql = std::string("UPDATE ") + TwStatsText::kReportData +
                                " SET TimeSecs = ?, TimeString = ? WHERE ID = ? AND CheckID = ?";
        // The check ID guards against a row ID that a deleted row left for another check.
        const int rc = m_database.Execute(sql,
                                          {Int(entry.Time), Text(QuotesReplaced(entry.TimeText)),
                                           Int(stats.LastRowID), Int(entry.CheckId)},
                                          &affected);
        if (rc != 0) ReportDbError(m_database);
        return rc;
    };

    long newId = 0;
    if (entry.State == stats.LastResult) {
        if (stats.LastRowID != 0) {
            long affected = 0;
            if (extend(affected) != 0) return -1;
            if (affected > 0) return 0;
            // The row was deleted meanwhile (a clean-up): this result starts the period anew,
            // instead of every later result of the state being lost.
            if (InsertReportRow(entry, newId) != 0) return -1;
            // The new row is the first of a period, so the ID is not kept; the next equal result
            // inserts the second row and stores that one.
            stats.LastRowID = 0;
            return 0;
        }
        if (InsertReportRow(entry, newId) != 0) return -1;
        // When the insert gives no positive ID, LastRowID stays 0 and the next equal result
        // inserts another row instead of moving this one.
        stats.LastRowID = static_cast<int32_t>(newId > 0 ? newId : 0);
    } else {
        if (stats.LastRowID != 0) {
            long affected = 0;
            // Here the affected count is not looked at: if the row is gone, the old period just
            // has no closing time, and the new state starts its own row either way.
            if (extend(affected) != 0) return -1;
        }
        if (InsertReportRow(entry, newId) != 0) return -1;
        stats.LastRowID = 0;
    }
    stats.LastResult = entry.State;
    return 0;
}

int CTwStatsWriter::WriteGraphRow(const char* text) {
    if (!RowMayStart(m_database, TwRowKind::Graph, text)) return 0;
    const TwStatsEntry entry = TwParseStatsEntry(text != nullptr ? text : "");
    int64_t number = 0;
    // A value text that begins with no number still gives a row, with NULL as DataVal, so time and
    // result are recorded.
    const KvcAdoValue value =
        TwGraphValue(entry.Value, number) ? Int(number) : KvcAdoValue::MakeNull();
    long newId = 0;
    const int rc = m_database.Insert(TwStatsText::kGraphData,
                                     {"TimeSecs", "TimeString", "CheckID", "ResultID", "DataVal"},
                                     {Int(entry.Time), Text(QuotesReplaced(entry.TimeText)),
                                      Int(entry.CheckId), Int(entry.State), value},
                                     newId);
    if (rc != 0) ReportDbError(m_database);
    return RowEnded(m_database, TwRowKind::Graph, text, rc);
}

int CTwStatsWriter::WriteLogRow(CTwStatsDatabase& logDatabase, const char* text) {
    if (!RowMayStart(logDatabase, TwRowKind::Log, text)) return 0;
    const TwStatsEntry entry = TwParseLogEntry(text != nullptr ? text : "");
    const auto cut = [](const std::string& t) { return Text(TwCutText(t, kTwStatsTextMaxChars)); };
    long newId = 0;
    const int rc = logDatabase.Insert(
        TwStatsText::kLog,
        {"TimeSecs", "TimeString", "CheckID", "CheckName", "CheckTypeID", "ResultID", "DataVal",
         "Explanation"},
        {Int(entry.Time), cut(entry.TimeText), Int(entry.CheckId), cut(entry.CheckName),
         Int(entry.CheckType), Int(entry.State), cut(entry.Value), cut(entry.Explanation)},
        newId);
    if (rc != 0) ReportDbError(logDatabase);
    return RowEnded(logDatabase, TwRowKind::Log, text, rc);
}

// ---- Checks export ----------------------------------------------------------------------------

int CTwStatsWriter::ExportLevel(const CTwNode* node, const std::string& folders,
                                const std::string& folderIds, int depth) {
    const std::string insert = std::string("INSERT INTO ") + TwStatsText::kChecks +
                               " ( ID, CheckTypeID, Host, DisplayName, ExpandedFolder, "
                               "ExpandedFolderIDs ) VALUES ( ?, ?, ?, ?, ?, ? )";
    const auto cut = [](const std::string& t) { return Text(TwCutText(t, kTwStatsTextMaxChars)); };
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        Assert(depth < 21, kSourceStem, __LINE__);
        const CTwNodeCfg& cfg = node->Cfg;
        // Only the bound copy of the path is cut to 255 characters; the recursion goes on with the
        // full one.
        if (m_database.Execute(insert,
                               {Int(cfg.ID), Int(cfg.Function.Type), cut(cfg.Function.Text5.str()),
                                cut(cfg.Name.str()), cut(folders), cut(folderIds)},
                               nullptr) != 0) {
            return -1;
        }
        if (cfg.Child.Node == nullptr || depth >= 21) continue;
        // The root's children start the paths; below them each folder adds its name and ID.
        const bool root = depth == 0 && cfg.ID == 1;
        const std::string childFolders = root ? folders : folders + cfg.Name.str() + "\\";
        const std::string childIds = root ? folderIds : folderIds + std::to_string(cfg.ID) + "\\";
        if (ExportLevel(cfg.Child.Node, childFolders, childIds, depth + 1) != 0) return -1;
    }
    return 0;
}

int CTwStatsWriter::ExportChecks(const char* connectionText, const CTwNode* root) {
    Trace(1, "%s", TwStatsText::kExportStart);
    // Rows of an open pass are committed first, or wait if that fails, so a rollback of the export
    // cannot take them along.
    EndPass();  // its own connection and transaction
    if (m_database.Connect(connectionText) != 0) {
        m_database.Disconnect();
        Trace(1, "%s", TwStatsText::kExportReady);
        ReportDbError(m_database);
        return -1;
    }
    int rc = -1;
    CKvcString error;
    if (root == nullptr || root->Cfg.ID != 1) {
        // Not a tree that was loaded: the Checks of the last good tree stay.
        error = CKvcString(TwStatsText::kSystemError);
        error.Append("Checks not exported: the monitoring tree is not loaded.");
    } else if (m_database.Begin() != 0) {
        error = FormatDbError(m_database);
    } else {
        const std::string clear = std::string("DELETE FROM ") + TwStatsText::kChecks;
        // The chain stops at the first failure, and an old set of rows is deleted only together
        // with a complete new one, since both are in the transaction that Begin opened.
        if (m_database.Execute(clear, {}, nullptr) == 0 && ExportLevel(root, "\\", "\\", 0) == 0 &&
            m_database.Commit() == 0) {
            rc = 0;
        } else {
            m_database.Rollback();
            // The error text is built before the disconnect below and posted after it.
            error = FormatDbError(m_database);
        }
    }
    m_database.Disconnect();
    Trace(1, "%s", TwStatsText::kExportReady);
    if (rc != 0) Post("%s", error.c_str());
    return rc;
}

// ---- StatsReport ------------------------------------------------------------------------------

int CTwStatsWriter::SaveStatsReport(const char* file) {
    if (m_checkOrder.empty() || file == nullptr || *file == '\0') return 0;
    std::vector<KvcProfileWrite> writes;
    for (const int32_t id : m_checkOrder) {
        const CTwNodeSrvcStatsReport& stats = m_checks.at(id);
        char value[96];
        std::snprintf(value, sizeof value, "%ld||%ld||%ld||%ld", static_cast<long>(stats.LastTime),
                      static_cast<long>(stats.LastResult), static_cast<long>(stats.LastRowID),
                      stats.Flag != 0 ? 1L : 0L);
        // Only what changed since the last save: the file holds thousands of sections.
        std::string& saved = m_savedStats[id];
        if (saved == value) continue;
        // Noted before the file is written, so a failed write has to clear the map below, or these
        // values would be taken for saved.
        saved = value;
        writes.push_back({std::to_string(id), TwStatsText::kStatsReportKey, value, false});
    }
    if (writes.empty()) return 1;
    if (KvcWriteProfileBatch(writes, file) == 1) return 1;
    m_savedStats.clear();  // written nothing: the next save writes everything
    return 0;
}

// Works on the checks of the current tree, so SetTree has to come first. It overwrites the state
// the checks hold, also with zeros where the file has no value. m_savedStats is not filled here,
// so the values read do not count as saved.
void CTwStatsWriter::RestoreStatsReport(const char* file) {
    if (file == nullptr) return;
    for (const int32_t id : m_checkOrder) {
        CKvcString value;
        KvcGetProfileString(std::to_string(id).c_str(), TwStatsText::kStatsReportKey, "", value,
                            file);
        CTwNodeSrvcStatsReport& stats = m_checks.at(id);
        stats.LastTime = value.GetTokenInt("||", 0, 0);
        stats.LastResult = value.GetTokenInt("||", 0, 1);
        stats.LastRowID = value.GetTokenInt("||", 0, 2);
        stats.Flag = value.GetTokenInt("||", 0, 3);
    }
}

// ---- Entries --------------------------------------------------------------------------------

std::vector<std::string> TwSplitEntry(std::string_view entry, size_t count) {
    std::vector<std::string> fields;
    fields.reserve(count);
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        if (start > entry.size()) {
            fields.emplace_back();
            continue;
        }
        // The last field does not look for a bar, which is how an explanation keeps the bars in
        // its text.
        const size_t bar = i + 1 < count ? entry.find('|', start) : std::string_view::npos;
        if (bar == std::string_view::npos) {
            fields.emplace_back(entry.substr(start));
            start = entry.size() + 1;
        } else {
            fields.emplace_back(entry.substr(start, bar - start));
            start = bar + 1;
        }
    }
    return fields;
}

namespace {

int64_t ToNumber(const std::string& text) {
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would turn
    // a good number into 0.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : static_cast<int64_t>(value);
}

// A number outside 32 bits becomes 0 instead of being cut to its low bits, which could name
// another check: "3000000000" gives 0.
int32_t ToInt32(const std::string& text) {
    const int64_t value = ToNumber(text);
    return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

}  // namespace

TwStatsEntry TwParseStatsEntry(std::string_view entry) {
    // The explanation is the last of the eight fields and takes the rest. The type name and state
    // text stay empty, as this form has neither.
    const std::vector<std::string> f = TwSplitEntry(entry, 8);
    TwStatsEntry e;
    e.Time = ToNumber(f[0]);
    e.TimeText = f[1];
    e.CheckId = ToInt32(f[2]);
    e.CheckName = f[3];
    e.CheckType = ToInt32(f[4]);
    e.State = ToInt32(f[5]);
    e.Value = f[6];
    e.Explanation = f[7];
    return e;
}

TwStatsEntry TwParseLogEntry(std::string_view entry) {
    // Two more fields than the other form, a type name before the state and a state text after it,
    // so the positions from the sixth field on differ.
    const std::vector<std::string> f = TwSplitEntry(entry, 10);
    TwStatsEntry e;
    e.Time = ToNumber(f[0]);
    e.TimeText = f[1];
    e.CheckId = ToInt32(f[2]);
    e.CheckName = f[3];
    e.CheckType = ToInt32(f[4]);
    e.TypeName = f[5];
    e.State = ToInt32(f[6]);
    e.StateText = f[7];
    e.Value = f[8];
    e.Explanation = f[9];
    return e;
}

bool TwGraphValue(std::string_view text, int64_t& value) {
    value = 0;
    CKvcString trimmed{std::string(text)};
    trimmed.Trim();
    const char* begin = trimmed.c_str();
    // A number is what the text begins with: a sign, digits and a fraction ("0.0" is zero,
    // "12.5" counts 12, "12 ms" 12); a text that begins with anything else has no value.
    const char* p = begin;
    if (*p == '+' || *p == '-') ++p;
    // This test keeps out words that strtod itself would accept, such as "inf" and "nan". A point
    // counts only with a digit after it, so "-.5" passes and "-." does not.
    if (!std::isdigit(static_cast<unsigned char>(*p)) &&
        !(*p == '.' && std::isdigit(static_cast<unsigned char>(p[1])))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(begin, &end);
    // An overflow such as "1e999" becomes infinite and counts as no value.
    if (end == begin || !std::isfinite(number)) return false;
    const double whole = std::trunc(number);
    // Converting a double outside the range of int64_t is undefined, so the bounds lie a little
    // inside it, and what reaches them is set to the largest or smallest integer.
    if (whole >= 9.2e18) {
        value = INT64_MAX;
    } else if (whole <= -9.2e18) {
        value = INT64_MIN;
    } else {
        value = static_cast<int64_t>(whole);
    }
    return true;
}

std::string TwCutText(std::string_view text, int maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Count the lead bytes: a continuation byte belongs to the character before it.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // The cut is made only when one more character begins, so the bytes of the last one kept
        // are all included: "aéb" with a limit of 2 gives "aé", which is three bytes.
        if (chars == static_cast<size_t>(maxChars)) return std::string(text.substr(0, i));
        ++chars;
    }
    return std::string(text);
}
