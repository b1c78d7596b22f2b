/*
 * Builds one trap PDU from plain text arguments and sends it as a single UDP datagram. SendTrap
 * checks its arguments first, then has the library loaded, fills the PDU for the chosen version,
 * appends the caller's bindings through AddVariable and opens a session for just this send.
 * NetSnmp must have succeeded before anything here touches Snmp() or a PduPtr. Each failure
 * returns at once with a code and a text in error, and the owning handles release what was built
 * so far.
 */
#include "platform/snmptrap/SnmpTrap.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "platform/snmptrap/SnmpHandles.h"

namespace tw::platform::snmptrap {

namespace {

// Bounds the OIDs parsed from text as well as the v2c trap OID, which grows after parsing.
constexpr size_t kMaxOidLength = 128;

// sysUpTime.0 and snmpTrapOID.0 of every v2c trap, and snmpTraps for the generic traps.
const oid kSysUpTimeOid[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const oid kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const oid kSnmpTrapsOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 5};

// Widens each 32-bit number to net-snmp's oid type; the count of components stays the same.
std::vector<oid> ToOids(const std::vector<uint32_t>& parts) {
    return std::vector<oid>(parts.begin(), parts.end());
}

// The typed value added to the PDU; 0 or a code.
int32_t AddVariable(netsnmp_pdu* pdu, const Variable& variable, std::string& error) {
    std::vector<uint32_t> parts;
    // The name is parsed before anything is added, so a bad OID leaves the PDU unchanged.
    if (!ParseNumericOid(variable.Oid, parts)) {
        error = "invalid OID [" + variable.Oid + "]";
        return kSnmpErrOid;
    }
    std::vector<oid> name = ToOids(parts);

    // Has to come before the switch, whose default would refuse the tag. The size is passed along,
    // so zero bytes in the text are sent too.
    if (variable.BerTag == ASN_OPAQUE) {
        // The text's bytes as they stand; snmp_add_var has no type character for Opaque.
        if (Snmp().PduAddVariable(pdu, name.data(), name.size(), ASN_OPAQUE, variable.Value.data(),
                                  variable.Value.size()) == nullptr) {
            error = "the Opaque value could not be added";
            return kSnmpErrEncode;
        }
        return kSnmpTrapOk;
    }

    char type = 0;
    // Translates the BER tag into the type character that snmp_add_var expects.
    switch (variable.BerTag) {
        case 0:
        case ASN_OCTET_STR:
            type = 's';
            break;
        case ASN_INTEGER:
            type = 'i';
            break;
        case ASN_BIT_STR:
            type = 'b';
            break;
        case ASN_NULL:
            type = 'n';
            break;
        case ASN_OBJECT_ID:
            type = 'o';
            break;
        case ASN_IPADDRESS:
            type = 'a';
            break;
        case ASN_COUNTER:
            type = 'c';
            break;
        case ASN_GAUGE:
            // net-snmp's 'u' stands for an unsigned 32-bit value, which shares its tag with
            // Gauge32.
            type = 'u';
            break;
        case ASN_TIMETICKS:
            type = 't';
            break;
        // Counter64 (tag 70) ends here as well, so one such binding makes the whole trap fail.
        default:
            error = "value type " + std::to_string(variable.BerTag) + " cannot be sent in a trap";
            return kSnmpErrValueType;
    }

    // A copy, because the OID and NULL cases below rewrite the text.
    std::string value = variable.Value;
    if (type == 'o') {
        // Numeric only: with no MIBs loaded a name could not be resolved anyway.
        std::vector<uint32_t> valueParts;
        if (!ParseNumericOid(value, valueParts)) {
            error = "the value [" + value + "] is not a numeric OID";
            return kSnmpErrValue;
        }
        // The leading dot marks the OID as absolute: "1.3.6" becomes ".1.3.6". Reading value[0] is
        // possible because the parse above refuses an empty text.
        if (value[0] != '.') value.insert(value.begin(), '.');
    }
    if (type == 'a') {
        // Only dotted IPv4 addresses: snmp_add_var would otherwise look the name up.
        in_addr address{};
        if (inet_pton(AF_INET, value.c_str(), &address) != 1) {
            error = "the value [" + value + "] is not an IPv4 address";
            return kSnmpErrValue;
        }
    }
    // NULL carries no content, so whatever text the caller gave is dropped instead of being
    // refused.
    if (type == 'n') value = "";
    const int result = Snmp().AddVar(pdu, name.data(), name.size(), type, value.c_str());
    // The library parses the text itself; "abc" for an INTEGER, for instance, fails here.
    if (result != 0) {
        error =
            "the value [" + value + "] does not fit its type (" + Snmp().ApiErrstring(result) + ")";
        return kSnmpErrValue;
    }
    return kSnmpTrapOk;
}

}  // namespace

// Cuts the text at its dots and converts one component per pass. On failure out may hold the
// components read so far, so it counts only when the result is true.
bool ParseNumericOid(const std::string& text, std::vector<uint32_t>& out) {
    out.clear();
    size_t pos = 0;
    if (!text.empty() && text[0] == '.') pos = 1;
    // Refuses both "" and a lone ".".
    if (pos >= text.size()) return false;
    // The bound includes text.size() so that a trailing dot is noticed: for "1.3." the last pass
    // starts at 4, finds an empty component and fails.
    while (pos <= text.size()) {
        const size_t end = text.find('.', pos);
        const size_t stop = end == std::string::npos ? text.size() : end;
        // Ten digits are enough for 4294967295 and keep the 64-bit sum from overflowing. Leading
        // zeros count as digits.
        if (stop == pos || stop - pos > 10) return false;
        uint64_t value = 0;
        for (size_t i = pos; i < stop; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        }
        // "4294967296" has ten digits and gets this far, but is one above the 32-bit range. The
        // length is tested before the push, so component 129 fails.
        if (value > 0xFFFFFFFFull || out.size() == kMaxOidLength) return false;
        out.push_back(static_cast<uint32_t>(value));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    // BER packs the first two components into one number, so a single component is not an OID.
    return out.size() >= 2;
}

int32_t SendTrap(const Trap& trap, std::string& error) {
    error.clear();
    if (trap.Version != 1 && trap.Version != 2) {
        error = "unsupported SNMP version " + std::to_string(trap.Version);
        return kSnmpErrVersion;
    }
    if (trap.Host.empty() || trap.Host.find_first_of(" \t\r\n,") != std::string::npos ||
        trap.Port == 0) {
        error = "invalid receiver address [" + trap.Host + "]";
        return kSnmpErrAgentAddress;
    }
    if (trap.Community.empty()) {
        error = "no community given";
        return kSnmpErrCommunity;
    }
    // The v2c branch relies on this range when it turns the number into a trap OID.
    if (trap.GenericTrap < 0 || trap.GenericTrap > 6) {
        error = "invalid generic trap " + std::to_string(trap.GenericTrap);
        return kSnmpErrEncode;
    }
    std::vector<uint32_t> enterpriseParts;
    // Needed for every trap, even a generic v2c one, whose trap OID does not contain it.
    if (!ParseNumericOid(trap.Enterprise, enterpriseParts)) {
        error = "invalid enterprise OID [" + trap.Enterprise + "]";
        return kSnmpErrOid;
    }
    std::vector<oid> enterprise = ToOids(enterpriseParts);

    if (NetSnmp(error) == nullptr) return kSnmpErrSession;

    // ---- The PDU
    PduPtr pdu(Snmp().PduCreate(trap.Version == 1 ? SNMP_MSG_TRAP : SNMP_MSG_TRAP2));
    if (!pdu) {
        error = "the trap PDU could not be created";
        return kSnmpErrEncode;
    }
    const long uptime = Snmp().GetUptime();
    if (trap.Version == 1) {
        // From malloc, not new, because snmp_free_pdu releases this array with free.
        pdu->enterprise = static_cast<oid*>(malloc(enterprise.size() * sizeof(oid)));
        if (pdu->enterprise == nullptr) {
            error = "out of memory";
            return kSnmpErrEncode;
        }
        std::copy(enterprise.begin(), enterprise.end(), pdu->enterprise);
        pdu->enterprise_length = enterprise.size();
        pdu->trap_type = trap.GenericTrap;
        // The specific number has a meaning only with generic trap 6; otherwise 0 is sent.
        pdu->specific_type = trap.GenericTrap == 6 ? trap.SpecificTrap : 0;
        pdu->time = static_cast<u_long>(uptime);
        // The address is already in network byte order, so its four bytes are copied as they are.
        const in_addr_t agent = Snmp().GetMyaddr();
        std::memcpy(pdu->agent_addr, &agent, sizeof(pdu->agent_addr));
    } else {
        // SNMPv2 requires sysUpTime.0 as the first binding and snmpTrapOID.0 as the second, so
        // both go in before the caller's variables.
        const u_long ticks = static_cast<u_long>(uptime);
        Snmp().PduAddVariable(pdu.get(), kSysUpTimeOid, OID_LENGTH(kSysUpTimeOid), ASN_TIMETICKS,
                              &ticks, sizeof(ticks));
        std::vector<oid> trapOid;
        // Enterprise 1.3.6.1.4.1.99999 with specific trap 5 gives 1.3.6.1.4.1.99999.0.5; generic
        // trap 0 gives 1.3.6.1.6.3.1.1.5.1.
        if (trap.GenericTrap == 6) {
            trapOid = enterprise;
            trapOid.push_back(0);
            trapOid.push_back(static_cast<oid>(trap.SpecificTrap));
        } else {
            trapOid.assign(std::begin(kSnmpTrapsOid), std::end(kSnmpTrapsOid));
            trapOid.push_back(static_cast<oid>(trap.GenericTrap + 1));
        }
        // Two components were appended after parsing, so an enterprise of 127 passes the parser
        // but reaches 129 here.
        if (trapOid.size() > kMaxOidLength) {
            error = "the trap OID would be too long";
            return kSnmpErrOid;
        }
        Snmp().PduAddVariable(pdu.get(), kSnmpTrapOid, OID_LENGTH(kSnmpTrapOid), ASN_OBJECT_ID,
                              trapOid.data(), trapOid.size() * sizeof(oid));
    }
    // The first variable that fails ends the call; nothing has been sent by then and pdu frees
    // itself.
    for (const Variable& variable : trap.Variables) {
        const int32_t result = AddVariable(pdu.get(), variable, error);
        if (result != kSnmpTrapOk) return result;
    }

    // ---- The session: one datagram to the receiver
    netsnmp_session settings;
    // The structure starts uninitialised, so this must run before any field is set.
    Snmp().SessInit(&settings);
    settings.version = trap.Version == 1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
    // The session fields take writable pointers, so community and peer are local copies that stay
    // alive across the open.
    std::string community = trap.Community;
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
    // An IPv6 address is bracketed so that its colons do not read as the port separator.
    const bool ipv6 = trap.Host.find(':') != std::string::npos;
    // Host "collector" with port 162 gives "udp:collector:162".
    std::string peer =
        (ipv6 ? "udp6:[" + trap.Host + "]" : "udp:" + trap.Host) + ":" + std::to_string(trap.Port);
    settings.peername = peer.data();
    settings.callback = nullptr;
    SessionPtr session(Snmp().SessOpen(&settings));
    if (!session) {
        // With no session to ask, the reason is read from the settings passed to the open.
        const bool badAddress = settings.s_snmp_errno == SNMPERR_BAD_ADDRESS ||
                                settings.s_snmp_errno == SNMPERR_UNKNOWN_ENG_ID;
        error = std::string("the session to [") + trap.Host + ":" + std::to_string(trap.Port) +
                "] could not be opened (" + Snmp().ApiErrstring(settings.s_snmp_errno) + ")";
        return badAddress ? kSnmpErrAgentAddress : kSnmpErrSession;
    }
    // A successful send hands the PDU to net-snmp, which frees it; after a failed one it still
    // belongs to the caller. Hence the release before the call and the explicit free only in the
    // failure branch.
    netsnmp_pdu* raw = pdu.release();
    if (Snmp().SessSend(session.get(), raw) == 0) {
        Snmp().FreePdu(raw);
        int libError = 0;
        int sysError = 0;
        char* text = nullptr;
        // The library allocates this text and the caller has to free it.
        Snmp().SessError(session.get(), &sysError, &libError, &text);
        error = "the trap could not be sent";
        if (text != nullptr) {
            error += std::string(" (") + text + ")";
            free(text);
        }
        return kSnmpErrSend;
    }
    return kSnmpTrapOk;
}

}  // namespace tw::platform::snmptrap
