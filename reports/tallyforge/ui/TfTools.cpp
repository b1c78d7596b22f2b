/*
 * Joins a program's path to the root folder, which must already end in a slash, checks that it may
 * be executed, and starts it detached.
 */
#include "reports/tallyforge/ui/TfTools.h"

#include <unistd.h>

#include <vector>

#include "platform/spawn/Spawn.h"

namespace {

bool Installed(const std::string& program) { return ::access(program.c_str(), X_OK) == 0; }

bool Start(const std::vector<std::string>& argv) {
    pid_t pid = 0;
    return tw::platform::spawn::SpawnDetached(argv, pid) == 0;
}

}  // namespace

int TfStartTallyboard(const std::string& rootFolder) {
    const std::string program = rootFolder + "Program/KvRgTpl";
    return Installed(program) && Start({program}) ? kTfToolStarted : kTfToolMissing;
}

int TfStartCommandLineTool(const std::string& rootFolder) {
    const std::string program = rootFolder + "Program/KvRgCmd";
    // Checked before the terminal is tried, because starting the terminal says nothing about
    // whether the program inside it exists.
    if (!Installed(program)) return kTfToolMissing;
    return Start({"x-terminal-emulator", "-e", program}) ? kTfToolStarted : kTfNoTerminal;
}
