// The kernel's events, its command line, the stop signals and the context's defaults.
#include <signal.h>
#include <unistd.h>

#include "foundation/KvcEventLog.h"
#include "kernel/KvsTwKrn.h"

// ---- Events ----------------------------------------------------------------------------------

namespace {

struct KernelEvent {
    uint32_t id;
    const char* text;
};

// The last three rows hold only the placeholder %1, since their text is the system message that
// comes with the event. KernelEventText returns that placeholder unfilled.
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
    {EVT_KRN_DISK_FULL, "%1"},
    {EVT_KRN_DISK_WRITABLE, "%1"},
    {EVT_KRN_REQUESTS_LOST, "%1"},
};

}  // namespace

// Expects the code of a failed open: 0 has no case and would be reported as EVT_KRN_CONFIG_FAILED.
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
        default:
            return EVT_KRN_CONFIG_FAILED;
    }
}

// A linear search in a short constant table; the returned literal is never freed by the caller.
const char* KernelEventText(uint32_t eventId) {
    for (const KernelEvent& event : kKernelEvents) {
        if (event.id == eventId) return event.text;
    }
    return "";
}

// Registers the same literals that KernelEventText returns, so the two cannot drift apart.
void KernelRegisterEventTexts() {
    for (const KernelEvent& event : kKernelEvents) {
        KvcSetEventText(kKernelEventSource, event.id, event.text);
    }
}

// ---- Command line and signals ----------------------------------------------------------------

int KernelParseCommandLine(const char* commandLine) {
    // Null becomes an empty line and so gives 0.
    CKvcString line(commandLine != nullptr ? commandLine : "");
    line.MakeLower();
    line.Trim();
    // Matches the complete line only: "-Restart" gives 1, "-restart now" gives 0.
    return line == "-restart" ? 1 : 0;
}

namespace {
// Written from a signal handler and read by normal code, hence volatile sig_atomic_t and no lock.
volatile sig_atomic_t g_stopSignalled = 0;
}  // namespace

// Must stay a plain store, because a handler may interrupt the program at any point, even inside
// an allocation.
void KernelSignalStop() { g_stopSignalled = 1; }

int KernelStopSignalled() { return g_stopSignalled != 0 ? 1 : 0; }

// ---- Context ---------------------------------------------------------------------------------

KernelContext::KernelContext() : Clock(&tw::platform::SystemClock()) {
    // The defaults are plain members of the context, so each can be replaced on a context after
    // construction.
    ThreadCount = [](TwThreadCountKind kind) { return TwGetThreadCount(kind); };
    StopSignalled = [] { return KernelStopSignalled(); };
    // Takes ownership of the running threads, gives it up without deleting them, and leaves
    // through _exit, so no static destructor runs under a thread that is still working.
    ExitProcess = [](int code, std::vector<std::unique_ptr<CKvcThread>> running) {
        // Threads still run on these objects: they end with the process, never deleted.
        for (std::unique_ptr<CKvcThread>& thread : running) static_cast<void>(thread.release());
        ::_exit(code);
    };
}
