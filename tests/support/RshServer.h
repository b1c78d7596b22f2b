// rshd (rsh-redone) under openbsd-inetd for tests: port 514 of a private loopback address, a
// user of the test's own (added and removed under the machine's accounts lock) whose .rhosts
// trusts root from 127.0.0.1, and inetd in the foreground with a configuration of its own.
// inetd writes /run/inetd.pid, so one such server runs on the machine at a time. Needs root.
// Stopped, and its user removed, when the object goes.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/MachineLock.h"
#include "tests/support/PrivateLoopback.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

class RshServer {
public:
    ~RshServer() {
        m_process.Stop();
        if (!User.empty()) {
            MachineLock accounts("accounts");
            // Forced: a command that timed out may still run as the user.
            ChildProcess().Run({"/usr/sbin/userdel", "-f", User}, m_folder + "/userdel.out");
        }
    }

    bool Start(const std::string& folder, std::string& why) {
        if (::access("/usr/sbin/inetd", X_OK) != 0 || ::access("/usr/sbin/in.rshd", X_OK) != 0) {
            why = "openbsd-inetd or rsh-redone-server is not installed";
            return false;
        }
        if (::geteuid() != 0) {
            why = "rshd needs root";
            return false;
        }
        m_folder = folder;
        m_serverLock = std::make_unique<MachineLock>("rshd");
        Address = PrivateLoopbackAddress(514, {SOCK_STREAM}, 14, why);
        if (Address.empty()) return false;
        // The user's home must be reachable by the user, below the test's folder.
        ::chmod(folder.c_str(), 0755);
        const std::string home = folder + "/home";
        std::filesystem::create_directories(home);
        {
            MachineLock accounts("accounts");
            const std::string name = "twrsh" + std::to_string(::getpid());
            if (ChildProcess().Run({"/usr/sbin/useradd", "-M", "-d", home, "-s", "/bin/sh", name},
                                   folder + "/useradd.out") != 0) {
                why = "useradd failed: " + ReadAll(folder + "/useradd.out");
                return false;
            }
            User = name;
        }
        WriteAll(home + "/.rhosts", "127.0.0.1 root\n");
        ChildProcess().Run({"/bin/chown", "-R", User, home}, folder + "/chown.out");
        ::chmod((home + "/.rhosts").c_str(), 0600);
        WriteAll(folder + "/inetd.conf",
                 Address + ":shell stream tcp nowait root /usr/sbin/in.rshd in.rshd\n");
        if (!m_process.Start({"/usr/sbin/inetd", "-i", folder + "/inetd.conf"},
                             folder + "/inetd.out")) {
            why = "inetd could not be started";
            return false;
        }
        // inetd binds, then listens: ready once a connection is accepted (the in.rshd it
        // starts for it ends at the connection's end).
        const bool listening =
            WaitFor([&] { return LoopbackPortAccepts(514, Address) || !m_process.Running(); },
                    std::chrono::seconds(15));
        if (!listening || !m_process.Running()) {
            why = "inetd did not start: " + ReadAll(folder + "/inetd.out");
            return false;
        }
        return true;
    }

    std::string Address;
    std::string User;

private:
    std::string m_folder;
    std::unique_ptr<MachineLock> m_serverLock;
    ChildProcess m_process;
};

}  // namespace tw::test
