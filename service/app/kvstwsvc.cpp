// kvstwsvc: the service supervisor. Runs in the foreground (under systemd as a Type=notify
// unit), starts the kernel program found beside it, watches and restarts it, and stops it on
// SIGTERM or SIGINT. The exit code is 0 after a requested stop and 1 when the kernel could not
// be kept running.
#include "service/KvsTwSvc.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "kernel/completion/TwExeCompletion.h"
#include "platform/atoms/RunLock.h"
#include "platform/clock/Clock.h"
#include "service/SvcSystem.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s\n(no arguments: the kernel is found beside the program)\n",
                     argv[0]);
        return 2;
    }
    // One supervisor per engine root, whatever its run folder: a second one would end the
    // first one's kernel and both would watch one kernel. And one per run folder, whose atoms
    // both would poll. The locks are not inherited by the kernel, which takes its own. A root
    // that names no folder takes no root lock: the kernel's start-up says why it cannot run.
    const std::string root = TwEngineLockFolder();
    tw::platform::RunLock rootLock;
    if (!root.empty()) {
        if (const int rc = rootLock.AcquireIn(root, kServiceRunLockName); rc != 0) {
            std::fprintf(stderr, "%s: %s\n", argv[0],
                         rootLock.DescribeFailure(rc, "a supervisor of this engine").c_str());
            return 1;
        }
    }
    tw::platform::RunLock runLock;
    if (const int rc = runLock.Acquire(kServiceRunLockName); rc != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0],
                     runLock.DescribeFailure(rc, "a supervisor with this run folder").c_str());
        return 1;
    }
    // A kernel that goes away while we write to its socket must not end us.
    std::signal(SIGPIPE, SIG_IGN);

    tw::service::CSvcStopSignals controls;
    tw::service::CSvcProcesses processes(tw::service::KernelPathBesideSelf(), root);
    tw::service::CSvcAtoms atoms;
    tw::service::CSvcKernelStop stop(root);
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
    const int result = service.ServiceMain();
    // A stop signal may still be in its handler, which uses the service and the stop command.
    controls.Stop();
    return result;
}
