// A private dropbear SSH server for the tests of SSH clients: dropbear on a free 127.0.0.1 port
// with an ed25519 host key of its own (made by ssh-keygen, converted by dropbearconvert), an
// account of its own that logs on with its password, and SFTP through the sftp-server program
// of OpenSSH that dropbear starts for the subsystem. Ready once a connection hears its banner.
// Needs root and /usr/sbin/dropbear; Start says why it cannot run. Used by one test thread.
#pragma once

#include <unistd.h>

#include <string>

#include "tests/support/FreePort.h"
#include "tests/support/SshPeerAccount.h"

namespace tw::test {

class DropbearServer : public SshPeerServer {
public:
    bool Start(std::string& why) {
        for (const char* program : {"/usr/sbin/dropbear", "/usr/bin/dropbearconvert"}) {
            if (::access(program, X_OK) != 0) {
                why = std::string(program) + " is not installed (dropbear-bin)";
                return false;
            }
        }
        if (::access(kSftpServer, X_OK) != 0) {
            why = std::string("dropbear's SFTP program ") + kSftpServer +
                  " is not installed (openssh-sftp-server)";
            return false;
        }
        if (!m_account.Make("twdrop", why)) return false;
        const std::string dir = m_account.Folder();
        if (!m_account.MakeKey("host") || !m_account.MakeKey("other_host")) {
            why = "ssh-keygen failed";
            return false;
        }
        if (wmitest::RunProgram({"/usr/bin/dropbearconvert", "openssh", "dropbear", dir + "/host",
                                 dir + "/host.dropbear"}) != 0) {
            why = "dropbearconvert failed";
            return false;
        }
        m_port = FreeLoopbackPort();
        // -F -E: in the foreground, errors to the log; -j -k: no forwarding.
        return Launch({"/usr/sbin/dropbear", "-F", "-E", "-j", "-k", "-p",
                       "127.0.0.1:" + std::to_string(m_port), "-r", dir + "/host.dropbear", "-P",
                       dir + "/dropbear.pid"},
                      why);
    }

    // The program dropbear runs for the "sftp" subsystem, as built for Debian.
    static constexpr const char* kSftpServer = "/usr/lib/sftp-server";
};

}  // namespace tw::test
