// Tunnelkit: one script run over SSH for the SSH script check. The init text comes on
// standard input (or as the first argument, started by hand); the exit code is always 0.
#include "runners/tunnelkit/Tunnelkit.h"

#include "runners/common/RunnerInit.h"

int main(int argc, char** argv) {
    CTunnelkit client;
    client.Initialize(ReadRunnerInitText(argc, argv));
    client.Run();
    return 0;
}
