// Name tables of the configuration library: check types and their display names, result
// states with their texts and sort orders, SNMP value types with their BER tags, registry
// hives by name, and the small text functions several subsystems share (configuration
// database path, host and port, server names, Access file names, SNMP value comparison, the
// binary-line test). Each table is one constexpr array that every lookup reads. Stateless;
// any thread may call.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "foundation/KvcString.h"
#include "platform/win/WinApi.h"

class CTwNode;

// ---- Node and check types ------------------------------------------------------------------

// The type number of a node (CTwNodeCfgFunction::Type).
enum TwNodeType : int32_t {
    TW_NODE_MISSING = 0,  // a tree entry without a node record
    TW_NODE_FOLDER = 1,
    TW_CHECK_ICMP_PING = 10,
    TW_CHECK_TRACEROUTE = 11,
    TW_CHECK_DISK_SPACE = 20,
    TW_CHECK_TCPIP = 30,
    TW_CHECK_POP3 = 31,
    TW_CHECK_SMTP = 32,
    TW_CHECK_HTTP = 33,
    TW_CHECK_FTP = 34,
    TW_CHECK_RSH = 35,
    TW_CHECK_DNS = 36,
    TW_CHECK_SNMP_GET = 37,
    TW_CHECK_NNTP = 38,
    TW_CHECK_IMAP = 39,
    TW_CHECK_NTP = 40,
    TW_CHECK_TEMPERATURE = 41,
    TW_CHECK_SNMP_TRAP_RECEIVE = 42,
    TW_CHECK_SSH = 43,
    TW_CHECK_CITRIX_ICA = 44,
    TW_CHECK_SERVICE = 50,
    TW_CHECK_FILE = 60,
    TW_CHECK_REGISTRY = 61,
    TW_CHECK_ANTIVIRUS = 70,
    TW_CHECK_ACTIVE_DIRECTORY = 71,
    TW_CHECK_HYPERV = 72,
    TW_CHECK_EXCHANGE = 73,
    TW_CHECK_IIS = 74,
    TW_CHECK_ISA = 75,
    TW_CHECK_SHAREPOINT = 76,
    TW_CHECK_SQL_SERVER = 77,
    TW_CHECK_WINDOWS_DEFENDER = 78,
    TW_CHECK_BIZTALK = 79,
    TW_CHECK_INDEX_SERVER = 80,
    TW_CHECK_CITRIX_XENAPP = 81,
    TW_CHECK_EVENT_LOG = 90,
    TW_CHECK_VBSCRIPT = 100,
    TW_CHECK_ODBC = 110,
    TW_CHECK_DATABASE_QUERY = 111,
    TW_CHECK_ORACLE = 112,
    TW_CHECK_TERMINAL_SERVER = 120,
    TW_CHECK_CPU_USAGE = 130,
    TW_CHECK_DIRECTORY = 140,
    TW_CHECK_DISK_DRIVES = 150,
    TW_CHECK_MEMORY_USAGE = 170,
    TW_CHECK_PRINTER = 180,
    TW_CHECK_PROCESS = 190,
    TW_CHECK_HUMIDITY = 200,
    TW_CHECK_POWER_PRESENCE = 201,
    TW_CHECK_LIGHT = 202,
    TW_CHECK_MOTION = 203,
    TW_CHECK_SMOKE = 204,
    TW_CHECK_DOOR = 205,
    TW_CHECK_RESISTANCE = 206,
    TW_CHECK_SWITCH_NC = 207,
    TW_CHECK_SWITCH_NO = 208,
    TW_CHECK_WETNESS = 210,
    TW_CHECK_SCHEDULED_TASK = 220,
    TW_CHECK_SMTP_TO_POP3 = 240,
    TW_CHECK_MSMQ = 250,
    TW_CHECK_SERIAL_DEVICE = 260,
    TW_CHECK_TFTP = 270,
    TW_CHECK_REMOTE_COMMAND = 280,
    TW_CHECK_POWERSHELL = 290,
    TW_CHECK_RADIUS = 300,
    TW_CHECK_SFTP = 310,
    TW_CHECK_PERFORMANCE_COUNTERS = 320,
    TW_CHECK_REMOVABLE_DRIVES = 330,
    TW_CHECK_SMPP = 340,
};

struct TwCheckTypeEntry {
    int32_t Type;
    const char* Name;  // display name
};

// Every check type, in ascending order of type.
inline constexpr std::array<TwCheckTypeEntry, 67> kTwCheckTypes = {{
    {TW_CHECK_ICMP_PING, "ICMP Ping"},
    {TW_CHECK_TRACEROUTE, "TraceRoute"},
    {TW_CHECK_DISK_SPACE, "Disk Space"},
    {TW_CHECK_TCPIP, "TCP/IP"},
    {TW_CHECK_POP3, "POP3 Mailserver"},
    {TW_CHECK_SMTP, "SMTP Mailserver"},
    {TW_CHECK_HTTP, "HTTP/HTTPs"},
    {TW_CHECK_FTP, "FTP"},
    {TW_CHECK_RSH, "RSH (Remote Shell Script)"},
    {TW_CHECK_DNS, "DNS"},
    {TW_CHECK_SNMP_GET, "SNMP GET"},
    {TW_CHECK_NNTP, "NNTP Newsserver"},
    {TW_CHECK_IMAP, "IMAP Mailserver"},
    {TW_CHECK_NTP, "NTP Timeserver"},
    {TW_CHECK_TEMPERATURE, "Temperature"},
    {TW_CHECK_SNMP_TRAP_RECEIVE, "SNMP Trap Receive"},
    {TW_CHECK_SSH, "SSH (Secure Shell Script)"},
    {TW_CHECK_CITRIX_ICA, "Citrix - ICA"},
    {TW_CHECK_SERVICE, "Service"},
    {TW_CHECK_FILE, "File"},
    {TW_CHECK_REGISTRY, "Registry"},
    {TW_CHECK_ANTIVIRUS, "Anti-Virus/Internet Security"},
    {TW_CHECK_ACTIVE_DIRECTORY, "MS Active Directory"},
    {TW_CHECK_HYPERV, "MS Hyper-V Server"},
    {TW_CHECK_EXCHANGE, "MS Exchange Server"},
    {TW_CHECK_IIS, "MS IIS Server"},
    {TW_CHECK_ISA, "MS ISA Server"},
    {TW_CHECK_SHAREPOINT, "MS SharePoint Server"},
    {TW_CHECK_SQL_SERVER, "MS SQL Server"},
    {TW_CHECK_WINDOWS_DEFENDER, "Windows Defender"},
    {TW_CHECK_BIZTALK, "MS BizTalk"},
    {TW_CHECK_INDEX_SERVER, "MS Index Server"},
    {TW_CHECK_CITRIX_XENAPP, "Citrix - XenApp"},
    {TW_CHECK_EVENT_LOG, "Event Log"},
    {TW_CHECK_VBSCRIPT, "VBScript"},
    {TW_CHECK_ODBC, "ODBC Connectivity"},
    {TW_CHECK_DATABASE_QUERY, "Database Query (Generic)"},
    {TW_CHECK_ORACLE, "Oracle Connectivity"},
    {TW_CHECK_TERMINAL_SERVER, "MS Terminal Server"},
    {TW_CHECK_CPU_USAGE, "CPU Usage"},
    {TW_CHECK_DIRECTORY, "Directory"},
    {TW_CHECK_DISK_DRIVES, "Disk Drives"},
    {TW_CHECK_MEMORY_USAGE, "Memory Usage"},
    {TW_CHECK_PRINTER, "Printer availability"},
    {TW_CHECK_PROCESS, "Process"},
    {TW_CHECK_HUMIDITY, "Humidity"},
    {TW_CHECK_POWER_PRESENCE, "Power Presence"},
    {TW_CHECK_LIGHT, "Light"},
    {TW_CHECK_MOTION, "Motion"},
    {TW_CHECK_SMOKE, "Smoke"},
    {TW_CHECK_DOOR, "Door"},
    {TW_CHECK_RESISTANCE, "Resistance"},
    {TW_CHECK_SWITCH_NC, "Switch (NC)"},
    {TW_CHECK_SWITCH_NO, "Switch (NO)"},
    {TW_CHECK_WETNESS, "Wetness"},
    {TW_CHECK_SCHEDULED_TASK, "Scheduled Task"},
    {TW_CHECK_SMTP_TO_POP3, "SMTP to POP3"},
    {TW_CHECK_MSMQ, "MS Message Queue (MSMQ)"},
    {TW_CHECK_SERIAL_DEVICE, "Serial Device"},
    {TW_CHECK_TFTP, "TFTP"},
    {TW_CHECK_REMOTE_COMMAND, "Remote Command"},
    {TW_CHECK_POWERSHELL, "PowerShell"},
    {TW_CHECK_RADIUS, "RADIUS"},
    {TW_CHECK_SFTP, "SFTP"},
    {TW_CHECK_PERFORMANCE_COUNTERS, "Performance Counters"},
    {TW_CHECK_REMOVABLE_DRIVES, "Removable Drives"},
    {TW_CHECK_SMPP, "SMPP"},
}};

inline constexpr const char* kTwUnknownCheckType = "Unknown";

// The table's entry of a check type; null for 0, 1 and every number the table lacks.
const TwCheckTypeEntry* TwFindCheckType(int32_t type);
// True for every check type of the table (not for folders and placeholders).
bool TwIsKnownCheckType(int32_t type);

// The display name, "Unknown" for any number outside the table (0 and 1 included).
const char* TwCheckTypeName(int32_t type);
CKvcString& TwGetCheckTypeName(int32_t type, CKvcString& out);
// "" for a null node; else the display name of its type, for a VBScript check followed by
// " - " and its script file (Text8).
CKvcString& TwGetNodeTypeName(const CTwNode* node, CKvcString& out);
// The same from a type and the script file of a VBScript check.
CKvcString& TwGetTypeName(int32_t type, const CKvcString& script, CKvcString& out);

// ---- Result states -------------------------------------------------------------------------

enum TwResultState : int32_t {
    TW_STATE_NONE = 0,
    TW_STATE_SUCCESS = 1,
    TW_STATE_ERROR = 2,
    TW_STATE_FAILURE = 3,
    TW_STATE_MAINTENANCE = 4,
    TW_STATE_ON_HOLD = 5,
    TW_STATE_ERROR_BY_DEPENDEE = 6,
    TW_STATE_FAILURE_BY_DEPENDEE = 7,
    TW_STATE_UNCERTAIN = 8,
};

struct TwStateEntry {
    int32_t State;
    const char* Text;
    int32_t SortOrder;  // in the XML views; the worst states sort first
    bool Bad;           // counts as a failure for clearing and display
};

// Indexed by state.
inline constexpr std::array<TwStateEntry, 9> kTwStates = {{
    {TW_STATE_NONE, "n/a", 1006, false},
    {TW_STATE_SUCCESS, "Success", 1007, false},
    {TW_STATE_ERROR, "Error", 1001, true},
    {TW_STATE_FAILURE, "Failure", 1000, true},
    {TW_STATE_MAINTENANCE, "Maintenance", 1005, true},
    {TW_STATE_ON_HOLD, "On Hold", 1008, false},
    {TW_STATE_ERROR_BY_DEPENDEE, "Error by Dependee", 1003, true},
    {TW_STATE_FAILURE_BY_DEPENDEE, "Failure by Dependee", 1002, true},
    {TW_STATE_UNCERTAIN, "Uncertain", 1004, false},
}};

inline constexpr const char* kTwStateTextOther = "n/a";
inline constexpr const char* kTwStateTextBusy = "Processing";
inline constexpr int32_t kTwStateSortOrderOther = 1009;

// "Processing" when busy is non-zero, else the state's text ("n/a" outside the table).
const char* TwStateText(int32_t state, int32_t busy);
CKvcString& TwGetStateText(int32_t state, int32_t busy, CKvcString& out);
// "" for a null node, else the text of its published state and busy flag. reserved is unused.
CKvcString& TwGetNodeStatusText(const CTwNode* node, int32_t reserved, CKvcString& out);
// Error, failure, maintenance, error and failure by dependee.
bool TwIsBadState(int32_t state);
int32_t TwGetStateSortOrder(int32_t state);

// ---- SNMP ----------------------------------------------------------------------------------

enum TwSnmpValueType : int32_t {
    TW_SNMP_ANY = 0,
    TW_SNMP_NULL = 1,
    TW_SNMP_BITS = 2,
    TW_SNMP_COUNTER = 3,
    TW_SNMP_INTEGER = 4,
    TW_SNMP_IPADDRESS = 5,
    TW_SNMP_OBJECT_ID = 6,
    TW_SNMP_OPAQUE = 7,
    TW_SNMP_STRING = 8,
    TW_SNMP_TIMETICKS = 9,
    TW_SNMP_UNSIGNED = 10,
    TW_SNMP_SEQUENCE = 11,
};

struct TwSnmpTypeEntry {
    int32_t Type;
    const char* Text;  // display text
    int32_t BerTag;    // ASN.1/BER tag sent for the type
};

// Indexed by type - 1.
inline constexpr std::array<TwSnmpTypeEntry, 11> kTwSnmpTypes = {{
    {TW_SNMP_NULL, "(null)  (ASN_NULL)", 5},
    {TW_SNMP_BITS, "Bit stream  (ASN_BITS)", 3},
    {TW_SNMP_COUNTER, "Counter  (ASN_COUNTER32, ASN_COUNTER64)", 65},
    {TW_SNMP_INTEGER, "Integer  (ASN_INTEGER, ASN_INTEGER32)", 2},
    {TW_SNMP_IPADDRESS, "IP Address  (ASN_IPADDRESS)", 64},
    {TW_SNMP_OBJECT_ID, "Object Identifier  (ASN_OBJECTIDENTIFIER)", 6},
    {TW_SNMP_OPAQUE, "Opaque string  (ASN_OPAQUE)", 68},
    {TW_SNMP_STRING, "String  (ASN_OCTETSTRING)", 4},
    {TW_SNMP_TIMETICKS, "TimeTicks  (ASN_TIMETICKS)", 67},
    {TW_SNMP_UNSIGNED, "Unsigned integer  (ASN_GAUGE32, ASN_UNSIGNED32)", 66},
    {TW_SNMP_SEQUENCE, "Sequence  (ASN_SEQUENCE, ASN_SEQUENCEOF)", 48},
}};

// Received tags that map to a type without being the tag sent for it.
struct TwBerTagAlias {
    int32_t BerTag;
    int32_t Type;
};
inline constexpr std::array<TwBerTagAlias, 2> kTwBerTagAliases = {{
    {70, TW_SNMP_COUNTER},   // Counter64
    {71, TW_SNMP_UNSIGNED},  // UInteger32
}};

inline constexpr const char* kTwSnmpTypeTextOther = "Any Type";
// TwCompareSnmpValues: a number could not be read.
inline constexpr int32_t kTwSnmpNotComparable = 0x7FFFFFFF;

// "Any Type" and tag 0 outside the table.
const char* TwSnmpTypeToText(int32_t type);
int32_t TwSnmpTypeToBerTag(int32_t type);
// 0 for a tag of no type.
int32_t TwBerTagToSnmpType(int32_t berTag);
// 1 for 1, 2 for anything else.
int32_t TwGetSnmpVersion(int32_t configuredVersion);
// 0 to 5 as they are, anything else 6 (enterprise-specific).
int32_t TwGetGenericTrap(int32_t number);

// Compares two SNMP values as their type says, both trimmed and lower-cased: counters,
// integers and unsigned integers as exact decimal numbers of any size (a text without
// leading digits, after an optional sign, cannot be read: kTwSnmpNotComparable); IP addresses
// octet by octet; everything else as numbers when both are whole numbers (time ticks, a text
// "10" against "9"), else as text. Below 0, 0 or above 0 otherwise. Null counts as "".
int32_t TwCompareSnmpValues(const char* a, const char* b, int32_t type);
// True when both texts, trimmed, are whole decimal numbers of any size (an optional sign, then
// digits only), with order below 0, 0 or above 0 as a is less than, equal to or above b.
bool TwCompareWholeNumbers(const char* a, const char* b, int32_t& order);

// The comparison codes of the checks that compare a value with an expected one.
enum TwCompareOperator : int32_t {
    TW_COMPARE_EQUAL = 1,
    TW_COMPARE_NOT_EQUAL = 2,
    TW_COMPARE_LESS = 3,
    TW_COMPARE_LESS_OR_EQUAL = 4,
    TW_COMPARE_GREATER = 5,
    TW_COMPARE_GREATER_OR_EQUAL = 6,
};

// The operator of a stored code: 1 to 6 as they are, any other code TW_COMPARE_EQUAL.
TwCompareOperator TwToCompareOperator(int32_t code);
// 1 when a comparison result (below 0, 0 or above 0, as TwCompareSnmpValues gives it)
// satisfies the operator of the code, else 0.
int TwIsCompareSatisfied(int32_t code, int32_t comparison);

// ---- Other shared texts --------------------------------------------------------------------

// The predefined key of a hive name ("HKEY_CURRENT_USER" in any letter case, trimmed);
// HKEY_LOCAL_MACHINE for any other text, abbreviations included.
HKEY TwGetRegistryRoot(const char* hiveName);

// The path of the configuration database: the root folder (trimmed, ending with "/"),
// "Configuration/" and "Config.mdb".
CKvcString& TwGetConfigDbOdbcString(const char* rootFolder, CKvcString& out);

// host = the text up to its last ":" (the whole text when there is none); port = the number
// after it, trimmed, or defaultPort when that is missing, not a number or below 1.
void TwSplitHostPort(const char* text, CKvcString& host, int32_t defaultPort, int32_t& port);

// Lower-cased, one leading and every trailing double quote removed; a name without "." that
// begins with a letter gets that letter in capitals ("SERVER1" gives "Server1").
CKvcString& TwFormatServerName(const char* name, CKvcString& out);

// The text names a Microsoft Access file: it contains ".mdb" in any letter case.
bool TwIsMdbFile(const char* text);

// The line holds a byte 0xFF. The text form ends at its first NUL.
bool TwIsBinaryLine(std::string_view line);
bool TwIsBinaryLine(const char* line);
