// The socket thread's queries: the SNMP GET, DNS and trace route checks. Each drives its toolkit
// object and leaves the judging of what came back to kernel/checks/IpSocketJudging.
#include <string>
#include <vector>

#include "kernel/checks/IpSocketCheckSettings.h"
#include "kernel/checks/IpSocketJudging.h"
#include "kernel/checks/WThreadCheckIpSocket.h"

namespace {

// The ICMP layer's "operation cancelled".
constexpr int32_t kTraceRouteCancelled = 22997;

// Returns the text by value, so a caller can pass its c_str() straight into a write call: the
// temporary lives until that statement ends.
CKvcString Describe(const BrennixObject& object, int32_t code) {
    CKvcString text;
    object.GetErrorDescription(code, text);
    return text;
}

}  // namespace

// ---- SNMP GET ----------------------------------------------------------------------------------

void CWThreadCheckIpSocket::CheckSnmpGet(CTwNode& node) {
    // The manager stays with the thread and serves one check after another, so it is cleared
    // before this check's log file and protocol version are set.
    BrennixSnmpManager& manager = *m_pSnmpManager;
    const SnmpGetCheckSettings settings = SnmpGetCheckSettings::FromNode(node);
    manager.Clear();
    CKvcString logFile;
    manager.SetLogFile(GetTraceFile(logFile).c_str());
    manager.SetProtocolVersion(settings.ProtocolVersion);

    // The steps run inside a lambda so that each early return leaves only the lambda. Close()
    // below is then reached after a failed Open, a failed Get and a judged value alike.
    [&] {
        const int32_t openCode =
            manager.Open(settings.Host.c_str(), settings.Community.c_str(), settings.Port);
        if (openCode != 0) {
            WriteResult(node, kCheckStateUncertain, "", Describe(manager, openCode).c_str());
            return;
        }
        const std::unique_ptr<BrennixSnmpObject> variable = manager.Get(settings.Oid.c_str());
        // Read directly after Get, before another call on the manager can replace the code.
        const int32_t code = manager.GetLastError();
        if (code != 0 || variable == nullptr) {
            // Code 0 with no variable means that the toolkit has no error to describe, so a text
            // of our own names the OID instead. A code other than 0 is described by the toolkit.
            if (code == 0) {
                WriteResultF(node, kCheckStateUncertain, "", kSnmpGetTextNoValue,
                             settings.Oid.c_str());
            } else {
                WriteResult(node, kCheckStateUncertain, "", Describe(manager, code).c_str());
            }
            return;
        }
        const CheckJudgement judged =
            JudgeSnmpGetValue(variable->GetValue().c_str(), variable->GetType(), settings);
        WriteResult(node, judged.State, judged.Data.c_str(), judged.Explanation.c_str());
    }();

    manager.Close();
}

// ---- DNS ---------------------------------------------------------------------------------------

void CWThreadCheckIpSocket::CheckDns(CTwNode& node) {
    BrennixDns& dns = *m_pDns;
    const DnsCheckSettings settings = DnsCheckSettings::FromNode(node);
    dns.Clear();
    CKvcString logFile;
    dns.SetLogFile(GetTraceFile(logFile).c_str());
    dns.SetServer(settings.Server.c_str());
    // The toolkit's code for this would blame a host name; there is none. Without a server
    // the object's own text says so first.
    CKvcString name(settings.Name);
    // Only these copies are trimmed, for the emptiness test; the query gets the name as
    // configured. With both name and server blank the test fails on purpose, and Query is left to
    // report the missing server.
    name.Trim();
    CKvcString server(settings.Server);
    server.Trim();
    if (name.IsEmpty() && !server.IsEmpty()) {
        WriteResult(node, kCheckStateError, "", kDnsTextNoName);
        return;
    }
    const int32_t code = dns.Query(settings.Name.c_str(), settings.RecordType);
    if (code != 0) {
        WriteResult(node, kCheckStateError, "", Describe(dns, code).c_str());
        return;
    }
    std::vector<DnsAnswerView> answers;
    // The error code ends this loop, not a null record. With three records the code is 0 after
    // three fetches and non-zero after the fourth, which leaves three answers. A null record with
    // code 0 is skipped, and continue still fetches the next one. If the first fetch already sets
    // a code, the judge gets an empty list.
    for (const BrennixDnsRecord* record = dns.GetFirstRecord(); dns.GetLastError() == 0;
         record = dns.GetNextRecord()) {
        if (record == nullptr) continue;
        answers.push_back({record->GetName(), record->GetValue(), record->GetMailServer(),
                           record->GetType(), record->GetPreference()});
    }
    const CheckJudgement judged = JudgeDnsAnswers(settings, answers);
    // A completed query keeps the data the node came with.
    const CKvcString data(node.Srvc.Result.Data);
    // The data goes in as a copy because WriteResult writes to the same node it was read from.
    WriteResult(node, judged.State, data.c_str(), judged.Explanation.c_str());
}

// ---- Trace route -------------------------------------------------------------------------------

void CWThreadCheckIpSocket::CheckTraceRoute(CTwNode& node) {
    BrennixTraceRoute& route = *m_pTraceRoute;
    const TraceRouteCheckSettings settings = TraceRouteCheckSettings::FromNode(node);
    route.Clear();
    CKvcString logFile;
    route.SetLogFile(GetTraceFile(logFile).c_str());
    TraceRouteJudge judge(settings);
    // An option of 0 or below is not passed on, which leaves the object's setting as it was after
    // Clear.
    if (settings.Option > 0) route.SetOption(settings.Option);
    route.SetFlag(settings.LookUpNames);
    const BrennixTraceRouteHop* hop = route.FindFirstHop(settings.Host.c_str());
    int32_t code = route.GetLastError();
    // A failure on the first hop means that the trace did not start, so it is an error at once. A
    // code from a later hop is left to the judge.
    if (code != 0) {
        WriteResult(node, kCheckStateError, "", Describe(route, code).c_str());
        return;
    }
    while (code == 0) {
        // Each silent hop costs the full wait: a long route would outlast the kernel's stop.
        if (IsStopRequested()) {
            // The loop stops here by itself, so the toolkit has no code to report; the text is
            // looked up from the cancellation code.
            WriteResult(node, kCheckStateUncertain, "",
                        Describe(route, kTraceRouteCancelled).c_str());
            return;
        }
        // A step can succeed without a hop object; the judge is not told of it and the walk goes
        // on.
        if (hop != nullptr) {
            CheckJudgement stopped;
            // False means that the judge has reached its verdict early and put it into stopped, so
            // the remaining hops are not queried.
            if (!judge.OnHop(hop->GetHopNumber(), hop->GetAddress(), hop->GetName(),
                             hop->GetResponseTime(), stopped)) {
                WriteResult(node, stopped.State, stopped.Data.c_str(), stopped.Explanation.c_str());
                return;
            }
        }
        hop = route.FindNextHop();
        code = route.GetLastError();
    }
    // The non-zero code that ended the loop may be the normal end of the route or a failure.
    // Finish tells them apart, using the hops it was shown before.
    const CheckJudgement judged = judge.Finish(code, Describe(route, code).c_str());
    WriteResult(node, judged.State, judged.Data.c_str(), judged.Explanation.c_str());
}
