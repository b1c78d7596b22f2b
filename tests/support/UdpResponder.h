// A UDP peer on a free 127.0.0.1 port, run on its own thread, that answers each datagram
// with the datagrams its handler makes of it (none, one or several): the scripted or forging
// server of the UDP client tests. The test owns it and stops it by destroying it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace tw::test {

class UdpResponder {
public:
    using Reply =
        std::function<std::vector<std::vector<uint8_t>>(const uint8_t* request, size_t size)>;
    explicit UdpResponder(Reply reply) : m_reply(std::move(reply)) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Loop(); });
    }
    ~UdpResponder() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    int Port() const { return m_port; }
    int Requests() const { return m_requests.load(); }
    // The sender of the datagram being answered; for a handler (it runs on the responder's
    // thread) that answers from a socket of its own.
    sockaddr_in Peer() const { return m_peer; }

private:
    void Loop() {
        while (!m_stop) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            std::array<uint8_t, 512> request{};
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(m_fd, request.data(), request.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &length);
            if (got <= 0) continue;
            m_peer = from;
            ++m_requests;
            for (const std::vector<uint8_t>& reply :
                 m_reply(request.data(), static_cast<size_t>(got))) {
                ::sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         length);
            }
        }
    }

    Reply m_reply;
    int m_fd = -1;
    int m_port = 0;
    sockaddr_in m_peer{};  // written and read on the responder's thread only
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

}  // namespace tw::test
