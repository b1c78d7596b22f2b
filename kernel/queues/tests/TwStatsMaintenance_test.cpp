/*
 * Tests that run CTwStatsMaintenance on a real statistics database and compare both the rows that
 * remain and the text of its log. Prepare fills the tables over a connection of its own and closes
 * it; the maintenance object then gets only the connection text, and the rows are read back
 * through Query. Most tests work on the fixture's database file and fake clock. The PostgreSQL
 * test brings its own clock and folder and repeats the cleaning on a server, where there is no
 * file to measure or compact.
 */
#include "kernel/queues/TwStatsMaintenance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kernel/queues/StatsWriter.h"
#include "kernel/queues/tests/StatsWriterTestFixture.h"
#include "tests/support/PostgresServer.h"

using namespace statstest;

namespace {

constexpr int64_t kDay = 1700006400;  // a midnight (UTC)
// kDay is 19676 * 86400, so kDay + 13 * kHour reads as 13:00 on that day.
constexpr int64_t kHour = 3600;

// Creates the tables through the writer's database and fills them with statements.
void Prepare(const std::string& text, const std::vector<std::string>& statements) {
    CKvcAdo ado("prepare", 15, 0, 2, 1);
    ASSERT_EQ(0, ado.Init(""));
    // db works through ado by pointer, so ado is declared first and destroyed last.
    CTwStatsDatabase db(&ado, TwStatsSchema::Statistics);
    ASSERT_EQ(0, db.Connect(text.c_str()));
    for (const std::string& sql : statements) {
        // A failed ASSERT leaves only this function: the calling test runs on with the failure
        // recorded. Prepare may also be called again on a database that already has its tables, as
        // two of the tests do.
        ASSERT_EQ(0, ado.Execute(sql.c_str(), nullptr))
            << sql << ": " << ado.GetLastError().c_str();
    }
    db.Disconnect();
}

// The state goes into ResultID; the other columns are fixed, as no test reads them.
std::string ReportRow(int32_t check, int64_t time, int32_t state) {
    return "INSERT INTO ReportData ( TimeSecs, TimeString, CheckID, ResultID, DataVal, Explanation "
           ") "
           "VALUES ( " +
           std::to_string(time) + ", 't', " + std::to_string(check) + ", " + std::to_string(state) +
           ", '', 'x' )";
}

// Graph rows are only counted, never compared, so state and value are constants.
std::string GraphRow(int32_t check, int64_t time) {
    return "INSERT INTO GraphData ( TimeSecs, TimeString, CheckID, ResultID, DataVal ) VALUES ( " +
           std::to_string(time) + ", 't', " + std::to_string(check) + ", 1, 5 )";
}

// The ID is what the orphan clean-up looks for. The '\\' of the C++ literal reaches the database
// as a single backslash.
std::string CheckRow(int32_t id) {
    return "INSERT INTO Checks ( ID, CheckTypeID, Host, DisplayName, ExpandedFolder, "
           "ExpandedFolderIDs ) "
           "VALUES ( " +
           std::to_string(id) + ", 10, '', 'c', '\\', '\\' )";
}

// A file that does not exist gives "", the same as an empty one, so a comparison with "" also
// holds when no log was ever created.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class StatsMaintenanceTest : public StatsFixture {
protected:
    // The sort makes the result comparable row by row. It is numeric, so check 7 comes before
    // check 5000 although Query returns the values as text.
    Rows Report() {
        return Query(m_text, "SELECT * FROM ReportData ORDER BY CheckID, TimeSecs",
                     {"CheckID", "TimeSecs", "ResultID"});
    }
};

// Each check keeps the row in force at the cut-off, moved to it. Check 5000 has an ID that no
// check type has: it keeps its row as well.
TEST_F(StatsMaintenanceTest, ByAgeKeepsTheStateInForceAtTheCutOff) {
    // With the cut at 13:00, check 7 loses its 10:00 row, its 12:00 row (state 3) moves to 13:00
    // and its 14:00 row is untouched. Check 5000 loses 9:00 and has 11:00 (state 2) moved. Three
    // of five rows remain.
    const int64_t cut = kDay + 13 * kHour;
    Prepare(m_text, {CheckRow(7), CheckRow(5000), ReportRow(7, kDay + 10 * kHour, 1),
                     ReportRow(7, kDay + 12 * kHour, 3), ReportRow(7, kDay + 14 * kHour, 1),
                     ReportRow(5000, kDay + 9 * kHour, 1), ReportRow(5000, kDay + 11 * kHour, 2),
                     GraphRow(7, kDay + 12 * kHour), GraphRow(7, kDay + 14 * kHour)});
    const std::string log = m_base + "/maintenance.log";
    CTwStatsMaintenance maintenance(m_text.c_str(), &m_clock);
    maintenance.SetLogFile(log.c_str());
    EXPECT_EQ(5, maintenance.CountReportData());
    EXPECT_EQ(2, maintenance.CountGraphData());
    EXPECT_EQ(0, maintenance.CleanReportDataByAge(cut));
    EXPECT_EQ(0, maintenance.CleanGraphDataByAge(cut));

    EXPECT_EQ((Rows{{"7", std::to_string(cut), "3"},
                    {"7", std::to_string(kDay + 14 * kHour), "1"},
                    {"5000", std::to_string(cut), "2"}}),
              Report());
    // Graph rows are not carried forward: the 12:00 row is simply gone and only the 14:00 row is
    // left.
    EXPECT_EQ(1, maintenance.CountGraphData());
    const std::string text = ReadFile(log);
    // Rows moved to the cut-off do not count as deleted, hence 2 and not 4.
    EXPECT_NE(std::string::npos, text.find("]  2 ReportData records deleted.")) << text;
    EXPECT_NE(std::string::npos, text.find("]  1 GraphData records deleted.")) << text;
}

TEST_F(StatsMaintenanceTest, OrphansGoOnlyWhenChecksHoldsTheTree) {
    struct Case {
        const char* name;
        std::vector<std::string> checks;
        Rows kept;
    };
    // Check 8 has data in both cases but never a row in Checks. With Checks empty, check 7 would
    // be an orphan too and the clean-up would take the whole table, so it must then delete
    // nothing.
    const Case cases[] = {
        {"rows of checks missing from Checks are deleted", {CheckRow(7)}, {{"7"}}},
        {"an empty Checks deletes nothing", {}, {{"7"}, {"8"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a database file, and Prepare creates it anew. The result is
        // ignored because there may be nothing to remove.
        std::remove(m_file.c_str());
        std::vector<std::string> rows = c.checks;
        rows.push_back(ReportRow(7, kDay, 1));
        rows.push_back(ReportRow(8, kDay, 1));
        rows.push_back(GraphRow(8, kDay));
        Prepare(m_text, rows);
        CTwStatsMaintenance maintenance(m_text.c_str(), &m_clock);
        EXPECT_EQ(0, maintenance.CleanReportDataOrphans());
        EXPECT_EQ(0, maintenance.CleanGraphDataOrphans());
        EXPECT_EQ(c.kept,
                  Query(m_text, "SELECT CheckID FROM ReportData ORDER BY CheckID", {"CheckID"}));
        // The one graph row belongs to check 8, so it goes in the first case and stays in the
        // second.
        EXPECT_EQ(c.checks.empty() ? 1 : 0, maintenance.CountGraphData());
    }
}

// The file is compacted in place: readers that hold it open stay on the same file.
TEST_F(StatsMaintenanceTest, CompactionShrinksTheFileInPlace) {
    // The recursion yields i from 0 to 1999, and each of these 2000 rows has an Explanation padded
    // to 200 digits: some 400 KB of text, enough for a clear difference in file size.
    Prepare(m_text,
            {"WITH RECURSIVE n(i) AS ( SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999 ) "
             "INSERT INTO ReportData ( TimeSecs, TimeString, CheckID, ResultID, DataVal, "
             "Explanation ) SELECT i, 't', 7, 1, '', printf('%0200d', i) FROM n"});
    // Deleting the rows only frees pages inside the file; giving them back is left to the
    // compaction.
    Prepare(m_text, {"DELETE FROM ReportData"});
    struct stat before {};
    ASSERT_EQ(0, ::stat(m_file.c_str(), &before));

    const std::string log = m_base + "/maintenance.log";
    CTwStatsMaintenance maintenance(m_text.c_str(), &m_clock);
    maintenance.SetLogFile(log.c_str());
    const uint32_t kbBefore = maintenance.GetDbFileSizeKB();
    EXPECT_EQ(0, maintenance.CompactDatabase());
    struct stat after {};
    ASSERT_EQ(0, ::stat(m_file.c_str(), &after));
    EXPECT_LT(after.st_size, before.st_size);
    EXPECT_LT(maintenance.GetDbFileSizeKB(), kbBefore);
    // Writing a new file and renaming it over the old one would change the inode number.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ("", ReadFile(log));
}

TEST_F(StatsMaintenanceTest, CleanRunsEveryStepAndLogsThem) {
    // Ageing alone would keep the last row of check 9, moved to the cut-off. It disappears only
    // because check 9 is not in Checks, so the single row expected below needs both steps.
    Prepare(m_text, {CheckRow(7), ReportRow(7, kDay, 1), ReportRow(7, kDay + 1, 1),
                     ReportRow(9, kDay + 2, 1)});
    const std::string log = m_base + "/maintenance.log";
    m_clock.SetNow(kDay);
    CTwStatsMaintenance maintenance(m_text.c_str(), &m_clock);
    maintenance.SetLogFile(log.c_str());
    // The unsigned difference taken below stays right even if the tick counter wraps in between.
    const uint32_t tick = m_clock.Tick();
    EXPECT_EQ(0, maintenance.Clean(1, kDay + 10, 1, 1));
    EXPECT_EQ((Rows{{"7", std::to_string(kDay + 10), "1"}}), Report());
    // The pause after the report orphans is virtual time here.
    EXPECT_GE(static_cast<uint32_t>(m_clock.Tick() - tick), 1000u);
    const std::string text = ReadFile(log);
    // Position 0 means that the log opens with a line break, followed by the bracket of the first
    // record.
    EXPECT_EQ(0u, text.find("\n[")) << text;
    EXPECT_NE(std::string::npos, text.find("]  Cleaning: Starting...")) << text;
    EXPECT_NE(std::string::npos, text.find("]  Cleaning: Finished.")) << text;
    EXPECT_EQ(std::string::npos, text.find("Failed")) << text;

    // Without a log path nothing is written, and the clean-up still runs.
    Prepare(m_text, {ReportRow(7, kDay + 1, 1)});
    CTwStatsMaintenance quiet(m_text.c_str(), &m_clock);
    EXPECT_EQ(0, quiet.Clean(1, kDay + 20, 0, 0));
    EXPECT_EQ(text, ReadFile(log));
    // Check 7 now had rows at kDay + 1 and kDay + 10. The later one was in force at the new
    // cut-off and moved there; the earlier one was deleted.
    EXPECT_EQ((Rows{{"7", std::to_string(kDay + 20), "1"}}), Report());
}

TEST_F(StatsMaintenanceTest, FailuresAreLoggedAndTheNextStepsRun) {
    const std::string log = m_base + "/maintenance.log";
    CTwStatsMaintenance maintenance(
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/nonexistent/d/Stats.mdb", &m_clock);
    maintenance.SetLogFile(log.c_str());
    // Clean returns 0 although its steps fail, so the log is the only place where the failures
    // show.
    EXPECT_EQ(0, maintenance.Clean(1, kDay, 1, 1));
    const std::string text = ReadFile(log);
    EXPECT_NE(std::string::npos, text.find("Error cleaning up ReportData table, query failed ["))
        << text;
    EXPECT_NE(std::string::npos, text.find("Failed to count GraphData records [")) << text;
    EXPECT_NE(std::string::npos, text.find("Cleaning: Finished.")) << text;
    // A count that fails gives 0 as well, so a caller cannot tell it from an empty table.
    EXPECT_EQ(0, maintenance.CountReportData());
}

class StatsMaintenancePostgresTest : public tw::test::PostgresTest {};

TEST_F(StatsMaintenancePostgresTest, ServerRowsAreCleanedWithoutCompaction) {
    const std::string text = Server().DriverText();
    {
        CKvcAdo admin("admin", 15, 0, 2, 1);
        ASSERT_EQ(0, admin.Init(""));
        ASSERT_EQ(0, admin.Connect(text.c_str(), 2));
        for (const char* table : {"ReportData", "GraphData", "Checks", "CheckTypes", "Results"}) {
            // The server's database is no file that a test can delete, so the tables are dropped
            // to give Prepare an empty start. The block closes this connection before Prepare
            // opens the next one.
            admin.Execute((std::string("DROP TABLE IF EXISTS ") + table).c_str(), nullptr);
        }
        admin.Disconnect();
    }
    Prepare(text, {CheckRow(7), ReportRow(7, kDay, 1), ReportRow(7, kDay + 5, 3),
                   ReportRow(8, kDay + 20, 1)});
    const std::string folder = twcfgtest::MakeTempFolder("twmaint");
    const std::string log = folder + "/maintenance.log";
    tw::platform::FakeClock clock;
    CTwStatsMaintenance maintenance(text.c_str(), &clock);
    maintenance.SetLogFile(log.c_str());
    // For a server the size is 0 and a direct CompactDatabase gives -1. Clean still returns 0 and
    // the log never mentions compacting, so it leaves that step out here.
    EXPECT_EQ(0u, maintenance.GetDbFileSizeKB());
    EXPECT_EQ(0, maintenance.Clean(1, kDay + 10, 1, 1));
    EXPECT_EQ(-1, maintenance.CompactDatabase());
    // The row at kDay + 5 (state 3) was in force at the cut-off and moved to it. The row of check
    // 8 is newer than the cut-off and goes only as an orphan.
    EXPECT_EQ((Rows{{"7", std::to_string(kDay + 10), "3"}}),
              Query(text, "SELECT * FROM ReportData", {"CheckID", "TimeSecs", "ResultID"}));
    const std::string logText = ReadFile(log);
    EXPECT_EQ(std::string::npos, logText.find("compact")) << logText;
    EXPECT_NE(std::string::npos, logText.find("1 ReportData records deleted.")) << logText;
    // With an error code passed in, remove_all reports a failure there instead of throwing out of
    // the test.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace
