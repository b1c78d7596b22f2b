/*
 * Runs a command on a remote host over the rsh protocol and collects its output and standard error
 * separately. RunRCmd drives the steps in wire order: connect from a reserved port, announce a
 * second reserved port and accept the server's connection back on it, send the user names and
 * command, read one status byte, then drain both channels. One deadline, fixed at the start, is
 * shared by the steps, so a slow one leaves less time for those after it. Failures go through
 * Fail, which records a code and text in the shared RCmdResult; the return value repeats the code.
 */
#include "platform/net/RCmd.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/fd/UniqueFd.h"
#include "platform/net/AddrInfo.h"
#include "platform/net/Deadline.h"
#include "platform/net/ErrnoText.h"
#include "platform/net/TcpConnect.h"
#include "platform/net/TcpStream.h"

namespace tw::platform::net {

namespace {

// The reserved ports a client binds, tried from the top as rresvport does.
constexpr int kReservedLow = 512;
constexpr int kReservedHigh = 1023;
// The longest status message of the server that is kept.
constexpr size_t kMaxServerMessage = 1024;

// Returns the code it stores, so a caller can record a failure and leave in one statement. Out and
// Err are left alone: output gathered before a failure stays in the result.
int Fail(RCmdResult& result, int code, std::string detail) {
    result.Code = code;
    result.Detail = std::move(detail);
    return code;
}

// A family other than IPv4 or IPv6 gives 0, which lies below kReservedLow, so OpenErrorChannel
// turns such a peer away by its port check.
int PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

void SetPort(sockaddr_storage& address, int port) {
    if (address.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(static_cast<uint16_t>(port));
    } else if (address.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(static_cast<uint16_t>(port));
    }
}

// The IPv4 address of an IPv4 or IPv4-mapped IPv6 address, in host order; false for others.
bool Ipv4Of(const sockaddr_storage& address, uint32_t& ipv4) {
    if (address.ss_family == AF_INET) {
        ipv4 = ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr);
        return true;
    }
    const in6_addr& six = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    if (address.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&six)) {
        uint32_t word = 0;
        std::memcpy(&word, six.s6_addr + 12, sizeof word);
        ipv4 = ntohl(word);
        return true;
    }
    return false;
}

bool IsLoopback(const sockaddr_storage& address) {
    uint32_t ipv4 = 0;
    if (Ipv4Of(address, ipv4)) return (ipv4 >> 24) == 127;
    return address.ss_family == AF_INET6 &&
           IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
}

bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (IsLoopback(a) && IsLoopback(b)) return true;
    uint32_t a4 = 0;
    uint32_t b4 = 0;
    if (Ipv4Of(a, a4) && Ipv4Of(b, b4)) return a4 == b4;
    return a.ss_family == AF_INET6 && b.ss_family == AF_INET6 &&
           std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

// Binds fd to the highest free reserved port on local (its port ignored): the port, or -1
// with errno set (EACCES without the right to reserved ports, EADDRINUSE when all are taken).
int BindReserved(int fd, sockaddr_storage local, socklen_t length) {
    // local is a copy, so the caller's address keeps its own port. A port that is taken or not
    // available moves the search down by one; another errno ends it at once, because trying a
    // lower port would not cure it.
    for (int port = kReservedHigh; port >= kReservedLow; --port) {
        SetPort(local, port);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) == 0) return port;
        if (errno != EADDRINUSE && errno != EADDRNOTAVAIL) return -1;
    }
    errno = EADDRINUSE;
    return -1;
}

// Keeps missing privilege apart from other bind errors, so that a caller can tell the need for
// more rights from a shortage of free ports.
int BindFailure(RCmdResult& result, int code) {
    if (code == EACCES || code == EPERM) {
        return Fail(result, kRCmdErrNoReservedPort, ErrnoText("bind to a reserved port", code));
    }
    return Fail(result, kRCmdErrRefused, ErrnoText("bind to a reserved port", code));
}

int Send(TcpStream& stream, const std::string& data, Steady::time_point end, RCmdResult& result) {
    const StreamResult sent = stream.SendAll(data, RemainingMs(end));
    if (sent == StreamResult::Timeout) return Fail(result, kRCmdErrTimeout, "send: timed out");
    if (sent != StreamResult::Data) {
        return Fail(result, kRCmdErrRefused, ErrnoText("send", stream.LastErrno()));
    }
    return 0;
}

// The main connection from a reserved port to the first address that accepts it.
int ConnectReserved(const RCmdRequest& request, Steady::time_point end, RCmdResult& result,
                    UniqueFd& out, sockaddr_storage& server) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(request.Port);
    const int resolved = ::getaddrinfo(request.Host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        return Fail(result, kRCmdErrUnknownHost,
                    std::string("getaddrinfo: ") + ::gai_strerror(resolved));
    }
    const AddrInfoPtr addresses(found);
    // Stored in advance so that a list with no usable entry still ends as a failure. Each failed
    // address overwrites it, and the return after the loop gives the reason of the last one tried.
    Fail(result, kRCmdErrRefused, "connect: no address");
    for (const addrinfo* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        const int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            Fail(result, kRCmdErrRefused, ErrnoText("socket", errno));
            continue;
        }
        sockaddr_storage any{};
        // The zeroed address with only its family set is the wildcard address, so the kernel picks
        // the local interface when connecting. The bind length must fit the family as well.
        any.ss_family = static_cast<sa_family_t>(address->ai_family);
        const socklen_t length =
            address->ai_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (BindReserved(fd, any, length) < 0) {
            // errno is saved first, since close may change it. A failed bind ends the whole
            // attempt instead of moving to the next address.
            const int code = errno;
            ::close(fd);
            return BindFailure(result, code);
        }
        TcpError error;
        const int connected = ConnectSocket(fd, *address, RemainingMs(end), error);
        if (connected >= 0) {
            out.Reset(connected);
            std::memset(&server, 0, sizeof server);
            // The address that accepted is kept, not just the host name: OpenErrorChannel compares
            // the connection back with it.
            std::memcpy(&server, address->ai_addr, address->ai_addrlen);
            result.Code = 0;
            result.Detail.clear();
            return 0;
        }
        // The addresses share one deadline, so after a timeout there is no time left for the next
        // one.
        if (error.Kind == TcpFailure::Timeout) {
            return Fail(result, kRCmdErrTimeout, error.Text);
        }
        Fail(result, kRCmdErrRefused, error.Text);
    }
    return result.Code;
}

// The standard error channel: a listener on a reserved port of the main connection's local
// address, its port sent to the server, and the server's connection back accepted.
int OpenErrorChannel(TcpStream& main, const sockaddr_storage& server, Steady::time_point end,
                     RCmdResult& result, UniqueFd& out) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(main.Fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return Fail(result, kRCmdErrRefused, ErrnoText("getsockname", errno));
    }
    UniqueFd listener(::socket(local.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return Fail(result, kRCmdErrRefused, ErrnoText("socket", errno));
    // Binding to the main connection's local address makes the listener reachable at the address
    // the server already sees. If the main connection holds 1023, that port is in use and the
    // search settles on 1022 when it is free.
    const int port = BindReserved(listener.get(), local, length);
    if (port < 0) return BindFailure(result, errno);
    if (::listen(listener.get(), 1) != 0) {
        return Fail(result, kRCmdErrRefused, ErrnoText("listen", errno));
    }
    // Sent only once the listener is listening, or the server could connect back too early and be
    // refused. The port travels as decimal text ended by a zero byte: 1022 becomes five bytes.
    const std::string announce = std::to_string(port) + std::string(1, '\0');
    if (Send(main, announce, end, result) != 0) return result.Code;
    for (;;) {
        // The server may refuse at once on the main connection instead of connecting back.
        pollfd entries[2] = {{listener.get(), POLLIN, 0}, {main.Fd(), POLLIN, 0}};
        const int ready = ::poll(entries, 2, RemainingMs(end));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Fail(result, kRCmdErrRefused, ErrnoText("poll", errno));
        if (ready == 0) return Fail(result, kRCmdErrTimeout, "no standard error connection");
        // Taken only when no connection waits on the listener, so a connection back wins if both
        // are ready. Returning 0 leaves out unset, and RunRCmd then reads the refusal or the
        // closed connection from the main channel.
        if ((entries[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
            (entries[0].revents & POLLIN) == 0) {
            return 0;  // the status byte decides
        }
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int peerPort = PortOf(peer);
        // A reserved source port shows that a privileged process on the server opened the
        // connection. A peer that fails either test is dropped and the wait goes on under the same
        // deadline, so a stray connection does not end the call.
        if (!SameHost(peer, server) || peerPort < kReservedLow || peerPort > kReservedHigh) {
            // Someone else, or an unprivileged program on the server: not the server's rshd.
            ::close(fd);
            continue;
        }
        out.Reset(fd);
        return 0;
    }
}

// Reads both channels until the server closes them, the output is full, or the time is over.
int Collect(TcpStream& main, TcpStream& error, const RCmdRequest& request, Steady::time_point end,
            RCmdResult& result) {
    while (main.IsOpen()) {
        pollfd entries[2] = {{main.Fd(), POLLIN, 0}, {error.Fd(), POLLIN, 0}};
        // Once standard error is closed only the first entry is polled; the second keeps its
        // revents of 0.
        const int ready = ::poll(entries, error.IsOpen() ? 2 : 1, RemainingMs(end));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Fail(result, kRCmdErrRefused, ErrnoText("poll", errno));
        if (ready == 0) return Fail(result, kRCmdErrTimeout, "the command did not end in time");
        if (error.IsOpen() && entries[1].revents != 0) {
            // The inner min keeps the unsigned subtraction from wrapping: with a limit of 100 and
            // 40 bytes held, room is 60; at 100 or more it is 0. The receive needs no wait, since
            // poll has already reported the channel.
            const size_t room = request.MaxErr - std::min(request.MaxErr, result.Err.size());
            const StreamResult got = error.Receive(result.Err, room, 0);
            // A full standard error is not read further; the output still is.
            if (got == StreamResult::Closed || got == StreamResult::Failed ||
                result.Err.size() >= request.MaxErr) {
                error.Close();
            }
        }
        if (entries[0].revents != 0) {
            const size_t room = request.MaxOut - std::min(request.MaxOut, result.Out.size());
            const StreamResult got = main.Receive(result.Out, room, 0);
            if (got == StreamResult::Closed || got == StreamResult::Failed ||
                result.Out.size() >= request.MaxOut) {
                // Closing the main stream ends the loop. Output cut at MaxOut is therefore still a
                // success, with nothing in the result to mark the cut.
                main.Close();
            }
        }
    }
    // What the server still writes on standard error after closing the output is read within
    // the time left.
    while (error.IsOpen() && result.Err.size() < request.MaxErr) {
        const StreamResult got =
            error.Receive(result.Err, request.MaxErr - result.Err.size(), RemainingMs(end));
        // A timeout here is no error, unlike one in the loop above: the output is already
        // complete, and standard error keeps what arrived.
        if (got != StreamResult::Data) break;
    }
    result.Code = 0;
    return 0;
}

}  // namespace

// A return of 0 means that the server accepted the command and its output was read to the end or
// to the limit. It says nothing of the command's own exit status, which this exchange does not
// carry.
int RunRCmd(const RCmdRequest& request, RCmdResult& result) {
    // Clears what an earlier call left, since the receives append to Out and Err and count their
    // present size against the limits.
    result = RCmdResult();
    if (request.Host.empty()) return Fail(result, kRCmdErrNoHost, "no host");
    if (request.Command.empty()) return Fail(result, kRCmdErrNoCommand, "no command");
    const Steady::time_point end = DeadlineIn(request.TimeoutMs);

    UniqueFd main;
    sockaddr_storage server{};
    if (ConnectReserved(request, end, result, main, server) != 0) return result.Code;
    TcpStream stream(main.Release());
    UniqueFd errorFd;
    // Must come before the user names: the server expects the port text as the first bytes on the
    // main connection.
    if (OpenErrorChannel(stream, server, end, result, errorFd) != 0) return result.Code;
    TcpStream error(errorFd.Release());
    // Three fields, each ended by a zero byte. LocalUser "a", an empty RemoteUser and the command
    // "ls" give "a", "a", "ls" with their terminators, 7 bytes.
    std::string handshake = request.LocalUser;
    handshake.push_back('\0');
    handshake += request.RemoteUser.empty() ? request.LocalUser : request.RemoteUser;
    handshake.push_back('\0');
    handshake += request.Command;
    handshake.push_back('\0');
    if (Send(stream, handshake, end, result) != 0) return result.Code;

    // The status byte: 0 accepted; anything else is followed by the server's reason.
    std::string status;
    StreamResult got = StreamResult::Timeout;
    while (status.empty()) {
        // One byte at most is taken, so that the first bytes of output or of a refusal stay in the
        // stream for the reads that follow.
        got = stream.Receive(status, 1, RemainingMs(end));
        if (got == StreamResult::Timeout) return Fail(result, kRCmdErrTimeout, "no status");
        if (got != StreamResult::Data) {
            return Fail(result, kRCmdErrRefused, "connection closed before the status");
        }
    }
    if (status[0] != '\0') {
        // The reason ends at a newline, at kMaxServerMessage bytes, or at the first receive that
        // brings no data. A timeout is not reported as such here: the refusal is already known,
        // and whatever text arrived is used.
        std::string message;
        while (message.size() < kMaxServerMessage && message.find('\n') == std::string::npos &&
               stream.Receive(message, kMaxServerMessage - message.size(), RemainingMs(end)) ==
                   StreamResult::Data) {
        }
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
            message.pop_back();
        }
        // Err respects the caller's limit, while Detail keeps the whole trimmed message.
        result.Err = message.substr(0, request.MaxErr);
        return Fail(result, kRCmdErrServerRefused, message);
    }
    return Collect(stream, error, request, end, result);
}

}  // namespace tw::platform::net
