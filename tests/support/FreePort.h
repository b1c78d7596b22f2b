// A loopback port that was free a moment ago: the port a test server is started on; and
// whether a server accepts connections yet, on a loopback port or a local socket, or has said
// it is ready (its first line, or the greeting a connection hears). A bound socket (a port
// taken, a socket file made) is no sign of that: the server listens only after it bound, so a
// fixture waits by connecting.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace tw::test {

// The loopback port a socket of type (SOCK_STREAM or SOCK_DGRAM) could bind as port (0: any),
// the socket closed again; 0 when it could not.
inline int BindableLoopbackPort(int type, int port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    int bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        bound = ntohs(address.sin_port);
    }
    ::close(fd);
    return bound;
}

// type: SOCK_STREAM or SOCK_DGRAM. 0 when no port could be had.
inline int FreeLoopbackPort(int type = SOCK_STREAM) { return BindableLoopbackPort(type, 0); }

// A TCP connection to address:port (a loopback address), open; -1 when it was refused.
inline int ConnectLoopback(int port, const std::string& address = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when a TCP connection to address:port is accepted.
inline bool LoopbackPortAccepts(int port, const std::string& address = "127.0.0.1") {
    const int fd = ConnectLoopback(port, address);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// True when a connection to the local (AF_UNIX) stream socket at path is accepted.
inline bool LocalSocketAccepts(const std::string& path) {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    if (path.size() >= sizeof where.sun_path) return false;
    std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool accepted =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    ::close(fd);
    return accepted;
}

// The first line (with its line end) that the peer writes on fd within limit: a greeting, or
// the address a server prints once it listens; what came so far when the peer closed or the
// time ran out without a line end.
inline std::string ReadFirstLine(int fd, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// True when a connection to address:port (a loopback address) hears, within limit, a first
// line that begins with prefix: the server serves sessions, not only listens. The connection
// is closed at once.
inline bool LoopbackPortGreets(int port, const std::string& prefix,
                               const std::string& address = "127.0.0.1",
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const int fd = ConnectLoopback(port, address);
    if (fd < 0) return false;
    const std::string line = ReadFirstLine(fd, limit);
    ::close(fd);
    return line.rfind(prefix, 0) == 0 && line.find('\n') != std::string::npos;
}

}  // namespace tw::test
