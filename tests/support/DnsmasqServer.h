// A private dnsmasq for tests: the authoritative server of the zone "test.lan" on port 53 of a
// free loopback address of its own (127.A.B.53, tests/support/PrivateLoopback.h, so that
// parallel runs do not meet), with the test's records; no upstream, no hosts file, its log in
// its own temporary folder. Stopped (TERM) and removed when destroyed. Not thread-safe.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateLoopback.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

inline constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";

// The records of the test zone: two names with addresses (one of them twice), an alias of one,
// and a mail exchanger of the zone with its address.
inline std::vector<std::string> DnsTestZoneRecords() {
    return {
        "host-record=host1.test.lan,192.0.2.10", "host-record=multi.test.lan,192.0.2.21",
        "host-record=multi.test.lan,192.0.2.22", "cname=www.test.lan,host1.test.lan",
        "mx-host=test.lan,mail.test.lan,10",     "host-record=mail.test.lan,192.0.2.25",
    };
}

class DnsmasqServer {
public:
    DnsmasqServer() = default;
    ~DnsmasqServer() { m_process.Stop(); }
    DnsmasqServer(const DnsmasqServer&) = delete;
    DnsmasqServer& operator=(const DnsmasqServer&) = delete;

    static bool Installed() { return ::access(kDnsmasq, X_OK) == 0; }

    // Starts the server with the record lines ("host-record=...", "cname=...", ...) and waits
    // until it runs; false when it did not come up.
    bool Start(const std::vector<std::string>& records) {
        if (m_folder.Path().empty()) return false;
        m_address = PrivateLoopbackAddress(53, {SOCK_DGRAM, SOCK_STREAM}, 53, m_why);
        if (m_address.empty()) return false;
        const std::string folder = m_folder.Path();
        std::ofstream config(folder + "/dnsmasq.conf");
        config << "port=53\nlisten-address=" << m_address << "\nbind-interfaces\n"
               << "no-resolv\nno-hosts\nno-poll\nuser=root\n"
               << "log-queries\nlog-facility=" << folder << "/dnsmasq.log\n"
               << "pid-file=" << folder << "/dnsmasq.pid\n"
               << "auth-server=ns1.test.lan," << m_address << "\nauth-zone=test.lan\n";
        for (const std::string& line : records) config << line << "\n";
        config.close();
        if (!m_process.Start(
                {kDnsmasq, "--keep-in-foreground", "--conf-file=" + folder + "/dnsmasq.conf"},
                folder + "/stdout.log")) {
            return false;
        }
        return WaitFor([&] { return Log().find("started, version") != std::string::npos; },
                       std::chrono::seconds(20)) &&
               m_process.Running();
    }

    const std::string& Address() const { return m_address; }
    // An address beside the server's on which nothing listens (127.A.B.54).
    std::string SilentAddress() const { return m_address.substr(0, m_address.rfind('.')) + ".54"; }
    std::string Log() const {
        return m_why + ReadAll(m_folder / "dnsmasq.log") + ReadAll(m_folder / "stdout.log");
    }

private:
    TempFolder m_folder{"dnsmasq"};
    ChildProcess m_process;
    std::string m_address;
    std::string m_why;  // why no address was found
};

}  // namespace tw::test
