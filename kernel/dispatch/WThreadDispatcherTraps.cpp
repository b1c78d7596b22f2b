// The dispatcher's SNMP trap checks: each received trap record matched against every trap check
// of the tree, and the initial result of the trap checks after a tree load.
#include <memory>

#include "config/TwNames.h"
#include "config/TwNode.h"
#include "config/TwSettingsText.h"
#include "foundation/KvcGuard.h"
#include "kernel/checks/SnmpTrapRecord.h"
#include "kernel/dispatch/MQClient.h"
#include "kernel/dispatch/WThreadDispatcher.h"

namespace {

// Decides which trap checks a received SNMP trap satisfies and feeds each hit into the normal
// result path. OnSnmpTrap takes over the record and starts MatchTrap, which walks the node tree,
// asks MatchCheck about each trap check, writes a raw result into the node and passes a clone to
// ProcessCheckResult. InitTrapChecks uses the same path to give trap checks without a published
// result a starting state. The filters and conditions come from text fields of the check's
// function: Text6 holds one-character switches, while Text9 and Text10 hold "||"-separated values
// and operators.
inline constexpr const char* kTrapTextReceived =
    "Received trap from agent [%s]; OID=[%s]; Data=[%s]; DataType=[%s]; %d checks accepted this "
    "trap";
// The type comes before the value here, but after the data in the text above, so the argument
// order differs between the two Format calls.
inline constexpr const char* kTrapTextAccepted =
    "Trap accepted from [%s], OID=[%s], type=[%s], value=[%s]";
inline constexpr const char* kTrapTextAcceptedMatched =
    "Trap accepted from [%s], OID=[%s], type=[%s], value=[%s]; value matched";
inline constexpr const char* kTrapTextNoTrapYet = "No matching trap received yet";

// AcceptAll and Matched both count as a hit and differ only in the explanation text that gets
// published.
enum class TrapMatch { None, AcceptAll, Matched };

// Empty, "." and "*" accept anything.
bool IsAnyFilter(const CKvcString& filter) {
    return filter.IsEmpty() || filter.str() == "." || filter.str() == "*";
}

// An OID as net-snmp prints it (".1.3.6...") and as the receiver gives it ("1.3.6...") are the
// same OID.
const char* WithoutLeadingDot(const char* oid) { return oid[0] == '.' ? oid + 1 : oid; }

// A position past the end reads as '\0', which equals neither '0' nor '1', so a short option
// string leaves its later switches off.
char OptionAt(const CKvcString& options, int position) {
    return options.GetLength() > position ? options.c_str()[position] : '\0';
}

// One condition: the comparison of the trap's data with the value under the operator; false
// in readable when a value cannot be read.
bool Condition(const CSnmpTrapRecord& record, int32_t type, const CTwNodeCfgFunction& function,
               int index, bool& readable) {
    CKvcString value;
    function.Text9.GetToken("||", "", value, index);
    const char* data = record.Data.c_str();
    const char* wanted = value.c_str();
    if (type == TW_SNMP_OBJECT_ID) {
        // An OID value (snmpTrapOID.0, the enterprise) compares without its leading dot.
        value.Trim();
        data = WithoutLeadingDot(data);
        // Set again after Trim, because the pointer taken earlier may no longer fit the changed
        // string.
        wanted = WithoutLeadingDot(value.c_str());
    }
    const int32_t comparison = TwCompareSnmpValues(data, wanted, type);
    readable = comparison != kTwSnmpNotComparable;
    // The operator is applied only to a real comparison result, so the not-comparable marker can't
    // satisfy it by accident.
    return readable &&
           TwIsCompareSatisfied(function.Text10.GetTokenInt("||", 0, index), comparison) != 0;
}

TrapMatch MatchCheck(const CTwNodeCfgFunction& function, const CSnmpTrapRecord& record) {
    // The agent filter applies even to checks that accept everything else, and is an exact text
    // match.
    if (!IsAnyFilter(function.Text5) && function.Text5.str() != record.Agent.str()) {
        return TrapMatch::None;
    }
    const CKvcString& options = function.Text6;
    // Without '1' at position 1, the OID, type and value are not looked at, and even a trap with
    // empty data is accepted.
    if (OptionAt(options, 1) != '1') return TrapMatch::AcceptAll;

    CKvcString oidFilter(function.Text8);
    oidFilter.Trim();
    if (!IsAnyFilter(oidFilter) &&
        CKvcString(WithoutLeadingDot(oidFilter.c_str()))
                .EqualsNoCase(WithoutLeadingDot(record.Oid.c_str())) == 0) {
        return TrapMatch::None;
    }
    if (record.Data.IsEmpty()) return TrapMatch::None;
    // The received tag as the type the filter and the comparison speak of: the tag itself would
    // compare an INTEGER (tag 2) as text.
    const int32_t type = TwBerTagToSnmpType(record.DataType);
    const int32_t typeFilter = TwKeyValueToInt(function.Text11.c_str());
    // A type filter of 0 lets every type through.
    if (typeFilter != 0 && typeFilter != type) return TrapMatch::None;

    bool readable = false;
    const bool a = Condition(record, type, function, 0, readable);
    if (!readable) return TrapMatch::None;
    const bool both = OptionAt(options, 2) == '1';
    // "And" wins when both switches are set: options "0111" need both conditions, "0101" need
    // either, and "01" uses the first alone.
    const bool either = !both && OptionAt(options, 3) == '1';
    bool accepted = a;
    if (both || either) {
        const bool b = Condition(record, type, function, 1, readable);
        // An unreadable second value rejects the trap even under "or" with the first condition
        // true.
        if (!readable) return TrapMatch::None;
        accepted = both ? a && b : a || b;
    }
    return accepted ? TrapMatch::Matched : TrapMatch::None;
}

}  // namespace

int CWThreadDispatcher::OnSnmpTrap(KvcThreadParam object) {
    // Ownership is taken before the running check, so the record is freed on every return path.
    std::unique_ptr<CSnmpTrapRecord> record = KvcTakeParam<CSnmpTrapRecord>(object);
    if (!record || !IsRunning()) return 0;
    int32_t count = 0;
    // count lives outside the guard, so if matching throws, the message below still reports the
    // checks accepted up to then.
    KvcGuardAt(kDispatcherSourceName, __LINE__, "MatchTrap failed",
               [&] { MatchTrap(m_pTree.get(), *record, count, 0); });
    if (m_pMQClient) {
        KvcGuardAt(kDispatcherSourceName, __LINE__, "AddSystemMessage failed", [&] {
            CKvcString message;
            message.Format(kTrapTextReceived, record->Agent.c_str(), record->Oid.c_str(),
                           record->Data.c_str(),
                           TwSnmpTypeToText(TwBerTagToSnmpType(record->DataType)), count);
            m_pMQClient->AddSystemMessage(message.c_str());
        });
    }
    return 0;
}

// Siblings are walked by the loop and children by recursion, so depth grows with tree levels and
// not with the number of nodes.
void CWThreadDispatcher::MatchTrap(CTwNode* node, const CSnmpTrapRecord& record, int32_t& count,
                                   int depth) {
    // Only the top call resets the total; nested calls add to it.
    if (depth == 0) count = 0;
    Assert(depth <= kTwCfgMaxDepth ? 1 : 0, kDispatcherSourceName, __LINE__);
    const char* typeText = TwSnmpTypeToText(TwBerTagToSnmpType(record.DataType));
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        if (node->Cfg.Function.Type == TW_CHECK_SNMP_TRAP_RECEIVE) {
            const TrapMatch match = MatchCheck(node->Cfg.Function, record);
            if (match != TrapMatch::None) {
                ++count;
                const int32_t now = static_cast<int32_t>(Now());
                CTwNodeSrvcResult& result = node->Srvc.Result;
                // Only an explicit '0' gives 2; any other character or an empty option string
                // gives 1.
                result.Result = OptionAt(node->Cfg.Function.Text6, 0) == '0' ? 2 : 1;
                result.Data = record.Data;
                result.StartTime = now;
                // Equal start and end times make the published duration 0.
                result.EndTime = now;
                result.Explanation.Format(
                    match == TrapMatch::Matched ? kTrapTextAcceptedMatched : kTrapTextAccepted,
                    record.Agent.c_str(), record.Oid.c_str(), typeText, record.Data.c_str());
                // The result is processed as a check thread's answer would be: from a copy.
                std::unique_ptr<CTwNode> copy(m_pCfg->CloneNode(*node));
                // ProcessCheckResult finds the tree node again by the clone's ID, so reversal,
                // maintenance and the error threshold apply to traps too. If no clone is made, the
                // trap stays counted but nothing is published.
                if (copy) ProcessCheckResult(*copy);
            }
        }
        // Children are visited whether or not their parent is a trap check or accepted the trap.
        if (node->Cfg.Child.Node != nullptr)
            MatchTrap(node->Cfg.Child.Node, record, count, depth + 1);
    }
}

void CWThreadDispatcher::InitTrapChecks(CTwNode* node, int depth) {
    Assert(depth <= kTwCfgMaxDepth ? 1 : 0, kDispatcherSourceName, __LINE__);
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        // ProcessCheckResult stamps Result.Time, so a node that already has a published result,
        // including one set by an earlier call, is left alone.
        if (node->Cfg.Function.Type == TW_CHECK_SNMP_TRAP_RECEIVE && node->Result.Time == 0) {
            const int32_t now = static_cast<int32_t>(Now());
            CTwNodeSrvcResult& result = node->Srvc.Result;
            // The configured default is a raw result like any other, so the published state can
            // differ from it, for example when the check reverses its result.
            result.Result = m_advancedSettings.SnmpTrapRcv.DefaultStatus;
            result.Data.Set("");
            result.StartTime = now;
            result.EndTime = now;
            result.Explanation.Set(kTrapTextNoTrapYet);
            std::unique_ptr<CTwNode> copy(m_pCfg->CloneNode(*node));
            if (copy) ProcessCheckResult(*copy);
        }
        if (node->Cfg.Child.Node != nullptr) InitTrapChecks(node->Cfg.Child.Node, depth + 1);
    }
}
