/*
 * Runs the statistics writer against real databases, a SQLite file in a private folder and a
 * PostgreSQL server, and reads the stored rows back over a separate connection. A usual test
 * builds a tree, hands it over with SetTree, opens a pass with ConnectAndCount, writes entries and
 * disconnects before it queries. What links one result to the next, and one pass to the next, is
 * the StatsReport kept in the tree's nodes. Errors and warnings arrive through the callback as
 * texts. The parsing and text helpers are checked first, without a database.
 */
#include "kernel/queues/StatsWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/TwScramble.h"
#include "foundation/KvcProfile.h"
#include "kernel/queues/tests/StatsWriterTestFixture.h"
#include "tests/support/PostgresServer.h"

using namespace statstest;

namespace {

// ---- Pure helpers -------------------------------------------------------------------------------

TEST(StatsEntryTest, FieldsSplitByPositionWithTheLastTakingTheRest) {
    // The count is both the number of fields returned and the point where splitting stops. With 3,
    // "a|b|c|d" is cut at its first two bars and "c|d" remains whole.
    struct Case {
        const char* name;
        const char* entry;
        size_t count;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"exact count", "a|b|c", 3, {"a", "b", "c"}},
        {"bar in the last field stays in it", "a|b|c|d", 3, {"a", "b", "c|d"}},
        {"missing fields are empty", "a", 3, {"a", "", ""}},
        {"empty fields keep their place", "a||c", 3, {"a", "", "c"}},
        {"empty entry", "", 2, {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fields, TwSplitEntry(c.entry, c.count));
    }

    // A statistics entry has eight fields, so the first seven bars separate and the two inside the
    // explanation are text.
    const TwStatsEntry stats =
        TwParseStatsEntry("1700000000|11/14/2023|42|Web|33|3|12.5|HTTP 500 | Internal | Error");
    EXPECT_EQ(1700000000, stats.Time);
    EXPECT_EQ(42, stats.CheckId);
    EXPECT_EQ(33, stats.CheckType);
    EXPECT_EQ(3, stats.State);
    EXPECT_EQ("12.5", stats.Value);
    EXPECT_EQ("HTTP 500 | Internal | Error", stats.Explanation);

    // A log entry has ten fields: a type name follows the type and a state text follows the state,
    // which moves the value and the explanation two places back.
    const TwStatsEntry log =
        TwParseLogEntry("5|t|7|Ping|10|ICMP Ping|1|Success|3 ms|Reply | from x");
    EXPECT_EQ("ICMP Ping", log.TypeName);
    EXPECT_EQ("Success", log.StateText);
    EXPECT_EQ("3 ms", log.Value);
    EXPECT_EQ("Reply | from x", log.Explanation);
}

// The fraction is dropped towards zero, so -3.9 gives -3. Blanks before the number and text after
// it do no harm. "0.0" is a number, but "abc" and "" have none, and the result tells these apart
// from a real 0.
TEST(StatsEntryTest, GraphValueIsTheWholePartOfTheLeadingNumber) {
    struct Case {
        const char* text;
        bool has;
        int64_t value;
    };
    const Case cases[] = {
        {"12.5", true, 12}, {"0", true, 0}, {" 7 ", true, 7},   {"abc", false, 0},
        {"0.0", true, 0},   {"", false, 0}, {"-3.9", true, -3}, {"12 ms", true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects -1, so a call that returns true without setting the value fails the
        // comparison.
        int64_t value = -1;
        EXPECT_EQ(c.has, TwGraphValue(c.text, value));
        if (c.has) {
            EXPECT_EQ(c.value, value);
        }
    }
}

TEST(StatsEntryTest, TextsAreCutAtCharactersNotBytes) {
    EXPECT_EQ("ab", TwCutText("abc", 2));
    // Three letters of two bytes each: a limit of 2 keeps four bytes, the first two letters whole.
    EXPECT_EQ("\xC3\xA4\xC3\xB6", TwCutText("\xC3\xA4\xC3\xB6\xC3\xBC", 2));  // never half a letter
    EXPECT_EQ("short", TwCutText("short", 255));
}

TEST(StatsConnectionTextTest, RootPasswordAndFileMadeReady) {
    // The configuration holds the password scrambled. The last case below shows it unscrambled as
    // it takes the marker's place.
    const std::string scrambled = TwScramblePasswordWithKey("s3cret", {1, 2, 3});
    struct Case {
        const char* name;
        const char* configured;
        const char* expected;
    };
    // In the first case the root "/opt/tw/" replaces the marker, its own slash joins it to "Logs",
    // and the backslash turns round. In the second, "C:" is dropped and the path continues from
    // the local root folder.
    const Case cases[] = {
        {"root marker in any case and a Windows path made local",
         "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<tarrowroot>Logs\\Stats.mdb",
         "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/opt/tw/Logs/Stats.mdb"},
        {"drive letter of an Access driver text",
         "Driver={Microsoft Access Driver (*.mdb)};DBQ=C:\\Stats\\Stats.mdb",
         "Driver={Microsoft Access Driver (*.mdb)};DBQ=/Stats/Stats.mdb"},
        {"password marker of a server text", "DSN=stats;UID=tw;PWD=<% Password %>",
         "DSN=stats;UID=tw;PWD=s3cret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.expected,
                     TwMakeDbConnectionText(c.configured, scrambled.c_str(), "/opt/tw/").c_str());
    }
    const CKvcString masked = TwMaskConnectionText("DSN=stats;UID=tw;PWD=s3cret");
    EXPECT_EQ(std::string::npos, masked.str().find("s3cret")) << masked.c_str();
}

TEST(StatsErrorTextTest, ErrorReportNamesStatementAndConnectionError) {
    EXPECT_STREQ("SYSTEM ERROR: Generic Error",
                 CTwStatsWriter::FormatDbError(nullptr, nullptr).c_str());
    CKvcAdo ado("a", 15, 0, 2, 1);
    // This connection has reported no error yet, so a general phrase stands where its error text
    // would be.
    EXPECT_STREQ("SYSTEM ERROR: Query failed: [SELECT 1]; Statistical database failure.",
                 CTwStatsWriter::FormatDbError("SELECT 1", &ado).c_str());
    ASSERT_EQ(0, ado.Init(""));
    ado.Execute("SELECT 1", nullptr);  // not connected: the error text is set
    // With an empty statement there is no "Query failed" part, and the report starts directly with
    // the connection's own error.
    const CKvcString text = CTwStatsWriter::FormatDbError("", &ado);
    EXPECT_EQ(0, text.str().find("SYSTEM ERROR: Unable to execute query")) << text.c_str();
}

// ---- The writer on a database file ----------------------------------------------------------

class StatsWriterTest : public StatsFixture {
protected:
    // The base class sets the registry and debug folder variables first, so Init already runs with
    // the private ones.
    void SetUp() override {
        StatsFixture::SetUp();
        ASSERT_EQ(0, m_ado.Init(""));
    }
    // The reverse of the set-up: the writer goes before the database it works on, and the database
    // file is closed before the base class deletes its folder.
    void TearDown() override {
        m_writer.reset();
        m_db.Disconnect();
        StatsFixture::TearDown();
    }

    // The writer with the registry's limits as they stand now.
    CTwStatsWriter& Writer() {
        // Built on first use, and the limits are read just then. A test that sets registry values
        // must do so before its first call of Writer(), as later changes are not picked up.
        if (!m_writer) {
            m_limits.emplace();
            m_writer = std::make_unique<CTwStatsWriter>(
                "writer", m_db, *m_limits, m_clock,
                [this](const char* text) { m_posted.push_back(text); });
        }
        return *m_writer;
    }

    Rows ReportRows(const std::string& text = std::string()) {
        // The writer's connection is closed before the reader opens its own. Tests that never call
        // CommitRows or EndPass count on the rows being stored after this. To write more, a test
        // has to call ConnectAndCount again.
        m_db.Disconnect();
        // Ordering by ID gives the order in which the rows were inserted, which matters where two
        // rows share a time.
        return Query(text.empty() ? m_text : text, "SELECT * FROM ReportData ORDER BY ID",
                     {"TimeSecs", "ResultID", "CheckID"});
    }

    // The order of these members matters: m_db takes the address of m_ado, and the writer is built
    // over m_db and m_limits. Members are destroyed in reverse, so each outlives its user.
    CKvcAdo m_ado{"stats", 15, 0, 2, 1};
    CTwStatsDatabase m_db{&m_ado, TwStatsSchema::Statistics};
    std::optional<CTwStatsSettings> m_limits;
    std::unique_ptr<CTwStatsWriter> m_writer;
    // Each text the writer posts, in order. Tests check its size as well, to show that a failure
    // is reported once.
    std::vector<std::string> m_posted;
};

TEST_F(StatsWriterTest, TablesAreCreatedWithTheirNames) {
    ASSERT_EQ(0, m_db.Connect(m_text.c_str()));
    EXPECT_EQ(TwDbDialect::Sqlite, m_db.GetDialect());
    m_db.Disconnect();
    const Rows types = Query(m_text, "SELECT COUNT(*) AS n FROM CheckTypes", {"n"});
    EXPECT_EQ("68", types.at(0).at(0));  // every check type and the folder
    EXPECT_EQ((Rows{{"HTTP/HTTPs"}}),
              Query(m_text, "SELECT Name FROM CheckTypes WHERE ID = 33", {"Name"}));
    EXPECT_EQ((Rows{{"Failure"}}),
              Query(m_text, "SELECT Result FROM Results WHERE ID = 3", {"Result"}));
    // The index list must hold exactly this one name, so adding an index to ReportData means
    // changing this expectation.
    EXPECT_EQ(
        (Rows{{"ReportDataCheckTime"}}),
        Query(m_text,
              "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'ReportData'",
              {"name"}));

    // A second writer process (a restart) finds them and adds nothing twice.
    CKvcAdo other("other", 15, 0, 2, 1);
    ASSERT_EQ(0, other.Init(""));
    CTwStatsDatabase again(&other, TwStatsSchema::Statistics);
    ASSERT_EQ(0, again.Connect(m_text.c_str()));
    again.Disconnect();
    // Still the nine names of the first connect: filling the name tables is not repeated when they
    // already have their rows.
    EXPECT_EQ("9", Query(m_text, "SELECT COUNT(*) AS n FROM Results", {"n"}).at(0).at(0));
}

// A database file the writer creates is read by the desktop users' group: write-ahead
// logging, the group's mode, and the -wal and -shm files kept for readers who may not create
// them.
TEST_F(StatsWriterTest, DatabaseFileIsSharedWithTheGroup) {
    ASSERT_EQ(0, m_db.Connect(m_text.c_str()));
    m_db.Disconnect();
    CKvcString file;
    // The path is taken from the connection text, the same way the database code gets it, and not
    // from m_file.
    ASSERT_TRUE(TwIsDbFileConnection(m_text.c_str(), &file));
    struct stat st {};
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    // The mask 0007 selects the permission bits of users outside the owner and the group, and none
    // may be set.
    EXPECT_EQ(0u, st.st_mode & 0007);
    EXPECT_EQ((Rows{{"wal"}}), Query(m_text, "PRAGMA journal_mode", {"journal_mode"}));
    // SQLite normally deletes both files when the last connection closes. By now the writer's
    // connection and the reader's have both closed, so the files were kept on purpose.
    EXPECT_TRUE(std::filesystem::exists(file.str() + "-wal"));
    EXPECT_TRUE(std::filesystem::exists(file.str() + "-shm"));
}

// States 1, 1, 1, 3, 3, 1: each period leaves its first row and a second row that follows its
// results and closes at the change.
TEST_F(StatsWriterTest, StateSequenceGivesPeriodRowsWithExactTimes) {
    TwTreePtr tree(AddChildren(NewNode(1, 1, "Root"), {NewNode(7, 10, "Ping")}));
    Writer().SetTree(tree.get());
    ASSERT_EQ(0, Writer().ConnectAndCount(m_text.c_str()));
    const int states[] = {1, 1, 1, 3, 3, 1};
    // The results come at 1000, 1060, 1120, 1180, 1240 and 1300. The second row starts at 1060,
    // moves to 1120, and the change at 1180 sets its final time and starts the failure row at the
    // same moment. Periods therefore meet without a gap, and six results leave five rows.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(0, Writer().WriteReportRow(StatsEntry(1000 + 60 * i, 7, states[i]).c_str()));
    }
    EXPECT_EQ((Rows{{"1000", "1", "7"},    // A: first result
                    {"1180", "1", "7"},    // B: 2nd, moved to the 3rd, closed at the 4th
                    {"1180", "3", "7"},    // C: the failure begins
                    {"1300", "3", "7"},    // D: 5th, closed at the 6th
                    {"1300", "1", "7"}}),  // E: success again
              ReportRows());
    const CTwNodeSrvcStatsReport& stats = *Writer().FindCheck(7);
    EXPECT_EQ(1, stats.LastResult);
    // The last result began a period, and the first row of a period is not extended. 0 says that
    // the next equal result has to insert the second row.
    EXPECT_EQ(0, stats.LastRowID);
    EXPECT_TRUE(m_posted.empty());
}

// A batch whose commit fails leaves no row: its checks get back the state they had before it,
// its entries and those of the rest of the pass wait, and written again they give the rows the
// batch would have given.
TEST_F(StatsWriterTest, RolledBackBatchGivesBackTheStateAndKeepsItsEntries) {
    // Must exist before the first connect of this test, because the commit hook is attached when a
    // connection opens.
    CommitFailures failures;
    TwTreePtr tree(AddChildren(NewNode(1, 1, "Root"), {NewNode(7, 10, "Ping")}));
    Writer().SetTree(tree.get());
    ASSERT_EQ(0, Writer().ConnectAndCount(m_text.c_str()));
    ASSERT_EQ(0, Writer().WriteReportRow(StatsEntry(1000, 7, 1).c_str()));
    // Ends the batch here, so the row of 1000 is stored whatever happens later. The state to be
    // restored is then LastResult 1 and LastRowID 0.
    ASSERT_EQ(0, Writer().CommitRows());

    // Just one commit fails, so the second attempt further down can succeed without disarming.
    failures.Arm(m_file, 1);
    ASSERT_EQ(0, Writer().WriteReportRow(StatsEntry(1060, 7, 1).c_str()));
    // The two entries move the state on: 1060 inserts a second row, and 1120 closes it and begins
    // a failure period.
    ASSERT_EQ(0, Writer().WriteReportRow(StatsEntry(1120, 7, 3).c_str()));
    EXPECT_EQ(-1, Writer().CommitRows());
    EXPECT_EQ(1, failures.Failed());
    ASSERT_EQ(1u, m_posted.size());
    EXPECT_EQ(0u, m_posted[0].find("SYSTEM ERROR: Query failed: [COMMIT]")) << m_posted[0];
    const CTwNodeSrvcStatsReport& stats = *Writer().FindCheck(7);
    // Without the restore this would be 3, left by the entry of 1120. Written again, that entry
    // would then look like a continued failure instead of a change.
    EXPECT_EQ(1, stats.LastResult);
    EXPECT_EQ(0, stats.LastRowID);
    // A later row of the pass waits too.
    EXPECT_EQ(0, Writer().WriteGraphRow(StatsEntry(1120, 7, 3, "5").c_str()));
    // The single armed failure is used up, yet the pass still ends with -1, because entries are
    // waiting that have not reached the database.
    EXPECT_EQ(-1, Writer().EndPass());
    EXPECT_EQ((Rows{{"1000", "1", "7"}}), ReportRows());
    EXPECT_EQ(0u, Query(m_text, "SELECT ID FROM GraphData", {"ID"}).size());

    const std::vector<std::string> reports = Writer().TakePending(TwRowKind::Report);
    const std::vector<std::string> graphs = Writer().TakePending(TwRowKind::Graph);
    // Entries come back word for word and in the order they were written, sorted by kind. Order is
    // vital for reports, since each one is judged against the result before it.
    EXPECT_EQ((std::vector<std::string>{StatsEntry(1060, 7, 1), StatsEntry(1120, 7, 3)}), reports);
    EXPECT_EQ((std::vector<std::string>{StatsEntry(1120, 7, 3, "5")}), graphs);
    // Taking the entries empties the list. From here the caller holds the only copy and must write
    // them again.
    EXPECT_FALSE(Writer().HasPending(TwRowKind::Report));

    ASSERT_EQ(0, Writer().ConnectAndCount(m_text.c_str()));
    for (const std::string& entry : reports) ASSERT_EQ(0, Writer().WriteReportRow(entry.c_str()));
    for (const std::string& entry : graphs) ASSERT_EQ(0, Writer().WriteGraphRow(entry.c_str()));
    EXPECT_EQ(0, Writer().CommitRows());
    EXPECT_EQ(0, Writer().EndPass());
    // 1060 inserts the second row, 1120 moves it to 1120 and closes it, then adds the failure row:
    // the same three rows as without the failed commit.
    EXPECT_EQ((Rows{{"1000", "1", "7"}, {"1120", "1", "7"}, {"1120", "3", "7"}}), ReportRows());
    EXPECT_EQ((Rows{{"5"}}), Query(m_text, "SELECT DataVal FROM GraphData", {"DataVal"}));
    EXPECT_FALSE(Writer().HasPending(TwRowKind::Graph));
    // Still the one message of the failed commit: neither the waiting rows nor the second attempt
    // posted another.
    EXPECT_EQ(1u, m_posted.size());
}

TEST_F(StatsWriterTest, LogRowsOfAFailedCommitWait) {
    CommitFailures failures;
    CKvcAdo logAdo("log", 15, 0, 2, 1);
    ASSERT_EQ(0, logAdo.Init(""));
    CTwStatsDatabase logDb(&logAdo, TwStatsSchema::Log);
    const std::string file = m_base + "/Log.mdb";
    const std::string text = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file;
    const std::string entry = "1700000000|t|7|Ping|10|ICMP Ping|3|Failure|-|No reply";
    ASSERT_EQ(0, logDb.Connect(text.c_str()));
    // The log database is connected directly and not through ConnectAndCount, so the test opens
    // the batch itself. The insert then stays uncommitted until EndPass, where the armed failure
    // strikes.
    ASSERT_EQ(0, logDb.BeginBatch());
    ASSERT_EQ(0, Writer().WriteLogRow(logDb, entry.c_str()));
    failures.Arm(file, 1);
    EXPECT_EQ(-1, Writer().EndPass(logDb));
    EXPECT_EQ(0u, Query(text, "SELECT ID FROM Log", {"ID"}).size());
    EXPECT_EQ((std::vector<std::string>{entry}), Writer().TakePending(TwRowKind::Log));
    EXPECT_EQ(1u, m_posted.size());
}

TEST_F(StatsWriterTest, ExtendedRowDeletedMeanwhileStartsThePeriodAgain) {
    TwTreePtr tree(AddChildren(NewNode(1, 1, "Root"), {NewNode(7, 10, "Ping")}));
    Writer().SetTree(tree.get());
    ASSERT_EQ(0, Writer().ConnectAndCount(m_text.c_str()));
    ASSERT_EQ(0, Writer().WriteReportRow(StatsEntry(1000, 7, 1).c_str()));
    ASSERT_EQ(0, Writer().WriteReportRow(StatsEntry(1060, 7, 1).c_str()));
    // The result of 1060 inserted the period's second row, and the node remembers its ID so that
    // later results can move it.
    const int32_t extended = Writer().FindCheck(7)->LastRowID;
    ASSERT_NE(0, extended);
    m_db.Disconnect();
    Exec(m_text, "DELETE FROM ReportData WHERE ID = " + std::to_string(extended));

    ASSERT_EQ(0, Writer().ConnectAndCount(m_text.c_str()));
    // Moving the deleted row touches nothing, so 1120 is stored as the first row of a new period.
    // 1180 inserts a second row and 1240 moves it, which is why 1180 is absent from the expected
    // rows.
    for (int64_t time : {1120, 1180, 1240}) {
        ASSERT_EQ(0, Writer().WriteReportRow(StatsEntry(time, 7, 1).c_str()));
    }
    EXPECT_EQ((Rows{{"1000", "1", "7"}, {"1120", "1", "7"}, {"1240", "1", "7"}}), ReportRows());
}

TEST_F(StatsWriterTest, EntryOfACheckOutsideTheTreeIsDropped) {
    TwTreePtr tree(AddChildren(NewNode(1, 1, "Root"), {NewNode(7, 10, "Ping")}));
    Writer().SetTree(tree.get());
    ASSERT_EQ(0, Writer().ConnectAndCount(m_text.c_str()));
    // Check 8 is not in the tree. The entry is dropped with 0, so the caller does not take it for
    // a failure.
    EXPECT_EQ(0, Writer().WriteReportRow(StatsEntry(1000, 8, 1).c_str()));
    EXPECT_EQ(0, Writer().WriteReportRow(StatsEntry(1000, 1, 1).c_str()));  // the root folder
    EXPECT_TRUE(ReportRows().empty());
}

TEST_F(StatsWriterTest, TextsAreStoredBoundWithQuotesReplaced) {
    TwTreePtr tree(AddChildren(NewNode(1, 1, "Root"), {NewNode(7, 10, "Ping")}));
    Writer().SetTree(tree.get());
    ASSERT_EQ(0, Writer().ConnectAndCount(m_text.c_str()));
    // Single quotes are stored as double quotes and the rest stays plain text. The bar survives
    // because the explanation is the last field. That the table can still be queried shows the
    // statement inside was never run.
    const std::string hostile = "it's'); DROP TABLE ReportData; -- | and more";
    ASSERT_EQ(0, Writer().WriteReportRow(StatsEntry(1000, 7, 2, "v'1", hostile).c_str()));
    ASSERT_EQ(0, Writer().WriteGraphRow(StatsEntry(1000, 7, 2, "5", hostile).c_str()));
    m_db.Disconnect();
    EXPECT_EQ((Rows{{"v\"1", "it\"s\"); DROP TABLE ReportData; -- | and more", "T1000"}}),
              Query(m_text, "SELECT * FROM ReportData", {"DataVal", "Explanation", "TimeString"}));
}

TEST_F(StatsWriterTest, GraphDataValueIsANumberOrEmpty) {
    // No tree is set: unlike report rows, graph rows are written without looking up the check.
    ASSERT_EQ(0, Writer().ConnectAndCount(m_text.c_str()));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"12.5", "12"}, {"0", "0"}, {" 7 ", "7"}, {"abc", "NULL"}, {"0.0", "0"}};
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(0, Writer().WriteGraphRow(StatsEntry(1000 + i, 7, 1, cases[i].first).c_str()));
    }
    m_db.Disconnect();
    const Rows rows = Query(m_text, "SELECT DataVal FROM GraphData ORDER BY ID", {"DataVal"});
    ASSERT_EQ(cases.size(), rows.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(cases[i].second, rows[i][0]);
    }
}

// A count that reaches the record limit stops the rows; the warning is the many-records kind,
// and it comes at most once per warning interval.
TEST_F(StatsWriterTest, RecordLimitStopsRowsAndWarnsOncePerInterval) {
    // Set before the first call of Writer(), which reads the limits once.
    SetStatsValue("RpTblSqlRecordWarning", 2);
    SetStatsValue("RpTblSqlRecordLimit", 3);
    SetStatsValue("SvcWarningLogIntervalSecs", 300);
    TwTreePtr tree(AddChildren(NewNode(1, 1, "Root"), {NewNode(7, 10, "Ping")}));
    Writer().SetTree(tree.get());
    ASSERT_EQ(0, Writer().ConnectAndCount(m_text.c_str()));
    // The states are 1, 3, 1, so each result is a change and inserts a row. With equal states the
    // third would only move the second row, and the count would stay at 2, below the limit.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, Writer().WriteReportRow(StatsEntry(1000 + i, 7, 1 + 2 * (i % 2)).c_str()));
    m_db.Disconnect();

    // Rows are counted on connecting, so the three written above take effect in this pass.
    ASSERT_EQ(0, Writer().ConnectAndCount(m_text.c_str()));
    EXPECT_EQ(3, Writer().GetCounts().ReportRows);
    // Reaching the limit is enough: 3 of 3 stops the report rows. Graph rows have their own count
    // and limit and go on.
    EXPECT_FALSE(Writer().MayWriteReport());
    EXPECT_TRUE(Writer().MayWriteGraph());
    Writer().ReportWarnings();
    Writer().ReportWarnings();
    // One second short of the 300 since the first message, so nothing is posted. The extra second
    // added below completes the interval.
    m_clock.SetNow(m_clock.Now() + 299);
    Writer().ReportWarnings();
    ASSERT_EQ(1u, m_posted.size());
    EXPECT_EQ(
        "SYSTEM WARNING: Many report records in database (3). Please performance maintenance on "
        "this Statistical SQL database using the Tallyboard (message reported every 300 seconds).",
        m_posted[0]);
    m_clock.SetNow(m_clock.Now() + 1);
    Writer().ReportWarnings();
    EXPECT_EQ(2u, m_posted.size());
}

// Every database file opens through SQLite, ".mdb" name or not: the Access row and size limits
// never stop its rows nor ask for a migration.
TEST_F(StatsWriterTest, DatabaseFilesNamedMdbHaveNoAccessLimits) {
    // Set so low that two rows, or a file of whatever size, would trip them if the Access limits
    // were applied.
    SetStatsValue("RpTblMsaRecordWarning", 0);
    SetStatsValue("RpTblMsaRecordLimit", 1);
    SetStatsValue("GrTblMsaRecordWarning", 0);
    SetStatsValue("GrTblMsaRecordLimit", 1);
    SetStatsValue("DbMsaSizeMBWarning", -1);
    SetStatsValue("DbMsaSizeMBLimit", -1);
    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"the default Jet file", m_text},
        {"the Access driver", "Driver={Microsoft Access Driver (*.mdb)};DBQ=" + m_base + "/A.MDB"},
        {"a Jet file of another name",
         "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + m_base + "/stats.db"},
    };
    TwTreePtr tree(AddChildren(NewNode(1, 1, "Root"), {NewNode(7, 10, "Ping")}));
    Writer().SetTree(tree.get());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(0, Writer().ConnectAndCount(row.text.c_str()));
        // The states are 1, then 3, in each database. The tree is shared by all three, so each
        // result is a change from the one before, even across files. Every file gets two new rows,
        // and no row ID from the previous file is used.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(0, Writer().WriteReportRow(StatsEntry(1000 + i, 7, 1 + 2 * i).c_str()));
            ASSERT_EQ(0, Writer().WriteGraphRow(StatsEntry(1000 + i, 7, 1, "1").c_str()));
        }
        Writer().EndPass();
        ASSERT_EQ(0, Writer().ConnectAndCount(row.text.c_str()));
        EXPECT_EQ(2, Writer().GetCounts().ReportRows);
        EXPECT_FALSE(Writer().GetCounts().AccessFile);
        EXPECT_TRUE(Writer().MayWriteReport());
        EXPECT_TRUE(Writer().MayWriteGraph());
        m_clock.SetNow(m_clock.Now() + 100000);
        Writer().ReportWarnings();
        Writer().GraphWarnings();
        EXPECT_TRUE(m_posted.empty()) << m_posted.front();
        Writer().EndPass();
        // Keeps one database's messages from failing the check of the next.
        m_posted.clear();
    }
}

TEST_F(StatsWriterTest, ServerLimitsApplyToOtherDatabases) {
    SetStatsValue("GrTblSqlRecordWarning", 0);
    SetStatsValue("GrTblSqlRecordLimit", 1);
    const std::string text = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + m_base + "/stats.db";
    ASSERT_EQ(0, Writer().ConnectAndCount(text.c_str()));
    ASSERT_EQ(0, Writer().WriteGraphRow(StatsEntry(1000, 7, 1, "1").c_str()));
    // Each graph entry adds a row of its own, with no merging into periods. WriteGraphRow takes
    // the second one too: the limit shows in MayWriteGraph after the next count.
    ASSERT_EQ(0, Writer().WriteGraphRow(StatsEntry(1001, 7, 1, "1").c_str()));
    m_db.Disconnect();
    ASSERT_EQ(0, Writer().ConnectAndCount(text.c_str()));
    EXPECT_FALSE(Writer().GetCounts().AccessFile);
    EXPECT_FALSE(Writer().MayWriteGraph());
    Writer().GraphWarnings();
    ASSERT_EQ(1u, m_posted.size());
    // Here the count is above the limit, 2 against 1, and the message says that rows are not
    // written and gives both numbers. A count equal to its limit gets the milder text, as in the
    // report test above.
    EXPECT_EQ(
        0u, m_posted[0].find("SYSTEM WARNING: Graph records not written to SQL database; too many "
                             "graph records in database (2>1)."))
        << m_posted[0];
}

// The folder does not exist, so SQLite cannot create the file. The failure gives -1 and exactly
// one message.
TEST_F(StatsWriterTest, UnreachableDatabaseIsReported) {
    EXPECT_EQ(-1, Writer().ConnectAndCount(
                      "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/nonexistent/x/Stats.mdb"));
    ASSERT_EQ(1u, m_posted.size());
    EXPECT_EQ(0u, m_posted[0].find("SYSTEM ERROR: Unable to connect")) << m_posted[0];
}

// ---- Checks export ------------------------------------------------------------------------------

TEST_F(StatsWriterTest, ExportWritesEveryNodeWithItsFolderPaths) {
    TwTreePtr tree(AddChildren(
        NewNode(1, 1, "Root"),
        {AddChildren(NewNode(2, 1, "Servers"),
                     {AddChildren(NewNode(5, 1, "Web"), {NewNode(3, 33, "Shop 'A'", "web1")})}),
         NewNode(4, 10, "Gateway", "10.0.0.1")}));
    ASSERT_EQ(0, Writer().ExportChecks(m_text.c_str(), tree.get()));
    // A path lists the folders between the root and the node, leaving out both. "Shop 'A'" lies in
    // Servers (2) and Web (5), which gives "\2\5\", while the root and its direct children have
    // just "\". Names keep their single quotes here, unlike the texts in ReportData.
    EXPECT_EQ(
        (Rows{{"1", "1", "", "Root", "\\", "\\"},
              {"2", "1", "", "Servers", "\\", "\\"},
              {"3", "33", "web1", "Shop 'A'", "\\Servers\\Web\\", "\\2\\5\\"},
              {"4", "10", "10.0.0.1", "Gateway", "\\", "\\"},
              {"5", "1", "", "Web", "\\Servers\\", "\\2\\"}}),
        Query(m_text, "SELECT * FROM Checks ORDER BY ID",
              {"ID", "CheckTypeID", "Host", "DisplayName", "ExpandedFolder", "ExpandedFolderIDs"}));
    // ExportChecks opens and closes its own connection, so it needs no ConnectAndCount before it.
    EXPECT_FALSE(m_ado.IsConnected());
}

// The export is one transaction: a failure on the way leaves the Checks of the last good tree.
TEST_F(StatsWriterTest, FailedExportKeepsThePreviousChecks) {
    TwTreePtr good(AddChildren(NewNode(1, 1, "Root"), {NewNode(3, 10, "A"), NewNode(4, 10, "B")}));
    ASSERT_EQ(0, Writer().ExportChecks(m_text.c_str(), good.get()));
    // Two nodes share ID 6. The second insert breaks the key after the first has gone in, so the
    // failure comes in the middle of the export.
    TwTreePtr broken(
        AddChildren(NewNode(1, 1, "Root"), {NewNode(6, 10, "C"), NewNode(6, 10, "C again")}));
    EXPECT_EQ(-1, Writer().ExportChecks(m_text.c_str(), broken.get()));
    ASSERT_EQ(1u, m_posted.size());
    EXPECT_EQ(0u, m_posted[0].find("SYSTEM ERROR: Query failed: [INSERT INTO Checks"))
        << m_posted[0];
    // The nodes of the good tree are back, and there is no trace of 6, although one row with that
    // ID had been inserted.
    EXPECT_EQ((Rows{{"1"}, {"3"}, {"4"}}),
              Query(m_text, "SELECT ID FROM Checks ORDER BY ID", {"ID"}));

    // A tree that failed to load (its placeholder root) is never exported.
    TwTreePtr failed(NewNode(0, 1, "Load failed. Restart the application"));
    EXPECT_EQ(-1, Writer().ExportChecks(m_text.c_str(), failed.get()));
    EXPECT_EQ(3u, Query(m_text, "SELECT ID FROM Checks", {"ID"}).size());
}

// ---- StatsReport in the kept results ------------------------------------------------------------

TEST_F(StatsWriterTest, StatsReportRoundTripsBesideTheDispatchersKeys) {
    const std::string file = m_base + "/resultrcvr.dat";
    // Section 7 already holds two keys of another writer. Saving must add StatsReport without
    // replacing the section.
    ASSERT_EQ(1, KvcWriteProfileKeys("7", {{"Srvc", "1||0||x"}, {"SrvcResult", "1||data"}},
                                     file.c_str()));
    TwTreePtr tree(AddChildren(
        NewNode(1, 1, "Root"),
        {AddChildren(NewNode(2, 1, "F"), {NewNode(7, 10, "Ping")}), NewNode(8, 10, "Web")}));
    // Check 7 lies one folder below the root, so the save also has to descend into folders.
    CTwNodeSrvcStatsReport& seven = tree->Cfg.Child.Node->Cfg.Child.Node->Srvc.StatsReport;
    seven.LastTime = 1700000000;
    seven.LastResult = 3;
    seven.LastRowID = 42;
    // Flag is saved as 0 or 1: 5 is written as 1 and comes back as 1.
    seven.Flag = 5;
    Writer().SetTree(tree.get());
    ASSERT_EQ(1, Writer().SaveStatsReport(file.c_str()));
    // The dispatcher's next save of its own keys keeps ours.
    ASSERT_EQ(1, KvcWriteProfileKeys("7", {{"SrvcResultHistory", "h"}}, file.c_str()));

    CKvcString value;
    KvcGetProfileString("7", "StatsReport", "", value, file.c_str());
    EXPECT_STREQ("1700000000||3||42||1", value.c_str());
    KvcGetProfileString("7", "Srvc", "", value, file.c_str());
    EXPECT_STREQ("1||0||x", value.c_str());
    KvcGetProfileString("8", "StatsReport", "", value, file.c_str());
    // Check 8 has never had a result and still gets a key, with four zeros.
    EXPECT_STREQ("0||0||0||0", value.c_str());

    // Check 7 now hangs directly below the root. Its state is found all the same, because the
    // sections are named by check ID and not by place in the tree.
    TwTreePtr fresh(
        AddChildren(NewNode(1, 1, "Root"), {NewNode(7, 10, "Ping"), NewNode(9, 10, "New")}));
    fresh->Cfg.Child.Node->Cfg.Next.Node->Srvc.StatsReport.LastRowID = 77;  // no key: reads 0
    CTwStatsWriter restorer("restorer", m_db, CTwStatsSettings(), m_clock, nullptr);
    restorer.SetTree(fresh.get());
    restorer.RestoreStatsReport(file.c_str());
    const CTwNodeSrvcStatsReport& restored = *restorer.FindCheck(7);
    EXPECT_EQ(1700000000, restored.LastTime);
    EXPECT_EQ(3, restored.LastResult);
    EXPECT_EQ(42, restored.LastRowID);
    EXPECT_EQ(1, restored.Flag);
    // The leftover 77 is overwritten. Kept, it would make the next result move a row that has
    // nothing to do with this check.
    EXPECT_EQ(0, restorer.FindCheck(9)->LastRowID);
}

// ---- Log database
// ---------------------------------------------------------------------------------

TEST_F(StatsWriterTest, LogRowKeepsQuotesAndDropsTheTexts) {
    CKvcAdo logAdo("log", 15, 0, 2, 1);
    ASSERT_EQ(0, logAdo.Init(""));
    CTwStatsDatabase logDb(&logAdo, TwStatsSchema::Log);
    const std::string text = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + m_base + "/Log.mdb";
    ASSERT_EQ(0, logDb.Connect(text.c_str()));
    ASSERT_EQ(0, Writer().WriteLogRow(
                     logDb, "1700000000|t|7|Bob's check|10|ICMP Ping|3|Failure|-|No | reply"));
    logDb.Disconnect();
    // The log keeps the single quote in the name as it is, where ReportData would store a double
    // quote. The type and the result are stored as the numbers 10 and 3.
    EXPECT_EQ((Rows{{"1700000000", "7", "Bob's check", "10", "3", "-", "No | reply"}}),
              Query(text, "SELECT * FROM Log",
                    {"TimeSecs", "CheckID", "CheckName", "CheckTypeID", "ResultID", "DataVal",
                     "Explanation"}));
    // The Log schema creates only its own tables, so a log file has no ReportData.
    EXPECT_TRUE(
        Query(text, "SELECT name FROM sqlite_master WHERE name = 'ReportData'", {"name"}).empty());
}

// ---- PostgreSQL through ODBC
// ----------------------------------------------------------------------

class StatsWriterPostgresTest : public tw::test::PostgresTest {};

TEST_F(StatsWriterPostgresTest, PeriodsExportAndLimitsOnAServer) {
    const std::string text = Server().DriverText();
    // A clean start: the server lives for the whole test process.
    {
        CKvcAdo admin("admin", 15, 0, 2, 1);
        ASSERT_EQ(0, admin.Init(""));
        ASSERT_EQ(0, admin.Connect(text.c_str(), 2));
        // The name tables are dropped too, so the count of 68 at the end comes from this run.
        for (const char* table : {"ReportData", "GraphData", "Checks", "CheckTypes", "Results"}) {
            admin.Execute((std::string("DROP TABLE IF EXISTS ") + table).c_str(), nullptr);
        }
        admin.Disconnect();
    }
    // With no registry to read, the limits keep their defaults. This must come before
    // CTwStatsSettings is constructed.
    twcfgtest::ScopedEnv registry("TARROWIND_REGISTRY", "/nonexistent/registry.reg");
    CTwStatsSettings limits;
    tw::platform::FakeClock clock;
    std::vector<std::string> posted;
    CKvcAdo ado("stats", 15, 0, 2, 1);
    ASSERT_EQ(0, ado.Init(""));
    CTwStatsDatabase db(&ado, TwStatsSchema::Statistics);
    CTwStatsWriter writer("writer", db, limits, clock, [&](const char* t) { posted.push_back(t); });

    TwTreePtr tree(
        AddChildren(NewNode(1, 1, "Root"),
                    {AddChildren(NewNode(2, 1, "Net's"), {NewNode(7, 10, "Ping", "gw")})}));
    // The export is the first to connect, so it also creates the tables. The later ConnectAndCount
    // finds them in place.
    ASSERT_EQ(0, writer.ExportChecks(text.c_str(), tree.get()))
        << (posted.empty() ? "" : posted[0]);
    writer.SetTree(tree.get());
    ASSERT_EQ(0, writer.ConnectAndCount(text.c_str())) << (posted.empty() ? "" : posted[0]);
    EXPECT_EQ(TwDbDialect::Postgres, db.GetDialect());
    EXPECT_FALSE(writer.GetCounts().AccessFile);
    EXPECT_TRUE(writer.MayWriteReport());
    // The same sequence as in the test on a database file. It must leave the same five rows, so
    // both dialects follow one period logic.
    const int states[] = {1, 1, 1, 3, 3, 1};
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(
            0, writer.WriteReportRow(StatsEntry(1000 + 60 * i, 7, states[i], "x", "it's").c_str()));
    }
    ASSERT_EQ(0, writer.WriteGraphRow(StatsEntry(1000, 7, 1, "12.5").c_str()));
    db.Disconnect();
    EXPECT_TRUE(posted.empty()) << posted[0];

    EXPECT_EQ((Rows{{"1000", "1"}, {"1180", "1"}, {"1180", "3"}, {"1300", "3"}, {"1300", "1"}}),
              Query(text, "SELECT * FROM ReportData ORDER BY ID", {"TimeSecs", "ResultID"}));
    EXPECT_EQ((Rows{{"it\"s"}}),
              Query(text, "SELECT DISTINCT Explanation FROM ReportData", {"Explanation"}));
    EXPECT_EQ((Rows{{"12"}}), Query(text, "SELECT DataVal FROM GraphData", {"DataVal"}));
    // Folder names keep their single quote on the server as well, while the explanation above was
    // changed to a double quote.
    EXPECT_EQ((Rows{{"1", "\\"}, {"2", "\\"}, {"7", "\\Net's\\"}}),
              Query(text, "SELECT * FROM Checks ORDER BY ID", {"ID", "ExpandedFolder"}));
    EXPECT_EQ((Rows{{"68"}}), Query(text, "SELECT COUNT(*) AS n FROM CheckTypes", {"n"}));
}

}  // namespace
