// Receiving SNMP traps (v1 and v2c) on a UDP socket that net-snmp's UDP transport binds, read
// without blocking. Each datagram is decoded into one ReceivedTrap: the sender's address and the
// variable bindings with their values as text. A datagram that is not a whole trap, or whose
// community does not match, yields nothing. One TrapReceiver belongs to one thread; the decoding
// functions are stateless and safe from any thread. The library is loaded by the first use
// (InitSnmpLibrary, platform/snmptrap/SnmpTrap.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/snmptrap/SnmpTrap.h"

namespace tw::platform::snmptrap {

// The most datagrams one Poll reads, so that a flood cannot hold the caller.
inline constexpr size_t kTrapMaxDatagramsPerPoll = 1000;
// The largest datagram read; a longer one is cut and so fails to decode.
inline constexpr size_t kTrapMaxDatagramSize = 65535;

// The OIDs a v1 trap's own fields become (RFC 3584, section 3.1), without a leading dot:
// snmpTrapOID.0, snmpTrapEnterprise.0 and snmpTraps, the prefix of the generic traps' OIDs.
inline constexpr const char* kSnmpTrapOidName = "1.3.6.1.6.3.1.1.4.1.0";
inline constexpr const char* kSnmpTrapEnterpriseName = "1.3.6.1.6.3.1.1.4.3.0";
inline constexpr const char* kSnmpTrapsName = "1.3.6.1.6.3.1.1.5";

struct ReceivedTrap {
    std::string Agent;    // the numeric source address of the datagram
    int32_t Version = 0;  // 1 or 2
    // v2c: sysUpTime.0 and snmpTrapOID.0 first, as they came. v1: snmpTrapOID.0 (V1TrapOid),
    // the trap's bindings, then snmpTrapEnterprise.0 with the enterprise, both of type OID (6),
    // so that a v1 trap without bindings still gives two.
    std::vector<Variable> Variables;
};

// The snmpTrapOID.0 value of a v1 trap: snmpTraps.(generic + 1) for the generic traps 0 to 5,
// else enterprise.0.specific.
std::string V1TrapOid(const std::string& enterprise, int32_t genericTrap, int32_t specificTrap);

// What a datagram turned out to be.
enum class TrapDecodeResult {
    Trap,
    Broken,   // not a whole SNMPv1 or v2c message
    NotTrap,  // a message, but no trap
    WrongCommunity,
};

// Decodes one datagram. community "" accepts every community, else it must match exactly.
// out is filled only for a trap (its Agent is left as it was). Broken when net-snmp cannot be
// loaded.
TrapDecodeResult DecodeTrapDatagram(const uint8_t* data, size_t size, const std::string& community,
                                    ReceivedTrap& out);

// The counts of one Poll.
struct TrapPollStats {
    size_t Datagrams = 0;
    size_t Broken = 0;
    size_t NotTraps = 0;
    size_t WrongCommunity = 0;
    // The kernel's count of datagrams dropped for a full socket queue since listening began.
    uint32_t KernelDrops = 0;
};

class TrapReceiver {
public:
    TrapReceiver() = default;
    ~TrapReceiver();
    TrapReceiver(const TrapReceiver&) = delete;
    TrapReceiver& operator=(const TrapReceiver&) = delete;

    // Binds the socket to address ("" every IPv4 address; an IPv6 address in its plain form)
    // and port: 0, or kSnmpErrSession with the reason in error. A receiver that already listens
    // on the same address and port keeps its socket, and the traps queued in it, and only takes
    // the new community; on another one it is stopped first.
    int32_t Start(const std::string& address, uint16_t port, const std::string& community,
                  std::string& error);
    // Closes the socket; traps still queued are lost.
    void Stop();
    bool IsListening() const { return m_transport != nullptr; }
    // The port actually bound (the one asked for, or the one the system chose for 0).
    uint16_t GetPort() const { return m_port; }
    const std::string& GetAddress() const { return m_address; }

    // Reads at most maxDatagrams waiting datagrams without blocking and appends their traps to
    // out; the counts go to stats. The number of traps appended.
    size_t Poll(std::vector<ReceivedTrap>& out, TrapPollStats& stats,
                size_t maxDatagrams = kTrapMaxDatagramsPerPoll);

private:
    void* m_transport = nullptr;  // netsnmp_transport, owned
    int m_fd = -1;                // the transport's socket
    std::string m_address;
    uint16_t m_port = 0;
    uint16_t m_askedPort = 0;
    std::string m_community;
    std::vector<uint8_t> m_buffer;
};

}  // namespace tw::platform::snmptrap
