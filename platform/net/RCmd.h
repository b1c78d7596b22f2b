// A remote shell client (the rcmd protocol of rshd, port 514): connects from a reserved port,
// opens the standard error channel on a second reserved port that the server connects back to,
// sends the local user, the remote user and the command, and collects both outputs until the
// server closes them or the time limit ends. Trust rests on the reserved ports, so running it
// needs root or CAP_NET_BIND_SERVICE. Results are codes of the error catalogue. Stateless and
// safe from any thread; each call blocks its caller for at most its time limit.
#pragma once

#include <cstddef>
#include <string>

namespace tw::platform::net {

inline constexpr int kRCmdPort = 514;

// Codes of the run.
inline constexpr int kRCmdErrNoHost = 29230;
inline constexpr int kRCmdErrNoCommand = 29244;
inline constexpr int kRCmdErrUnknownHost = 11001;
inline constexpr int kRCmdErrNoReservedPort = 10013;
inline constexpr int kRCmdErrRefused = 29231;
inline constexpr int kRCmdErrServerRefused = 29232;  // the server's status byte was not 0
inline constexpr int kRCmdErrTimeout = 29238;

struct RCmdRequest {
    std::string Host;
    int Port = kRCmdPort;
    std::string LocalUser;
    std::string RemoteUser;
    std::string Command;
    int TimeoutMs = 60000;  // the whole run
    size_t MaxOut = 1024 * 1024;
    size_t MaxErr = 64 * 1024;
};

struct RCmdResult {
    int Code = 0;
    std::string Out;  // at most MaxOut bytes of the standard output
    std::string Err;  // at most MaxErr bytes of the standard error
    // What went wrong, for a trace: the failing call, or the server's own message.
    std::string Detail;
};

// Runs the command; the code, also in result.Code. A standard error connection that comes
// from another host than the server, or from a port that is not reserved, is refused; on
// loopback every address of the loopback network counts as the server's.
int RunRCmd(const RCmdRequest& request, RCmdResult& result);

}  // namespace tw::platform::net
