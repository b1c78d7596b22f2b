// MailConnection: one TCP connection of a mail protocol client, in plain text or TLS (from
// the first byte, or upgraded by STARTTLS/STLS), read as CR LF lines and written as bytes.
// Every wait is bounded by a time-out in milliseconds and by the session's deadline, and ends
// early once the session's interruption predicate (a thread's stop request) answers true;
// certificates are verified against the
// system's CA store plus an optional CA file, and against the host name or address. Writes
// never raise SIGPIPE. One connection belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tw::platform {

enum class MailNetError {
    None,
    Resolve,        // the name does not resolve
    Connect,        // no address accepted the connection
    Timeout,        // the peer did not answer in time
    Closed,         // the peer closed the connection
    Io,             // a send or receive failed
    LineTooLong,    // a line beyond the reader's limit
    Tls,            // the handshake failed
    TlsNotTls,      // the peer answered the handshake in plain text
    CertUntrusted,  // the certificate chain is not trusted
    CertExpired,    // expired or not yet valid
    CertName,       // issued for another name or address
    Stopped,        // the session's interruption predicate ended the wait
};

// The default bound of a whole client session, Connect through Quit: a large message on a slow
// line still goes through, a peer that trickles or stalls does not hold its caller longer.
inline constexpr int kMailSessionTimeoutMs = 5 * 60 * 1000;

// What bounds every wait of a session besides each call's own time-out.
struct MailSessionLimit {
    using Steady = std::chrono::steady_clock;
    Steady::time_point Deadline = Steady::time_point::max();  // no wait goes past it
    // Asked before each step of a wait (at most every 100 ms); true ends it. Empty: never.
    std::function<bool()> Interrupted;
};

struct MailTlsOptions {
    std::string CaFile;  // trusted in addition to the system's store; "" none
};

// The limit of a session that starts now: the caller's, its deadline brought forward to
// timeoutMs from now when that comes first (0 or less: no bound of its own).
MailSessionLimit MailSessionLimitFrom(const MailSessionLimit& caller, int timeoutMs);

class MailConnection {
public:
    MailConnection();
    ~MailConnection();
    MailConnection(const MailConnection&) = delete;
    MailConnection& operator=(const MailConnection&) = delete;

    // Holds for every call until it is replaced, across Close and Open.
    void SetLimit(MailSessionLimit limit) { m_limit = std::move(limit); }
    const MailSessionLimit& Limit() const { return m_limit; }
    // Whether the session's deadline has passed or its predicate asks to stop.
    bool LimitReached() const;

    // Connects to host (a name or a literal address) on port, trying each address in turn
    // until timeoutMs has passed. Closes an open connection first.
    MailNetError Open(const std::string& host, int port, int timeoutMs);
    // TLS over the open connection; host is the name the certificate must carry.
    MailNetError StartTls(const std::string& host, const MailTlsOptions& options, int timeoutMs);
    // One line without its CR LF (a lone LF ends a line too).
    MailNetError ReadLine(std::string& line, int timeoutMs);
    // timeoutMs bounds each wait for the peer to take more bytes.
    MailNetError Write(std::string_view data, int timeoutMs);
    void Close();

    bool IsOpen() const;
    bool IsTls() const;
    // "host:port" as connected, "TLSv1.3 TLS_AES_256_GCM_SHA384" once TLS runs.
    const std::string& PeerText() const { return m_peer; }
    std::string TlsText() const;
    // The local address as an SMTP address literal ("[127.0.0.1]", "[IPv6:::1]").
    std::string LocalAddressLiteral() const;
    // The failing call and its system or TLS text for the last error.
    const std::string& Detail() const { return m_detail; }

    // The longest line ReadLine accepts.
    static constexpr size_t kMaxLine = 64 * 1024;

private:
    struct Tls;

    MailNetError Fail(MailNetError error, std::string detail);
    // Waits for the socket to become readable or writable.
    MailNetError Wait(bool forWrite, int timeoutMs);
    // Reads more bytes into the buffer.
    MailNetError Fill(int timeoutMs);

    int m_fd = -1;
    MailSessionLimit m_limit;
    std::unique_ptr<Tls> m_tls;
    std::string m_buffer;  // received, not yet returned
    std::string m_peer;
    std::string m_detail;
};

}  // namespace tw::platform
