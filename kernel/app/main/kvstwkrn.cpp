// kvstwkrn: the monitoring kernel, started by the service supervisor with no argument or with
// "-restart". What must run before the first thread starts runs here (the SNMP library's name,
// which changes the environment), and after the kernel's run the clean-up of the libraries that
// their first use loaded and set up (libcurl, net-snmp, libssh2).
#include "kernel/app/KvsTwKrn.h"

#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/app/KvsTwKrnKinds.h"
#include "kernel/completion/TwExeCompletion.h"
#include "platform/atoms/RunLock.h"
#include "platform/curl/CurlSession.h"
#include "platform/snmptrap/SnmpTrap.h"
#include "platform/ssh/SshSession.h"
#include "toolkits/all/RealToolkitFactory.h"

namespace {

constexpr const char* kSnmpApplication = "kvstwkrn";

// Exit codes of a kernel that does not run (a failed start-up: kKernelExitStartUpFailed).
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

// The C library gives each thread that allocates its own arena, up to eight per core: the
// kernel's threads (one per check thread and queue) each kept a mostly idle arena of their
// own. A few shared ones serve these threads, which allocate little and seldom at once. An
// administrator's MALLOC_ARENA_MAX wins.
constexpr int kMallocArenas = 4;

void LimitMallocArenas() {
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, kMallocArenas);
}

void OnStopSignal(int) { KernelSignalStop(); }

void InstallSignals() {
    // A peer that closes a socket or pipe must give an error code, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void CleanUpLibraries() {
    tw::platform::snmptrap::CleanUpSnmpLibrary();
    tw::platform::ssh::SshCleanUpLibrary();
    tw::platform::CurlCleanUpLibrary();
}

}  // namespace

int main(int argc, char** argv) {
    LimitMallocArenas();
    // The words after the program name, as the one command line the kernel reads.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    const int bRestart = KernelParseCommandLine(commandLine.c_str());
    if (bRestart == 0 && commandLine.find_first_not_of(" \t") != std::string::npos) {
        std::fprintf(stderr, "usage: %s [-restart]\n", argv[0]);
        return kExitUsage;
    }

    // One kernel per engine root, whatever its run folder: a second one would write into the
    // same databases and request files. And one per run folder: a second one would take over
    // the stop socket and the atoms of the first. Both held until the process ends. A root
    // that names no folder takes no lock: the start-up fails with its own reason.
    tw::platform::RunLock rootLock;
    if (const std::string root = TwEngineLockFolder(); !root.empty()) {
        if (const int rc = rootLock.AcquireIn(root, kKernelRunLockName); rc != 0) {
            std::fprintf(stderr, "%s: %s\n", argv[0],
                         rootLock.DescribeFailure(rc, "a kernel of this engine").c_str());
            return kExitRefused;
        }
    }
    tw::platform::RunLock runLock;
    if (const int rc = runLock.Acquire(kKernelRunLockName); rc != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0],
                     runLock.DescribeFailure(rc, "a kernel with this run folder").c_str());
        return kExitRefused;
    }

    InstallSignals();
    tw::platform::snmptrap::InitSnmpLibrary(kSnmpApplication);
    // Every thread creates its toolkit objects through the real factory of every group.
    SetSystemToolkitFactory(&SystemRealToolkitFactory());
    int exitCode = 0;
    {
        KernelContext context = KernelRealContext();
        CKvsTwKrn kernel(context, bRestart);
        exitCode = kernel.KernelMain();
    }
    CleanUpLibraries();
    return exitCode;
}
