/*
 * Reads engine settings from the registry and corrects them in place, so a getter is also a
 * writer: what it returns is what it tries to store. Small helpers fix the root key and the
 * registry view, and the getters build on them. For threads, trace files and queues, a table
 * indexed by an enum supplies the value names, and the named getters only pick an enumerator. The
 * statistics constructor walks a table of its own, in which a warning row and the limit row after
 * it are handled as a pair. Nothing is cached, so a later call sees a registry edit made in
 * between.
 */
#include "config/TwServerSettings.h"

#include <algorithm>
#include <climits>

#include "foundation/KvcFiles.h"
#include "foundation/KvcPath.h"
#include "foundation/KvcRegistry.h"

namespace {

// Every access asks for the 64-bit view first.
constexpr int kWow64 = 1;

// The marker default that tells a missing start-up delay from a stored one.
constexpr int32_t kDelayMissing = 0x7FFFFFFF;

// The result is signed, so callers must expect negative numbers; the start-up delay has a step of
// its own for them.
int32_t ReadDword(const char* key, const char* name, int32_t defaultValue) {
    return static_cast<int32_t>(
        KvcRegReadDword(HKEY_LOCAL_MACHINE, key, name, defaultValue, kWow64));
}

// A failed write changes nothing in the result.
void WriteDword(const char* key, const char* name, int32_t value) {
    KvcRegWriteDword(HKEY_LOCAL_MACHINE, key, name, value, kWow64);
}

void EnsureKey(const char* key) { KvcRegEnsureKey(HKEY_LOCAL_MACHINE, key, kWow64); }

// Reads the value with the default, raises it to at least minValue and writes it back.
int32_t ReadAtLeast(const char* key, const char* name, int32_t defaultValue, int32_t minValue) {
    // A minValue of INT32_MIN turns the lower bound off, since no value lies below it; with a
    // minimum of 10, a stored 3 becomes 10 and a stored 300 stays.
    const int32_t value = std::max(ReadDword(key, name, defaultValue), minValue);
    WriteDword(key, name, value);
    return value;
}

// Uses the caller's out as the read buffer and returns that same object. The trim comes before the
// write, so the caller and the registry end up with the same text.
CKvcString& ReadTrimmedText(const char* key, const char* name, CKvcString& out) {
    KvcRegReadString(HKEY_LOCAL_MACHINE, key, name, "", out, kWow64);
    out.Trim();
    KvcRegWriteString(HKEY_LOCAL_MACHINE, key, name, out.c_str(), kWow64);
    return out;
}

}  // namespace

// ---- Check thread counts -------------------------------------------------------------------

int32_t TwGetThreadCount(const char* valueName, int32_t defaultValue, int32_t minValue,
                         int32_t maxValue) {
    // The key is ensured before the value is touched, because WriteDword reports no failure and a
    // missing key would go unnoticed here.
    EnsureKey(kTwThreadingKey);
    int32_t value = ReadDword(kTwThreadingKey, valueName, defaultValue);
    // Out of range gives the default, not the nearest bound.
    if (value < minValue || value > maxValue) value = defaultValue;
    // With default 4 and range 0 to 16, a stored 40 is replaced by 4 in the registry too, while a
    // stored 0 is in range and stays. defaultValue itself is not checked, so a caller must pass
    // one that lies within the range.
    WriteDword(kTwThreadingKey, valueName, value);
    return value;
}

int32_t TwGetThreadCount(TwThreadCountKind kind) {
    // The enumerator's number is the index, with no bounds check: the enum and the table must keep
    // the same order and length, and kind must be a declared enumerator.
    const TwThreadCountSetting& s = kTwThreadCountSettings[static_cast<size_t>(kind)];
    return TwGetThreadCount(s.Value, s.Default, s.Min, s.Max);
}

// The named getters from here on only fix the kind; the range rule and the write-back happen in
// the overload that takes the value name.
int32_t TwGetThreadCountVBScript() { return TwGetThreadCount(TwThreadCountKind::VBScript); }
int32_t TwGetThreadCountPowerShell() { return TwGetThreadCount(TwThreadCountKind::PowerShell); }
int32_t TwGetThreadCountWin32() { return TwGetThreadCount(TwThreadCountKind::Win32); }
int32_t TwGetThreadCountOracle() { return TwGetThreadCount(TwThreadCountKind::Oracle); }
int32_t TwGetThreadCountOleDb() { return TwGetThreadCount(TwThreadCountKind::OleDb); }
int32_t TwGetThreadCountSsh() { return TwGetThreadCount(TwThreadCountKind::Ssh); }
int32_t TwGetThreadCountRcmd() { return TwGetThreadCount(TwThreadCountKind::Rcmd); }
int32_t TwGetThreadCountIcmp() { return TwGetThreadCount(TwThreadCountKind::Icmp); }
int32_t TwGetThreadCountWinSock() { return TwGetThreadCount(TwThreadCountKind::WinSock); }
int32_t TwGetThreadCountSnmpTrapRcv() { return TwGetThreadCount(TwThreadCountKind::SnmpTrapRcv); }
int32_t TwGetThreadCountMailServer() { return TwGetThreadCount(TwThreadCountKind::MailServer); }
int32_t TwGetThreadCountMailRoundRobin() {
    return TwGetThreadCount(TwThreadCountKind::MailRoundRobin);
}
int32_t TwGetThreadCountHttp() { return TwGetThreadCount(TwThreadCountKind::Http); }
int32_t TwGetThreadCountFtp() { return TwGetThreadCount(TwThreadCountKind::Ftp); }
int32_t TwGetThreadCountSensatronics() { return TwGetThreadCount(TwThreadCountKind::Sensatronics); }
int32_t TwGetThreadCountWmi() { return TwGetThreadCount(TwThreadCountKind::Wmi); }
int32_t TwGetThreadCountRemDrives() { return TwGetThreadCount(TwThreadCountKind::RemDrives); }
int32_t TwGetThreadCountSerialComm() { return TwGetThreadCount(TwThreadCountKind::SerialComm); }

// ---- Notification trace files --------------------------------------------------------------

CKvcString& TwGetNotifyTrace(TwNotifyTraceKind kind, CKvcString& out) {
    EnsureKey(kTwTraceKey);
    // Indexed like the thread table, so the enum order and the name order must change together.
    // The returned reference is the caller's out.
    return ReadTrimmedText(kTwTraceKey, kTwNotifyTraceValues[static_cast<size_t>(kind)], out);
}

CKvcString& TwGetNotifyTraceEmail(CKvcString& out) {
    return TwGetNotifyTrace(TwNotifyTraceKind::Email, out);
}
CKvcString& TwGetNotifyTraceSms(CKvcString& out) {
    return TwGetNotifyTrace(TwNotifyTraceKind::Sms, out);
}
CKvcString& TwGetNotifyTracePager(CKvcString& out) {
    return TwGetNotifyTrace(TwNotifyTraceKind::Pager, out);
}
CKvcString& TwGetNotifyTraceSnmp(CKvcString& out) {
    return TwGetNotifyTrace(TwNotifyTraceKind::Snmp, out);
}
CKvcString& TwGetNotifyTraceNet(CKvcString& out) {
    return TwGetNotifyTrace(TwNotifyTraceKind::Net, out);
}
CKvcString& TwGetNotifyTraceMsn(CKvcString& out) {
    return TwGetNotifyTrace(TwNotifyTraceKind::Msn, out);
}

// ---- Server values -------------------------------------------------------------------------

int32_t TwGetResultRcvrIntervalSecs() {
    EnsureKey(kTwServerKey);
    // Default and minimum are both 5, so a missing, zero or negative value gives 5, while a stored
    // 30 is kept.
    return ReadAtLeast(kTwServerKey, "ResultRcvrIntervalSecs", 5, 5);
}

int32_t TwGetVbsEngineStartupDelay(int32_t bDefaultDelay) {
    EnsureKey(kTwServerKey);
    constexpr const char* kName = "VbsEngineStartupDelay";
    // The marker is passed as the default, so a missing value can be told from a stored 0, which
    // is a valid delay and is kept.
    int32_t value = ReadDword(kTwServerKey, kName, kDelayMissing);
    // INT32_MIN has no absolute value in 32 bits: it counts as missing, like the marker.
    if (value == INT32_MIN) value = kDelayMissing;
    // Runs after the INT32_MIN test, because negating that number would overflow. A stored -7
    // becomes 7 here and is written back as 7.
    if (value < 0) value = -value;
    // Tested after the sign change, so a value whose absolute value equals the marker also gets
    // the default. The result is then stored, which makes the first call decisive: if it writes 3
    // for a non-zero bDefaultDelay, a later call with 0 still returns 3.
    if (value == kDelayMissing) value = bDefaultDelay != 0 ? 3 : 0;
    WriteDword(kTwServerKey, kName, value);
    return value;
}

CKvcString& TwGetTlsCaFile(const char* rootFolder, CKvcString& out) {
    EnsureKey(kTwServerKey);
    constexpr const char* kName = "TlsCaFile";
    // The stored text and the resolved path are kept apart: the registry gets the trimmed text
    // with its placeholder, and only out receives the path built from rootFolder.
    CKvcString stored;
    KvcRegReadString(HKEY_LOCAL_MACHINE, kTwServerKey, kName, kTwTlsCaFileDefault, stored, kWow64);
    stored.Trim();
    KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwServerKey, kName, stored.c_str(), kWow64);
    KvcToLocalPath(stored.c_str(), rootFolder, out);
    // Only a result of exactly 1 counts as an existing file. The empty test comes first, so an
    // empty path is not looked up.
    if (out.IsEmpty() || KvcFileExists(out.c_str()) != 1) out.Set("");
    return out;
}

CKvcString& TwGetSnmpTrapRcvAddress(CKvcString& out) {
    EnsureKey(kTwServerKey);
    constexpr const char* kName = "SnmpTrapRcvAddress";
    // The same read, trim and write-back order as in ReadTrimmedText. A value made of blanks only
    // is trimmed to "" and so means the same as the default.
    KvcRegReadString(HKEY_LOCAL_MACHINE, kTwServerKey, kName, "", out, kWow64);
    out.Trim();
    KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwServerKey, kName, out.c_str(), kWow64);
    return out;
}

// ---- Queue limits --------------------------------------------------------------------------

int32_t TwGetMaxPendingRequests(TwQueueKind kind) {
    const TwQueueLimitSetting& s = kTwQueueLimitSettings[static_cast<size_t>(kind)];
    EnsureKey(kTwQueueKey);
    // There is no range rule here, unlike for the thread counts: a stored 0 or negative number
    // reaches the caller as it stands. The write-back matters only when the value was missing, as
    // it then puts the default into the registry.
    const int32_t value = ReadDword(kTwQueueKey, s.Value, s.Default);
    WriteDword(kTwQueueKey, s.Value, value);
    return value;
}

// These getters only select the table row; the order of TwQueueKind must match the order of
// kTwQueueLimitSettings.
int32_t TwGetMaxPendingEmailRequests() { return TwGetMaxPendingRequests(TwQueueKind::Email); }
int32_t TwGetMaxPendingNetRequests() { return TwGetMaxPendingRequests(TwQueueKind::Net); }
int32_t TwGetMaxPendingSmsRequests() { return TwGetMaxPendingRequests(TwQueueKind::Sms); }
int32_t TwGetMaxPendingPagerRequests() { return TwGetMaxPendingRequests(TwQueueKind::Pager); }
int32_t TwGetMaxPendingSnmpRequests() { return TwGetMaxPendingRequests(TwQueueKind::Snmp); }
int32_t TwGetMaxPendingMsnRequests() { return TwGetMaxPendingRequests(TwQueueKind::Msn); }
int32_t TwGetMaxPendingRunRequests() { return TwGetMaxPendingRequests(TwQueueKind::Run); }
int32_t TwGetMaxPendingRestartRequests() { return TwGetMaxPendingRequests(TwQueueKind::Restart); }
int32_t TwGetMaxPendingRebootRequests() { return TwGetMaxPendingRequests(TwQueueKind::Reboot); }
int32_t TwGetMaxPendingLogRequests() { return TwGetMaxPendingRequests(TwQueueKind::Log); }
int32_t TwGetMaxPendingSyslogRequests() { return TwGetMaxPendingRequests(TwQueueKind::Syslog); }
int32_t TwGetMaxPendingReportRequests() { return TwGetMaxPendingRequests(TwQueueKind::Report); }
int32_t TwGetMaxPendingGraphRequests() { return TwGetMaxPendingRequests(TwQueueKind::Graph); }

// ---- Statistics limits ---------------------------------------------------------------------

namespace {

// One row ties a registry value to the field it fills, so a further number needs a field and a row
// but no new code in the constructor.
struct StatsValue {
    const char* Value;
    int32_t Default;
    int32_t Min;  // INT32_MIN: no lower bound
    // A pointer to member, so the constant table can name a field without an object; the
    // constructor applies it to the instance being built.
    int32_t CTwStatsSettings::*Field;
    // A warning row: the next row is its limit, and the warning kept is at most the limit.
    bool WarningOfNext;
};

// In reading order.
constexpr StatsValue kStatsValues[] = {
    {"DbMsaSizeMBWarning", 1750, INT32_MIN, &CTwStatsSettings::DbMsaSizeMBWarning, true},
    {"DbMsaSizeMBLimit", 2000, INT32_MIN, &CTwStatsSettings::DbMsaSizeMBLimit, false},
    {"RpTblMsaRecordWarning", 40000, INT32_MIN, &CTwStatsSettings::RpTblMsaRecordWarning, true},
    {"RpTblMsaRecordLimit", 100000, INT32_MIN, &CTwStatsSettings::RpTblMsaRecordLimit, false},
    {"RpTblSqlRecordWarning", 2000000, INT32_MIN, &CTwStatsSettings::RpTblSqlRecordWarning, true},
    {"RpTblSqlRecordLimit", 10000000, INT32_MIN, &CTwStatsSettings::RpTblSqlRecordLimit, false},
    {"GrTblMsaRecordWarning", 2000000, INT32_MIN, &CTwStatsSettings::GrTblMsaRecordWarning, true},
    {"GrTblMsaRecordLimit", 10000000, INT32_MIN, &CTwStatsSettings::GrTblMsaRecordLimit, false},
    {"GrTblSqlRecordWarning", 1000000000, INT32_MIN, &CTwStatsSettings::GrTblSqlRecordWarning,
     true},
    {"GrTblSqlRecordLimit", 2000000000, INT32_MIN, &CTwStatsSettings::GrTblSqlRecordLimit, false},
    {"RpLogFrequencySecs", 300, 10, &CTwStatsSettings::RpLogFrequencySecs, false},
    {"GrLogFrequencySecs", 300, 10, &CTwStatsSettings::GrLogFrequencySecs, false},
    {"SvcWarningLogIntervalSecs", 300, INT32_MIN, &CTwStatsSettings::SvcWarningLogIntervalSecs,
     false},
    {"HistoryWarningFactor", 10, 1, &CTwStatsSettings::HistoryWarningFactor, false},
    {"DbCleanupIntervalHours", 24, 24, &CTwStatsSettings::DbCleanupIntervalHours, false},
};
constexpr size_t kStatsCount = sizeof(kStatsValues) / sizeof(kStatsValues[0]);

// Evaluated while compiling; it proves the row order that the constructor relies on when it steps
// from a warning to its limit.
constexpr bool WarningsHaveLimits() {
    for (size_t i = 0; i < kStatsCount; ++i) {
        // The index test stands first, so the row after the last one is never read. Two warnings
        // in a row fail as well, since the second would be taken for a limit. Whether the limit
        // belongs to that warning is not checked, only that it is no warning itself.
        if (kStatsValues[i].WarningOfNext &&
            (i + 1 >= kStatsCount || kStatsValues[i + 1].WarningOfNext)) {
            return false;
        }
    }
    return true;
}
static_assert(WarningsHaveLimits(), "every warning row is followed by its limit");

}  // namespace

CTwStatsSettings::CTwStatsSettings() {
    KeyPath = kTwStatsKey;
    EnsureKey(kTwStatsKey);
    for (size_t i = 0; i < kStatsCount; ++i) {
        const StatsValue& row = kStatsValues[i];
        // Rows without a warning need only the lower bound, which ReadAtLeast applies and writes
        // back.
        if (!row.WarningOfNext) {
            this->*row.Field = ReadAtLeast(kTwStatsKey, row.Value, row.Default, row.Min);
            continue;
        }
        // Advancing i here uses up the limit row, so the loop does not handle it again as a plain
        // row. The static_assert above guarantees that the row exists.
        const StatsValue& limitRow = kStatsValues[++i];
        // Read without applying row.Min, and not written back until the limit is known.
        const int32_t warning = ReadDword(kTwStatsKey, row.Value, row.Default);
        const int32_t limit =
            ReadAtLeast(kTwStatsKey, limitRow.Value, limitRow.Default, limitRow.Min);
        this->*limitRow.Field = limit;
        // With a limit of 2000, a stored warning of 2500 becomes 2000 and one of 1750 stays. Only
        // the warning moves; the limit is never raised to fit it.
        this->*row.Field = std::min(warning, limit);
        WriteDword(kTwStatsKey, row.Value, this->*row.Field);
    }
    // Read outside the loop because the table can only describe int32_t fields.
    ReadTrimmedText(kTwStatsKey, "DbCleanupLog", DbCleanupLog);
}
