// Tunnelkit: one script run over SSH for the SSH script check. The init text comes on
// standard input (or as the one argument, started by hand); the exit code is 0, or 64 for a
// command line it does not take.
#include "runners/tunnelkit/Tunnelkit.h"

#include <cstdio>

#include "runners/common/RunnerInit.h"

int main(int argc, char** argv) {
    std::string text;
    if (!ReadRunnerCommandLine(argc, argv, kTunnelkitFieldCount, kTunnelkitUsage, stderr, text)) {
        return kRunnerExitUsage;
    }
    CTunnelkit client;
    client.Initialize(text);
    client.Run();
    return 0;
}
