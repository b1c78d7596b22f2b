// A loopback address of the test's own, 127.A.B.C, for a peer that can only listen on its
// standard port (rshd on 514, chronyd for a client that asks port 123, a DNS server on 53): A.B
// comes from the process id, so parallel test processes pick different addresses, and an
// address counts as free only when the port could be bound on it for every socket type asked.
// Binding a port below 1024 needs root (or CAP_NET_BIND_SERVICE).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>

namespace tw::test {

// Whether port can be bound on address for each of types (SOCK_STREAM, SOCK_DGRAM); errno
// of the first failure in error.
inline bool LoopbackPortFree(const std::string& address, int port, std::initializer_list<int> types,
                             int& error) {
    for (int type : types) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            return false;
        }
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
        error = bound ? 0 : errno;
        ::close(fd);
        if (!bound) return false;
    }
    return true;
}

// A free 127.A.B.lastByte for port (A from 1 to 254, never the 127.0.x.x of the usual
// addresses), or "" with the reason in why.
inline std::string PrivateLoopbackAddress(int port, std::initializer_list<int> types, int lastByte,
                                          std::string& why) {
    const unsigned seed = static_cast<unsigned>(::getpid());
    int error = 0;
    for (unsigned attempt = 0; attempt < 64; ++attempt) {
        const unsigned n = seed + attempt * 7919;
        const std::string address = "127." + std::to_string(n / 250 % 254 + 1) + "." +
                                    std::to_string(n % 250 + 1) + "." + std::to_string(lastByte);
        if (LoopbackPortFree(address, port, types, error)) return address;
        // Without the right to bind a low port no other address helps.
        if (error == EACCES || error == EPERM) break;
    }
    why = "no private loopback address with port " + std::to_string(port) +
          " free: " + std::strerror(error);
    return "";
}

}  // namespace tw::test
