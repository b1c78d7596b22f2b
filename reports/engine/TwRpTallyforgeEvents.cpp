// The events of a report: one query over the period, each check's rows closed into gap-free
// events as soon as the check's last row has been read, then the availability sums.
#include <cstdlib>
#include <string>

#include "foundation/KvcAdo.h"
#include "reports/engine/TwRpLog.h"
#include "reports/engine/TwRpTallyforge.h"
#include "reports/engine/TwRpText.h"

namespace {

// The rows strictly inside the period, the earliest row after it and the latest before it,
// of every check or of the one check given; the numbers are the engine's own.
std::string EventQuery(int32_t from, int32_t to, bool single, int32_t id) {
    // The numbers go into the text through std::to_string on 32-bit integers, so nothing but
    // digits and a sign can reach the SQL.
    const std::string f = std::to_string(from);
    const std::string t = std::to_string(to);
    const std::string i = std::to_string(id);
    if (!single) {
        // The subqueries are tied to the outer row by CheckID, so each check gets its own
        // neighbours before and after the period. LoadEvents needs the ORDER BY: a change of
        // CheckID marks the end of a check, and ID settles the order of rows with the same second.
        return " SELECT * From ReportData  WHERE TimeSecs > " + f + " AND TimeSecs < " + t +
               " UNION  SELECT * From ReportData  WHERE TimeSecs = ( SELECT MIN(e2.TimeSecs) "
               "FROM ReportData e2 WHERE Timesecs > " +
               t +
               " AND ReportData.CheckID = e2.CheckID ) UNION  SELECT * From ReportData  WHERE "
               "TimeSecs = ( SELECT MAX(e2.TimeSecs) FROM ReportData e2 WHERE TimeSecs < " +
               f + " AND ReportData.CheckID = e2.CheckID )  ORDER BY CheckID, TimeSecs, ID ";
    }
    // With one check its id stands in each branch and in each subquery, in place of the tie to the
    // outer row.
    return " SELECT * FROM ReportData r1  WHERE r1.CheckID = " + i + " AND r1.TimeSecs > " + f +
           " AND r1.TimeSecs < " + t +
           " UNION  SELECT * From ReportData r1  WHERE r1.CheckID = " + i +
           " AND r1.TimeSecs = ( SELECT MIN(r2.TimeSecs) FROM ReportData r2 WHERE r2.Timesecs > " +
           t + " AND r2.CheckID = " + i +
           " ) UNION  SELECT * From ReportData r1  WHERE r1.CheckID = " + i +
           " AND r1.TimeSecs = ( SELECT MAX(r2.TimeSecs) FROM ReportData r2 WHERE r2.TimeSecs < " +
           f + " AND r2.CheckID = " + i + " ) ORDER BY CheckID, TimeSecs, ID ";
}

// A field that GetFieldLong leaves unset reads as 0, because its return value is not looked at.
int32_t FieldInt(CKvcAdo& ado, const char* name) {
    long value = 0;
    ado.GetFieldLong(name, value);
    return static_cast<int32_t>(value);
}

}  // namespace

// Clears the results of an earlier call first, so it can be run again. Once the connection stands,
// each way out disconnects.
int32_t CTwRpTallyforge::LoadEvents() {
    m_closed.clear();
    m_records.clear();
    m_buffer.clear();
    // An empty selection is a success with empty lists, and the database is not opened for it.
    if (m_checks.SelectsNothing()) {
        TwRpLog(m_logFlag, "0 Events successfully loaded and processed.");
        return 0;
    }
    int32_t rc = ConnectDatabase();
    if (rc != 0) return rc;

    // One token means one check, and its decimal text is the id: "17" gives 17. With more tokens
    // the query reads all checks, and the selection is applied when a check closes.
    const bool single = m_expandedRules.CountTokens("||") == 1;
    const int32_t singleId =
        single ? static_cast<int32_t>(std::strtol(m_expandedRules.c_str(), nullptr, 10)) : 0;
    TwRpLog(m_logFlag, "Loading events from report database with singlecheck=[%s]...",
            single ? "TRUE" : "FALSE");
    const std::string sql = EventQuery(m_definition.From, m_definition.To, single, singleId);
    // The -1 only stands in for a query that was not run; the test for cancellation comes before
    // the one for failure, so it is not logged as a query error.
    const int first = IsCancelled() ? -1 : m_ado->MoveFirst(sql.c_str());
    if (IsCancelled()) {
        DisconnectDatabase();
        return TwRpCode::kCancelled;
    }
    if (first < 0) {
        // The error text is fetched while the connection is still there.
        TwRpLog(m_logFlag, "Failed to query database, error %d (%s).", TwRpCode::kQueryFailed,
                m_ado->GetLastError().c_str());
        DisconnectDatabase();
        return TwRpCode::kQueryFailed;
    }
    if (first == 0) {
        TwRpLog(m_logFlag, "Empty recordset returned from database.");
        DisconnectDatabase();
        return TwRpCode::kEmptyRecordset;
    }
    TwRpLog(m_logFlag, "Database query executed, processing checks...");

    int32_t rows = 0;
    bool more = true;
    while (more) {
        // Checks closed before the cancellation stay in m_closed; the half-read one is dropped.
        if (IsCancelled()) {
            m_buffer.clear();
            DisconnectDatabase();
            return TwRpCode::kCancelled;
        }
        CTwRpEvent event;
        // The cursor already stands on a row here, so the fields are read before MoveNext goes on
        // to the next.
        event.From = FieldInt(*m_ado, "TimeSecs");
        event.CheckId = FieldInt(*m_ado, "CheckID");
        event.Result = FieldInt(*m_ado, "ResultID");
        m_ado->GetFieldString("Explanation", event.Explanation);
        m_buffer.push_back(event);
        ++rows;
        // A failing step ends the rows as their end would; what was read is processed.
        more = m_ado->MoveNext() == 1;
        // The id of the next row tells whether this check is done. With ids 5, 5, 7 check 5 closes
        // after the second row, and the -1 at the end closes check 7.
        const int32_t lookahead = more ? FieldInt(*m_ado, "CheckID") : -1;
        if (lookahead == event.CheckId) continue;
        const CTwRpCheck* check = m_checks.FindById(event.CheckId);
        // Rows of an unknown or unselected check, or of an unselected type, are thrown away here,
        // but they still count in rows.
        if (check != nullptr && m_checks.IsSelected(event.CheckId) != 0 &&
            m_checkTypes.IsSelected(check->CheckTypeId) != 0)
            CloseCheckEvents();
        m_buffer.clear();
    }
    TwRpLog(m_logFlag, "%d Events successfully loaded and processed.", rows);
    DisconnectDatabase();

    // The count includes the neighbours outside the period, and the test applies to a single check
    // only.
    if (single && rows <= 1) {
        TwRpLog(m_logFlag, "Insufficient events in database to generate report for this check.");
        return TwRpCode::kInsufficientEvents;
    }
    if (m_definition.ReportType == TW_RP_AVAILABILITY) SumAvailability();
    return 0;
}

// Expects m_buffer to hold the rows of one check in time order; the caller empties it afterwards.
void CTwRpTallyforge::CloseCheckEvents() {
    TwRpCloseEvents(m_buffer, m_definition.From, m_definition.To, m_closed);
}

// Only the last record is compared, so m_closed must be grouped by check: ids 5, 5, 7 give two
// records, while 5, 7, 5 would give three.
void CTwRpTallyforge::SumAvailability() {
    for (const CTwRpEvent& event : m_closed) {
        if (m_records.empty() || m_records.back().CheckId != event.CheckId) {
            CTwRpRecordAvailability record;
            record.CheckId = event.CheckId;
            // For an unknown check the names stay as constructed, and its events are still added
            // up.
            if (const CTwRpCheck* check = m_checks.FindById(event.CheckId)) {
                record.DisplayName = check->DisplayName;
                record.Folder = check->ExpandedFolder;
                record.CheckTypeName = check->CheckTypeName;
                record.CheckTypeId = check->CheckTypeId;
            }
            record.From = m_definition.From;
            record.To = m_definition.To;
            m_records.push_back(record);
        }
        m_records.back().Add(event);
    }
}
