/*
 * Runs SQL on a database file through the SQLite C library, and compacts such a file into a fresh
 * copy. A statement passes through PrepareOne, which clears the last error, starts the deadline,
 * compiles and binds; Execute then steps it to its end, while Prepare hands it to a cursor that
 * fetches rows in blocks. The connection's error, deadline and time-out flag are shared with its
 * cursors, so a cursor must not outlive its connection. Compaction uses two connections to the
 * same file, one to hold the write lock and one to write the copy.
 */
#include "platform/db/SqliteConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

namespace tw::platform::db {
namespace {

// A cursor reads rows in blocks. When a block reaches the end of the result the statement is
// reset at once, so that a record set that a caller leaves open holds no lock on the file.
constexpr size_t kBlockRows = 256;

// Connections are opened with extended result codes, whose low byte is the primary code.
// SQLITE_BUSY_SNAPSHOT is 517, for example, and 517 & 0xff gives 5, SQLITE_BUSY; comparing the
// whole code would miss it.
bool IsBusy(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// A null or empty tail counts as nothing left. A comment after the statement does not: in "SELECT
// 1; -- x" the first '-' ends the scan with false.
bool OnlySeparatorsLeft(const char* tail) {
    for (; tail && *tail; ++tail) {
        if (*tail != ';' && *tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n') {
            return false;
        }
    }
    return true;
}

// Strips one layer of quoting ("x", [x], `x`) from a name.
std::string Unquoted(const std::string& name) {
    // The length check keeps a lone quote character from being taken for both ends of a pair. The
    // two ends must also match, so [My Table] becomes My Table while "x] stays as it is.
    if (name.size() >= 2) {
        const char first = name.front(), last = name.back();
        if ((first == '"' && last == '"') || (first == '[' && last == ']') ||
            (first == '`' && last == '`')) {
            return name.substr(1, name.size() - 2);
        }
    }
    return name;
}

// Relies on the GNU strerror_r, which returns a pointer to the text and may leave the buffer
// unused; the result has to come from the return value, not from the buffer.
std::string ErrnoText(int err) {
    char buffer[256];
    return strerror_r(err, buffer, sizeof buffer);
}

// Owns the statement and finalizes it when destroyed. Rows are copied out of SQLite into
// m_pending, so they stay valid after the statement moves on or is reset.
class SqliteCursor final : public Cursor {
public:
    SqliteCursor(SqliteConnection& connection, sqlite3_stmt* statement)
        : m_connection(connection), m_statement(statement) {
        const int count = sqlite3_column_count(statement);
        m_columns.reserve(count);
        for (int i = 0; i < count; ++i) {
            Column column;
            const char* name = sqlite3_column_name(statement, i);
            // SQLite knows a declared type only for a result column that comes straight from a
            // table column. For an expression such as count(*) it returns null, and the type is
            // then derived from an empty string.
            const char* declared = sqlite3_column_decltype(statement, i);
            column.name = name ? name : "";
            column.declaredType = declared ? declared : "";
            column.type = ColumnTypeFromDeclared(column.declaredType);
            m_columns.push_back(std::move(column));
        }
    }
    ~SqliteCursor() override { sqlite3_finalize(m_statement); }

    // Returns 1 with a row in m_row, 0 at the end and -1 on failure. With 300 rows the first call
    // fetches 256 and the 257th call fetches the other 44. The reference that Row() gives out
    // shows the new row after each successful step.
    int Step() override {
        if (m_pending.empty()) {
            // Once the statement has been reset, another sqlite3_step would run it again from the
            // start, so this flag must be tested before Fill.
            if (m_done) return 0;
            if (Fill() != 0) return -1;
            // Reached when the result is empty or its length is a multiple of the block: after
            // exactly 256 rows the second Fill finds the end without adding a row.
            if (m_pending.empty()) return 0;
        }
        m_row = std::move(m_pending.front());
        m_pending.pop_front();
        return 1;
    }
    const std::vector<Column>& Columns() const override { return m_columns; }
    const std::vector<Value>& Row() const override { return m_row; }

private:
    int Fill() {
        // The deadline is renewed for each block, so the limit applies to one fetch and not to the
        // whole read. Time that the caller spends between blocks does not count.
        m_connection.ArmDeadline();
        while (m_pending.size() < kBlockRows) {
            const int rc = sqlite3_step(m_statement);
            if (rc == SQLITE_DONE) {
                m_done = true;
                sqlite3_reset(m_statement);
                return 0;
            }
            if (rc != SQLITE_ROW) {
                // The error is recorded before the reset, while the handle still describes the
                // failed step.
                m_connection.SetError(rc);
                m_done = true;
                sqlite3_reset(m_statement);
                return -1;
            }
            m_pending.push_back(ReadRow());
        }
        return 0;
    }

    std::vector<Value> ReadRow() const {
        std::vector<Value> row;
        row.reserve(m_columns.size());
        for (int i = 0; i < static_cast<int>(m_columns.size()); ++i) {
            // The storage class is asked for before the value is read, because the column
            // functions may convert the value and the type is undefined after that. It belongs to
            // the single value, so rows can differ in kind within one column.
            switch (sqlite3_column_type(m_statement, i)) {
                case SQLITE_INTEGER:
                    row.push_back(Value::MakeInteger(sqlite3_column_int64(m_statement, i)));
                    break;
                case SQLITE_FLOAT:
                    row.push_back(Value::MakeReal(sqlite3_column_double(m_statement, i)));
                    break;
                case SQLITE_TEXT: {
                    const auto* text =
                        reinterpret_cast<const char*>(sqlite3_column_text(m_statement, i));
                    // The size is taken after sqlite3_column_text, since that call may convert the
                    // value to UTF-8 and change its length in bytes.
                    const int size = sqlite3_column_bytes(m_statement, i);
                    row.push_back(Value::MakeText(std::string(text ? text : "", text ? size : 0)));
                    break;
                }
                case SQLITE_BLOB: {
                    // SQLite returns a null pointer for a blob of length zero. The fallback turns
                    // that into an empty blob, which stays distinct from NULL.
                    const auto* data =
                        static_cast<const char*>(sqlite3_column_blob(m_statement, i));
                    const int size = sqlite3_column_bytes(m_statement, i);
                    row.push_back(Value::MakeBlob(std::string(data ? data : "", data ? size : 0)));
                    break;
                }
                default:
                    row.push_back(Value::MakeNull());
                    break;
            }
        }
        return row;
    }

    SqliteConnection& m_connection;
    sqlite3_stmt* m_statement;
    std::vector<Column> m_columns;
    std::vector<Value> m_row;
    std::deque<std::vector<Value>> m_pending;
    bool m_done = false;
};

}  // namespace

void SqliteConnection::StatementDeleter::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

SqliteConnection::SqliteConnection(sqlite3* db, std::string file)
    : m_db(db), m_file(std::move(file)) {}

SqliteConnection::~SqliteConnection() { Close(); }

std::unique_ptr<Connection> SqliteConnection::Open(const std::string& file,
                                                   const OpenOptions& options, Error& error) {
    error.Clear();
    // A read-only open never creates the file; a writable one does when it is missing. The
    // extended result codes apply from the open call onwards.
    const int flags =
        (options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_EXRESCODE;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    // A failed open can still yield a handle, which holds the detailed message and has to be
    // closed. Closing a null handle does nothing.
    if (rc != SQLITE_OK) {
        error.code = rc;
        error.message = sqlite3_errstr(rc);
        error.description =
            "cannot open [" + file + "]: " + (db ? sqlite3_errmsg(db) : error.message);
        sqlite3_close_v2(db);
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it. From here on the object
    // owns the handle, and an early return closes it.
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db, file));
    connection->SetCommandTimeout(options.commandTimeoutSeconds);
    if (!options.readOnly) {
        // A writer leaves the -wal and -shm files of a WAL database in place when it closes:
        // readers who may not create them (members of a group) can still read it then.
        int persist = 1;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    }
    // A file that is not a database opens without complaint; reading the schema finds out.
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // Code and texts are copied out before the return destroys the connection and its handle
        // with it.
        error.code = sqlite3_extended_errcode(db);
        error.message = sqlite3_errstr(rc);
        error.description = "cannot open [" + file + "]: " + sqlite3_errmsg(db);
        error.busy = IsBusy(rc);
        return nullptr;
    }
    return connection;
}

// Closing twice is harmless, which lets the destructor call this after an explicit Close. The
// handle is given up even when SQLite reports an error, so the error text comes from the code and
// not from the handle.
int SqliteConnection::Close() {
    if (!m_db) return 0;
    // Every cursor has been destroyed by now, so nothing keeps the handle open.
    const int rc = sqlite3_close_v2(m_db);
    m_db = nullptr;
    if (rc != SQLITE_OK) {
        SetError(rc, sqlite3_errstr(rc), "closing [" + m_file + "] failed");
        return -1;
    }
    return 0;
}

// Records a failure that SQLite reported, and must run before another call on the handle replaces
// its message. An interrupt has two sources: with m_timedOut set it came from the deadline and
// gets its own code, otherwise it came from Cancel and is reported as SQLite words it.
void SqliteConnection::SetError(int rc) {
    if ((rc & 0xff) == SQLITE_INTERRUPT && m_timedOut) {
        SetError(
            kErrorTimeout, "command time-out expired",
            "the statement ran longer than " + std::to_string(m_commandTimeout.count()) + " s");
        return;
    }
    m_error.code = m_db ? sqlite3_extended_errcode(m_db) : rc;
    m_error.message = sqlite3_errstr(rc);
    m_error.description = m_db ? sqlite3_errmsg(m_db) : m_error.message;
    m_error.busy = IsBusy(rc);
}

// For failures described by this class itself; these are never marked busy, so a caller does not
// take them for a lock conflict.
void SqliteConnection::SetError(int32_t code, std::string message, std::string description) {
    m_error.code = code;
    m_error.message = std::move(message);
    m_error.description = std::move(description);
    m_error.busy = false;
}

// Zero or a negative value means no limit, and the handler is then removed. Otherwise SQLite calls
// OnProgress about every 1000 virtual machine instructions. A deadline already running keeps its
// old end; the new length counts from the next ArmDeadline.
int SqliteConnection::SetCommandTimeout(int32_t seconds) {
    m_commandTimeout = std::chrono::seconds(seconds > 0 ? seconds : 0);
    if (m_db) {
        sqlite3_progress_handler(
            m_db, m_commandTimeout.count() > 0 ? 1000 : 0,
            m_commandTimeout.count() > 0 ? &SqliteConnection::OnProgress : nullptr, this);
    }
    return 0;
}

// sqlite3_interrupt may be called from another thread while a statement runs. The handle must stay
// open during the call, so it must not overlap with Close.
void SqliteConnection::Cancel() {
    if (m_db) sqlite3_interrupt(m_db);
}

// Clearing the flag here keeps an earlier time-out from being blamed for a later Cancel. Without a
// limit the deadline is simply now, which does no harm because no handler is installed to look at
// it.
void SqliteConnection::ArmDeadline() {
    m_timedOut = false;
    m_deadline = std::chrono::steady_clock::now() + m_commandTimeout;
}

// A non-zero result makes SQLite stop the statement with SQLITE_INTERRUPT; the flag lets SetError
// tell this from a Cancel.
int SqliteConnection::OnProgress(void* self) {
    auto* connection = static_cast<SqliteConnection*>(self);
    if (std::chrono::steady_clock::now() < connection->m_deadline) return 0;
    connection->m_timedOut = true;
    return 1;
}

SqliteConnection::Statement SqliteConnection::PrepareOne(const std::string& sql,
                                                         const std::vector<Value>& params) {
    m_error.Clear();
    if (!m_db) {
        SetError(kErrorNotConnected, "not connected", "the connection is closed");
        return nullptr;
    }
    // For Execute this one deadline covers compiling, binding and running together.
    ArmDeadline();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &raw, &tail);
    Statement statement(raw);
    if (rc != SQLITE_OK) {
        SetError(rc);
        return nullptr;
    }
    // SQLite accepts text that is empty or holds only a comment, and returns success with a null
    // statement.
    if (!statement) {
        SetError(SQLITE_MISUSE, "empty statement", "the command text holds no statement");
        return nullptr;
    }
    // One statement per call: text after it would run unseen by the caller.
    if (tail && tail < sql.c_str() + sql.size() && !OnlySeparatorsLeft(tail)) {
        SetError(kErrorTrailingText, "text after the statement",
                 "characters found after the end of the SQL statement");
        return nullptr;
    }
    // SQLite reports the highest parameter index, not the number of markers: ?1 used twice needs
    // one value, while ?3 alone needs three.
    const int expected = sqlite3_bind_parameter_count(statement.get());
    if (expected != static_cast<int>(params.size())) {
        SetError(SQLITE_RANGE, sqlite3_errstr(SQLITE_RANGE),
                 "the statement takes " + std::to_string(expected) + " parameters, " +
                     std::to_string(params.size()) + " given");
        return nullptr;
    }
    for (int i = 0; i < expected; ++i) {
        const Value& value = params[i];
        int bound = SQLITE_OK;
        switch (value.kind) {
            case Value::Kind::Empty:
            case Value::Kind::Null:
                bound = sqlite3_bind_null(statement.get(), i + 1);
                break;
            case Value::Kind::Integer:
                bound = sqlite3_bind_int64(statement.get(), i + 1, value.integer);
                break;
            case Value::Kind::Real:
                bound = sqlite3_bind_double(statement.get(), i + 1, value.real);
                break;
            case Value::Kind::Text:
                // Bind indexes start at 1. SQLITE_TRANSIENT makes SQLite take its own copy, which
                // is needed because a cursor goes on using the statement after the caller's params
                // may be gone.
                bound = sqlite3_bind_text64(statement.get(), i + 1, value.text.data(),
                                            value.text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            case Value::Kind::Blob:
                bound = sqlite3_bind_blob64(statement.get(), i + 1, value.text.data(),
                                            value.text.size(), SQLITE_TRANSIENT);
                break;
        }
        if (bound != SQLITE_OK) {
            SetError(bound);
            return nullptr;
        }
    }
    return statement;
}

int SqliteConnection::Execute(const std::string& sql, const std::vector<Value>& params,
                              int64_t* affected) {
    Statement statement = PrepareOne(sql, params);
    if (!statement) return -1;
    // The running total is compared before and after, so rows changed by triggers and foreign key
    // actions are included. A plain SELECT yields 0, whereas sqlite3_changes would still show the
    // count of an earlier statement.
    const sqlite3_int64 before = sqlite3_total_changes64(m_db);
    int rc;
    // Rows are discarded, but a statement that returns some has to be stepped to its end to
    // complete its work.
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        SetError(rc);
        return -1;
    }
    if (affected) *affected = sqlite3_total_changes64(m_db) - before;
    return 0;
}

std::unique_ptr<Cursor> SqliteConnection::Prepare(const std::string& sql,
                                                  const std::vector<Value>& params) {
    Statement statement = PrepareOne(sql, params);
    if (!statement) return nullptr;
    // Ownership of the statement passes to the cursor, whose destructor finalizes it.
    return std::make_unique<SqliteCursor>(*this, statement.release());
}

// Fills columns in key order. A table without a declared key gives success and an empty list; an
// unknown table gives -1.
int SqliteConnection::PrimaryKey(const std::string& table, std::vector<std::string>& columns) {
    columns.clear();
    std::string schema = "main";
    std::string name = Unquoted(table);
    // An unchanged name had no enclosing quotes, so a dot separates schema and table: aux.[Log]
    // gives aux and Log. In [a.b] the dot belongs to the name, and the schema stays main.
    if (name == table) {
        const size_t dot = table.find('.');
        if (dot != std::string::npos) {
            schema = Unquoted(table.substr(0, dot));
            name = Unquoted(table.substr(dot + 1));
        }
    }
    auto cursor = Prepare("SELECT name, pk FROM pragma_table_info(?1, ?2) ORDER BY pk",
                          {Value::MakeText(name), Value::MakeText(schema)});
    if (!cursor) return -1;
    int rows = 0;
    int rc;
    while ((rc = cursor->Step()) == 1) {
        ++rows;
        const auto& row = cursor->Row();
        // pk is 0 for a column outside the key and otherwise its position in the key, counted from
        // 1.
        if (row[1].kind == Value::Kind::Integer && row[1].integer > 0)
            columns.push_back(row[0].text);
    }
    if (rc < 0) return -1;
    if (rows == 0) {
        SetError(SQLITE_ERROR, sqlite3_errstr(SQLITE_ERROR), "no such table: " + table);
        return -1;
    }
    return 0;
}

std::string SqliteConnection::QuoteIdentifier(const std::string& name) const {
    std::string quoted = "\"";
    for (char c : name) {
        // An embedded quote is doubled, so a"b becomes "a""b" and cannot end the identifier early.
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// ---------------------------------------------------------------------------------------------
// Compaction

namespace {

// Here the code is an errno value, not an SQLite result code.
void SetFileError(Error& error, int err, const std::string& what) {
    error.code = err;
    error.message = ErrnoText(err);
    error.description = what;
    error.busy = false;
}

void CopyError(Error& error, const Error& from, const std::string& what) {
    error = from;
    error.description = what + ": " + from.description;
}

// Writes the file's data to disk before it replaces the original.
int SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // errno is saved before the close, which could overwrite it.
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

// A rename survives a power failure only once the folder entry is on disk too. Nothing is
// reported, since the file has already been replaced by then. /srv/a.db syncs /srv, /a.db syncs /
// and a bare a.db syncs the current folder.
void SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

int CompactSqliteFile(const std::string& file, Error& error) {
    error.Clear();
    // The copy lies beside the original, because rename replaces a file in one step only within
    // one file system.
    const std::string copy = file + ".tmp";
    struct stat original {};
    // Besides supplying mode and owner, this stops a misspelt name here, before an Open that may
    // create missing files.
    if (::stat(file.c_str(), &original) != 0) {
        SetFileError(error, errno, "cannot find the database [" + file + "]");
        return -1;
    }
    struct stat stale {};
    // lstat also finds a symbolic link whose target is missing, and unlink removes the link
    // itself. VACUUM INTO refuses a target that already holds data.
    if (::lstat(copy.c_str(), &stale) == 0 && ::unlink(copy.c_str()) != 0) {
        SetFileError(error, errno, "cannot remove the stale copy [" + copy + "]");
        return -1;
    }

    // The guard holds the write lock from the copy to the rename, so that no other writer
    // commits to the original in between; readers go on.
    OpenOptions options;
    Error openError;
    auto guard = SqliteConnection::Open(file, options, openError);
    if (!guard) {
        CopyError(error, openError, "cannot open the database");
        return -1;
    }
    // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. The early
    // returns below need no ROLLBACK, because destroying the guard closes its handle and ends the
    // transaction.
    if (guard->Execute("BEGIN IMMEDIATE", {}, nullptr) != 0) {
        CopyError(error, guard->LastError(), "cannot lock [" + file + "]");
        return -1;
    }
    {
        // VACUUM cannot run inside a transaction, so the guard cannot do it; a second, read-only
        // connection does. The block closes that connection before the file is replaced.
        options.readOnly = true;
        auto source = SqliteConnection::Open(file, options, openError);
        if (!source) {
            CopyError(error, openError, "cannot open the database");
            return -1;
        }
        if (source->Execute("VACUUM INTO ?1", {Value::MakeText(copy)}, nullptr) != 0) {
            CopyError(error, source->LastError(), "cannot write the compacted copy [" + copy + "]");
            ::unlink(copy.c_str());
            return -1;
        }
    }
    // The error number is passed by value and turned into text before the unlink, which could
    // change errno.
    const auto fail = [&](int err, const std::string& what) {
        SetFileError(error, err, what);
        ::unlink(copy.c_str());
        return -1;
    };
    // The mask drops the file type bits: a st_mode of 0100640 becomes 0640.
    if (::chmod(copy.c_str(), original.st_mode & 07777) != 0) {
        return fail(errno, "cannot set the mode of [" + copy + "]");
    }
    // Giving a file to another owner normally takes root, so for other users the copy keeps the
    // owner it was created with.
    if (::geteuid() == 0 && ::chown(copy.c_str(), original.st_uid, original.st_gid) != 0) {
        return fail(errno, "cannot set the owner of [" + copy + "]");
    }
    // The data must be on disk before the rename; otherwise a power failure could leave the name
    // pointing at an incomplete file.
    if (const int err = SyncFile(copy); err != 0) {
        return fail(err, "cannot write [" + copy + "] to disk");
    }
    if (::rename(copy.c_str(), file.c_str()) != 0) {
        return fail(errno, "cannot rename [" + copy + "] to [" + file + "]");
    }
    SyncFolderOf(file);
    // The guard still has the replaced file open and wrote nothing to it, so this only releases
    // the lock and its result does not matter.
    guard->Execute("ROLLBACK", {}, nullptr);
    return 0;
}

}  // namespace tw::platform::db
