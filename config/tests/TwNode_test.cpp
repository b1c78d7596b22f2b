/*
 * Checks how a node is reset, copied, compared and sorted, mostly through lists of named accessors
 * that reach its texts and numbers one at a time. FillDistinct gives each listed field a different
 * value, and ExpectResetState and ExpectSameFields walk the same lists, so a field that a reset or
 * copy forgets is reported by name. Two kinds of equality are kept apart: Cfg.IsEqual compares the
 * configuration without its links, while IsEqual on the node looks only at the scan keys and the
 * ID. Links do not own the nodes they lead to, so each test keeps its linked nodes alive itself. A
 * field added to the node must be added to the matching list, or these tests will not notice it.
 */
#include "config/TwNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/KvcList.h"

namespace {

using TextOf = std::function<CKvcString&(CTwNode&)>;
using NumberOf = std::function<int32_t&(CTwNode&)>;

// The accessor returns a reference, so one entry serves to fill, change and read the field. The
// name is there for failure messages, and ResetText also picks the expected default by it.
struct TextField {
    const char* name;
    TextOf get;
};
// The accessor must return an int32_t reference, so a field of another integer type would not
// compile here and would need a list of its own.
struct NumberField {
    const char* name;
    NumberOf get;
};

// One accessor per line, so that each field stands on a line of its own.
// clang-format off
// Every configuration text and number, written out one by one so that a field missing from
// the node's own comparison or copy shows up here.
const std::vector<TextField>& ConfigTexts() {
    // Built on the first call and shared from then on; the lambdas capture nothing, so one list
    // serves any node. The "-> auto&" matters: without it a lambda would return a copy of the
    // field, and nothing written through the accessor would reach the node.
    static const std::vector<TextField> fields = {
        {"Cfg.Name", [](CTwNode& n) -> auto& { return n.Cfg.Name; }},
        {"Cfg.Notes", [](CTwNode& n) -> auto& { return n.Cfg.Notes; }},
        {"Cfg.ScanFrequency.Schedule.Text",
            [](CTwNode& n) -> auto& { return n.Cfg.ScanFrequency.Schedule.Text; }},
        {"Cfg.Function.Text0", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text0; }},
        {"Cfg.Function.Text1", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text1; }},
        {"Cfg.Function.Text2", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text2; }},
        {"Cfg.Function.Text3", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text3; }},
        {"Cfg.Function.Text4", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text4; }},
        {"Cfg.Function.Text5", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text5; }},
        {"Cfg.Function.Text6", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text6; }},
        {"Cfg.Function.Text7", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text7; }},
        {"Cfg.Function.Text8", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text8; }},
        {"Cfg.Function.Text9", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text9; }},
        {"Cfg.Function.Text10", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text10; }},
        {"Cfg.Function.Text11", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text11; }},
        {"Cfg.Function.Text12", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text12; }},
        {"Cfg.Function.Text13", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text13; }},
        {"Cfg.Function.Text14", [](CTwNode& n) -> auto& { return n.Cfg.Function.Text14; }},
        {"Cfg.Action.Maintenance.Schedule.Text",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.Maintenance.Schedule.Text; }},
        {"Cfg.Action.DependentIds", [](CTwNode& n) -> auto& { return n.Cfg.Action.DependentIds; }},
        {"Cfg.Action.EmailOnFailure.Recipients",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.EmailOnFailure.Recipients; }},
        {"Cfg.Action.EmailOnRecovery.Recipients",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.EmailOnRecovery.Recipients; }},
        {"Cfg.Action.PopupOnFailure.Recipients",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.PopupOnFailure.Recipients; }},
        {"Cfg.Action.PopupOnRecovery.Recipients",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.PopupOnRecovery.Recipients; }},
        {"Cfg.Action.SmsOnFailure.Recipients",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.SmsOnFailure.Recipients; }},
        {"Cfg.Action.SmsOnRecovery.Recipients",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.SmsOnRecovery.Recipients; }},
        {"Cfg.Action.PagerOnFailure.Recipients",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.PagerOnFailure.Recipients; }},
        {"Cfg.Action.PagerOnRecovery.Recipients",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.PagerOnRecovery.Recipients; }},
        {"Cfg.Action.TrapOnFailure.Text",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.TrapOnFailure.Text; }},
        {"Cfg.Action.TrapOnRecovery.Text",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.TrapOnRecovery.Text; }},
        {"Cfg.Action.MessengerOnFailure.Recipients",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.MessengerOnFailure.Recipients; }},
        {"Cfg.Action.MessengerOnRecovery.Recipients",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.MessengerOnRecovery.Recipients; }},
        {"Cfg.Action.RunOnFailure.Program",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.RunOnFailure.Program; }},
        {"Cfg.Action.RunOnFailure.Script",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.RunOnFailure.Script; }},
        {"Cfg.Action.RunOnRecovery.Program",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.RunOnRecovery.Program; }},
        {"Cfg.Action.RunOnRecovery.Script",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.RunOnRecovery.Script; }},
        {"Cfg.Action.Restart.Computer",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.Restart.Computer; }},
        {"Cfg.Action.Restart.Services",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.Restart.Services; }},
        {"Cfg.Action.Restart.CredentialsServer",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.Restart.CredentialsServer; }},
    };
    return fields;
}

// Holds flags and plain numbers alike, as both are int32_t. The links Next and Child are in
// neither configuration list because configuration equality must ignore them; the helpers below
// handle them separately.
const std::vector<NumberField>& ConfigNumbers() {
    static const std::vector<NumberField> fields = {
        {"Cfg.ID", [](CTwNode& n) -> auto& { return n.Cfg.ID; }},
        {"Cfg.OnHold", [](CTwNode& n) -> auto& { return n.Cfg.OnHold; }},
        {"Cfg.ReverseResult", [](CTwNode& n) -> auto& { return n.Cfg.ReverseResult; }},
        {"Cfg.GraphData", [](CTwNode& n) -> auto& { return n.Cfg.GraphData; }},
        {"Cfg.ScanFrequency.Mode", [](CTwNode& n) -> auto& { return n.Cfg.ScanFrequency.Mode; }},
        {"Cfg.ScanFrequency.Interval",
            [](CTwNode& n) -> auto& { return n.Cfg.ScanFrequency.Interval; }},
        {"Cfg.ScanFrequency.ErrorThreshold",
            [](CTwNode& n) -> auto& { return n.Cfg.ScanFrequency.ErrorThreshold; }},
        {"Cfg.Function.Type", [](CTwNode& n) -> auto& { return n.Cfg.Function.Type; }},
        {"Cfg.Function.Number1", [](CTwNode& n) -> auto& { return n.Cfg.Function.Number1; }},
        {"Cfg.Function.Number2", [](CTwNode& n) -> auto& { return n.Cfg.Function.Number2; }},
        {"Cfg.Function.Number3", [](CTwNode& n) -> auto& { return n.Cfg.Function.Number3; }},
        {"Cfg.Function.Number4", [](CTwNode& n) -> auto& { return n.Cfg.Function.Number4; }},
        {"Cfg.Action.Maintenance.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.Maintenance.Enabled; }},
        {"Cfg.Action.Uncertain.UseGlobal",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.Uncertain.UseGlobal; }},
        {"Cfg.Action.Uncertain.AsError",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.Uncertain.AsError; }},
        {"Cfg.Action.Uncertain.AsSuccess",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.Uncertain.AsSuccess; }},
        {"Cfg.Action.ReNotify.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.ReNotify.Enabled; }},
        {"Cfg.Action.ReNotify.Minutes",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.ReNotify.Minutes; }},
        {"Cfg.Action.ReRun.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.ReRun.Enabled; }},
        {"Cfg.Action.ReRun.Minutes",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.ReRun.Minutes; }},
        {"Cfg.Action.EmailOnFailure.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.EmailOnFailure.Enabled; }},
        {"Cfg.Action.EmailOnRecovery.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.EmailOnRecovery.Enabled; }},
        {"Cfg.Action.PopupOnFailure.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.PopupOnFailure.Enabled; }},
        {"Cfg.Action.PopupOnRecovery.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.PopupOnRecovery.Enabled; }},
        {"Cfg.Action.SmsOnFailure.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.SmsOnFailure.Enabled; }},
        {"Cfg.Action.SmsOnRecovery.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.SmsOnRecovery.Enabled; }},
        {"Cfg.Action.PagerOnFailure.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.PagerOnFailure.Enabled; }},
        {"Cfg.Action.PagerOnRecovery.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.PagerOnRecovery.Enabled; }},
        {"Cfg.Action.TrapOnFailure.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.TrapOnFailure.Enabled; }},
        {"Cfg.Action.TrapOnRecovery.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.TrapOnRecovery.Enabled; }},
        {"Cfg.Action.MessengerOnFailure.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.MessengerOnFailure.Enabled; }},
        {"Cfg.Action.MessengerOnRecovery.Enabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.MessengerOnRecovery.Enabled; }},
        {"Cfg.Action.RunOnFailure.ProgramEnabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.RunOnFailure.ProgramEnabled; }},
        {"Cfg.Action.RunOnFailure.ScriptEnabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.RunOnFailure.ScriptEnabled; }},
        {"Cfg.Action.RunOnRecovery.ProgramEnabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.RunOnRecovery.ProgramEnabled; }},
        {"Cfg.Action.RunOnRecovery.ScriptEnabled",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.RunOnRecovery.ScriptEnabled; }},
        {"Cfg.Action.Restart.Reboot",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.Restart.Reboot; }},
        {"Cfg.Action.Restart.RestartServices",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.Restart.RestartServices; }},
        {"Cfg.Action.Restart.UseCredentials",
            [](CTwNode& n) -> auto& { return n.Cfg.Action.Restart.UseCredentials; }},
    };
    return fields;
}

// Result and run-time texts; the two explanations are "Not monitored" after a reset.
const std::vector<TextField>& RuntimeTexts() {
    // Kept apart from the configuration texts because these take part in resets and copies but
    // must not affect Cfg.IsEqual.
    static const std::vector<TextField> fields = {
        {"Result.Data", [](CTwNode& n) -> auto& { return n.Result.Data; }},
        {"Result.Explanation", [](CTwNode& n) -> auto& { return n.Result.Explanation; }},
        {"Result.Remark", [](CTwNode& n) -> auto& { return n.Result.Remark; }},
        {"Srvc.FirstFailureText", [](CTwNode& n) -> auto& { return n.Srvc.FirstFailureText; }},
        {"Srvc.Result.Data", [](CTwNode& n) -> auto& { return n.Srvc.Result.Data; }},
        {"Srvc.Result.Explanation", [](CTwNode& n) -> auto& { return n.Srvc.Result.Explanation; }},
        {"Srvc.History.Data", [](CTwNode& n) -> auto& { return n.Srvc.History.Data; }},
        {"Srvc.History.Explanation",
            [](CTwNode& n) -> auto& { return n.Srvc.History.Explanation; }},
        {"Srvc.History.Remark", [](CTwNode& n) -> auto& { return n.Srvc.History.Remark; }},
    };
    return fields;
}

// Includes MonitorNow, Pending and LastScanTime, which together with Cfg.ID decide a node's
// identity and its place in the scan order. After a reset each number listed here is 0.
const std::vector<NumberField>& RuntimeNumbers() {
    static const std::vector<NumberField> fields = {
        {"Result.State", [](CTwNode& n) -> auto& { return n.Result.State; }},
        {"Result.Busy", [](CTwNode& n) -> auto& { return n.Result.Busy; }},
        {"Result.Duration", [](CTwNode& n) -> auto& { return n.Result.Duration; }},
        {"Result.Time", [](CTwNode& n) -> auto& { return n.Result.Time; }},
        {"Srvc.ResultSeen", [](CTwNode& n) -> auto& { return n.Srvc.ResultSeen; }},
        {"Srvc.Exception.BadOperation",
            [](CTwNode& n) -> auto& { return n.Srvc.Exception.BadOperation; }},
        {"Srvc.Exception.Timeout", [](CTwNode& n) -> auto& { return n.Srvc.Exception.Timeout; }},
        {"Srvc.FirstFailureTime", [](CTwNode& n) -> auto& { return n.Srvc.FirstFailureTime; }},
        {"Srvc.ScanInfo.MonitorNow",
            [](CTwNode& n) -> auto& { return n.Srvc.ScanInfo.MonitorNow; }},
        {"Srvc.ScanInfo.Pending", [](CTwNode& n) -> auto& { return n.Srvc.ScanInfo.Pending; }},
        {"Srvc.ScanInfo.LastScanTime",
            [](CTwNode& n) -> auto& { return n.Srvc.ScanInfo.LastScanTime; }},
        {"Srvc.Result.Result", [](CTwNode& n) -> auto& { return n.Srvc.Result.Result; }},
        {"Srvc.Result.StartTime", [](CTwNode& n) -> auto& { return n.Srvc.Result.StartTime; }},
        {"Srvc.Result.EndTime", [](CTwNode& n) -> auto& { return n.Srvc.Result.EndTime; }},
        {"Srvc.History.State", [](CTwNode& n) -> auto& { return n.Srvc.History.State; }},
        {"Srvc.History.Duration", [](CTwNode& n) -> auto& { return n.Srvc.History.Duration; }},
        {"Srvc.History.Time", [](CTwNode& n) -> auto& { return n.Srvc.History.Time; }},
        {"Srvc.History.ErrorCount", [](CTwNode& n) -> auto& { return n.Srvc.History.ErrorCount; }},
        {"Srvc.ReNotify.Due", [](CTwNode& n) -> auto& { return n.Srvc.ReNotify.Due; }},
        {"Srvc.ReNotify.LastTime", [](CTwNode& n) -> auto& { return n.Srvc.ReNotify.LastTime; }},
        {"Srvc.ReRun.Due", [](CTwNode& n) -> auto& { return n.Srvc.ReRun.Due; }},
        {"Srvc.ReRun.LastTime", [](CTwNode& n) -> auto& { return n.Srvc.ReRun.LastTime; }},
        {"Srvc.StatsReport.LastTime",
            [](CTwNode& n) -> auto& { return n.Srvc.StatsReport.LastTime; }},
        {"Srvc.StatsReport.LastResult",
            [](CTwNode& n) -> auto& { return n.Srvc.StatsReport.LastResult; }},
        {"Srvc.StatsReport.LastRowID",
            [](CTwNode& n) -> auto& { return n.Srvc.StatsReport.LastRowID; }},
        {"Srvc.StatsReport.Flag", [](CTwNode& n) -> auto& { return n.Srvc.StatsReport.Flag; }},
        {"Srvc.StatsGraph.LastTime",
            [](CTwNode& n) -> auto& { return n.Srvc.StatsGraph.LastTime; }},
    };
    return fields;
}
// clang-format on

std::string ResetText(const char* name) {
    // Made a std::string because == on two char pointers would compare addresses.
    // Srvc.History.Explanation is not among the exceptions: it resets to an empty text.
    const std::string n(name);
    return n == "Result.Explanation" || n == "Srvc.Result.Explanation" ? "Not monitored" : "";
}

// Every field a value of its own; links to the two given nodes; three dependees.
void FillDistinct(CTwNode& node, CTwNode* next, CTwNode* child) {
    // The counter runs on through all four lists, so no two fields get the same value and a copy
    // that mixes up two fields is caught. The 39 configuration texts take 1 to 39 and the 9
    // run-time texts 40 to 48, so the first number, Cfg.ID, becomes 1000 + 49 = 1049. Flags get
    // such large values as well, which shows whether they are carried over whole.
    int i = 0;
    for (const auto& f : ConfigTexts()) f.get(node) = ("cfg text " + std::to_string(++i)).c_str();
    for (const auto& f : RuntimeTexts()) f.get(node) = ("run text " + std::to_string(++i)).c_str();
    for (const auto& f : ConfigNumbers()) f.get(node) = 1000 + ++i;
    for (const auto& f : RuntimeNumbers()) f.get(node) = 1000 + ++i;
    // Both links are overwritten, even with null, so a caller filling a node inside a tree must
    // pass its present links back in.
    node.Cfg.Next.Node = next;
    node.Cfg.Child.Node = child;
    // The IDs are added out of order on purpose: a copy that sorted them would no longer read 7,
    // 3, 12000.
    node.Srvc.DependeeIds.Add(7, 0);
    node.Srvc.DependeeIds.Add(3, 0);
    node.Srvc.DependeeIds.Add(12000, 0);
}

// Takes the list by value because GetFirst and GetNext keep their position inside the list;
// walking a copy leaves the caller's position alone. The walk stops at KVC_LISTNUM_END, so that
// value can't itself be an entry.
std::vector<int> Values(CKvcListNum list) {
    std::vector<int> values;
    for (int v = list.GetFirst(); v != KVC_LISTNUM_END; v = list.GetNext()) values.push_back(v);
    return values;
}

// Takes the node without const because the accessors return writable references. EXPECT rather
// than ASSERT lets one run report all the fields that were left over.
void ExpectResetState(CTwNode& node) {
    for (const auto& f : ConfigTexts()) EXPECT_EQ(f.get(node).str(), "") << f.name;
    for (const auto& f : RuntimeTexts()) EXPECT_EQ(f.get(node).str(), ResetText(f.name)) << f.name;
    for (const auto& f : ConfigNumbers()) EXPECT_EQ(f.get(node), 0) << f.name;
    for (const auto& f : RuntimeNumbers()) EXPECT_EQ(f.get(node), 0) << f.name;
    EXPECT_EQ(node.Cfg.Next.Node, nullptr);
    EXPECT_EQ(node.Cfg.Child.Node, nullptr);
    EXPECT_EQ(node.Srvc.DependeeIds.GetCount(), 0);
}

// Links are compared as addresses: a copy must point to the very same nodes, not to copies of
// them. The dependees must match in order as well as in content.
void ExpectSameFields(CTwNode& a, CTwNode& b) {
    for (const auto& f : ConfigTexts()) EXPECT_EQ(f.get(a).str(), f.get(b).str()) << f.name;
    for (const auto& f : RuntimeTexts()) EXPECT_EQ(f.get(a).str(), f.get(b).str()) << f.name;
    for (const auto& f : ConfigNumbers()) EXPECT_EQ(f.get(a), f.get(b)) << f.name;
    for (const auto& f : RuntimeNumbers()) EXPECT_EQ(f.get(a), f.get(b)) << f.name;
    EXPECT_EQ(a.Cfg.Next.Node, b.Cfg.Next.Node);
    EXPECT_EQ(a.Cfg.Child.Node, b.Cfg.Child.Node);
    EXPECT_EQ(Values(a.Srvc.DependeeIds), Values(b.Srvc.DependeeIds));
}

// A new node and a used one after Reset must end up in the same state, so both go through the same
// check.
TEST(TwNode, FreshAndResetNodesAreNotMonitoredWithoutLinks) {
    CTwNode fresh;
    ExpectResetState(fresh);

    CTwNode sibling;
    CTwNode child;
    CTwNode used;
    // Without this filling, a Reset that did nothing would pass too, since a new node already
    // holds the defaults.
    FillDistinct(used, &sibling, &child);
    used.Reset();
    ExpectResetState(used);
}

// Result and Srvc can each be reset alone, and each must restore its own defaults without touching
// the rest of the node.
TEST(TwNode, PartResetsKeepTheirOwnDefaults) {
    CTwNode node;
    FillDistinct(node, nullptr, nullptr);
    // What the dispatcher does before a hand-off: the published result alone.
    node.Result.Reset();
    EXPECT_EQ(node.Result.State, 0);
    EXPECT_EQ(node.Result.Explanation.str(), "Not monitored");
    EXPECT_EQ(node.Result.Data.str(), "");
    // Srvc.Result is a separate record with its own Explanation, so it still holds the filled-in
    // text after the published result was reset.
    EXPECT_NE(node.Srvc.Result.Explanation.str(), "Not monitored");
    EXPECT_NE(node.Cfg.ID, 0);

    node.Srvc.Reset();
    EXPECT_EQ(node.Srvc.Result.Explanation.str(), "Not monitored");
    // Of the explanations under Srvc only the one in Result returns to "Not monitored"; the one in
    // History becomes empty.
    EXPECT_EQ(node.Srvc.History.Explanation.str(), "");
    EXPECT_EQ(node.Srvc.DependeeIds.GetCount(), 0);
    // The name still being there shows that neither of the two resets reached the configuration.
    EXPECT_NE(node.Cfg.Name.str(), "");
}

// Goes through the ways a node is copied: construction, CopyFrom over used data, the result parts
// alone, and a node copied onto itself.
TEST(TwNode, CopiesCarryEveryFieldLinkAndDependee) {
    CTwNode sibling;
    CTwNode child;
    CTwNode original;
    FillDistinct(original, &sibling, &child);

    {
        SCOPED_TRACE("copy constructor");
        CTwNode copy(original);
        ExpectSameFields(copy, original);
        // Both equalities are asked because they look at different fields: this one at the scan
        // keys and the ID, the next at the whole configuration. Neither covers the results, which
        // is why ExpectSameFields comes first.
        EXPECT_EQ(copy.IsEqual(&original), 1);
        EXPECT_EQ(copy.Cfg.IsEqual(original.Cfg), 1);
    }
    {
        SCOPED_TRACE("CopyFrom over a used node");
        CTwNode other;
        // The links are given in swapped order and a fourth dependee, 99, is added, so a copy that
        // kept the old links or only appended to the old list would fail.
        FillDistinct(other, &child, &sibling);
        other.Srvc.DependeeIds.Add(99, 0);
        other.CopyFrom(original);
        ExpectSameFields(other, original);
        EXPECT_EQ(other.IsEqual(&original), 1);
        EXPECT_EQ(other.Cfg.IsEqual(original.Cfg), 1);
    }
    {
        SCOPED_TRACE("results alone, as a reload carries them over");
        CTwNode reloaded;
        reloaded.Cfg.ID = 5;
        // Only the two result parts are copied. The new node must keep its own configuration, here
        // ID 5 and an empty name, while it takes over dependees and history.
        reloaded.Result.CopyFrom(original.Result);
        reloaded.Srvc.CopyFrom(original.Srvc);
        EXPECT_EQ(Values(reloaded.Srvc.DependeeIds), (std::vector<int>{7, 3, 12000}));
        EXPECT_EQ(reloaded.Srvc.History.Data.str(), original.Srvc.History.Data.str());
        EXPECT_EQ(reloaded.Cfg.ID, 5);
        EXPECT_EQ(reloaded.Cfg.Name.str(), "");
    }
    {
        SCOPED_TRACE("self copy");
        CTwNode self(original);
        // A CopyFrom that cleared its target before reading the source would empty the node here,
        // its dependee list included.
        self.CopyFrom(self);
        ExpectSameFields(self, original);
    }
}

// A copy detached from any place in a tree keeps its fields and leads nowhere; the tree it
// was copied from keeps every link.
TEST(TwNode, DetachedCopiesLeadNowhereAndLeaveTheTree) {
    // folder: first -> middle -> last; last: only (its one child); only: grandchild.
    CTwNode folder, first, middle, last, only, grandchild;
    // Together these links give each kind of position: a first, a middle and a last child, and a
    // child without siblings that has a child of its own.
    folder.Cfg.Child.Node = &first;
    first.Cfg.Next.Node = &middle;
    middle.Cfg.Next.Node = &last;
    last.Cfg.Child.Node = &only;
    only.Cfg.Child.Node = &grandchild;
    struct Case {
        const char* name;
        CTwNode* node;
    };
    const Case cases[] = {
        {"first child", &first},
        {"middle child", &middle},
        {"last child", &last},
        {"only child", &only},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The links are noted before the fill, both to hand them back to FillDistinct and to check
        // afterwards that the original still has them.
        CTwNode* const next = c.node->Cfg.Next.Node;
        CTwNode* const child = c.node->Cfg.Child.Node;
        FillDistinct(*c.node, next, child);
        CTwNode copy(*c.node);
        // Detach is called on the copy, never on the node in the tree; it must clear both links
        // and nothing else.
        copy.Detach();
        EXPECT_EQ(copy.Cfg.Next.Node, nullptr);
        EXPECT_EQ(copy.Cfg.Child.Node, nullptr);
        // Still equal although the links now differ, because neither of the two equalities looks
        // at links.
        EXPECT_EQ(copy.IsEqual(c.node), 1);
        EXPECT_EQ(copy.Cfg.IsEqual(c.node->Cfg), 1);
        EXPECT_EQ(Values(copy.Srvc.DependeeIds), Values(c.node->Srvc.DependeeIds));
        EXPECT_EQ(c.node->Cfg.Next.Node, next);
        EXPECT_EQ(c.node->Cfg.Child.Node, child);
    }
    // The whole tree is checked once more after the loop, since damage that one case did to
    // another node would not show in that case's own checks.
    EXPECT_EQ(folder.Cfg.Child.Node, &first);
    EXPECT_EQ(first.Cfg.Next.Node, &middle);
    EXPECT_EQ(middle.Cfg.Next.Node, &last);
    EXPECT_EQ(last.Cfg.Next.Node, nullptr);
    EXPECT_EQ(last.Cfg.Child.Node, &only);
    EXPECT_EQ(only.Cfg.Child.Node, &grandchild);
}

// Changes one field at a time on a copy that is equal at first, so a field missing from the
// comparison fails under its own name. Each change is checked from both sides, which would reveal
// a comparison that depends on who asks.
TEST(TwNode, EveryConfigFieldTakesPartInConfigEquality) {
    CTwNode base;
    FillDistinct(base, nullptr, nullptr);

    for (const auto& f : ConfigTexts()) {
        SCOPED_TRACE(f.name);
        CTwNode changed(base);
        // Must hold before anything is changed; if the copy already differed, the zeros expected
        // below would prove nothing.
        ASSERT_EQ(changed.Cfg.IsEqual(base.Cfg), 1);
        // Case counts: texts compare exactly.
        CKvcString upper(f.get(changed));
        // Turns a text such as "cfg text 5" into "CFG TEXT 5", so only the case differs.
        upper.MakeUpper();
        f.get(changed) = upper;
        EXPECT_EQ(changed.Cfg.IsEqual(base.Cfg), 0);
        EXPECT_EQ(base.Cfg.IsEqual(changed.Cfg), 0);
        // An empty text against a filled one must count as different too.
        f.get(changed) = "";
        EXPECT_EQ(changed.Cfg.IsEqual(base.Cfg), 0);
    }
    for (const auto& f : ConfigNumbers()) {
        SCOPED_TRACE(f.name);
        CTwNode changed(base);
        // For a flag this compares, say, 1050 with 1051. Both are non-zero, so a comparison that
        // asked only whether the flag is set would find them equal and fail.
        f.get(changed) += 1;
        EXPECT_EQ(changed.Cfg.IsEqual(base.Cfg), 0);
        EXPECT_EQ(base.Cfg.IsEqual(changed.Cfg), 0);
    }
}

// The counterpart to the test before: everything outside the configuration, and both links inside
// it, is changed at once, and Cfg.IsEqual must still give 1.
TEST(TwNode, ConfigEqualityIgnoresLinksResultsAndRuntimeData) {
    CTwNode sibling;
    CTwNode base;
    FillDistinct(base, nullptr, nullptr);

    CTwNode changed(base);
    changed.Cfg.Next.Node = &sibling;
    changed.Cfg.Child.Node = &sibling;
    for (const auto& f : RuntimeTexts()) f.get(changed) = "other";
    for (const auto& f : RuntimeNumbers()) f.get(changed) += 1;
    changed.Srvc.DependeeIds.Add(1, 0);
    EXPECT_EQ(changed.Cfg.IsEqual(base.Cfg), 1);
}

// The fields stand in the order in which they decide: monitorNow first, then pending, then
// lastScanTime, and the ID only when the other three are the same.
struct ScanKey {
    int32_t monitorNow;
    int32_t pending;
    int32_t lastScanTime;
    int32_t id;
};

// Sets just the four values that order and identity depend on; the rest of the node stays as it
// was.
void SetKey(CTwNode& node, const ScanKey& key) {
    node.Srvc.ScanInfo.MonitorNow = key.monitorNow;
    node.Srvc.ScanInfo.Pending = key.pending;
    node.Srvc.ScanInfo.LastScanTime = key.lastScanTime;
    node.Cfg.ID = key.id;
}

// A set flag sorts before a clear one, while times and IDs sort from low to high. In the first row
// a has the later time, the higher ID and no pending flag, yet it comes first because monitorNow
// decides before the others are looked at.
TEST(TwNode, ScanOrderAndIdentity) {
    struct Row {
        const char* name;
        ScanKey a;
        ScanKey b;
        // 1 when a belongs after b in the list, 0 when it belongs before b or the two are equal.
        int aGreater;
        int equal;
    };
    const Row rows[] = {
        {"monitor-now first whatever time and ID", {1, 0, 9000, 99}, {0, 1, 10, 2}, 0, 0},
        {"without monitor-now after one with it", {0, 1, 10, 2}, {1, 0, 9000, 99}, 1, 0},
        {"pending next", {0, 1, 9000, 99}, {0, 0, 10, 2}, 0, 0},
        {"not pending after pending", {0, 0, 10, 2}, {0, 1, 9000, 99}, 1, 0},
        {"longest-waiting first", {0, 0, 100, 99}, {0, 0, 200, 2}, 0, 0},
        {"later scan time is greater", {1, 1, 200, 2}, {1, 1, 100, 99}, 1, 0},
        {"scan times compare signed", {0, 0, -5, 2}, {0, 0, 5, 1}, 0, 0},
        {"same keys sort by ID ascending", {0, 0, 100, 3}, {0, 0, 100, 2}, 1, 0},
        {"smaller ID is not greater", {0, 0, 100, 2}, {0, 0, 100, 3}, 0, 0},
        {"IDs compare signed", {0, 0, 100, -1}, {0, 0, 100, 1}, 0, 0},
        {"equal keys: neither greater, equal", {1, 0, 100, 7}, {1, 0, 100, 7}, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTwNode a;
        CTwNode b;
        SetKey(a, row.a);
        SetKey(b, row.b);
        EXPECT_EQ(a.IsGreater(&b), row.aGreater);
        EXPECT_EQ(a.IsEqual(&b), row.equal);
        // IsLess gives 0 in each row, even where a sorts before b. Code that needs the order must
        // ask IsGreater, with the two nodes swapped if necessary.
        EXPECT_EQ(a.IsLess(&b), 0);
    }
}

TEST(TwNode, IdentityUsesOnlyScanKeysAndID) {
    const ScanKey key{1, 1, 500, 42};
    CTwNode base;
    SetKey(base, key);
    // Each row changes exactly one of the four values, and one change is enough to make the nodes
    // different.
    const std::vector<std::pair<const char*, std::function<void(CTwNode&)>>> rows = {
        {"MonitorNow", [](CTwNode& n) { n.Srvc.ScanInfo.MonitorNow = 0; }},
        {"Pending", [](CTwNode& n) { n.Srvc.ScanInfo.Pending = 0; }},
        {"LastScanTime", [](CTwNode& n) { n.Srvc.ScanInfo.LastScanTime = 501; }},
        {"ID", [](CTwNode& n) { n.Cfg.ID = 43; }},
    };
    for (const auto& [name, change] : rows) {
        SCOPED_TRACE(name);
        CTwNode other(base);
        change(other);
        EXPECT_EQ(other.IsEqual(&base), 0);
    }
    // Name and state play no part in identity, so a renamed node with a new result still equals
    // the old one.
    CTwNode renamed(base);
    renamed.Cfg.Name = "another name";
    renamed.Result.State = 3;
    EXPECT_EQ(renamed.IsEqual(&base), 1);

    // The comparisons take a pointer to the base class, so they may be given something that is not
    // a node. That and null must both give 0 without any node field being read.
    const CKvcBase notANode;
    EXPECT_EQ(base.IsEqual(&notANode), 0);
    EXPECT_EQ(base.IsGreater(&notANode), 0);
    EXPECT_EQ(base.IsEqual(nullptr), 0);
    EXPECT_EQ(base.IsGreater(nullptr), 0);
}

// The keys are listed out of order and include two nodes with the same flags and time, 14 before
// 13, so that the ID has to settle their order.
TEST(TwNode, ScanListSortsFlaggedThenPendingThenLongestWaiting) {
    const ScanKey keys[] = {
        {0, 0, 300, 10}, {0, 1, 400, 11}, {1, 0, 500, 12}, {0, 0, 100, 14},
        {1, 0, 200, 15}, {0, 0, 100, 13}, {0, 1, 50, 16},  {1, 1, 900, 17},
    };
    // The vector owns the nodes and the list only refers to them. When the vector grows it moves
    // the unique_ptrs and not the nodes, so the addresses in the list stay valid. The list is
    // declared later and therefore goes away before the nodes do.
    std::vector<std::unique_ptr<CTwNode>> nodes;
    CKvcList list(0);
    for (const ScanKey& key : keys) {
        nodes.push_back(std::make_unique<CTwNode>());
        SetKey(*nodes.back(), key);
        // Duplicates allowed: the list would otherwise consult IsEqual to refuse some.
        ASSERT_EQ(list.Add(nodes.back().get(), 1), 1);
    }
    // Traced for the keys above: 17, 15 and 12 are flagged; 17 is also pending, and 15 has waited
    // longer than 12 (200 before 500). Then come the pending nodes 16 (50) and 11 (400). Of the
    // rest, 13 and 14 share time 100 and go by ID, and 10 with time 300 is last.
    list.Sort();
    std::vector<int32_t> order;
    for (CKvcBase* item = list.GetFirst(); item != nullptr; item = list.GetNext()) {
        // The cast holds because nothing but CTwNode objects was added to this list.
        order.push_back(static_cast<CTwNode*>(item)->Cfg.ID);
    }
    // Among flagged nodes the pending one still comes first.
    EXPECT_EQ(order, (std::vector<int32_t>{17, 15, 12, 16, 11, 13, 14, 10}));
}

// Copies share their links with the original but do not own the linked nodes, so neither resetting
// nor deleting a copy may reach into the tree.
TEST(TwNode, DeletingOrResettingACopyLeavesLinkedNodesAlone) {
    // A small tree owned here: root -> child 2 -> sibling 3.
    auto root = std::make_unique<CTwNode>();
    auto child = std::make_unique<CTwNode>();
    auto sibling = std::make_unique<CTwNode>();
    root->Cfg.ID = 1;
    child->Cfg.ID = 2;
    child->Cfg.Name = "child";
    sibling->Cfg.ID = 3;
    sibling->Cfg.Name = "sibling";
    root->Cfg.Child.Node = child.get();
    child->Cfg.Next.Node = sibling.get();

    auto copy = std::make_unique<CTwNode>(*child);
    // The copy leads to the same sibling as the original, so the Reset that follows has a real
    // link to clear.
    EXPECT_EQ(copy->Cfg.Next.Node, sibling.get());
    copy->Reset();
    EXPECT_EQ(copy->Cfg.Next.Node, nullptr);
    EXPECT_EQ(child->Cfg.Next.Node, sibling.get());

    // Assigning here deletes the earlier copy, which Reset had already cut loose. The new copy
    // still links to the child at the moment it is deleted, which is the case that matters.
    copy = std::make_unique<CTwNode>(*root);
    copy.reset();  // under AddressSanitizer a freed link would show up below
    // The same is tried for a node filled by assignment instead of by the copy constructor.
    auto rootCopy = std::make_unique<CTwNode>();
    *rootCopy = *root;
    rootCopy.reset();

    // Stops the test if the link is gone, because the next lines follow it. They read names
    // through the links so that the memory of the child and the sibling is really used.
    ASSERT_EQ(root->Cfg.Child.Node, child.get());
    EXPECT_EQ(root->Cfg.Child.Node->Cfg.Name.str(), "child");
    EXPECT_EQ(root->Cfg.Child.Node->Cfg.Next.Node->Cfg.Name.str(), "sibling");
}

// The setting is stored as one number but held as three flags: 0, 2 and 3 each set one flag, and 1
// sets none.
TEST(TwNode, UncertainStoredValue) {
    struct Row {
        const char* name;
        int32_t stored;
        int32_t useGlobal, asError, asSuccess;
        // What GetStoredValue makes of the flags afterwards. It differs from the stored value only
        // for numbers outside 0 to 3: storing 4 sets no flag, and no flag reads back as 1.
        int32_t storedBack;
    };
    const Row rows[] = {
        {"0 uses the global settings", 0, 1, 0, 0, 0},
        {"1 keeps the result uncertain", 1, 0, 0, 0, 1},
        {"2 counts as error", 2, 0, 1, 0, 2},
        {"3 counts as success", 3, 0, 0, 1, 3},
        {"any other value sets none", 4, 0, 0, 0, 1},
        {"negative values set none", -1, 0, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTwNodeCfgUncertain uncertain;
        // Two flags are set beforehand, so SetStoredValue must also clear what was there. For a
        // stored 3 a leftover UseGlobal or AsError would fail the checks below.
        uncertain.UseGlobal = 1;
        uncertain.AsError = 1;
        uncertain.SetStoredValue(row.stored);
        EXPECT_EQ(uncertain.UseGlobal, row.useGlobal);
        EXPECT_EQ(uncertain.AsError, row.asError);
        EXPECT_EQ(uncertain.AsSuccess, row.asSuccess);
        EXPECT_EQ(uncertain.GetStoredValue(), row.storedBack);
    }
}

}  // namespace
