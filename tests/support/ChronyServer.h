// chronyd as an NTP server for tests: on a given loopback address and port (a private address
// for port 123), with its files in the test's folder, never touching the system clock (-x)
// and never /run. With a local stratum it answers as a synchronised server of that stratum;
// without one it answers as an unsynchronised one. Stopped when the object goes.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateLoopback.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

class ChronyServer {
public:
    // localStratum 0: none.
    bool Start(const std::string& folder, const std::string& address, int port, int localStratum,
               std::string& why) {
        if (::access("/usr/sbin/chronyd", X_OK) != 0) {
            why = "chrony is not installed";
            return false;
        }
        std::string conf = "port " + std::to_string(port) + "\nbindaddress " + address +
                           "\nallow 127.0.0.0/8\ncmdport 0\nbindcmdaddress " + folder +
                           "/chronyd.sock\ndriftfile " + folder + "/drift\npidfile " + folder +
                           "/chronyd.pid\nlogdir " + folder + "\n";
        if (localStratum > 0) conf += "local stratum " + std::to_string(localStratum) + "\n";
        WriteAll(folder + "/chrony.conf", conf);
        if (!m_process.Start(
                {"/usr/sbin/chronyd", "-d", "-x", "-u", "root", "-f", folder + "/chrony.conf"},
                folder + "/chronyd.out")) {
            why = "chronyd could not be started";
            return false;
        }
        int error = 0;
        const bool bound = WaitFor(
            [&] {
                return !LoopbackPortFree(address, port, {SOCK_DGRAM}, error) ||
                       !m_process.Running();
            },
            std::chrono::seconds(15));
        if (!bound || !m_process.Running()) {
            why = "chronyd did not start: " + ReadAll(folder + "/chronyd.out");
            return false;
        }
        return true;
    }

private:
    ChildProcess m_process;
};

}  // namespace tw::test
