/*
 * Delivers one message to a syslog server over UDP or TCP. Both senders clear the error text,
 * resolve the server to a list of addresses and try these in order, with a new socket for each,
 * until one takes the whole message. A failed address leaves its errno value and text behind, so
 * the caller sees the last failure when none succeeds. No state is kept between calls.
 */
#include "kernel/queues/Syslog.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/fd/UniqueFd.h"
#include "platform/net/AddrInfo.h"
#include "platform/net/TcpConnect.h"

namespace {

using Fd = tw::platform::UniqueFd;
using tw::platform::net::AddrInfoPtr;

// The errno value arrives as a copy, so nothing the formatting does to errno can change the code
// that is returned.
int Fail(CKvcString& error, const char* call, int code) {
    error.Format("%s failed: %s", call, std::strerror(code));
    return code;
}

int Resolve(const char* server, int32_t port, int type, AddrInfoPtr& out, CKvcString& error) {
    if (server == nullptr || *server == '\0') {
        error = "no syslog server";
        return EDESTADDRREQ;
    }
    // A port outside 1 to 65535 falls back to the default: 0 and 70000 both give "514", while 1514
    // is kept.
    const std::string service =
        std::to_string(port > 0 && port < 65536 ? port : kSyslogDefaultPort);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(server, service.c_str(), &hints, &found);
    // getaddrinfo returns EAI_* codes, which are not errno values; the exact reason survives only
    // in the text. On success the list has at least one entry, so the senders' loops run and set
    // their result.
    if (rc != 0) {
        error.Format("getaddrinfo [%s] failed: %s", server, ::gai_strerror(rc));
        return EHOSTUNREACH;
    }
    out.reset(found);
    return 0;
}

// Waits until the socket is ready for events; 0, or ETIMEDOUT / errno.
int WaitFor(int fd, short events, int timeoutMs) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int rc = ::poll(&entry, 1, timeoutMs);
        // An error or hang-up on the socket also counts as ready; the send that follows reports
        // it.
        if (rc > 0) return 0;
        if (rc == 0) return ETIMEDOUT;
        // A signal restarts the wait with the full timeout.
        if (errno != EINTR) return errno;
    }
}

int SendAll(int fd, const std::string& data, int timeoutMs, CKvcString& error) {
    size_t sent = 0;
    while (sent < data.size()) {
        // A send may take only part of the data, so the next one starts at the first unsent byte.
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the
        // process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(error, "send", errno);
        // A full send buffer is waited for; timeoutMs limits each such wait, not the sum of them.
        const int waited = WaitFor(fd, POLLOUT, timeoutMs);
        if (waited != 0) return Fail(error, "send", waited);
    }
    return 0;
}

}  // namespace

int SyslogSendUdp(const char* server, int32_t port, const std::string& message, CKvcString& error) {
    error = "";
    AddrInfoPtr addresses;
    int rc = Resolve(server, port, SOCK_DGRAM, addresses, error);
    if (rc != 0) return rc;
    for (const addrinfo* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        Fd fd(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC,
                       address->ai_protocol));
        if (fd.get() < 0) {
            rc = Fail(error, "socket", errno);
            continue;
        }
        const ssize_t n = ::sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                   address->ai_addr, address->ai_addrlen);
        if (n == static_cast<ssize_t>(message.size())) {
            error = "";
            return 0;
        }
        // A short count sets no errno, so EMSGSIZE stands in for it.
        rc = Fail(error, "sendto", n < 0 ? errno : EMSGSIZE);
    }
    return rc;
}

int SyslogSendTcp(const char* server, int32_t port, const std::string& message, int timeoutMs,
                  CKvcString& error) {
    error = "";
    AddrInfoPtr addresses;
    int rc = Resolve(server, port, SOCK_STREAM, addresses, error);
    if (rc != 0) return rc;
    // Receivers split a TCP stream into messages at LF.
    std::string framed = message;
    if (framed.empty() || framed.back() != '\n') framed.push_back('\n');
    for (const addrinfo* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        tw::platform::net::TcpError failure;
        Fd fd(tw::platform::net::ConnectAddress(*address, timeoutMs, failure));
        if (fd.get() < 0) {
            const bool socket = failure.Kind == tw::platform::net::TcpFailure::Socket;
            rc = Fail(error, socket ? "socket" : "connect", failure.Code);
            continue;
        }
        rc = SendAll(fd.get(), framed, timeoutMs, error);
        if (rc != 0) continue;
        ::shutdown(fd.get(), SHUT_WR);
        // Drops the text an earlier address may have left, since this one succeeded.
        error = "";
        return 0;
    }
    return rc;
}
