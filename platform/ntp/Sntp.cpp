/*
 * Asks one time server for the time over UDP and returns its transmit stamp as Unix seconds and a
 * binary fraction, uncorrected for network delay. QuerySntp resolves the host, uses the first
 * address only, sends a 48-byte request and resends it once if no answer comes in time. Packets
 * that do not echo the request's random stamp are skipped until the overall deadline. Failures go
 * through Fail, so the returned code and result.Code agree.
 */
#include "platform/ntp/Sntp.h"

#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/fd/UniqueFd.h"
#include "platform/net/AddrInfo.h"
#include "platform/net/Deadline.h"
#include "platform/net/ErrnoText.h"

namespace tw::platform::ntp {

namespace {

namespace net = tw::platform::net;

constexpr size_t kPacketSize = 48;
constexpr uint8_t kVersion4Client = 0x23;  // LI 0, version 4, mode 3
constexpr int kModeServer = 4;
constexpr int kStratumUnsynchronised = 16;
constexpr size_t kOriginateAt = 24;
constexpr size_t kTransmitAt = 40;
// Seconds from 1900 (the NTP era) to 1970.
constexpr uint64_t kNtpToUnix = 2208988800ULL;

int Fail(SntpResult& result, int code, std::string detail) {
    result.Code = code;
    result.Detail = std::move(detail);
    return code;
}

uint32_t Read32(const uint8_t* at) {
    // Network order, highest byte first: 83 AA 7E 80 gives 2208988800, the stamp of 1 January
    // 1970. The bytes are widened to unsigned first, because shifting a promoted int by 24 could
    // reach its sign bit.
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

std::string AddressText(const addrinfo& address) {
    char text[NI_MAXHOST] = "";
    ::getnameinfo(address.ai_addr, address.ai_addrlen, text, sizeof text, nullptr, 0,
                  NI_NUMERICHOST);
    return text;
}

}  // namespace

int QuerySntp(const std::string& host, const SntpOptions& options, SntpResult& result) {
    result = SntpResult();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(options.Port);
    // An empty host fails here without a lookup; found stays null and is not touched, as the
    // branch below returns.
    const int resolved =
        host.empty() ? EAI_NONAME : ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        return Fail(result, kSntpErrResolve,
                    std::string("getaddrinfo: ") + ::gai_strerror(resolved));
    }
    const net::AddrInfoPtr addresses(found);
    const addrinfo& address = *addresses;
    result.Address = AddressText(address);
    // Non-blocking because poll can report a datagram that recv then drops, for instance for a bad
    // checksum; a blocking recv would hang past the deadline.
    UniqueFd fd(::socket(address.ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Fail(result, kSntpErrSocket, net::ErrnoText("socket", errno));
    // Connected: the system passes on only datagrams from the server's address and port.
    if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) != 0) {
        return Fail(result, kSntpErrConnect, net::ErrnoText("connect", errno));
    }

    std::array<uint8_t, kPacketSize> request{};
    request[0] = kVersion4Client;
    // A random transmit stamp, which the server's reply must echo as its originate stamp.
    if (::getrandom(request.data() + kTransmitAt, 8, 0) != 8) {
        return Fail(result, kSntpErrSocket, net::ErrnoText("getrandom", errno));
    }

    // Both limits start after the lookup, so GiveUpMs covers the exchange only and not the time
    // spent resolving.
    const net::Steady::time_point giveUp = net::DeadlineIn(options.GiveUpMs);
    net::Steady::time_point resend = net::DeadlineIn(options.ResendMs);
    bool resent = false;
    bool sendNow = true;
    for (;;) {
        if (sendNow) {
            // The resend carries the same stamp, so a late reply to the first request is still
            // accepted.
            if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(request.size())) {
                return Fail(result, kSntpErrSend, net::ErrnoText("send", errno));
            }
            sendNow = false;
        }
        // With ResendMs 1000 and GiveUpMs 3000 the first wait is 1000 ms and the second up to
        // 2000. Once resent, the resend deadline has passed and must be left out, or poll would
        // return at once and the loop would spin. If GiveUpMs is the smaller, no resend happens.
        const int wait = resent ? net::RemainingMs(giveUp)
                                : std::min(net::RemainingMs(resend), net::RemainingMs(giveUp));
        pollfd entry{fd.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Fail(result, kSntpErrNoReply, net::ErrnoText("poll", errno));
        if (ready == 0) {
            if (net::RemainingMs(giveUp) == 0) return Fail(result, kSntpErrNoReply, "no reply");
            if (!resent) {
                resent = true;
                sendNow = true;
            }
            continue;
        }
        std::array<uint8_t, 512> reply{};
        const ssize_t got = ::recv(fd.get(), reply.data(), reply.size(), 0);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            // An ICMP port unreachable comes back as a refused connection.
            if (errno == ECONNREFUSED) return Fail(result, kSntpErrSend, "port unreachable");
            return Fail(result, kSntpErrNoReply, net::ErrnoText("recv", errno));
        }
        // The length is tested first, so the fields compared and read below lie within what was
        // received. The low three bits are the mode: 0x24 & 0x07 is 4, a server's reply. A skipped
        // packet does not extend the deadline.
        if (static_cast<size_t>(got) < kPacketSize || (reply[0] & 0x07) != kModeServer ||
            std::memcmp(reply.data() + kOriginateAt, request.data() + kTransmitAt, 8) != 0) {
            continue;  // not the answer to this request
        }
        // Leap and Stratum are stored before the check, so a caller can still see them when the
        // server is not synchronised.
        result.Leap = reply[0] >> 6;
        result.Stratum = reply[1];
        // Stratum 16 is the unsynchronised one (the kiss code's 0 aside), whatever the leap
        // indicator says.
        if (result.Leap == 3 || result.Stratum == 0 || result.Stratum >= kStratumUnsynchronised) {
            return Fail(result, kSntpErrUnsynchronised, "server not synchronised");
        }
        const uint32_t seconds = Read32(reply.data() + kTransmitAt);
        // In units of 2^-32 second: 0x80000000 is half a second.
        result.Fraction = Read32(reply.data() + kTransmitAt + 4);
        // Seconds with the top bit clear belong to the era that begins in 2036.
        const uint64_t ntp = (seconds & 0x80000000U) != 0 ? seconds : seconds + (1ULL << 32);
        result.Seconds = static_cast<time_t>(ntp - kNtpToUnix);
        result.Code = 0;
        return 0;
    }
}

}  // namespace tw::platform::ntp
