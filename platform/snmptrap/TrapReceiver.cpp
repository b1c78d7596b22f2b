/*
 * Listens for traps on a UDP socket and decodes them into one form for both versions. Start binds
 * the socket, Poll takes waiting datagrams without blocking and passes each to DecodeTrapDatagram,
 * and Stop closes it. The decoder checks the message in layers and gives v1 traps a trap OID
 * binding like that of v2c. Start, Poll and Stop work on the same members and take no lock of
 * their own.
 */
#include "platform/snmptrap/TrapReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/snmptrap/SnmpHandles.h"
#include "platform/snmptrap/SnmpValueText.h"

namespace tw::platform::snmptrap {

namespace {

// True when the BER element at data is a constructed sequence that fills exactly size bytes.
bool IsWholeSequence(u_char* data, size_t size) {
    // Goes in as the bytes available and comes back as the length of the content.
    size_t length = size;
    u_char type = 0;
    const u_char* content = Snmp().AsnParseHeader(data, &length, &type);
    if (content == nullptr) return false;
    // Any constructed tag will do, because the check serves the outer message and also the PDU
    // inside it, whose tag is not SEQUENCE.
    if (type != (ASN_SEQUENCE | ASN_CONSTRUCTOR) && (type & ASN_CONSTRUCTOR) == 0) return false;
    // Header and content must add up to the whole: 2 header bytes and 40 of content fit a size of
    // 42, and a trailing byte fails.
    return static_cast<size_t>(content - data) + length == size;
}

std::string NumericAddress(const sockaddr_storage& from) {
    // Stays empty for other address families.
    char text[INET6_ADDRSTRLEN] = "";
    if (from.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else if (from.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(from);
        // An IPv6 socket may report an IPv4 sender in mapped form; writing the last four bytes
        // dotted gives that sender the same text as on an IPv4 socket.
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        }
    }
    return text;
}

}  // namespace

std::string V1TrapOid(const std::string& enterprise, int32_t genericTrap, int32_t specificTrap) {
    // Generic trap 0 becomes snmpTraps.1. Every number outside 0 to 5, not just 6, is treated as
    // enterprise-specific.
    if (genericTrap >= 0 && genericTrap <= 5) {
        return std::string(kSnmpTrapsName) + "." + std::to_string(genericTrap + 1);
    }
    // An OID component is unsigned; a negative number from a broken sender keeps its bits.
    const std::string specific = std::to_string(static_cast<uint32_t>(specificTrap));
    // With enterprise 1.3.6.1.4.1.99999 and specific 5 the result is 1.3.6.1.4.1.99999.0.5; a
    // specific of -1 ends in 4294967295.
    return enterprise.empty() ? "0." + specific : enterprise + ".0." + specific;
}

TrapDecodeResult DecodeTrapDatagram(const uint8_t* data, size_t size, const std::string& community,
                                    ReceivedTrap& out) {
    // The result tells which check failed first: structure and version, then the kind of PDU, then
    // the community. So a request with a wrong community is NotTrap. out is written only after all
    // checks have passed.
    if (data == nullptr || size == 0 || size > kTrapMaxDatagramSize) {
        return TrapDecodeResult::Broken;
    }
    std::string unloaded;
    // The decoder can run without a started receiver, so it sees to the library itself before
    // using Snmp().
    if (NetSnmp(unloaded) == nullptr) return TrapDecodeResult::Broken;
    // net-snmp's parsers take writable buffers.
    std::vector<u_char> message(data, data + size);
    if (!IsWholeSequence(message.data(), size)) return TrapDecodeResult::Broken;

    // Holds the message size on entry and, after the parse, the bytes left behind the community,
    // which are the PDU. receivedLength likewise changes from capacity to actual length.
    size_t rest = size;
    u_char received[COMMUNITY_MAX_LEN];
    size_t receivedLength = sizeof received;
    long version = -1;
    u_char* pduStart =
        Snmp().ComstrParse(message.data(), &rest, received, &receivedLength, &version);
    if (pduStart == nullptr || rest == 0) return TrapDecodeResult::Broken;
    // SNMPv3 messages end here.
    if (version != SNMP_VERSION_1 && version != SNMP_VERSION_2c) return TrapDecodeResult::Broken;
    if (!IsWholeSequence(pduStart, rest)) return TrapDecodeResult::Broken;

    // From calloc because PduFree ends in free, and zeroed so that a PDU whose parsing stops
    // halfway can still be released.
    PduPtr pdu(static_cast<netsnmp_pdu*>(calloc(1, sizeof(netsnmp_pdu))));
    if (!pdu) return TrapDecodeResult::Broken;
    pdu->version = version;
    size_t pduLength = rest;
    if (Snmp().PduParse(pdu.get(), pduStart, &pduLength) != SNMPERR_SUCCESS) {
        return TrapDecodeResult::Broken;
    }
    // The command has to match the version. An inform, which expects an answer, is not counted as
    // a trap.
    const bool isTrap = (version == SNMP_VERSION_1 && pdu->command == SNMP_MSG_TRAP) ||
                        (version == SNMP_VERSION_2c && pdu->command == SNMP_MSG_TRAP2);
    if (!isTrap) return TrapDecodeResult::NotTrap;
    // An empty community accepts every sender. Lengths are compared first, which bounds the memcmp
    // and keeps a mere prefix from matching.
    if (!community.empty() && (receivedLength != community.size() ||
                               std::memcmp(received, community.data(), receivedLength) != 0)) {
        return TrapDecodeResult::WrongCommunity;
    }

    // On the wire v1 is 0 and v2c is 1; callers get 1 and 2.
    out.Version = version == SNMP_VERSION_1 ? 1 : 2;
    out.Variables.clear();
    std::string enterprise;
    // A v1 PDU carries its trap identity in header fields, so it is turned into bindings: the trap
    // OID before the sent variables, the enterprise after them.
    if (version == SNMP_VERSION_1) {
        enterprise = FormatOid(pdu->enterprise, pdu->enterprise_length);
        out.Variables.push_back({kSnmpTrapOidName, ASN_OBJECT_ID,
                                 V1TrapOid(enterprise, static_cast<int32_t>(pdu->trap_type),
                                           static_cast<int32_t>(pdu->specific_type))});
    }
    for (const netsnmp_variable_list* variable = pdu->variables; variable != nullptr;
         variable = variable->next_variable) {
        out.Variables.push_back(
            {FormatVariableOid(*variable), variable->type, FormatVariableValue(*variable)});
    }
    if (version == SNMP_VERSION_1) {
        // Moved only here, since V1TrapOid above still read it.
        out.Variables.push_back({kSnmpTrapEnterpriseName, ASN_OBJECT_ID, std::move(enterprise)});
    }
    return TrapDecodeResult::Trap;
}

// ---- The receiver ----------------------------------------------------------------------------

TrapReceiver::~TrapReceiver() { Stop(); }

int32_t TrapReceiver::Start(const std::string& address, uint16_t port, const std::string& community,
                            std::string& error) {
    error.clear();
    // The same address and port keep the open socket and change only the community, so datagrams
    // already waiting are not lost. The comparison uses the asked port because a port of 0 ends up
    // as another number.
    if (IsListening() && address == m_address && port == m_askedPort) {
        m_community = community;
        return kSnmpTrapOk;
    }
    // The old socket is closed before the new bind, so a Start that fails afterwards leaves the
    // receiver stopped.
    Stop();
    if (NetSnmp(error) == nullptr) return kSnmpErrSession;
    const bool ipv6 = address.find(':') != std::string::npos;
    const std::string spec =
        (ipv6 ? "udp6:[" + address + "]"
              : "udp:" + (address.empty() ? std::string("0.0.0.0") : address)) +
        ":" + std::to_string(port);
    // The 1 asks for a local endpoint, so the address is bound rather than used as a peer.
    netsnmp_transport* transport = Snmp().TdomainTransport(spec.c_str(), 1, "udp");
    if (transport == nullptr || transport->sock < 0) {
        if (transport != nullptr) Snmp().TransportFree(transport);
        error = "the socket on [" + spec + "] could not be bound";
        return kSnmpErrSession;
    }
    const int fd = transport->sock;
    const int flags = fcntl(fd, F_GETFL);
    const int on = 1;
    // SO_RXQ_OVFL makes the kernel report its count of dropped datagrams along with received ones;
    // Poll reads it.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0) {
        // The text is taken before the close, which could change errno.
        error = std::string("the socket could not be set up (") + std::strerror(errno) + ")";
        // f_close closes the socket and TransportFree releases the structure, so the order matters
        // here and in Stop.
        transport->f_close(transport);
        Snmp().TransportFree(transport);
        return kSnmpErrSession;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    uint16_t actual = port;
    // With port 0 the kernel picks one, and this learns which. If the query fails, the asked port
    // stays.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        actual = ntohs(bound.ss_family == AF_INET6
                           ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                           : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    }
    // The members are set only once every step has succeeded, so an earlier return has nothing to
    // undo in them.
    m_transport = transport;
    m_fd = fd;
    m_address = address;
    m_askedPort = port;
    m_port = actual;
    m_community = community;
    return kSnmpTrapOk;
}

void TrapReceiver::Stop() {
    // Makes a second Stop, or one without a Start, do nothing; the destructor depends on that.
    if (m_transport == nullptr) return;
    auto* transport = static_cast<netsnmp_transport*>(m_transport);
    transport->f_close(transport);
    Snmp().TransportFree(transport);
    m_transport = nullptr;
    m_fd = -1;
    m_port = 0;
    m_askedPort = 0;
    m_address.clear();
}

size_t TrapReceiver::Poll(std::vector<ReceivedTrap>& out, TrapPollStats& stats,
                          size_t maxDatagrams) {
    // New traps are appended to out and the counters in stats go on from their values; neither is
    // cleared here.
    if (!IsListening()) return 0;
    // Sized on the first poll and reused afterwards.
    if (m_buffer.size() != kTrapMaxDatagramSize) m_buffer.resize(kTrapMaxDatagramSize);
    size_t traps = 0;
    // The limit keeps a flood of datagrams from holding the caller; broken ones and interrupted
    // calls count towards it too.
    for (size_t i = 0; i < maxDatagrams; ++i) {
        // Address and header are set up anew in each pass because recvmsg overwrites their
        // lengths.
        sockaddr_storage from{};
        iovec part{m_buffer.data(), m_buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t received = recvmsg(m_fd, &message, MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR) continue;
            break;  // EAGAIN: nothing more is waiting
        }
        ++stats.Datagrams;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                // The kernel's number is a running total for the socket, so it replaces the old
                // value instead of being added.
                std::memcpy(&stats.KernelDrops, CMSG_DATA(c), sizeof stats.KernelDrops);
            }
        }
        // A datagram larger than the buffer has lost its end, so it is counted without being
        // decoded.
        if ((message.msg_flags & MSG_TRUNC) != 0) {
            ++stats.Broken;
            continue;
        }
        ReceivedTrap trap;
        switch (
            DecodeTrapDatagram(m_buffer.data(), static_cast<size_t>(received), m_community, trap)) {
            case TrapDecodeResult::Trap:
                // The agent is the address the datagram came from, not the one written inside a v1
                // PDU.
                trap.Agent = NumericAddress(from);
                out.push_back(std::move(trap));
                ++traps;
                break;
            case TrapDecodeResult::Broken:
                ++stats.Broken;
                break;
            case TrapDecodeResult::NotTrap:
                ++stats.NotTraps;
                break;
            case TrapDecodeResult::WrongCommunity:
                ++stats.WrongCommunity;
                break;
        }
    }
    return traps;
}

}  // namespace tw::platform::snmptrap
