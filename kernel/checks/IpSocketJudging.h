// The judging of the SNMP GET, DNS and trace route checks apart from their toolkit objects:
// the list and host name comparisons, the value comparison of the SNMP GET check, the answers
// of the DNS check and the hops of the trace route check, each giving the state, data and
// explanation the check writes. Stateless but for TraceRouteJudge (one per check run).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/KvcString.h"
#include "kernel/checks/IpSocketCheckSettings.h"

// What a check writes: its state, data and explanation.
struct CheckJudgement {
    int32_t State = 0;
    CKvcString Data;
    CKvcString Explanation;
};

// 1 when a field of the "||"-separated list equals item ignoring case, scanning from the first
// up to the first empty field; else 0.
int ListContains(const char* list, const char* item);
// 1 when the names are equal ignoring case, found cut at its first '.' when wanted has none.
int HostNamesMatch(const char* wanted, const char* found);

// ---- SNMP GET ------------------------------------------------------------------------------

// The failure text of an answer without a value.
inline constexpr const char* kSnmpGetTextNoValue = "No value returned for OID [%s]";

// The returned value (trimmed here) and BER tag (0 counts as 4) judged by the check's type,
// values, operators and how they join.
CheckJudgement JudgeSnmpGetValue(const char* value, int32_t berTag,
                                 const SnmpGetCheckSettings& settings);

// ---- DNS -----------------------------------------------------------------------------------

// The failure text of a check without a name to resolve.
inline constexpr const char* kDnsTextNoName = "The DNS check has no name to query";

struct DnsAnswerView {
    std::string Name;
    std::string Value;
    std::string MailServer;
    int32_t Type = 0;
    int32_t Preference = 0;
};

// The answers of a completed query judged against the check's name, record type and expected
// list. An answer counts when its owner matches the name, or was reached from a matching owner
// through CNAME answers of the same query. Data stays "".
CheckJudgement JudgeDnsAnswers(const DnsCheckSettings& settings,
                               const std::vector<DnsAnswerView>& answers);

// ---- Trace route ---------------------------------------------------------------------------

class TraceRouteJudge {
public:
    // The check's limit, its time test and its rule of hops.
    explicit TraceRouteJudge(const TraceRouteCheckSettings& settings);

    // One hop; false when it ends the check (out holds the state 2 result).
    bool OnHop(int32_t number, const std::string& address, const std::string& name,
               int32_t responseMs, CheckJudgement& out);
    // The end of the walk with the code of the last call: kToolkitNoMoreItems (1) completes the
    // route, any other code is an error with its description.
    CheckJudgement Finish(int32_t code, const char* description) const;

    int32_t RequiredCount() const { return m_requiredCount; }

private:
    int32_t m_limit = 0;
    bool m_testTimes = false;
    std::vector<std::string> m_required;  // still to be seen, in order
    std::vector<std::string> m_forbidden;
    int32_t m_requiredCount = 0;
    int32_t m_lastHop = 0;
};
