// Real SNMP trap datagrams for decoding tests and benchmarks: what SendTrap of
// platform/snmptrap puts on the wire, caught on a plain UDP socket of 127.0.0.1. The library
// must be set up (InitSnmpLibrary). Not thread-safe.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/snmptrap/SnmpTrap.h"

namespace tw::test {

// The datagram of each trap that could be sent (Host and Port are set here), in order.
inline std::vector<std::vector<uint8_t>> CatchTrapDatagrams(
    std::vector<tw::platform::snmptrap::Trap> traps) {
    std::vector<std::vector<uint8_t>> out;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return out;
    }
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    for (tw::platform::snmptrap::Trap& trap : traps) {
        trap.Host = "127.0.0.1";
        trap.Port = ntohs(address.sin_port);
        std::string error;
        if (tw::platform::snmptrap::SendTrap(trap, error) != 0) continue;
        std::vector<uint8_t> buffer(65535);
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) continue;
        buffer.resize(static_cast<size_t>(got));
        out.push_back(std::move(buffer));
    }
    ::close(fd);
    return out;
}

}  // namespace tw::test
