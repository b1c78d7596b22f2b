// A private unbound for tests: local data only (no recursion: every name outside the test's
// zones is refused), on one address and port for UDP and TCP, with its files in its own
// temporary folder, run as the test's user in the foreground. Ready once it answers a query;
// stopped (TERM) and removed when destroyed. Not thread-safe.
//
// The zones: "test.lan" (static: a missing name is NXDOMAIN) with the test's records, the
// reverse zone of 192.0.2.0/24, "refused.lan" whose queries are refused and "silent.lan" whose
// queries are dropped unanswered.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/PrivateLoopback.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

inline constexpr const char* kUnbound = "/usr/sbin/unbound";

// Whether a DNS server on address:port (IPv4, UDP) answers a query within limit: any response
// with the query's ID, a refusal included.
inline bool DnsAnswers(const std::string& address, int port, std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    // ID 0x7477, one question: "test.lan" SOA IN.
    const uint8_t query[] = {0x74, 0x77, 0x01, 0x00, 0, 1,   0,   0,   0, 0, 0, 0, 4,
                             't',  'e',  's',  't',  4, 'l', 'a', 'n', 0, 0, 6, 0, 1};
    bool answered = false;
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) == 1 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0 &&
        ::send(fd, query, sizeof query, 0) == static_cast<ssize_t>(sizeof query)) {
        pollfd wait{fd, POLLIN, 0};
        uint8_t reply[512];
        if (::poll(&wait, 1, static_cast<int>(limit.count())) == 1) {
            const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
            answered = got >= 12 && reply[0] == 0x74 && reply[1] == 0x77 && (reply[2] & 0x80);
        }
    }
    ::close(fd);
    return answered;
}

// The test zone's records as unbound local-data (owner, type, data): two names with
// addresses (one of them twice), an alias of one, a mail exchanger of the zone with its
// address, an IPv6 address, a text, a reverse pointer, aliases into the silent and the refused
// zone, and a name with so many addresses that its answer does not fit a plain UDP datagram.
inline std::vector<std::string> UnboundTestZoneRecords() {
    std::vector<std::string> records = {
        "host1.test.lan. A 192.0.2.10",         "host1.test.lan. AAAA 2001:db8::10",
        "host1.test.lan. TXT \"hello world\"",  "multi.test.lan. A 192.0.2.21",
        "multi.test.lan. A 192.0.2.22",         "www.test.lan. CNAME host1.test.lan.",
        "web.test.lan. CNAME www.test.lan.",    "test.lan. MX 10 mail.test.lan.",
        "mail.test.lan. A 192.0.2.25",          "10.2.0.192.in-addr.arpa. PTR host1.test.lan.",
        "lost.test.lan. CNAME www.silent.lan.", "gone.test.lan. CNAME www.refused.lan.",
    };
    for (int i = 1; i <= 40; ++i) {
        records.push_back("big.test.lan. A 198.51.100." + std::to_string(i));
    }
    return records;
}

class UnboundServer {
public:
    UnboundServer() = default;
    ~UnboundServer() { m_process.Stop(); }
    UnboundServer(const UnboundServer&) = delete;
    UnboundServer& operator=(const UnboundServer&) = delete;

    static bool Installed() { return ::access(kUnbound, X_OK) == 0; }

    // On a free port of 127.0.0.1 (free for UDP and TCP). tcp false: no TCP listener.
    bool StartOnFreePort(const std::vector<std::string>& records, bool tcp = true) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int port = FreeLoopbackPort(SOCK_DGRAM);
            int error = 0;
            if (port > 0 && LoopbackPortFree("127.0.0.1", port, {SOCK_DGRAM, SOCK_STREAM}, error)) {
                return Start("127.0.0.1", port, records, tcp);
            }
        }
        m_why = "no port free for both UDP and TCP";
        return false;
    }

    // On port 53 of a loopback address of its own (127.A.B.53); needs root.
    bool StartOnPort53(const std::vector<std::string>& records) {
        const std::string address =
            PrivateLoopbackAddress(53, {SOCK_DGRAM, SOCK_STREAM}, 53, m_why);
        return !address.empty() && Start(address, 53, records, true);
    }

    const std::string& Address() const { return m_address; }
    int Port() const { return m_port; }
    std::string Log() const {
        return m_why + ReadAll(m_folder / "unbound.log") + ReadAll(m_folder / "stdout.log");
    }

private:
    bool Start(const std::string& address, int port, const std::vector<std::string>& records,
               bool tcp) {
        if (m_folder.Path().empty()) return false;
        m_address = address;
        m_port = port;
        const std::string folder = m_folder.Path();
        std::ofstream config(folder + "/unbound.conf");
        config << "server:\n"
               << "  interface: " << address << "\n  port: " << port << "\n"
               << "  do-ip6: no\n  do-tcp: " << (tcp ? "yes" : "no") << "\n"
               << "  do-daemonize: no\n  username: \"\"\n  chroot: \"\"\n"
               << "  directory: \"" << folder << "\"\n  pidfile: \"" << folder
               << "/unbound.pid\"\n  use-syslog: no\n  logfile: \"" << folder
               << "/unbound.log\"\n  verbosity: 1\n  num-threads: 1\n  outgoing-range: 8\n"
               << "  access-control: 127.0.0.0/8 allow\n  module-config: \"iterator\"\n"
               << "  local-zone: \".\" refuse\n  local-zone: \"test.lan.\" static\n"
               << "  local-zone: \"2.0.192.in-addr.arpa.\" static\n"
               << "  local-zone: \"refused.lan.\" refuse\n  local-zone: \"silent.lan.\" deny\n";
        // Single quotes around each record keep its own double quotes (a text record's).
        for (const std::string& record : records) config << "  local-data: '" << record << "'\n";
        config.close();
        if (!m_process.Start({kUnbound, "-d", "-c", folder + "/unbound.conf"},
                             folder + "/stdout.log")) {
            return false;
        }
        return WaitFor(
                   [&] {
                       return DnsAnswers(address, port, std::chrono::milliseconds(200)) ||
                              !m_process.Running();
                   },
                   std::chrono::seconds(20)) &&
               m_process.Running();
    }

    TempFolder m_folder{"unbound"};
    ChildProcess m_process;
    std::string m_address;
    int m_port = 0;
    std::string m_why;  // why no address was found
};

}  // namespace tw::test
