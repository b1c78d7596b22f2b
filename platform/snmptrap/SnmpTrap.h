// Sending one SNMP trap, v1 or v2c, to a receiver over UDP through net-snmp. The program or test
// names the library's user once (InitSnmpLibrary); the library is loaded and set up by the first
// send, get or receiver of any thread. Stateless; any thread may send at any time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw::platform::snmptrap {

// Result codes (the network toolkit's codes of the error catalogue).
inline constexpr int32_t kSnmpTrapOk = 0;
inline constexpr int32_t kSnmpErrSession = 22200;       // session could not be opened
inline constexpr int32_t kSnmpErrAgentAddress = 22201;  // empty or unusable receiver address
inline constexpr int32_t kSnmpErrCommunity = 22202;     // empty community
inline constexpr int32_t kSnmpErrVersion = 22205;       // neither 1 nor 2
inline constexpr int32_t kSnmpErrOid = 22243;           // OID not numeric or too long
inline constexpr int32_t kSnmpErrValueType = 22244;     // a BER tag that cannot be sent
inline constexpr int32_t kSnmpErrValue = 22245;         // value does not fit its type
inline constexpr int32_t kSnmpErrEncode = 22250;        // the PDU could not be built
inline constexpr int32_t kSnmpErrSend = 22751;          // the datagram could not be sent

// One variable binding: a numeric OID ("1.3.6.1..." with or without a leading dot), the BER
// tag of its type (2 INTEGER, 3 BITS, 4 OCTET STRING, 5 NULL, 6 OID, 64 IpAddress, 65
// Counter32, 66 Gauge32, 67 TimeTicks, 68 Opaque; 0 sends an OCTET STRING) and the value as
// text (BITS: bit numbers separated by blanks; Opaque: the bytes of the text).
struct Variable {
    std::string Oid;
    int32_t BerTag = 4;
    std::string Value;
};

struct Trap {
    std::string Host;  // name or IPv4/IPv6 address
    uint16_t Port = 162;
    std::string Community;
    int32_t Version = 2;  // 1: SNMPv1 trap; 2: SNMPv2c trap
    // 0 to 5 the generic traps of RFC 1157, 6 enterprise-specific with SpecificTrap.
    int32_t GenericTrap = 6;
    int32_t SpecificTrap = 0;
    // The v1 enterprise; for v2c the trap OID of an enterprise-specific trap is
    // Enterprise.0.SpecificTrap (RFC 3584), of a generic one snmpTraps.(GenericTrap + 1).
    std::string Enterprise;
    std::vector<Variable> Variables;
};

// Sends the trap once (traps are not acknowledged). 0, or one of the codes above with a text
// for the log in error (empty on success; kSnmpErrSession with the loader's text when net-snmp
// cannot be loaded). The community never appears in error.
int32_t SendTrap(const Trap& trap, std::string& error);

// Parses a numeric OID into out (at most 128 components, each below 2^32); false when the
// text is not one.
bool ParseNumericOid(const std::string& text, std::vector<uint32_t>& out);

// The application name under which the first use sets net-snmp up for the process: numeric
// OIDs only, no configuration files, no MIBs, no persistent state. Only the first call counts;
// safe from any thread. Called before the program's threads start: it clears MIBS in the
// environment.
void InitSnmpLibrary(const char* app);

// Shuts the library down when a use set it up; nothing otherwise. Called once, after the last
// thread that sends has ended.
void CleanUpSnmpLibrary();

}  // namespace tw::platform::snmptrap
