// A private snmpd for tests: answers v1 and v2c GETs of the community "public" on a free UDP
// port of 127.0.0.1, with the test's own fixed values ("override" lines) beside the agent's
// standard ones; no MIBs, persistent state in its own temporary folder. Stopped and removed
// when destroyed. Not thread-safe.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

inline constexpr const char* kSnmpd = "/usr/sbin/snmpd";
inline constexpr const char* kSnmpget = "/usr/bin/snmpget";

class SnmpdServer {
public:
    SnmpdServer() = default;
    ~SnmpdServer() { m_process.Stop(); }
    SnmpdServer(const SnmpdServer&) = delete;
    SnmpdServer& operator=(const SnmpdServer&) = delete;

    static bool Installed() { return ::access(kSnmpd, X_OK) == 0 && ::access(kSnmpget, X_OK) == 0; }

    // Starts the agent with the lines ("override OID TYPE VALUE", ...) added to its
    // configuration and waits until it answers a GET; false when it did not come up.
    bool Start(const std::vector<std::string>& lines) {
        if (m_folder.Path().empty()) return false;
        const std::string folder = m_folder.Path();
        m_port = FreeLoopbackPort(SOCK_DGRAM);
        std::ofstream config(folder + "/snmpd.conf");
        config << "agentaddress udp:127.0.0.1:" << m_port << "\n"
               << "rocommunity public 127.0.0.1\n";
        for (const std::string& line : lines) config << line << "\n";
        config.close();
        const std::vector<std::string> env = {"SNMP_PERSISTENT_DIR=" + folder + "/persist"};
        if (!m_process.Start({kSnmpd, "-f", "-C", "-c", folder + "/snmpd.conf", "-m", ":", "-Lf",
                              folder + "/snmpd.log", "-p", folder + "/snmpd.pid"},
                             folder + "/stdout.log", env)) {
            return false;
        }
        // UDP: ready once a GET is answered.
        return WaitFor(
            [&] {
                ChildProcess probe;
                return probe.Run({kSnmpget, "-m", ":", "-v2c", "-c", "public", "-t", "0.3", "-r",
                                  "0", "127.0.0.1:" + std::to_string(m_port), ".1.3.6.1.2.1.1.3.0"},
                                 folder + "/probe.log") == 0;
            },
            std::chrono::seconds(30));
    }

    int Port() const { return m_port; }
    std::string Log() const { return ReadAll(m_folder / "snmpd.log"); }

private:
    TempFolder m_folder{"snmpd"};
    ChildProcess m_process;
    int m_port = 0;
};

}  // namespace tw::test
