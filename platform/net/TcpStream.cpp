/*
 * Wraps one connected socket in timed send and receive calls and translates errno values to
 * WinSock codes. The socket is kept non-blocking, so send and recv return at once and the waiting
 * happens in Wait, which polls against a deadline. SendAll tries to send first and waits only when
 * the buffer is full, while Receive waits first and then reads once. A descriptor of -1 means not
 * open, and both answer Closed for it without touching the system.
 */
#include "platform/net/TcpStream.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/net/Deadline.h"

namespace tw::platform::net {

namespace {

struct ErrnoCode {
    int Errno;
    int Code;
};

// Searched from the top by errno. Several errno values may share a code (EACCES and EPERM give
// 10013), but a second entry for the same errno would never be reached.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},           {EBADF, 10009},         {EACCES, 10013},       {EPERM, 10013},
    {EFAULT, 10014},          {EINVAL, 10022},        {EMFILE, 10024},       {ENFILE, 10024},
    {EAGAIN, 10035},          {EINPROGRESS, 10036},   {EALREADY, 10037},     {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},      {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},     {ENETUNREACH, 10051},
    {ENETRESET, 10052},       {ECONNABORTED, 10053},  {ECONNRESET, 10054},   {EPIPE, 10054},
    {ENOBUFS, 10055},         {EISCONN, 10056},       {ENOTCONN, 10057},     {ESHUTDOWN, 10058},
    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},  {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
};

}  // namespace

int SocketErrorCode(int errnoValue) {
    for (const ErrnoCode& entry : kErrnoCodes) {
        if (entry.Errno == errnoValue) return entry.Code;
    }
    return 10050;
}

int SocketErrorCode(const TcpError& error) {
    switch (error.Kind) {
        case TcpFailure::None:
            return 0;
        // Code holds a getaddrinfo value here, not an errno, so it must not go through the table.
        case TcpFailure::Resolve:
            return 11001;
        case TcpFailure::Timeout:
            return 10060;
        case TcpFailure::Socket:
        case TcpFailure::Connect:
        case TcpFailure::Interrupted:
            break;
    }
    return SocketErrorCode(error.Code);
}

TcpStream::TcpStream(int fd) : m_fd(fd) {
    if (m_fd >= 0) ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

TcpStream::~TcpStream() { Close(); }

// The source is left at -1, so its destructor does not close the socket that now belongs to this
// stream.
TcpStream::TcpStream(TcpStream&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_lastErrno(other.m_lastErrno) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_lastErrno = other.m_lastErrno;
    }
    return *this;
}

bool TcpStream::Connect(const std::string& host, int port, int timeoutMs, TcpError& error) {
    Close();
    m_fd = ConnectTcp(host, port, timeoutMs, error);
    return m_fd >= 0;
}

void TcpStream::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int TcpStream::Wait(short events, int waitMs) {
    pollfd entry{m_fd, events, 0};
    // Fixed once, outside the loop, so that repeated signals cannot stretch the wait. A ready
    // result also covers an error or hang-up on the socket, which the send or recv that follows
    // then reports.
    const Steady::time_point end = DeadlineIn(waitMs);
    for (;;) {
        const int ready = ::poll(&entry, 1, RemainingMs(end));
        if (ready > 0) return 1;
        if (ready == 0) return 0;
        if (errno != EINTR) {
            m_lastErrno = errno;
            return -1;
        }
    }
}

StreamResult TcpStream::SendAll(std::string_view data, int timeoutMs) {
    if (m_fd < 0) return StreamResult::Closed;
    const Steady::time_point end = DeadlineIn(timeoutMs);
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE could end the
        // process. A partial send is normal: the loop drops what was taken and offers the rest, so
        // after a Timeout or Failed some bytes may already be on their way.
        const ssize_t sent = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            data.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_lastErrno = errno;
            return StreamResult::Failed;
        }
        const int ready = Wait(POLLOUT, RemainingMs(end));
        if (ready < 0) return StreamResult::Failed;
        if (ready == 0) {
            m_lastErrno = ETIMEDOUT;
            return StreamResult::Timeout;
        }
    }
    return StreamResult::Data;
}

StreamResult TcpStream::Receive(std::string& out, size_t maxBytes, int waitMs) {
    if (m_fd < 0) return StreamResult::Closed;
    const int ready = Wait(POLLIN, waitMs);
    if (ready < 0) return StreamResult::Failed;
    if (ready == 0) return StreamResult::Timeout;
    const size_t before = out.size();
    // Grows out to receive in place, then trims it to what came. With "x" in out and maxBytes 4,
    // the size goes to 5, and back to 1 if recv fails, so earlier content survives.
    out.resize(before + maxBytes);
    ssize_t got = 0;
    do {
        got = ::recv(m_fd, out.data() + before, maxBytes, 0);
    } while (got < 0 && errno == EINTR);
    out.resize(before + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got > 0) return StreamResult::Data;
    // A recv of 0 bytes means the peer's close only if room was offered; with maxBytes 0 it says
    // nothing about the peer.
    if (got == 0) return maxBytes == 0 ? StreamResult::Data : StreamResult::Closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return StreamResult::Timeout;
    m_lastErrno = errno;
    return StreamResult::Failed;
}

}  // namespace tw::platform::net
