// Ferrykit: one SFTP log-on, with a download when asked, for the SFTP check. The init text
// comes on standard input (or as the one argument, started by hand); the exit code is 0, or
// 64 for a command line it does not take.
#include "runners/ferrykit/Ferrykit.h"

#include <cstdio>

#include "runners/common/RunnerInit.h"

int main(int argc, char** argv) {
    std::string text;
    if (!ReadRunnerCommandLine(argc, argv, kFerrykitFieldCount, kFerrykitUsage, stderr, text)) {
        return kRunnerExitUsage;
    }
    CFerrykit client;
    client.Initialize(text);
    client.Run();
    return 0;
}
