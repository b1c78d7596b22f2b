/*
 * Cleans up the statistical database in independent steps and logs how each went. A step that uses
 * the database sets the long command timeout if it deletes or compacts, connects, and leaves the
 * disconnecting to a StepConnection, so early returns close the connection too. The deleting steps
 * count the matching rows before and after the deletion and log the difference. The steps share
 * one CKvcAdo, so they must run one after another and not nest.
 */
#include "kernel/queues/TwStatsMaintenance.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "foundation/KvcDateTime.h"
#include "foundation/KvcFiles.h"
#include "kernel/queues/StatsWriter.h"

namespace {

constexpr uint32_t kOrphanPauseMs = 1000;
// Longer log texts are cut at this length; the buffer has one more byte for the terminator.
constexpr size_t kLogTextMax = 8191;

KvcAdoValue Int(int64_t value) { return KvcAdoValue::MakeInteger(value); }

// Closes the connection at the end of a step, whatever happened.
class StepConnection {
public:
    // Made only after Connect has succeeded and kept as a local, so that it outlives the queries
    // and the LastError calls of its step. The owner must outlive it.
    explicit StepConnection(CTwStatsMaintenance& owner) : m_owner(owner) {}
    ~StepConnection() { m_owner.Disconnect(); }
    StepConnection(const StepConnection&) = delete;
    StepConnection& operator=(const StepConnection&) = delete;

private:
    CTwStatsMaintenance& m_owner;
};

}  // namespace

CTwStatsMaintenance::CTwStatsMaintenance(const char* connectionText, tw::platform::Clock* clock)
    : CKvcBase("CTwStatsMaintenance"),
      m_connectionText(connectionText != nullptr ? connectionText : ""),
      m_clock(clock != nullptr ? clock : &tw::platform::SystemClock()) {
    m_ado = std::make_unique<CKvcAdo>("CKvcAdo", 15, 0, 2, 1);
    // Without a usable connection object the pointer stays null. The steps test for that and
    // return -1, and the row counts become 0, so construction itself never reports the failure.
    if (m_ado->Init("") != 0) m_ado.reset();
}

CTwStatsMaintenance::~CTwStatsMaintenance() = default;

// Opens and closes the file for each line, so no handle is held between steps. The line break is
// written before the entry, not after it. When the file cannot be opened the entry is dropped and
// the clean-up goes on.
void CTwStatsMaintenance::WriteLog(const char* format, ...) const {
    if (m_logFile.IsEmpty()) return;
    char text[kLogTextMax + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    CKvcString stamp;
    CKvcDateTime(m_clock->Now()).Format(stamp);
    if (FILE* file = std::fopen(m_logFile.c_str(), "a")) {
        std::fprintf(file, "\n[%s]  %s", stamp.c_str(), text);
        std::fclose(file);
    }
}

const char* CTwStatsMaintenance::LastError() const {
    return m_ado ? m_ado->GetLastError().c_str() : "";
}

int CTwStatsMaintenance::Connect() {
    if (!m_ado) return -1;
    return m_ado->Connect(m_connectionText.c_str(), 2) == 0 ? 0 : -1;
}

void CTwStatsMaintenance::Disconnect() {
    if (m_ado) m_ado->Disconnect();
}

// The statement must name its result column "cnt", because the value is fetched by that name. A
// negative result of MoveFirst is a failure; 1 means a row was found, and its recordset is closed
// here so that the next statement can run. Any other result leaves count at 0 and still returns 0.
int CTwStatsMaintenance::QueryCount(const char* sql, const KvcAdoParams& params, long& count) {
    count = 0;
    if (!m_ado) return -1;
    const int rc = m_ado->MoveFirst(sql, params);
    if (rc < 0) return -1;
    if (rc == 1) {
        m_ado->GetFieldLong("cnt", count);
        m_ado->CloseRecordset();
    }
    return 0;
}

long CTwStatsMaintenance::CountRows(const char* table) {
    if (Connect() != 0) return 0;
    StepConnection step(*this);
    // A table name cannot be a bound parameter, so it is joined into the text; the callers pass
    // fixed names from TwStatsText.
    const std::string sql = std::string("SELECT COUNT(*) AS cnt FROM ") + table;
    long count = 0;
    return QueryCount(sql.c_str(), {}, count) == 0 ? count : 0;
}

long CTwStatsMaintenance::CountReportData() { return CountRows(TwStatsText::kReportData); }

long CTwStatsMaintenance::CountGraphData() { return CountRows(TwStatsText::kGraphData); }

uint32_t CTwStatsMaintenance::GetDbFileSizeKB() const {
    CKvcString file;
    uint32_t kb = 0;
    if (!TwIsDbFileConnection(m_connectionText.c_str(), &file)) return 0;
    return KvcGetFileSizeKB(file.c_str(), kb) == 0 ? kb : 0;
}

// The results of the steps are ignored here, so a failure shows only in the log. cutOff matters
// only when byAge is set.
int CTwStatsMaintenance::Clean(int byAge, time_t cutOff, int orphans, int compact) {
    WriteLog("Cleaning: Starting...");
    if (byAge != 0) {
        CleanReportDataByAge(cutOff);
        CleanGraphDataByAge(cutOff);
    }
    if (orphans != 0) {
        CleanReportDataOrphans();
        CleanGraphDataOrphans();
    }
    // Compacting comes last so that it can also give back the space of the rows the steps above
    // deleted.
    if (compact != 0) CompactDatabase();
    WriteLog("Cleaning: Finished.");
    return 0;
}

int CTwStatsMaintenance::CleanReportDataByAge(time_t cutOff) {
    if (!m_ado) return -1;
    m_ado->SetCommandTimeout(kTwStatsCleanupTimeoutSecs);
    if (Connect() != 0) {
        WriteLog("Error cleaning up ReportData table, query failed [%s]", LastError());
        return -1;
    }
    StepConnection step(*this);
    const KvcAdoParams cut = {Int(cutOff)};

    // The last row of each check before the cut-off states the check's state when the kept
    // period begins: it moves to the cut-off and survives the deletion.
    const char* carry =
        "UPDATE ReportData SET TimeSecs = ? WHERE ( ID IN ( SELECT rd.ID FROM ReportData rd, "
        "Checks c, Results r WHERE c.ID = rd.CheckID AND r.ID = rd.ResultID AND rd.TimeSecs = "
        "( SELECT MAX( rd2.TimeSecs ) FROM ReportData rd2 WHERE rd2.TimeSecs < ? AND "
        "rd2.CheckID = rd.CheckID ) ) )";
    // With a cut-off of 1000 and rows of one check at 400, 900 and 1200, the row at 900 moves to
    // 1000. The deletion then removes 400 and keeps 1000, as it compares with "<". A failure here
    // must end the step, because deleting without the move would lose the state at the cut-off.
    // The first parameter is the new time, the second the limit of the search.
    if (m_ado->Execute(carry, {Int(cutOff), Int(cutOff)}, nullptr) != 0) {
        WriteLog("Error cleaning up ReportData table, query failed [%s]", LastError());
        return -1;
    }
    // Counted after the move, so the carried rows do not appear as deleted: in the example above
    // the log says 1.
    const char* count = "SELECT COUNT(*) AS cnt FROM ReportData WHERE TimeSecs < ?";
    long before = 0;
    if (QueryCount(count, cut, before) != 0) {
        WriteLog("Failed to count ReportData records [%s]", LastError());
        return -1;
    }
    if (m_ado->Execute("DELETE FROM ReportData WHERE TimeSecs < ?", cut, nullptr) != 0) {
        WriteLog("Deleting ReportData records failed [%s]", LastError());
        return -1;
    }
    long after = 0;
    if (QueryCount(count, cut, after) != 0) {
        WriteLog("Failed to count ReportData records [%s]", LastError());
        return -1;
    }
    WriteLog("%ld ReportData records deleted.", before - after);
    return 0;
}

// Unlike ReportData, nothing is carried over to the cut-off: rows before it are simply deleted,
// and a row exactly at cutOff stays.
int CTwStatsMaintenance::CleanGraphDataByAge(time_t cutOff) {
    if (!m_ado) return -1;
    m_ado->SetCommandTimeout(kTwStatsCleanupTimeoutSecs);
    if (Connect() != 0) {
        WriteLog("Failed to count GraphData records [%s]", LastError());
        return -1;
    }
    StepConnection step(*this);
    const KvcAdoParams cut = {Int(cutOff)};
    const char* count = "SELECT COUNT(*) AS cnt FROM GraphData WHERE TimeSecs < ?";
    long before = 0;
    if (QueryCount(count, cut, before) != 0) {
        WriteLog("Failed to count GraphData records [%s]", LastError());
        return -1;
    }
    if (m_ado->Execute("DELETE FROM GraphData WHERE TimeSecs < ?", cut, nullptr) != 0) {
        WriteLog("Failed to delete GraphData records [%s]", LastError());
        return -1;
    }
    long after = 0;
    if (QueryCount(count, cut, after) != 0) {
        WriteLog("Failed to count GraphData records [%s]", LastError());
        return -1;
    }
    WriteLog("%ld GraphData records deleted.", before - after);
    return 0;
}

int CTwStatsMaintenance::DeleteOrphans(const char* table) {
    if (!m_ado) return -1;
    m_ado->SetCommandTimeout(kTwStatsCleanupTimeoutSecs);
    if (Connect() != 0) {
        WriteLog("Failed to count %s records [%s]", table, LastError());
        return -1;
    }
    StepConnection step(*this);
    long checks = 0;
    if (QueryCount("SELECT COUNT(*) AS cnt FROM Checks", {}, checks) != 0) {
        WriteLog("Failed to count Checks records [%s]", LastError());
        return -1;
    }
    // With no rows in Checks, NOT IN would hold for every row and the deletion would empty the
    // whole table. Keeping the rows counts as success.
    if (checks == 0) {
        WriteLog("Checks table is empty; %s records of removed checks kept.", table);
        return 0;
    }
    // Shared by the counts and the deletion so that they select the same rows. With checks 1 and
    // 2, and rows for checks 1, 3 and 3, the two rows of check 3 go. A row whose CheckID is NULL
    // does not match and stays.
    const std::string where = " WHERE (CheckID NOT IN (SELECT c.ID FROM Checks c ) )";
    const std::string count = std::string("SELECT COUNT(*) AS cnt FROM ") + table + where;
    long before = 0;
    if (QueryCount(count.c_str(), {}, before) != 0) {
        WriteLog("Failed to count %s records [%s]", table, LastError());
        return -1;
    }
    const std::string remove = std::string("DELETE FROM ") + table + where;
    if (m_ado->Execute(remove.c_str(), nullptr) != 0) {
        WriteLog("Failed to delete %s records [%s]", table, LastError());
        return -1;
    }
    long after = 0;
    if (QueryCount(count.c_str(), {}, after) != 0) {
        WriteLog("Failed to count %s records [%s]", table, LastError());
        return -1;
    }
    WriteLog("%ld %s records deleted.", before - after, table);
    return 0;
}

int CTwStatsMaintenance::CleanReportDataOrphans() {
    const int rc = DeleteOrphans(TwStatsText::kReportData);
    // The pause follows a failed step as well. DeleteOrphans has closed its connection by then, so
    // the database is not held during the wait.
    m_clock->SleepMs(kOrphanPauseMs);
    return rc;
}

int CTwStatsMaintenance::CleanGraphDataOrphans() { return DeleteOrphans(TwStatsText::kGraphData); }

int CTwStatsMaintenance::CompactDatabase() {
    CKvcString file;
    // A server database or a missing file ends the step before any connection is made, and without
    // a log line.
    if (!m_ado || !TwIsDbFileConnection(m_connectionText.c_str(), &file) ||
        !KvcFileExists(file.c_str())) {
        return -1;
    }
    // In place: the report builder may hold the file open, and a copy renamed over it would
    // leave that reader on the old file.
    m_ado->SetCommandTimeout(kTwStatsCleanupTimeoutSecs);
    if (Connect() != 0) {
        WriteLog("Failed to compact database [%s]", LastError());
        return -1;
    }
    StepConnection step(*this);
    // VACUUM cannot run inside a transaction, so none may be open on this connection.
    if (m_ado->Execute("VACUUM", nullptr) != 0) {
        WriteLog("Failed to compact database [%s]", LastError());
        return -1;
    }
    return 0;
}
