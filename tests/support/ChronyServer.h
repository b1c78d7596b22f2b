// chronyd as an NTP server for tests: on a given loopback address and port (a private address
// for port 123), with its files in the test's folder, never touching the system clock (-x)
// and never /run. With a local stratum it answers as a synchronised server of that stratum;
// without one it answers as an unsynchronised one. Stopped when the object goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

// Whether an NTP server on address:port answers a client request (mode 3) within limit with a
// server reply (mode 4) to it. A bound socket alone is no sign of a server in its loop.
inline bool NtpAnswers(const std::string& address, int port, std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    uint8_t request[48] = {0x23};  // version 4, client
    // A transmit stamp of its own, which the reply gives back as its originate stamp.
    const uint8_t stamp[8] = {0xe0, 0x00, 0x00, 0x01, 0x74, 0x77, 0x6e, 0x64};
    for (int i = 0; i < 8; ++i) request[40 + i] = stamp[i];
    bool answered = false;
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) == 1 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0 &&
        ::send(fd, request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
        pollfd wait{fd, POLLIN, 0};
        uint8_t reply[128];
        if (::poll(&wait, 1, static_cast<int>(limit.count())) == 1) {
            const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
            answered = got >= 48 && (reply[0] & 0x07) == 4;
            for (int i = 0; answered && i < 8; ++i) answered = reply[24 + i] == stamp[i];
        }
    }
    ::close(fd);
    return answered;
}

class ChronyServer {
public:
    // localStratum 0: none. extra: further configuration lines. answering false: the server
    // answers no client (a "deny" among extra), so it is ready once chronyc reaches it.
    bool Start(const std::string& folder, const std::string& address, int port, int localStratum,
               std::string& why, const std::vector<std::string>& extra = {},
               bool answering = true) {
        if (::access("/usr/sbin/chronyd", X_OK) != 0) {
            why = "chrony is not installed";
            return false;
        }
        std::string conf = "port " + std::to_string(port) + "\nbindaddress " + address +
                           "\nallow 127.0.0.0/8\ncmdport 0\nbindcmdaddress " + folder +
                           "/chronyd.sock\ndriftfile " + folder + "/drift\npidfile " + folder +
                           "/chronyd.pid\nlogdir " + folder + "\n";
        if (localStratum > 0) conf += "local stratum " + std::to_string(localStratum) + "\n";
        for (const std::string& line : extra) conf += line + "\n";
        WriteAll(folder + "/chrony.conf", conf);
        if (!m_process.Start(
                {"/usr/sbin/chronyd", "-d", "-x", "-u", "root", "-f", folder + "/chrony.conf"},
                folder + "/chronyd.out")) {
            why = "chronyd could not be started";
            return false;
        }
        const bool ready = WaitFor(
            [&] {
                if (!m_process.Running()) return true;
                if (answering) return NtpAnswers(address, port, std::chrono::milliseconds(200));
                ChildProcess chronyc;
                return chronyc.Run(
                           {"/usr/bin/chronyc", "-h", folder + "/chronyd.sock", "-n", "tracking"},
                           folder + "/chronyc.out") == 0;
            },
            std::chrono::seconds(15));
        if (!ready || !m_process.Running()) {
            why = "chronyd did not start: " + ReadAll(folder + "/chronyd.out");
            return false;
        }
        return true;
    }

private:
    ChildProcess m_process;
};

}  // namespace tw::test
