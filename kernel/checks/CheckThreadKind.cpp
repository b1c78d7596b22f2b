/*
 * One constant table ties each thread kind to its trace name format, class name and check types,
 * and the functions are lookups on it. CheckThreadKindFind turns a kind into a row by plain index
 * arithmetic, and both CheckThreadKindAccepts and CheckThreadKindTraceValueName go through it, so
 * they share its range test. CheckThreadKindFindClass goes the other way, from a class name to its
 * row, by a linear search. Nothing is written after compile time, so no lock is needed.
 */
#include "kernel/checks/CheckThreadKind.h"

#include <array>
#include <cstring>

namespace {

// The rows of kKinds hold spans onto these arrays, not copies, so the arrays must live as long as
// the table. No check type stands in two lists; keep it so, or two kinds would accept the same
// check.
constexpr int32_t kVbScriptTypes[] = {100};
constexpr int32_t kPowerShellTypes[] = {290};
constexpr int32_t kOracleTypes[] = {112};
constexpr int32_t kMsDbTypes[] = {110, 111};
constexpr int32_t kIcmpTypes[] = {10};
constexpr int32_t kSocketTypes[] = {11, 30, 35, 36, 37, 38, 39, 40, 44, 300};
constexpr int32_t kSshTypes[] = {43, 310};
constexpr int32_t kRCmdTypes[] = {280};
constexpr int32_t kHttpTypes[] = {33};
constexpr int32_t kSensatronicsTypes[] = {41, 200, 201, 202, 203, 204, 205, 206, 207, 208, 210};
constexpr int32_t kFtpTypes[] = {34, 270};
constexpr int32_t kWin32Types[] = {20, 51, 60, 61, 140, 220};
constexpr int32_t kWmiTypes[] = {50, 70, 71, 72,  73,  74,  75,  76,  77,  78,  79,
                                 80, 81, 90, 120, 130, 150, 170, 180, 190, 250, 320};
constexpr int32_t kRemovableDrivesTypes[] = {330};
constexpr int32_t kMailTypes[] = {31, 32};
constexpr int32_t kMailRoundRobinTypes[] = {240};
constexpr int32_t kSerialDevTypes[] = {260, 340};

using K = CheckThreadKind;

// The row order is part of the lookup: kind 13 (Win32) must be the row at index 12. A new kind
// needs its row at the matching place, the array size raised and kCheckThreadKindLast moved with
// it.
constexpr std::array<CheckThreadKindInfo, 19> kKinds = {{
    {K::VbScript, "ThreadVbScript%03d", "CWThreadCheckVbScript", kVbScriptTypes},
    {K::PowerShell, "ThreadPowerShell%03d", "CWThreadCheckPowerShell", kPowerShellTypes},
    {K::OracleDb, "ThreadOracle%03d", "CWThreadCheckOracleDb", kOracleTypes},
    {K::MsDb, "ThreadMsDb%03d", "CWThreadCheckMsDb", kMsDbTypes},
    {K::Icmp, "ThreadIcmp%03d", "CWThreadCheckIpIcmp", kIcmpTypes},
    {K::Socket, "ThreadSocket%03d", "CWThreadCheckIpSocket", kSocketTypes},
    {K::Ssh, "ThreadSsh%03d", "CWThreadCheckSsh", kSshTypes},
    {K::RCmd, "ThreadRCmd%03d", "CWThreadCheckRCmd", kRCmdTypes},
    {K::Http, "ThreadHttp%03d", "CWThreadCheckHttpSite", kHttpTypes},
    {K::HttpSensatronics, "ThreadHttpSensatronics%03d", "CWThreadCheckHttpSensatronics",
     kSensatronicsTypes},
    {K::Ftp, "ThreadFtp%03d", "CWThreadCheckFtp", kFtpTypes},
    {K::Misc, "ThreadMisc%03d", nullptr, {}},
    {K::Win32, "ThreadWin32%03d", "CWThreadCheckWin32", kWin32Types},
    {K::Wmi, "ThreadWMI%03d", "CWThreadCheckWmi", kWmiTypes},
    {K::RemovableDrives, "ThreadRemovableDrives%03d", "CWThreadCheckWmiRemDrives",
     kRemovableDrivesTypes},
    {K::Mail, "ThreadMail%03d", "CWThreadCheckMailServer", kMailTypes},
    {K::MailRoundRobin, "ThreadMailRoundRobin%03d", "CWThreadCheckMailRoundRobin",
     kMailRoundRobinTypes},
    // The trap receiver listens for traps; no check is handed to it.
    {K::SnmpTrapRcv, "ThreadSnmpTrapRcv%03d", "CWThreadCheckSnmpTrapRcv", {}},
    {K::SerialDev, "ThreadSerialDev%03d", "CWThreadCheckSerialDev", kSerialDevTypes},
}};

}  // namespace

std::span<const CheckThreadKindInfo> CheckThreadKinds() { return kKinds; }

const CheckThreadKindInfo* CheckThreadKindFind(int32_t kind) {
    // This range test is what keeps the index below inside the array; kind 0 would otherwise
    // become a huge size_t.
    if (kind < kCheckThreadKindFirst || kind > kCheckThreadKindLast) return nullptr;
    return &kKinds[static_cast<size_t>(kind - kCheckThreadKindFirst)];
}

const CheckThreadKindInfo* CheckThreadKindFindClass(const char* className) {
    if (className == nullptr) return nullptr;
    for (const CheckThreadKindInfo& info : kKinds) {
        // The Misc row has no class name, and strcmp must not be given null.
        if (info.ClassName != nullptr && std::strcmp(info.ClassName, className) == 0) {
            return &info;
        }
    }
    return nullptr;
}

int CheckThreadKindAccepts(int32_t kind, int32_t checkType) {
    const CheckThreadKindInfo* info = CheckThreadKindFind(kind);
    if (info == nullptr) return 0;
    // An empty list skips the loop, which is how kinds 12 and 18 refuse every type. Kind 5 with
    // type 10 gives 1, kind 5 with type 11 gives 0.
    for (int32_t type : info->AcceptedTypes) {
        if (type == checkType) return 1;
    }
    return 0;
}

CKvcString& CheckThreadKindTraceValueName(int32_t kind, int32_t index, CKvcString& out) {
    const CheckThreadKindInfo* info = CheckThreadKindFind(kind);
    // Kind 5 with index 7 gives "ThreadIcmp007"; kind 20 with index 7 gives "Unknown007".
    const char* format = info != nullptr ? info->TraceValueFormat : "Unknown%03d";
    // The formats are the table's own literals, each with one "%03d".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    out.Format(format, index);
#pragma GCC diagnostic pop
    return out;
}
