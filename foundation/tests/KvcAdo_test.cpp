/*
 * Runs CKvcAdo against real databases: SQLite files opened through Jet-style connection texts, and
 * a PostgreSQL server through ODBC. The fixtures make a temporary folder, point TARROWIND_DEBUGDIR
 * into it and initialise m_ado, and the test then connects; TearDown disconnects, restores the
 * variable and removes the folder. Results are checked by querying the data again and by reading
 * GetLastError, the trace file and the error log. The file tests replace the clock, so that
 * retries can be counted without real waiting.
 */
#include "foundation/KvcAdo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/PostgresServer.h"

namespace {

namespace fs = std::filesystem;
using tw::test::PostgresServer;

// A file that cannot be opened reads as an empty text and not as a failure, so a search for an
// unwanted word finds nothing in that case too.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts matches that do not overlap: "aa" occurs once in "aaa". The part must not be empty,
// because the search would then stay at one position and never end.
size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t pos = text.find(part); pos != std::string::npos;
         pos = text.find(part, pos + part.size()))
        ++count;
    return count;
}

// Virtual time for the retries: each sleep moves the tick and may run a hook, such as a
// second connection letting go of its lock.
class StepClock final : public tw::platform::Clock {
public:
    // Wall time stands still; only Tick moves, and only through SleepMs.
    time_t Now() const override { return 1700000000; }
    uint32_t Tick() const override { return m_tick; }
    void SleepMs(uint32_t ms) override {
        // The tick and the record come before the hook, so the hook sees the sleep as done and
        // gets its number counted from 1.
        m_tick += ms;
        m_sleeps.push_back(ms);
        if (m_onSleep) m_onSleep(m_sleeps.size());
    }
    const std::vector<uint32_t>& Sleeps() const { return m_sleeps; }
    std::function<void(size_t)> m_onSleep;

private:
    uint32_t m_tick = 5000;
    std::vector<uint32_t> m_sleeps;
};

// A temporary folder with the database file, the trace file and the debug folder for the
// error log.
class KvcAdoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char folder[] = "/tmp/twado.XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
        m_file = m_folder + "/Stats.mdb";
        fs::create_directory(m_folder + "/kvdebug");
        // The value is copied before setenv, which may invalidate the pointer from getenv. The
        // optional keeps a variable that was not set apart from one set to an empty text, so that
        // TearDown can remove it again.
        if (const char* saved = std::getenv("TARROWIND_DEBUGDIR")) m_savedDebugDir = saved;
        ::setenv("TARROWIND_DEBUGDIR", (m_folder + "/kvdebug").c_str(), 1);
        m_ado.SetClock(&m_clock);
        ASSERT_EQ(m_ado.Init(TraceFile().c_str()), 0);
    }
    void TearDown() override {
        // The connection goes first, so that the database file is closed before its folder is
        // deleted.
        m_ado.Disconnect();
        if (m_savedDebugDir) {
            ::setenv("TARROWIND_DEBUGDIR", m_savedDebugDir->c_str(), 1);
        } else {
            ::unsetenv("TARROWIND_DEBUGDIR");
        }
        // With an error code remove_all does not throw for a folder it cannot remove, so cleaning
        // up does not change the result of a test.
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    std::string TraceFile() const { return m_folder + "/ado.trc"; }
    std::string ErrorLog() const { return ReadFile(m_folder + "/kvdebug/Korvane.log"); }
    std::string JetText() const { return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + m_file; }

    // A failed ASSERT leaves only this helper; the calling test records the failure and goes on
    // with its next line.
    void Exec(const std::string& sql, const KvcAdoParams& params = {}) {
        ASSERT_EQ(m_ado.Execute(sql.c_str(), params, nullptr), 0)
            << sql << ": " << m_ado.GetLastError().c_str();
    }
    void ConnectAndCreate() {
        // Mode 2 opens the database for changes; ReadOnlyConnectionRefusesChanges uses mode 1.
        ASSERT_EQ(m_ado.Connect(JetText().c_str(), 2), 0) << m_ado.GetLastError().c_str();
        Exec(
            "CREATE TABLE ReportData (ID INTEGER PRIMARY KEY AUTOINCREMENT, TimeSecs INTEGER, "
            "TimeString VARCHAR(50), CheckName VARCHAR(255), DataVal DOUBLE, Amount DECIMAL(10,2), "
            "Seen DATETIME, Flag BIT)");
    }
    // Gives a field of the first record, which must exist and hold text. Callers turn numbers into
    // text in the SQL, since GetFieldString returns 0 for a numeric column. The checks are EXPECTs
    // because an ASSERT cannot be used in a function that returns a value. The recordset is left
    // open.
    std::string TextOf(const std::string& sql, const char* field) {
        CKvcString out;
        EXPECT_EQ(m_ado.MoveFirst(sql.c_str()), 1) << m_ado.GetLastError().c_str();
        EXPECT_EQ(m_ado.GetFieldString(field, out), 1) << m_ado.GetLastError().c_str();
        return out.str();
    }

    std::string m_folder;
    std::string m_file;
    std::optional<std::string> m_savedDebugDir;
    // Declared before m_ado and so destroyed after it, because m_ado has been given its address.
    StepClock m_clock;
    CKvcAdo m_ado{"CKvcAdo", 15, 0, 2, 1};
};

TEST(KvcAdoMask, MasksEveryPasswordAttribute) {
    struct Case {
        const char* name;
        const char* text;
        const char* masked;
    };
    // A value becomes four stars whatever its length, while the key keeps its spelling and blanks.
    // Inside braces "}}" stands for one brace, so {a;b}};c} is a single value that ends at the
    // last brace. A key that only begins with the word, such as PasswordHint, is left alone.
    const Case cases[] = {
        {"later attributes are kept", "DSN=Stats;UID=sa;PWD=abc;APP=x",
         "DSN=Stats;UID=sa;PWD=****;APP=x"},
        {"a password at the start", "PWD=abc;DSN=Stats", "PWD=****;DSN=Stats"},
        {"password spelt out, any case", "DSN=x;PassWord=abc", "DSN=x;PassWord=****"},
        {"every password, not only the first", "pwd=a;Password=b;Jet OLEDB:Database Password=c",
         "pwd=****;Password=****;Jet OLEDB:Database Password=****"},
        {"a braced value with ';' inside", "DSN=x;PWD={a;b}};c};UID=u", "DSN=x;PWD=****;UID=u"},
        {"blanks around the key and value", "DSN=x; Pwd = abc ;UID=u", "DSN=x; Pwd = **** ;UID=u"},
        {"an unclosed brace hides the rest", "DSN=x;PWD={abc;UID=u", "DSN=x;PWD=****"},
        {"an empty password", "DSN=x;PWD=;UID=u", "DSN=x;PWD=****;UID=u"},
        {"no password", "DSN=x;UID=u;PasswordHint=h", "DSN=x;UID=u;PasswordHint=h"},
        {"empty text", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKvcString out;
        CKvcAdo::MaskPassword(c.text, out);
        EXPECT_STREQ(out.c_str(), c.masked);
    }
}

TEST_F(KvcAdoTest, ConnectsToTheNamedFileOnce) {
    // This object never gets an Init, so its Connect has to fail before it tries any database.
    CKvcAdo idle("idle", 15, 0, 2, 1);
    EXPECT_EQ(idle.Connect(JetText().c_str(), 2), -1);
    EXPECT_EQ(idle.GetLastError().str(),
              "Unable to connect to [" + JetText() + "]; database not initialized");

    // SetUp made only the folder, so the file does not exist yet and this connect has to create
    // it.
    ASSERT_EQ(m_ado.ConnectMdb(m_file.c_str(), 2), 0) << m_ado.GetLastError().c_str();
    EXPECT_TRUE(fs::exists(m_file)) << "the file keeps its name, .mdb included";
    EXPECT_EQ(m_ado.IsConnected(), 1);
    EXPECT_EQ(m_ado.IsRecordsetClosed(), 1);

    const std::string second = JetText() + ";Jet OLEDB:Database Password=Other-Secret";
    // Connecting again while connected returns 0 and keeps the first connection; only the error
    // text tells that the new text was not used. That message quotes the second text, so it has to
    // be masked as well.
    EXPECT_EQ(m_ado.Connect(second.c_str(), 2), 0);
    EXPECT_EQ(m_ado.GetLastError().str(),
              "Unable to connect to [" + JetText() +
                  ";Jet OLEDB:Database Password=****]; there's already a connection opened");
    // The stored text is still that of ConnectMdb, which shows that the second Connect did not
    // replace it.
    EXPECT_STREQ(m_ado.GetMaskedConnectionString().c_str(),
                 ("DRIVER={Microsoft Access Driver (*.mdb)};dbq=" + m_file).c_str());
    Exec("CREATE TABLE t (ID INTEGER PRIMARY KEY)");  // the first connection is still open

    m_ado.Disconnect();
    EXPECT_EQ(m_ado.IsConnected(), 0);
    EXPECT_EQ(m_ado.Execute("SELECT 1", nullptr), -1);
    EXPECT_STREQ(m_ado.GetLastError().c_str(), KvcAdoText::kExecuteNotConnected);
    EXPECT_EQ(m_ado.MoveFirst("SELECT 1"), -1);
    EXPECT_STREQ(m_ado.GetLastError().c_str(), KvcAdoText::kMoveFirstNotConnected);

    // The folders in this path do not exist, so the file cannot be created even in mode 2.
    const std::string missing = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + m_folder +
                                "/no/such/folder/x.mdb;Jet OLEDB:Database Password=Hidden-Pass";
    EXPECT_EQ(m_ado.Connect(missing.c_str(), 2), -1);
    // rfind with position 0 tests for a beginning: it gives 0 only when the message starts with
    // this text.
    EXPECT_EQ(m_ado.GetLastError().str().rfind("Unable to connect [", 0), 0u)
        << m_ado.GetLastError().c_str();
    EXPECT_EQ(m_ado.GetLastError().str().find("Hidden-Pass"), std::string::npos);
    EXPECT_EQ(m_ado.IsInitialized(), 1) << "a failed connect can be tried again";
    // The same object connects after the failure without another Init.
    EXPECT_EQ(m_ado.ConnectMdb(m_file.c_str(), 1), 0);

    CKvcAdo directory("dir", 15, 0, 2, 1);
    ASSERT_EQ(directory.Init(""), 0);
    directory.SetProvider("ADsDSOObject");
    // The provider set above decides here: the connect has to fail, and the message has to name
    // that provider.
    EXPECT_EQ(directory.Connect("Active Directory Provider", 2), -1);
    EXPECT_NE(directory.GetLastError().str().find("ADsDSOObject"), std::string::npos);

    const std::string trace = ReadFile(TraceFile());
    // Finding the success message shows that the trace was written and read, which gives the three
    // searches for absent words their meaning.
    EXPECT_NE(trace.find("successfully established"), std::string::npos);
    EXPECT_EQ(trace.find("Other-Secret"), std::string::npos);
    EXPECT_EQ(trace.find("Hidden-Pass"), std::string::npos);
    EXPECT_EQ(ErrorLog().find("Hidden-Pass"), std::string::npos);
}

TEST_F(KvcAdoTest, FieldTypesFollowTheColumns) {
    ConnectAndCreate();
    Exec(
        "INSERT INTO ReportData (TimeSecs, TimeString, CheckName, DataVal, Amount, Seen, Flag) "
        "VALUES (1700000000, '2023-11-14', NULL, -2.75, 12.5, '2024-03-01 10:00:00', 1)");
    // MAX makes this a query with one result record, and SQLite takes the plain columns from the
    // record that holds the maximum. It adds a column that has no declared type.
    ASSERT_EQ(m_ado.MoveFirst("SELECT *, MAX(ID) AS maxid FROM ReportData"), 1)
        << m_ado.GetLastError().c_str();

    struct Case {
        const char* field;
        int stringResult;
        const char* text;
        int longResult;
        long number;
    };
    // Text and number are asked of each field, since a field can answer one, both or neither. Only
    // the null column answers both. The double -2.75 gives -2 and not -3, and the decimal 12.5
    // gives 12.
    const Case cases[] = {
        {"TimeSecs", 0, "", 1, 1700000000},     // an integer column is no text
        {"timestring", 1, "2023-11-14", 0, 0},  // names without case; a text is no number
        {"CheckName", 1, "", 1, 0},             // null reads as empty and as 0
        {"DataVal", 0, "", 1, -2},              // a double is cut toward zero
        {"Amount", 0, "", 1, 12},               // a decimal gives its whole part
        {"Seen", 0, "", 0, 0},                  // a date is neither
        {"Flag", 0, "", 0, 0},                  // a yes/no value is neither
        {"maxid", 0, "", 1, 1},                 // an expression takes its value's type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Both outputs start with values no case expects, so a call that returns 0 without
        // clearing its output is noticed.
        CKvcString text = "stale";
        long number = 99;
        EXPECT_EQ(m_ado.GetFieldString(c.field, text), c.stringResult);
        EXPECT_STREQ(text.c_str(), c.text);
        EXPECT_EQ(m_ado.GetFieldLong(c.field, number), c.longResult);
        EXPECT_EQ(number, c.number);
    }
    CKvcString text;
    // An unknown field gives the same 0 as a field of another type, but leaves an error text with
    // the field's name.
    EXPECT_EQ(m_ado.GetFieldString("Nope", text), 0);
    EXPECT_NE(m_ado.GetLastError().str().find("Get field [Nope] failed, error 0x"),
              std::string::npos);
    EXPECT_EQ(m_ado.GetField("Nope").kind, KvcAdoValue::Kind::Empty);
}

TEST_F(KvcAdoTest, CursorEndsAndCloses) {
    ConnectAndCreate();
    // An empty result is 0 and not an error, and the recordset is closed at once. MoveNext then
    // gives -1, which differs from the 0 for reaching the end.
    EXPECT_EQ(m_ado.MoveFirst("SELECT * FROM ReportData"), 0);
    EXPECT_EQ(m_ado.IsRecordsetClosed(), 1);
    EXPECT_EQ(m_ado.MoveNext(), -1);
    EXPECT_STREQ(m_ado.GetLastError().c_str(), KvcAdoText::kMoveNextNotOpen);

    for (int i = 1; i <= 3; ++i)
        Exec("INSERT INTO ReportData (TimeSecs) VALUES (?)", {KvcAdoValue::MakeInteger(i)});
    ASSERT_EQ(m_ado.MoveFirst("SELECT TimeSecs FROM ReportData ORDER BY ID"), 1);
    long value = 0, sum = 0;
    int rc = 1;
    // MoveFirst and MoveNext return 1 while there is a current record. The three records add up to
    // 1 + 2 + 3 = 6, then MoveNext returns 0 and closes the recordset, which is why CloseRecordset
    // fails further down.
    while (rc == 1) {
        ASSERT_EQ(m_ado.GetFieldLong("TimeSecs", value), 1);
        sum += value;
        rc = m_ado.MoveNext();
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sum, 6);
    EXPECT_EQ(m_ado.IsRecordsetOpen(), 0);
    EXPECT_EQ(m_ado.MoveFirst("SELECT nosuch FROM ReportData"), -1);
    EXPECT_EQ(m_ado.GetLastError().str().rfind("MoveFirst failed, error 0x", 0), 0u)
        << m_ado.GetLastError().c_str();
    EXPECT_EQ(m_ado.CloseRecordset(), -1) << "already closed";

    const std::string trace = ReadFile(TraceFile());
    EXPECT_NE(trace.find(KvcAdoText::kNoRecords), std::string::npos);
    EXPECT_NE(trace.find(KvcAdoText::kNoMoreRecords), std::string::npos);
}

TEST_F(KvcAdoTest, BoundValuesStayData) {
    ConnectAndCreate();
    // Pasted into the SQL, this text would end the string and the statement and drop the table.
    // Bound to a placeholder it has to be stored, matched in the WHERE clause and read back byte
    // for byte.
    const std::string hostile = "x'); DROP TABLE ReportData; --";
    // Starts at -1, so that the 1 checked below must come from the call.
    long affected = -1;
    ASSERT_EQ(m_ado.Execute("INSERT INTO ReportData (CheckName) VALUES (?)",
                            {KvcAdoValue::MakeText(hostile)}, &affected),
              0);
    EXPECT_EQ(affected, 1);
    ASSERT_EQ(m_ado.MoveFirst("SELECT CheckName FROM ReportData WHERE CheckName = ?",
                              {KvcAdoValue::MakeText(hostile)}),
              1);
    CKvcString name;
    ASSERT_EQ(m_ado.GetFieldString("CheckName", name), 1);
    EXPECT_EQ(name.str(), hostile);
    // A second statement after the semicolon makes the whole call fail; the count taken from
    // sqlite_master then shows that the table is still there.
    EXPECT_EQ(m_ado.Execute("SELECT 1; DROP TABLE ReportData", nullptr), -1)
        << "one statement per call";
    ASSERT_EQ(m_ado.MoveFirst("SELECT count(*) AS n FROM sqlite_master WHERE name = 'ReportData'"),
              1);
    EXPECT_EQ(m_ado.GetFieldString("n", name), 0) << "a count is a number, not a text";
    long tables = 0;
    EXPECT_EQ(m_ado.GetFieldLong("n", tables), 1);
    EXPECT_EQ(tables, 1);
}

TEST_F(KvcAdoTest, SavesTheFieldsThatWereSet) {
    ConnectAndCreate();
    // As the statistics writer adds a row: insert, find its ID, open it, set the fields, save.
    for (int i = 0; i < 2; ++i) Exec("INSERT INTO ReportData ( TimeSecs ) VALUES ( 0 )");
    ASSERT_EQ(m_ado.MoveFirst("Select MAX(ID) as maxid from ReportData"), 1);
    long id = 0;
    ASSERT_EQ(m_ado.GetFieldLong("maxid", id), 1);
    const std::string open = "SELECT * FROM ReportData WHERE ID=" + std::to_string(id);
    // Modify opens the recordset for changes and returns 0 on success, unlike MoveFirst, which
    // returns 1 for a record.
    ASSERT_EQ(m_ado.Modify(open.c_str()), 0) << m_ado.GetLastError().c_str();
    // With a last argument of 0 the change waits in the record and the result is 1. With 1, as for
    // DataVal below, the set also saves every waiting change, and success is 0.
    EXPECT_EQ(m_ado.SetFieldLong("TimeSecs", 1700000123, 0), 1);
    // The value holds a quote, a euro sign as three UTF-8 bytes and a percent sign, all of which
    // have to survive the generated update. The field name is found without regard to case.
    EXPECT_EQ(m_ado.SetFieldString("checkname", "it's \xE2\x82\xAC 100%", 0), 1);
    // An unknown field is refused without losing the two changes already waiting, which the checks
    // below find saved.
    EXPECT_EQ(m_ado.SetFieldString("Nope", "x", 0), 0);
    EXPECT_STREQ(m_ado.GetLastError().c_str(),
                 "Get field [Nope] failed, field not available in recordset");
    ASSERT_EQ(m_ado.SetField("DataVal", KvcAdoValue::MakeReal(0.5), 1), 0)
        << m_ado.GetLastError().c_str();

    ASSERT_EQ(m_ado.MoveFirst("SELECT TimeSecs, CheckName, DataVal FROM ReportData ORDER BY ID"),
              1);
    long secs = -1;
    EXPECT_EQ(m_ado.GetFieldLong("TimeSecs", secs), 1);
    EXPECT_EQ(secs, 0) << "the other row is untouched";
    ASSERT_EQ(m_ado.MoveNext(), 1);
    EXPECT_EQ(m_ado.GetFieldLong("TimeSecs", secs), 1);
    EXPECT_EQ(secs, 1700000123);
    CKvcString name;
    EXPECT_EQ(m_ado.GetFieldString("CheckName", name), 1);
    EXPECT_STREQ(name.c_str(), "it's \xE2\x82\xAC 100%");

    // Moving on from a changed record saves it.
    ASSERT_EQ(m_ado.Modify("SELECT * FROM ReportData ORDER BY ID"), 0);
    EXPECT_EQ(m_ado.SetFieldLong("TimeSecs", 7, 0), 1);
    // There are two records, so the move succeeds with 1, and the 7 set on the first one is
    // written on the way.
    ASSERT_EQ(m_ado.MoveNext(), 1);
    EXPECT_EQ(TextOf("SELECT CAST(TimeSecs AS TEXT) AS s FROM ReportData ORDER BY ID LIMIT 1", "s"),
              "7");
}

TEST_F(KvcAdoTest, SavesWithoutAPrimaryKeyOnlyWhenTheRecordIsUnique) {
    ASSERT_EQ(m_ado.Connect(JetText().c_str(), 2), 0);
    // ID is a plain column here, so a record can only be found again by the values it had when it
    // was read.
    Exec("CREATE TABLE Checks (ID INTEGER, CheckTypeID INTEGER, Host VARCHAR(255))");
    // Host is NULL, and in SQL a comparison with = NULL is never true, so finding this record
    // again needs a test for NULL.
    Exec("INSERT INTO Checks (ID, CheckTypeID, Host) VALUES (5, 1, NULL)");
    Exec("INSERT INTO Checks (ID, CheckTypeID, Host) VALUES (6, 1, NULL)");
    Exec("INSERT INTO Checks (ID, CheckTypeID, Host) VALUES (7, 1, 'twin'), (7, 1, 'twin')");

    ASSERT_EQ(m_ado.Modify("SELECT * FROM Checks WHERE ID=5"), 0);
    EXPECT_EQ(m_ado.SetFieldString("Host", "server-a", 1), 0) << m_ado.GetLastError().c_str();
    // group_concat leaves out NULLs, so coalesce shows the untouched Host of record 6 as a dash.
    // Ordering by rowid keeps the order of insertion.
    EXPECT_EQ(TextOf("SELECT group_concat(coalesce(Host, '-'), ',') AS h FROM (SELECT Host FROM "
                     "Checks ORDER BY rowid)",
                     "h"),
              "server-a,-,twin,twin");

    // The two records with ID 7 are equal in every column, so an update by old values would hit
    // both. The save has to be refused, and both hosts stay as they were.
    ASSERT_EQ(m_ado.Modify("SELECT * FROM Checks WHERE ID=7"), 0);
    EXPECT_EQ(m_ado.SetFieldString("Host", "one of two", 1), -1);
    EXPECT_NE(m_ado.GetLastError().str().find("2 records hold the values"), std::string::npos)
        << m_ado.GetLastError().c_str();
    EXPECT_EQ(TextOf("SELECT count(*) || '' AS n FROM Checks WHERE Host = 'twin'", "n"), "2");

    // A join has no single table to write to, so the save fails although the field itself could be
    // set.
    ASSERT_EQ(m_ado.Modify("SELECT c.ID FROM Checks c JOIN Checks d ON c.ID = d.ID"), 0);
    EXPECT_EQ(m_ado.SetFieldLong("ID", 1, 1), -1);
    EXPECT_EQ(m_ado.GetLastError().str().rfind("Update failed, error 0x", 0), 0u)
        << m_ado.GetLastError().c_str();
    EXPECT_EQ(m_ado.RsSave(), -1) << "the change is still pending";
    EXPECT_EQ(m_ado.CloseRecordset(), 0) << "closing drops the change, with a warning";
    EXPECT_NE(ErrorLog().find("Close failed"), std::string::npos);
}

TEST_F(KvcAdoTest, ReadOnlyConnectionRefusesChanges) {
    ConnectAndCreate();
    Exec("INSERT INTO ReportData (TimeSecs) VALUES (1)");
    // Needed before the mode can change, because a Connect on an open connection keeps the one it
    // has.
    m_ado.Disconnect();
    ASSERT_EQ(m_ado.Connect(JetText().c_str(), 1), 0);
    ASSERT_EQ(m_ado.Modify("SELECT * FROM ReportData"), 0);
    // Opening for changes still works in mode 1; the refusal comes when the field is set. The 0
    // means that the field was not set, although saving was asked for, so the error text is
    // checked as well.
    EXPECT_EQ(m_ado.SetFieldLong("TimeSecs", 2, 1), 0);
    EXPECT_EQ(m_ado.GetLastError().str().rfind("Set field [TimeSecs] failed, error 0x", 0), 0u);
    EXPECT_EQ(m_ado.Execute("DELETE FROM ReportData", nullptr), -1);
}

TEST_F(KvcAdoTest, ExecuteRetriesOnlyABusyDatabase) {
    ConnectAndCreate();
    // A missing table stays missing however often the statement runs, so this must fail on the
    // first try, without a sleep.
    EXPECT_EQ(m_ado.Execute("INSERT INTO nosuch VALUES (1)", nullptr), -1);
    EXPECT_TRUE(m_clock.Sleeps().empty()) << "a missing table is not tried again";
    EXPECT_EQ(m_ado.GetLastError().str(),
              "Execute failed, error 0x00000001 SQL logic error: no such table: nosuch");
    EXPECT_EQ(CountOf(ErrorLog(), "Execute failed"), 1u);

    // This second connection does not get m_clock, so its own calls add nothing to the sleeps
    // counted below.
    CKvcAdo other("other", 15, 0, 2, 1);
    ASSERT_EQ(other.Init(""), 0);
    ASSERT_EQ(other.Connect(JetText().c_str(), 2), 0);
    // In SQLite this takes the write lock at once and holds it until the transaction ends, so an
    // insert from m_ado finds the database busy.
    ASSERT_EQ(other.Execute("BEGIN IMMEDIATE", nullptr), 0);
    EXPECT_EQ(m_ado.Execute("INSERT INTO ReportData (TimeSecs) VALUES (1)", nullptr), -1);
    EXPECT_NE(m_ado.GetLastError().str().find("database is locked"), std::string::npos);
    // Twenty sleeps of 100 ms are two seconds on the step clock, and none of them waits in real
    // time.
    ASSERT_GE(m_clock.Sleeps().size(), 20u);
    for (uint32_t ms : m_clock.Sleeps()) EXPECT_EQ(ms, 100u);
    // The log keeps growing through the test: one line is from the missing table above and one
    // from this insert, however many tries it took.
    EXPECT_EQ(CountOf(ErrorLog(), "Execute failed"), 2u) << "one log line per call, not per try";

    // The lock goes after three tries: the fourth succeeds.
    const size_t before = m_clock.Sleeps().size();
    m_clock.m_onSleep = [&](size_t n) {
        // Sleeps are numbered from the start of the test, so the third one of the next call is
        // before + 3. The commit there frees the lock for the try that follows.
        if (n == before + 3) other.Execute("COMMIT", nullptr);
    };
    // SQLite does not nest transactions, so this failure proves that the first one is open and
    // still holds the lock.
    ASSERT_EQ(other.Execute("BEGIN IMMEDIATE", nullptr), -1) << "still in its transaction";
    EXPECT_EQ(m_ado.Execute("INSERT INTO ReportData (TimeSecs) VALUES (2)", nullptr), 0)
        << m_ado.GetLastError().c_str();
    EXPECT_EQ(m_clock.Sleeps().size(), before + 3);
}

TEST_F(KvcAdoTest, SaveWaitsForALockHeldElsewhere) {
    ConnectAndCreate();
    Exec("INSERT INTO ReportData (TimeSecs) VALUES (1)");
    CKvcAdo other("other", 15, 0, 2, 1);
    ASSERT_EQ(other.Init(""), 0);
    ASSERT_EQ(other.Connect(JetText().c_str(), 2), 0);

    // The record is read before the lock is taken, because an exclusive lock can keep other
    // connections from reading too.
    ASSERT_EQ(m_ado.Modify("SELECT * FROM ReportData WHERE ID=1"), 0);
    ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE", nullptr), 0);
    EXPECT_EQ(m_ado.SetFieldLong("TimeSecs", 2, 1), -1);
    // Two sleeps mean three tries: the first two failures are logged as warnings and the last one
    // as an error.
    EXPECT_EQ(m_clock.Sleeps(), (std::vector<uint32_t>{1000, 1000}));
    const std::string log = ErrorLog();
    EXPECT_EQ(CountOf(log, "(Warning)"), 2u) << log;
    EXPECT_EQ(CountOf(log, "(Error)"), 1u) << log;
    // 5 is SQLite's code for a busy database.
    EXPECT_NE(m_ado.GetLastError().str().find("Update failed, error 0x00000005 database is locked"),
              std::string::npos)
        << m_ado.GetLastError().c_str();

    // The first sleep already ends the other transaction, so the second try can write.
    m_clock.m_onSleep = [&](size_t) { other.Execute("ROLLBACK", nullptr); };
    // The failed save kept the change waiting, so it is saved here without setting the field
    // again.
    EXPECT_EQ(m_ado.RsSave(), 0) << m_ado.GetLastError().c_str();
    EXPECT_EQ(TextOf("SELECT TimeSecs || '' AS s FROM ReportData", "s"), "2");
}

TEST_F(KvcAdoTest, CompactsOverAStaleCopyAndReportsAFailedStep) {
    ConnectAndCreate();
    // 200 texts of 500 bytes fill about 100,000 bytes. Deleting all but one record leaves free
    // pages in the file without shrinking it, which gives Compact something to gain.
    for (int i = 0; i < 200; ++i)
        Exec("INSERT INTO ReportData (CheckName) VALUES (?)",
             {KvcAdoValue::MakeText(std::string(500, 'c'))});
    Exec("DELETE FROM ReportData WHERE ID > 1");
    m_ado.Disconnect();
    const auto before = fs::file_size(m_file);
    // The temporary stream is closed at the end of this statement, so the stale file is complete
    // before Compact meets it.
    std::ofstream(m_file + ".tmp") << "stale copy of an earlier run";

    ASSERT_EQ(m_ado.Compact(m_file.c_str()), 0) << m_ado.GetLastError().c_str();
    EXPECT_LT(fs::file_size(m_file), before);
    EXPECT_FALSE(fs::exists(m_file + ".tmp"));
    // Opening the file again shows that the smaller one is a working database that still has its
    // single record.
    ASSERT_EQ(m_ado.ConnectMdb(m_file.c_str(), 2), 0);
    EXPECT_EQ(TextOf("SELECT count(*) || '' AS n FROM ReportData", "n"), "1");
    m_ado.Disconnect();

    const std::string original = ReadFile(m_file);
    // A folder with a file in it cannot be deleted like a single file, so the step that removes
    // the old copy has to fail.
    fs::create_directory(m_file + ".tmp");
    std::ofstream(m_file + ".tmp/busy") << "x";
    EXPECT_EQ(m_ado.Compact(m_file.c_str()), -1);
    EXPECT_EQ(m_ado.GetLastError().str().rfind("Compact failed, error 0x", 0), 0u);
    EXPECT_NE(m_ado.GetLastError().str().find("cannot remove the stale copy"), std::string::npos)
        << m_ado.GetLastError().c_str();
    // Comparing all the bytes shows that a failure at this step comes before any change to the
    // database file.
    EXPECT_EQ(ReadFile(m_file), original) << "the database stays as it was";
}

// ---- PostgreSQL through psqlODBC ------------------------------------------------------------

class KvcAdoPostgresTest : public tw::test::PostgresTest {
protected:
    void SetUp() override {
        PostgresTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        char folder[] = "/tmp/twadopg.XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
        fs::create_directory(m_folder + "/kvdebug");
        if (const char* saved = std::getenv("TARROWIND_DEBUGDIR")) m_savedDebugDir = saved;
        ::setenv("TARROWIND_DEBUGDIR", (m_folder + "/kvdebug").c_str(), 1);
        // No step clock is set in this fixture, so a wait in these tests would take real time.
        ASSERT_EQ(m_ado.Init((m_folder + "/ado.trc").c_str()), 0);
    }
    void TearDown() override {
        m_ado.Disconnect();
        // An empty folder name means that SetUp ended before it touched the environment variable,
        // so there is nothing to restore or remove.
        if (m_folder.empty()) return;
        if (m_savedDebugDir) {
            ::setenv("TARROWIND_DEBUGDIR", m_savedDebugDir->c_str(), 1);
        } else {
            ::unsetenv("TARROWIND_DEBUGDIR");
        }
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    std::string m_folder;
    std::optional<std::string> m_savedDebugDir;
    CKvcAdo m_ado{"CKvcAdo", 15, 0, 2, 1};
};

TEST_F(KvcAdoPostgresTest, QueriesTypedFieldsAndSaves) {
    ASSERT_EQ(m_ado.Connect(Server().DsnText().c_str(), 2), 0) << m_ado.GetLastError().c_str();
    // The user name stays readable in the masked text; only the password is replaced.
    EXPECT_EQ(m_ado.GetMaskedConnectionString().str(),
              std::string("DSN=twpg;UID=") + PostgresServer::kUser + ";PWD=****");
    ASSERT_EQ(
        m_ado.Execute("CREATE TABLE GraphData (ID serial PRIMARY KEY, TimeSecs int, Total bigint, "
                      "Amount numeric(12,3), DataVal double precision, CheckName varchar(255))",
                      nullptr),
        0)
        << m_ado.GetLastError().c_str();
    // 6000000000 does not fit in 32 bits, so it shows that the full 64 bits are bound and read.
    // The numeric column is given as text, which keeps its decimals exact.
    ASSERT_EQ(
        m_ado.Execute("INSERT INTO GraphData (TimeSecs, Total, Amount, DataVal, CheckName) VALUES "
                      "(?, ?, ?, ?, ?)",
                      {KvcAdoValue::MakeInteger(1700000000), KvcAdoValue::MakeInteger(6000000000LL),
                       KvcAdoValue::MakeText("-41.750"), KvcAdoValue::MakeReal(9.99),
                       KvcAdoValue::MakeText("web \xC3\xA9 'quoted'")},
                      nullptr),
        0)
        << m_ado.GetLastError().c_str();

    ASSERT_EQ(m_ado.MoveFirst("SELECT * FROM GraphData"), 1) << m_ado.GetLastError().c_str();
    // Fractions are cut toward zero as with the file database: -41.750 gives -41 and 9.99 gives 9.
    // The name "total" is found although the table was created with "Total".
    const std::pair<const char*, long> numbers[] = {
        {"TimeSecs", 1700000000}, {"total", 6000000000L}, {"Amount", -41}, {"DataVal", 9}};
    for (const auto& [field, expected] : numbers) {
        SCOPED_TRACE(field);
        long value = 0;
        EXPECT_EQ(m_ado.GetFieldLong(field, value), 1);
        EXPECT_EQ(value, expected);
        CKvcString text;
        EXPECT_EQ(m_ado.GetFieldString(field, text), 0) << "a number is no text";
    }
    CKvcString name;
    EXPECT_EQ(m_ado.GetFieldString("CheckName", name), 1);
    // The accented letter comes back as its two UTF-8 bytes, and the quotes are unchanged.
    EXPECT_STREQ(name.c_str(), "web \xC3\xA9 'quoted'");
    EXPECT_EQ(m_ado.MoveNext(), 0);

    ASSERT_EQ(m_ado.Modify("SELECT * FROM GraphData WHERE ID=1"), 0)
        << m_ado.GetLastError().c_str();
    EXPECT_EQ(m_ado.SetFieldLong("TimeSecs", 1700000999, 0), 1);
    // This call saves the waiting TimeSecs together with the name, and the query below checks that
    // number.
    ASSERT_EQ(m_ado.SetFieldString("CheckName", "renamed", 1), 0) << m_ado.GetLastError().c_str();
    ASSERT_EQ(m_ado.MoveFirst("SELECT TimeSecs, CheckName FROM GraphData WHERE ID=1"), 1);
    long secs = 0;
    EXPECT_EQ(m_ado.GetFieldLong("TimeSecs", secs), 1);
    EXPECT_EQ(secs, 1700000999);

    EXPECT_EQ(m_ado.Execute("SELECT * FROM nosuch", nullptr), -1);
    EXPECT_EQ(m_ado.GetLastError().str().rfind("Execute failed, error 0x", 0), 0u);
    // 42P01 is PostgreSQL's code for a table that does not exist; the message has to carry it
    // beside the error number.
    EXPECT_NE(m_ado.GetLastError().str().find("SQLSTATE 42P01"), std::string::npos)
        << m_ado.GetLastError().c_str();
}

TEST_F(KvcAdoPostgresTest, FailedLogOnShowsNoPassword) {
    const std::string wrong = "Not-The-Pass-99";
    // The wrong password is tried in both forms of connection text, by DSN and by driver, since
    // each has to be masked.
    for (const std::string& text : {Server().DsnText(wrong), Server().DriverText(wrong)}) {
        // Ten characters are enough to name the form in a failure message: the DSN text begins
        // with "DSN=twpg;U".
        SCOPED_TRACE(text.substr(0, 10));
        EXPECT_EQ(m_ado.Connect(text.c_str(), 2), -1);
        const std::string error = m_ado.GetLastError().str();
        EXPECT_EQ(error.rfind("Unable to connect [", 0), 0u) << error;
        // The server's own reason must still be in the message, so masking may not simply drop the
        // details.
        EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
        EXPECT_NE(error.find("=****"), std::string::npos) << error;
        EXPECT_EQ(error.find(wrong), std::string::npos) << error;
    }
    const std::string trace = ReadFile(m_folder + "/ado.trc");
    const std::string log = ReadFile(m_folder + "/kvdebug/Korvane.log");
    // Finding the failure in the log shows that the file was written, so the search for the
    // password below has something to look through.
    EXPECT_NE(log.find("Unable to connect"), std::string::npos);
    EXPECT_EQ(trace.find(wrong), std::string::npos);
    EXPECT_EQ(log.find(wrong), std::string::npos);
}

}  // namespace
