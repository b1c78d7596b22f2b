// Relational database access behind one small interface: a connection runs statements and
// queries with bound parameters, a cursor walks a result row by row with its column types and
// typed values. Two back ends: SQLite for database files, unixODBC for everything else
// (ConnectionText.h decides). A connection and its cursors are used by one thread at a time; a
// cursor borrows its connection and must be destroyed before it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tw::platform::db {

// A value as stored: the kind of the data, not of its column. Blob bytes live in text.
struct Value {
    enum class Kind { Empty, Null, Integer, Real, Text, Blob };

    Kind kind = Kind::Empty;  // Empty: no value at all (a missing field), unlike Null
    int64_t integer = 0;
    double real = 0.0;
    std::string text;

    static Value MakeNull() { return Value{Kind::Null, 0, 0.0, {}}; }
    static Value MakeInteger(int64_t v) { return Value{Kind::Integer, v, 0.0, {}}; }
    static Value MakeReal(double v) { return Value{Kind::Real, 0, v, {}}; }
    static Value MakeText(std::string v) { return Value{Kind::Text, 0, 0.0, std::move(v)}; }
    static Value MakeBlob(std::string v) { return Value{Kind::Blob, 0, 0.0, std::move(v)}; }

    bool IsNull() const { return kind == Kind::Null || kind == Kind::Empty; }
};

// What a column holds by its declaration. Unknown: no declaration (an expression in SQLite);
// the value's own kind then stands for the column's.
enum class ColumnType { Unknown, Boolean, Integer, Decimal, Real, Text, DateTime, Blob };

// The column type that a declared type name gives ("INTEGER", "VARCHAR(255)", "DOUBLE",
// "COUNTER", "MEMO", "DATETIME", ...), letter case ignored.
ColumnType ColumnTypeFromDeclared(const std::string& declared);

struct Column {
    std::string name;
    std::string declaredType;  // as the database states it, "" when it has none
    ColumnType type = ColumnType::Unknown;
};

// Codes of the errors that this layer finds itself, apart from the drivers' own numbers.
inline constexpr int32_t kErrorTrailingText = 0x00020001;  // more than one statement
inline constexpr int32_t kErrorNotConnected = 0x00020002;
inline constexpr int32_t kErrorUnsupported = 0x00020003;  // not possible on this back end
inline constexpr int32_t kErrorTimeout = 0x00020004;      // the command time-out expired

struct Error {
    int32_t code = 0;     // SQLite result code, ODBC native error, errno or a kError code
    std::string message;  // the short text for the code ("database is locked", "SQLSTATE 28P01")
    std::string description;  // what happened, in the driver's or the layer's words
    bool busy = false;        // the database is busy or locked: trying again may succeed

    void Clear() { *this = Error{}; }
    // "message: description", or one of them when the other is empty.
    std::string Text() const;
};

struct OpenOptions {
    int32_t loginTimeoutSeconds = 15;   // 0: no limit
    int32_t commandTimeoutSeconds = 0;  // 0: no limit
    bool readOnly = false;
};

class Cursor {
public:
    virtual ~Cursor() = default;
    // 1: on the next row, 0: past the last row, -1: failed (the connection's LastError).
    virtual int Step() = 0;
    virtual const std::vector<Column>& Columns() const = 0;
    // The current row, one value per column; valid after Step returned 1.
    virtual const std::vector<Value>& Row() const = 0;

    int ColumnCount() const { return static_cast<int>(Columns().size()); }
};

class Connection {
public:
    virtual ~Connection() = default;

    // Runs one statement. Rows it returns are read and dropped. 0 or -1.
    virtual int Execute(const std::string& sql, const std::vector<Value>& params,
                        int64_t* affected) = 0;
    // Runs one query; the cursor stands before its first row. Null on failure.
    virtual std::unique_ptr<Cursor> Prepare(const std::string& sql,
                                            const std::vector<Value>& params) = 0;
    // The columns of a table's primary key in key order; an empty list when it has none.
    // 0 or -1 (no such table, catalog failure).
    virtual int PrimaryKey(const std::string& table, std::vector<std::string>& columns) = 0;
    // A column or table name quoted for this database.
    virtual std::string QuoteIdentifier(const std::string& name) const = 0;
    virtual int SetCommandTimeout(int32_t seconds) = 0;
    // Stops the statement that runs on the connection now, from any thread; the statement
    // fails as interrupted. The caller keeps the connection open until Cancel returns.
    virtual void Cancel() = 0;
    // Closes the connection; later calls fail. 0 or -1 (the close failed; the connection is
    // released all the same).
    virtual int Close() = 0;

    virtual const Error& LastError() const = 0;
    // "SQLite" or "ODBC".
    virtual const char* BackendName() const = 0;
};

// Opens the database that a connection text names: a database file for the file drivers
// (created when missing unless read-only), an ODBC connection for all others. provider is the
// provider that applies when the text names none. Null on failure, with error filled in.
std::unique_ptr<Connection> Open(const std::string& connectionText, const std::string& provider,
                                 const OpenOptions& options, Error& error);

// Library start-up, once per process; later calls return the first result. 0 or -1. Whoever
// opens an SQLite database directly calls it first, as the process-wide settings it makes hold
// only before the library's first use.
int Initialize(Error& error);

}  // namespace tw::platform::db
