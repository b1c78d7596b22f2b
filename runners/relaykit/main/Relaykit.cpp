// Relaykit: one command line run for the remote command check. The init text comes on
// standard input (or as the first argument, started by hand); the exit code is always 0.
#include "runners/relaykit/Relaykit.h"

#include "runners/common/RunnerInit.h"

int main(int argc, char** argv) {
    CRelaykit client;
    client.Initialize(ReadRunnerInitText(argc, argv));
    client.Run();
    return 0;
}
