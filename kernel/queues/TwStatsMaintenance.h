// CTwStatsMaintenance: one clean-up run over the statistical database. It removes rows older
// than a cut-off (keeping, for each check, the row in force at the cut-off, moved to it),
// removes the rows of checks that are no longer in Checks, and compacts a database file in
// place. Every step opens and closes its own connection and writes a line to the maintenance
// log. Created, used and deleted by the logging thread for each run.
#pragma once

#include <ctime>
#include <memory>

#include "foundation/KvcAdo.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"
#include "platform/clock/Clock.h"

// Seconds each clean step may run: the statements may touch millions of rows.
inline constexpr long kTwStatsCleanupTimeoutSecs = 600;

class CTwStatsMaintenance : public CKvcBase {
public:
    // The connection text with the root and the password already in place. The clock times
    // the log lines and the pause between steps; borrowed, null for the system clock.
    explicit CTwStatsMaintenance(const char* connectionText, tw::platform::Clock* clock = nullptr);
    ~CTwStatsMaintenance() override;
    CTwStatsMaintenance(const CTwStatsMaintenance&) = delete;
    CTwStatsMaintenance& operator=(const CTwStatsMaintenance&) = delete;

    // "" for no log.
    void SetLogFile(const char* path) { m_logFile = path != nullptr ? path : ""; }

    // The steps chosen, each run whatever the others gave. Always 0.
    int Clean(int byAge, time_t cutOff, int orphans, int compact);

    // Row counts; 0 when anything fails.
    long CountReportData();
    long CountGraphData();
    // The size of the database file in KB; 0 for a server database or a missing file.
    uint32_t GetDbFileSizeKB() const;

    int Connect();
    void Disconnect();

    // Each 0, or the failing operation's result.
    int CleanReportDataByAge(time_t cutOff);
    int CleanGraphDataByAge(time_t cutOff);
    int CleanReportDataOrphans();
    int CleanGraphDataOrphans();
    // A database file is compacted in place (VACUUM); a server database is left alone (-1,
    // no log line).
    int CompactDatabase();

    void WriteLog(const char* format, ...) const KVC_PRINTF(2, 3);

private:
    long CountRows(const char* table);
    // Counts, deletes and counts again; logs the difference. Without Checks rows, orphans
    // are kept: an empty Checks means the export never succeeded, not that no check exists.
    int DeleteOrphans(const char* table);
    // The count of a bound query, or -1 with the failure logged by the caller.
    int QueryCount(const char* sql, const KvcAdoParams& params, long& count);
    const char* LastError() const;

    CKvcString m_logFile;
    CKvcString m_connectionText;
    std::unique_ptr<CKvcAdo> m_ado;  // null when it could not be initialised
    tw::platform::Clock* m_clock;
};
