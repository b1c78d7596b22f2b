/*
 * Carries SQL over one database connection and reads or edits the results through one record set.
 * Control runs from Init to Connect, then to Execute for plain statements, or to MoveFirst or
 * Modify, which share OpenRecordset. MoveNext steps the open record set, the field getters read
 * the current row with unsaved changes laid over it, and SetField keeps a change in memory until
 * it is saved. Reported failures go through Report, which masks passwords and leaves the
 * last-error text. Cancel shares the connection pointer under a mutex, and the record set has to
 * go before the connection it reads from.
 */
#include "foundation/KvcAdo.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/KvcDeadline.h"
#include "platform/db/ConnectionText.h"

namespace db = tw::platform::db;
using KvcAdoError::Make;
using namespace KvcAdoError;

namespace {

constexpr const char* kSource = "KvcAdo";
constexpr size_t kMaxErrorLength = 4096;
// The pause between two tries, shared by Execute and OpenRecordset. A retry period of 2 seconds
// leaves room for about 20 tries when each one fails at once.
constexpr uint32_t kExecuteRetryMs = 100;

// Timeouts are held as long but handed to the database layer as int32_t, so a negative value
// becomes 0 and one that is too large becomes INT32_MAX instead of wrapping.
int32_t ClampSeconds(long seconds) {
    if (seconds < 0) return 0;
    return seconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(seconds);
}

// The extra 32 leave room for the fixed words around the statement; the longest of them,
// "MoveFirst[  ]", takes 13.
unsigned TraceLength(const char* text) { return static_cast<unsigned>(std::strlen(text)) + 32; }

// A declared column type wins over the kind of the stored value. Computed columns such as count(*)
// may declare none, and then the value decides: an integer there reads as Integer, while a null
// stays Unknown.
db::ColumnType EffectiveType(db::ColumnType declared, const KvcAdoValue& value) {
    if (declared != db::ColumnType::Unknown) return declared;
    switch (value.kind) {
        case KvcAdoValue::Kind::Integer:
            return db::ColumnType::Integer;
        case KvcAdoValue::Kind::Real:
            return db::ColumnType::Real;
        case KvcAdoValue::Kind::Text:
            return db::ColumnType::Text;
        case KvcAdoValue::Kind::Blob:
            return db::ColumnType::Blob;
        default:
            return db::ColumnType::Unknown;
    }
}

// A whole number toward zero, when it fits.
bool Truncated(double value, long& out) {
    if (!std::isfinite(value)) return false;
    const double whole = std::trunc(value);
    // With a 64-bit long, LONG_MAX has no exact double and rounds up to 2^63, which no longer
    // fits, hence >= on the upper side. LONG_MIN is exactly -2^63 and is allowed. Casting a value
    // outside the range would be undefined.
    if (whole < static_cast<double>(LONG_MIN) || whole >= static_cast<double>(LONG_MAX))
        return false;
    out = static_cast<long>(whole);
    return true;
}

// A number written as text ("12", " -3.75"): the whole text must be the number.
bool NumberFromText(const std::string& text, bool integerOnly, long& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll and strtod set errno on a range error but do not clear it on success, so it is reset
    // before each call.
    errno = 0;
    const long long whole = std::strtoll(begin, &end, 10);
    const auto restIsBlank = [](const char* p) {
        while (*p == ' ' || *p == '\t') ++p;
        return *p == '\0';
    };
    // Requiring end to have moved rejects an empty text. "12 " passes here as 12, because trailing
    // blanks are allowed; " -3.75" stops at the point and goes on to strtod, which gives -3 after
    // truncation, or fails when integerOnly is set.
    if (end != begin && errno == 0 && restIsBlank(end)) {
        out = static_cast<long>(whole);
        return true;
    }
    if (integerOnly) return false;
    errno = 0;
    const double real = std::strtod(begin, &end);
    if (end == begin || errno != 0 || !restIsBlank(end)) return false;
    return Truncated(real, out);
}

std::string RealText(double value) {
    char buffer[64];
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 comes out as 0.3, not
    // 0.30000000000000004.
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

}  // namespace

CKvcAdo::CKvcAdo(const char* name, long connectionTimeout, long commandTimeout, long retryPeriod,
                 int optimistic)
    : CKvcBase(name),
      m_provider("MSDASQL"),
      m_connectionTimeout(connectionTimeout),
      m_commandTimeout(commandTimeout),
      m_retryPeriod(retryPeriod),
      m_optimistic(optimistic),
      m_clock(&tw::platform::SystemClock()) {}

CKvcAdo::~CKvcAdo() {
    // Disconnect goes first because it reports a failed close, which Uninit does not; Uninit then
    // finds no connection and just resets the state.
    Disconnect();
    Uninit();
}

void CKvcAdo::SetClock(tw::platform::Clock* clock) {
    m_clock = clock ? clock : &tw::platform::SystemClock();
}

void CKvcAdo::SetCommandTimeout(long seconds) {
    m_commandTimeout = seconds;
    // The member keeps the caller's unclamped number; it is clamped here for an open connection
    // and in Connect for a later one.
    if (m_connection) m_connection->SetCommandTimeout(ClampSeconds(seconds));
}

uint32_t CKvcAdo::RetryMs() const {
    if (m_retryPeriod <= 0) return 0;
    // Capping the seconds before multiplying keeps the product from overflowing and below
    // CKvcDeadline::kNever, so a huge period is not taken for that special value.
    const long limit = (CKvcDeadline::kNever - 1) / 1000;
    return static_cast<uint32_t>(m_retryPeriod > limit ? limit : m_retryPeriod) * 1000u;
}

// ---- Errors ------------------------------------------------------------------------------------

std::string CKvcAdo::Scrubbed(std::string text) const {
    for (const std::string& secret : m_secrets) {
        size_t pos = 0;
        while ((pos = text.find(secret, pos)) != std::string::npos) {
            // A short secret is masked only where it stands as a word of its own, so that a
            // one-letter password does not blank out every such letter of the message.
            const auto isWordChar = [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) != 0;
            };
            const bool bounded =
                (pos == 0 || !isWordChar(text[pos - 1])) &&
                (pos + secret.size() >= text.size() || !isWordChar(text[pos + secret.size()]));
            // Six characters or more are masked even inside a longer word. Shorter secrets need a
            // neighbour on both sides that is no letter or digit, or the end of the text: with the
            // password "a", "near a:" becomes "near ****:" and "near" keeps its a.
            if (secret.size() >= 6 || bounded) {
                text.replace(pos, secret.size(), KvcAdoText::kMask);
                // Going on behind the mask matters when the secret itself occurs in it: a password
                // "*" would otherwise be found again in each mask and the loop would not end.
                pos += std::strlen(KvcAdoText::kMask);
            } else {
                pos += secret.size();
            }
        }
    }
    return text;
}

void CKvcAdo::Report(int line, LogAs log, const char* format, ...) {
    char buffer[kMaxErrorLength + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Masking comes before the text is stored, traced or logged, so the three outlets get the same
    // masked text. LogAs::Trace leaves out the log but still replaces the last error.
    m_lastError = Scrubbed(buffer);
    Trace(1, "%s", m_lastError.c_str());
    if (log == LogAs::Error) KvcLogError(kSource, line, m_lastError.c_str());
    if (log == LogAs::Warning) KvcLogWarning(kSource, line, m_lastError.c_str());
}

// Texts from callers and the database travel as arguments, not as the format, so a percent sign in
// a field name or driver message does no harm. The cast prints negative codes as eight hex digits:
// -1 becomes 0xFFFFFFFF.
void CKvcAdo::ReportDbError(int line, LogAs log, const std::string& what, const db::Error& error) {
    Report(line, log, "%s, error 0x%08X %s: %s", what.c_str(), static_cast<uint32_t>(error.code),
           error.message.c_str(), error.description.c_str());
}

// ---- Set-up and connection ---------------------------------------------------------------------

int CKvcAdo::Init(const char* traceFile) {
    m_lastError = "";
    // This runs before the early return, so a repeated Init can still switch the trace file.
    SetTraceFile(traceFile);
    if (m_initialized) return 0;
    db::Error error;
    if (db::Initialize(error) != 0) {
        ReportDbError(__LINE__, LogAs::Error, "Unable to initialize the database libraries", error);
        return -1;
    }
    m_initialized = true;
    Trace(1, "Database access initialized");
    return 0;
}

void CKvcAdo::Uninit() {
    if (!m_initialized) return;
    // The cursor reads through the connection, so it has to be released before the connection is
    // closed.
    DropRecordset();
    {
        const std::lock_guard<std::mutex> lock(m_cancelMutex);
        if (m_connection) m_connection->Close();
        m_connection.reset();
    }
    m_initialized = false;
}

void CKvcAdo::MaskPassword(const char* connectionString, CKvcString& out) {
    out = db::MaskConnectionText(connectionString ? connectionString : "", KvcAdoText::kMask);
}

int CKvcAdo::Connect(const char* connectionString, int readOnly) {
    const char* text = connectionString ? connectionString : "";
    CKvcString masked;
    MaskPassword(text, masked);
    if (!m_initialized) {
        Report(__LINE__, LogAs::Error, "Unable to connect to [%s]; database not initialized",
               masked.c_str());
        return -1;
    }
    if (m_connection) {
        Report(__LINE__, LogAs::Trace,
               "Unable to connect to [%s]; there's already a connection opened", masked.c_str());
        // An open connection counts as success even if the new text names another database; the
        // open one, its masked text and its secrets stay as they are. Call Disconnect first to
        // change databases.
        return 0;
    }
    m_maskedConnection = masked;
    // The secrets have to be in place before the open, because the driver's error text may repeat
    // the password and Report masks only what is listed here.
    m_secrets = db::ConnectionSecrets(text);
    m_readOnly = readOnly == 1 ? 1 : 0;
    db::OpenOptions options;
    options.loginTimeoutSeconds = ClampSeconds(m_connectionTimeout);
    options.commandTimeoutSeconds = ClampSeconds(m_commandTimeout);
    options.readOnly = m_readOnly == 1;
    db::Error error;
    // The open runs outside the lock, so a Cancel from another thread does not wait for the login;
    // it finds no connection and does nothing. Only the hand-over of the pointer is locked.
    std::unique_ptr<db::Connection> opened = db::Open(text, m_provider.str(), options, error);
    {
        const std::lock_guard<std::mutex> lock(m_cancelMutex);
        m_connection = std::move(opened);
    }
    if (!m_connection) {
        Report(__LINE__, LogAs::Error,
               "Unable to connect [%s], error: [%s]; error description: [%s]", masked.c_str(),
               error.message.c_str(), error.description.c_str());
        return -1;
    }
    m_lastError = "";
    Trace(1, "Connection to [%s] successfully established", masked.c_str());
    return 0;
}

int CKvcAdo::ConnectMdb(const char* file, int readOnly) {
    std::string text = "DRIVER={Microsoft Access Driver (*.mdb)};dbq=";
    text += file ? file : "";
    // Connect is virtual, so a derived class that overrides it also receives the database files
    // opened here.
    return Connect(text.c_str(), readOnly);
}

void CKvcAdo::Cancel() {
    // The lock keeps the owning thread from destroying the connection during the call. Execute and
    // the cursor steps must not take this mutex, or Cancel would wait for the very statement it is
    // meant to interrupt.
    const std::lock_guard<std::mutex> lock(m_cancelMutex);
    if (m_connection) m_connection->Cancel();
}

void CKvcAdo::Disconnect() {
    if (!Ready()) return;
    DropRecordset();
    int rc = 0;
    db::Error error;
    {
        const std::lock_guard<std::mutex> lock(m_cancelMutex);
        rc = m_connection->Close();
        // The error is copied out while the connection still exists; reporting follows after the
        // lock is released. The connection is gone afterwards even when closing failed.
        error = m_connection->LastError();
        m_connection.reset();
    }
    if (rc != 0) {
        ReportDbError(__LINE__, LogAs::Warning, "Disconnect failed ", error);
        return;
    }
    Trace(1, "Connection successfully disconnected");
}

// ---- Statements --------------------------------------------------------------------------------

int CKvcAdo::Execute(const char* sql, long* recordsAffected) {
    return Execute(sql, KvcAdoParams{}, recordsAffected);
}

// Runs the statement until it succeeds, fails with an error that is not busy, or the retry period
// is over. The caller's recordsAffected is written only on success, so it keeps its old value
// after -1.
int CKvcAdo::Execute(const char* sql, const KvcAdoParams& params, long* recordsAffected) {
    if (!Ready()) {
        Report(__LINE__, LogAs::Error, "%s", KvcAdoText::kExecuteNotConnected);
        return -1;
    }
    const char* statement = sql ? sql : "";
    TraceN(1, TraceLength(statement), "Execute[ %s ]", statement);
    CKvcDeadline deadline(m_clock);
    deadline.Start(RetryMs());
    for (;;) {
        int64_t affected = 0;
        if (m_connection->Execute(statement, params, &affected) == 0) {
            if (recordsAffected) *recordsAffected = static_cast<long>(affected);
            m_lastError = "";
            return 0;
        }
        const db::Error error = m_connection->LastError();
        // Only a busy or locked database can come free; anything else fails at once.
        if (!error.busy || deadline.IsExpired()) {
            ReportDbError(__LINE__, LogAs::Error, "Execute failed", error);
            return -1;
        }
        ReportDbError(__LINE__, LogAs::Trace, "Execute failed", error);
        m_clock->SleepMs(kExecuteRetryMs);
    }
}

// ---- Record set --------------------------------------------------------------------------------

void CKvcAdo::DropRecordset() { m_recordset = Recordset{}; }

// Opens a cursor and takes its first step, for both MoveFirst and Modify. Returns 1 on a record, 0
// for an empty result and -1 on failure. The member record set is filled only after success, so a
// failure leaves it closed; line and what name the caller in the report.
int CKvcAdo::OpenRecordset(int line, const char* what, const char* sql, const KvcAdoParams& params,
                           bool keepWhenEmpty) {
    // An open record set is closed first, and unsaved changes in it are dropped with a warning,
    // whereas MoveNext saves them.
    if (m_recordset.cursor && CloseRecordset() != 0) return -1;
    // A busy database is tried again as for statements: reading needs a lock of its own too.
    CKvcDeadline deadline(m_clock);
    deadline.Start(RetryMs());
    std::unique_ptr<db::Cursor> cursor;
    int step = -1;
    for (;;) {
        cursor = m_connection->Prepare(sql, params);
        if (cursor) step = cursor->Step();
        if (cursor && step >= 0) break;
        // The error is read before the failed cursor is released, and the cursor is released
        // before the wait, so it is not held while the database is busy.
        const db::Error error = m_connection->LastError();
        cursor.reset();
        if (!error.busy || deadline.IsExpired()) {
            ReportDbError(line, LogAs::Error, what, error);
            return -1;
        }
        ReportDbError(line, LogAs::Trace, what, error);
        m_clock->SleepMs(kExecuteRetryMs);
    }
    m_lastError = "";
    // The member record set was emptied above, so returning here leaves it closed, and the local
    // cursor ends with the function.
    if (step == 0 && !keepWhenEmpty) return 0;
    const size_t columns = cursor->Columns().size();
    m_recordset.sql = sql;
    m_recordset.onRecord = step == 1;
    if (step == 1) m_recordset.row = cursor->Row();
    // One entry per column, in cursor order: row, changed and values are all addressed by the
    // index that FindColumn returns.
    m_recordset.changed.assign(columns, false);
    m_recordset.values.assign(columns, KvcAdoValue{});
    m_recordset.updatable = m_readOnly != 1;
    m_recordset.cursor = std::move(cursor);
    return step;
}

int CKvcAdo::MoveFirst(const char* sql) { return MoveFirst(sql, KvcAdoParams{}); }

int CKvcAdo::MoveFirst(const char* sql, const KvcAdoParams& params) {
    if (!Ready()) {
        Report(__LINE__, LogAs::Error, "%s", KvcAdoText::kMoveFirstNotConnected);
        return -1;
    }
    const char* query = sql ? sql : "";
    TraceN(1, TraceLength(query), "MoveFirst[ %s ]", query);
    const int rc = OpenRecordset(__LINE__, "MoveFirst failed", query, params, false);
    if (rc == 0) Trace(1, "%s", KvcAdoText::kNoRecords);
    return rc;
}

int CKvcAdo::Modify(const char* sql) { return Modify(sql, KvcAdoParams{}); }

int CKvcAdo::Modify(const char* sql, const KvcAdoParams& params) {
    if (!Ready()) {
        Report(__LINE__, LogAs::Error, "%s", KvcAdoText::kModifyNotConnected);
        return -1;
    }
    const char* query = sql ? sql : "";
    TraceN(1, TraceLength(query), "Modify[ %s ]", query);
    // An empty result is a success here: the record set stays open without a current record, so
    // step 0 and step 1 both become 0. IsRecordsetOpen then gives 1, yet SetField still refuses
    // for want of a record.
    return OpenRecordset(__LINE__, "Modify failed", query, params, true) < 0 ? -1 : 0;
}

int CKvcAdo::MoveNext() {
    if (!Ready() || !m_recordset.cursor) {
        Report(__LINE__, LogAs::Error, "%s", KvcAdoText::kMoveNextNotOpen);
        return -1;
    }
    Trace(1, "MoveNext");
    // Leaving a changed record saves it first, as an update cursor does.
    if (HasChanges() && RsSave() != 0) return -1;
    const int rc = m_recordset.cursor->Step();
    if (rc < 0) {
        // The old row no longer counts as current, so the field getters fail from here on, though
        // the cursor stays open until it is closed or replaced.
        m_recordset.onRecord = false;
        ReportDbError(__LINE__, LogAs::Error, "MoveNext failed ", m_connection->LastError());
        return -1;
    }
    if (rc == 0) {
        Trace(1, "%s", KvcAdoText::kNoMoreRecords);
        // The end closes the record set, so one more MoveNext after the 0 returns -1 with the "not
        // opened" text.
        DropRecordset();
        return 0;
    }
    m_recordset.row = m_recordset.cursor->Row();
    m_recordset.onRecord = true;
    m_lastError = "";
    return 1;
}

int CKvcAdo::CloseRecordset() {
    if (!m_initialized || !m_recordset.cursor) return -1;
    // This must be asked before the drop, which clears the flags. Lost changes give a warning and
    // a last-error text, but the result is still 0; -1 means that nothing was open, and leaves the
    // last error alone.
    const bool lost = HasChanges();
    DropRecordset();
    if (lost) {
        ReportDbError(__LINE__, LogAs::Warning, "Close failed",
                      Make(kErrorChangesDiscarded, "changes discarded",
                           "the changed fields of the current record were not saved"));
        Trace(1, "Closing RecordSet failed; %s", m_lastError.c_str());
    }
    return 0;
}

bool CKvcAdo::HasChanges() const {
    for (bool changed : m_recordset.changed) {
        if (changed) return true;
    }
    return false;
}

int CKvcAdo::FindColumn(const char* name) const {
    if (!m_recordset.cursor || !name) return -1;
    const auto& columns = m_recordset.cursor->Columns();
    // The first match wins, so when a join yields two columns of the same name the second cannot
    // be reached by name; give it an alias in the SQL.
    for (size_t i = 0; i < columns.size(); ++i) {
        if (strcasecmp(columns[i].name.c_str(), name) == 0) return static_cast<int>(i);
    }
    return -1;
}

// ---- Fields ------------------------------------------------------------------------------------

bool CKvcAdo::ReadField(const char* name, KvcAdoValue& value, db::ColumnType& type) {
    const char* field = name ? name : "";
    const std::string what = std::string("Get field [") + field + "] failed";
    if (!m_recordset.cursor || !m_recordset.onRecord) {
        ReportDbError(__LINE__, LogAs::Error, what,
                      Make(kErrorNoCurrentRecord, "no current record",
                           "the record set is not open or not on a record"));
        return false;
    }
    const int index = FindColumn(field);
    if (index < 0) {
        ReportDbError(__LINE__, LogAs::Error, what,
                      Make(kErrorFieldNotFound, "field not found",
                           std::string("the record set has no field [") + field + "]"));
        return false;
    }
    // A value set but not yet saved hides the one read from the database, so a getter called after
    // SetField returns the new value.
    value = m_recordset.changed[index] ? m_recordset.values[index] : m_recordset.row[index];
    type = EffectiveType(m_recordset.cursor->Columns()[index].type, value);
    return true;
}

KvcAdoValue CKvcAdo::GetField(const char* name) {
    KvcAdoValue value;
    db::ColumnType type;
    if (!ReadField(name, value, type)) return KvcAdoValue{};
    return value;
}

int CKvcAdo::GetFieldString(const char* name, CKvcString& out) {
    out = "";
    KvcAdoValue value;
    db::ColumnType type;
    if (!ReadField(name, value, type)) return 0;
    // Null succeeds with an empty text, and this test precedes the type check, so it holds for a
    // column of any type. Use GetField to tell null from an empty text.
    if (value.IsNull()) return 1;
    if (type != db::ColumnType::Text) return 0;
    // The column is Text, but the stored value may still be a number, as SQLite allows; it is then
    // written out as text, 42 as "42".
    switch (value.kind) {
        case KvcAdoValue::Kind::Integer:
            out = std::to_string(value.integer);
            break;
        case KvcAdoValue::Kind::Real:
            out = RealText(value.real);
            break;
        default:
            out = value.text;
            break;
    }
    return 1;
}

// Reads a number cut toward zero, so 3.9 gives 3 and -3.9 gives -3. A null gives 1 with out at 0;
// a Text or Blob column, or a value that does not fit, gives 0 with out at 0.
int CKvcAdo::GetFieldLong(const char* name, long& out) {
    out = 0;
    KvcAdoValue value;
    db::ColumnType type;
    if (!ReadField(name, value, type)) return 0;
    if (value.IsNull()) return 1;
    if (type != db::ColumnType::Integer && type != db::ColumnType::Decimal &&
        type != db::ColumnType::Real) {
        return 0;
    }
    long number = 0;
    bool read = false;
    switch (value.kind) {
        case KvcAdoValue::Kind::Integer:
            number = static_cast<long>(value.integer);
            read = true;
            break;
        case KvcAdoValue::Kind::Real:
            read = Truncated(value.real, number);
            break;
        case KvcAdoValue::Kind::Text:
            // Decimal values may arrive as text. "12.50" gives 12 in a Decimal or Real column but
            // is refused in an Integer column, where a fraction is not expected.
            read = NumberFromText(value.text, type == db::ColumnType::Integer, number);
            break;
        default:
            break;
    }
    if (!read) return 0;
    out = number;
    return 1;
}

int CKvcAdo::SetField(const char* name, const KvcAdoValue& value, int save) {
    // Without an open record set the result is 0 and the last error stays as it was. An unknown
    // field also gives 0, but sets the last error and is traced without a log entry.
    if (!m_recordset.cursor) return 0;
    const char* field = name ? name : "";
    const int index = FindColumn(field);
    if (index < 0) {
        Report(__LINE__, LogAs::Trace, "Get field [%s] failed, field not available in recordset",
               field);
        return 0;
    }
    const std::string what = std::string("Set field [") + field + "] failed";
    if (!m_recordset.updatable) {
        ReportDbError(__LINE__, LogAs::Error, what,
                      Make(kErrorReadOnly, "read-only", "the connection was opened read-only"));
        return 0;
    }
    if (!m_recordset.onRecord) {
        ReportDbError(
            __LINE__, LogAs::Error, what,
            Make(kErrorNoCurrentRecord, "no current record", "the record set is at its end"));
        return 0;
    }
    m_recordset.values[index] =
        value.kind == KvcAdoValue::Kind::Empty ? KvcAdoValue::MakeNull() : value;
    m_recordset.changed[index] = true;
    // Here the meaning of the result changes: 1 is success without saving, whereas MoveNext takes
    // 0 from RsSave as success. Callers must test according to the save argument they pass.
    if (save) return RsSave();
    return 1;
}

int CKvcAdo::SetFieldString(const char* name, const char* text, int save) {
    // A null pointer is stored as an empty text, not as a database null; pass a null value to
    // SetField for that.
    return SetField(name, KvcAdoValue::MakeText(text ? text : ""), save);
}

int CKvcAdo::SetFieldLong(const char* name, long value, int save) {
    return SetField(name, KvcAdoValue::MakeInteger(value), save);
}
