/*
 * Runs the SQLite backend against real files: opening, typed cursors, parameters, locking,
 * cancelling, key lookup and compaction. SqliteTest gives each test its own temporary folder, and
 * SqliteCompactTest adds a database with free space to reclaim. Statements go through Exec where
 * they must succeed, and straight to Execute where the return code, the error or the affected
 * count is under test. Several tests open the same file twice, so that two connections compete for
 * SQLite's locks. Failures are judged by what stays on disk as well as by the error.
 */
#include "platform/db/SqliteConnection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/db/Database.h"
#include "tests/support/CancelWhileRunning.h"
#include "tests/support/Unprivileged.h"

namespace tw::platform::db {
namespace {

namespace fs = std::filesystem;

// m_openError holds the outcome of the latest OpenFile, so a test can explain a null connection
// after the call.
class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char folder[] = "/tmp/twsqlite.XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
        m_file = m_folder + "/Stats.mdb";
    }
    // The folder's permissions are restored first, because a test may end early with the folder
    // read-only and its entries could then not be deleted. The error_code overload keeps a failed
    // removal from throwing.
    void TearDown() override {
        ::chmod(m_folder.c_str(), 0700);
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    std::unique_ptr<Connection> OpenFile(const std::string& file, bool readOnly = false) {
        OpenOptions options;
        options.readOnly = readOnly;
        Error error;
        auto connection =
            Open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file, "MSDASQL", options, error);
        // Assigned on success too, so that no error of an earlier call lingers.
        m_openError = error;
        return connection;
    }

    // ASSERT_EQ leaves only this helper when it fails: the test is marked failed but carries on
    // with its next line.
    static void Exec(Connection& connection, const std::string& sql,
                     const std::vector<Value>& params = {}) {
        ASSERT_EQ(connection.Execute(sql, params, nullptr), 0)
            << sql << ": " << connection.LastError().Text();
    }

    // Gives -1 when the query fails, a value no real count can equal.
    static int64_t Count(Connection& connection, const std::string& table) {
        auto cursor = connection.Prepare("SELECT count(*) FROM " + table, {});
        if (!cursor || cursor->Step() != 1) return -1;
        return cursor->Row()[0].integer;
    }

    std::string m_folder;
    std::string m_file;
    Error m_openError;
};

TEST_F(SqliteTest, CreatesTheNamedFileAndRefusesWhatIsNoDatabase) {
    auto connection = OpenFile(m_file);
    ASSERT_TRUE(connection) << m_openError.Text();
    EXPECT_TRUE(fs::exists(m_file));
    EXPECT_STREQ(connection->BackendName(), "SQLite");

    // The null connection alone would not prove enough: a read-only open could fail and still
    // leave an empty file behind.
    EXPECT_FALSE(OpenFile(m_folder + "/missing.mdb", true));
    EXPECT_FALSE(fs::exists(m_folder + "/missing.mdb")) << "read-only must not create the file";

    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // OpenFile reads it.
    std::ofstream(m_folder + "/jet.mdb")
        << "Standard Jet DB, not SQLite at all, padded to look like a header";
    EXPECT_FALSE(OpenFile(m_folder + "/jet.mdb"));
    EXPECT_NE(m_openError.description.find("not a database"), std::string::npos)
        << m_openError.Text();
}

TEST_F(SqliteTest, DeclaredTypeNamesGiveColumnTypes) {
    // Several names contain another type's word: LONG VARCHAR and LONGTEXT are text and LONGBINARY
    // is a blob, while long alone is an integer. A match on the first familiar word would get
    // these wrong. The lower-case entry pins that letter case does not matter.
    const std::pair<const char*, ColumnType> cases[] = {
        {"INTEGER", ColumnType::Integer},
        {"COUNTER", ColumnType::Integer},
        {"long", ColumnType::Integer},
        {"SMALLINT", ColumnType::Integer},
        {"VARCHAR(255)", ColumnType::Text},
        {"LONG VARCHAR", ColumnType::Text},
        {"MEMO", ColumnType::Text},
        {"LONGTEXT", ColumnType::Text},
        {"DOUBLE", ColumnType::Real},
        {"FLOAT", ColumnType::Real},
        {"DECIMAL(10,2)", ColumnType::Decimal},
        {"CURRENCY", ColumnType::Decimal},
        {"DATETIME", ColumnType::DateTime},
        {"BIT", ColumnType::Boolean},
        {"YESNO", ColumnType::Boolean},
        {"BLOB", ColumnType::Blob},
        {"LONGBINARY", ColumnType::Blob},
        {"", ColumnType::Unknown},
    };
    for (const auto& [declared, type] : cases) {
        SCOPED_TRACE(declared);
        EXPECT_EQ(ColumnTypeFromDeclared(declared), type);
    }
}

TEST_F(SqliteTest, CursorGivesTypedValuesAndEnds) {
    auto db = OpenFile(m_file);
    ASSERT_TRUE(db);
    Exec(*db,
         "CREATE TABLE t (ID INTEGER PRIMARY KEY, Name VARCHAR(50), Ratio DOUBLE, Amount "
         "DECIMAL(10,2), "
         "Seen DATETIME, Data BLOB, Flag BIT)");
    // The blob is built with an explicit length of 2, since its first byte is zero and a plain C
    // string would end there.
    Exec(*db, "INSERT INTO t (Name, Ratio, Amount, Seen, Data, Flag) VALUES (?, ?, ?, ?, ?, ?)",
         {Value::MakeText("h\xC3\xA9llo"), Value::MakeReal(2.5), Value::MakeReal(12.5),
          Value::MakeText("2024-03-01 10:00:00"), Value::MakeBlob(std::string("\0\1", 2)),
          Value::MakeInteger(1)});
    Exec(*db, "INSERT INTO t (Name) VALUES (NULL)");

    // The computed column has no declared type, so its type is Unknown, yet its value still
    // arrives as an integer: ID 1 gives 2.
    auto cursor = db->Prepare("SELECT *, ID * 2 AS twice FROM t ORDER BY ID", {});
    ASSERT_TRUE(cursor) << db->LastError().Text();
    const auto& columns = cursor->Columns();
    ASSERT_EQ(columns.size(), 8u);
    EXPECT_EQ(columns[1].name, "Name");
    EXPECT_EQ(columns[1].declaredType, "VARCHAR(50)");
    const ColumnType types[] = {ColumnType::Integer, ColumnType::Text,     ColumnType::Real,
                                ColumnType::Decimal, ColumnType::DateTime, ColumnType::Blob,
                                ColumnType::Boolean, ColumnType::Unknown};
    for (size_t i = 0; i < columns.size(); ++i)
        EXPECT_EQ(columns[i].type, types[i]) << columns[i].name;

    ASSERT_EQ(cursor->Step(), 1);
    // This reference is used only until the next Step; the second row is fetched through a new Row
    // call.
    const auto& row = cursor->Row();
    EXPECT_EQ(row[0].kind, Value::Kind::Integer);
    EXPECT_EQ(row[1].text, "h\xC3\xA9llo");
    EXPECT_EQ(row[2].real, 2.5);
    EXPECT_EQ(row[5].kind, Value::Kind::Blob);
    EXPECT_EQ(row[5].text, std::string("\0\1", 2));
    EXPECT_EQ(row[7].integer, 2);
    ASSERT_EQ(cursor->Step(), 1);
    EXPECT_EQ(cursor->Row()[1].kind, Value::Kind::Null);
    EXPECT_EQ(cursor->Step(), 0);
    EXPECT_EQ(cursor->Step(), 0) << "stays at the end";
}

TEST_F(SqliteTest, ParametersAreDataAndOneStatementRuns) {
    auto db = OpenFile(m_file);
    ASSERT_TRUE(db);
    Exec(*db, "CREATE TABLE t (ID INTEGER PRIMARY KEY, Name TEXT)");
    // Pasted into the INSERT below, the quote and parenthesis would close the statement and the
    // DROP would follow as a second one. Bound as a parameter, it must come back unchanged.
    const std::string hostile = "x'); DROP TABLE t; --";
    Exec(*db, "INSERT INTO t (Name) VALUES (?)", {Value::MakeText(hostile)});
    auto cursor = db->Prepare("SELECT Name FROM t WHERE Name = ?", {Value::MakeText(hostile)});
    ASSERT_TRUE(cursor);
    ASSERT_EQ(cursor->Step(), 1);
    EXPECT_EQ(cursor->Row()[0].text, hostile);
    // The cursor is released first, so that an open read of the table cannot be what stops the
    // DROP below.
    cursor.reset();

    EXPECT_EQ(db->Execute("SELECT 1; DROP TABLE t", {}, nullptr), -1);
    EXPECT_EQ(db->LastError().code, kErrorTrailingText);
    // SQLite itself treats an unbound parameter as NULL, so without a check by the backend this
    // would blank the names.
    EXPECT_EQ(db->Execute("UPDATE t SET Name = ?", {}, nullptr), -1)
        << "a missing parameter is an error";
    EXPECT_EQ(Count(*db, "t"), 1) << "the table survived";

    // A closing semicolon with nothing after it does not count as trailing text.
    Exec(*db, "INSERT INTO t (Name) VALUES ('b');");
    int64_t affected = -1;
    ASSERT_EQ(db->Execute("UPDATE t SET Name = 'c'", {}, &affected), 0);
    // Both rows are hit: the hostile name and b.
    EXPECT_EQ(affected, 2);
    // SQLite's own change counter keeps the last UPDATE's 2 across a CREATE, so the 0 has to come
    // from the backend.
    ASSERT_EQ(db->Execute("CREATE TABLE u (x)", {}, &affected), 0);
    EXPECT_EQ(affected, 0);
}

TEST_F(SqliteTest, BusyWhileAnotherConnectionWrites) {
    auto first = OpenFile(m_file);
    auto second = OpenFile(m_file);
    ASSERT_TRUE(first && second);
    Exec(*first, "CREATE TABLE t (ID INTEGER PRIMARY KEY, Name TEXT)");
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write.
    Exec(*second, "BEGIN IMMEDIATE");
    Exec(*second, "INSERT INTO t (Name) VALUES ('held')");

    EXPECT_EQ(first->Execute("INSERT INTO t (Name) VALUES ('mine')", {}, nullptr), -1);
    EXPECT_TRUE(first->LastError().busy) << first->LastError().Text();
    // The lock is still held here, so the busy flag must follow the kind of error and not stay set
    // from the failure before.
    EXPECT_EQ(first->Execute("INSERT INTO nosuch VALUES (1)", {}, nullptr), -1);
    EXPECT_FALSE(first->LastError().busy) << "a missing table is no lock";

    Exec(*second, "COMMIT");
    Exec(*first, "INSERT INTO t (Name) VALUES ('mine')");
    EXPECT_EQ(Count(*first, "t"), 2);
}

TEST_F(SqliteTest, ReadCursorLeftOpenHoldsNoLock) {
    auto reader = OpenFile(m_file);
    auto writer = OpenFile(m_file);
    ASSERT_TRUE(reader && writer);
    Exec(*writer, "CREATE TABLE t (ID INTEGER PRIMARY KEY)");
    Exec(*writer, "INSERT INTO t (ID) VALUES (1)");
    // One row matches, but Step has not returned 0 yet, so the cursor is unfinished for its
    // caller. In SQLite's rollback-journal mode an unfinished SELECT keeps a shared lock that
    // blocks other connections' commits.
    auto cursor = reader->Prepare("SELECT * FROM t WHERE ID = 1", {});
    ASSERT_TRUE(cursor);
    ASSERT_EQ(cursor->Step(), 1);
    // The cursor stays on its row; the other connection can still commit.
    EXPECT_EQ(writer->Execute("INSERT INTO t (ID) VALUES (2)", {}, nullptr), 0)
        << writer->LastError().Text();
}

// A statement that would never end is stopped from another thread; the next one runs.
TEST_F(SqliteTest, CancelStopsTheRunningStatementOnly) {
    auto db = OpenFile(m_file);
    ASSERT_TRUE(db) << m_openError.Text();
    // The recursion has no end condition and count(*) gives no row before it ends, so only the
    // cancel can make Execute return.
    const int rc = tw::test::CancelWhileRunning<int>(
        [&] {
            return db->Execute(
                "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
                "SELECT count(*) FROM n",
                {}, nullptr);
        },
        [&] { db->Cancel(); });
    EXPECT_EQ(-1, rc);
    EXPECT_EQ("interrupted", db->LastError().message);
    // Shows that the cancel does not stick to the connection and interrupt later statements.
    Exec(*db, "CREATE TABLE t (x INTEGER)");
    EXPECT_EQ(0, Count(*db, "t"));
}

TEST_F(SqliteTest, PrimaryKeyColumnsInKeyOrder) {
    auto db = OpenFile(m_file);
    ASSERT_TRUE(db);
    // The columns are declared b, a but the key is (a, b), so a result in table order would fail
    // the test.
    Exec(*db, "CREATE TABLE keyed (b INTEGER, a INTEGER, v TEXT, PRIMARY KEY (a, b))");
    Exec(*db, "CREATE TABLE plain (v TEXT)");
    std::vector<std::string> columns;
    ASSERT_EQ(db->PrimaryKey("keyed", columns), 0);
    EXPECT_EQ(columns, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(db->PrimaryKey("[keyed]", columns), 0);
    EXPECT_EQ(columns.size(), 2u);
    // A table without a key is a success that empties the list, which still holds two names from
    // the call before; a missing table is an error.
    ASSERT_EQ(db->PrimaryKey("plain", columns), 0);
    EXPECT_TRUE(columns.empty());
    EXPECT_EQ(db->PrimaryKey("missing", columns), -1);
    EXPECT_EQ(db->QuoteIdentifier("a\"b"), "\"a\"\"b\"");
}

class SqliteCompactTest : public SqliteTest {
protected:
    // A database with a table that had many rows, most deleted again.
    void MakeDatabase() {
        // The connection closes when this method returns, so the compaction finds the file
        // complete and unlocked.
        auto db = OpenFile(m_file);
        ASSERT_TRUE(db);
        Exec(*db, "CREATE TABLE t (ID INTEGER PRIMARY KEY, Payload TEXT)");
        // One transaction for all the inserts; otherwise each would be committed to disk on its
        // own.
        Exec(*db, "BEGIN");
        for (int i = 0; i < 500; ++i)
            Exec(*db, "INSERT INTO t (Payload) VALUES (?)",
                 {Value::MakeText(std::string(400, 'x'))});
        Exec(*db, "COMMIT");
        // SQLite by default keeps freed pages in the file. About 200,000 bytes of payload were
        // written (500 rows of 400) and three rows remain, so compaction has plenty to give back.
        Exec(*db, "DELETE FROM t WHERE ID > 3");
    }
    std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Must match the name CompactSqliteFile uses for its copy, or the stale-copy cases would put
    // their obstacle in the wrong place.
    std::string Copy() const { return m_file + ".tmp"; }
};

TEST_F(SqliteCompactTest, ReplacesTheFileEvenOverAStaleCopy) {
    MakeDatabase();
    ::chmod(m_file.c_str(), 0640);
    const auto before = fs::file_size(m_file);
    std::ofstream(Copy()) << "left over from a crash";

    Error error;
    ASSERT_EQ(CompactSqliteFile(m_file, error), 0) << error.Text();
    EXPECT_LT(fs::file_size(m_file), before);
    EXPECT_FALSE(fs::exists(Copy()));
    struct stat st {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the copy takes the original's mode";
    auto db = OpenFile(m_file);
    ASSERT_TRUE(db);
    EXPECT_EQ(Count(*db, "t"), 3);
}

TEST_F(SqliteCompactTest, EveryFailedStepIsReportedAndKeepsTheOriginal) {
    MakeDatabase();
    const std::string original = ReadAll(m_file);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* described;
    };
    // Lives outside the cases so that its transaction is still open when the loop calls the
    // compaction.
    std::unique_ptr<Connection> holder;
    // The cases run in order on the same files: the second first clears away the directory that
    // the first put in the copy's place.
    const Case cases[] = {
        {"the stale copy cannot be removed",
         [&] {
             // A directory with a file in it cannot be removed by a plain remove, unlike the stale
             // file of the test above.
             fs::create_directory(Copy());
             std::ofstream(Copy() + "/keep") << "x";
         },
         "cannot remove the stale copy"},
        {"another connection is writing",
         [&] {
             fs::remove_all(Copy());
             holder = OpenFile(m_file);
             ASSERT_TRUE(holder);
             Exec(*holder, "BEGIN IMMEDIATE");
         },
         "cannot lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        Error error;
        EXPECT_EQ(CompactSqliteFile(m_file, error), -1);
        EXPECT_NE(error.description.find(c.described), std::string::npos) << error.Text();
        EXPECT_EQ(ReadAll(m_file), original);
    }
    // Closing the connection rolls its open transaction back and frees the lock.
    holder.reset();

    std::ofstream(m_folder + "/jet.mdb") << "not a database";
    Error error;
    EXPECT_EQ(CompactSqliteFile(m_folder + "/jet.mdb", error), -1);
    EXPECT_EQ(ReadAll(m_folder + "/jet.mdb"), "not a database");
    EXPECT_FALSE(fs::exists(m_folder + "/jet.mdb.tmp"));
    EXPECT_EQ(CompactSqliteFile(m_folder + "/missing.mdb", error), -1);
    EXPECT_FALSE(fs::exists(m_folder + "/missing.mdb")) << "compaction creates no database";
}

TEST_F(SqliteCompactTest, ReadOnlyFolderFailsTheCopy) {
    // Root writes into a read-only folder: the compaction runs as the folder's unprivileged
    // owner.
    tw::test::UnprivilegedUser user;
    ASSERT_TRUE(tw::test::FindUnprivilegedUser(user));
    MakeDatabase();
    const std::string original = ReadAll(m_file);
    tw::test::GiveTree(m_folder, user);
    // Mode 0500 still lets the owner list and read, but no new entry can be made, so the copy
    // cannot be created beside the database.
    ASSERT_EQ(::chmod(m_folder.c_str(), 0500), 0);
    // The lambda gives 0 only when the compaction failed and also said why, so a silent failure
    // counts as wrong too.
    const int failed = tw::test::RunUnprivileged(user, [&] {
        Error error;
        return CompactSqliteFile(m_file, error) == -1 && !error.description.empty() ? 0 : 1;
    });
    ::chmod(m_folder.c_str(), 0700);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ReadAll(m_file), original);
}

}  // namespace
}  // namespace tw::platform::db
