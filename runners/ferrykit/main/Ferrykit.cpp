// Ferrykit: one SFTP log-on, with a download when asked, for the SFTP check. The init text
// comes on standard input (or as the first argument, started by hand); the exit code is
// always 0.
#include "runners/ferrykit/Ferrykit.h"

#include "runners/common/RunnerInit.h"

int main(int argc, char** argv) {
    CFerrykit client;
    client.Initialize(ReadRunnerInitText(argc, argv));
    client.Run();
    return 0;
}
