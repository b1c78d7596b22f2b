/*
 * Sends one SNMP GET and waits for its answer, turning each way it can fail into a code and a
 * text. Get checks the version and address, parses the OID, opens a session of its own, builds the
 * request, sends it and then reads the first variable of the answer. The stages run in that order
 * and the first failure returns. No state is kept here between calls; the library itself is
 * reached through the snmptrap layer.
 */
#include "platform/snmp/SnmpGet.h"

#include <memory>
#include <vector>

#include "platform/snmptrap/SnmpHandles.h"
#include "platform/snmptrap/SnmpValueText.h"

namespace tw::platform::snmp {

using snmptrap::PduPtr;
using snmptrap::SessionPtr;

namespace {

// Reads the session's last error as text. The library allocates the string and leaves it to the
// caller, hence the copy and the free; the two numeric codes are required by the call but not
// used.
std::string LibraryText(void* session) {
    int libError = 0;
    int sysError = 0;
    char* text = nullptr;
    snmptrap::Snmp().SessError(session, &sysError, &libError, &text);
    std::string out = text != nullptr ? text : "";
    free(text);
    return out;
}

}  // namespace

int32_t Get(const GetRequest& request, snmptrap::Variable& out, std::string& error) {
    error.clear();
    // Reset first, so that after a failure out holds no value from an earlier read.
    out = snmptrap::Variable();
    if (request.Version != 1 && request.Version != 2) {
        error = "unsupported SNMP version " + std::to_string(request.Version);
        return snmptrap::kSnmpErrVersion;
    }
    if (request.Host.empty() || request.Host.find_first_of(" \t\r\n,") != std::string::npos ||
        request.Port == 0) {
        error = "invalid agent address [" + request.Host + "]";
        return snmptrap::kSnmpErrAgentAddress;
    }
    std::vector<uint32_t> parts;
    if (!snmptrap::ParseNumericOid(request.Oid, parts)) {
        error = "invalid OID [" + request.Oid + "] (numeric OIDs only)";
        return snmptrap::kSnmpErrOid;
    }
    // oid is the library's own integer type and may be wider than uint32_t, so the parts are
    // copied one by one.
    const std::vector<oid> name(parts.begin(), parts.end());
    if (snmptrap::NetSnmp(error) == nullptr) return snmptrap::kSnmpErrSession;

    netsnmp_session settings;
    snmptrap::Snmp().SessInit(&settings);
    settings.version = request.Version == 1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
    // The session field takes a non-const pointer and request is const, so a local copy is used;
    // it has to live until the session is open.
    std::string community = request.Community;
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
    // The library counts in microseconds: 2000 ms becomes 2000000.
    settings.timeout = static_cast<long>(request.TimeoutMs) * 1000;
    settings.retries = request.Retries;
    const bool ipv6 = request.Host.find(':') != std::string::npos;
    std::string peer = (ipv6 ? "udp6:[" + request.Host + "]" : "udp:" + request.Host) + ":" +
                       std::to_string(request.Port);
    settings.peername = peer.data();
    SessionPtr session(snmptrap::Snmp().SessOpen(&settings));
    if (!session) {
        const bool badAddress = settings.s_snmp_errno == SNMPERR_BAD_ADDRESS ||
                                settings.s_snmp_errno == SNMPERR_UNKNOWN_ENG_ID;
        error = "the session to [" + request.Host + ":" + std::to_string(request.Port) +
                "] could not be opened (" + snmptrap::Snmp().ApiErrstring(settings.s_snmp_errno) +
                ")";
        return badAddress ? snmptrap::kSnmpErrAgentAddress : snmptrap::kSnmpErrSession;
    }

    netsnmp_pdu* pdu = snmptrap::Snmp().PduCreate(SNMP_MSG_GET);
    if (pdu == nullptr || snmptrap::Snmp().AddNullVar(pdu, name.data(), name.size()) == nullptr) {
        // Nothing has taken over the request yet, so it is freed here.
        if (pdu != nullptr) snmptrap::Snmp().FreePdu(pdu);
        error = "the request could not be built";
        return snmptrap::kSnmpErrEncode;
    }
    netsnmp_pdu* rawResponse = nullptr;
    // The call frees the request.
    const int status = snmptrap::Snmp().SessSynchResponse(session.get(), pdu, &rawResponse);
    PduPtr response(rawResponse);
    if (status == STAT_TIMEOUT) {
        error = "no answer from [" + request.Host + ":" + std::to_string(request.Port) + "]";
        return kSnmpErrTimeout;
    }
    if (status != STAT_SUCCESS || !response) {
        error = "the request failed (" + LibraryText(session.get()) + ")";
        return snmptrap::kSnmpErrSend;
    }
    if (response->errstat != SNMP_ERR_NOERROR) {
        const long status = response->errstat;
        error = std::string("the agent answered ") +
                snmptrap::Snmp().Errstring(static_cast<int>(status));
        // Maps error-status 1 to 18 onto consecutive codes: 2 (noSuchName) gives 22210 + 2 - 1 =
        // 22211. A status outside that range has no code of its own and ends as kSnmpErrDecode.
        if (status >= 1 && status <= kSnmpErrStatusLast - kSnmpErrStatusFirst + 1) {
            return kSnmpErrStatusFirst + static_cast<int32_t>(status) - 1;
        }
        return kSnmpErrDecode;
    }
    const netsnmp_variable_list* variable = response->variables;
    if (variable == nullptr) {
        error = "the answer holds no variable";
        return kSnmpErrDecode;
    }
    // A v2c agent reports a missing variable in the type of the variable while error-status stays
    // 0, so the check above does not catch it.
    switch (variable->type) {
        case SNMP_NOSUCHOBJECT:
            error = "noSuchObject";
            return kSnmpErrNoSuchObject;
        case SNMP_NOSUCHINSTANCE:
            error = "noSuchInstance";
            return kSnmpErrNoSuchInstance;
        case SNMP_ENDOFMIBVIEW:
            error = "endOfMibView";
            return kSnmpErrEndOfMibView;
        default:
            break;
    }
    // The texts are made while response still holds the variable.
    out.Oid = snmptrap::FormatVariableOid(*variable);
    out.BerTag = variable->type;
    out.Value = snmptrap::FormatVariableValue(*variable);
    return snmptrap::kSnmpTrapOk;
}

}  // namespace tw::platform::snmp
