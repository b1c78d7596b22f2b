// prosody (XMPP) for tests: the host test.lan on 127.0.0.1 with a free port, the accounts
// alice, bob and carol, and a certificate made for test.lan. By default encryption is required:
// STARTTLS on Port and, when the test gives an address of its own, TLS from the first byte on
// its port 5223; the plain variant has no TLS at all. XmppReceiver logs accounts in with
// python3-slixmpp (trusting the test's certificate) and collects the chat messages they get.
// Both stop when the object goes.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Certificate.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/Pop3Server.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

class ProsodyServer {
public:
    static constexpr const char* kDomain = "test.lan";
    static constexpr const char* kAlice = "alice@test.lan";
    static constexpr const char* kAlicePassword = "alicepw";
    static constexpr const char* kBob = "bob@test.lan";
    static constexpr const char* kBobPassword = "bobpw";
    static constexpr const char* kCarol = "carol@test.lan";
    static constexpr const char* kCarolPassword = "carolpw";
    static constexpr int kDirectTlsPort = 5223;

    // plain: no TLS offered and none required. directTlsAddress: a loopback address for the
    // port of TLS from the first byte ("" none).
    bool Start(const std::string& folder, std::string& why, bool plain = false,
               const std::string& directTlsAddress = "") {
        if (::access("/usr/bin/prosody", X_OK) != 0) {
            why = "prosody is not installed";
            return false;
        }
        const passwd* prosody = ::getpwnam("prosody");
        if (::geteuid() != 0 || prosody == nullptr) {
            why = "prosody needs root to run as its own user";
            return false;
        }
        m_dir = folder + "/prosody";
        std::filesystem::create_directories(m_dir + "/data");
        std::filesystem::create_directories(m_dir + "/certs");
        if (!MakeCertificate(m_dir, kDomain, std::string("DNS:") + kDomain, Cert)) {
            why = "openssl could not make a certificate";
            return false;
        }
        Port = FreeLoopbackPort();
        TlsAddress = plain ? "" : directTlsAddress;
        TlsPort = TlsAddress.empty() ? 0 : kDirectTlsPort;
        std::ostringstream conf;
        conf << "pidfile = \"" << m_dir << "/prosody.pid\"\n"
             << "data_path = \"" << m_dir << "/data\"\n"
             << "certificates = \"" << m_dir << "/certs\"\n"
             << "log = { debug = \"" << m_dir << "/prosody.log\"; error = \"*console\" }\n"
             << "interfaces = { \"127.0.0.1\" }\nc2s_ports = { " << Port << " }\n"
             << "authentication = \"internal_hashed\"\n";
        if (plain) {
            conf << "c2s_require_encryption = false\nallow_unencrypted_plain_auth = true\n"
                 << "modules_enabled = { \"roster\"; \"saslauth\"; \"disco\"; \"ping\"; "
                    "\"presence\"; \"message\"; \"iq\" }\n"
                 << "modules_disabled = { \"s2s\"; \"tls\"; \"posix\" }\n";
        } else {
            conf << "c2s_require_encryption = true\n";
            if (TlsPort != 0) {
                conf << "c2s_direct_tls_ports = { " << TlsPort << " }\n"
                     << "c2s_direct_tls_interfaces = { \"" << TlsAddress << "\" }\n";
            }
            conf << "ssl = { certificate = \"" << Cert.Cert << "\"; key = \"" << Cert.Key
                 << "\" }\n"
                 << "modules_enabled = { \"roster\"; \"saslauth\"; \"tls\"; \"disco\"; \"ping\"; "
                    "\"presence\"; \"message\"; \"iq\" }\n"
                 << "modules_disabled = { \"s2s\"; \"posix\" }\n";
        }
        conf << "VirtualHost \"" << kDomain << "\"\n";
        if (!plain) {
            conf << "  ssl = { certificate = \"" << Cert.Cert << "\"; key = \"" << Cert.Key
                 << "\" }\n";
        }
        WriteAll(m_dir + "/prosody.cfg.lua", conf.str());
        // prosodyctl and prosody switch to the prosody user, which must read all of it.
        ::chmod(folder.c_str(), 0755);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir)) {
            ::chown(entry.path().c_str(), prosody->pw_uid, prosody->pw_gid);
        }
        ::chown(m_dir.c_str(), prosody->pw_uid, prosody->pw_gid);
        for (const auto& [user, password] :
             {std::pair{"alice", kAlicePassword}, std::pair{"bob", kBobPassword},
              std::pair{"carol", kCarolPassword}}) {
            ChildProcess register_;
            if (register_.Run({"/usr/bin/prosodyctl", "--config", m_dir + "/prosody.cfg.lua",
                               "register", user, kDomain, password},
                              m_dir + "/prosodyctl.log") != 0) {
                why = "prosodyctl register failed: " + ReadAll(m_dir + "/prosodyctl.log");
                return false;
            }
        }
        if (!m_process.Start({"/usr/bin/prosody", "--config", m_dir + "/prosody.cfg.lua", "-F"},
                             m_dir + "/prosody.out")) {
            why = "prosody could not be started";
            return false;
        }
        const auto listening = [&] {
            return LoopbackPortAccepts(Port) &&
                   (TlsPort == 0 || LoopbackPortAccepts(TlsPort, TlsAddress));
        };
        if (!WaitFor([&] { return listening() || !m_process.Running(); },
                     std::chrono::seconds(15)) ||
            !listening()) {
            why = "prosody did not start: " + ReadAll(m_dir + "/prosody.out");
            return false;
        }
        return true;
    }

    std::string Log() const { return ReadAll(m_dir + "/prosody.log"); }

    int Port = 0;
    int TlsPort = 0;         // 0 without the port of TLS from the first byte
    std::string TlsAddress;  // where TlsPort listens
    Certificate Cert;

private:
    std::string m_dir;
    ChildProcess m_process;
};

inline constexpr const char* kXmppReceiverScript = R"PY(
import asyncio, sys, slixmpp, logging
logging.disable(logging.CRITICAL)
port, ca, out, ready = sys.argv[1:5]
accounts = [a.split(":", 1) for a in sys.argv[5:]]
pending = len(accounts)
class Receiver(slixmpp.ClientXMPP):
    def __init__(self, jid, password):
        super().__init__(jid + "/r", password)
        self.ca_certs = ca
        self.add_event_handler("session_start", self.start)
        self.add_event_handler("message", self.message)
    async def start(self, _):
        global pending
        self.send_presence()
        await self.get_roster()
        pending -= 1
        if pending == 0:
            open(ready, "w").write("ready\n")
    def message(self, m):
        if m["type"] in ("chat", "normal"):
            with open(out, "a") as f:
                f.write("%s\t%s\t%s\n" % (self.boundjid.bare, m["from"].bare,
                                            m["body"].replace("\n", "\\n")))
clients = [Receiver(jid, password) for jid, password in accounts]
for c in clients:
    c.connect(address=("127.0.0.1", int(port)))
asyncio.get_event_loop().run_forever()
)PY";

// Accounts logged in over STARTTLS, writing each chat message they get as
// "account<TAB>sender<TAB>body".
class XmppReceiver {
public:
    // accounts: "jid:password" each.
    bool Start(const std::string& folder, const ProsodyServer& server,
               const std::vector<std::string>& accounts, std::string& why) {
        return Start(folder, server.Port, server.Cert.Cert, accounts, why);
    }
    // The same against any server on 127.0.0.1:port whose certificate caFile trusts.
    bool Start(const std::string& folder, int port, const std::string& caFile,
               const std::vector<std::string>& accounts, std::string& why) {
        if (!HasPythonModule("slixmpp")) {
            why = "python3-slixmpp is not installed";
            return false;
        }
        const std::string script = folder + "/xmpp_receiver.py";
        const std::string ready = folder + "/receiver.ready";
        m_messages = folder + "/received.txt";
        WriteAll(script, kXmppReceiverScript);
        std::vector<std::string> argv = {"/usr/bin/python3", script, std::to_string(port), caFile,
                                         m_messages,         ready};
        argv.insert(argv.end(), accounts.begin(), accounts.end());
        if (!m_process.Start(argv, folder + "/receiver.log")) {
            why = "python3 could not be started";
            return false;
        }
        if (!WaitFor([&] { return std::filesystem::exists(ready) || !m_process.Running(); },
                     std::chrono::seconds(20)) ||
            !std::filesystem::exists(ready)) {
            why = "the receiver did not log in: " + ReadAll(folder + "/receiver.log");
            return false;
        }
        return true;
    }

    // The messages so far, waiting up to limit for at least count of them.
    std::vector<std::string> Messages(size_t count = 0,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::vector<std::string> lines;
        WaitFor(
            [&] {
                lines = SplitLines(ReadAll(m_messages));
                return lines.size() >= count;
            },
            limit);
        return lines;
    }
    void Forget() { WriteAll(m_messages, ""); }

private:
    ChildProcess m_process;
    std::string m_messages;
};

}  // namespace tw::test
