// kvstwkrn: the monitoring kernel, started by the service supervisor with no argument or with
// "-restart". Process-wide library set-up that is not thread-safe runs here, before the first
// thread starts, and the matching clean-up after the kernel's run.
#include <curl/curl.h>
#include <libssh2.h>
#include <signal.h>

#include <string>

#include "kernel/KvsTwKrn.h"
#include "kernel/app/KvsTwKrnKinds.h"
#include "platform/snmptrap/SnmpTrap.h"

namespace {

constexpr const char* kSnmpApplication = "kvstwkrn";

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
