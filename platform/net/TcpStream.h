// A connected TCP socket with a deadline on every operation: connect, send all of a text, and
// receive what arrives within a wait, telling data, silence, the peer's close and failures
// apart. Also the mapping of errno values to the WinSock codes of the error catalogue. A
// stream is owned and used by one thread; it closes its socket when destroyed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/net/TcpConnect.h"

namespace tw::platform::net {

// The WinSock code of the catalogue for an errno value of a socket call (10061 for
// ECONNREFUSED, 10060 for ETIMEDOUT, ...); 10050 for a value without a closer one.
int SocketErrorCode(int errnoValue);
// The WinSock code of a failed connection: 11001 for a name that does not resolve.
int SocketErrorCode(const TcpError& error);

enum class StreamResult {
    Data,     // bytes were received (or everything was sent)
    Timeout,  // nothing within the wait
    Closed,   // the peer closed its side (receive), or the stream is not open
    Failed,   // the socket failed; errno in the stream's LastErrno
};

class TcpStream {
public:
    TcpStream() = default;
    // Takes a connected socket (made non-blocking here).
    explicit TcpStream(int fd);
    ~TcpStream();
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Connects to host:port within timeoutMs (closing any socket held before); false with
    // error filled.
    bool Connect(const std::string& host, int port, int timeoutMs, TcpError& error);
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // Closes the socket; the stream is not open afterwards.
    void Close();

    // Sends every byte of data within timeoutMs: Data, Timeout, Closed (not open) or Failed.
    StreamResult SendAll(std::string_view data, int timeoutMs);
    // Waits at most waitMs (0: only what is there) for data and appends what is there, at most
    // maxBytes, to out: Data, Timeout, Closed (the peer closed; the stream stays open until
    // Close) or Failed.
    StreamResult Receive(std::string& out, size_t maxBytes, int waitMs);

    // errno of the last Failed result (ETIMEDOUT after a Timeout of SendAll).
    int LastErrno() const { return m_lastErrno; }

private:
    // Polls for events within the wait: 1 ready, 0 timed out, -1 failed (m_lastErrno set).
    int Wait(short events, int waitMs);

    int m_fd = -1;
    int m_lastErrno = 0;
};

}  // namespace tw::platform::net
