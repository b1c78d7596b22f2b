#include "platform/db/Database.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <string_view>

#include "platform/db/ConnectionText.h"
#include "platform/db/OdbcConnection.h"
#include "platform/db/SqliteConnection.h"
#include "platform/text/AsciiCase.h"

namespace tw::platform::db {
namespace {

bool Has(const std::string& upper, std::string_view part) {
    return upper.find(part) != std::string::npos;
}

bool HasAny(const std::string& upper, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view p) { return Has(upper, p); });
}

}  // namespace

ColumnType ColumnTypeFromDeclared(const std::string& declared) {
    const std::string upper = text::ToUpper(declared);
    if (upper.find_first_not_of(" \t") == std::string::npos) return ColumnType::Unknown;
    // Text first: "LONG VARCHAR" and "LONGTEXT" are texts, not integers.
    if (HasAny(upper, {"CHAR", "CLOB", "TEXT", "MEMO", "STRING", "NOTE", "GUID", "UNIQUEIDENTIFIER",
                       "XML", "UUID", "NAME"})) {
        return ColumnType::Text;
    }
    if (HasAny(upper, {"BLOB", "BINARY", "IMAGE", "OLEOBJECT", "BYTEA"})) return ColumnType::Blob;
    if (HasAny(upper, {"BOOL", "BIT", "YESNO", "LOGICAL"})) return ColumnType::Boolean;
    if (HasAny(upper, {"DATE", "TIME"})) return ColumnType::DateTime;
    if (HasAny(upper, {"INT", "COUNTER", "AUTOINCREMENT", "LONG", "SHORT", "BYTE", "SERIAL"})) {
        return ColumnType::Integer;
    }
    if (HasAny(upper, {"REAL", "FLOA", "DOUB", "SINGLE"})) return ColumnType::Real;
    if (HasAny(upper, {"DEC", "NUMERIC", "NUMBER", "MONEY", "CURRENCY"}))
        return ColumnType::Decimal;
    return ColumnType::Unknown;
}

std::string Error::Text() const {
    if (message.empty()) return description;
    if (description.empty() || description == message) return message;
    return message + ": " + description;
}

int Initialize(Error& error) {
    static std::once_flag once;
    static int result = 0;
    static Error first;
    std::call_once(once, [] {
        // No bulk of cache pages at each open: the kernel keeps a connection per thread, and
        // each would hold 20 pages (87 KB) per database from its open whether it reads or not.
        // Pages are allocated as they are read instead.
        (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        const int rc = sqlite3_initialize();
        if (rc != SQLITE_OK) {
            first.code = rc;
            first.message = sqlite3_errstr(rc);
            first.description = "the SQLite library failed to initialize";
            result = -1;
        }
    });
    error = first;
    return result;
}

std::unique_ptr<Connection> Open(const std::string& connectionText, const std::string& provider,
                                 const OpenOptions& options, Error& error) {
    error.Clear();
    if (Initialize(error) != 0) return nullptr;
    const ConnectionTarget target = ClassifyConnectionText(connectionText, provider);
    switch (target.backend) {
        case Backend::Sqlite:
            if (target.file.empty()) {
                error.code = kErrorUnsupported;
                error.message = "no database file";
                error.description = "the connection text names no database file";
                return nullptr;
            }
            return SqliteConnection::Open(target.file, options, error);
        case Backend::Odbc:
            return OdbcConnection::Open(connectionText, options, error);
        case Backend::Unsupported:
            break;
    }
    error.code = kErrorUnsupported;
    error.message = "provider not available";
    error.description = "the provider [" + target.provider + "] is not available on this system";
    return nullptr;
}

}  // namespace tw::platform::db
