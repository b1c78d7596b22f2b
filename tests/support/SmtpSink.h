// The aiosmtpd sink (python3-aiosmtpd) for tests: SMTP with AUTH on a plain port that offers
// STARTTLS, on a plain port that offers none and on an implicit-TLS port, all on 127.0.0.1 with
// free ports, delivering into a Maildir in the test's folder, where Messages() reads them. Its
// certificate is self-signed. Stopped when the object goes.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/Certificate.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

inline constexpr const char* kSinkScript = R"PY(
import argparse, signal, ssl, threading, mailbox, warnings
warnings.simplefilter("ignore")
from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult, LoginPassword
ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--tls-port", type=int, required=True)
ap.add_argument("--bare-port", type=int, required=True)
ap.add_argument("--cert", required=True); ap.add_argument("--key", required=True)
ap.add_argument("--maildir", required=True)
ap.add_argument("--user", default="tuser"); ap.add_argument("--password", default="tpass")
a = ap.parse_args()
def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and \
         auth_data.login == a.user.encode() and auth_data.password == a.password.encode()
    return AuthResult(success=ok, handled=False)
mailbox.Maildir(a.maildir, create=True)
ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(a.cert, a.key)
common = dict(hostname="127.0.0.1", authenticator=authenticator, auth_required=True,
              auth_require_tls=False)
plain = Controller(Mailbox(a.maildir), port=a.port, tls_context=ctx, require_starttls=False, **common)
smtps = Controller(Mailbox(a.maildir), port=a.tls_port, ssl_context=ctx, **common)
bare = Controller(Mailbox(a.maildir), port=a.bare_port, **common)
plain.start(); smtps.start(); bare.start()
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set()); signal.signal(signal.SIGINT, lambda *_: stop.set())
stop.wait()
plain.stop(); smtps.stop(); bare.stop()
)PY";

inline bool HasPythonModule(const char* module) {
    ChildProcess python;
    return python.Run({"/usr/bin/python3", "-c", std::string("import ") + module}, "/dev/null") ==
           0;
}

// The aiosmtpd sink with AUTH (tuser/tpass) on PlainPort (STARTTLS offered), BarePort (no
// STARTTLS) and TlsPort.
class SmtpSink {
public:
    static constexpr const char* kUser = "tuser";
    static constexpr const char* kPassword = "tpass";

    // false with why when it does not run. maildir: where to deliver ("" the folder's own).
    bool Start(const std::string& folder, std::string& why, const std::string& maildir = "") {
        if (!HasPythonModule("aiosmtpd")) {
            why = "python3-aiosmtpd is not installed";
            return false;
        }
        if (!MakeCertificate(folder, "localhost", "DNS:localhost,IP:127.0.0.1", Cert)) {
            why = "openssl could not make a certificate";
            return false;
        }
        Maildir = maildir.empty() ? folder + "/Maildir" : maildir;
        const std::string script = folder + "/smtp_sink.py";
        WriteAll(script, kSinkScript);
        PlainPort = FreeLoopbackPort();
        TlsPort = FreeLoopbackPort();
        BarePort = FreeLoopbackPort();
        if (!m_process.Start(
                {"/usr/bin/python3", script, "--port", std::to_string(PlainPort), "--tls-port",
                 std::to_string(TlsPort), "--bare-port", std::to_string(BarePort), "--cert",
                 Cert.Cert, "--key", Cert.Key, "--maildir", Maildir},
                folder + "/sink.log")) {
            why = "python3 could not be started";
            return false;
        }
        // Ready when each of its ports takes a connection.
        const auto listening = [&] {
            return LoopbackPortAccepts(PlainPort) && LoopbackPortAccepts(TlsPort) &&
                   LoopbackPortAccepts(BarePort);
        };
        if (!WaitFor([&] { return listening() || !m_process.Running(); },
                     std::chrono::seconds(20)) ||
            !m_process.Running()) {
            why = "the sink did not start: " + ReadAll(folder + "/sink.log");
            return false;
        }
        return true;
    }

    // The texts of the delivered messages, oldest first.
    std::vector<std::string> Messages() const {
        std::vector<std::pair<std::filesystem::file_time_type, std::string>> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Maildir + "/new", ec)) {
            files.emplace_back(entry.last_write_time(), entry.path().string());
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& file : files) out.push_back(ReadAll(file.second));
        return out;
    }

    int PlainPort = 0;
    int TlsPort = 0;
    int BarePort = 0;
    Certificate Cert;
    std::string Maildir;

private:
    ChildProcess m_process;
};

// One sink for a whole test suite: Start in SetUpTestSuite, Stop in TearDownTestSuite, and
// Skip in SetUp, which skips (or fails under CI=true) when the sink did not start.
class SuiteSmtpSink {
public:
    void Start(const char* name) {
        m_folder = std::make_unique<TempFolder>(name);
        m_sink = std::make_unique<SmtpSink>();
        if (!m_sink->Start(m_folder->Path(), m_why)) m_sink.reset();
    }
    void Stop() {
        m_sink.reset();
        m_folder.reset();
    }
    // true when the test must stop: the sink is missing (recorded as a skip or a failure).
    bool Missing() const { return !m_sink && MissingPeer(m_why); }
    const std::string& Why() const { return m_why; }
    SmtpSink* operator->() const { return m_sink.get(); }
    const TempFolder& Folder() const { return *m_folder; }

private:
    std::unique_ptr<TempFolder> m_folder;
    std::unique_ptr<SmtpSink> m_sink;
    std::string m_why;
};

}  // namespace tw::test
