// The kernel's command line, the stop signals and the context's defaults.
#include <signal.h>
#include <unistd.h>

#include "kernel/app/KvsTwKrn.h"

// ---- Command line and signals ----------------------------------------------------------------

int KernelParseCommandLine(const char* commandLine) {
    CKvcString line(commandLine != nullptr ? commandLine : "");
    line.MakeLower();
    line.Trim();
    return line == "-restart" ? 1 : 0;
}

namespace {
volatile sig_atomic_t g_stopSignalled = 0;
}  // namespace

void KernelSignalStop() { g_stopSignalled = 1; }

int KernelStopSignalled() { return g_stopSignalled != 0 ? 1 : 0; }

// ---- Context ---------------------------------------------------------------------------------

KernelContext::KernelContext() : Clock(&tw::platform::SystemClock()) {
    ThreadCount = [](TwThreadCountKind kind) { return TwGetThreadCount(kind); };
    StopSignalled = [] { return KernelStopSignalled(); };
    ExitProcess = [](int code, std::vector<std::unique_ptr<CKvcThread>> running) {
        // Threads still run on these objects: they end with the process, never deleted.
        for (std::unique_ptr<CKvcThread>& thread : running) static_cast<void>(thread.release());
        ::_exit(code);
    };
}
