/*
 * Carries line-based mail traffic over one TCP socket, in plain text or, after StartTls, through
 * OpenSSL on the same descriptor. ReadLine cuts lines out of m_buffer and calls Fill when it holds
 * no complete one; Write sends directly. Fill, Write and the handshake try the operation first and
 * call Wait when it would block, which ends with the step's time-out, the session deadline in
 * m_limit or an interruption. Failures are returned as a MailNetError, with the text kept in
 * m_detail. Open must come before StartTls, and Close takes TLS down before the socket.
 */
#include "platform/mail/MailConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/net/Deadline.h"
#include "platform/net/TcpConnect.h"
#include "platform/openssl/OpenSsl.h"

namespace tw::platform {

namespace {

using net::Steady;
using openssl::Crypto;
using openssl::Ssl;

std::string ErrnoText(const char* call, int error) {
    return std::string(call) + ": " + std::strerror(error);
}

// Empties the calling thread's OpenSSL error queue, oldest entry first, into one line, so nothing
// of this failure is left to be mistaken for a later one.
std::string OpenSslText(const char* call) {
    std::string text = call;
    unsigned long code = 0;
    while ((code = Crypto().ErrGetError()) != 0) {
        char buffer[256];
        Crypto().ErrErrorStringN(code, buffer, sizeof(buffer));
        text += ": ";
        text += buffer;
    }
    return text;
}

// ---- A socket BIO that sends with MSG_NOSIGNAL -------------------------------------------------

int BioFd(BIO* bio) {
    // The descriptor itself is stored in the data pointer, not the address of one, so there is
    // nothing to free.
    return static_cast<int>(reinterpret_cast<intptr_t>(Crypto().BioGetData(bio)));
}

// A retry mark left from an earlier call would make a real failure look like a socket that is
// merely not ready.
void ClearRetryFlags(BIO* bio) {
    Crypto().BioClearFlags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
}

int BioWrite(BIO* bio, const char* data, int length) {
    ClearRetryFlags(bio);
    // With MSG_NOSIGNAL a peer that has gone gives EPIPE; without it the SIGPIPE would by default
    // end the process.
    const ssize_t sent = ::send(BioFd(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0) {
        // These flags are what SSL_get_error turns into SSL_ERROR_WANT_WRITE, on which the callers
        // wait and try again. An interrupted call is handled the same way.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            Crypto().BioSetFlags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
        return -1;
    }
    return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* data, int length) {
    ClearRetryFlags(bio);
    const ssize_t got = ::recv(BioFd(bio), data, static_cast<size_t>(length), 0);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            Crypto().BioSetFlags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
        return -1;
    }
    return static_cast<int>(got);
}

int BioPuts(BIO* bio, const char* text) {
    return BioWrite(bio, text, static_cast<int>(std::strlen(text)));
}

// The handshake flushes its BIO and takes 0 as a failure, so flush must report success. Nothing is
// buffered here, so there is nothing to do for it.
long BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// OpenSSL refuses to read or write through a BIO that is not marked as initialised.
int BioCreate(BIO* bio) {
    Crypto().BioSetInit(bio, 1);
    return 1;
}

// Leaves the descriptor open: it belongs to MailConnection, and Close closes it.
int BioDestroy(BIO*) { return 1; }

// The method table is built on first use, once even when several threads arrive together, and kept
// for the life of the process. It calls Crypto(), so OpenSSL has to be loaded by then; StartTls
// sees to that.
BIO_METHOD* SocketMethod() {
    static BIO_METHOD* method = [] {
        const openssl::CryptoApi& crypto = Crypto();
        BIO_METHOD* m =
            crypto.BioMethNew(crypto.BioGetNewIndex() | BIO_TYPE_SOURCE_SINK, "tw mail socket");
        crypto.BioMethSetWrite(m, BioWrite);
        crypto.BioMethSetRead(m, BioRead);
        crypto.BioMethSetPuts(m, BioPuts);
        crypto.BioMethSetCtrl(m, BioCtrl);
        crypto.BioMethSetCreate(m, BioCreate);
        crypto.BioMethSetDestroy(m, BioDestroy);
        return m;
    }();
    return method;
}

// Decides how StartTls checks the certificate. inet_pton takes bare numeric addresses, so a host
// name or an IPv6 address in brackets gives false.
bool IsAddressLiteral(const std::string& host) {
    in6_addr address6;
    in_addr address4;
    return ::inet_pton(AF_INET, host.c_str(), &address4) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), &address6) == 1;
}

// Separates the causes a user can act on, dates and a wrong name, from the rest, such as an
// unknown issuer or a self-signed certificate.
MailNetError CertificateError(long verify) {
    switch (verify) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return MailNetError::CertExpired;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return MailNetError::CertName;
        default:
            return MailNetError::CertUntrusted;
    }
}

}  // namespace

// Owns the OpenSSL objects of one session. Freeing ssl also frees the BIO attached to it, but not
// the socket.
struct MailConnection::Tls {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    bool broken = false;  // after a fatal error no close_notify may be sent
    ~Tls() {
        if (ssl != nullptr) Ssl().Free(ssl);
        if (context != nullptr) Ssl().CtxFree(context);
    }
};

// A positive time-out can bring the deadline forward but never push it back: with 60 s left, 10000
// gives 10 s and 90000 still 60 s. Zero or less keeps the caller's deadline. The interruption
// check is carried over as it is.
MailSessionLimit MailSessionLimitFrom(const MailSessionLimit& caller, int timeoutMs) {
    MailSessionLimit limit = caller;
    if (timeoutMs > 0) limit.Deadline = std::min(limit.Deadline, net::DeadlineIn(timeoutMs));
    return limit;
}

MailConnection::MailConnection() = default;

MailConnection::~MailConnection() { Close(); }

bool MailConnection::IsOpen() const { return m_fd >= 0; }

bool MailConnection::LimitReached() const {
    // Interrupted may be unset, so it is tested before it is called.
    return Steady::now() >= m_limit.Deadline || (m_limit.Interrupted && m_limit.Interrupted());
}

bool MailConnection::IsTls() const { return m_tls != nullptr; }

MailNetError MailConnection::Fail(MailNetError error, std::string detail) {
    m_detail = std::move(detail);
    return error;
}

// The order matters: the close_notify goes out through the socket, so TLS ends while m_fd is still
// open. The buffer is emptied so that a later connection cannot read lines of this one. m_detail
// stays, so the reason for a failure can still be read after closing. A second call finds nothing
// to do.
void MailConnection::Close() {
    if (m_tls) {
        // A polite close_notify; the peer's answer is not awaited.
        if (!m_tls->broken) Ssl().Shutdown(m_tls->ssl);
        m_tls.reset();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_buffer.clear();
}

// Drops any earlier connection first. m_fd is set only once the connect has succeeded, so after a
// failure IsOpen is false.
MailNetError MailConnection::Open(const std::string& host, int port, int timeoutMs) {
    Close();
    m_detail.clear();
    m_peer = host + ":" + std::to_string(port);
    if (m_limit.Interrupted && m_limit.Interrupted())
        return Fail(MailNetError::Stopped, "connect: stopped");
    // The earlier of the two limits counts: with a time-out of 30 s and 5 s left in the session,
    // the connect gets 5 s.
    const auto end = std::min(net::DeadlineIn(timeoutMs), m_limit.Deadline);
    if (Steady::now() >= end) return Fail(MailNetError::Timeout, "connect: session timed out");
    net::TcpError error;
    const int fd = net::ConnectTcp(host, port, net::RemainingMs(end), error, m_limit.Interrupted);
    if (fd < 0) {
        switch (error.Kind) {
            case net::TcpFailure::Resolve:
                return Fail(MailNetError::Resolve, error.Text);
            case net::TcpFailure::Timeout:
                return Fail(MailNetError::Timeout, error.Text);
            case net::TcpFailure::Interrupted:
                return Fail(MailNetError::Stopped, error.Text);
            default:
                return Fail(MailNetError::Connect, error.Text);
        }
    }
    // Mail dialogue consists of short commands that each wait for a reply; without this option the
    // kernel could hold a small packet back until earlier data is acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    m_fd = fd;
    m_detail.clear();
    return MailNetError::None;
}

// None means only that the socket is ready, so the caller has to repeat its operation.
MailNetError MailConnection::Wait(bool forWrite, int timeoutMs) {
    pollfd p{m_fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const auto own = net::DeadlineIn(timeoutMs);
    // Remembers which limit is nearer, so that the text can tell a slow step from a session that
    // has used up its time.
    const bool session = m_limit.Deadline < own;
    switch (net::PollUntil(p, session ? m_limit.Deadline : own, m_limit.Interrupted)) {
        case net::PollOutcome::Ready:
            return MailNetError::None;
        case net::PollOutcome::Timeout:
            return Fail(MailNetError::Timeout,
                        session ? "poll: session timed out" : "poll: timed out");
        case net::PollOutcome::Interrupted:
            return Fail(MailNetError::Stopped, "poll: stopped");
        case net::PollOutcome::Error:
            break;
    }
    return Fail(MailNetError::Io, ErrnoText("poll", errno));
}

// Builds the session in a local object and moves it into m_tls only after a complete handshake. An
// early return therefore frees it all and leaves IsTls false, with the socket still open for the
// caller to close.
MailNetError MailConnection::StartTls(const std::string& host, const MailTlsOptions& options,
                                      int timeoutMs) {
    if (m_fd < 0) return Fail(MailNetError::Io, "starttls: not connected");
    // One deadline covers the whole handshake; each wait below gets what is left of it.
    const auto end = net::DeadlineIn(timeoutMs);
    std::string unloaded;
    const openssl::SslApi* ssl = openssl::LoadSsl(unloaded);
    if (ssl == nullptr) return Fail(MailNetError::Tls, unloaded);
    const openssl::CryptoApi& crypto = Crypto();
    auto tls = std::make_unique<Tls>();
    tls->context = ssl->CtxNew(ssl->TlsClientMethod());
    if (tls->context == nullptr) return Fail(MailNetError::Tls, OpenSslText("SSL_CTX_new"));
    ssl->CtxCtrl(tls->context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    ssl->CtxSetOptions(tls->context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // On a client this makes the handshake itself fail when the certificate does not verify.
    ssl->CtxSetVerify(tls->context, SSL_VERIFY_PEER, nullptr);
    ssl->CtxSetDefaultVerifyPaths(tls->context);
    // The CA file adds to the system's store loaded above and does not replace it. One that cannot
    // be loaded ends the call before any handshake byte is sent.
    if (!options.CaFile.empty() &&
        ssl->CtxLoadVerifyLocations(tls->context, options.CaFile.c_str(), nullptr) != 1) {
        return Fail(MailNetError::CertUntrusted,
                    OpenSslText(("CA file " + options.CaFile).c_str()));
    }
    tls->ssl = ssl->New(tls->context);
    if (tls->ssl == nullptr) return Fail(MailNetError::Tls, OpenSslText("SSL_new"));
    // An address is compared with the IP entries of the certificate. A name is checked as a host
    // name and also sent in the SNI extension, which is defined for names only, so that a server
    // with several certificates can choose the right one.
    if (IsAddressLiteral(host)) {
        crypto.X509VerifyParamSet1IpAsc(ssl->Get0Param(tls->ssl), host.c_str());
    } else {
        ssl->Set1Host(tls->ssl, host.c_str());
        ssl->Ctrl(tls->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                  const_cast<char*>(host.c_str()));
    }
    BIO* bio = crypto.BioNew(SocketMethod());
    if (bio == nullptr) return Fail(MailNetError::Tls, OpenSslText("BIO_new"));
    crypto.BioSetData(bio, reinterpret_cast<void*>(static_cast<intptr_t>(m_fd)));
    // The same BIO serves reading and writing. SSL_set_bio takes over its single reference, so it
    // must not be freed here.
    ssl->SetBio(tls->ssl, bio, bio);

    // Bytes received in plain text before the handshake are dropped: nothing said in the clear
    // may pass for something said under TLS.
    m_buffer.clear();
    // SSL_get_error also looks at the thread's error queue, so an old entry there could make a
    // harmless retry look fatal.
    crypto.ErrClearError();
    for (;;) {
        const int done = ssl->Connect(tls->ssl);
        if (done == 1) break;
        const int error = ssl->GetError(tls->ssl, done);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // The direction follows what OpenSSL asks for: a handshake step may need to read or to
            // write. The next SSL_connect carries on where this one stopped.
            const MailNetError waited = Wait(error == SSL_ERROR_WANT_WRITE, net::RemainingMs(end));
            if (waited != MailNetError::None) return waited;
            continue;
        }
        // Looked at before the error queue, because a rejected certificate otherwise appears as a
        // general handshake failure and its cause would be lost.
        const long verify = ssl->GetVerifyResult(tls->ssl);
        if (verify != X509_V_OK) {
            crypto.ErrClearError();
            return Fail(CertificateError(verify),
                        std::string("certificate: ") + crypto.X509VerifyCertErrorString(verify));
        }
        // Peeking leaves the entry in the queue, so OpenSslText can still print it.
        const unsigned long first = crypto.ErrPeekError();
        // The peer's bytes were no TLS record, as when a server answers in plain text on this
        // port. The separate code lets a caller tell this from a failed handshake.
        if (ERR_GET_LIB(first) == ERR_LIB_SSL &&
            ERR_GET_REASON(first) == SSL_R_WRONG_VERSION_NUMBER) {
            return Fail(MailNetError::TlsNotTls, OpenSslText("SSL_connect"));
        }
        // With an empty queue OpenSslText would give nothing but the call's name, so the text is
        // written out.
        if (error == SSL_ERROR_SYSCALL && first == 0) {
            return Fail(MailNetError::Tls, "SSL_connect: connection closed during the handshake");
        }
        return Fail(MailNetError::Tls, OpenSslText("SSL_connect"));
    }
    m_tls = std::move(tls);
    return MailNetError::None;
}

// Gives the protocol and the cipher, for example "TLSv1.3 TLS_AES_256_GCM_SHA384", or an empty
// string on a plain connection.
std::string MailConnection::TlsText() const {
    if (!m_tls) return "";
    std::string text = Ssl().GetVersion(m_tls->ssl);
    if (const SSL_CIPHER* cipher = Ssl().GetCurrentCipher(m_tls->ssl)) {
        text += " ";
        text += Ssl().CipherGetName(cipher);
    }
    return text;
}

// Gives the socket's own address in the bracketed form SMTP uses for a client without a host name,
// with the prefix "IPv6:" for that family. If the address cannot be found, the loopback form
// stands in.
std::string MailConnection::LocalAddressLiteral() const {
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return "[127.0.0.1]";
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&local);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof(text));
        return std::string("[IPv6:") + text + "]";
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&local);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text));
    return std::string("[") + text + "]";
}

// Returns as soon as anything has arrived, at most 8192 bytes, which may be part of a line or
// several lines; ReadLine calls again as needed.
MailNetError MailConnection::Fill(int timeoutMs) {
    const auto end = net::DeadlineIn(timeoutMs);
    char chunk[8192];
    for (;;) {
        if (m_tls) {
            size_t got = 0;
            Crypto().ErrClearError();
            // Reading comes before polling because OpenSSL may already hold decrypted bytes, and
            // poll on the socket would not show them.
            const int done = Ssl().ReadEx(m_tls->ssl, chunk, sizeof(chunk), &got);
            if (done == 1) {
                m_buffer.append(chunk, got);
                return MailNetError::None;
            }
            const int error = Ssl().GetError(m_tls->ssl, done);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                const MailNetError waited =
                    Wait(error == SSL_ERROR_WANT_WRITE, net::RemainingMs(end));
                if (waited != MailNetError::None) return waited;
                continue;
            }
            // The peer ended TLS in order with a close_notify. The session is not marked broken,
            // so Close may still send its own.
            if (error == SSL_ERROR_ZERO_RETURN)
                return Fail(MailNetError::Closed, "connection closed");
            m_tls->broken = true;
            return Fail(MailNetError::Io, OpenSslText("SSL_read"));
        }
        // The time-outs depend on the descriptor being non-blocking: only EAGAIN leads to Wait,
        // and a blocking recv would sit here past the deadline.
        const ssize_t got = ::recv(m_fd, chunk, sizeof(chunk), 0);
        if (got > 0) {
            m_buffer.append(chunk, static_cast<size_t>(got));
            return MailNetError::None;
        }
        if (got == 0) return Fail(MailNetError::Closed, "connection closed");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Fail(MailNetError::Io, ErrnoText("recv", errno));
        const MailNetError waited = Wait(false, net::RemainingMs(end));
        if (waited != MailNetError::None) return waited;
    }
}

// The time-out is for the whole line, however many reads it takes, so a peer sending single bytes
// cannot stretch it.
MailNetError MailConnection::ReadLine(std::string& line, int timeoutMs) {
    line.clear();
    if (m_fd < 0) return Fail(MailNetError::Io, "read: not connected");
    const auto end = net::DeadlineIn(timeoutMs);
    for (;;) {
        const size_t newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            // For "250 OK\r\nnext" the newline is at 7 and the CR at 6, so the line is the first 6
            // characters; 8 bytes are removed and "next" waits for the following call.
            size_t length = newline;
            if (length > 0 && m_buffer[length - 1] == '\r') --length;
            // The line stays in the buffer, so calling again gives the same error.
            if (length > kMaxLine) return Fail(MailNetError::LineTooLong, "line too long");
            line.assign(m_buffer, 0, length);
            m_buffer.erase(0, newline + 1);
            return MailNetError::None;
        }
        // Bounds the memory a peer can take up by never sending a newline: the buffer holds at
        // most kMaxLine plus one chunk from Fill.
        if (m_buffer.size() > kMaxLine) return Fail(MailNetError::LineTooLong, "line too long");
        const MailNetError filled = Fill(net::RemainingMs(end));
        if (filled != MailNetError::None) return filled;
    }
}

MailNetError MailConnection::Write(std::string_view data, int timeoutMs) {
    if (m_fd < 0) return Fail(MailNetError::Io, "write: not connected");
    // The time-out bounds a stall, not the whole write: a large message on a slow line goes on
    // as long as bytes move.
    auto end = net::DeadlineIn(timeoutMs);
    // Starts one above the size so that the first pass counts as progress. Later the deadline
    // moves only when data has shrunk: after 60000 of 100000 bytes are sent, left becomes 40000
    // and the time starts anew, while a retry without progress keeps the old end.
    size_t left = data.size() + 1;
    while (!data.empty()) {
        if (data.size() < left) {
            left = data.size();
            end = net::DeadlineIn(timeoutMs);
        }
        if (m_tls) {
            size_t sent = 0;
            Crypto().ErrClearError();
            const int done = Ssl().WriteEx(m_tls->ssl, data.data(), data.size(), &sent);
            if (done == 1) {
                data.remove_prefix(sent);
                continue;
            }
            const int error = Ssl().GetError(m_tls->ssl, done);
            // The retry passes the same pointer and length, as SSL_write requires after it could
            // not finish.
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                const MailNetError waited =
                    Wait(error == SSL_ERROR_WANT_WRITE, net::RemainingMs(end));
                if (waited != MailNetError::None) return waited;
                continue;
            }
            m_tls->broken = true;
            return Fail(MailNetError::Io, OpenSslText("SSL_write"));
        }
        const ssize_t sent = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            data.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // Both codes mean that the peer is gone, so they are reported like an end of stream on
            // reading.
            return Fail(
                errno == EPIPE || errno == ECONNRESET ? MailNetError::Closed : MailNetError::Io,
                ErrnoText("send", errno));
        }
        const MailNetError waited = Wait(true, net::RemainingMs(end));
        if (waited != MailNetError::None) return waited;
    }
    return MailNetError::None;
}

}  // namespace tw::platform
