// dnsmasq's own TFTP server (DNS off) serving a folder, for tests of TFTP clients against a
// server other than tftpd-hpa. dnsmasq listens for TFTP on port 69 only, so it binds a
// loopback address of the test's own (tests/support/PrivateLoopback.h), which needs root.
// Ready once it answers a read request. Stopped when the object goes. One owner; not
// thread-safe.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServers.h"
#include "tests/support/PrivateLoopback.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

inline constexpr const char* kDnsmasqProgram = "/usr/sbin/dnsmasq";
inline constexpr int kTftpPort = 69;

class DnsmasqTftpServer {
public:
    explicit DnsmasqTftpServer(const TempFolder& work, const std::string& root) {
        if (::access(kDnsmasqProgram, X_OK) != 0) {
            m_why = "dnsmasq is not installed";
            return;
        }
        const std::string address = PrivateLoopbackAddress(kTftpPort, {SOCK_DGRAM}, 69, m_why);
        if (address.empty()) return;
        // Always a configuration file of its own, so that /etc/dnsmasq.conf is never read.
        const std::string conf = work / "dnsmasq-tftp.conf";
        WriteAll(conf, "port=0\nlisten-address=" + address +
                           "\nbind-interfaces\nno-resolv\nno-hosts\nno-poll\nuser=root\n"
                           "pid-file=\nenable-tftp\ntftp-root=" +
                           root + "\nlog-facility=" + (work / "dnsmasq-tftp.log") + "\n");
        if (!m_server.Start({kDnsmasqProgram, "--keep-in-foreground", "--conf-file=" + conf},
                            work / "dnsmasq-tftp.out")) {
            m_why = "dnsmasq did not start";
            return;
        }
        if (WaitFor(
                [&] {
                    return TftpAnswers(kTftpPort, std::chrono::milliseconds(300),
                                       address.c_str()) ||
                           !m_server.Running();
                },
                std::chrono::seconds(30)) &&
            m_server.Running()) {
            m_address = address;
        } else {
            m_why = "dnsmasq did not answer TFTP on " + address;
        }
    }
    // "" when the server did not start (Why says why).
    const std::string& Address() const { return m_address; }
    const std::string& Why() const { return m_why; }

private:
    ChildProcess m_server;
    std::string m_address;
    std::string m_why;
};

}  // namespace tw::test
