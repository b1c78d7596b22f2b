// The socket thread's queries: the SNMP GET, DNS and trace route checks. Each drives its toolkit
// object and leaves the judging of what came back to kernel/checks/IpSocketJudging.
#include <string>
#include <vector>

#include "config/TwSettingsText.h"
#include "kernel/checks/CheckOptions.h"
#include "kernel/checks/IpSocketJudging.h"
#include "kernel/checks/WThreadCheckIpSocket.h"

namespace {

// Option character positions: SNMP version 1, and the trace route's name look-ups.
constexpr int kSnmpOptionVersion1 = 0;
constexpr int kTraceRouteOptionNames = 2;
// The ICMP layer's "operation cancelled".
constexpr int32_t kTraceRouteCancelled = 22997;

CKvcString Describe(const BrennixObject& object, int32_t code) {
    CKvcString text;
    object.GetErrorDescription(code, text);
    return text;
}

}  // namespace

// ---- SNMP GET ----------------------------------------------------------------------------------

void CWThreadCheckIpSocket::CheckSnmpGet(CTwNode& node) {
    BrennixSnmpManager& manager = *m_pSnmpManager;
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    manager.Clear();
    CKvcString logFile;
    manager.SetLogFile(GetTraceFile(logFile).c_str());
    manager.SetProtocolVersion(CheckOptionIs(function.Text6, kSnmpOptionVersion1) ? 1 : 2);
    const int32_t port = TwKeyValueToInt(function.Text12.c_str());

    [&] {
        const int32_t openCode = manager.Open(function.Text5.c_str(), function.Text7.c_str(), port);
        if (openCode != 0) {
            WriteResult(node, kCheckStateUncertain, "", Describe(manager, openCode).c_str());
            return;
        }
        const std::unique_ptr<BrennixSnmpObject> variable = manager.Get(function.Text8.c_str());
        const int32_t code = manager.GetLastError();
        if (code != 0 || variable == nullptr) {
            if (code == 0) {
                WriteResultF(node, kCheckStateUncertain, "", kSnmpGetTextNoValue,
                             function.Text8.c_str());
            } else {
                WriteResult(node, kCheckStateUncertain, "", Describe(manager, code).c_str());
            }
            return;
        }
        const CheckJudgement judged =
            JudgeSnmpGetValue(variable->GetValue().c_str(), variable->GetType(), function);
        WriteResult(node, judged.State, judged.Data.c_str(), judged.Explanation.c_str());
    }();

    manager.Close();
}

// ---- DNS ---------------------------------------------------------------------------------------

void CWThreadCheckIpSocket::CheckDns(CTwNode& node) {
    BrennixDns& dns = *m_pDns;
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    dns.Clear();
    CKvcString logFile;
    dns.SetLogFile(GetTraceFile(logFile).c_str());
    dns.SetServer(function.Text5.c_str());
    // The toolkit's code for this would blame a host name; there is none. Without a server
    // the object's own text says so first.
    CKvcString name(function.Text7);
    name.Trim();
    CKvcString server(function.Text5);
    server.Trim();
    if (name.IsEmpty() && !server.IsEmpty()) {
        WriteResult(node, kCheckStateError, "", kDnsTextNoName);
        return;
    }
    const int32_t code =
        dns.Query(function.Text7.c_str(), DnsRecordTypeOfOptions(function.Text6.c_str()));
    if (code != 0) {
        WriteResult(node, kCheckStateError, "", Describe(dns, code).c_str());
        return;
    }
    std::vector<DnsAnswerView> answers;
    for (const BrennixDnsRecord* record = dns.GetFirstRecord(); dns.GetLastError() == 0;
         record = dns.GetNextRecord()) {
        if (record == nullptr) continue;
        answers.push_back({record->GetName(), record->GetValue(), record->GetMailServer(),
                           record->GetType(), record->GetPreference()});
    }
    const CheckJudgement judged = JudgeDnsAnswers(function, answers);
    // A completed query keeps the data the node came with.
    const CKvcString data(node.Srvc.Result.Data);
    WriteResult(node, judged.State, data.c_str(), judged.Explanation.c_str());
}

// ---- Trace route -------------------------------------------------------------------------------

void CWThreadCheckIpSocket::CheckTraceRoute(CTwNode& node) {
    BrennixTraceRoute& route = *m_pTraceRoute;
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    route.Clear();
    CKvcString logFile;
    route.SetLogFile(GetTraceFile(logFile).c_str());
    TraceRouteJudge judge(function);
    const int32_t setting = TwKeyValueToInt(function.Text7.c_str());
    if (setting > 0) route.SetOption(setting);
    // Any character but '0' asks for names, also none at all.
    route.SetFlag(!CheckOptionIs(function.Text6, kTraceRouteOptionNames, '0'));
    const BrennixTraceRouteHop* hop = route.FindFirstHop(function.Text5.c_str());
    int32_t code = route.GetLastError();
    if (code != 0) {
        WriteResult(node, kCheckStateError, "", Describe(route, code).c_str());
        return;
    }
    while (code == 0) {
        // Each silent hop costs the full wait: a long route would outlast the kernel's stop.
        if (IsStopRequested()) {
            WriteResult(node, kCheckStateUncertain, "",
                        Describe(route, kTraceRouteCancelled).c_str());
            return;
        }
        if (hop != nullptr) {
            CheckJudgement stopped;
            if (!judge.OnHop(hop->GetHopNumber(), hop->GetAddress(), hop->GetName(),
                             hop->GetResponseTime(), stopped)) {
                WriteResult(node, stopped.State, stopped.Data.c_str(), stopped.Explanation.c_str());
                return;
            }
        }
        hop = route.FindNextHop();
        code = route.GetLastError();
    }
    const CheckJudgement judged = judge.Finish(code, Describe(route, code).c_str());
    WriteResult(node, judged.State, judged.Data.c_str(), judged.Explanation.c_str());
}
