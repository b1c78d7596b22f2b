// A private snmptrapd for tests: listens on a free UDP port of 127.0.0.1, accepts the community
// it is given, and writes one line per received trap ("TRAPv1 ..." / "TRAPv2 ...", numeric
// OIDs, no MIBs) into a log in its own temporary folder. Shared by the platform and kernel
// tests; the receiver stops and removes its folder when destroyed. Not thread-safe.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

inline constexpr const char* kSnmptrapd = "/usr/sbin/snmptrapd";

class SnmpTrapReceiver {
public:
    SnmpTrapReceiver() = default;
    ~SnmpTrapReceiver() { Stop(); }
    SnmpTrapReceiver(const SnmpTrapReceiver&) = delete;
    SnmpTrapReceiver& operator=(const SnmpTrapReceiver&) = delete;

    // Starts the receiver and waits until its socket is bound; false when it did not come up.
    bool Start(const std::string& community = "public") {
        if (m_folder.Path().empty()) return false;
        const std::string folder = m_folder.Path();
        m_log = folder + "/traps.log";
        m_port = FreeLoopbackPort(SOCK_DGRAM);
        std::ofstream(folder + "/snmptrapd.conf")
            << "authCommunity log " << community << "\n"
            << "format1 TRAPv1 [%P] from %b enterprise %N generic %w specific %q: %V| %v\\n\n"
            << "format2 TRAPv2 [%P] from %b: %V| %v\\n\n"
            << "doNotRetainNotificationLogs yes\n";
        if (!m_process.Start({kSnmptrapd, "-f", "-C", "-c", folder + "/snmptrapd.conf", "-m", ":",
                              "-On", "-n", "-t", "-Lf", m_log, "-p", folder + "/trapd.pid",
                              "udp:127.0.0.1:" + std::to_string(m_port)},
                             folder + "/stdout.log",
                             {"SNMP_PERSISTENT_DIR=" + folder + "/persist"})) {
            return false;
        }
        return WaitForText("NET-SNMP version", std::chrono::seconds(15));
    }

    int Port() const { return m_port; }
    std::string Log() const { return ReadAll(m_log); }
    // The received trap lines.
    std::vector<std::string> Traps() const {
        std::vector<std::string> lines;
        std::istringstream in(Log());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("TRAPv", 0) == 0) lines.push_back(line);
        }
        return lines;
    }
    // Polls the log until it holds text.
    bool WaitForText(const std::string& text, std::chrono::milliseconds limit) const {
        return WaitFor([&] { return Log().find(text) != std::string::npos; }, limit);
    }
    // Polls until count traps were received.
    bool WaitForTraps(size_t count, std::chrono::milliseconds limit) const {
        return WaitFor([&] { return Traps().size() >= count; }, limit);
    }

    void Stop() { m_process.Stop(); }

private:
    TempFolder m_folder{"trapd"};
    ChildProcess m_process;
    int m_port = 0;
    std::string m_log;
};

}  // namespace tw::test
