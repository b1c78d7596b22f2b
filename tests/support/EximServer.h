// exim4 (exim4-daemon-light) for tests: a private daemon on 127.0.0.1 with its own configuration,
// spool and log in the test's folder, on free ports: PlainPort (STARTTLS offered, AUTH PLAIN and
// LOGIN), TlsPort (TLS from the first byte), LoginPort (AUTH LOGIN only), AuthTlsPort (AUTH only
// once STARTTLS ran, as exim's packaged configuration has it) and BusyPort, whose greeting is a
// 451. It accepts mail only for kRecipient, which it delivers as nobody into a
// Maildir (the test's, or one it names such as a dovecot mailbox); every other recipient gets a
// 550. Its certificate is self-signed for localhost and 127.0.0.1. Ready once it greets; stopped
// when the object goes. Needs root: the daemon runs with the test's own configuration file.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/Certificate.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

class EximServer {
public:
    static constexpr const char* kUser = "tuser";
    static constexpr const char* kPassword = "tpass";
    static constexpr const char* kDomain = "test.lan";
    static constexpr const char* kRecipient = "tuser@test.lan";
    static constexpr const char* kBusyText = "service busy, try later";

    // false with why when it does not run. maildir: where kRecipient's mail goes ("" a Maildir
    // in the folder), written as nobody.
    bool Start(const std::string& folder, std::string& why, const std::string& maildir = "") {
        if (::access("/usr/sbin/exim4", X_OK) != 0) {
            why = "exim4-daemon-light is not installed";
            return false;
        }
        const passwd* nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || nobody == nullptr) {
            why = "exim needs root to run with a configuration of the test's";
            return false;
        }
        if (!MakeCertificate(folder, "localhost", "DNS:localhost,IP:127.0.0.1", Cert)) {
            why = "openssl could not make a certificate";
            return false;
        }
        ::chmod(folder.c_str(), 0755);
        Maildir = maildir.empty() ? folder + "/Maildir" : maildir;
        for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
            const std::string path = Maildir + sub;
            std::error_code ignored;
            std::filesystem::create_directories(path, ignored);
            ::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid);
        }
        m_folder = folder;
        PlainPort = FreeLoopbackPort();
        TlsPort = FreeLoopbackPort();
        LoginPort = FreeLoopbackPort();
        AuthTlsPort = FreeLoopbackPort();
        BusyPort = FreeLoopbackPort();
        std::filesystem::create_directories(folder + "/exim-log");
        // No AUTH offer on AuthTlsPort before TLS.
        const std::string inClear =
            "and{{eq{$received_port}{" + std::to_string(AuthTlsPort) + "}}{eq{$tls_in_cipher}{}}}";
        std::ostringstream conf;
        conf << "primary_hostname = mail." << kDomain << "\n"
             << "domainlist local_domains = " << kDomain << "\n"
             << "spool_directory = " << folder << "/exim-spool\n"
             << "log_file_path = " << folder << "/exim-log/%slog\n"
             << "pid_file_path = " << folder << "/exim.pid\n"
             << "exim_user = root\nexim_group = root\nkeep_environment =\n"
             << "local_interfaces = <; 127.0.0.1\n"
             << "daemon_smtp_ports = " << PlainPort << " : " << TlsPort << " : " << LoginPort
             << " : " << AuthTlsPort << " : " << BusyPort << "\n"
             << "tls_on_connect_ports = " << TlsPort << "\n"
             << "tls_certificate = " << Cert.Cert << "\ntls_privatekey = " << Cert.Key << "\n"
             << "tls_advertise_hosts = *\nauth_advertise_hosts = *\n"
             << "host_lookup =\nrfc1413_hosts =\n"
             << "acl_smtp_connect = acl_connect\nacl_smtp_rcpt = acl_rcpt\n"
             << "begin acl\n"
             << "acl_connect:\n  defer message = " << kBusyText
             << "\n        condition = ${if eq{$received_port}{" << BusyPort << "}}\n"
             << "  accept\n"
             << "acl_rcpt:\n  accept domains = +local_domains\n         verify = recipient\n"
             << "  deny message = unknown user\n"
             << "begin routers\n"
             << "local_user:\n  driver = accept\n  domains = +local_domains\n"
             << "  local_parts = " << kUser << "\n  transport = maildir_delivery\n"
             << "begin transports\n"
             << "maildir_delivery:\n  driver = appendfile\n  directory = " << Maildir << "\n"
             << "  maildir_format\n  user = " << nobody->pw_uid << "\n  group = " << nobody->pw_gid
             << "\n  create_directory\n  delivery_date_add\n  envelope_to_add\n"
             << "begin authenticators\n"
             << "plain:\n  driver = plaintext\n  public_name = PLAIN\n  server_prompts = :\n"
             << "  server_advertise_condition = ${if or{{eq{$received_port}{" << LoginPort << "}}{"
             << inClear << "}}{no}{yes}}\n"
             << "  server_condition = ${if and{{eq{$auth2}{" << kUser << "}}{eq{$auth3}{"
             << kPassword << "}}}}\n  server_set_id = $auth2\n"
             << "login:\n  driver = plaintext\n  public_name = LOGIN\n"
             << "  server_advertise_condition = ${if " << inClear << "{no}{yes}}\n"
             << "  server_prompts = Username:: : Password::\n"
             << "  server_condition = ${if and{{eq{$auth1}{" << kUser << "}}{eq{$auth2}{"
             << kPassword << "}}}}\n  server_set_id = $auth1\n";
        const std::string config = folder + "/exim.conf";
        WriteAll(config, conf.str());
        // exim refuses a configuration that others may write.
        ::chmod(config.c_str(), 0600);
        if (!m_process.Start({"/usr/sbin/exim4", "-C", config, "-bdf"}, folder + "/exim.out")) {
            why = "exim could not be started";
            return false;
        }
        // The daemon opens every port before it accepts on any: one greeting tells it serves.
        const auto greets = [&] {
            const int fd = ConnectLoopback(PlainPort);
            if (fd < 0) return false;
            const std::string line = ReadFirstLine(fd, std::chrono::seconds(5));
            ::close(fd);
            return line.rfind("220 ", 0) == 0;
        };
        if (!WaitFor([&] { return greets() || !m_process.Running(); }, std::chrono::seconds(20)) ||
            !m_process.Running()) {
            why = "exim did not start: " + ReadAll(folder + "/exim.out") + Log();
            return false;
        }
        return true;
    }

    // The texts of the delivered messages, oldest first.
    std::vector<std::string> Messages() const {
        std::vector<std::pair<std::filesystem::file_time_type, std::string>> files;
        for (const char* sub : {"/new", "/cur"}) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(Maildir + sub, ec)) {
                files.emplace_back(entry.last_write_time(), entry.path().string());
            }
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& file : files) out.push_back(ReadAll(file.second));
        return out;
    }
    // exim delivers after it answered the message's end: the messages once there are count of
    // them, or what there is when limit has passed.
    std::vector<std::string> Delivered(size_t count,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::vector<std::string> messages;
        WaitFor(
            [&] {
                messages = Messages();
                return messages.size() >= count;
            },
            limit);
        return messages;
    }
    std::string Log() const { return ReadAll(m_folder + "/exim-log/mainlog"); }

    int PlainPort = 0;
    int TlsPort = 0;
    int LoginPort = 0;
    int AuthTlsPort = 0;
    int BusyPort = 0;
    Certificate Cert;
    std::string Maildir;

private:
    std::string m_folder;
    ChildProcess m_process;
};

// One exim for a whole test suite: Start in SetUpTestSuite, Stop in TearDownTestSuite, and
// Missing in SetUp, which skips (or fails under CI=true) when it did not start.
class SuiteEximServer {
public:
    void Start(const char* name) {
        m_folder = std::make_unique<TempFolder>(name);
        m_server = std::make_unique<EximServer>();
        if (!m_server->Start(m_folder->Path(), m_why)) m_server.reset();
    }
    void Stop() {
        m_server.reset();
        m_folder.reset();
    }
    // true when the test must stop: exim is missing (recorded as a skip or a failure).
    bool Missing() const { return !m_server && MissingPeer(m_why); }
    const std::string& Why() const { return m_why; }
    EximServer* operator->() const { return m_server.get(); }
    EximServer& operator*() const { return *m_server; }

private:
    std::unique_ptr<TempFolder> m_folder;
    std::unique_ptr<EximServer> m_server;
    std::string m_why;
};

}  // namespace tw::test
