// The SNMP trap handler ("SNMP") of the miscellaneous actions queue.
#include <cstdlib>
#include <string>

#include "config/TwNames.h"
#include "kernel/queues/WThreadMQMisc.h"

// Splits an agent written as host or host:port. The default port is set first and replaced only
// when the whole text after the colon is a number from 1 to 65535: "trapsink:1162" gives port
// 1162, while "trapsink", "trapsink:70000" and "trapsink:12ab" keep kMQMiscDefaultTrapPort, the
// last because strtol stops at the "a" and does not reach the end of the text.
void CWThreadMQMisc::SplitTrapAgent(const CKvcString& agent, CKvcString& host, int32_t& port) {
    agent.GetToken(":", "", host, 0);
    CKvcString portText;
    agent.GetToken(":", "", portText, 1);
    port = kMQMiscDefaultTrapPort;
    portText.Trim();
    if (portText.IsEmpty()) return;
    char* end = nullptr;
    const long value = std::strtol(portText.c_str(), &end, 10);
    if (end != nullptr && *end == '\0' && value > 0 && value <= 65535) {
        port = static_cast<int32_t>(value);
    }
}

void CWThreadMQMisc::HandleSnmpRequest(const CKvcString& path) {
    CTwSnmpNotificationRequest request;
    CTwNotificationResponse response;
    const ClaimScope scope(*this);
    if (!OpenAction(request, path, response,
                    [](const CTwSnmpNotificationRequest& r) { return r.Enabled != 0; })) {
        return;
    }

    // The community is a password of sorts: responses become system messages in the
    // activity and text logs, so only a mask of it goes out.
    response.Param3 = request.Agent;
    response.Param4 = request.Community.IsEmpty() ? "" : kMQMiscMaskedCommunity;
    response.Param5 = request.OID;
    response.Param6 = request.OIDValue;

    CKvcString error;
    int loaded = LoadNetworkToolkit(error);
    BrennixSnmpTrap* trap = m_pSnmpTrap.get();
    BrennixSnmpObject* variable = m_pSnmpObject.get();
    BrennixSnmpTrapManager* manager = m_pSnmpTrapManager.get();
    // A toolkit that loaded but lacks one of the three objects is turned into a load failure here,
    // so that BeginAction answers the request and the code below may use the pointers without a
    // check.
    if (loaded == 0 && (trap == nullptr || variable == nullptr || manager == nullptr)) {
        loaded = -1;
        error = kMQMiscTrapNotLoaded;
    }
    if (!BeginAction(loaded, error, request, response)) return;

    CKvcString host;
    int32_t port = kMQMiscDefaultTrapPort;
    SplitTrapAgent(request.Agent, host, port);

    // The variable and the trap belong to the thread and serve one request after another, so both
    // are cleared before they are filled. The variable is complete before AddVariable hands it to
    // the trap.
    variable->Clear();
    variable->SetOid(request.OID.str());
    variable->SetType(TwSnmpTypeToBerTag(request.OIDType));
    variable->SetValue(request.OIDValue.str());

    trap->Clear();
    trap->SetHost(host.str());
    trap->SetCommunity(request.Community.str());
    trap->SetPort(port);
    trap->SetGenericTrap(TwGetGenericTrap(request.GenericTrap));
    trap->AddVariable(*variable);

    const int32_t version = TwGetSnmpVersion(request.ProtocolVersion);
    manager->SetProtocolVersion(version);
    const int32_t result = manager->Send(*trap);
    CKvcString text;
    manager->GetErrorDescription(result, text);
    response.ErrorCode = result;
    response.ErrorDescription = text;
    // The log line takes the community from response.Param4, which holds the mask, and not from
    // the request.
    Trace(1, "SNMP trap v%s to [%s:%d], community [%s], OID [%s]: %d %s\n",
          version == 1 ? "1" : "2c", host.c_str(), port, response.Param4.c_str(),
          request.OID.c_str(), result, manager->GetLastErrorDetail().c_str());
    response.WriteResponseFile(request);
}
