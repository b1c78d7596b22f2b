// The database checks: the comparison of a query's response, the ODBC probe and the query
// check against private PostgreSQL (psqlODBC) and MariaDB (Connector/ODBC) servers and SQLite
// files (libsqliteodbc and the database-file back end), and the probe library's failures to
// load.
#include "kernel/checks/WThreadCheckMsDb.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "kernel/checks/MsDbCheckSettings.h"
#include "kernel/checks/tests/OdbcSources.h"
#include "kernel/checks/tests/RunnerCheckFixture.h"
#include "tests/support/SilentListener.h"

namespace {

using checktest::OdbcSources;
using checktest::ReadWholeFile;
using tw::test::MariaDbServer;
using tw::test::PostgresServer;

// Calls MatchResponse directly, with no thread and no database. Each row gives a response, one or
// two expected values and their operator codes. The result has three values: Mismatch means that a
// value could not be compared at all, which is kept apart from NotMatched, a comparison that was
// made and failed.
TEST(MsDbCompare, ValuesAndConditions) {
    struct Case {
        const char* behaviour;
        const char* response;
        // Two conditions are written into one string with "||" between them. In "1||4" with
        // operators "5||3" and response 5, the first condition 5 > 1 holds and the second 5 < 4
        // does not.
        const char* expected;
        // The codes are 1 equal, 2 not equal, 3 less, 4 less or equal, 5 greater and 6 greater or
        // equal. The rows also pin down that 7 and an empty string count as equality.
        const char* operators;
        // Becomes the node's Text6. In these rows the second character turns on AND and the third
        // OR, so "011" asks for both and AND decides. With neither set, only the first condition
        // is judged, even if the second value could not be compared.
        const char* options;
        // 1 compares the values as numbers, 2 as text. As numbers 10 is greater than 9, while a
        // comparison of the text would put "10" first.
        int32_t mode;
        MsDbMatch match;
    };
    const Case cases[] = {
        {"a number equal to the expected 0", "0", "0", "1", "", 1, MsDbMatch::Matched},
        {"an empty expected number cannot be compared", "5", "", "1", "", 1, MsDbMatch::Mismatch},
        {"a response that is no number cannot be compared", "abc", "5", "1", "", 1,
         MsDbMatch::Mismatch},
        {"1.5 is more than 1", "1.5", "1", "1", "", 1, MsDbMatch::NotMatched},
        {"12.75 is greater than 12", "12.75", "12", "5", "", 1, MsDbMatch::Matched},
        {"12.75 is less than 12.8", "12.75", "12.8", "3", "", 1, MsDbMatch::Matched},
        {"decimals equal in another form", "12.750", "12.75", "1", "", 1, MsDbMatch::Matched},
        {"0.0 is the number 0", "0.0", "0", "1", "", 1, MsDbMatch::Matched},
        {"a number with text behind it cannot be compared", "12abc", "12", "1", "", 1,
         MsDbMatch::Mismatch},
        {"numbers compare by value, not as text", "10", "9", "5", "", 1, MsDbMatch::Matched},
        {"an empty operator is equality", "7", "7", "", "", 1, MsDbMatch::Matched},
        {"operator 7 is equality", "7", "8", "7", "", 1, MsDbMatch::NotMatched},
        {"not equal", "7", "8", "2", "", 1, MsDbMatch::Matched},
        {"less or equal", "8", "8", "4", "", 1, MsDbMatch::Matched},
        {"greater or equal fails below", "7", "8", "6", "", 1, MsDbMatch::NotMatched},
        {"text ignores case and blanks at both ends", "  Alpha ", "ALPHA", "1", "", 2,
         MsDbMatch::Matched},
        {"text compares byte-wise", "abc", "abd", "3", "", 2, MsDbMatch::Matched},
        {"without AND or OR the second condition is not read", "5", "5||x", "1||1", "000", 1,
         MsDbMatch::Matched},
        {"AND of both", "5", "1||9", "5||3", "010", 1, MsDbMatch::Matched},
        {"AND with one false", "5", "1||4", "5||3", "010", 1, MsDbMatch::NotMatched},
        {"OR with one true", "5", "1||4", "5||3", "001", 1, MsDbMatch::Matched},
        {"AND wins over OR", "5", "1||4", "5||3", "011", 1, MsDbMatch::NotMatched},
        {"a second value that is no number", "5", "1||x", "5||3", "001", 1, MsDbMatch::Mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node;
        // The options go through a node and FromNode instead of straight into the call, so the
        // table also tests how Text6 is split into Both and Either.
        node.Cfg.Function.Text6.Set(c.options);
        const MsDbQueryCheckSettings query = MsDbQueryCheckSettings::FromNode(node);
        EXPECT_EQ(CWThreadCheckMsDb::MatchResponse(c.response, c.expected, c.operators, query.Both,
                                                   query.Either, c.mode),
                  c.match);
    }
}

// Shared fixture for the tests that need database servers. A test calls Start to get a check
// thread, hands it nodes one after another and judges the nodes that come back; TearDown then
// stops the thread and waits for the database calls it left behind.
class MsDbCheckTest : public checktest::RunnerCheckTest {
protected:
    static constexpr const char* kThreadName = "CWThreadCheckMsDb000";

    // FAIL and GTEST_SKIP both return from this function, so the seeding below runs only when the
    // data sources could be set up.
    void SetUp() override {
        checktest::RunnerCheckTest::SetUp();
        const std::string& reason = OdbcSources::Instance().Reason();
        if (!reason.empty()) {
            // On a CI machine missing servers have to fail the run. If the tests were skipped
            // there, a broken installation would look like a passing suite.
            if (tw::test::UnderCi()) {
                FAIL() << reason;
            } else {
                GTEST_SKIP() << reason;
            }
        }
        SeedPostgres();
    }
    void TearDown() override {
        // The pointer is still null when SetUp skipped the test or when the test did not call
        // Start, because googletest runs TearDown in those cases too.
        if (m_thread) m_thread->Stop(checktest::kLongWaitMs);
        // An abandoned call ends at the driver's own time-out or when its listener closes; it
        // must not run on into the process's exit.
        EXPECT_TRUE(checktest::WaitUntil([] { return CWThreadCheckMsDb::RunningCalls() == 0; }))
            << CWThreadCheckMsDb::RunningCalls() << " database calls still run";
    }

    // Creates a new check thread and sets its library and limits before it starts. The limits are
    // in seconds. An ODBC check gives up after connectionTimeout alone, a query check after both
    // added together: with 1 and 1 the tests below expect "within 1 seconds" and "within 2
    // seconds". A second call destroys the previous thread object, so stop that thread first.
    void Start(const char* library = TW_ODBCPROBE_PATH, long commandTimeout = 30,
               long connectionTimeout = 15, bool driverTimeouts = true) {
        m_thread = std::make_unique<CWThreadCheckMsDb>(0, kThreadName);
        m_thread->SetProbeLibraryPath(library);
        m_thread->SetCommandTimeout(commandTimeout);
        m_thread->SetConnectionTimeout(connectionTimeout);
        m_thread->SetDriverTimeouts(driverTimeouts);
        StartOnRealClock(*m_thread);
    }

    // Runs one statement over a connection of its own, apart from the check thread, to prepare
    // tables. It returns void because the ASSERT macros need that; a failed one ends this function
    // but not its caller.
    static void Execute(const std::string& connection, const char* sql) {
        CKvcAdo ado("seed", 15, 30, 2, 1);
        ASSERT_EQ(ado.Init(""), 0);
        ASSERT_EQ(ado.Connect(connection.c_str(), 0), 0) << ado.GetLastError().c_str();
        ASSERT_EQ(ado.Execute(sql, nullptr), 0) << ado.GetLastError().c_str();
        ado.Disconnect();
    }
    // Fills the PostgreSQL table once per process. The flag matters for the INSERT, which would
    // add another row for each test, while the CREATE could be repeated without effect. The query
    // cases rely on this row: id 42, name 'Alpha'.
    static void SeedPostgres() {
        static bool seeded = false;
        if (seeded) return;
        Execute(OdbcSources::Instance().Postgres().DriverText(),
                "CREATE TABLE IF NOT EXISTS probe (id INTEGER, name VARCHAR(20))");
        Execute(OdbcSources::Instance().Postgres().DriverText(),
                "INSERT INTO probe VALUES (42, 'Alpha')");
        seeded = true;
    }

    // Builds an ODBC check: the data source in Text7, the user in Text1 and the password in Text3.
    // The password is stored scrambled, so the check must unscramble it before the driver can log
    // on with it.
    static CTwNode OdbcNode(const char* source, const char* user, const char* password) {
        CTwNode node = checktest::MakeCheck(3, TW_CHECK_ODBC);
        node.Cfg.Function.Text7 = source;
        node.Cfg.Function.Text1 = user;
        node.Cfg.Function.Text3 = TwScramblePassword(password).c_str();
        return node;
    }
    // Builds a query check with one connection string, which may hold a password marker that the
    // check replaces by the password from Text3. Text6 is not set here, so a test that wants AND
    // or OR has to add it to the returned node.
    static CTwNode QueryNode(const char* connection, const char* password, const char* sql,
                             const char* field, const char* expected, const char* operators,
                             const char* numeric) {
        CTwNode node = checktest::MakeCheck(4, TW_CHECK_DATABASE_QUERY);
        node.Cfg.Function.Text7 = connection;
        node.Cfg.Function.Text3 = TwScramblePassword(password).c_str();
        node.Cfg.Function.Text8 = sql;
        node.Cfg.Function.Text9 = field;
        node.Cfg.Function.Text10 = expected;
        node.Cfg.Function.Text11 = operators;
        // "1" reads the field as a number, "0" as text. This also decides whether a missing field
        // is reported as a "Number field" or a "Text field".
        node.Cfg.Function.Text12 = numeric;
        return node;
    }

    struct OdbcCase {
        const char* behaviour;
        const char* source;
        const char* password;
        int32_t state;
        // Held as std::string, unlike its neighbours, because the tests join the prefix for
        // failures at run time.
        std::string explanation;  // the start of it
        // May be empty: a search for an empty string succeeds at position 0, so such a case makes
        // no demand on the cause.
        const char* cause;        // in the explanation
    };
    // Each case through the thread, the password never in the explanation.
    void ExpectOdbcCases(const std::vector<OdbcCase>& cases, const char* user) {
        // All the cases run on the same thread in the order given, so a failed logon must not
        // spoil the check after it.
        for (const OdbcCase& c : cases) {
            SCOPED_TRACE(c.behaviour);
            std::unique_ptr<CTwNode> result =
                HandOff(*m_thread, OdbcNode(c.source, user, c.password));
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->Srvc.Result.Result, c.state);
            const std::string explanation = result->Srvc.Result.Explanation.str();
            // rfind with position 0 can match only at the very start, which makes this a "begins
            // with" test that does not scan the rest of the text.
            EXPECT_EQ(explanation.rfind(c.explanation, 0), 0u) << explanation;
            EXPECT_NE(explanation.find(c.cause), std::string::npos) << explanation;
            // A success has to carry exactly the fixed text, with nothing from the driver behind
            // it; the prefix test above would let extra text through.
            if (c.state == kCheckStateSuccess) {
                EXPECT_EQ(explanation, kMsDbTextRunning);
            }
            // A case for this function needs a password that is not empty. An empty one would be
            // found at position 0 and fail the test whatever the explanation says.
            EXPECT_EQ(explanation.find(c.password), std::string::npos) << explanation;
            // An ODBC check only tries the connection, so it has no value to report, on success or
            // on failure.
            EXPECT_STREQ(result->Srvc.Result.Data.c_str(), "");
        }
    }

    struct QueryCase {
        const char* behaviour;
        const char* connection;
        const char* password;
        const char* sql;
        const char* field;
        const char* expected;
        const char* operators;
        const char* numeric;
        int32_t state;
        // The field's value as it was read, also when the comparison fails: 42 judged against
        // "greater than 50" is an error with "42" in Data. It is empty when no value was reached,
        // as with a missing field, no record or a refused logon.
        const char* data;
        // An empty string here means that the wording is left to the driver or server. The
        // separate test for a text that is not empty still requires some explanation.
        const char* explanation;  // the start of it
    };
    // Query counterpart of ExpectOdbcCases. It also runs its cases in sequence on one thread, so
    // queries over different connection strings follow each other there.
    void ExpectQueryCases(const std::vector<QueryCase>& cases) {
        for (const QueryCase& c : cases) {
            SCOPED_TRACE(c.behaviour);
            std::unique_ptr<CTwNode> result =
                HandOff(*m_thread, QueryNode(c.connection, c.password, c.sql, c.field, c.expected,
                                             c.operators, c.numeric));
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->Srvc.Result.Result, c.state);
            EXPECT_STREQ(result->Srvc.Result.Data.c_str(), c.data);
            const std::string explanation = result->Srvc.Result.Explanation.str();
            EXPECT_EQ(explanation.rfind(c.explanation, 0), 0u) << explanation;
            EXPECT_FALSE(explanation.empty());
            // The SQLite source has no password, and a search for "" would succeed at once. The
            // control character takes its place as something that the explanations do not contain.
            EXPECT_EQ(explanation.find(c.password[0] != '\0' ? c.password : "\x01"),
                      std::string::npos)
                << explanation;
        }
    }

    // Null until Start. The fixture owns the thread object, and its TearDown stops the thread
    // before the object is destroyed.
    std::unique_ptr<CWThreadCheckMsDb> m_thread;
};

// A failed connection must give kCheckStateError and the driver's own reason behind a fixed
// prefix. The causes looked for come from different layers: the server refuses the password, the
// network refuses the port, and the driver manager answers IM002 for a source it does not know.
TEST_F(MsDbCheckTest, TheOdbcProbeConnectsAndNamesTheCauseWithoutThePassword) {
    // Tracing is turned on so that the log can be searched for passwords after the cases;
    // explanations are not the only place where one could leak.
    TraceThread(kMsDbTraceValue);
    Start();
    const char* user = PostgresServer::kUser;
    const char* password = PostgresServer::kPassword;
    const std::string notRunning = std::string(kMsDbTextNotRunning) + ": ";
    ExpectOdbcCases(
        {
            {"a running server", OdbcSources::kPg, password, kCheckStateSuccess, kMsDbTextRunning,
             ""},
            {"a wrong password", OdbcSources::kPg, "Wrong-Pass-913", kCheckStateError, notRunning,
             "password authentication failed"},
            {"a server that is not running", OdbcSources::kPgDown, password, kCheckStateError,
             notRunning, "Connection refused"},
            {"an unknown data source", "twnowhere", password, kCheckStateError, notRunning,
             "[IM002]"},
            {"an SQLite data source", OdbcSources::kLite, password, kCheckStateSuccess,
             kMsDbTextRunning, ""},
        },
        user);
    const std::string trace = ReadWholeFile(m_trace);
    // Shows that the trace really recorded these checks. Without this, the two searches for
    // passwords below would also pass on an empty file.
    EXPECT_NE(trace.find("ODBCCheckDatabase DSN=[twpg]"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(password), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Wrong-Pass-913"), std::string::npos) << trace;
}

// Calls the probe library's exported functions directly, without a check thread, to see the raw
// buffer that the library fills. This shows that the masking is done in the library itself, before
// any caller sees the text.
TEST_F(MsDbCheckTest, TheProbesBufferHoldsTheDiagnosticWithThePasswordMasked) {
    OdbcSources::Instance();
    void* module = ::dlopen(TW_ODBCPROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    // The three functions are looked up by name, so their exported names and signatures are a
    // contract between the library and whoever loads it.
    auto initialize = reinterpret_cast<OdbcProbeInitializeFn>(::dlsym(module, "ODBCInitialize"));
    auto check = reinterpret_cast<OdbcProbeCheckDatabaseFn>(::dlsym(module, "ODBCCheckDatabase"));
    auto shutdown = reinterpret_cast<OdbcProbeShutdownFn>(::dlsym(module, "ODBCShutdown"));
    ASSERT_TRUE(initialize && check && shutdown);
    int32_t handle = 0;
    // The handle comes back through the pointer, and 0 means that there is none. Each later call
    // must pass it.
    initialize(0, &handle);
    ASSERT_NE(handle, 0);
    // The server names the refused user, which here is the password too.
    char buffer[512] = {};
    // A result other than 0 means that the connection failed and that the buffer holds the reason.
    // The size passed is 511, one less than the array.
    EXPECT_NE(check(handle, OdbcSources::kPg, "Zebra-77", "Zebra-77", buffer, 511), 0);
    const std::string text = buffer;
    EXPECT_NE(text.find("****"), std::string::npos) << text;
    EXPECT_EQ(text.find("Zebra-77"), std::string::npos) << text;
    // With a size of 511 the text may have at most 510 characters, which leaves room for the
    // terminating zero within the size that was passed.
    EXPECT_LE(text.size(), 510u);
    // The same handle must still work after a refused logon, this time with the right user and
    // password, and report 0.
    EXPECT_EQ(check(handle, OdbcSources::kPg, PostgresServer::kUser, PostgresServer::kPassword,
                    buffer, 511),
              0);
    // handle + 1000 stands for a handle that the library did not give out. It must be answered
    // with -1 and not with a connection attempt.
    EXPECT_EQ(check(handle + 1000, OdbcSources::kPg, "", "", buffer, 511), -1);
    // Shutdown has to come before dlclose, because the function belongs to the module that is
    // about to be unloaded.
    shutdown(handle);
    ::dlclose(module);
}

// The three failures happen at different stages: opening the file, finding the functions and
// getting a handle. They must all end as Uncertain with the same text, not as an error, since the
// database was not asked and nothing is known about it.
TEST_F(MsDbCheckTest, AProbeLibraryThatCannotServeLeavesTheChecksUncertain) {
    struct Case {
        const char* behaviour;
        const char* library;
    };
    const Case cases[] = {
        {"no library file", "/nonexistent/libodbcprobe.so"},
        {"an entry point missing", TW_FAKE_ODBCPROBE_NOCHECK_PATH},
        {"no probe handle", TW_FAKE_ODBCPROBE_NOHANDLE_PATH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Each case needs a new thread, because the library path is set before the thread starts.
        Start(c.library);
        std::unique_ptr<CTwNode> result =
            HandOff(*m_thread, OdbcNode(OdbcSources::kPg, PostgresServer::kUser, "x"));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, kCheckStateUncertain);
        EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), kMsDbTextOdbcNotLoaded);
        // Stops this case's thread before the next Start replaces, and so destroys, the object.
        m_thread->Stop(checktest::kLongWaitMs);
    }
}

// Follows a query check from the connection string to the verdict: the marker is replaced, the
// first record is read, the named field is taken and compared, and the value is reported in Data.
TEST_F(MsDbCheckTest, AQueryReadsTheFirstRecordAndJudgesIt) {
    TraceThread(kMsDbTraceValue);
    Start();
    const char* password = PostgresServer::kPassword;
    // The check puts the node's password in place of the marker, so the connection text itself can
    // be written down without it.
    const char* dsn = "DSN=twpg;UID=tw_user;PWD=<%PASSWORD%>";
    const char* sql = "SELECT id, name FROM probe";
    // Several cases come in pairs that would look alike in a careless implementation. A query
    // without records must say so and not claim that the field is missing. The value 12.75 must be
    // greater than 12 and not equal to it; if it were cut to a whole number, both answers would
    // turn round.
    ExpectQueryCases({
        {"a number matched", dsn, password, sql, "id", "42", "1", "1", kCheckStateSuccess, "42",
         "Response matched successfully, response=[42]"},
        {"a number not matched", dsn, password, sql, "id", "50", "5", "1", kCheckStateError, "42",
         "Response not matched, response=[42]"},
        {"a text matched without case and blanks", dsn, password, sql, "name", " alpha ", "1", "0",
         kCheckStateSuccess, "Alpha", "Response matched successfully, response=[Alpha]"},
        {"a missing text field", dsn, password, sql, "nope", "x", "1", "0", kCheckStateError, "",
         "Record set does not contain Text field [nope]"},
        {"a missing number field", dsn, password, sql, "nope", "1", "1", "1", kCheckStateError, "",
         "Record set does not contain Number field [nope]"},
        {"an empty expected number", dsn, password, sql, "id", "", "1", "1", kCheckStateError, "42",
         kMsDbTextMismatch},
        {"a marker with blanks in lower case", "DSN=twpg;UID=tw_user;PWD=<% password %>", password,
         sql, "id", "42", "1", "1", kCheckStateSuccess, "42", "Response matched"},
        {"a wrong password", dsn, "Wrong-Pass-913", sql, "id", "42", "1", "1", kCheckStateError, "",
         ""},
        {"a query the server refuses", dsn, password, "SELECT nothing FROM nowhere", "id", "42",
         "1", "1", kCheckStateError, "", ""},
        {"an ODBC SQLite source", "DSN=twlite", "", "SELECT 7 AS seven", "seven", "7", "1", "1",
         kCheckStateSuccess, "7", "Response matched"},
        {"no record is no missing field", dsn, password, "SELECT id FROM probe WHERE id < 0", "id",
         "42", "1", "1", kCheckStateError, "", kMsDbTextNoRecord},
        {"no record for a text either", dsn, password, "SELECT name FROM probe WHERE id < 0",
         "name", "x", "1", "0", kCheckStateError, "", kMsDbTextNoRecord},
        {"a decimal above its whole part", dsn, password,
         "SELECT CAST(12.75 AS NUMERIC(10,2)) AS amount", "amount", "12", "5", "1",
         kCheckStateSuccess, "12.75", "Response matched successfully, response=[12.75]"},
        {"a decimal equal to itself", dsn, password,
         "SELECT CAST(12.75 AS NUMERIC(10,2)) AS amount", "amount", "12.75", "1", "1",
         kCheckStateSuccess, "12.75", "Response matched"},
        {"a decimal is not its whole part", dsn, password,
         "SELECT CAST(12.75 AS NUMERIC(10,2)) AS amount", "amount", "12", "1", "1",
         kCheckStateError, "12.75", "Response not matched, response=[12.75]"},
        {"a real number", dsn, password, "SELECT CAST(0.5 AS DOUBLE PRECISION) AS part", "part",
         "0", "5", "1", kCheckStateSuccess, "0.5", "Response matched"},
    });
    const std::string trace = ReadWholeFile(m_trace);
    // As in the ODBC test, this line must be present before the absence of the passwords means
    // anything.
    EXPECT_NE(trace.find("Query check on ["), std::string::npos) << trace;
    EXPECT_EQ(trace.find(password), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Wrong-Pass-913"), std::string::npos) << trace;
}

// A connection text written for Access on Windows must open the SQLite file at the matching local
// path. The table is made through the local path and then read through the Windows form, so the
// check succeeds only if both lead to the same file.
TEST_F(MsDbCheckTest, AnAccessTextWithAWindowsPathOpensTheLocalSqliteFile) {
    const std::string file = m_environment.Dir() + "/stock.mdb";
    Execute("Driver={Microsoft Access Driver (*.mdb)};DBQ=" + file,
            "CREATE TABLE stock (item TEXT, count INTEGER)");
    Execute("Driver={Microsoft Access Driver (*.mdb)};DBQ=" + file,
            "INSERT INTO stock VALUES ('bolts', 12)");
    // A file /tmp/x/stock.mdb, for example, becomes C:\tmp\x\stock.mdb. To get back to it, the
    // drive must be dropped and the backslashes turned into slashes.
    std::string windows = "C:" + file;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    Start();
    const std::string connection = "Driver={Microsoft Access Driver (*.mdb)};DBQ=" + windows;
    // count > 10 holds, count < 11 does not: only the AND of both fails.
    CTwNode node = QueryNode(connection.c_str(), "", "SELECT item, count FROM stock", "count",
                             "10||11", "5||3", "1");
    // Without options only the first condition counts: 12 > 10 holds, so the check succeeds
    // although the second condition would fail.
    std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateSuccess)
        << result->Srvc.Result.Explanation.c_str();
    EXPECT_STREQ(result->Srvc.Result.Data.c_str(), "12");
    // Turns on AND and changes nothing else in the node. Now 12 > 10 and 12 < 11 must both hold,
    // the second fails, and the verdict changes from success to error.
    node.Cfg.Function.Text6 = "010";
    result = HandOff(*m_thread, node);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateError);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), "Response not matched, response=[12]");
}

// The query would sleep for 60 seconds, but the command limit is 1. The connection limit keeps its
// default of 15, so the driver's query time-out can strike well before the check's own limit of 1
// + 15 = 16 seconds. The wording is then the driver's, which is why only a text that is not empty
// is required.
TEST_F(MsDbCheckTest, AHungQueryEndsAtTheCommandTimeOut) {
    Start(TW_ODBCPROBE_PATH, 1);
    std::unique_ptr<CTwNode> result = HandOff(
        *m_thread, QueryNode("DSN=twpg;UID=tw_user;PWD=<%PASSWORD%>", PostgresServer::kPassword,
                             "SELECT 1 AS one FROM pg_sleep(60)", "one", "1", "1", "1"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateError);
    EXPECT_FALSE(result->Srvc.Result.Explanation.IsEmpty());
}

// A server that takes the connection and never answers, through the real probe and driver:
// the check ends at its own time-out, whatever the driver's login time-out.
TEST_F(MsDbCheckTest, AnOdbcCheckOfASilentServerEndsAtItsTimeOut) {
    // The command limit stays at 30 while the connection limit is 1. The "1 seconds" in the
    // expected text therefore shows that an ODBC check counts only the connection limit.
    Start(TW_ODBCPROBE_PATH, 30, 1);
    std::unique_ptr<CTwNode> result =
        HandOff(*m_thread,
                OdbcNode(OdbcSources::kPgSilent, PostgresServer::kUser, PostgresServer::kPassword));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateError);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(),
                 "Database is not running: the database did not answer within 1 seconds");
}

// A probe call that blocks whatever its time-outs say: the check ends at its time-out, and a
// stop ends the thread while the call still blocks.
TEST_F(MsDbCheckTest, AnOdbcCallThatNeverReturnsHoldsNeitherTheCheckNorTheStop) {
    // The loader keeps one copy of a library per process, so opening the same file here reaches
    // the counters and the release switch that the check's own calls use. It also keeps the
    // library loaded while calls are still blocked inside it.
    void* fake = ::dlopen(TW_FAKE_ODBCPROBE_HANG_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fake, nullptr) << ::dlerror();
    auto calls = reinterpret_cast<int32_t (*)()>(::dlsym(fake, "FakeOdbcProbeCalls"));
    auto release = reinterpret_cast<void (*)()>(::dlsym(fake, "FakeOdbcProbeRelease"));
    ASSERT_TRUE(calls && release);
    const CTwNode node = OdbcNode(OdbcSources::kPg, PostgresServer::kUser, "x");

    Start(TW_FAKE_ODBCPROBE_HANG_PATH, 30, 1);
    // In the second round the first call is still blocked. The new check must get its own answer
    // after its own second instead of queuing behind the old call.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the first call" : "another call while the first still hangs");
        std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, kCheckStateError);
        EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(),
                     "Database is not running: the database did not answer within 1 seconds");
    }
    // The thread must end although both calls from the rounds above are still blocked in the
    // library.
    EXPECT_EQ(m_thread->Stop(checktest::kLongWaitMs), 0);

    // With a limit of an hour the check cannot time out during the test, so only the stop can end
    // it.
    Start(TW_FAKE_ODBCPROBE_HANG_PATH, 30, 3600);
    // Taken after the two earlier rounds, so that a higher count can only come from the check
    // posted below.
    const int32_t before = calls();
    const int received = m_parent.Received();
    EXPECT_EQ(m_thread->SetOwner(this), 1);
    // Posted directly and not through HandOff, which waits for a result; here no result may come.
    ASSERT_EQ(m_thread->PostCheckNode(node), 0);
    // The stop must arrive while the probe is blocked. Without this wait it could come before the
    // call had begun, and the test would prove nothing.
    ASSERT_TRUE(checktest::WaitUntil([&] { return calls() > before; }));
    EXPECT_EQ(m_thread->Stop(checktest::kLongWaitMs), 0) << "the stop waited for the call";
    // The stopped thread must also let go of its owner. The wait allows for this happening after
    // Stop has returned.
    EXPECT_TRUE(checktest::WaitUntil([&] { return m_thread->GetOwner() == nullptr; }));
    EXPECT_EQ(m_parent.Received(), received) << "a stopped check answered";
    // Lets the blocked calls return. This has to happen before the library is closed and before
    // TearDown, which waits until no database call is running.
    release();
    ::dlclose(fake);
}

TEST_F(MsDbCheckTest, AQueryThatTheDriverNeverEndsEndsAtTheCheckTimeOut) {
    // The driver ignores the query time-out here: only the check's cancel ends pg_sleep.
    const std::string connection =
        OdbcSources::Instance().Postgres().DriverText("<%PASSWORD%>") + ";IgnoreTimeout=1";
    // Both limits are 1, so the check itself gives up after 1 + 1 = 2 seconds, the number in the
    // expected text. Unlike in the test of the command time-out, the wording is the check's own
    // and can be compared in full.
    Start(TW_ODBCPROBE_PATH, 1, 1);
    std::unique_ptr<CTwNode> result =
        HandOff(*m_thread, QueryNode(connection.c_str(), PostgresServer::kPassword,
                                     "SELECT 1 AS one FROM pg_sleep(60)", "one", "1", "1", "1"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateError);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(),
                 "Query failed: the database did not answer within 2 seconds");
    // The thread goes on with a connection of its own.
    result = HandOff(*m_thread, QueryNode(connection.c_str(), PostgresServer::kPassword,
                                          "SELECT id FROM probe", "id", "42", "1", "1"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateSuccess)
        << result->Srvc.Result.Explanation.c_str();
}

TEST_F(MsDbCheckTest, AQueryOfASilentServerEndsAtItsTimeOutAndAtAStop) {
    // No time-outs for the driver: psqlODBC then waits for the login answer for good, as
    // drivers do that ignore the login time-out.
    const auto text = [](const tw::test::SilentListener& listener) {
        // Names the driver directly instead of a configured data source, because the listener's
        // port is known only at run time.
        return std::string("Driver={") + PostgresServer::kDriverName +
               "};Servername=127.0.0.1;Port=" + std::to_string(listener.Port()) +
               ";Database=tw_db;Username=tw_user;Password=<%PASSWORD%>;SSLmode=disable";
    };
    // Two listeners keep the two halves apart. The login abandoned in the first half stays on the
    // first one, so a client seen on the second must belong to the check that is to be stopped.
    // Both are destroyed when the test body ends, before TearDown waits for the calls to finish.
    tw::test::SilentListener silent(4), stopped(4);
    ASSERT_NE(silent.Port(), 0);
    ASSERT_NE(stopped.Port(), 0);
    Start(TW_ODBCPROBE_PATH, 1, 1, false);
    std::unique_ptr<CTwNode> result =
        HandOff(*m_thread, QueryNode(text(silent).c_str(), PostgresServer::kPassword,
                                     "SELECT 1 AS one", "one", "1", "1", "1"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateError);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(),
                 "Query failed: the database did not answer within 2 seconds");
    // The abandoned login is still waiting at this point, and the thread must end without it.
    EXPECT_EQ(m_thread->Stop(checktest::kLongWaitMs), 0);

    // Limits of an hour rule out a time-out in this half, so the stop alone must end the check.
    Start(TW_ODBCPROBE_PATH, 3600, 3600, false);
    const int received = m_parent.Received();
    EXPECT_EQ(m_thread->SetOwner(this), 1);
    ASSERT_EQ(m_thread->PostCheckNode(QueryNode(text(stopped).c_str(), PostgresServer::kPassword,
                                                "SELECT 1 AS one", "one", "1", "1", "1")),
              0);
    // Once the listener has a client, the driver is waiting for the login answer, which is the
    // state in which the stop has to work.
    ASSERT_TRUE(stopped.WaitForClient(static_cast<int>(checktest::kLongWaitMs)));
    EXPECT_EQ(m_thread->Stop(checktest::kLongWaitMs), 0) << "the stop waited for the login";
    EXPECT_TRUE(checktest::WaitUntil([&] { return m_thread->GetOwner() == nullptr; }));
    EXPECT_EQ(m_parent.Received(), received) << "a stopped check answered";
    // Closing the listeners resets the waiting connections: the abandoned calls return.
}

// The same checks against a private MariaDB server through Connector/ODBC.
class MsDbMariaTest : public MsDbCheckTest {
protected:
    void SetUp() override {
        MsDbCheckTest::SetUp();
        // A skip or failure in the base SetUp returns only from that function, so it has to be
        // asked for here. It also means that these tests need the PostgreSQL sources as well as
        // MariaDB.
        if (IsSkipped() || HasFatalFailure()) return;
        if (!OdbcSources::Instance().UseMaria()) {
            const std::string& reason = OdbcSources::Instance().Maria().Reason();
            if (tw::test::UnderCi()) {
                FAIL() << reason;
            } else {
                GTEST_SKIP() << reason;
            }
        }
        // A flag of its own, separate from the PostgreSQL one. It is needed because this CREATE
        // TABLE has no IF NOT EXISTS and would fail the second time.
        static bool seeded = false;
        if (seeded) return;
        const std::string text = OdbcSources::Instance().Maria().DriverText();
        Execute(text, "CREATE TABLE probe (id INTEGER, name VARCHAR(20), amount DECIMAL(10,2))");
        Execute(text, "INSERT INTO probe VALUES (42, 'Alpha', 12.75)");
        seeded = true;
    }
};

// Repeats the central ODBC and query cases with another driver, so that the results do not depend
// on PostgreSQL's behaviour. States, Data and the check's own texts must be the same; only the
// causes quoted from the server differ.
TEST_F(MsDbMariaTest, OdbcAndQueryChecksOfAMariaDbServer) {
    TraceThread(kMsDbTraceValue);
    Start();
    const char* user = MariaDbServer::kUser;
    const char* password = MariaDbServer::kPassword;
    const std::string notRunning = std::string(kMsDbTextNotRunning) + ": ";
    ExpectOdbcCases(
        {
            {"the right password", OdbcSources::kMaria, password, kCheckStateSuccess,
             kMsDbTextRunning, ""},
            {"a wrong password", OdbcSources::kMaria, "Wrong-Pass-913", kCheckStateError,
             notRunning, "Access denied for user"},
            {"an unknown database", OdbcSources::kMariaNoDatabase, password, kCheckStateError,
             notRunning, "Unknown database 'tw_nowhere'"},
        },
        user);
    const char* dsn = "DSN=twmaria;UID=tw_maria;PWD=<%PASSWORD%>";
    const char* sql = "SELECT id, name FROM probe";
    // Here the decimal comes from a DECIMAL column and not from a CAST in the query, and it must
    // still arrive as "12.75" and compare with its fraction.
    ExpectQueryCases({
        {"a row's number", dsn, password, sql, "id", "42", "1", "1", kCheckStateSuccess, "42",
         "Response matched successfully, response=[42]"},
        {"a row's text", dsn, password, sql, "name", " alpha ", "1", "0", kCheckStateSuccess,
         "Alpha", "Response matched successfully, response=[Alpha]"},
        {"a decimal above its whole part", dsn, password, "SELECT amount FROM probe", "amount",
         "12", "5", "1", kCheckStateSuccess, "12.75",
         "Response matched successfully, response=[12.75]"},
        {"a decimal is not its whole part", dsn, password, "SELECT amount FROM probe", "amount",
         "12", "1", "1", kCheckStateError, "12.75", "Response not matched, response=[12.75]"},
        {"no row", dsn, password, "SELECT id FROM probe WHERE id < 0", "id", "42", "1", "1",
         kCheckStateError, "", kMsDbTextNoRecord},
        {"a wrong password", dsn, "Wrong-Pass-913", sql, "id", "42", "1", "1", kCheckStateError, "",
         ""},
    });
    const std::string trace = ReadWholeFile(m_trace);
    EXPECT_EQ(trace.find(password), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Wrong-Pass-913"), std::string::npos) << trace;
}

// A listener that takes the connection and never sends the server's greeting: both checks end
// at their own time-out. Connector/ODBC waits for the greeting past its login time-out, so the
// calls the check abandons end only when the listener closes, at the end of the test.
TEST_F(MsDbMariaTest, ChecksOfAMariaDbServerThatNeverAnswersEndAtTheirTimeOut) {
    tw::test::SilentListener silent(4);
    ASSERT_NE(silent.Port(), 0);
    // The source is added during the test because its entry needs the port, which exists only once
    // the listener is open.
    OdbcSources::Instance().AddSource("twmariasilent",
                                      OdbcSources::Instance().Maria().DsnEntry(silent.Port()));
    Start(TW_ODBCPROBE_PATH, 1, 1);
    std::unique_ptr<CTwNode> result = HandOff(
        *m_thread, OdbcNode("twmariasilent", MariaDbServer::kUser, MariaDbServer::kPassword));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateError);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(),
                 "Database is not running: the database did not answer within 1 seconds");
    // Runs on the same thread right after the ODBC check gave up. The limit is now the sum of both
    // time-outs, hence 2 seconds below where the ODBC check had 1.
    result = HandOff(*m_thread,
                     QueryNode("DSN=twmariasilent;UID=tw_maria;PWD=<%PASSWORD%>",
                               MariaDbServer::kPassword, "SELECT 1 AS one", "one", "1", "1", "1"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, kCheckStateError);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(),
                 "Query failed: the database did not answer within 2 seconds");
    // A wait of 0 accepts only a client that has already come. It rules out that both checks timed
    // out without ever connecting.
    EXPECT_TRUE(silent.WaitForClient(0)) << "the checks never reached the listener";
}

TEST(MsDbCheck, OtherTypesAreNotHandled) {
    checktest::ExpectOtherTypeAnswered<CWThreadCheckMsDb>("CWThreadCheckMsDb000",
                                                          kCheckStateUncertain);
}

}  // namespace
