// A TCP connection made within a time limit: resolve the host, try each of its addresses in
// turn, wait for the connection without blocking past the limit. The one way the mail
// clients, the syslog sender and the service control library reach a server.
#pragma once

#include <functional>
#include <string>

struct addrinfo;

namespace tw::platform::net {

enum class TcpFailure {
    None,
    Resolve,      // the name does not resolve
    Socket,       // no socket could be made
    Connect,      // the address refused or was unreachable
    Timeout,      // no answer within the limit
    Interrupted,  // the caller's predicate ended the wait
};

struct TcpError {
    TcpFailure Kind = TcpFailure::None;
    int Code = 0;      // errno (ETIMEDOUT for a time-out); getaddrinfo's code for Resolve
    std::string Text;  // "getaddrinfo: ...", "socket: ...", "connect: ...", "connect: timed out"
};

// Every wait below also ends, as Interrupted, once interrupted (when set) answers true; it is
// asked at least every kInterruptStepMs.

// A socket connected to one resolved address within timeoutMs (0 or less: no wait), or -1
// with error filled. The socket is non-blocking and close-on-exec.
int ConnectAddress(const addrinfo& address, int timeoutMs, TcpError& error,
                   const std::function<bool()>& interrupted = {});

// Connects fd, a non-blocking socket made (and perhaps bound) by the caller, within timeoutMs:
// fd, or -1 with error filled and fd closed.
int ConnectSocket(int fd, const addrinfo& address, int timeoutMs, TcpError& error,
                  const std::function<bool()>& interrupted = {});

// A socket connected to host (a name or a literal address) on port, each address tried in
// turn within one limit of timeoutMs; a time-out or an interruption ends the attempt. -1 with
// error filled.
int ConnectTcp(const std::string& host, int port, int timeoutMs, TcpError& error,
               const std::function<bool()>& interrupted = {});

}  // namespace tw::platform::net
