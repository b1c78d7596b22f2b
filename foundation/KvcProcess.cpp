/*
 * Passes names to the platform's process table, stopping null and empty ones first, so they match
 * and end nothing.
 */
#include "foundation/KvcProcess.h"

#include "platform/proc/ProcessTable.h"

int KvcIsProcessRunning(const char* exeName) {
    if (exeName == nullptr || *exeName == '\0') {
        return 0;
    }
    return tw::platform::IsProcessRunning(exeName) ? 1 : 0;
}

void KvcKillProcesses(const char* exeName) {
    if (exeName == nullptr || *exeName == '\0') {
        return;
    }
    tw::platform::KillProcesses(exeName);
}
