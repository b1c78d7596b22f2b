#include "platform/icmp/Icmp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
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
// Asked of SO_RCVBUF (the kernel doubles it): room for two of the largest replies.
constexpr int kSocketReceiveBuffer = 2 * static_cast<int>(kReceiveBufferSize);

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

IcmpLookupResult SystemLookup(const std::string& host) {
    IcmpLookupResult result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    result.Error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    for (const addrinfo* ai = result.Error == 0 ? found : nullptr; ai != nullptr;
         ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage address{};
        std::memcpy(&address, ai->ai_addr, ai->ai_addrlen);
        result.Addresses.push_back(address);
    }
    if (found != nullptr) freeaddrinfo(found);
    return result;
}

// A lookup on its helper thread. The thread owns a share, so that a ping that stops waiting
// leaves it nothing freed to touch.
struct PendingLookup {
    std::mutex mutex;  // guards done and result
    std::condition_variable finished;
    bool done = false;
    IcmpLookupResult result;
};

// The lookup's code (0, kIcmpErrTimeout when it did not end by the deadline, kIcmpErrGeneral
// when no thread could run it) and its result.
int32_t LookUpBy(const IcmpLookup& lookup, const std::string& host,
                 SteadyClock::time_point deadline, IcmpLookupResult& out, std::string& detail) {
    auto pending = std::make_shared<PendingLookup>();
    try {
        std::thread([pending, lookup, host] {
            IcmpLookupResult result;
            try {
                result = lookup(host);
            } catch (...) {
                result = IcmpLookupResult();
                result.Error = EAI_FAIL;
            }
            std::lock_guard<std::mutex> guard(pending->mutex);
            pending->result = std::move(result);
            pending->done = true;
            pending->finished.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        detail = std::string("lookup thread: ") + e.what();
        return kIcmpErrGeneral;
    }
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->finished.wait_until(lock, deadline, [&pending] { return pending->done; })) {
        detail = "getaddrinfo: no answer within the time-out";
        return kIcmpErrTimeout;
    }
    out = std::move(pending->result);
    return kIcmpOk;
}

bool UseAddress(const sockaddr_storage& address, Target& target) {
    if (address.ss_family == AF_INET) {
        target.length = sizeof(sockaddr_in);
    } else if (address.ss_family == AF_INET6) {
        target.length = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    std::memcpy(&target.address, &address, target.length);
    target.family = address.ss_family;
    return true;
}

int32_t Resolve(std::string host, const IcmpLookup& lookup, SteadyClock::time_point deadline,
                Target& target, std::string& detail) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (!IsHostText(host)) return kIcmpErrInvalidHost;
    // A literal address never waits on a name server.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    IcmpLookupResult result;
    result.Error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result.Error == 0 && found != nullptr && found->ai_addrlen <= sizeof(sockaddr_storage)) {
        sockaddr_storage address{};
        std::memcpy(&address, found->ai_addr, found->ai_addrlen);
        result.Addresses.push_back(address);
    }
    if (found != nullptr) freeaddrinfo(found);
    if (result.Error == EAI_NONAME) {
        const int32_t code = LookUpBy(lookup, host, deadline, result, detail);
        if (code != kIcmpOk) return code;
    }
    if (result.Error != 0) {
        detail = std::string("getaddrinfo: ") + gai_strerror(result.Error);
        return result.Error == EAI_AGAIN ? kIcmpErrTryAgain : kIcmpErrResolve;
    }
    for (const sockaddr_storage& address : result.Addresses) {
        if (UseAddress(address, target)) return kIcmpOk;
    }
    return kIcmpErrResolve;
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

// ---- The identifier filter -------------------------------------------------------------------

// Every raw ICMP socket of the host gets a copy of every echo reply: without this filter other
// programs' replies fill the socket's queue and its own reply is dropped. An IPv4 raw socket's
// packet starts with the IP header, an IPv6 one's with the ICMPv6 header. An error carries the
// offending IP header and the first eight bytes of its ICMP message.
int IcmpAttachIdentifierFilter(int fd, int family, uint16_t identifier) {
    std::vector<sock_filter> code;
    if (family == AF_INET) {
        code = {
            BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),  // X = the IP header's length
            BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),   // the ICMP type
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kEchoReplyV4, 0, 2),
            BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                    // a reply's identifier
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 11, 12),  // accept, reject
            // The errors about a request: unreachable, source quench, time exceeded, parameter.
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 3, 3, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 4, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 11, 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 12, 0, 8),  // else reject
            // X = both IP headers' lengths, then the embedded request's identifier.
            BPF_STMT(BPF_LD | BPF_B | BPF_IND, kIcmpHeaderSize),
            BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0F),
            BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2),
            BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),
            BPF_STMT(BPF_MISC | BPF_TAX, 0),
            BPF_STMT(BPF_LD | BPF_H | BPF_IND, kIcmpHeaderSize + 4),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
            BPF_STMT(BPF_RET | BPF_K, 0),
        };
    } else if (family == AF_INET6) {
        code = {
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),  // the ICMPv6 type
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kEchoReplyV6, 0, 2),
            BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),                  // a reply's identifier
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 3, 4),  // accept, reject
            BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 128, 3, 0),         // no error: reject
            // An error: the request's identifier behind the embedded IPv6 header.
            BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kIcmpHeaderSize + kIpv6HeaderSize + 4),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
            BPF_STMT(BPF_RET | BPF_K, 0),
        };
    } else {
        return EAFNOSUPPORT;
    }
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) return errno;
    return 0;
}

// ---- Sockets ---------------------------------------------------------------------------------

struct IcmpPinger::Socket {
    explicit Socket(int f) : family(f) {}
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // 0 when open (or already), else the code with the reason in detail. A raw socket lets
    // through only what concerns requests with this identifier.
    int32_t Open(IcmpSocketMode mode, uint16_t identifier, std::string& detail);
    // Drops what is queued: late answers to earlier requests.
    void Drain();
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        ttlSet = false;
        answered = false;
    }
    // The hop limit of the requests: set on the socket only when it changes.
    void SetTtl(int ttl) {
        if (ttlSet && ttl == appliedTtl) return;
        const int rc = family == AF_INET
                           ? setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl)
                           : setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
        ttlSet = rc == 0;
        appliedTtl = ttl;
    }

    const int family;
    int fd = -1;
    bool raw = false;
    bool ttlSet = false;
    int appliedTtl = 0;
    // The last ping took its own answer: anything queued since is at most a duplicate, which
    // the next ping passes over as it does any packet not its own, so no drain is needed.
    bool answered = false;
    std::vector<uint8_t> buffer;
};

int32_t IcmpPinger::Socket::Open(IcmpSocketMode mode, uint16_t identifier, std::string& detail) {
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
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketReceiveBuffer, sizeof kSocketReceiveBuffer);
    // Without the filter the pinger still picks its answers, but may lose them to others'.
    if (raw) IcmpAttachIdentifierFilter(fd, family, identifier);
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

void IcmpPinger::Socket::Drain() {
    // Bounded, so that a queue that fills as fast as it is read cannot hold the ping.
    for (size_t i = 0; i < 4096; ++i) {
        if (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC) < 0) break;
    }
    if (raw) return;
    for (size_t i = 0; i < 4096; ++i) {
        if (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_ERRQUEUE) < 0) break;
    }
}

IcmpPinger::IcmpPinger(IcmpSocketMode mode, IcmpLookup lookup)
    : m_v4(std::make_unique<Socket>(AF_INET)),
      m_v6(std::make_unique<Socket>(AF_INET6)),
      m_mode(mode),
      m_lookup(lookup ? std::move(lookup) : IcmpLookup(SystemLookup)),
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
    const SteadyClock::time_point deadline =
        SteadyClock::now() +
        std::chrono::milliseconds(options.TimeoutMs > 0 ? options.TimeoutMs : 0);
    Target target;
    result.Code = Resolve(host, m_lookup, deadline, target, result.Detail);
    if (result.Code != kIcmpOk) return result;
    result.Address = AddressText(reinterpret_cast<const sockaddr*>(&target.address));

    Socket& socket = SocketFor(target.family);
    result.Code = socket.Open(m_mode, m_rawIdentifier, result.Detail);
    if (result.Code != kIcmpOk) return result;
    result.Raw = socket.raw;
    // Late answers of a ping that went without its own answer are dropped first.
    if (!socket.answered) socket.Drain();
    socket.answered = false;
    const bool v4 = target.family == AF_INET;

    socket.SetTtl(options.Ttl > 0 ? options.Ttl : -1);  // -1: the system's default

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

        socket.answered = true;
        result.Code = got.code;
        result.DurationUs = elapsedUs();
        result.Ttl = got.kind == Received::Reply ? got.ttl : 0;
        result.From = got.from;
        return result;
    }
}

}  // namespace tw::platform
