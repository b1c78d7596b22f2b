#include "reports/tallyforge/ui/TfTools.h"

#include <unistd.h>

#include <vector>

#include "platform/spawn/Spawn.h"

namespace {

int StartIfInstalled(const std::string& program, std::vector<std::string> argv) {
    if (::access(program.c_str(), X_OK) != 0) return -1;
    pid_t pid = 0;
    return tw::platform::spawn::SpawnDetached(argv, pid) == 0 ? 0 : -1;
}

}  // namespace

int TfStartTallyboard(const std::string& rootFolder) {
    const std::string program = rootFolder + "Program/KvRgTpl";
    return StartIfInstalled(program, {program});
}

int TfStartCommandLineTool(const std::string& rootFolder) {
    const std::string program = rootFolder + "Program/KvRgCmd";
    return StartIfInstalled(program, {"x-terminal-emulator", "-e", program});
}
