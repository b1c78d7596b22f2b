// net-snmp's snmptrap program for tests that receive traps: one trap sent to a port of
// 127.0.0.1 with numeric OIDs, no MIBs and persistent state in the caller's folder. Not
// thread-safe; one call at a time per folder.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace tw::test {

inline constexpr const char* kSnmptrap = "/usr/bin/snmptrap";

inline bool HaveSnmptrap() { return ::access(kSnmptrap, X_OK) == 0; }

// Sends "snmptrap -v version -c community 127.0.0.1:port trapArgs..." and waits for it to
// end; false when it could not run or did not end in time. Its output goes to folder/snmptrap.log.
inline bool SendWithSnmptrap(const std::string& folder, int port, const char* version,
                             const std::string& community,
                             const std::vector<std::string>& trapArgs) {
    std::vector<std::string> argv = {
        kSnmptrap, "-m", ":", "-v", version, "-c", community, "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), trapArgs.begin(), trapArgs.end());
    ChildProcess tool;
    if (!tool.Start(argv, folder + "/snmptrap.log",
                    {"SNMP_PERSISTENT_DIR=" + folder + "/persist"})) {
        return false;
    }
    return WaitFor([&] { return !tool.Running(); }, std::chrono::seconds(20));
}

}  // namespace tw::test
