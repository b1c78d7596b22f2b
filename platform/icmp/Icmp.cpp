#include "platform/icmp/Icmp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/net/AddrInfo.h"

namespace tw::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint8_t kEchoRequestV4 = 8;
constexpr uint8_t kEchoReplyV4 = 0;
constexpr uint8_t kEchoRequestV6 = 128;
constexpr uint8_t kEchoReplyV6 = 129;
constexpr size_t kIcmpHeaderSize = 8;
constexpr size_t kIpv6HeaderSize = 40;
constexpr size_t kReceiveBufferSize = 65536 + 1024;

std::string ErrnoText(const char* call, int error) {
    char buffer[128];
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return std::string(call) + ": " + text;
}

// Raw sockets see every ICMP packet of the host, so each pinger of the process needs an
// identifier of its own; the start is spread by the process id so that two processes rarely
// meet.
uint16_t NextRawIdentifier() {
    static std::atomic<uint32_t> next{static_cast<uint32_t>(getpid()) * 40503u};
    return static_cast<uint16_t>(next.fetch_add(1) & 0xFFFF);
}

uint16_t Checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2 != 0) sum += static_cast<uint32_t>(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void Write16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value & 0xFF);
}

// The address that was pinged, in the form the socket calls take.
struct Target {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

bool SameHost(const Target& target, const void* address, int family) {
    if (family != target.family) return false;
    if (family == AF_INET) {
        const auto* want = reinterpret_cast<const sockaddr_in*>(&target.address);
        return std::memcmp(&want->sin_addr, address, sizeof(in_addr)) == 0;
    }
    const auto* want = reinterpret_cast<const sockaddr_in6*>(&target.address);
    return std::memcmp(&want->sin6_addr, address, sizeof(in6_addr)) == 0;
}

bool SameHost(const Target& target, const sockaddr_storage& from) {
    if (from.ss_family == AF_INET) {
        return SameHost(target, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, AF_INET);
    }
    if (from.ss_family == AF_INET6) {
        return SameHost(target, &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, AF_INET6);
    }
    return false;
}

std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address == nullptr) return {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

// Host names and literal addresses: letters, digits and . - _ : % (IPv6 zones); brackets
// around an IPv6 literal are taken off.
bool IsHostText(const std::string& host) {
    if (host.empty() || host.size() > 255) return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':' ||
                        c == '%';
        if (!ok) return false;
    }
    return true;
}

int32_t Resolve(std::string host, Target& target, std::string& detail) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (!IsHostText(host)) return kIcmpErrInvalidHost;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc == EAI_NONAME) {
        hints.ai_flags = 0;
        rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    }
    const net::AddrInfoPtr addresses(found);
    if (rc != 0 || found == nullptr) {
        detail = std::string("getaddrinfo: ") + gai_strerror(rc);
        return kIcmpErrResolve;
    }
    int32_t code = kIcmpErrResolve;
    for (const addrinfo* ai = addresses.get(); ai != nullptr; ai = ai->ai_next) {
        if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) &&
            ai->ai_addrlen <= sizeof target.address) {
            std::memcpy(&target.address, ai->ai_addr, ai->ai_addrlen);
            target.length = ai->ai_addrlen;
            target.family = ai->ai_family;
            code = kIcmpOk;
            break;
        }
    }
    return code;
}

int32_t UnreachableV4(uint8_t code) {
    switch (code) {
        case 0:
        case 11:
            return kIcmpErrNetUnreachable;
        case 2:
            return kIcmpErrProtocolUnreachable;
        case 3:
            return kIcmpErrPortUnreachable;
        case 4:
            return kIcmpErrFragmentationNeeded;
        case 5:
            return kIcmpErrSourceRouteFailed;
        case 6:
            return kIcmpErrNetUnknown;
        case 7:
            return kIcmpErrHostUnknown;
        case 9:
        case 10:
        case 13:
            return kIcmpErrProhibited;
        case 14:
        case 15:
            return kIcmpErrPrecedence;
        default:
            return kIcmpErrHostUnreachable;
    }
}

// The code of an ICMP error message; 0 for a type that is no error of an echo request.
int32_t ErrorCodeV4(uint8_t type, uint8_t code) {
    switch (type) {
        case 3:
            return UnreachableV4(code);
        case 4:
            return kIcmpErrSourceQuench;
        case 11:
            return code == 1 ? kIcmpErrReassemblyExceeded : kIcmpErrTtlExceeded;
        case 12:
            return kIcmpErrParameterProblem;
        default:
            return 0;
    }
}

int32_t ErrorCodeV6(uint8_t type, uint8_t code) {
    switch (type) {
        case ICMP6_DST_UNREACH:
            switch (code) {
                case 0:
                case 2:
                    return kIcmpErrNetUnreachable;
                case 1:
                case 5:
                case 6:
                    return kIcmpErrProhibited;
                case 4:
                    return kIcmpErrPortUnreachable;
                default:
                    return kIcmpErrHostUnreachable;
            }
        case ICMP6_PACKET_TOO_BIG:
            return kIcmpErrPacketTooBig;
        case ICMP6_TIME_EXCEEDED:
            return code == 1 ? kIcmpErrReassemblyExceeded : kIcmpErrTtlExceeded;
        case ICMP6_PARAM_PROB:
            return kIcmpErrParameterProblem;
        default:
            return 0;
    }
}

int32_t SendErrorCode(int error) {
    switch (error) {
        case ENETUNREACH:
            return kIcmpErrNetUnreachable;
        case EHOSTUNREACH:
            return kIcmpErrHostUnreachable;
        case EMSGSIZE:
            return kIcmpErrPacketTooBig;
        default:
            return kIcmpErrSend;
    }
}

}  // namespace

// ---- Sockets ---------------------------------------------------------------------------------

struct IcmpPinger::Socket {
    explicit Socket(int f) : family(f) {}
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // 0 when open (or already), else the code with the reason in detail.
    int32_t Open(IcmpSocketMode mode, std::string& detail);
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    const int family;
    int fd = -1;
    bool raw = false;
    std::vector<uint8_t> buffer;
};

int32_t IcmpPinger::Socket::Open(IcmpSocketMode mode, std::string& detail) {
    if (fd >= 0) return kIcmpOk;
    const int protocol =
        family == AF_INET ? static_cast<int>(IPPROTO_ICMP) : static_cast<int>(IPPROTO_ICMPV6);
    int datagramError = 0;
    if (mode != IcmpSocketMode::Raw) {
        fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
        if (fd < 0) datagramError = errno;
        raw = false;
    }
    if (fd < 0 && mode != IcmpSocketMode::Datagram) {
        fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
        raw = true;
        if (fd < 0) {
            const int rawError = errno;
            detail = ErrnoText("socket(SOCK_RAW)", rawError);
            if (datagramError != 0)
                detail = ErrnoText("socket(SOCK_DGRAM)", datagramError) + "; " + detail;
            return rawError == EAFNOSUPPORT ? kIcmpErrNoIpv6 : kIcmpErrNoSocket;
        }
    } else if (fd < 0) {
        detail = ErrnoText("socket(SOCK_DGRAM)", datagramError);
        return datagramError == EAFNOSUPPORT ? kIcmpErrNoIpv6 : kIcmpErrNoSocket;
    }

    const int on = 1;
    if (family == AF_INET) {
        setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        if (raw) {
            // Only echo replies and the errors that may concern a request reach the socket.
            icmp_filter filter{};
            filter.data = ~((1u << kEchoReplyV4) | (1u << 3) | (1u << 4) | (1u << 11) | (1u << 12));
            setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        } else {
            // ICMP errors of a datagram socket come through its error queue.
            setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
        }
    } else {
        setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
        if (raw) {
            icmp6_filter filter;
            ICMP6_FILTER_SETBLOCKALL(&filter);
            ICMP6_FILTER_SETPASS(kEchoReplyV6, &filter);
            ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &filter);
            ICMP6_FILTER_SETPASS(ICMP6_PACKET_TOO_BIG, &filter);
            ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
            ICMP6_FILTER_SETPASS(ICMP6_PARAM_PROB, &filter);
            setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        } else {
            setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        }
    }
    buffer.resize(kReceiveBufferSize);
    return kIcmpOk;
}

IcmpPinger::IcmpPinger(IcmpSocketMode mode)
    : m_v4(std::make_unique<Socket>(AF_INET)),
      m_v6(std::make_unique<Socket>(AF_INET6)),
      m_mode(mode),
      m_rawIdentifier(NextRawIdentifier()) {}

IcmpPinger::~IcmpPinger() = default;

IcmpPinger::Socket& IcmpPinger::SocketFor(int family) { return family == AF_INET ? *m_v4 : *m_v6; }

// ---- One ping --------------------------------------------------------------------------------

namespace {

// What one received message was, for the request with this identifier and sequence.
struct Received {
    enum Kind { Unrelated, Reply, Error } kind = Unrelated;
    int32_t code = 0;
    int32_t ttl = 0;
    std::string from;
};

// The echo request's header and data as they come back in an error or a reply.
bool IsOurRequest(const uint8_t* icmp, size_t length, uint8_t requestType, bool checkId,
                  uint16_t id, uint16_t sequence) {
    if (length < kIcmpHeaderSize || icmp[0] != requestType) return false;
    if (checkId && Read16(icmp + 4) != id) return false;
    return Read16(icmp + 6) == sequence;
}

// A raw socket's ICMP error: the offending datagram's header names the target, and its first
// eight bytes of ICMP our request.
bool IsErrorForUs(const uint8_t* inner, size_t length, int family, const Target& target,
                  uint16_t id, uint16_t sequence) {
    if (family == AF_INET) {
        if (length < 20) return false;
        const size_t ihl = static_cast<size_t>(inner[0] & 0x0F) * 4;
        if (ihl < 20 || length < ihl + kIcmpHeaderSize || inner[9] != IPPROTO_ICMP) return false;
        if (!SameHost(target, inner + 16, AF_INET)) return false;
        return IsOurRequest(inner + ihl, length - ihl, kEchoRequestV4, true, id, sequence);
    }
    if (length < kIpv6HeaderSize + kIcmpHeaderSize || inner[6] != IPPROTO_ICMPV6) return false;
    if (!SameHost(target, inner + 24, AF_INET6)) return false;
    return IsOurRequest(inner + kIpv6HeaderSize, length - kIpv6HeaderSize, kEchoRequestV6, true, id,
                        sequence);
}

int32_t HopLimit(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL;
        const bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT;
        if ((v4 || v6) && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int value = 0;
            std::memcpy(&value, CMSG_DATA(c), sizeof value);
            return value;
        }
    }
    return 0;
}

}  // namespace

IcmpPingResult IcmpPinger::Ping(const std::string& host, const IcmpPingOptions& options) {
    IcmpPingResult result;
    if (options.DataSize < 0 || options.DataSize > kIcmpMaxDataSize) {
        result.Code = kIcmpErrPacketSize;
        return result;
    }
    if (options.Ttl < 0 || options.Ttl > 255) {
        result.Code = kIcmpErrTtl;
        return result;
    }
    Target target;
    result.Code = Resolve(host, target, result.Detail);
    if (result.Code != kIcmpOk) return result;
    result.Address = AddressText(reinterpret_cast<const sockaddr*>(&target.address));

    Socket& socket = SocketFor(target.family);
    result.Code = socket.Open(m_mode, result.Detail);
    if (result.Code != kIcmpOk) return result;
    result.Raw = socket.raw;
    const bool v4 = target.family == AF_INET;

    const int ttl = options.Ttl > 0 ? options.Ttl : -1;  // -1: the system's default
    if (v4) {
        setsockopt(socket.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    } else {
        setsockopt(socket.fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
    }

    // ---- The request: header, then the data pattern of the classic ping ----------------
    const uint16_t sequence = ++m_sequence;
    const uint16_t id = m_rawIdentifier;  // a datagram socket puts its own
    std::vector<uint8_t> request(kIcmpHeaderSize + static_cast<size_t>(options.DataSize));
    request[0] = v4 ? kEchoRequestV4 : kEchoRequestV6;
    Write16(&request[4], id);
    Write16(&request[6], sequence);
    for (size_t i = kIcmpHeaderSize; i < request.size(); ++i) {
        request[i] = static_cast<uint8_t>('a' + (i - kIcmpHeaderSize) % 23);
    }
    // The kernel computes the ICMPv6 checksum and that of a datagram socket.
    if (v4) Write16(&request[2], Checksum(request.data(), request.size()));

    const SteadyClock::time_point sent = SteadyClock::now();
    const SteadyClock::time_point deadline =
        sent + std::chrono::milliseconds(options.TimeoutMs > 0 ? options.TimeoutMs : 0);
    if (::sendto(socket.fd, request.data(), request.size(), 0,
                 reinterpret_cast<const sockaddr*>(&target.address), target.length) < 0) {
        const int error = errno;
        result.Detail = ErrnoText("sendto", error);
        result.Code = SendErrorCode(error);
        if (error == EBADF || error == ENOTSOCK) socket.Close();
        return result;
    }
    const auto elapsedUs = [&sent] {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - sent)
                .count());
    };

    // ---- Wait for the answer that belongs to this request ----------------------------------
    const uint8_t replyType = v4 ? kEchoReplyV4 : kEchoReplyV6;
    const uint8_t requestType = v4 ? kEchoRequestV4 : kEchoRequestV6;
    // A reply with our identifier and sequence but other data: on a raw socket it may be the
    // answer to another program's request that chose the same identifier, so the wait goes on.
    bool foreignData = false;
    for (;;) {
        const SteadyClock::time_point now = SteadyClock::now();
        const auto left = now < deadline ? deadline - now : SteadyClock::duration::zero();
        const auto leftNs = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec wait{static_cast<time_t>(leftNs / 1000000000),
                      static_cast<long>(leftNs % 1000000000)};
        pollfd watch{socket.fd, POLLIN, 0};
        const int ready = ::ppoll(&watch, 1, &wait, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            result.Detail = ErrnoText("ppoll", errno);
            result.Code = kIcmpErrGeneral;
            return result;
        }
        if (ready == 0) {
            result.Code = foreignData ? kIcmpErrDataMismatch : kIcmpErrTimeout;
            result.DurationUs = elapsedUs();
            return result;
        }

        Received got;
        sockaddr_storage from{};
        alignas(cmsghdr) uint8_t control[512];
        iovec io{socket.buffer.data(), socket.buffer.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;

        if ((watch.revents & POLLERR) != 0 && !socket.raw) {
            // A datagram socket's ICMP error: the queued copy of our request, its destination
            // in the name and the error with the router's address in the control data.
            const ssize_t n = ::recvmsg(socket.fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
            if (n < 0) {
                // A pending error without a queued message: taking it ends the POLLERR.
                int pending = 0;
                socklen_t size = sizeof pending;
                getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &pending, &size);
                continue;
            }
            const sock_extended_err* error = nullptr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
                    (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
                    error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
                }
            }
            if (error == nullptr || !SameHost(target, from) ||
                !IsOurRequest(socket.buffer.data(), static_cast<size_t>(n), requestType, false, 0,
                              sequence)) {
                continue;
            }
            got.kind = Received::Error;
            if (error->ee_origin == SO_EE_ORIGIN_ICMP) {
                got.code = ErrorCodeV4(error->ee_type, error->ee_code);
            } else if (error->ee_origin == SO_EE_ORIGIN_ICMP6) {
                got.code = ErrorCodeV6(error->ee_type, error->ee_code);
            } else {
                got.code = SendErrorCode(static_cast<int>(error->ee_errno));
                if (got.code == kIcmpErrSend) got.code = kIcmpErrGeneral;
            }
            if (got.code == 0) continue;
            got.from = AddressText(SO_EE_OFFENDER(error));
        } else {
            const ssize_t n = ::recvmsg(socket.fd, &message, MSG_DONTWAIT);
            if (n < 0) continue;
            const uint8_t* icmp = socket.buffer.data();
            size_t length = static_cast<size_t>(n);
            int32_t ttl = HopLimit(message);
            if (socket.raw && v4) {
                // A raw IPv4 socket hands over the IP header too.
                const size_t ihl = length >= 20 ? static_cast<size_t>(icmp[0] & 0x0F) * 4 : 0;
                if (ihl < 20 || length < ihl + kIcmpHeaderSize) continue;
                ttl = icmp[8];
                icmp += ihl;
                length -= ihl;
            }
            if (length < kIcmpHeaderSize) continue;
            if (icmp[0] == replyType) {
                if (!SameHost(target, from) ||
                    !IsOurRequest(icmp, length, replyType, socket.raw, id, sequence)) {
                    continue;
                }
                got.kind = Received::Reply;
                got.ttl = ttl;
                const bool sameData =
                    length == request.size() &&
                    std::memcmp(icmp + kIcmpHeaderSize, request.data() + kIcmpHeaderSize,
                                request.size() - kIcmpHeaderSize) == 0;
                if (!sameData && socket.raw) {
                    foreignData = true;
                    continue;
                }
                got.code = sameData ? kIcmpOk : kIcmpErrDataMismatch;
            } else if (socket.raw) {
                got.code = v4 ? ErrorCodeV4(icmp[0], icmp[1]) : ErrorCodeV6(icmp[0], icmp[1]);
                if (got.code == 0 || !IsErrorForUs(icmp + kIcmpHeaderSize, length - kIcmpHeaderSize,
                                                   target.family, target, id, sequence)) {
                    continue;
                }
                got.kind = Received::Error;
            } else {
                continue;
            }
            got.from = AddressText(reinterpret_cast<const sockaddr*>(&from));
        }

        result.Code = got.code;
        result.DurationUs = elapsedUs();
        result.Ttl = got.kind == Received::Reply ? got.ttl : 0;
        result.From = got.from;
        return result;
    }
}

}  // namespace tw::platform
