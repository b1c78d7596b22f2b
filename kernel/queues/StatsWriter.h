// The statistics writer of the logging thread: CTwStatsWriter turns log and statistics entries
// into rows of a CTwStatsDatabase: ReportData state periods,
// GraphData values and Log rows, the Checks export of the tree, the row limits with their
// rate-limited warnings and the "StatsReport" values of the kept results. Both are used by the
// logging thread only; every value from outside reaches SQL as a bound parameter.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/TwNode.h"
#include "config/TwServerSettings.h"
#include "config/TwStatsTables.h"
#include "foundation/KvcAdo.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"
#include "kernel/queues/TwStatsDatabase.h"
#include "platform/clock/Clock.h"

// The texts of the writer that callers and tests compare (the table names are in
// config/TwStatsTables.h).
namespace TwStatsText {
inline constexpr const char* kStatsReportKey = "StatsReport";
inline constexpr const char* kSystemError = "SYSTEM ERROR: ";
inline constexpr const char* kSystemWarning = "SYSTEM WARNING: ";
inline constexpr const char* kSystemInfo = "SYSTEM INFO: ";
inline constexpr const char* kQueryFailed = "Query failed: [";
inline constexpr const char* kDatabaseFailure = "Statistical database failure.";
inline constexpr const char* kGenericError = "Generic Error";
inline constexpr const char* kExportStart = "Export Nodes...\n";
inline constexpr const char* kExportReady = "Export Nodes ready.\n";

inline constexpr const char* kReportMsaSizeLimit =
    "%sStatistical data not written to MS Access database; database file is too large "
    "(%ldMB>%ldMB). Migrate Statistical Database to MS SQL or MySQL using the Tallyboard "
    "(message reported every %ld seconds).";
inline constexpr const char* kReportMsaSizeWarning =
    "%sStatistical database file is large (%ldMB). Migrate Statistical Database to MS SQL or "
    "MySQL using the Tallyboard (message reported every %ld seconds).";
inline constexpr const char* kReportMsaRecordLimit =
    "%sReport data not written to MS Access database; too many report records in database "
    "(%ld>%ld). Migrate Statistical Database to MS SQL or MySQL using the Tallyboard (message "
    "reported every %ld seconds).";
inline constexpr const char* kReportMsaRecordWarning =
    "%sMany report records in database (%ld). Migrate Statistical Database to MS SQL or MySQL "
    "using the Tallyboard (message reported every %ld seconds).";
inline constexpr const char* kReportSqlRecordLimit =
    "%sReport records not written to SQL database; too many report records in database "
    "(%ld>%ld). Please performance maintenance on this Statistical SQL database  using the "
    "Tallyboard (message reported every %ld seconds).";
inline constexpr const char* kReportSqlRecordWarning =
    "%sMany report records in database (%ld). Please performance maintenance on this "
    "Statistical SQL database using the Tallyboard (message reported every %ld seconds).";
inline constexpr const char* kGraphMsaRecordLimit =
    "%sGraph records not written to MS Access database; too many graph records in database "
    "(%ld>%ld). Migrate Statistical Database to MS SQL or MySQL using the Tallyboard (message "
    "reported every %ld seconds).";
inline constexpr const char* kGraphMsaRecordWarning =
    "%sMany graph records in database (%ld). Migrate Statistical Database to MS SQL or MySQL "
    "using the Tallyboard (message reported every %ld seconds).";
inline constexpr const char* kGraphSqlRecordLimit =
    "%sGraph records not written to SQL database; too many graph records in database "
    "(%ld>%ld). Please performance maintenance on this Statistical SQL database using the "
    "Tallyboard (message reported every %ld seconds).";
inline constexpr const char* kGraphSqlRecordWarning =
    "%sMany graph records in database (%ld). Please performance maintenance on this "
    "Statistical SQL database using the Tallyboard (message reported every %ld seconds).";
}  // namespace TwStatsText

// Texts written to the tables are cut to this many characters (never inside one).
inline constexpr int kTwStatsTextMaxChars = 255;

// ---- Entries --------------------------------------------------------------------------------

// The fields of an entry joined by "|", split by position: count fields, the last taking the
// rest of the entry (bars included); missing fields are "".
std::vector<std::string> TwSplitEntry(std::string_view entry, size_t count);

// A "REP" or "GRPH" entry (eight fields) or a "LOGA" entry (ten fields). Numbers are decimal
// texts; one that is no number counts as 0.
struct TwStatsEntry {
    int64_t Time = 0;
    std::string TimeText;
    int32_t CheckId = 0;
    std::string CheckName;
    int32_t CheckType = 0;
    std::string TypeName;  // LOGA only
    int32_t State = 0;
    std::string StateText;  // LOGA only
    std::string Value;
    std::string Explanation;
};
TwStatsEntry TwParseStatsEntry(std::string_view entry);
TwStatsEntry TwParseLogEntry(std::string_view entry);

// The GraphData value of a value text: the whole part of the number the trimmed text begins
// with; false (no value) when it begins with none.
bool TwGraphValue(std::string_view text, int64_t& value);

// At most maxChars UTF-8 characters of the text.
std::string TwCutText(std::string_view text, int maxChars);

// ---- The writer -----------------------------------------------------------------------------

// The counts and the kind of the statistical database, taken when a pass connects.
struct TwStatsCounts {
    long ReportRows = 0;
    long GraphRows = 0;
    bool AccessFile = false;  // an Access (".mdb") database reached through a driver
    long FileSizeMB = 0;      // of that file, 0 when it cannot be found
};

// The rows a batch holds, by the table they go to.
enum class TwRowKind { Report, Graph, Log };

class CTwStatsWriter : public CKvcBase {
public:
    // A system message for the dispatcher.
    using PostFn = std::function<void(const char* text)>;
    // Entries kept for a later pass, per kind; beyond this the oldest are dropped.
    static constexpr size_t kMaxPendingRows = 20000;

    // The database, the limits and the clock are borrowed; limits are copied at once.
    CTwStatsWriter(const char* traceName, CTwStatsDatabase& database,
                   const CTwStatsSettings& limits, tw::platform::Clock& clock, PostFn post);

    // The checks of the tree (null for none), whose state the writer keeps by ID: a check it
    // knew keeps its state, a new one takes the state its node holds. The tree is not kept.
    // Call again after every change of the tree.
    void SetTree(const CTwNode* root);
    // The state of a check of the last tree, null for an ID that is none.
    CTwNodeSrvcStatsReport* FindCheck(int32_t id);

    // Connects when not connected, takes the counts and begins the rows of a pass. 0, or -1
    // after an error report.
    int ConnectAndCount(const char* connectionText);
    const TwStatsCounts& GetCounts() const { return m_counts; }
    bool MayWriteReport() const;
    bool MayWriteGraph() const;
    // The warning of the first matching case, at most once per warning interval per kind.
    void ReportWarnings();
    void GraphWarnings();

    // On a database file the rows of a pass form one batch. A row or a commit that fails
    // rolls the batch back: the checks get back the state they had before it, an error is
    // reported, and the entries of its rows (the failed row's own excepted, which is never
    // retried) and of every later row of the pass wait for the next pass (TakePending).
    // So the state of a check always describes committed rows.

    // Commits the rows of the pass (an error report when that fails) and disconnects. 0 when
    // every row of the pass was committed.
    int EndPass();
    int EndPass(CTwStatsDatabase& database);
    // Commits the rows of the statistical database written so far and goes on with a new
    // batch on the same connection. 0 when every row of the pass so far is committed (what a
    // server database does row by row), -1 when they wait for the next pass.
    int CommitRows();
    // The entries waiting for a pass, oldest first; the writer forgets them.
    std::vector<std::string> TakePending(TwRowKind kind);
    bool HasPending(TwRowKind kind) const;
    // Entries taken but not written (the database was unreachable): back before the others.
    void KeepPending(TwRowKind kind, std::vector<std::string> entries);

    // Rows of one entry; 0 written (or dropped by the rules), -1 after an error report.
    int WriteReportRow(const char* entry);
    int WriteGraphRow(const char* entry);
    // A row of the log table of another database.
    int WriteLogRow(CTwStatsDatabase& logDatabase, const char* entry);

    // Replaces the rows of Checks by the nodes of the tree in one transaction: all or nothing.
    // Connects and disconnects itself. 0, or -1 after an error report (Checks unchanged).
    int ExportChecks(const char* connectionText, const CTwNode* root);

    // The four numbers of every check's StatsReport under the key "StatsReport" of the node's
    // section of the kept results file, as one change of the file; keys whose value this
    // writer saved before unchanged are left alone. 1 or 0.
    int SaveStatsReport(const char* file);
    // Reads them back into the checks' state; a missing key or field reads 0.
    void RestoreStatsReport(const char* file);

    // "SYSTEM ERROR: " with the statement (when given) and the connection's error text
    // (CR LF as "||"), "Statistical database failure." for an empty one, "Generic Error"
    // without a connection object.
    void ReportDbError(const CTwStatsDatabase& database);
    static CKvcString FormatDbError(const char* statement, const CKvcAdo* ado);
    static CKvcString FormatDbError(const CTwStatsDatabase& database);

private:
    // The open batch of one database.
    struct Batch {
        std::vector<std::pair<TwRowKind, std::string>> Rows;  // entries written in it
        // LastResult and LastRowID of each check before its first row of the batch.
        std::unordered_map<int32_t, std::pair<int32_t, int32_t>> States;
        bool Abandoned = false;  // rolled back: the later rows of the pass wait
    };
    Batch& BatchOf(const CTwStatsDatabase& database) {
        return &database == &m_database ? m_statsBatch : m_logBatch;
    }
    // Before a row: false when it waits (its batch was rolled back in this pass).
    bool RowMayStart(CTwStatsDatabase& database, TwRowKind kind, const char* entry);
    // After a row: keeps its entry in the batch, or abandons the batch when it failed.
    int RowEnded(CTwStatsDatabase& database, TwRowKind kind, const char* entry, int rc);
    void Abandon(CTwStatsDatabase& database, Batch& batch);
    void Pend(TwRowKind kind, std::string entry);

    void Post(const char* format, ...) KVC_PRINTF(2, 3);
    bool WarningDue(time_t& lastCheck);
    int InsertReportRow(const TwStatsEntry& entry, long& newId);
    // The ReportData rows of one entry and the check's new state.
    int WritePeriod(const TwStatsEntry& entry, CTwNodeSrvcStatsReport& stats);
    int ExportLevel(const CTwNode* node, const std::string& folders, const std::string& folderIds,
                    int depth);

    CTwStatsDatabase& m_database;
    CTwStatsSettings m_limits;
    tw::platform::Clock& m_clock;
    PostFn m_post;
    TwStatsCounts m_counts;
    std::unordered_map<int32_t, CTwNodeSrvcStatsReport> m_checks;  // by check ID
    std::vector<int32_t> m_checkOrder;                             // the IDs in tree order
    std::unordered_map<int32_t, std::string> m_savedStats;         // by check ID, as last saved
    time_t m_lastReportWarning = 0;
    time_t m_lastGraphWarning = 0;
    Batch m_statsBatch;
    Batch m_logBatch;
    std::deque<std::string> m_pending[3];  // by TwRowKind
    bool m_pendingDropReported = false;
};
