// The unixODBC back end: a connection through SQLDriverConnect with the text as given (a DSN
// or a driver with its attributes), the login time-out, the command time-out and the
// read-only mode set as ODBC attributes. Text crosses the ODBC interface as UTF-16, so the
// system's UTF-8 reaches Unicode drivers unchanged. One thread at a time per connection.
// libodbc is loaded by the first Open of any thread; when it cannot be, every Open fails with
// the loader's text as the error's description.
#pragma once

#include <memory>
#include <string>

#include "platform/db/Database.h"

namespace tw::platform::db {

class OdbcConnection final : public Connection {
public:
    // Null on failure; the error holds the driver's diagnostics.
    static std::unique_ptr<Connection> Open(const std::string& connectionText,
                                            const OpenOptions& options, Error& error);
    ~OdbcConnection() override;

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
    const char* BackendName() const override { return "ODBC"; }

    struct Handles;  // the ODBC handles, kept out of this header

private:
    explicit OdbcConnection(std::unique_ptr<Handles> handles);

    std::unique_ptr<Handles> m_handles;
    Error m_error;
    int32_t m_commandTimeout = 0;
    std::string m_quote;  // the identifier quote, "" when the driver has none
};

}  // namespace tw::platform::db
