// The kinds of check thread, 1 to 19: for each the check types a thread of that kind accepts,
// the registry value name of its trace file and the name of its class. One static table, read
// by the check threads, the dispatcher (which type goes to which thread) and the kernel
// start-up (which class each kind names); the functions that create the classes are the
// program's own (kernel/app/KvsTwKrnKinds.h). Pure lookups, safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/KvcString.h"

enum class CheckThreadKind : int32_t {
    VbScript = 1,
    PowerShell = 2,
    OracleDb = 3,
    MsDb = 4,
    Icmp = 5,
    Socket = 6,
    Ssh = 7,
    RCmd = 8,
    Http = 9,
    HttpSensatronics = 10,
    Ftp = 11,
    Misc = 12,  // no thread of this kind is created
    Win32 = 13,
    Wmi = 14,
    RemovableDrives = 15,
    Mail = 16,
    MailRoundRobin = 17,
    SnmpTrapRcv = 18,
    SerialDev = 19,
};

inline constexpr int32_t kCheckThreadKindFirst = 1;
inline constexpr int32_t kCheckThreadKindLast = 19;

struct CheckThreadKindInfo {
    CheckThreadKind Kind;
    const char* TraceValueFormat;  // takes the index, "%03d"
    const char* ClassName;         // null: no class (kind 12)
    std::span<const int32_t> AcceptedTypes;
};

// Every kind, in kind order (index = kind - 1).
std::span<const CheckThreadKindInfo> CheckThreadKinds();
// The row of a kind; null outside 1 to 19.
const CheckThreadKindInfo* CheckThreadKindFind(int32_t kind);
// The row whose class has this name (exact); null when none.
const CheckThreadKindInfo* CheckThreadKindFindClass(const char* className);
// 1 when a thread of the kind accepts the check type, else 0 (kinds outside 1 to 19, kind 12
// and kind 18 accept none).
int CheckThreadKindAccepts(int32_t kind, int32_t checkType);
// The trace value name of a thread: the kind's format with the index, "Unknown%03d" for a kind
// outside 1 to 19. Returns out.
CKvcString& CheckThreadKindTraceValueName(int32_t kind, int32_t index, CKvcString& out);
