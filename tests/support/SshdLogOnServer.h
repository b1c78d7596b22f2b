// A private OpenSSH server that takes one log-on method only, for the SSH clients' tests of
// servers configured otherwise than SshdFixture's: public keys alone, or keyboard-interactive
// alone (PAM asks for the password, as on a stock server with password log-on turned off). An
// account of its own with a password and a client key authorised for it. Ready once a
// connection hears its banner. Needs root and /usr/sbin/sshd; Start says why it cannot run.
// Used by one test thread.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/FreePort.h"
#include "tests/support/SshPeerAccount.h"

namespace tw::test {

enum class SshdLogOnMethod { PublicKey, KeyboardInteractive };

class SshdLogOnServer : public SshPeerServer {
public:
    bool Start(SshdLogOnMethod method, std::string& why) {
        if (::access("/usr/sbin/sshd", X_OK) != 0 || ::access("/usr/bin/ssh-keygen", X_OK) != 0) {
            why = "openssh-server is not installed";
            return false;
        }
        if (!m_account.Make("twsshm", why)) return false;
        const std::string dir = m_account.Folder();
        if (!m_account.MakeKey("host") || !m_account.MakeKey("client")) {
            why = "ssh-keygen failed";
            return false;
        }
        std::filesystem::create_directories(dir + "/keys");
        wmitest::WriteFile(dir + "/keys/" + m_account.User(),
                           wmitest::ReadFile(dir + "/client.pub"));
        std::filesystem::create_directories("/run/sshd");  // sshd's privilege separation folder

        const bool key = method == SshdLogOnMethod::PublicKey;
        m_port = FreeLoopbackPort();
        std::ostringstream config;
        config << "Port " << m_port << "\n"
               << "ListenAddress 127.0.0.1\n"
               << "HostKey " << dir << "/host\n"
               << "PidFile " << dir << "/sshd.pid\n"
               << "AuthorizedKeysFile " << dir
               << "/keys/%u\n"
               // /tmp is 1777: strict modes would refuse every key below it.
               << "StrictModes no\n"
               << "PasswordAuthentication no\n"
               << "KbdInteractiveAuthentication " << (key ? "no" : "yes") << "\n"
               << "PubkeyAuthentication " << (key ? "yes" : "no")
               << "\n"
               // Keyboard-interactive has no device without PAM on Linux.
               << "UsePAM " << (key ? "no" : "yes") << "\n"
               << "AllowUsers " << m_account.User() << "\n"
               << "Subsystem sftp internal-sftp\n"
               << "LogLevel VERBOSE\n";
        wmitest::WriteFile(dir + "/sshd_config", config.str());
        // The absolute path: sshd re-executes itself.
        return Launch({"/usr/sbin/sshd", "-D", "-e", "-f", dir + "/sshd_config"}, why);
    }

    // The private key authorised for the account.
    std::string ClientKey() const { return m_account.Folder() + "/client"; }
};

}  // namespace tw::test
