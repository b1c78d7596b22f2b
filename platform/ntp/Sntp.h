// A simple time query of an NTP server (SNTP, a client request of mode 3 over UDP): one
// request, sent again once after a pause, and only the server's mode-4 reply that echoes the
// request's random transmit stamp counts. Results are the codes the time check reports.
// Stateless and safe from any thread; a call blocks its caller for at most its give-up time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace tw::platform::ntp {

inline constexpr int kSntpPort = 123;

inline constexpr int kSntpErrResolve = 200;
inline constexpr int kSntpErrSocket = 201;
inline constexpr int kSntpErrConnect = 202;
inline constexpr int kSntpErrSend = 203;  // also a port that is unreachable
inline constexpr int kSntpErrNoReply = 204;
inline constexpr int kSntpErrUnsynchronised = 205;  // leap indicator 3, stratum 0 or 16 and up

struct SntpOptions {
    int Port = kSntpPort;
    int ResendMs = 2000;  // the one resend after this long without a reply
    int GiveUpMs = 5000;
};

struct SntpResult {
    int Code = 0;
    // The server's transmit time: seconds since 1970 UTC and the fraction in 1/2^32 s.
    time_t Seconds = 0;
    uint32_t Fraction = 0;
    int Stratum = 0;
    int Leap = 0;
    std::string Address;  // the address asked
    std::string Detail;   // the failing call, for a trace
};

// Asks host (a name or an address, no port) for its time; the code, also in result.Code.
int QuerySntp(const std::string& host, const SntpOptions& options, SntpResult& result);

}  // namespace tw::platform::ntp
