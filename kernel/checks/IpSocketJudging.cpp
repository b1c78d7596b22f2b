/*
 * Turns the replies of SNMP GET, DNS and trace route checks into a state, data and an explanation,
 * where state 1 is success, 2 error and 8 uncertain. SNMP and DNS replies are each judged in one
 * call. A trace route is judged step by step: the constructor loads the hop rule, OnHop takes the
 * hops as they come, and Finish gives the verdict unless a hop already ended the check. OnHop
 * strikes seen hops from the required list, so one judge serves one walk.
 */
#include "kernel/checks/IpSocketJudging.h"

#include <strings.h>

#include <algorithm>

#include "config/TwNames.h"

namespace {

constexpr int32_t kStateSuccess = 1;
constexpr int32_t kStateError = 2;
constexpr int32_t kStateUncertain = 8;
constexpr int32_t kNoMoreHops = 1;

bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The fields of a "||" list up to the first empty one, trimmed.
std::vector<std::string> Fields(const CKvcString& list) {
    std::vector<std::string> out;
    for (int index = 0;; ++index) {
        CKvcString field;
        list.GetToken("||", "", field, index);
        field.Trim();
        // Trimming comes before this test, so a field of blanks ends the list too: "a|| ||b" gives
        // only "a".
        if (field.IsEmpty()) break;
        out.push_back(field.str());
    }
    return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& entry) { return EqualNoCase(entry, item); });
}

}  // namespace

int ListContains(const char* list, const char* item) {
    const CKvcString text(list != nullptr ? list : "");
    const std::string wanted(item != nullptr ? item : "");
    for (int index = 0;; ++index) {
        CKvcString field;
        text.GetToken("||", "", field, index);
        // The end test stands before the comparison, so an empty item matches nothing. Unlike in
        // Fields, no Trim is applied here, so blanks around a listed entry count in the
        // comparison.
        if (field.IsEmpty()) return 0;
        if (EqualNoCase(field.str(), wanted)) return 1;
    }
}

int HostNamesMatch(const char* wanted, const char* found) {
    const std::string name(wanted != nullptr ? wanted : "");
    std::string other(found != nullptr ? found : "");
    // The cut goes one way: a wanted "web" matches a found "web.lan", but a wanted "web.lan" does
    // not match a found "web". Without a '.' in found, find gives npos and substr keeps the whole
    // name.
    if (name.find('.') == std::string::npos) other = other.substr(0, other.find('.'));
    return EqualNoCase(name, other) ? 1 : 0;
}

// ---- SNMP GET ------------------------------------------------------------------------------

CheckJudgement JudgeSnmpGetValue(const char* value, int32_t berTag,
                                 const SnmpGetCheckSettings& settings) {
    CheckJudgement out;
    out.Data = value != nullptr ? value : "";
    out.Data.Trim();
    const int32_t type = TwBerTagToSnmpType(berTag != 0 ? berTag : 4);
    const char* typeText = TwSnmpTypeToText(type);
    const int32_t wantedType = settings.WantedType;
    // The type is tested before any comparison, and a mismatch is uncertain rather than an error
    // because the value itself was not judged.
    if (wantedType != 0 && wantedType != type) {
        out.State = kStateUncertain;
        out.Explanation.Format("Data Type not matched, returned type=[%s], response=[%s]", typeText,
                               out.Data.c_str());
        return out;
    }
    // Returns whether the value could be compared at all and leaves the outcome in ok. One index
    // picks the value and its operator, so with Values "10||20" and Operators "1||2" index 1
    // compares with 20 under operator 2.
    const auto condition = [&](int index, bool& ok) {
        CKvcString expected;
        settings.Values.GetToken("||", "", expected, index);
        const int32_t comparison = TwCompareSnmpValues(out.Data.c_str(), expected.c_str(), type);
        if (comparison == kTwSnmpNotComparable) return false;
        ok = TwIsCompareSatisfied(settings.Operators.GetTokenInt("||", 0, index), comparison) != 0;
        return true;
    };
    bool first = false;
    bool second = false;
    const bool both = settings.Both;
    const bool either = settings.Either;
    // Short-circuiting leaves the second condition unread unless Both or Either is set, so a check
    // with one condition cannot fail on an absent second one. With Either, a second value that
    // cannot be compared still gives uncertain, even when the first condition holds.
    if (!condition(0, first) || ((both || either) && !condition(1, second))) {
        out.State = kStateUncertain;
        out.Explanation.Format("Unable to compare data, returned type=[%s], response=[%s]",
                               typeText, out.Data.c_str());
        return out;
    }
    const bool matched = both ? first && second : either ? first || second : first;
    out.State = matched ? kStateSuccess : kStateError;
    out.Explanation.Format(matched ? "Response matched successfully, response=[%s]"
                                   : "Response not matched, response=[%s]",
                           out.Data.c_str());
    return out;
}

// ---- DNS -----------------------------------------------------------------------------------

CheckJudgement JudgeDnsAnswers(const DnsCheckSettings& settings,
                               const std::vector<DnsAnswerView>& answers) {
    const char* wanted = settings.Name.c_str();
    const int32_t queried = settings.RecordType;
    // The owners that count: the matching ones and every name an alias among them leads to.
    std::vector<std::string> reached;
    for (const DnsAnswerView& answer : answers) {
        if (HostNamesMatch(wanted, answer.Name.c_str()) && !Contains(reached, answer.Name)) {
            reached.push_back(answer.Name);
        }
    }
    // Repeats until a pass adds nothing, since aliases may come in any order. With owner a and the
    // answers b to c, then a to b, the first pass adds b, the second c and the third ends the
    // loop. Names already reached are not added again, so aliases that point in a circle end too.
    for (bool grew = true; grew;) {
        grew = false;
        for (const DnsAnswerView& answer : answers) {
            if (answer.Type == 5 && Contains(reached, answer.Name) &&
                !Contains(reached, answer.Value)) {
                reached.push_back(answer.Value);
                grew = true;
            }
        }
    }

    int matched = 0;
    int unmatched = 0;
    std::string response;
    for (const DnsAnswerView& answer : answers) {
        // Type 255 admits A (1), MX (15) and CNAME (5) answers. When only A is queried, the
        // aliases on the way help to fill reached but are neither shown nor counted, so they
        // cannot fail AllMustMatch.
        const bool typeCounts =
            answer.Type == queried ||
            (queried == 255 && (answer.Type == 1 || answer.Type == 15 || answer.Type == 5));
        if (!typeCounts || !Contains(reached, answer.Name)) continue;
        if (!response.empty()) response += "; ";
        CKvcString part;
        bool listed = false;
        if (answer.Type == 15) {
            part.Format("%s (MX,%d)", answer.MailServer.c_str(), answer.Preference);
            listed = ListContains(settings.Expected.c_str(), answer.MailServer.c_str()) != 0;
        } else {
            part.Format(answer.Type == 5 ? "%s (CNAME)" : "%s (A)", answer.Value.c_str());
            listed = ListContains(settings.Expected.c_str(), answer.Value.c_str()) != 0;
        }
        response += part.str();
        ++(listed ? matched : unmatched);
    }

    CheckJudgement out;
    // A separator in Expected selects list mode. For "a||b" and the answers a and c, matched and
    // unmatched are both 1: success, or an error with AllMustMatch. That flag asks that each
    // counted answer is listed, not that each listed entry was answered, so a alone passes. An
    // empty Expected matches nothing.
    if (settings.Expected.Contains("||", 1) != 0) {
        out.Explanation.Format(
            "DNS server queried, %d response(s) out of %d responses matched, response=[%s]",
            matched, matched + unmatched, response.c_str());
        const bool all = settings.AllMustMatch;
        out.State = matched > 0 && (!all || unmatched == 0) ? kStateSuccess : kStateError;
    } else if (matched > 0) {
        out.State = kStateSuccess;
        out.Explanation.Format("DNS server queried, response string matched, response=[%s]",
                               response.c_str());
    } else {
        out.State = kStateError;
        out.Explanation.Format("DNS server queried, response not matched, response=[%s]",
                               response.c_str());
    }
    return out;
}

// ---- Trace route ---------------------------------------------------------------------------

TraceRouteJudge::TraceRouteJudge(const TraceRouteCheckSettings& settings) {
    m_limit = settings.LimitMs;
    // Without the second condition a limit of 0 would fail each hop that took 1 ms or more.
    m_testTimes = settings.TestTimes && m_limit > 0;
    if (settings.HopsRule != TraceRouteHops::Any) {
        std::vector<std::string>& list =
            settings.HopsRule == TraceRouteHops::Required ? m_required : m_forbidden;
        for (const std::string& hop : Fields(settings.Hops)) {
            if (!Contains(list, hop)) list.push_back(hop);
        }
    }
    // Counted before the walk, as OnHop shrinks m_required; repeated entries were dropped above,
    // so "a||A" counts as 1.
    m_requiredCount = static_cast<int32_t>(m_required.size());
}

bool TraceRouteJudge::OnHop(int32_t number, const std::string& address, const std::string& name,
                            int32_t responseMs, CheckJudgement& out) {
    m_lastHop = number;
    const std::string& label = name.empty() ? address : name;
    out.Data.Format("%d", number);
    // The time is tested first, so a forbidden hop that is also slow is reported as a time-out; a
    // time equal to the limit passes.
    if (m_testTimes && responseMs > m_limit) {
        out.State = kStateError;
        out.Explanation.Format("Hop [%s] response timeout [%dms] exceeded, time=[%dms]",
                               label.c_str(), m_limit, responseMs);
        return false;
    }
    if (Contains(m_forbidden, address) || (!name.empty() && Contains(m_forbidden, name))) {
        out.State = kStateError;
        out.Explanation.Format("Hop [%s] not allowed in route", label.c_str());
        return false;
    }
    // One hop can strike several entries, when the list holds both its address and its name.
    m_required.erase(std::remove_if(m_required.begin(), m_required.end(),
                                    [&](const std::string& hop) {
                                        return EqualNoCase(hop, address) ||
                                               (!name.empty() && EqualNoCase(hop, name));
                                    }),
                     m_required.end());
    return true;
}

CheckJudgement TraceRouteJudge::Finish(int32_t code, const char* description) const {
    CheckJudgement out;
    out.Data.Format("%d", m_lastHop);
    // A route that never reached its host is no success, however far it came.
    if (code != kNoMoreHops) {
        out.State = kStateError;
        out.Explanation = description != nullptr ? description : "";
        return out;
    }
    // Only the end of the route can tell that a hop is missing; of several, the first in list
    // order is named.
    if (!m_required.empty()) {
        out.State = kStateError;
        out.Explanation.Format("Hop [%s] not in route", m_required.front().c_str());
        return out;
    }
    out.State = kStateSuccess;
    if (m_limit < 1) {
        if (m_requiredCount == 0) {
            out.Explanation.Format("TraceRoute succeeded, [%d] hops to reach destination",
                                   m_lastHop);
        } else {
            out.Explanation.Format(
                "TraceRoute succeeded, [%d] hops to reach destination, [%d] required hops were "
                "on the route",
                m_lastHop, m_requiredCount);
        }
    } else if (m_requiredCount == 0) {
        out.Explanation.Format("TraceRoute succeeded, all [%d] hops replied within [%dms]",
                               m_lastHop, m_limit);
    } else {
        out.Explanation.Format(
            "TraceRoute succeeded, all [%d] hops replied within [%dms], [%d] required hops were "
            "on the route",
            m_lastHop, m_limit, m_requiredCount);
    }
    return out;
}
