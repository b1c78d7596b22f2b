// A TCP server on 127.0.0.1 (a port the kernel chose) run by the test's handler, one connection
// after the other on the server's own thread, in plain text or after a TLS handshake, with a
// record of every line clients sent. For the protocol tests that need answers no real server
// gives. The test owns the server and stops it by destroying it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Certificate.h"

namespace tw::test {

// One accepted connection, driven by the test's handler on the server's thread.
class ScriptedSession {
public:
    ScriptedSession(int fd, std::vector<std::string>& record, std::mutex& mutex)
        : m_fd(fd), m_record(record), m_mutex(mutex) {}
    ~ScriptedSession() {
        if (m_ssl != nullptr) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        if (m_context != nullptr) SSL_CTX_free(m_context);
        ::close(m_fd);
    }
    ScriptedSession(const ScriptedSession&) = delete;
    ScriptedSession& operator=(const ScriptedSession&) = delete;

    // The next line without CR LF, recorded; "" and Closed() at the end or after 10 s.
    std::string ReadLine() {
        for (;;) {
            const size_t newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                m_buffer.erase(0, newline + 1);
                std::lock_guard<std::mutex> guard(m_mutex);
                m_record.push_back(line);
                return line;
            }
            if (!Fill()) {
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
            if (m_closed || line == ".") return data;
            data += line + "\r\n";
        }
    }
    void Send(const std::string& line) { SendRaw(line + "\r\n"); }
    void SendRaw(const std::string& bytes) {
        if (m_ssl != nullptr) {
            SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()));
        } else {
            ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
    }
    bool StartTls(const Certificate& certificate) {
        m_context = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(m_context, certificate.Cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_context, certificate.Key.c_str(), SSL_FILETYPE_PEM) !=
                1) {
            return false;
        }
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, m_fd);
        if (SSL_accept(m_ssl) != 1) {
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
        if (m_ssl == nullptr || SSL_pending(m_ssl) == 0) {
            if (::poll(&p, 1, 10000) <= 0) return false;
        }
        const int got = m_ssl != nullptr ? SSL_read(m_ssl, chunk, sizeof(chunk))
                                         : static_cast<int>(::recv(m_fd, chunk, sizeof(chunk), 0));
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

    // Listens on a free port of 127.0.0.1, or on port of another loopback address.
    explicit ScriptedServer(Handler handler, const char* listenAddress = "127.0.0.1", int port = 0)
        : m_handler(std::move(handler)) {
        ::signal(SIGPIPE, SIG_IGN);
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, listenAddress, &address.sin_addr);
        address.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t length = sizeof(address);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_listen, 8);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Loop(); });
    }
    ~ScriptedServer() {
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
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int n = m_connections++;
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
        s.Send((i + 1 < extensions.size() ? "250-" : "250 ") + extensions[i]);
    }
}

}  // namespace tw::test
