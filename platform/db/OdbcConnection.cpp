/*
 * Runs SQL through the ODBC driver manager, which is loaded at run time, with text turned from
 * UTF-8 into UTF-16 on the way in and back on the way out. Open builds the environment and
 * connection handles. Execute and Prepare allocate a statement, bind the parameters and run it;
 * Prepare then passes the statement to a cursor that fetches the result row by row, and PrimaryKey
 * reads the driver's catalog through the same cursor. Connection and cursors report failures in
 * one shared error, filled from the diagnostics of the failed handle. A running statement is
 * published under a mutex so that another thread can cancel it.
 */
#include "platform/db/OdbcConnection.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/dl/LazyLibrary.h"
#include "platform/text/AsciiCase.h"
#include "platform/win/WinApi.h"

namespace tw::platform::db {
namespace {

// unixODBC and the driver manager's own libraries are loaded by the first connection, not by
// every program that links this layer.
struct OdbcApi : dl::SymbolTable {
    static constexpr const char* kSoname = "libodbc.so.2";
    // decltype takes the signature from the ODBC headers without calling the function, so the
    // program needs no link-time reference to the library. A further ODBC function needs its own
    // entry here before this code can call it.
    dl::Entry<decltype(&::SQLAllocHandle)> SQLAllocHandle{this, "SQLAllocHandle"};
    dl::Entry<decltype(&::SQLBindParameter)> SQLBindParameter{this, "SQLBindParameter"};
    dl::Entry<decltype(&::SQLCancel)> SQLCancel{this, "SQLCancel"};
    dl::Entry<decltype(&::SQLColAttributeW)> SQLColAttributeW{this, "SQLColAttributeW"};
    dl::Entry<decltype(&::SQLDescribeColW)> SQLDescribeColW{this, "SQLDescribeColW"};
    dl::Entry<decltype(&::SQLDisconnect)> SQLDisconnect{this, "SQLDisconnect"};
    dl::Entry<decltype(&::SQLDriverConnectW)> SQLDriverConnectW{this, "SQLDriverConnectW"};
    dl::Entry<decltype(&::SQLEndTran)> SQLEndTran{this, "SQLEndTran"};
    dl::Entry<decltype(&::SQLExecDirectW)> SQLExecDirectW{this, "SQLExecDirectW"};
    dl::Entry<decltype(&::SQLExecute)> SQLExecute{this, "SQLExecute"};
    dl::Entry<decltype(&::SQLFetch)> SQLFetch{this, "SQLFetch"};
    dl::Entry<decltype(&::SQLFreeHandle)> SQLFreeHandle{this, "SQLFreeHandle"};
    dl::Entry<decltype(&::SQLFreeStmt)> SQLFreeStmt{this, "SQLFreeStmt"};
    dl::Entry<decltype(&::SQLGetData)> SQLGetData{this, "SQLGetData"};
    dl::Entry<decltype(&::SQLGetDiagRecW)> SQLGetDiagRecW{this, "SQLGetDiagRecW"};
    dl::Entry<decltype(&::SQLGetInfoW)> SQLGetInfoW{this, "SQLGetInfoW"};
    dl::Entry<decltype(&::SQLNumResultCols)> SQLNumResultCols{this, "SQLNumResultCols"};
    dl::Entry<decltype(&::SQLPrepareW)> SQLPrepareW{this, "SQLPrepareW"};
    dl::Entry<decltype(&::SQLPrimaryKeysW)> SQLPrimaryKeysW{this, "SQLPrimaryKeysW"};
    dl::Entry<decltype(&::SQLRowCount)> SQLRowCount{this, "SQLRowCount"};
    dl::Entry<decltype(&::SQLSetConnectAttr)> SQLSetConnectAttr{this, "SQLSetConnectAttr"};
    dl::Entry<decltype(&::SQLSetEnvAttr)> SQLSetEnvAttr{this, "SQLSetEnvAttr"};
    dl::Entry<decltype(&::SQLSetStmtAttr)> SQLSetStmtAttr{this, "SQLSetStmtAttr"};
};

// The loaded library, for code that runs after Open found it (a handle exists).
const OdbcApi& Odbc() { return *dl::ProcessLibrary<OdbcApi>().Get(); }

// Wide, Narrow and ReadLong copy units one for one between the two types, which is right only
// while both are 16 bits wide.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's SQLWCHAR is UTF-16");

using WideText = std::vector<SQLWCHAR>;

// The result carries its terminating zero, so its size is one more than the text's length: "abc"
// gives 4 units. Calls with SQL_NTS depend on that zero, and Run subtracts it where it states a
// length.
WideText Wide(std::string_view text) {
    const std::u16string utf16 = tw::platform::Utf8ToUtf16(text);
    WideText wide(utf16.begin(), utf16.end());
    wide.push_back(0);
    return wide;
}

// The length counts UTF-16 units, not bytes, and no terminator is looked for: the caller keeps it
// within its buffer.
std::string Narrow(const SQLWCHAR* text, size_t length) {
    std::u16string utf16(length, u'\0');
    std::copy(text, text + length, utf16.begin());
    return tw::platform::Utf16ToUtf8(utf16);
}

// Needs a terminating zero in the buffer. Callers pass arrays that start zeroed, so one that the
// driver left alone gives "".
std::string Narrow(const SQLWCHAR* text) {
    size_t length = 0;
    while (text[length]) ++length;
    return Narrow(text, length);
}

// SQL_SUCCESS_WITH_INFO is a success with a warning, such as a value cut to the buffer.
// SQL_NO_DATA is not counted, so callers for which it is a normal outcome test it separately.
bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// SQLSTATEs of a row, page or table that another session holds, or of a transaction that the
// server rolled back to break a conflict: trying again later may succeed.
bool IsBusyState(std::string_view state) {
    // The whole state is compared, not its two-character class: 40001 is busy, while another 40
    // state such as 40002 is not.
    return state == "40001" || state == "40P01" || state == "55P03" || state == "55006";
}

// The diagnostics of a handle: the first record gives the code and the state, the messages
// of all records the description.
void CollectDiagnostics(SQLSMALLINT type, SQLHANDLE handle, Error& error, std::string_view what) {
    // Has to run straight after the failed call, as the next ODBC call on the same handle replaces
    // its records.
    error.Clear();
    std::string description;
    // Records are numbered from 1 and the first missing one ends the loop; the limit of 20 bounds
    // the length of the description.
    for (SQLSMALLINT record = 1; record <= 20; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc =
            Odbc().SQLGetDiagRecW(type, handle, record, state, &native, message,
                                  static_cast<SQLSMALLINT>(std::size(message)), &length);
        if (!Succeeded(rc)) break;
        const std::string stateText = Narrow(state);
        if (record == 1) {
            error.code = native;
            error.message = "SQLSTATE " + stateText;
        }
        // A later record can mark the error as busy too, even when the first one carries a more
        // general state.
        if (IsBusyState(stateText)) error.busy = true;
        // The driver reports the full length of a message even when it cut the text, so the length
        // is held to the 1023 units that fit before the zero. A negative length counts as 0.
        const size_t chars = std::min<size_t>(length < 0 ? 0 : length, std::size(message) - 1);
        // Some drivers break their messages into lines; a message stays one log line here.
        std::string text;
        for (char c : Narrow(message, chars)) {
            if (c == '\n' || c == '\r') {
                // A run of line breaks becomes one space, and none at the start: "a", CR, LF, "b"
                // gives "a b".
                if (!text.empty() && text.back() != ' ') text.push_back(' ');
            } else {
                text.push_back(c);
            }
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (!description.empty()) description += "; ";
        description += text;
    }
    // An empty message means that not even the first record could be read. The code -1 then keeps
    // the failure apart from a cleared error, and the caller's own words serve as the description.
    if (error.message.empty()) {
        error.code = -1;
        error.message = "ODBC call failed";
    }
    error.description = description.empty() ? std::string(what) : description;
}

// Owns a statement handle until Release passes it on, so that early returns free it. It cannot be
// copied, as two owners would free the same handle twice.
struct StatementHandle {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    StatementHandle() = default;
    StatementHandle(const StatementHandle&) = delete;
    StatementHandle& operator=(const StatementHandle&) = delete;
    ~StatementHandle() {
        if (handle != SQL_NULL_HSTMT) Odbc().SQLFreeHandle(SQL_HANDLE_STMT, handle);
    }
    SQLHSTMT Release() {
        SQLHSTMT h = handle;
        handle = SQL_NULL_HSTMT;
        return h;
    }
};

// The result also decides how OdbcCursor::ReadColumn fetches the value. Dates and times have two
// sets of codes because ODBC 2 and ODBC 3 number them differently. Codes without a case give
// Unknown, which is read as text.
ColumnType ColumnTypeFromSql(SQLSMALLINT sqlType) {
    switch (sqlType) {
        case SQL_BIT:
            return ColumnType::Boolean;
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
            return ColumnType::Integer;
        // Kept apart from Real so that the value is fetched as text: 0.10 keeps its digits, where
        // a double could only come close.
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            return ColumnType::Decimal;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return ColumnType::Real;
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
        case SQL_GUID:
            return ColumnType::Text;
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP:
        case SQL_DATE:
        case SQL_TIME:
        case SQL_TIMESTAMP:
            return ColumnType::DateTime;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return ColumnType::Blob;
        default:
            return ColumnType::Unknown;
    }
}

// Walks the result of a statement that has already run. It owns the statement handle and frees it,
// but the error it fills belongs to the connection. Describe must succeed before the first Step,
// which takes from m_columns both how many columns to read and how to read each.
class OdbcCursor final : public Cursor {
public:
    OdbcCursor(SQLHSTMT statement, Error& error) : m_statement(statement), m_error(error) {}
    ~OdbcCursor() override { Odbc().SQLFreeHandle(SQL_HANDLE_STMT, m_statement); }

    // Reads the column descriptions of the result. 0 or -1.
    int Describe() {
        SQLSMALLINT count = 0;
        if (!Succeeded(Odbc().SQLNumResultCols(m_statement, &count)))
            return Fail("SQLNumResultCols");
        m_columns.reserve(count);
        // ODBC numbers result columns from 1, since 0 is the bookmark column; m_columns holds
        // column i at index i - 1.
        for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
            // SQLDescribeColW takes the buffer size in characters, whereas SQLColAttributeW below
            // takes bytes: hence std::size here and sizeof there.
            SQLWCHAR name[256] = {};
            SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            if (!Succeeded(Odbc().SQLDescribeColW(
                    m_statement, i, name, static_cast<SQLSMALLINT>(std::size(name)), &nameLength,
                    &sqlType, &size, &digits, &nullable))) {
                return Fail("SQLDescribeCol");
            }
            SQLWCHAR typeName[128] = {};
            SQLSMALLINT typeLength = 0;
            if (!Succeeded(Odbc().SQLColAttributeW(m_statement, i, SQL_DESC_TYPE_NAME, typeName,
                                                   sizeof typeName, &typeLength, nullptr))) {
                // A missing type name is no failure: declaredType stays empty and the column's
                // type still comes from sqlType.
                typeName[0] = 0;
            }
            Column column;
            // nameLength is the full length even when the name was cut: a name of 300 units
            // reports 300 and is held to 255 here.
            column.name = Narrow(
                name, std::min<size_t>(std::max<SQLSMALLINT>(nameLength, 0), std::size(name) - 1));
            column.declaredType = Narrow(typeName);
            column.type = ColumnTypeFromSql(sqlType);
            m_columns.push_back(std::move(column));
        }
        return 0;
    }

    // Reads all columns of the new row at once, so Row needs no driver call. The row is rebuilt in
    // place: a caller that needs a value beyond the next Step copies it.
    int Step() override {
        // Set at the end of the rows and by Fail; from then on the statement is not fetched from
        // again.
        if (m_done) return 0;
        const SQLRETURN rc = Odbc().SQLFetch(m_statement);
        if (rc == SQL_NO_DATA) {
            m_done = true;
            // Closes the result at its end instead of at the cursor's destruction, so that a
            // finished query does not keep the connection occupied. m_done then prevents a fetch
            // on the closed statement.
            Odbc().SQLFreeStmt(m_statement, SQL_CLOSE);
            return 0;
        }
        if (!Succeeded(rc)) return Fail("SQLFetch");
        m_row.clear();
        m_row.reserve(m_columns.size());
        // The columns are read once and in rising order, the only order that ODBC guarantees for
        // SQLGetData on every driver.
        for (SQLUSMALLINT i = 1; i <= m_columns.size(); ++i) {
            Value value;
            if (ReadColumn(i, m_columns[i - 1].type, value) != 0) return -1;
            m_row.push_back(std::move(value));
        }
        return 1;
    }
    const std::vector<Column>& Columns() const override { return m_columns; }
    const std::vector<Value>& Row() const override { return m_row; }

private:
    int Fail(const char* call) {
        // The joined string is a temporary that lives until the call returns, long enough for
        // CollectDiagnostics to copy it when the driver gives no text.
        CollectDiagnostics(SQL_HANDLE_STMT, m_statement, m_error, std::string(call) + " failed");
        m_done = true;
        return -1;
    }

    // Chooses the C type to fetch by the column's type. A Boolean arrives as the integer 0 or 1;
    // Decimal, DateTime, Text and Unknown all arrive as text in the driver's formatting.
    int ReadColumn(SQLUSMALLINT i, ColumnType type, Value& value) {
        SQLLEN indicator = 0;
        switch (type) {
            case ColumnType::Integer:
            case ColumnType::Boolean: {
                SQLBIGINT number = 0;
                if (!Succeeded(
                        Odbc().SQLGetData(m_statement, i, SQL_C_SBIGINT, &number, 0, &indicator))) {
                    return Fail("SQLGetData");
                }
                // NULL shows only in the indicator: number keeps its initial 0 and would otherwise
                // pass for a real zero.
                value = indicator == SQL_NULL_DATA ? Value::MakeNull() : Value::MakeInteger(number);
                return 0;
            }
            case ColumnType::Real: {
                double number = 0;
                if (!Succeeded(
                        Odbc().SQLGetData(m_statement, i, SQL_C_DOUBLE, &number, 0, &indicator))) {
                    return Fail("SQLGetData");
                }
                value = indicator == SQL_NULL_DATA ? Value::MakeNull() : Value::MakeReal(number);
                return 0;
            }
            case ColumnType::Blob:
                return ReadLong(i, SQL_C_BINARY, value);
            default:
                return ReadLong(i, SQL_C_WCHAR, value);
        }
    }

    // Reads a text or binary column in pieces: drivers hand out long values a buffer at a time.
    int ReadLong(SQLUSMALLINT i, SQLSMALLINT cType, Value& value) {
        const bool wide = cType == SQL_C_WCHAR;
        constexpr size_t kBufferBytes = 8192;
        std::vector<char> buffer(kBufferBytes);
        std::u16string text;
        std::string bytes;
        bool isNull = false;
        // A text of 5000 characters (10000 bytes) takes two rounds. The first returns
        // SQL_SUCCESS_WITH_INFO with indicator 10000 and 8190 bytes of text in the buffer; the
        // second returns SQL_SUCCESS with the remaining 1810.
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = Odbc().SQLGetData(m_statement, i, cType, buffer.data(),
                                                   static_cast<SQLLEN>(buffer.size()), &indicator);
            // Comes when the previous piece was the last one but carried a warning; what has been
            // gathered is then the whole value.
            if (rc == SQL_NO_DATA) break;
            if (!Succeeded(rc)) return Fail("SQLGetData");
            // Only this indicator means NULL. A length of 0 adds nothing and gives an empty Text
            // or Blob value.
            if (indicator == SQL_NULL_DATA) {
                isNull = true;
                break;
            }
            // A wide buffer keeps room for its terminating zero.
            const size_t room = wide ? buffer.size() - sizeof(SQLWCHAR) : buffer.size();
            // The indicator gives the bytes that were left before this call, not those delivered.
            // When it exceeds the room, or the driver cannot tell the total, the buffer is full
            // and exactly room bytes count.
            const size_t got = (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) > room)
                                   ? room
                                   : static_cast<size_t>(indicator);
            if (wide) {
                const auto* chars = reinterpret_cast<const SQLWCHAR*>(buffer.data());
                text.append(chars, chars + got / sizeof(SQLWCHAR));
            } else {
                bytes.append(buffer.data(), got);
            }
            if (rc == SQL_SUCCESS) break;
        }
        if (isNull) {
            value = Value::MakeNull();
        } else if (wide) {
            // Converted only once complete, as a surrogate pair may be split between two pieces.
            value = Value::MakeText(tw::platform::Utf16ToUtf8(text));
        } else {
            value = Value::MakeBlob(std::move(bytes));
        }
        return 0;
    }

    SQLHSTMT m_statement;
    Error& m_error;  // the connection's last error
    std::vector<Column> m_columns;
    std::vector<Value> m_row;
    bool m_done = false;
};

// Parameter buffers must stay in place until the statement has run.
struct BoundParameter {
    WideText wide;
    SQLBIGINT integer = 0;
    double real = 0;
    // Length in bytes or SQL_NULL_DATA. It stays 0 for numbers, whose fixed-size C types need no
    // length.
    SQLLEN indicator = 0;
};

}  // namespace

// Owns the environment and connection handles, and holds the state that Cancel shares with the
// thread running a statement.
struct OdbcConnection::Handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    std::mutex runningMutex;            // guards running against Cancel
    SQLHSTMT running = SQL_NULL_HSTMT;  // the statement being executed, for Cancel

    ~Handles() {
        // The order is required: ODBC refuses to free a connection handle that is still connected,
        // and an environment that still has a connection. Steps that Open never reached are
        // skipped, so its early returns need no clean-up of their own.
        if (connected) Odbc().SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC) Odbc().SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV) Odbc().SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

namespace {

// Marks the statement that Cancel stops while it runs.
class RunningStatement {
public:
    // There is one slot for the running statement, which is enough because one thread at a time
    // uses the connection.
    RunningStatement(OdbcConnection::Handles& handles, SQLHSTMT statement) : m_handles(handles) {
        std::lock_guard<std::mutex> lock(m_handles.runningMutex);
        m_handles.running = statement;
    }
    ~RunningStatement() {
        // Waits here while Cancel is inside SQLCancel, so the statement cannot be freed during
        // that call. For this to hold, the mark must be destroyed before the owner of the handle.
        std::lock_guard<std::mutex> lock(m_handles.runningMutex);
        m_handles.running = SQL_NULL_HSTMT;
    }
    RunningStatement(const RunningStatement&) = delete;
    RunningStatement& operator=(const RunningStatement&) = delete;

private:
    OdbcConnection::Handles& m_handles;
};

}  // namespace

OdbcConnection::OdbcConnection(std::unique_ptr<Handles> handles) : m_handles(std::move(handles)) {}

// After an explicit Close this does nothing, as the handles are already gone.
OdbcConnection::~OdbcConnection() { Close(); }

std::unique_ptr<Connection> OdbcConnection::Open(const std::string& connectionText,
                                                 const OpenOptions& options, Error& error) {
    error.Clear();
    // The later Odbc() calls rely on this check, since Odbc() dereferences the library pointer
    // without testing it.
    if (dl::ProcessLibrary<OdbcApi>().Get(error.description) == nullptr) {
        error.code = -1;
        error.message = "ODBC call failed";
        return nullptr;
    }
    auto handles = std::make_unique<Handles>();
    // Without an environment there is no handle to ask for diagnostics, so the error is filled in
    // by hand.
    if (!Succeeded(Odbc().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handles->env))) {
        error.code = -1;
        error.message = "ODBC call failed";
        error.description = "cannot allocate an ODBC environment";
        return nullptr;
    }
    // Must come before the connection handle is allocated: ODBC rejects that call while the
    // environment has no declared version.
    Odbc().SQLSetEnvAttr(handles->env, SQL_ATTR_ODBC_VERSION,
                         reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Succeeded(Odbc().SQLAllocHandle(SQL_HANDLE_DBC, handles->env, &handles->dbc))) {
        CollectDiagnostics(SQL_HANDLE_ENV, handles->env, error,
                           "cannot allocate an ODBC connection");
        return nullptr;
    }
    // A negative time-out counts as 0, no limit. The number itself travels in the pointer
    // argument, hence the widening before the cast. A login time-out has to be set before the
    // connection is made.
    const auto loginTimeout =
        static_cast<SQLULEN>(std::max<int32_t>(options.loginTimeoutSeconds, 0));
    Odbc().SQLSetConnectAttr(handles->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                             reinterpret_cast<SQLPOINTER>(loginTimeout), 0);
    // The bound of every later request on the connection that is no query (the queries have
    // the command time-out); drivers that do not know it ignore it.
    Odbc().SQLSetConnectAttr(handles->dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                             reinterpret_cast<SQLPOINTER>(loginTimeout), 0);
    if (options.readOnly) {
        Odbc().SQLSetConnectAttr(
            handles->dbc, SQL_ATTR_ACCESS_MODE,
            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_MODE_READ_ONLY)), 0);
    }
    WideText text = Wide(connectionText);
    // The completed connection text that drivers hand back holds the password: it is not kept.
    SQLWCHAR completed[1024];
    SQLSMALLINT completedLength = 0;
    const SQLRETURN rc = Odbc().SQLDriverConnectW(
        handles->dbc, nullptr, text.data(), SQL_NTS, completed,
        static_cast<SQLSMALLINT>(std::size(completed)), &completedLength, SQL_DRIVER_NOPROMPT);
    std::fill(text.begin(), text.end(), 0);
    std::fill(std::begin(completed), std::end(completed), 0);
    if (!Succeeded(rc)) {
        CollectDiagnostics(SQL_HANDLE_DBC, handles->dbc, error, "the connection failed");
        return nullptr;
    }
    // From here on, dropping the handles also disconnects.
    handles->connected = true;

    std::unique_ptr<OdbcConnection> connection(new OdbcConnection(std::move(handles)));
    connection->SetCommandTimeout(options.commandTimeoutSeconds);
    SQLWCHAR quote[8] = {};
    SQLSMALLINT quoteLength = 0;
    if (Succeeded(Odbc().SQLGetInfoW(connection->m_handles->dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote,
                                     sizeof quote, &quoteLength))) {
        connection->m_quote = Narrow(quote);
        // A single space is ODBC's way to say that identifiers cannot be quoted; with m_quote
        // empty, QuoteIdentifier returns names unchanged.
        if (connection->m_quote == " ") connection->m_quote.clear();
    }
    return connection;
}

// Closing twice is allowed and returns 0. Resetting m_handles is what makes later calls report
// that they are not connected; m_error lies outside the handles, so the reason for a failed close
// can still be read.
int OdbcConnection::Close() {
    if (!m_handles) return 0;
    int result = 0;
    if (m_handles->connected) {
        if (!Succeeded(Odbc().SQLDisconnect(m_handles->dbc))) {
            // Collected before the rollback and the second attempt, whose calls on the same handle
            // would replace the records. The result stays -1 even if the second attempt succeeds.
            CollectDiagnostics(SQL_HANDLE_DBC, m_handles->dbc, m_error, "the disconnect failed");
            result = -1;
            // Roll back what is open and try once more; the handles are freed either way.
            Odbc().SQLEndTran(SQL_HANDLE_DBC, m_handles->dbc, SQL_ROLLBACK);
            m_handles->connected = !Succeeded(Odbc().SQLDisconnect(m_handles->dbc));
        } else {
            m_handles->connected = false;
        }
    }
    m_handles.reset();
    return result;
}

void OdbcConnection::Cancel() {
    if (!m_handles) return;
    // Held during SQLCancel as well, so that the running thread cannot clear the slot and free the
    // statement in between. With no statement running, the request has no effect and is not kept
    // for the next one.
    std::lock_guard<std::mutex> lock(m_handles->runningMutex);
    if (m_handles->running != SQL_NULL_HSTMT) Odbc().SQLCancel(m_handles->running);
}

int OdbcConnection::SetCommandTimeout(int32_t seconds) {
    // Only stored here: NewStatement applies it to statements allocated afterwards, while existing
    // ones keep the value they started with.
    m_commandTimeout = std::max<int32_t>(seconds, 0);
    return 0;
}

namespace {

// A new statement handle with the command time-out; false with the error set.
bool NewStatement(SQLHDBC dbc, int32_t timeout, StatementHandle& statement, Error& error) {
    if (!Succeeded(Odbc().SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement.handle))) {
        CollectDiagnostics(SQL_HANDLE_DBC, dbc, error, "cannot allocate a statement");
        statement.handle = SQL_NULL_HSTMT;
        return false;
    }
    // For 0 the attribute is not set, which leaves the driver's default in place.
    if (timeout > 0) {
        Odbc().SQLSetStmtAttr(statement.handle, SQL_ATTR_QUERY_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
    }
    return true;
}

// Runs the statement: directly without parameters, else prepared with them bound. The
// parameter buffers live in bound until the statement has run.
bool Run(SQLHSTMT statement, const std::string& sql, const std::vector<Value>& params,
         std::vector<BoundParameter>& bound, Error& error) {
    WideText wideSql = Wide(sql);
    SQLRETURN rc;
    if (params.empty()) {
        rc = Odbc().SQLExecDirectW(statement, wideSql.data(), SQL_NTS);
    } else {
        if (!Succeeded(Odbc().SQLPrepareW(statement, wideSql.data(), SQL_NTS))) {
            CollectDiagnostics(SQL_HANDLE_STMT, statement, error, "SQLPrepare failed");
            return false;
        }
        // Sized once, before the first bind: the driver keeps pointers into these elements until
        // SQLExecute, and a vector that grew later would move them.
        bound.resize(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            const Value& value = params[i];
            BoundParameter& b = bound[i];
            SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR;
            SQLULEN columnSize = 1;
            SQLPOINTER data = nullptr;
            SQLLEN bufferLength = 0;
            switch (value.kind) {
                case Value::Kind::Empty:
                case Value::Kind::Null:
                    // NULL is stated by the indicator alone; the one-unit buffer just gives the
                    // driver a valid pointer. As the value has no type of its own, it goes as text
                    // of size 1.
                    b.wide.assign(1, 0);
                    data = b.wide.data();
                    b.indicator = SQL_NULL_DATA;
                    break;
                case Value::Kind::Integer:
                    b.integer = value.integer;
                    cType = SQL_C_SBIGINT;
                    sqlType = SQL_BIGINT;
                    columnSize = 0;
                    data = &b.integer;
                    break;
                case Value::Kind::Real:
                    b.real = value.real;
                    cType = SQL_C_DOUBLE;
                    sqlType = SQL_DOUBLE;
                    columnSize = 0;
                    data = &b.real;
                    break;
                case Value::Kind::Text:
                    // "abc" becomes 4 units: column size 3 characters, buffer 8 bytes, indicator 6
                    // bytes without the zero. An empty text has indicator 0, which keeps it
                    // distinct from NULL, and still declares size 1.
                    b.wide = Wide(value.text);
                    columnSize = std::max<size_t>(b.wide.size() - 1, 1);
                    if (columnSize > 4000) sqlType = SQL_WLONGVARCHAR;
                    data = b.wide.data();
                    bufferLength = static_cast<SQLLEN>(b.wide.size() * sizeof(SQLWCHAR));
                    b.indicator = static_cast<SQLLEN>((b.wide.size() - 1) * sizeof(SQLWCHAR));
                    break;
                case Value::Kind::Blob:
                    cType = SQL_C_BINARY;
                    sqlType = value.text.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
                    columnSize = std::max<size_t>(value.text.size(), 1);
                    // Bound in place without a copy, so params must stay unchanged until the
                    // statement has run. The const_cast only satisfies ODBC's signature: an input
                    // parameter is read, not written.
                    data = const_cast<char*>(value.text.data());
                    bufferLength = static_cast<SQLLEN>(value.text.size());
                    b.indicator = bufferLength;
                    break;
            }
            if (!Succeeded(Odbc().SQLBindParameter(statement, static_cast<SQLUSMALLINT>(i + 1),
                                                   SQL_PARAM_INPUT, cType, sqlType, columnSize, 0,
                                                   data, bufferLength, &b.indicator))) {
                CollectDiagnostics(SQL_HANDLE_STMT, statement, error, "SQLBindParameter failed");
                return false;
            }
        }
        rc = Odbc().SQLExecute(statement);
    }
    // ODBC 3 returns SQL_NO_DATA for an UPDATE or DELETE that matched no row, which is a success
    // with nothing affected.
    if (rc == SQL_NO_DATA || Succeeded(rc)) return true;
    CollectDiagnostics(SQL_HANDLE_STMT, statement, error, "the statement failed");
    return false;
}

}  // namespace

int OdbcConnection::Execute(const std::string& sql, const std::vector<Value>& params,
                            int64_t* affected) {
    m_error.Clear();
    if (!m_handles) {
        m_error = Error{kErrorNotConnected, "not connected", "the connection is closed", false};
        return -1;
    }
    StatementHandle statement;
    if (!NewStatement(m_handles->dbc, m_commandTimeout, statement, m_error)) return -1;
    std::vector<BoundParameter> bound;
    // Declared after statement, so it is destroyed first: the slot is cleared before the handle is
    // freed, also when Run fails.
    const RunningStatement running(*m_handles, statement.handle);
    if (!Run(statement.handle, sql, params, bound, m_error)) return -1;
    // A driver reports a negative count when it does not know the number of rows; the caller then
    // gets 0. A null affected skips the query.
    if (affected) {
        SQLLEN rows = 0;
        *affected = Succeeded(Odbc().SQLRowCount(statement.handle, &rows)) && rows > 0 ? rows : 0;
    }
    return 0;
}

std::unique_ptr<Cursor> OdbcConnection::Prepare(const std::string& sql,
                                                const std::vector<Value>& params) {
    m_error.Clear();
    if (!m_handles) {
        m_error = Error{kErrorNotConnected, "not connected", "the connection is closed", false};
        return nullptr;
    }
    StatementHandle statement;
    if (!NewStatement(m_handles->dbc, m_commandTimeout, statement, m_error)) return nullptr;
    std::vector<BoundParameter> bound;
    {
        // The mark ends with this block, before the cursor takes the handle; otherwise Cancel
        // could find a statement that the cursor has already freed.
        const RunningStatement running(*m_handles, statement.handle);
        if (!Run(statement.handle, sql, params, bound, m_error)) return nullptr;
    }
    // The values are sent once the statement has run: the buffers may go now.
    Odbc().SQLFreeStmt(statement.handle, SQL_RESET_PARAMS);
    // Release moves the handle to the cursor, which from now on frees it, also when Describe fails
    // and the cursor is dropped at once.
    auto cursor = std::make_unique<OdbcCursor>(statement.Release(), m_error);
    if (cursor->Describe() != 0) return nullptr;
    return cursor;
}

int OdbcConnection::PrimaryKey(const std::string& table, std::vector<std::string>& columns) {
    // Emptied first, so that a failure leaves no names from an earlier call.
    columns.clear();
    m_error.Clear();
    if (!m_handles) {
        m_error = Error{kErrorNotConnected, "not connected", "the connection is closed", false};
        return -1;
    }
    // A quoted name is exact; an unquoted one may have been folded to either case.
    std::string schema, name = table;
    bool quoted = false;
    const auto unquote = [&](std::string& part) {
        if (part.size() >= 2 && ((part.front() == '"' && part.back() == '"') ||
                                 (part.front() == '[' && part.back() == ']') ||
                                 (part.front() == '`' && part.back() == '`'))) {
            part = part.substr(1, part.size() - 2);
            quoted = true;
        }
    };
    // sales.Orders gives the schema sales and the name Orders. A name that opens with a quote is
    // not split, as its dot may belong to the name. The search for the dot comes before front(),
    // which an empty string does not allow.
    if (const size_t dot = name.find('.'); dot != std::string::npos && name.front() != '"' &&
                                           name.front() != '[' && name.front() != '`') {
        schema = name.substr(0, dot);
        name = name.substr(dot + 1);
        unquote(schema);
    }
    unquote(name);
    // The spelling as given is tried first: Orders gives Orders, orders and ORDERS, while orders
    // gives only orders and ORDERS. A quoted name is looked up in its exact spelling alone.
    std::vector<std::string> candidates{name};
    if (!quoted) {
        const std::string lower = text::ToLower(name), upper = text::ToUpper(name);
        if (lower != name) candidates.push_back(lower);
        if (upper != name && upper != lower) candidates.push_back(upper);
    }
    for (const std::string& candidate : candidates) {
        StatementHandle statement;
        if (!NewStatement(m_handles->dbc, m_commandTimeout, statement, m_error)) return -1;
        WideText wideSchema = Wide(schema), wideName = Wide(candidate);
        // A missing schema is passed as a null pointer, because in ODBC an empty string would mean
        // tables that have no schema.
        const SQLRETURN rc = Odbc().SQLPrimaryKeysW(
            statement.handle, nullptr, 0, schema.empty() ? nullptr : wideSchema.data(),
            schema.empty() ? 0 : SQL_NTS, wideName.data(), SQL_NTS);
        if (!Succeeded(rc)) {
            CollectDiagnostics(SQL_HANDLE_STMT, statement.handle, m_error, "SQLPrimaryKeys failed");
            return -1;
        }
        // Takes the statement over, so each candidate's handle is freed at the end of its round.
        OdbcCursor cursor(statement.Release(), m_error);
        if (cursor.Describe() != 0) return -1;
        std::vector<std::pair<int64_t, std::string>> keys;
        int step;
        while ((step = cursor.Step()) == 1) {
            const auto& row = cursor.Row();
            if (row.size() < 5) break;
            // In ODBC's catalog result the fourth column is the key column's name and the fifth
            // its position in the key, counted from 1.
            keys.emplace_back(row[4].kind == Value::Kind::Integer ? row[4].integer : 0,
                              row[3].text);
        }
        if (step < 0) return -1;
        // No keys under this spelling: the next one is tried. The first spelling that has keys
        // ends the search.
        if (keys.empty()) continue;
        // Pairs sort by position first, so rows (2, LineNo) and (1, OrderId) give OrderId, LineNo
        // whatever order they came in.
        std::sort(keys.begin(), keys.end());
        for (auto& key : keys) columns.push_back(std::move(key.second));
        return 0;
    }
    return 0;
}

// With the quote character " the name a"b becomes "a""b": a quote inside the name is doubled so
// that it does not end the identifier early.
std::string OdbcConnection::QuoteIdentifier(const std::string& name) const {
    if (m_quote.empty()) return name;
    std::string quoted = m_quote;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, m_quote.size(), m_quote) == 0) quoted += m_quote;
        quoted += name[i];
    }
    return quoted + m_quote;
}

}  // namespace tw::platform::db
