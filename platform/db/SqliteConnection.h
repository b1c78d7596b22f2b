// The SQLite back end: a database file, named as the configuration names it, opened with no
// busy wait of its own (callers decide how to retry a busy database), and the compaction of a
// file into a copy that replaces it. One thread at a time per connection.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/db/Database.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tw::platform::db {

class SqliteConnection final : public Connection {
public:
    // Opens the file, creating it when missing unless read-only. Null on failure.
    static std::unique_ptr<Connection> Open(const std::string& file, const OpenOptions& options,
                                            Error& error);
    ~SqliteConnection() override;

    int Execute(const std::string& sql, const std::vector<Value>& params,
                int64_t* affected) override;
    std::unique_ptr<Cursor> Prepare(const std::string& sql,
                                    const std::vector<Value>& params) override;
    int PrimaryKey(const std::string& table, std::vector<std::string>& columns) override;
    std::string QuoteIdentifier(const std::string& name) const override;
    int SetCommandTimeout(int32_t seconds) override;
    void Cancel() override;
    int Close() override;
    const Error& LastError() const override { return m_error; }
    const char* BackendName() const override { return "SQLite"; }

    // For the cursor: statement errors and the command deadline.
    void SetError(int rc);
    void SetError(int32_t code, std::string message, std::string description);
    void ArmDeadline();

private:
    SqliteConnection(sqlite3* db, std::string file);
    struct StatementDeleter {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

    // Prepares exactly one statement and binds its parameters; null with the error set.
    Statement PrepareOne(const std::string& sql, const std::vector<Value>& params);
    static int OnProgress(void* self);

    sqlite3* m_db;
    std::string m_file;
    Error m_error;
    std::chrono::seconds m_commandTimeout{0};
    std::chrono::steady_clock::time_point m_deadline{};
    bool m_timedOut = false;
};

// Compacts a database file: removes a stale "<file>.tmp", writes the compacted copy there
// while holding off other writers, gives it the original's mode and owner, syncs it and
// renames it over the file. Every failed step is reported and leaves the original in place.
// Connections that other programs keep open on the file must be closed first: they would go
// on with the replaced file. 0 or -1.
int CompactSqliteFile(const std::string& file, Error& error);

}  // namespace tw::platform::db
