// A loopback TCP listener on a port the system picks that never accepts and never speaks: the
// "time-out" peer of client tests. While its backlog has room a connection opens and then hears
// nothing; once the backlog is full, further connections neither open nor fail.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tw::test {

class SilentListener {
public:
    explicit SilentListener(int backlog) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, backlog) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (m_fd >= 0) ::close(m_fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // 0 when the listener could not be set up (errno says why).
    int Port() const { return m_port; }
    // True once a connection waits in the backlog (a client has reached the listener), within
    // timeoutMs.
    bool WaitForClient(int timeoutMs) const {
        pollfd entry{m_fd, POLLIN, 0};
        return m_fd >= 0 && ::poll(&entry, 1, timeoutMs) == 1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace tw::test
