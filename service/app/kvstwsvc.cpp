// kvstwsvc: the service supervisor. Runs in the foreground (under systemd as a Type=notify
// unit), starts the kernel program found beside it, watches and restarts it, and stops it on
// SIGTERM or SIGINT. The exit code is 0 after a requested stop and 1 when the kernel could not
// be kept running.
#include "service/KvsTwSvc.h"

#include <csignal>
#include <cstdio>

#include "platform/atoms/RunLock.h"
#include "platform/clock/Clock.h"
#include "service/SvcSystem.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s\n(no arguments: the kernel is found beside the program)\n",
                     argv[0]);
        return 2;
    }
    // One supervisor per engine: a second one would end the first one's kernel and both
    // would watch one kernel. The lock is not inherited by the kernel, which takes its own.
    tw::platform::RunLock lock;
    if (const int rc = lock.Acquire("kvstwsvc"); rc != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0],
                     lock.DescribeFailure(rc, "a supervisor of this engine").c_str());
        return 1;
    }
    // A kernel that goes away while we write to its socket must not end us.
    std::signal(SIGPIPE, SIG_IGN);

    tw::service::CSvcStopSignals controls;
    tw::service::CSvcProcesses processes(tw::service::KernelPathBesideSelf());
    tw::service::CSvcAtoms atoms;
    tw::service::CSvcKernelStop stop;
    tw::service::CSvcNotifier notifier;

    tw::service::SvcContext context;
    context.clock = &tw::platform::SystemClock();
    context.controls = &controls;
    context.processes = &processes;
    context.atoms = &atoms;
    context.stop = &stop;
    context.notifier = &notifier;
    context.echoTrace = true;

    CKvsTwSvc service(context);
    return service.ServiceMain();
}
