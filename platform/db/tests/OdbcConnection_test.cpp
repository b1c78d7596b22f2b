/*
 * Runs the ODBC back end against a PostgreSQL server, reaching it through the general Open with
 * the MSDASQL provider. The tests follow a connection from loading the library and logging on,
 * through typed queries, cancelling and lock conflicts, to the errors of refused log-ons. The
 * fixture's m_error receives the errors of Open, while errors of later statements are read from
 * the connection itself.
 */
#include "platform/db/OdbcConnection.h"

#include <gtest/gtest.h>

#include "platform/db/Database.h"
#include "tests/support/CancelWhileRunning.h"
#include "tests/support/MappedLibrary.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/SilentListener.h"

namespace tw::platform::db {
namespace {

using tw::test::PostgresServer;

class OdbcPostgresTest : public tw::test::PostgresTest {
protected:
    // Returns null on failure and leaves the reason in m_error, which the tests print or inspect.
    // A second call reuses the same m_error.
    std::unique_ptr<Connection> Connect(const std::string& text, bool readOnly = false) {
        OpenOptions options;
        options.loginTimeoutSeconds = 10;
        options.readOnly = readOnly;
        auto connection = Open(text, "MSDASQL", options, m_error);
        return connection;
    }
    // ASSERT needs a function returning void, and a failure leaves only this helper: the calling
    // test goes on with its next line.
    static void Exec(Connection& connection, const std::string& sql,
                     const std::vector<Value>& params = {}) {
        ASSERT_EQ(connection.Execute(sql, params, nullptr), 0)
            << sql << ": " << connection.LastError().Text();
    }
    Error m_error;
};

// The first connection loads libodbc, whether or not it gets through.
TEST(OdbcLoading, TheLibraryIsLoadedByTheFirstOpenAlone) {
    tw::test::ExpectLoadedByFirstUse(
        "libodbc.so.2",
        [] {
            // No server is needed: an unknown data source is refused by the driver manager itself
            // with IM002, which also proves that the library was loaded and called.
            Error error;
            auto connection = Open("DSN=tw-no-such-source", "MSDASQL", OpenOptions(), error);
            return std::string(connection ? "connected" : "refused") + " " + error.message;
        },
        "refused SQLSTATE IM002");
}

TEST_F(OdbcPostgresTest, QueriesWithTypedColumnsAndBoundParameters) {
    auto db = Connect(Server().DsnText());
    ASSERT_TRUE(db) << m_error.Text();
    EXPECT_STREQ(db->BackendName(), "ODBC");
    Exec(*db,
         "CREATE TABLE ReportData (ID serial PRIMARY KEY, Small smallint, Big bigint, Amount "
         "numeric(10,2), "
         "Ratio double precision, Name varchar(50), Note text, Seen timestamp, Data bytea)");
    // The two accented or special characters take two and three bytes in UTF-8, so the name checks
    // the conversion to UTF-16 and back, both as a stored value and as the parameter of the WHERE
    // clause.
    const std::string name =
        "O'Br\xC3\xA9"
        "n \xE2\x82\xAC";  // quote, é, €
    int64_t affected = 0;
    // The values probe the edges of each type: 5000000000 does not fit in 32 bits, the decimal is
    // passed as text, and the null has to reach the Note column as NULL. Data is not listed and
    // keeps its default.
    ASSERT_EQ(db->Execute("INSERT INTO ReportData (Small, Big, Amount, Ratio, Name, Note, Seen) "
                          "VALUES (?, ?, ?, ?, ?, ?, '2024-03-01 10:00:00')",
                          {Value::MakeInteger(-7), Value::MakeInteger(5000000000LL),
                           Value::MakeText("12.50"), Value::MakeReal(2.5), Value::MakeText(name),
                           Value::MakeNull()},
                          &affected),
              0)
        << db->LastError().Text();
    EXPECT_EQ(affected, 1);

    auto cursor = db->Prepare("SELECT * FROM ReportData WHERE Name = ?", {Value::MakeText(name)});
    ASSERT_TRUE(cursor) << db->LastError().Text();
    // In the order of the table's columns: serial, smallint and bigint all map to Integer, while
    // numeric stays apart from double precision as Decimal.
    const ColumnType types[] = {ColumnType::Integer, ColumnType::Integer,  ColumnType::Integer,
                                ColumnType::Decimal, ColumnType::Real,     ColumnType::Text,
                                ColumnType::Text,    ColumnType::DateTime, ColumnType::Blob};
    ASSERT_EQ(cursor->ColumnCount(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(cursor->Columns()[i].type, types[i]) << cursor->Columns()[i].name;
    EXPECT_EQ(cursor->Columns()[1].name, "small") << "PostgreSQL folds unquoted names";

    ASSERT_EQ(cursor->Step(), 1) << db->LastError().Text();
    const auto& row = cursor->Row();
    EXPECT_EQ(row[1].integer, -7);
    EXPECT_EQ(row[2].integer, 5000000000LL);
    // A decimal comes back as text, which keeps the final zero of 12.50; a double would lose it.
    EXPECT_EQ(row[3].text, "12.50");
    // 2.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(row[4].real, 2.5);
    EXPECT_EQ(row[5].text, name);
    EXPECT_EQ(row[6].kind, Value::Kind::Null);
    // Only the first 19 characters, date and time to the second, are compared; a fraction after
    // them is allowed.
    EXPECT_EQ(row[7].text.substr(0, 19), "2024-03-01 10:00:00");
    EXPECT_EQ(cursor->Step(), 0);
    cursor.reset();

    const std::string longText(20000, 'z');
    // The UPDATE has no WHERE clause, but the table holds a single row, so the query below has one
    // long value to return.
    Exec(*db, "UPDATE ReportData SET Note = ?", {Value::MakeText(longText)});
    cursor = db->Prepare("SELECT Note FROM ReportData", {});
    ASSERT_TRUE(cursor && cursor->Step() == 1);
    EXPECT_EQ(cursor->Row()[0].text, longText) << "long values arrive in pieces";
    cursor.reset();

    std::vector<std::string> key;
    // The table was created unquoted, so the server stores its name and columns in lower case. The
    // lookup must still find it by the mixed-case name, and returns the key as stored.
    ASSERT_EQ(db->PrimaryKey("ReportData", key), 0) << db->LastError().Text();
    EXPECT_EQ(key, (std::vector<std::string>{"id"}));
    EXPECT_EQ(db->QuoteIdentifier("Name"), "\"Name\"");

    EXPECT_EQ(db->Execute("SELECT * FROM nosuch", {}, nullptr), -1);
    EXPECT_NE(db->LastError().description.find("nosuch"), std::string::npos)
        << db->LastError().Text();
    // 42P01 is PostgreSQL's state for an undefined table, an error that waiting would not cure, so
    // busy must stay false.
    EXPECT_EQ(db->LastError().message, "SQLSTATE 42P01");
    EXPECT_FALSE(db->LastError().busy);
    EXPECT_EQ(db->Close(), 0);
}

// A statement that waits a minute is stopped from another thread; the next one runs.
TEST_F(OdbcPostgresTest, CancelStopsTheRunningStatementOnly) {
    auto db = Connect(Server().DsnText());
    ASSERT_TRUE(db) << m_error.Text();
    // The first function runs the statement and supplies the result, the second cancels it. A
    // result of -1 shows that Execute returned with a failure instead of sleeping to the end.
    const int rc = tw::test::CancelWhileRunning<int>(
        [&] { return db->Execute("SELECT pg_sleep(60)", {}, nullptr); }, [&] { db->Cancel(); });
    EXPECT_EQ(-1, rc);
    // A cancel that lingered on the connection would make this query fail too.
    auto cursor = db->Prepare("SELECT 1", {});
    ASSERT_TRUE(cursor) << db->LastError().Text();
    EXPECT_EQ(1, cursor->Step());
}

TEST_F(OdbcPostgresTest, LockConflictIsBusy) {
    auto first = Connect(Server().DriverText());
    auto second = Connect(Server().DriverText());
    ASSERT_TRUE(first && second) << m_error.Text();
    Exec(*first, "CREATE TABLE locked (ID int PRIMARY KEY, v int)");
    Exec(*first, "INSERT INTO locked VALUES (1, 0)");
    // The transaction stays open, so the first session keeps its lock on the row while the second
    // tries to change it.
    Exec(*first, "BEGIN");
    Exec(*first, "UPDATE locked SET v = 1 WHERE ID = 1");
    // Without this limit the server would let the second UPDATE wait until the first session
    // commits, which happens only further down in this same thread.
    Exec(*second, "SET lock_timeout = '50ms'");
    EXPECT_EQ(second->Execute("UPDATE locked SET v = 2 WHERE ID = 1", {}, nullptr), -1);
    EXPECT_TRUE(second->LastError().busy) << second->LastError().Text();
    Exec(*first, "COMMIT");
}

TEST_F(OdbcPostgresTest, FailedLogOnNamesNoPassword) {
    const std::string wrong = "Wr0ng-Pass-Word";
    // Both ways of naming the server are tried, since each builds its own connection text around
    // the wrong password.
    for (const std::string& text : {Server().DsnText(wrong), Server().DriverText(wrong)}) {
        SCOPED_TRACE(text.substr(0, 10));
        EXPECT_FALSE(Connect(text));
        EXPECT_NE(m_error.description.find("password authentication failed"), std::string::npos)
            << m_error.Text();
        // The whole error text is searched, for the password that was tried as well as for the
        // real one.
        EXPECT_EQ(m_error.Text().find(wrong), std::string::npos);
        EXPECT_EQ(m_error.Text().find(PostgresServer::kPassword), std::string::npos);
    }
    EXPECT_FALSE(Connect("DSN=no-such-dsn"));
    EXPECT_EQ(m_error.message, "SQLSTATE IM002") << m_error.Text();
}

// psqlODBC honours the login time-out against a server that takes the connection and never
// answers (not every driver does: the database checks bound their calls themselves).
TEST_F(OdbcPostgresTest, TheLoginTimeOutEndsTheLogOnToASilentServer) {
    tw::test::SilentListener silent(4);
    ASSERT_NE(silent.Port(), 0);
    // Connect sets a fixed 10 seconds, so this test calls Open with its own options to get a limit
    // of one second.
    OpenOptions options;
    options.loginTimeoutSeconds = 1;
    const std::string text = std::string("Driver={") + PostgresServer::kDriverName +
                             "};Servername=127.0.0.1;Port=" + std::to_string(silent.Port()) +
                             ";Database=x;Username=u;Password=p;SSLmode=disable";
    EXPECT_EQ(Open(text, "MSDASQL", options, m_error), nullptr);
    // 08001 is the standard state for a client that could not establish its connection. The
    // driver's own words are checked as well, because a refused connection could carry the same
    // state.
    EXPECT_EQ(m_error.message, "SQLSTATE 08001") << m_error.Text();
    EXPECT_NE(m_error.description.find("timeout expired"), std::string::npos) << m_error.Text();
}

}  // namespace
}  // namespace tw::platform::db
