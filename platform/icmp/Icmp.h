// ICMP echo ("ping") over IPv4 and IPv6: an ICMP datagram socket where the system allows it
// (net.ipv4.ping_group_range), else a raw socket (CAP_NET_RAW). Replies and ICMP errors are
// matched by identifier, sequence and address, so that many pingers may run at once; a raw
// socket's kernel filter keeps other identifiers' replies out of its queue. Results are the
// error catalogue's codes of the ICMP range. One IcmpPinger per thread: it keeps its sockets
// between pings and is not safe to share; different pingers are independent. A host name is
// looked up on a helper thread within the ping's time-out; a lookup that runs past it is left
// to finish on its own.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw::platform {

// Result codes of a ping.
inline constexpr int32_t kIcmpOk = 0;
inline constexpr int32_t kIcmpErrNoSocket = 22950;     // neither socket may be opened
inline constexpr int32_t kIcmpErrInvalidHost = 22951;  // empty or not a host name
inline constexpr int32_t kIcmpErrResolve = 22952;      // the name does not resolve
inline constexpr int32_t kIcmpErrTryAgain = 11002;     // the name server failed for now
inline constexpr int32_t kIcmpErrSend = 22953;
inline constexpr int32_t kIcmpErrTimeout = 22954;
inline constexpr int32_t kIcmpErrPacketSize = 22955;
inline constexpr int32_t kIcmpErrTtl = 22956;
inline constexpr int32_t kIcmpErrDataMismatch = 22959;
inline constexpr int32_t kIcmpErrNetUnreachable = 22960;
inline constexpr int32_t kIcmpErrHostUnreachable = 22961;
inline constexpr int32_t kIcmpErrProtocolUnreachable = 22962;
inline constexpr int32_t kIcmpErrPortUnreachable = 22963;
inline constexpr int32_t kIcmpErrFragmentationNeeded = 22964;
inline constexpr int32_t kIcmpErrSourceRouteFailed = 22965;
inline constexpr int32_t kIcmpErrNetUnknown = 22966;
inline constexpr int32_t kIcmpErrHostUnknown = 22967;
inline constexpr int32_t kIcmpErrProhibited = 22970;
inline constexpr int32_t kIcmpErrPrecedence = 22972;
inline constexpr int32_t kIcmpErrTtlExceeded = 22980;
inline constexpr int32_t kIcmpErrReassemblyExceeded = 22981;
inline constexpr int32_t kIcmpErrParameterProblem = 22982;
inline constexpr int32_t kIcmpErrSourceQuench = 22983;
inline constexpr int32_t kIcmpErrPacketTooBig = 22987;
inline constexpr int32_t kIcmpErrGeneral = 22991;
inline constexpr int32_t kIcmpErrNoIpv6 = 22993;

// The largest data size of one request.
inline constexpr int32_t kIcmpMaxDataSize = 65500;
inline constexpr int32_t kIcmpDefaultDataSize = 32;

enum class IcmpSocketMode {
    Auto,      // datagram socket, else raw
    Datagram,  // datagram socket only
    Raw,       // raw socket only
};

struct IcmpPingOptions {
    int32_t Ttl = 0;                          // 1 to 255; 0: the system's default
    int32_t DataSize = kIcmpDefaultDataSize;  // 0 to kIcmpMaxDataSize
    int32_t TimeoutMs = 5000;                 // below 0 counts as 0
};

struct IcmpPingResult {
    int32_t Code = kIcmpOk;
    uint32_t DurationUs = 0;  // send to reply, also for an ICMP error
    int32_t Ttl = 0;          // of the echo reply, 0 when unknown
    std::string Address;      // the numeric address pinged, "" when not resolved
    std::string From;         // who answered: the host, or the router that sent an error
    bool Raw = false;         // a raw socket carried the ping
    std::string Detail;       // the failing call and errno text for socket failures
};

// A host name's lookup: getaddrinfo's result code (0 or an EAI_ code) and the addresses found.
struct IcmpLookupResult {
    int Error = 0;
    std::vector<sockaddr_storage> Addresses;  // AF_INET and AF_INET6 ones are used
};

// Looks a host name up. Runs on a helper thread and may outlive the pinger that started it, so
// it holds nothing the pinger owns. Empty: getaddrinfo.
using IcmpLookup = std::function<IcmpLookupResult(const std::string& host)>;

// Lets only echo replies with this identifier, and ICMP errors about echo requests with it,
// reach a raw ICMP socket of this family; 0 when attached, else errno.
int IcmpAttachIdentifierFilter(int fd, int family, uint16_t identifier);

class IcmpPinger {
public:
    explicit IcmpPinger(IcmpSocketMode mode = IcmpSocketMode::Auto, IcmpLookup lookup = {});
    ~IcmpPinger();
    IcmpPinger(const IcmpPinger&) = delete;
    IcmpPinger& operator=(const IcmpPinger&) = delete;

    // One echo request to host (a literal address or a name, looked up through the lookup)
    // and the wait for its answer; the time-out bounds the lookup and the wait together.
    IcmpPingResult Ping(const std::string& host, const IcmpPingOptions& options);

private:
    struct Socket;
    Socket& SocketFor(int family);

    std::unique_ptr<Socket> m_v4;
    std::unique_ptr<Socket> m_v6;
    IcmpSocketMode m_mode;
    IcmpLookup m_lookup;
    uint16_t m_rawIdentifier;  // the identifier of this pinger's requests on raw sockets
    uint16_t m_sequence = 0;
};

}  // namespace tw::platform
