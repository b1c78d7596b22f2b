// The engine's settings kept in the registry below HKEY_LOCAL_MACHINE
// "Software\Korvane\Tarrowind": check thread counts, notification trace files, the kept-results
// interval, the script engine's start-up delay, queue limits and the statistics limits. Every
// reader creates its key when missing, applies the default and the value's rule and writes the
// value back, so that every value stands in the registry after the first read; the 64-bit view
// is always asked for. No state beyond the registry; any thread may call.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/KvcString.h"

inline constexpr const char* kTwThreadingKey = "Software\\Korvane\\Tarrowind\\Server\\Threading";
inline constexpr const char* kTwTraceKey = "Software\\Korvane\\Tarrowind\\Server\\Trace";
inline constexpr const char* kTwServerKey = "Software\\Korvane\\Tarrowind\\Server";
inline constexpr const char* kTwQueueKey = "Software\\Korvane\\Tarrowind\\Server\\Queue";
inline constexpr const char* kTwStatsKey = "Software\\Korvane\\Tarrowind\\Stats";

// ---- Check thread counts (key "Server\Threading"; read by the kernel at start) -------------

// The value when it lies within minValue..maxValue (both included), else the default; the
// result is written back.
int32_t TwGetThreadCount(const char* valueName, int32_t defaultValue, int32_t minValue,
                         int32_t maxValue);

struct TwThreadCountSetting {
    const char* Value;
    int32_t Default;
    int32_t Min;
    int32_t Max;
};

enum class TwThreadCountKind : int32_t {
    VBScript,
    PowerShell,
    Win32,
    Oracle,
    OleDb,
    Ssh,
    Rcmd,
    Icmp,
    WinSock,
    SnmpTrapRcv,
    MailServer,
    MailRoundRobin,
    Http,
    Ftp,
    Sensatronics,
    Wmi,
    RemDrives,
    SerialComm,
};

// Indexed by TwThreadCountKind. A count of 0 starts no thread of that kind.
inline constexpr std::array<TwThreadCountSetting, 18> kTwThreadCountSettings = {{
    {"VBScript", 4, 0, 16},
    {"PowerShell", 2, 0, 4},
    {"Win32", 4, 0, 16},
    {"Oracle", 1, 0, 1},
    {"OleDb", 2, 0, 16},
    {"Ssh", 1, 0, 1},
    {"Rcmd", 1, 0, 1},
    {"Icmp", 4, 0, 16},
    {"WinSock", 8, 0, 16},
    {"SnmpTrapRcv", 1, 0, 1},
    {"MailServer", 4, 0, 4},
    {"MailRoundRobin", 1, 0, 1},
    {"Http", 4, 0, 16},
    {"Ftp", 1, 0, 1},
    {"Sensatronics", 2, 0, 16},
    {"Wmi", 8, 0, 16},
    {"RemDrives", 1, 0, 1},
    {"SerialComm", 1, 0, 1},
}};

int32_t TwGetThreadCount(TwThreadCountKind kind);
int32_t TwGetThreadCountVBScript();
int32_t TwGetThreadCountPowerShell();
int32_t TwGetThreadCountWin32();
int32_t TwGetThreadCountOracle();
int32_t TwGetThreadCountOleDb();
int32_t TwGetThreadCountSsh();
int32_t TwGetThreadCountRcmd();
int32_t TwGetThreadCountIcmp();
int32_t TwGetThreadCountWinSock();
int32_t TwGetThreadCountSnmpTrapRcv();
int32_t TwGetThreadCountMailServer();
int32_t TwGetThreadCountMailRoundRobin();
int32_t TwGetThreadCountHttp();
int32_t TwGetThreadCountFtp();
int32_t TwGetThreadCountSensatronics();
int32_t TwGetThreadCountWmi();
int32_t TwGetThreadCountRemDrives();
int32_t TwGetThreadCountSerialComm();

// ---- Notification trace files (key "Server\Trace"; read when the queue client starts) ------

enum class TwNotifyTraceKind : int32_t { Email, Sms, Pager, Snmp, Net, Msn };

// Indexed by TwNotifyTraceKind; each default "".
inline constexpr std::array<const char*, 6> kTwNotifyTraceValues = {
    "NotifyEmail", "NotifySms", "NotifyPager", "NotifySnmp", "NotifyNet", "NotifyMsn",
};

// The trace file of the kind's requests, trimmed of blanks, CR, LF and TAB and written back
// trimmed; "" when none is set.
CKvcString& TwGetNotifyTrace(TwNotifyTraceKind kind, CKvcString& out);
CKvcString& TwGetNotifyTraceEmail(CKvcString& out);
CKvcString& TwGetNotifyTraceSms(CKvcString& out);
CKvcString& TwGetNotifyTracePager(CKvcString& out);
CKvcString& TwGetNotifyTraceSnmp(CKvcString& out);
CKvcString& TwGetNotifyTraceNet(CKvcString& out);
CKvcString& TwGetNotifyTraceMsn(CKvcString& out);

// ---- Server values (key "Server") ----------------------------------------------------------

// Seconds between two savings of the kept results; default 5, values below 5 become 5.
int32_t TwGetResultRcvrIntervalSecs();
// Seconds the kernel waits at start before the first script runs: the absolute value of
// "VbsEngineStartupDelay"; when the value is missing (or has no absolute value in 32 bits),
// 3 when bDefaultDelay is non-zero, else 0. Written back.
int32_t TwGetVbsEngineStartupDelay(int32_t bDefaultDelay);

// The CA file every TLS client of the engine trusts besides the system's store: "TlsCaFile",
// default kTwTlsCaFileDefault, written back trimmed; "<TARROWROOT>" becomes rootFolder and the
// path is made local. out is "" when the file does not exist.
inline constexpr const char* kTwTlsCaFileDefault = "<TARROWROOT>Configuration/ca.pem";
CKvcString& TwGetTlsCaFile(const char* rootFolder, CKvcString& out);

// The address the SNMP trap receiver listens on: "SnmpTrapRcvAddress", default "" (every
// address), written back trimmed.
CKvcString& TwGetSnmpTrapRcvAddress(CKvcString& out);

// ---- Queue limits (key "Server\Queue"; read by the queue client) ---------------------------

enum class TwQueueKind : int32_t {
    Email,
    Net,
    Sms,
    Pager,
    Snmp,
    Msn,
    Run,
    Restart,
    Reboot,
    Log,
    Syslog,
    Report,
    Graph,
};

struct TwQueueLimitSetting {
    const char* Value;
    int32_t Default;
};

// Indexed by TwQueueKind. Read with the default and written back unchanged.
inline constexpr std::array<TwQueueLimitSetting, 13> kTwQueueLimitSettings = {{
    {"MaxPendingEmailRequests", 1000},
    {"MaxPendingNetRequests", 1000},
    {"MaxPendingSmsRequests", 1000},
    {"MaxPendingPagerRequests", 1000},
    {"MaxPendingSnmpRequests", 1000},
    {"MaxPendingMsnRequests", 1000},
    {"MaxPendingRunRequests", 1000},
    {"MaxPendingRestartRequests", 1000},
    {"MaxPendingRebootRequests", 1000},
    {"MaxPendingLogRequests", 5000},
    {"MaxPendingSyslogRequests", 500},
    {"MaxPendingReportRequests", 5000},
    {"MaxPendingGraphRequests", 5000},
}};

int32_t TwGetMaxPendingRequests(TwQueueKind kind);
int32_t TwGetMaxPendingEmailRequests();
int32_t TwGetMaxPendingNetRequests();
int32_t TwGetMaxPendingSmsRequests();
int32_t TwGetMaxPendingPagerRequests();
int32_t TwGetMaxPendingSnmpRequests();
int32_t TwGetMaxPendingMsnRequests();
int32_t TwGetMaxPendingRunRequests();
int32_t TwGetMaxPendingRestartRequests();
int32_t TwGetMaxPendingRebootRequests();
int32_t TwGetMaxPendingLogRequests();
int32_t TwGetMaxPendingSyslogRequests();
int32_t TwGetMaxPendingReportRequests();
int32_t TwGetMaxPendingGraphRequests();

// ---- Statistics limits (key "Stats") -------------------------------------------------------

// The limits of the statistical database, read from the registry at construction: "Msa"
// values apply to a database in an Access file, "Sql" values to one on a database server,
// "Rp" to the report data table, "Gr" to the graph data table; sizes in megabytes. Each
// warning is at most its limit. A plain value; copies are independent.
class CTwStatsSettings {
public:
    CTwStatsSettings();

    // Filled by the constructor from the registry and the defaults of its table.
    int32_t DbMsaSizeMBWarning = 0;
    int32_t DbMsaSizeMBLimit = 0;
    int32_t RpTblMsaRecordWarning = 0;
    int32_t RpTblMsaRecordLimit = 0;
    int32_t RpTblSqlRecordWarning = 0;
    int32_t RpTblSqlRecordLimit = 0;
    int32_t GrTblMsaRecordWarning = 0;
    int32_t GrTblMsaRecordLimit = 0;
    int32_t GrTblSqlRecordWarning = 0;
    int32_t GrTblSqlRecordLimit = 0;
    int32_t RpLogFrequencySecs = 0;         // at least 10
    int32_t GrLogFrequencySecs = 0;         // at least 10
    int32_t SvcWarningLogIntervalSecs = 0;  // least time between two warnings of one kind
    int32_t HistoryWarningFactor = 0;       // at least 1
    int32_t DbCleanupIntervalHours = 0;     // at least 24
    CKvcString DbCleanupLog;                // trimmed
    CKvcString KeyPath;                     // the key the values were read from
};
