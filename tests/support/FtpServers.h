// FTP and TFTP servers for tests, each on 127.0.0.1 with a free port and a private folder,
// stopped when the object goes: pyftpdlib (python3-pyftpdlib) with a virtual account;
// vsftpd with a real account made for the run (removed again), passive and active; and
// in.tftpd (tftpd-hpa) serving a folder. Port() is 0 when the server did not start. One owner;
// not thread-safe.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/MachineLock.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

// True when something listens on the loopback port (tcp, else udp), from /proc/net.
inline bool LoopbackPortBound(int port, bool tcp) {
    std::ifstream table(tcp ? "/proc/net/tcp" : "/proc/net/udp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::string line;
    while (std::getline(table, line)) {
        // TCP: only a listening socket (state 0A) counts.
        if (line.find(wanted) != std::string::npos &&
            (!tcp || line.find(" 0A ") != std::string::npos)) {
            return true;
        }
    }
    return false;
}

// Starts the server that argvFor(port) gives on a free port (tcp, else udp) and waits until
// it is bound: the port, or 0. A port taken between the probe and the bind gets one more try.
inline int StartOnFreePort(ChildProcess& server, bool tcp, const std::string& log,
                           const std::function<std::vector<std::string>(int)>& argvFor) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int port = FreeLoopbackPort(tcp ? SOCK_STREAM : SOCK_DGRAM);
        if (!server.Start(argvFor(port), log)) return 0;
        if (WaitFor([&] { return LoopbackPortBound(port, tcp) || !server.Running(); },
                    std::chrono::seconds(30)) &&
            server.Running()) {
            return port;
        }
        server.Stop();
    }
    return 0;
}

inline constexpr const char* kPyFtpdScript = R"PY(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, user, password, port = sys.argv[1:5]
a = DummyAuthorizer()
a.add_user(user, password, root, perm="elr")
h = FTPHandler
h.authorizer = a
h.auth_failed_timeout = 0
h.permit_foreign_addresses = False
FTPServer(("127.0.0.1", int(port)), h).serve_forever()
)PY";

class PyFtpServer {
public:
    // Serves root (the account's home) to user and password.
    PyFtpServer(const TempFolder& work, const std::string& root, const std::string& user,
                const std::string& password) {
        const std::string script = work / "ftpd.py";
        WriteAll(script, kPyFtpdScript);
        m_port = StartOnFreePort(m_server, true, work / "ftpd.log", [&](int port) {
            return std::vector<std::string>{"/usr/bin/python3",  script, root, user, password,
                                            std::to_string(port)};
        });
    }
    int Port() const { return m_port; }

private:
    ChildProcess m_server;
    int m_port = 0;
};

class TftpServer {
public:
    // Serves the files of root, which is made readable for the server's user.
    TftpServer(const TempFolder& work, const std::string& root) {
        ::chmod(root.c_str(), 0755);
        m_port = StartOnFreePort(m_server, false, work / "tftpd.log", [&](int port) {
            return std::vector<std::string>{"/usr/sbin/in.tftpd",
                                            "--listen",
                                            "--foreground",
                                            "--address",
                                            "127.0.0.1:" + std::to_string(port),
                                            "--user",
                                            "tftp",
                                            "--secure",
                                            "--verbosity",
                                            "3",
                                            root};
        });
    }
    int Port() const { return m_port; }

private:
    ChildProcess m_server;
    int m_port = 0;
};

class VsFtpServer {
public:
    // A real account whose home is home (made traversable), with password; vsftpd in the
    // foreground with passive ports of its own. Needs root.
    VsFtpServer(const TempFolder& work, const std::string& home, const std::string& password)
        : m_user("twftp" + std::to_string(::getpid())) {
        if (::geteuid() != 0) return;
        ::chmod(work.Path().c_str(), 0755);
        ::chmod(home.c_str(), 0755);
        std::filesystem::create_directories(work / "empty");
        ChildProcess hash;
        if (hash.Run({"/usr/bin/openssl", "passwd", "-6", password}, work / "hash.txt") != 0) {
            return;
        }
        std::string crypted = ReadAll(work / "hash.txt");
        while (!crypted.empty() && (crypted.back() == '\n' || crypted.back() == '\r')) {
            crypted.pop_back();
        }
        {
            MachineLock accounts("accounts");
            ChildProcess add;
            if (add.Run({"/usr/sbin/useradd", "-M", "-d", home, "-s", "/bin/bash", "-p", crypted,
                         m_user},
                        work / "useradd.log") != 0) {
                return;
            }
            m_added = true;
        }
        const int port = FreeLoopbackPort();
        const int passive = FreeLoopbackPort();
        WriteAll(work / "vsftpd.conf",
                 "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" +
                     std::to_string(port) +
                     "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\n"
                     "write_enable=NO\npam_service_name=vsftpd\npasv_enable=YES\n"
                     "pasv_address=127.0.0.1\npasv_min_port=" +
                     std::to_string(passive) + "\npasv_max_port=" + std::to_string(passive) +
                     "\nport_enable=YES\nconnect_from_port_20=NO\nsecure_chroot_dir=" +
                     (work / "empty") + "\nseccomp_sandbox=NO\nvsftpd_log_file=" +
                     (work / "vsftpd.log") + "\nxferlog_enable=YES\n");
        ::chmod((work / "vsftpd.conf").c_str(), 0600);
        if (!m_server.Start({"/usr/sbin/vsftpd", work / "vsftpd.conf"}, work / "vsftpd.out")) {
            return;
        }
        if (WaitFor([&] { return LoopbackPortBound(port, true) || !m_server.Running(); },
                    std::chrono::seconds(30)) &&
            m_server.Running()) {
            m_port = port;
        }
    }
    ~VsFtpServer() {
        m_server.Stop();
        if (m_added) {
            MachineLock accounts("accounts");
            ChildProcess remove;
            remove.Run({"/usr/sbin/userdel", m_user}, "/dev/null");
        }
    }
    int Port() const { return m_port; }
    const std::string& User() const { return m_user; }

private:
    std::string m_user;
    bool m_added = false;
    ChildProcess m_server;
    int m_port = 0;
};

}  // namespace tw::test
