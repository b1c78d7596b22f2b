// The kernel's tables (queue slots, check-thread kinds, events), its command line and the
// context of the real program.
#include <signal.h>
#include <unistd.h>

#include "foundation/KvcEventLog.h"
#include "kernel/Kernel.h"
#include "kernel/WThreadDispatcher.h"
#include "kernel/WThreadMQLogging.h"
#include "kernel/WThreadMQMisc.h"
#include "kernel/WThreadMQWebInterface.h"
#include "kernel/checks/WThreadCheckIpIcmp.h"

// A factory per kind and slot: null until the thread class is built.
const std::array<KernelQueueSlotInfo, kKernelQueueThreadCount> kKernelQueueSlots = {{
    {"CWThreadMQWebInterface", &CreateCWThreadMQWebInterface},
    {"CWThreadMQSmsPager", nullptr},
    {"CWThreadMQMsn", nullptr},
    {"CWThreadMQMisc", &CreateCWThreadMQMisc},
    {"CWThreadMQLogging", &CreateCWThreadMQLogging},
}};

// The row position is the index: the KernelContext constructor copies the Create of row n into
// CheckThreads[n], so moving a row moves its factory with it. Only the Icmp row has a factory
// here; the null rows leave their CheckThreads entry empty.
const std::array<KernelCheckKind, kKernelCheckKindCount> kKernelCheckKinds = {{
    {TwThreadCountKind::Win32, "CWThreadCheckWin32", true, false, nullptr},
    {TwThreadCountKind::VBScript, "CWThreadCheckVbScript", true, true, nullptr},
    {TwThreadCountKind::PowerShell, "CWThreadCheckPowerShell", false, false, nullptr},
    {TwThreadCountKind::Oracle, "CWThreadCheckOracleDb", false, false, nullptr},
    {TwThreadCountKind::OleDb, "CWThreadCheckMsDb", false, false, nullptr},
    {TwThreadCountKind::Wmi, "CWThreadCheckWmi", false, false, nullptr},
    {TwThreadCountKind::RemDrives, "CWThreadCheckWmiRemDrives", false, false, nullptr},
    {TwThreadCountKind::Icmp, "CWThreadCheckIpIcmp", false, false, &CreateCWThreadCheckIpIcmp},
    {TwThreadCountKind::WinSock, "CWThreadCheckIpSocket", false, false, nullptr},
    {TwThreadCountKind::Ssh, "CWThreadCheckSsh", false, false, nullptr},
    {TwThreadCountKind::Rcmd, "CWThreadCheckRCmd", false, false, nullptr},
    {TwThreadCountKind::SnmpTrapRcv, "CWThreadCheckSnmpTrapRcv", false, false, nullptr},
    {TwThreadCountKind::SerialComm, "CWThreadCheckSerialDev", false, false, nullptr},
    {TwThreadCountKind::Http, "CWThreadCheckHttpSite", false, false, nullptr},
    {TwThreadCountKind::Sensatronics, "CWThreadCheckHttpSensatronics", false, false, nullptr},
    {TwThreadCountKind::Ftp, "CWThreadCheckFtp", false, false, nullptr},
    {TwThreadCountKind::MailServer, "CWThreadCheckMailServer", false, false, nullptr},
    {TwThreadCountKind::MailRoundRobin, "CWThreadCheckMailRoundRobin", false, false, nullptr},
}};

// The const belongs to the pointer, so it cannot be redirected at run time. The context holds its
// own copy in Dispatcher, which can be replaced there without touching this one.
std::unique_ptr<CKvcThread> (*const kKernelCreateDispatcher)(int, CWThread**,
                                                             CWThread**) = &CreateCWThreadDispatcher;

// ---- Events ----------------------------------------------------------------------------------

namespace {

struct KernelEvent {
    uint32_t id;
    const char* text;
};

// Both the lookup by id and the registration walk this one table, so a row added here reaches
// both. Ids must be unique: the lookup stops at the first match and would never reach a second row
// with the same id.
constexpr KernelEvent kKernelEvents[] = {
    {EVT_KRN_THREAD_START_FAILED, "The kernel could not start its threads"},
    {EVT_KRN_ROOT_EMPTY, "The kernel found no root folder (registry value Engine0Root)"},
    {EVT_KRN_CONFIG_DB_INACCESSIBLE, "The kernel cannot read the configuration database"},
    {EVT_KRN_CONFIG_DB_NEWER,
     "The configuration database is of a newer version than the kernel accepts"},
    {EVT_KRN_CONFIG_DB_OLDER,
     "The configuration database is of an older version than the kernel accepts"},
    {EVT_KRN_CONFIG_DB_NO_VERSION, "The configuration database holds no version"},
    {EVT_KRN_CONFIG_COMPONENT_MISSING, "The kernel cannot create the configuration store"},
    {EVT_KRN_CONFIG_FAILED, "The kernel could not open its configuration"},
};

}  // namespace

// Success is not recognised here: 0 would fall into the default and give EVT_KRN_CONFIG_FAILED, so
// the caller must have tested for failure first.
uint32_t KernelConfigEventId(int32_t openResult) {
    switch (openResult) {
        case kTwCfgErrRootNotSet:
            return EVT_KRN_ROOT_EMPTY;
        case kTwCfgErrMetaNotReadable:
            return EVT_KRN_CONFIG_DB_INACCESSIBLE;
        case kTwCfgErrNoVersion:
            return EVT_KRN_CONFIG_DB_NO_VERSION;
        case kTwCfgErrNewerDatabase:
            return EVT_KRN_CONFIG_DB_NEWER;
        case kTwCfgErrOlderDatabase:
            return EVT_KRN_CONFIG_DB_OLDER;
        case kTwCfgErrStoreNotCreatable:
            return EVT_KRN_CONFIG_COMPONENT_MISSING;
        // Catches every code without a case of its own, so a new open error still yields an event,
        // though only the general one.
        default:
            return EVT_KRN_CONFIG_FAILED;
    }
}

// The result points to a string literal: it stays valid for the whole run and must not be freed.
const char* KernelEventText(uint32_t eventId) {
    for (const KernelEvent& event : kKernelEvents) {
        if (event.id == eventId) return event.text;
    }
    // An empty string instead of null, so the caller can use the result without a test.
    return "";
}

void KernelRegisterEventTexts() {
    for (const KernelEvent& event : kKernelEvents) {
        KvcSetEventText(kKernelEventSource, event.id, event.text);
    }
}

// ---- Command line and signals ----------------------------------------------------------------

int KernelParseCommandLine(const char* commandLine) {
    // A null command line counts as an empty one, which gives 0. The work is done on a copy, so
    // the caller's text stays as it is.
    CKvcString line(commandLine != nullptr ? commandLine : "");
    line.MakeLower();
    line.Trim();
    // The whole line is compared, not a word in it: "-RESTART" is lowered to "-restart" and gives
    // 1, while "-restart -x" gives 0.
    return line == "-restart" ? 1 : 0;
}

namespace {
// volatile sig_atomic_t is the type the C and C++ standards let a signal handler write while the
// interrupted code reads it.
volatile sig_atomic_t g_stopSignalled = 0;
}  // namespace

// Just one store, with no lock, allocation or call, so it can run inside a signal handler. Keep it
// that way; the reaction to the stop belongs to the code that polls KernelStopSignalled.
void KernelSignalStop() { g_stopSignalled = 1; }

int KernelStopSignalled() { return g_stopSignalled != 0 ? 1 : 0; }

// ---- Context of the real program -------------------------------------------------------------

KernelContext::KernelContext() : Clock(&tw::platform::SystemClock()) {
    // The slot number is the index in both arrays, so QueueThreads keeps the order of
    // kKernelQueueSlots. Slots without a factory are skipped and their function stays empty, which
    // a user of the context must test before calling.
    for (int slot = 0; slot < kKernelQueueThreadCount; ++slot) {
        if (kKernelQueueSlots[slot].Create != nullptr) {
            QueueThreads[slot] = kKernelQueueSlots[slot].Create;
        }
    }
    // A null factory leaves the function empty.
    Dispatcher = kKernelCreateDispatcher;
    // The same rule as for the queue slots, with the row number of kKernelCheckKinds as the index.
    for (int kind = 0; kind < kKernelCheckKindCount; ++kind) {
        if (kKernelCheckKinds[kind].Create != nullptr) {
            CheckThreads[kind] = kKernelCheckKinds[kind].Create;
        }
    }
    ThreadCount = [](TwThreadCountKind kind) { return TwGetThreadCount(kind); };
    // Reads the flag at each call, so a signal that arrives after the context was built is still
    // seen.
    StopSignalled = [] { return KernelStopSignalled(); };
    // The vector is taken by value, so the caller gives up the thread objects. _exit then ends the
    // process without running static destructors or atexit handlers, which could destroy data the
    // running threads still use; it does not flush stdio buffers either.
    ExitProcess = [](int code, std::vector<std::unique_ptr<CKvcThread>> running) {
        // Threads still run on these objects: they end with the process, never deleted.
        for (std::unique_ptr<CKvcThread>& thread : running) static_cast<void>(thread.release());
        ::_exit(code);
    };
}
