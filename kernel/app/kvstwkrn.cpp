// kvstwkrn: the monitoring kernel, started by the service supervisor with no argument or with
// "-restart". Process-wide library set-up that is not thread-safe runs here, before the first
// thread starts, and the matching clean-up after the kernel's run.
#include "kernel/KvsTwKrn.h"

#include <curl/curl.h>
#include <libssh2.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "kernel/app/KvsTwKrnKinds.h"
#include "platform/atoms/RunLock.h"
#include "platform/snmptrap/SnmpTrap.h"

namespace {

constexpr const char* kSnmpApplication = "kvstwkrn";
constexpr const char* kLockName = "kvstwkrn";

// Exit codes of a kernel that does not run.
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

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

void InitLibraries() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    libssh2_init(0);
    tw::platform::snmptrap::InitSnmpLibrary(kSnmpApplication);
}

void CleanUpLibraries() {
    tw::platform::snmptrap::CleanUpSnmpLibrary();
    libssh2_exit();
    curl_global_cleanup();
}

}  // namespace

int main(int argc, char** argv) {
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

    // One kernel per engine: a second one would take over the stop socket and the atoms of
    // the first and write into the same databases. Held until the process ends.
    tw::platform::RunLock lock;
    if (const int rc = lock.Acquire(kLockName); rc != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0],
                     lock.DescribeFailure(rc, "a kernel of this engine").c_str());
        return kExitRefused;
    }

    InstallSignals();
    InitLibraries();
    {
        KernelContext context = KernelRealContext();
        CKvsTwKrn kernel(context, bRestart);
        kernel.KernelMain();
    }
    CleanUpLibraries();
    return 0;
}
