// Mail servers for tests, all on 127.0.0.1 with ports the kernel chose: a scripted server run by
// a handler per connection (plain text or TLS, with a record of every line the client sent), the
// aiosmtpd sink (AUTH on a plain/STARTTLS port and an implicit-TLS port, messages into a
// Maildir) and dovecot's POP3 over a Maildir. Certificates are made by openssl in the test's
// temporary folder. Shared by the platform and kernel tests; a test owns its servers and stops
// them by destroying them.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/UnderCi.h"

// POSIX leaves the declaration of environ to the program; Start passes it on so that a child
// inherits the test's environment.
extern char** environ;

namespace mailtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True when the test should skip because a peer program is missing; under CI=true a missing
// peer is a failure as well.
inline bool MissingPeer(const std::string& why) {
    // ADD_FAILURE does not return from the function, so under CI the test is marked failed and the
    // caller can still go on to skip it.
    if (tw::test::UnderCi()) ADD_FAILURE() << "peer missing: " << why;
    // The result is true in both cases, so a caller can use the call itself as its skip condition.
    return true;
}

// Owns one freshly made directory and deletes it with its contents. Servers write their logs, keys
// and mailboxes there, so the folder has to outlive them: declare it before the servers that use
// it.
class TempFolder {
public:
    explicit TempFolder(const char* tag) {
        // mkdtemp replaces the six X in place, so the pattern has to be a writable string of our
        // own, not a literal.
        std::string pattern = (fs::temp_directory_path() / (std::string("tw-") + tag + "-XXXXXX")).string();
        // On failure m_path stays empty, which a test can see through Path() and which keeps the
        // destructor from removing anything.
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the test program.
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    // A copy would make two objects delete the same directory, the first while the other still
    // uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A file that is missing or cannot be opened reads as "", so the "did not start" messages can
// append a log that was never written.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteAll(const std::string& path, const std::string& text) {
    // The stream is a temporary, flushed and closed at the end of this statement; a child started
    // on the next line therefore finds the whole file. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// Probes by making a real connection on loopback, which the server under test sees as a client
// that connects and leaves at once.
inline bool PortOpen(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return open;
}

// Polls condition every 20 ms for at most limit.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right when the wall clock is set during a test.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a limit of
    // zero, and it is not called again after it was true. Stop depends on that: its condition
    // reaps the child, which can succeed only once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// ---- Child processes --------------------------------------------------------------------------

class ChildProcess {
public:
    // Owns at most one child: m_pid is above zero while there is one to signal or reap, and -1
    // otherwise. Start overwrites m_pid, so call it only on an object without a child.
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    // With a copy, two destructors would signal and reap the same pid.
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (an absolute path) with its output in logPath.
    bool Start(const std::vector<std::string>& argv, const std::string& logPath) {
        // The pointers refer to the strings in argv, which outlive the posix_spawn call. The cast
        // is needed because its signature takes char* although it does not change the text, and
        // the list has to end with a null pointer.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With /dev/null as its input a child that asks a question gets end of file at once
        // instead of waiting on the test's terminal.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // File actions run in the order they were added, so descriptor 1 is already the log when 2
        // is made a copy of it; in the other order errors would go to the test's own output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn returns the error number itself and does not report through errno, hence the
        // comparison with 0 below.
        const int started = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // After a failed spawn the content of m_pid is unspecified; -1 keeps Stop from signalling
        // whatever number is there.
        if (started != 0) m_pid = -1;
        return started == 0;
    }
    // Runs to its end; its exit status, -1 when it could not run.
    int Run(const std::vector<std::string>& argv, const std::string& logPath) {
        if (!Start(argv, logPath)) return -1;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // The child has been reaped and the kernel may give its pid to another process, so the
        // destructor must not signal it any more.
        m_pid = -1;
        // A child killed by a signal has no exit status and gives -1 as well, so a comparison with
        // 0 is true only for a normal, successful end.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Running() const {
        // With WNOHANG waitpid does not block and returns 0 just while the child is alive, which
        // lets the start-up waits give up early when a server dies.
        return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0;
    }
    // TERM, up to 10 s, then KILL.
    void Stop() {
        // This guard matters beyond saving work: kill with pid 0 signals the test's own process
        // group, and with -1 every process the user may signal.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // The wait reaps the child as soon as it has ended, so no zombie is left behind.
        const bool ended = WaitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, 10s);
        // SIGKILL cannot be caught or ignored, so the waitpid after it may block without a limit
        // of its own.
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        // Makes a second Stop do nothing, such as the one from the destructor after an explicit
        // call.
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// ---- Certificates -----------------------------------------------------------------------------

struct Certificate {
    // Both members are paths of PEM files, not their contents; the files live as long as the
    // folder they were made in.
    std::string Cert;
    std::string Key;
};

// A self-signed certificate (its own trust anchor) for the subject alternative names san
// ("DNS:localhost,IP:127.0.0.1").
inline bool MakeCertificate(const std::string& folder, const std::string& name,
                            const std::string& san, Certificate& out) {
    // The paths are filled in before openssl runs, so they are set even when the function returns
    // false; only the result tells whether the files are usable.
    out.Cert = folder + "/" + name + ".pem";
    out.Key = folder + "/" + name + ".key";
    ChildProcess openssl;
    // With -nodes the key is written without a passphrase, so a server can load it with nobody
    // there to type one. The two days of validity are ample for one test run.
    return openssl.Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-days", "2", "-subj", "/CN=" + name, "-addext",
                        "subjectAltName=" + san, "-keyout", out.Key, "-out", out.Cert},
                       folder + "/openssl.log") == 0;
}

// ---- Scripted server --------------------------------------------------------------------------

// One accepted connection, driven by the test's handler.
class ScriptedSession {
public:
    // The session takes over fd and closes it. The record and the mutex stay the server's and are
    // held by reference, so a session must not outlive its server.
    ScriptedSession(int fd, std::vector<std::string>& record, std::mutex& mutex)
        : m_fd(fd), m_record(record), m_mutex(mutex) {}
    ~ScriptedSession() {
        if (m_ssl != nullptr) {
            // TLS is ended before the descriptor is closed, so that the closing alert can still be
            // sent. SSL_set_fd does not hand over ownership of the descriptor, so closing it
            // remains the destructor's task.
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        if (m_context != nullptr) SSL_CTX_free(m_context);
        ::close(m_fd);
    }

    // The next line without CR LF, recorded; "" and Closed() at the end or after 10 s.
    std::string ReadLine() {
        // Looks in the buffer first and reads from the connection only when no full line is there.
        // When "A\r\nB\r\n" arrives in one chunk, the first call returns "A" and the second "B"
        // without touching the socket.
        for (;;) {
            const size_t newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                m_buffer.erase(0, newline + 1);
                // Just the record is shared with the test's thread; the buffer belongs to the
                // server's thread and needs no lock.
                std::lock_guard<std::mutex> guard(m_mutex);
                m_record.push_back(line);
                return line;
            }
            if (!Fill()) {
                // A time-out counts as closed too. Bytes of an unfinished last line stay in the
                // buffer and are neither returned nor recorded.
                m_closed = true;
                return "";
            }
        }
    }
    // Lines up to the "." that ends DATA, joined with CR LF (dot-stuffing kept).
    std::string ReadData() {
        std::string data;
        for (;;) {
            const std::string line = ReadLine();
            // An empty line inside a message also reads as "", so m_closed is what tells the end
            // of the connection from a blank line. The final "." is not part of the result.
            if (m_closed || line == ".") return data;
            data += line + "\r\n";
        }
    }
    void Send(const std::string& line) { SendRaw(line + "\r\n"); }
    // Results of the writes are ignored: a handler learns that the client has gone from its next
    // ReadLine.
    void SendRaw(const std::string& bytes) {
        if (m_ssl != nullptr) {
            // SSL_write has no counterpart to MSG_NOSIGNAL, which is why ScriptedServer ignores
            // SIGPIPE for the whole process; otherwise a client that hangs up could end the test
            // program.
            SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()));
        } else {
            ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
    }
    // Called after the handler has sent its go-ahead for STARTTLS, or first of all for implicit
    // TLS. Once m_ssl is set, SendRaw and Fill go through it.
    bool StartTls(const Certificate& certificate) {
        m_context = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(m_context, certificate.Cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_context, certificate.Key.c_str(), SSL_FILETYPE_PEM) != 1) {
            // m_ssl is still null here, so the session goes on in plain text; the destructor frees
            // the context.
            return false;
        }
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, m_fd);
        if (SSL_accept(m_ssl) != 1) {
            // OpenSSL keeps errors in a queue per thread, and the server's thread serves later
            // connections too; an old entry could be taken for the error of a later call.
            ERR_clear_error();
            return false;
        }
        return true;
    }
    // Waits until the client closes (or 10 s).
    void WaitClosed() {
        while (!m_closed) ReadLine();
    }
    bool Closed() const { return m_closed; }

private:
    bool Fill() {
        char chunk[4096];
        pollfd p{m_fd, POLLIN, 0};
        // Bytes that OpenSSL has already decrypted no longer make the socket readable. Polling
        // while some are pending could wait the full 10 s for data that is already here.
        if (m_ssl == nullptr || SSL_pending(m_ssl) == 0) {
            if (::poll(&p, 1, 10000) <= 0) return false;
        }
        const int got = m_ssl != nullptr ? SSL_read(m_ssl, chunk, sizeof(chunk))
                                         : static_cast<int>(::recv(m_fd, chunk, sizeof(chunk), 0));
        // Zero means that the client closed and a negative value an error; ReadLine treats both as
        // the end.
        if (got <= 0) {
            ERR_clear_error();
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(got));
        return true;
    }

    int m_fd;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    std::string m_buffer;
    bool m_closed = false;
    std::vector<std::string>& m_record;
    std::mutex& m_mutex;
};

// Accepts connections one after the other on its own thread and runs handler(session, n) for
// the n-th (from 0).
class ScriptedServer {
public:
    using Handler = std::function<void(ScriptedSession&, int)>;

    explicit ScriptedServer(Handler handler) : m_handler(std::move(handler)) {
        ::signal(SIGPIPE, SIG_IGN);
        // The port in the zeroed address is 0, so bind lets the kernel choose a free one and
        // getsockname then reads back which.
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_listen, 8);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, when the socket listens and the port is known: a client may connect as
        // soon as the constructor returns.
        m_thread = std::thread([this] { Loop(); });
    }
    ~ScriptedServer() {
        // The order matters: the flag ends the loop, join waits for a handler that is still
        // running, and only then is the socket closed that the loop polls.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int Port() const { return m_port; }
    int Connections() const { return m_connections.load(); }
    // Every line clients sent, in order.
    std::vector<std::string> Received() const {
        // Returns a copy made under the lock, so a test can look through it while the server's
        // thread goes on recording.
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_received;
    }
    // Whether a received line begins with prefix.
    bool ReceivedLine(const std::string& prefix) const {
        for (const std::string& line : Received()) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

private:
    void Loop() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            // The short time-out is what lets the loop notice m_stop, within about 50 ms when no
            // client comes.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // The old value goes to the handler: the first connection is handled as 0 while
            // Connections() already gives 1.
            const int n = m_connections++;
            // Lives for one turn of the loop, so the connection closes as soon as the handler
            // returns. A client that connects meanwhile waits in the listen queue.
            ScriptedSession session(fd, m_received, m_mutex);
            m_handler(session, n);
        }
    }

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;  // guards m_received
    std::vector<std::string> m_received;
    std::thread m_thread;
};

// The usual opening of an ESMTP server: greeting and EHLO answered with the given extensions.
inline void Greet(ScriptedSession& s, const std::vector<std::string>& extensions) {
    s.Send("220 scripted.test ESMTP");
    s.ReadLine();  // EHLO
    if (extensions.empty()) {
        s.Send("250 scripted.test");
        return;
    }
    s.Send("250-scripted.test");
    for (size_t i = 0; i < extensions.size(); ++i) {
        // In a multi-line SMTP reply a hyphen after the code announces more and a blank marks the
        // last line: {"SIZE", "STARTTLS"} gives "250-SIZE" and then "250 STARTTLS". A wrong mark
        // would leave the client waiting or make it stop early.
        s.Send((i + 1 < extensions.size() ? "250-" : "250 ") + extensions[i]);
    }
}

// ---- aiosmtpd sink ----------------------------------------------------------------------------

inline constexpr const char* kSinkScript = R"PY(
import argparse, signal, ssl, threading, mailbox, warnings
warnings.simplefilter("ignore")
from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult, LoginPassword
ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--tls-port", type=int, required=True)
ap.add_argument("--cert", required=True); ap.add_argument("--key", required=True)
ap.add_argument("--maildir", required=True)
ap.add_argument("--user", default="tuser"); ap.add_argument("--password", default="tpass")
ap.add_argument("--ready-file", required=True)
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
plain.start(); smtps.start()
open(a.ready_file, "w").write("ready\n")
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set()); signal.signal(signal.SIGINT, lambda *_: stop.set())
stop.wait()
plain.stop(); smtps.stop()
)PY";

inline bool HasPythonModule(const char* module) {
    ChildProcess python;
    // Python exits with 0 only if the import works; a missing interpreter gives -1 and counts as a
    // missing module.
    return python.Run({"/usr/bin/python3", "-c", std::string("import ") + module}, "/dev/null") == 0;
}

// The aiosmtpd sink with AUTH (tuser/tpass) on PlainPort (STARTTLS offered) and TlsPort.
class SmtpSink {
public:
    // Start passes no --user or --password, so these two have to match the defaults in
    // kSinkScript.
    static constexpr const char* kUser = "tuser";
    static constexpr const char* kPassword = "tpass";

    // false with why when it does not run.
    bool Start(const std::string& folder, std::string& why) {
        if (!HasPythonModule("aiosmtpd")) {
            why = "python3-aiosmtpd is not installed";
            return false;
        }
        if (!MakeCertificate(folder, "localhost", "DNS:localhost,IP:127.0.0.1", Cert)) {
            why = "openssl could not make a certificate";
            return false;
        }
        Maildir = folder + "/Maildir";
        const std::string script = folder + "/smtp_sink.py";
        const std::string ready = folder + "/sink.ready";
        WriteAll(script, kSinkScript);
        PlainPort = tw::test::FreeLoopbackPort();
        TlsPort = tw::test::FreeLoopbackPort();
        if (!m_process.Start({"/usr/bin/python3", script, "--port", std::to_string(PlainPort),
                              "--tls-port", std::to_string(TlsPort), "--cert", Cert.Cert,
                              "--key", Cert.Key, "--maildir", Maildir, "--ready-file", ready},
                             folder + "/sink.log")) {
            why = "python3 could not be started";
            return false;
        }
        // The script writes the ready file after both controllers have started, so its presence
        // means that both ports accept. The wait also ends when the process dies; the second look
        // at the file tells the two cases apart.
        if (!WaitFor([&] { return fs::exists(ready) || !m_process.Running(); }, 20s) ||
            !fs::exists(ready)) {
            why = "the sink did not start: " + ReadAll(folder + "/sink.log");
            return false;
        }
        return true;
    }

    // The texts of the delivered messages, oldest first.
    std::vector<std::string> Messages() const {
        std::vector<std::pair<fs::file_time_type, std::string>> files;
        std::error_code ec;
        // With the error code a folder that does not exist gives an empty list instead of an
        // exception.
        for (const auto& entry : fs::directory_iterator(Maildir + "/new", ec)) {
            files.emplace_back(entry.last_write_time(), entry.path().string());
        }
        // Pairs compare by time first and by path second, so messages with equal time stamps still
        // come out in a fixed order.
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& file : files) out.push_back(ReadAll(file.second));
        return out;
    }

    int PlainPort = 0;
    int TlsPort = 0;
    Certificate Cert;
    std::string Maildir;

private:
    ChildProcess m_process;
};

// ---- dovecot POP3 -----------------------------------------------------------------------------

// dovecot serving the Maildir of the account tuser/tpass on Port, plain text only.
class Pop3Server {
public:
    static constexpr const char* kUser = "tuser";
    static constexpr const char* kPassword = "tpass";

    bool Start(const std::string& folder, std::string& why) {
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
        // getpwnam returns a pointer to static storage that a later call may overwrite, so the ids
        // are copied at once.
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
        ::chmod(folder.c_str(), 0755);
        // Has to agree with the home setting in the configuration below, where %u becomes the
        // login name: tuser gives vmail/tuser.
        const std::string home = folder + "/vmail/tuser";
        fs::create_directories(home + "/Maildir/new");
        fs::create_directories(home + "/Maildir/cur");
        fs::create_directories(home + "/Maildir/tmp");
        // Everything is created by root, so it is handed to nobody, whose mail process has to move
        // and delete messages. The vmail folder itself is opened to 0755 afterwards.
        for (const std::string& path : {folder + "/vmail", home, home + "/Maildir",
                                        home + "/Maildir/new", home + "/Maildir/cur",
                                        home + "/Maildir/tmp"}) {
            ::chown(path.c_str(), m_uid, m_gid);
            ::chmod(path.c_str(), 0700);
        }
        ::chmod((folder + "/vmail").c_str(), 0755);
        m_new = home + "/Maildir/new";
        // One account in dovecot's passwd-file form; name and password have to match kUser and
        // kPassword.
        WriteAll(folder + "/users", "tuser:{PLAIN}tpass\n");
        Port = tw::test::FreeLoopbackPort();
        std::ostringstream conf;
        // Everything dovecot writes is directed into the test's folder, away from a system
        // installation. Plain-text logins are allowed because TLS is off, and port 0 switches the
        // pop3s listener off.
        conf << "base_dir = " << folder << "/run\n"
             << "state_dir = " << folder << "/state\n"
             << "log_path = " << folder << "/dovecot.log\n"
             << "protocols = pop3\nlisten = 127.0.0.1\nssl = no\n"
             << "disable_plaintext_auth = no\nauth_mechanisms = plain login\n"
             << "auth_failure_delay = 0\nmail_location = maildir:~/Maildir\n"
             << "default_internal_user = dovecot\ndefault_login_user = dovenull\n"
             << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << folder << "/users\n}\n"
             << "userdb {\n  driver = static\n  args = uid=" << m_uid << " gid=" << m_gid
             << " home=" << folder << "/vmail/%u\n}\n"
             << "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
             << "    port = " << Port << "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n";
        WriteAll(folder + "/dovecot.conf", conf.str());
        // With -F dovecot stays in the foreground. Otherwise it would detach, and Running and Stop
        // would watch a process that had already ended.
        if (!m_process.Start({"/usr/sbin/dovecot", "-F", "-c", folder + "/dovecot.conf"},
                             folder + "/dovecot.out")) {
            why = "dovecot could not be started";
            return false;
        }
        // There is no ready file here, so an accepted connection is the sign of a running server;
        // a process that dies ends the wait early.
        if (!WaitFor([&] { return PortOpen(Port) || !m_process.Running(); }, 15s) ||
            !PortOpen(Port)) {
            // Errors from before the log is opened land in dovecot.out, later ones in dovecot.log,
            // so both are shown.
            why = "dovecot did not start: " + ReadAll(folder + "/dovecot.out") +
                  ReadAll(folder + "/dovecot.log");
            return false;
        }
        return true;
    }

    // Delivers one message into the mailbox.
    void AddMessage(const std::string& text) {
        // The counter keeps two messages of the same second apart, as in 1700000000.M1P42.test and
        // 1700000000.M2P42.test. Call Start first: it sets m_new and the owner's ids.
        const std::string path = m_new + "/" + std::to_string(::time(nullptr)) + ".M" +
                                 std::to_string(++m_count) + "P" + std::to_string(::getpid()) +
                                 ".test";
        WriteAll(path, text);
        ::chown(path.c_str(), m_uid, m_gid);
    }
    size_t Delivered() const {
        size_t n = 0;
        std::error_code ec;
        // A POP3 session moves messages from new to cur when it opens the mailbox, so both are
        // counted; the total falls only when a message is deleted.
        for (const char* sub : {"/new", "/cur"}) {
            for (const auto& entry : fs::directory_iterator(fs::path(m_new).parent_path().string() + sub, ec)) {
                static_cast<void>(entry);
                ++n;
            }
        }
        return n;
    }

    int Port = 0;

private:
    ChildProcess m_process;
    std::string m_new;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    int m_count = 0;
};

}  // namespace mailtest
