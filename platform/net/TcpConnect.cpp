/*
 * Opens TCP connections without blocking past a deadline. ConnectTcp resolves the host and hands
 * each address to ConnectAddress, which makes a non-blocking socket and passes it to
 * ConnectSocket, where the handshake is awaited with poll. Each layer clears the caller's error on
 * entry and returns either the descriptor or -1 with the error filled. A descriptor given to
 * ConnectSocket is closed there on failure, so callers must not close it again.
 */
#include "platform/net/TcpConnect.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/net/AddrInfo.h"
#include "platform/net/Deadline.h"

namespace tw::platform::net {

namespace {

int Fail(TcpError& error, TcpFailure kind, int code, std::string text) {
    error.Kind = kind;
    error.Code = code;
    error.Text = std::move(text);
    return -1;
}

int FailErrno(TcpError& error, TcpFailure kind, const char* call, int code) {
    return Fail(error, kind, code, std::string(call) + ": " + std::strerror(code));
}

}  // namespace

int ConnectAddress(const addrinfo& address, int timeoutMs, TcpError& error,
                   const std::function<bool()>& interrupted) {
    error = TcpError();
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0) return FailErrno(error, TcpFailure::Socket, "socket", errno);
    return ConnectSocket(fd, address, timeoutMs, error, interrupted);
}

int ConnectSocket(int fd, const addrinfo& address, int timeoutMs, TcpError& error,
                  const std::function<bool()>& interrupted) {
    error = TcpError();
    int code = 0;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        code = errno;
        if (code == EINPROGRESS) {
            const Steady::time_point end = DeadlineIn(timeoutMs);
            pollfd entry{fd, POLLOUT, 0};
            const PollOutcome ready = PollUntil(entry, end, interrupted);
            if (ready == PollOutcome::Timeout) {
                ::close(fd);
                return Fail(error, TcpFailure::Timeout, ETIMEDOUT, "connect: timed out");
            }
            if (ready == PollOutcome::Interrupted) {
                ::close(fd);
                return Fail(error, TcpFailure::Interrupted, EINTR, "connect: interrupted");
            }
            // Writability only says that the handshake has ended, not how. SO_ERROR replaces the
            // EINPROGRESS still in code: 0 for a connection, ECONNREFUSED for a refusal.
            socklen_t length = sizeof code;
            if (ready == PollOutcome::Error) {
                code = errno;
            } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0) {
                code = errno;
            }
        }
    }
    if (code != 0) {
        ::close(fd);
        return FailErrno(error, TcpFailure::Connect, "connect", code);
    }
    return fd;
}

int ConnectTcp(const std::string& host, int port, int timeoutMs, TcpError& error,
               const std::function<bool()>& interrupted) {
    error = TcpError();
    // One deadline is taken before the lookup, so time spent resolving, and on each address that
    // fails, shortens what the next one gets.
    const Steady::time_point end = DeadlineIn(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        return Fail(error, TcpFailure::Resolve, resolved,
                    std::string("getaddrinfo: ") + ::gai_strerror(resolved));
    }
    const AddrInfoPtr addresses(found);
    // Stands as the answer should the list hold no address; otherwise ConnectAddress overwrites
    // it, and a total failure reports the last address tried.
    Fail(error, TcpFailure::Connect, EADDRNOTAVAIL, "connect: no address");
    for (const addrinfo* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        const int fd = ConnectAddress(*address, RemainingMs(end), error, interrupted);
        // A refused address lets the next one have its turn, for example IPv4 after IPv6. A
        // time-out has used up the shared limit and an interruption is the caller's wish, so both
        // leave with fd at -1.
        if (fd >= 0 || error.Kind == TcpFailure::Timeout || error.Kind == TcpFailure::Interrupted)
            return fd;
    }
    return -1;
}

}  // namespace tw::platform::net
