// ejabberd (XMPP) for tests: a private node without Erlang distribution (no epmd, no cookie),
// its configuration, database and log in the test's folder, serving the host test.lan on
// 127.0.0.1 with a free port. STARTTLS is required and SCRAM is the only SASL mechanism; the
// accounts alice, bob and carol are registered before the port opens, so that a server that
// greets can log them on. Its certificate is made for test.lan. Needs root: the node runs as the
// package's user "ejabberd". Stopped when the object goes.
#pragma once

#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/Certificate.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

// What an XMPP server sends on a new connection once the client opened its stream: its own
// stream header and features; "" when nothing came within limit.
inline std::string XmppGreeting(int port, const std::string& domain,
                                std::chrono::milliseconds limit) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) return "";
    const std::string open = "<?xml version='1.0'?><stream:stream to='" + domain +
                             "' xmlns='jabber:client' "
                             "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
    std::string text;
    if (::send(fd, open.data(), open.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(open.size())) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (text.find("</stream:features>") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[1024];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return text;
}

class EjabberdServer {
public:
    static constexpr const char* kDomain = "test.lan";
    static constexpr const char* kAlice = "alice@test.lan";
    static constexpr const char* kAlicePassword = "alicepw";
    static constexpr const char* kBob = "bob@test.lan";
    static constexpr const char* kBobPassword = "bobpw";
    static constexpr const char* kCarol = "carol@test.lan";
    static constexpr const char* kCarolPassword = "carolpw";

    bool Start(const std::string& folder, std::string& why) {
        const std::string libraries = ErlangLibraries();
        if (libraries.empty() || ::access("/usr/bin/erl", X_OK) != 0) {
            why = "ejabberd is not installed";
            return false;
        }
        const passwd* user = ::getpwnam("ejabberd");
        if (::geteuid() != 0 || user == nullptr) {
            why = "ejabberd needs root to run as its own user";
            return false;
        }
        m_dir = folder + "/ejabberd";
        std::filesystem::create_directories(m_dir + "/spool");
        if (!MakeCertificate(m_dir, kDomain, std::string("DNS:") + kDomain, Cert)) {
            why = "openssl could not make a certificate";
            return false;
        }
        // ejabberd takes the key and the certificate from one file.
        WriteAll(m_dir + "/server.pem", ReadAll(Cert.Key) + ReadAll(Cert.Cert));
        Port = FreeLoopbackPort();
        std::ostringstream conf;
        conf << "hosts:\n  - " << kDomain << "\n"
             << "loglevel: info\n"
             << "certfiles:\n  - " << m_dir << "/server.pem\n"
             << "auth_method: internal\nauth_password_format: scram\n"
             << "disable_sasl_mechanisms: [\"PLAIN\", \"X-OAUTH2\", \"DIGEST-MD5\"]\n"
             << "listen: []\n"
             << "acl:\n  local:\n    user_regexp: \"\"\n"
             << "access_rules:\n  local:\n    allow: local\n"
             << "modules:\n  mod_disco: {}\n  mod_ping: {}\n  mod_roster: {}\n"
             << "  mod_offline: {}\n";
        WriteAll(m_dir + "/ejabberd.yml", conf.str());
        ::chmod(folder.c_str(), 0755);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir)) {
            ::chown(entry.path().c_str(), user->pw_uid, user->pw_gid);
        }
        ::chown(m_dir.c_str(), user->pw_uid, user->pw_gid);
        // The accounts first, then the listener: a port that answers has them all.
        std::ostringstream eval;
        for (const auto& [name, password] :
             {std::pair{"alice", kAlicePassword}, std::pair{"bob", kBobPassword},
              std::pair{"carol", kCarolPassword}}) {
            eval << "ok = ejabberd_auth:try_register(<<\"" << name << "\">>, <<\"" << kDomain
                 << "\">>, <<\"" << password << "\">>), ";
        }
        eval << "ok = ejabberd_listener:add_listener({" << Port
             << ", {127,0,0,1}, tcp}, ejabberd_c2s, #{ip => {127,0,0,1}, "
                "starttls_required => true}).";
        const std::string uid = std::to_string(user->pw_uid);
        const std::string gid = std::to_string(user->pw_gid);
        if (!m_process.Start({"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + gid,
                              "--clear-groups", "/usr/bin/erl", "-noinput", "-mnesia", "dir",
                              "\"" + m_dir + "/spool\"", "-s", "ejabberd", "-eval", eval.str()},
                             m_dir + "/ejabberd.out",
                             {"HOME=" + m_dir, "ERL_LIBS=" + libraries,
                              "EJABBERD_CONFIG_PATH=" + m_dir + "/ejabberd.yml",
                              "EJABBERD_LOG_PATH=" + m_dir + "/ejabberd.log"})) {
            why = "ejabberd could not be started";
            return false;
        }
        const auto greets = [&] {
            return XmppGreeting(Port, kDomain, std::chrono::seconds(5)).find("starttls") !=
                   std::string::npos;
        };
        if (!WaitFor([&] { return greets() || !m_process.Running(); }, std::chrono::seconds(60)) ||
            !m_process.Running()) {
            why = "ejabberd did not start: " + ReadAll(m_dir + "/ejabberd.out");
            return false;
        }
        return true;
    }

    std::string Log() const { return ReadAll(m_dir + "/ejabberd.log"); }

    int Port = 0;
    Certificate Cert;

private:
    // The multiarch library folder that holds the package's ejabberd-* applications.
    static std::string ErlangLibraries() {
        std::error_code ec;
        for (const auto& folder : std::filesystem::directory_iterator("/usr/lib", ec)) {
            const std::string name = folder.path().filename().string();
            if (name.size() < 10 || name.compare(name.size() - 10, 10, "-linux-gnu") != 0) continue;
            std::error_code inner;
            for (const auto& entry : std::filesystem::directory_iterator(folder.path(), inner)) {
                if (entry.path().filename().string().rfind("ejabberd-", 0) == 0) {
                    return folder.path().string();
                }
            }
        }
        return "";
    }

    std::string m_dir;
    ChildProcess m_process;
};

}  // namespace tw::test
