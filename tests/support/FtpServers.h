// FTP and TFTP servers for tests, each on 127.0.0.1 with a free port and a private folder,
// stopped when the object goes: pyftpdlib (python3-pyftpdlib) with a virtual account;
// vsftpd with a real account made for the run (removed again), passive and active; and
// in.tftpd (tftpd-hpa) serving a folder. Port() is 0 when the server did not start. One owner;
// not thread-safe.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

// True when an FTP server on the loopback port greets a connection ("220 ..."): it accepts and
// serves sessions, not only listens. The connection is closed at once.
inline bool FtpGreets(int port) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) return false;
    const std::string greeting = ReadFirstLine(fd, std::chrono::seconds(2));
    ::close(fd);
    return greeting.rfind("220", 0) == 0 && greeting.find('\n') != std::string::npos;
}

// True when a TFTP server on the loopback UDP port (of address) answers a read request within
// limit; the file asked for is missing, so the answer is an error packet (opcode 5) from the
// port of the transfer the server started for it.
inline bool TftpAnswers(int port, std::chrono::milliseconds limit,
                        const char* address = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address, &where.sin_addr) != 1) {
        ::close(fd);
        return false;
    }
    static const char kRequest[] = "\0\x01tarrowind-ready-probe\0octet";
    bool answered = false;
    if (::sendto(fd, kRequest, sizeof kRequest, 0, reinterpret_cast<const sockaddr*>(&where),
                 sizeof where) == static_cast<ssize_t>(sizeof kRequest)) {
        pollfd wait{fd, POLLIN, 0};
        unsigned char reply[516];
        if (::poll(&wait, 1, static_cast<int>(limit.count())) == 1) {
            const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
            answered = got >= 4 && reply[0] == 0 && (reply[1] == 5 || reply[1] == 3);
        }
    }
    ::close(fd);
    return answered;
}

// Starts the server that argvFor(port) gives on a free port (tcp, else udp) and waits until
// ready(port): the port, or 0. A port taken between the probe and the bind gets one more try.
inline int StartOnFreePort(ChildProcess& server, bool tcp, const std::string& log,
                           const std::function<std::vector<std::string>(int)>& argvFor,
                           const std::function<bool(int)>& ready) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int port = FreeLoopbackPort(tcp ? SOCK_STREAM : SOCK_DGRAM);
        if (!server.Start(argvFor(port), log)) return 0;
        if (WaitFor([&] { return ready(port) || !server.Running(); }, std::chrono::seconds(30)) &&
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
        m_port = StartOnFreePort(
            m_server, true, work / "ftpd.log",
            [&](int port) {
                return std::vector<std::string>{"/usr/bin/python3",  script, root, user, password,
                                                std::to_string(port)};
            },
            FtpGreets);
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
        m_port = StartOnFreePort(
            m_server, false, work / "tftpd.log",
            [&](int port) {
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
            },
            [](int port) { return TftpAnswers(port, std::chrono::milliseconds(300)); });
    }
    int Port() const { return m_port; }

private:
    ChildProcess m_server;
    int m_port = 0;
};

class VsFtpServer {
public:
    // A real account whose home is home (made traversable), with password; vsftpd in the
    // foreground with passive ports of its own, and the settings of extraConf ("key=value"
    // lines) besides. Needs root.
    VsFtpServer(const TempFolder& work, const std::string& home, const std::string& password,
                const std::string& extraConf = "")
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
                     (work / "vsftpd.log") + "\nxferlog_enable=YES\n" + extraConf);
        ::chmod((work / "vsftpd.conf").c_str(), 0600);
        if (!m_server.Start({"/usr/sbin/vsftpd", work / "vsftpd.conf"}, work / "vsftpd.out")) {
            return;
        }
        if (WaitFor([&] { return FtpGreets(port) || !m_server.Running(); },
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
