// dovecot's POP3 server for tests: one account over a Maildir in the test's folder, on
// 127.0.0.1 with a free port (or an address and port of the test's choosing), plain text or,
// with a certificate, STLS on the plain port and TLS from the first byte on TlsPort, TLS then
// optional or required before the log-on. Needs root, as its mail processes run as "nobody".
// Stopped when the object goes.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "tests/support/Certificate.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

// Where and how the server listens.
struct Pop3ServerOptions {
    std::string Address = "127.0.0.1";
    int Port = 0;                      // 0: a free one
    const Certificate* Tls = nullptr;  // null: plain text only
    // With Tls: no log-on before TLS (dovecot's ssl = required), only AUTH PLAIN besides USER
    // and PASS.
    bool RequireTls = false;
};

// dovecot serving the Maildir of the account tuser/tpass on Port (and TlsPort).
class Pop3Server {
public:
    static constexpr const char* kUser = "tuser";
    static constexpr const char* kPassword = "tpass";

    bool Start(const std::string& folder, std::string& why,
               const Pop3ServerOptions& options = Pop3ServerOptions()) {
        if (::access("/usr/sbin/dovecot", X_OK) != 0) {
            why = "dovecot-pop3d is not installed";
            return false;
        }
        // Mail processes may not run as root; they run as nobody, which must reach the folder.
        const passwd* nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || nobody == nullptr) {
            why = "dovecot needs root to run its mail processes as nobody";
            return false;
        }
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
        ::chmod(folder.c_str(), 0755);
        const std::string home = folder + "/vmail/tuser";
        std::filesystem::create_directories(home + "/Maildir/new");
        std::filesystem::create_directories(home + "/Maildir/cur");
        std::filesystem::create_directories(home + "/Maildir/tmp");
        for (const std::string& path :
             {folder + "/vmail", home, home + "/Maildir", home + "/Maildir/new",
              home + "/Maildir/cur", home + "/Maildir/tmp"}) {
            ::chown(path.c_str(), m_uid, m_gid);
            ::chmod(path.c_str(), 0700);
        }
        ::chmod((folder + "/vmail").c_str(), 0755);
        m_new = home + "/Maildir/new";
        Maildir = home + "/Maildir";
        WriteAll(folder + "/users", "tuser:{PLAIN}tpass\n");
        Address = options.Address;
        Port = options.Port != 0 ? options.Port : FreeLoopbackPort();
        TlsPort = options.Tls != nullptr ? FreeLoopbackPort() : 0;
        std::ostringstream conf;
        conf << "base_dir = " << folder << "/run\n"
             << "state_dir = " << folder << "/state\n"
             << "log_path = " << folder << "/dovecot.log\n"
             << "protocols = pop3\nlisten = " << Address << "\n";
        const bool required = options.Tls != nullptr && options.RequireTls;
        if (options.Tls != nullptr) {
            conf << "ssl = " << (required ? "required" : "yes") << "\nssl_cert = <"
                 << options.Tls->Cert << "\nssl_key = <" << options.Tls->Key << "\n";
        } else {
            conf << "ssl = no\n";
        }
        if (required) {
            conf << "disable_plaintext_auth = yes\nauth_mechanisms = plain\n";
        } else {
            conf << "disable_plaintext_auth = no\nauth_mechanisms = plain login\n";
        }
        conf << "auth_failure_delay = 0\nmail_location = maildir:~/Maildir\n"
             << "default_internal_user = dovecot\ndefault_login_user = dovenull\n"
             << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << folder
             << "/users\n}\n"
             << "userdb {\n  driver = static\n  args = uid=" << m_uid << " gid=" << m_gid
             << " home=" << folder << "/vmail/%u\n}\n"
             << "service pop3-login {\n  inet_listener pop3 {\n    address = " << Address << "\n"
             << "    port = " << Port << "\n  }\n  inet_listener pop3s {\n    address = " << Address
             << "\n    port = " << TlsPort << "\n  }\n}\n";
        WriteAll(folder + "/dovecot.conf", conf.str());
        if (!m_process.Start({"/usr/sbin/dovecot", "-F", "-c", folder + "/dovecot.conf"},
                             folder + "/dovecot.out")) {
            why = "dovecot could not be started";
            return false;
        }
        // Ready once this server's master has logged its start, which it does after it opened
        // every listener (a port that another process took ends it before), and the plain port
        // greets: a connection accepted alone may reach another server on a port taken since.
        const auto ready = [&] {
            return ReadAll(folder + "/dovecot.log").find(" starting up") != std::string::npos &&
                   LoopbackPortGreets(Port, "+OK", Address) &&
                   (TlsPort == 0 || LoopbackPortAccepts(TlsPort, Address));
        };
        if (!WaitFor([&] { return ready() || !m_process.Running(); }, std::chrono::seconds(30)) ||
            !m_process.Running()) {
            why = "dovecot did not start: " + ReadAll(folder + "/dovecot.out") +
                  ReadAll(folder + "/dovecot.log");
            return false;
        }
        return true;
    }

    // Delivers one message into the mailbox.
    void AddMessage(const std::string& text) {
        const std::string path = m_new + "/" + std::to_string(::time(nullptr)) + ".M" +
                                 std::to_string(++m_count) + "P" + std::to_string(::getpid()) +
                                 ".test";
        WriteAll(path, text);
        ::chown(path.c_str(), m_uid, m_gid);
    }
    size_t Delivered() const {
        size_t n = 0;
        std::error_code ec;
        const std::string maildir = std::filesystem::path(m_new).parent_path().string();
        for (const char* sub : {"/new", "/cur"}) {
            for (const auto& entry : std::filesystem::directory_iterator(maildir + sub, ec)) {
                static_cast<void>(entry);
                ++n;
            }
        }
        return n;
    }

    std::string Address = "127.0.0.1";
    int Port = 0;
    int TlsPort = 0;      // 0 without TLS
    std::string Maildir;  // the account's, writable by root only besides nobody

private:
    ChildProcess m_process;
    std::string m_new;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    int m_count = 0;
};

}  // namespace tw::test
