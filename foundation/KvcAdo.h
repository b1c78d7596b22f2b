// CKvcAdo: the system's way into relational databases: connect, statements and queries (also
// with bound parameters for values that come from outside), a read cursor, an updatable record
// set with typed field access and saving with retries, and the compaction of database files.
// Database files (the Jet and Access connection texts) are SQLite files, every other text goes
// to unixODBC. Each operation returns a result code and leaves a last-error text; passwords
// never reach a trace, a log line or an error text in the clear. One object is used by one
// thread; the object owns its connection and its one record set.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"
#include "platform/clock/Clock.h"
#include "platform/db/Database.h"

// A field or parameter value: Empty (the "missing" value), Null, an integer, a real number, a
// text (UTF-8) or bytes.
using KvcAdoValue = tw::platform::db::Value;
using KvcAdoParams = std::vector<KvcAdoValue>;

// The texts of this class that callers and tests compare.
namespace KvcAdoText {
inline constexpr const char* kMask = "****";
inline constexpr const char* kExecuteNotConnected =
    "Unable to execute query; database not initialized or not connected";
inline constexpr const char* kMoveFirstNotConnected =
    "Unable to move to first record; database not initialized or not connected";
inline constexpr const char* kModifyNotConnected =
    "Unable to modify records; database not initialized or not connected";
inline constexpr const char* kMoveNextNotOpen =
    "Unable to move to next record; database not initialized or connected or record set not opened";
inline constexpr const char* kSaveNotOpen =
    "Unable to save recordset; database not initialized or connected or record set not opened";
inline constexpr const char* kNoRecords = "Unable to move to first record: no records available";
inline constexpr const char* kNoMoreRecords =
    "Unable to move to next record: no more records available";
}  // namespace KvcAdoText

// Codes of the errors that CKvcAdo finds itself, beside those of the database layer.
namespace KvcAdoError {
inline constexpr int32_t kErrorNoCurrentRecord = 0x00020101;
inline constexpr int32_t kErrorFieldNotFound = 0x00020102;
inline constexpr int32_t kErrorReadOnly = 0x00020103;
inline constexpr int32_t kErrorChangesDiscarded = 0x00020104;
inline constexpr int32_t kErrorNotUpdatable = 0x00020105;    // not one table's records
inline constexpr int32_t kErrorRecordNotFound = 0x00020106;  // changed or deleted meanwhile

inline tw::platform::db::Error Make(int32_t code, const char* message, std::string description) {
    tw::platform::db::Error error;
    error.code = code;
    error.message = message;
    error.description = std::move(description);
    return error;
}
}  // namespace KvcAdoError

class CKvcAdo : public CKvcBase {
public:
    // Seconds each; no connection yet. The kernel uses 15, 0, 2 and 1.
    CKvcAdo(const char* name, long connectionTimeout, long commandTimeout, long retryPeriod,
            int optimistic);
    ~CKvcAdo() override;
    CKvcAdo(const CKvcAdo&) = delete;
    CKvcAdo& operator=(const CKvcAdo&) = delete;

    int Init(const char* traceFile);
    void Uninit();

    // readOnly 1 opens the connection read-only; any other value read-write.
    virtual int Connect(const char* connectionString, int readOnly);
    virtual int ConnectMdb(const char* file, int readOnly);
    void Disconnect();
    // Interrupts the statement that runs now; safe from any thread. The interrupted call
    // fails with its usual error, and later statements run as before.
    void Cancel();

    // Busy or locked databases are tried again, 100 ms apart, for the retry period.
    int Execute(const char* sql, long* recordsAffected);
    int Execute(const char* sql, const KvcAdoParams& params, long* recordsAffected);

    // 1 on the first record, 0 for an empty result (the record set is closed), -1 on failure.
    int MoveFirst(const char* sql);
    int MoveFirst(const char* sql, const KvcAdoParams& params);
    // 1 on the next record, 0 at the end (the record set is closed), -1 on failure.
    int MoveNext();
    // Opens a record set to change: 0 or -1.
    int Modify(const char* sql);
    int Modify(const char* sql, const KvcAdoParams& params);
    int CloseRecordset();

    // Field names compare without letter case. The types follow the column's declared type.
    KvcAdoValue GetField(const char* name);
    int GetFieldString(const char* name, CKvcString& out);
    int GetFieldLong(const char* name, long& out);
    // 1 when set, 0 when not; with save non-zero the result of RsSave instead.
    int SetField(const char* name, const KvcAdoValue& value, int save);
    int SetFieldString(const char* name, const char* text, int save);
    int SetFieldLong(const char* name, long value, int save);
    // Writes the fields that were set to the current record: an UPDATE of the record set's
    // table, bound, keyed by the table's primary key (or, without one, by all the values the
    // record had). A busy database is tried again each second for the retry period.
    int RsSave();

    // Compacts a database file in place of itself. Other connections to it must be closed.
    int Compact(const char* file);

    // The connection text with every password attribute's value replaced by "****".
    static void MaskPassword(const char* connectionString, CKvcString& out);

    int IsInitialized() const { return m_initialized ? 1 : 0; }
    int IsConnected() const { return m_connection ? 1 : 0; }
    int IsRecordsetOpen() const { return m_initialized && m_recordset.cursor ? 1 : 0; }
    int IsRecordsetClosed() const { return m_initialized && !m_recordset.cursor ? 1 : 0; }

    const CKvcString& GetLastError() const { return m_lastError; }
    const CKvcString& GetMaskedConnectionString() const { return m_maskedConnection; }
    const CKvcString& GetProvider() const { return m_provider; }
    void SetProvider(const char* provider) { m_provider = provider ? provider : ""; }
    // Applies to the open connection and to later ones.
    void SetCommandTimeout(long seconds);
    // The clock that times the retries; borrowed, null for the system clock.
    void SetClock(tw::platform::Clock* clock);

private:
    enum class LogAs { Trace, Warning, Error };

    struct Recordset {
        std::unique_ptr<tw::platform::db::Cursor> cursor;
        std::string sql;
        std::vector<KvcAdoValue> row;     // the current record as read or last saved
        std::vector<bool> changed;        // per column: set since the last save
        std::vector<KvcAdoValue> values;  // per column: the value set
        bool onRecord = false;
        bool updatable = false;
        // What RsSave writes to, found at the first save.
        bool targetKnown = false;
        std::string table;
        std::vector<int> keyColumns;  // indexes into the row; empty: match all values
    };

    bool Ready() const { return m_initialized && m_connection; }
    int OpenRecordset(int line, const char* what, const char* sql, const KvcAdoParams& params,
                      bool keepWhenEmpty);
    void DropRecordset();
    int FindColumn(const char* name) const;
    // The current value and type of a field; false with the last error set.
    bool ReadField(const char* name, KvcAdoValue& value, tw::platform::db::ColumnType& type);
    bool HasChanges() const;
    // Finds the table and key that RsSave writes with; false with the error filled in.
    bool ResolveTarget(tw::platform::db::Error& error);
    int SaveOnce(tw::platform::db::Error& error);

    void Report(int line, LogAs log, const char* format, ...) KVC_PRINTF(4, 5);
    void ReportDbError(int line, LogAs log, const std::string& what,
                       const tw::platform::db::Error& error);
    std::string Scrubbed(std::string text) const;
    uint32_t RetryMs() const;

    CKvcString m_provider;
    CKvcString m_lastError;
    long m_connectionTimeout;
    long m_commandTimeout;
    long m_retryPeriod;
    int m_readOnly = 0;
    // Optimistic or pessimistic locking: both write a record only when it is saved, so the
    // choice is kept for callers but changes nothing.
    int m_optimistic;
    CKvcString m_maskedConnection;
    std::vector<std::string> m_secrets;  // password values of the connection text, for scrubbing
    bool m_initialized = false;
    tw::platform::Clock* m_clock;
    // The record set borrows the connection: it is declared after it and so destroyed first.
    std::unique_ptr<tw::platform::db::Connection> m_connection;
    // Guards m_connection while it is opened or closed, against Cancel from another thread;
    // the owning thread reads it without the lock.
    std::mutex m_cancelMutex;
    Recordset m_recordset;
};
