/*
 * Compares, resets, copies and orders monitoring nodes. Configuration equality starts at
 * CTwNodeCfg and descends through the nested parts, each comparing its own fields and handing its
 * sub-parts on; the && chains stop at the first difference. Equality of whole nodes is a separate
 * matter: CTwNode::IsEqual and IsGreater read just the scan state and the ID, so a changed setting
 * shows up in Cfg.IsEqual and not there. Copying and resetting are passed to the three parts Cfg,
 * Result and Srvc, and both also affect the links between nodes.
 */
#include "config/TwNode.h"

namespace {

// Texts compare exactly, byte for byte.
bool Same(const CKvcString& a, const CKvcString& b) { return a.str() == b.str(); }

}  // namespace

// ---- Configuration -------------------------------------------------------------------------

int CTwNodeCfgScanFrequency::IsEqual(const CTwNodeCfgScanFrequency& o) const {
    return Mode == o.Mode && Interval == o.Interval && ErrorThreshold == o.ErrorThreshold &&
           Schedule.IsEqual(o.Schedule);
}

// Compares every number and text whatever the Type, so a value left in a field that the type does
// not use still makes two functions differ.
int CTwNodeCfgFunction::IsEqual(const CTwNodeCfgFunction& o) const {
    return Type == o.Type && Number1 == o.Number1 && Number2 == o.Number2 && Number3 == o.Number3 &&
           Number4 == o.Number4 && Same(Text0, o.Text0) && Same(Text1, o.Text1) &&
           Same(Text2, o.Text2) && Same(Text3, o.Text3) && Same(Text4, o.Text4) &&
           Same(Text5, o.Text5) && Same(Text6, o.Text6) && Same(Text7, o.Text7) &&
           Same(Text8, o.Text8) && Same(Text9, o.Text9) && Same(Text10, o.Text10) &&
           Same(Text11, o.Text11) && Same(Text12, o.Text12) && Same(Text13, o.Text13) &&
           Same(Text14, o.Text14);
}

// The schedule counts even when Enabled is 0 on both sides: editing a disabled action is still a
// configuration change. The other action parts below follow the same rule.
int CTwNodeCfgActionMaintenance::IsEqual(const CTwNodeCfgActionMaintenance& o) const {
    return Enabled == o.Enabled && Schedule.IsEqual(o.Schedule);
}

int CTwNodeCfgUncertain::IsEqual(const CTwNodeCfgUncertain& o) const {
    return UseGlobal == o.UseGlobal && AsError == o.AsError && AsSuccess == o.AsSuccess;
}

// At most one flag ends up set, because each is derived from the same value. 2 gives AsError
// alone; 7 matches no test, clears all three and is read back as 1.
void CTwNodeCfgUncertain::SetStoredValue(int32_t value) {
    UseGlobal = value == 0 ? 1 : 0;
    AsError = value == 2 ? 1 : 0;
    AsSuccess = value == 3 ? 1 : 0;
}

// The order of the tests decides if a caller has set several flags directly: UseGlobal wins over
// AsError, and AsError over AsSuccess.
int32_t CTwNodeCfgUncertain::GetStoredValue() const {
    if (UseGlobal) return 0;
    if (AsError) return 2;
    if (AsSuccess) return 3;
    return 1;
}

int CTwNodeCfgActionRe::IsEqual(const CTwNodeCfgActionRe& o) const {
    return Enabled == o.Enabled && Minutes == o.Minutes;
}

int CTwNodeCfgActionNotification::IsEqual(const CTwNodeCfgActionNotification& o) const {
    return Enabled == o.Enabled && Same(Recipients, o.Recipients);
}

int CTwNodeCfgActionTrap::IsEqual(const CTwNodeCfgActionTrap& o) const {
    return Enabled == o.Enabled && Same(Text, o.Text);
}

int CTwNodeCfgActionRunProgram::IsEqual(const CTwNodeCfgActionRunProgram& o) const {
    return ProgramEnabled == o.ProgramEnabled && Same(Program, o.Program) &&
           ScriptEnabled == o.ScriptEnabled && Same(Script, o.Script);
}

int CTwNodeCfgActionRestart::IsEqual(const CTwNodeCfgActionRestart& o) const {
    return Reboot == o.Reboot && RestartServices == o.RestartServices &&
           Same(Computer, o.Computer) && Same(Services, o.Services) &&
           UseCredentials == o.UseCredentials && Same(CredentialsServer, o.CredentialsServer);
}

// DependentIds is compared as text, so "3;5" and "5;3" count as different although they name the
// same nodes.
int CTwNodeCfgAction::IsEqual(const CTwNodeCfgAction& o) const {
    return Maintenance.IsEqual(o.Maintenance) && Same(DependentIds, o.DependentIds) &&
           Uncertain.IsEqual(o.Uncertain) && ReNotify.IsEqual(o.ReNotify) &&
           ReRun.IsEqual(o.ReRun) && EmailOnFailure.IsEqual(o.EmailOnFailure) &&
           EmailOnRecovery.IsEqual(o.EmailOnRecovery) && PopupOnFailure.IsEqual(o.PopupOnFailure) &&
           PopupOnRecovery.IsEqual(o.PopupOnRecovery) && SmsOnFailure.IsEqual(o.SmsOnFailure) &&
           SmsOnRecovery.IsEqual(o.SmsOnRecovery) && PagerOnFailure.IsEqual(o.PagerOnFailure) &&
           PagerOnRecovery.IsEqual(o.PagerOnRecovery) && TrapOnFailure.IsEqual(o.TrapOnFailure) &&
           TrapOnRecovery.IsEqual(o.TrapOnRecovery) &&
           MessengerOnFailure.IsEqual(o.MessengerOnFailure) &&
           MessengerOnRecovery.IsEqual(o.MessengerOnRecovery) &&
           RunOnFailure.IsEqual(o.RunOnFailure) && RunOnRecovery.IsEqual(o.RunOnRecovery) &&
           Restart.IsEqual(o.Restart);
}

int CTwNodeCfg::IsEqual(const CTwNodeCfg& o) const {
    return ID == o.ID && Same(Name, o.Name) && Same(Notes, o.Notes) && OnHold == o.OnHold &&
           ReverseResult == o.ReverseResult && GraphData == o.GraphData &&
           ScanFrequency.IsEqual(o.ScanFrequency) && Function.IsEqual(o.Function) &&
           Action.IsEqual(o.Action);
}

// ---- The node ------------------------------------------------------------------------------

CTwNode::CTwNode() : CKvcBase("", 0) {}

CTwNode::CTwNode(const CTwNode& other) : CKvcBase("", 0) { CopyFrom(other); }

// The base class assignment is not called, so the target keeps its own base part.
CTwNode& CTwNode::operator=(const CTwNode& other) {
    CopyFrom(other);
    return *this;
}

// The links are borrowed: the tree's owner frees the nodes they point to.
CTwNode::~CTwNode() = default;

// Clears the links without freeing what they point to; a caller that still needs the siblings or
// children must save the pointers first.
void CTwNode::Reset() {
    Cfg.Reset();
    Result.Reset();
    Srvc.Reset();
}

void CTwNode::CopyFrom(const CTwNode& other) {
    if (&other == this) return;
    Cfg.CopyFrom(other.Cfg);
    Result.CopyFrom(other.Result);
    Srvc.CopyFrom(other.Srvc);
}

// DependeeIds stays as it is, since it holds IDs and not pointers.
void CTwNode::Detach() {
    Cfg.Next.Node = nullptr;
    Cfg.Child.Node = nullptr;
}

// Null or an object of another class gives 0. The flags compare as raw numbers here but as set or
// clear in IsGreater; the two agree while flags hold only 0 or 1.
int CTwNode::IsEqual(const CKvcBase* other) const {
    const auto* node = dynamic_cast<const CTwNode*>(other);
    if (node == nullptr) return 0;
    const CTwNodeSrvcScanInfo& a = Srvc.ScanInfo;
    const CTwNodeSrvcScanInfo& b = node->Srvc.ScanInfo;
    return a.MonitorNow == b.MonitorNow && a.Pending == b.Pending &&
           a.LastScanTime == b.LastScanTime && Cfg.ID == node->Cfg.ID;
}

// 1 means that this node belongs after the other one. The first key that differs decides, and
// later keys are not looked at.
int CTwNode::IsGreater(const CKvcBase* other) const {
    const auto* node = dynamic_cast<const CTwNode*>(other);
    if (node == nullptr) return 0;
    const CTwNodeSrvcScanInfo& a = Srvc.ScanInfo;
    const CTwNodeSrvcScanInfo& b = node->Srvc.ScanInfo;
    // Flags are 0 or 1, but any non-zero value counts as set.
    const bool aNow = a.MonitorNow != 0;
    const bool bNow = b.MonitorNow != 0;
    // The result is inverted because a set flag sorts first: a flagged node scanned at 500 still
    // precedes an unflagged one scanned at 100.
    if (aNow != bNow) return aNow ? 0 : 1;
    const bool aPending = a.Pending != 0;
    const bool bPending = b.Pending != 0;
    if (aPending != bPending) return aPending ? 0 : 1;
    // A LastScanTime of 0, the reset value, sorts ahead of any positive time.
    if (a.LastScanTime != b.LastScanTime) return a.LastScanTime > b.LastScanTime ? 1 : 0;
    // The ID makes the order definite among nodes that tie on the rest; with equal IDs too, both
    // directions give 0.
    return Cfg.ID > node->Cfg.ID ? 1 : 0;
}
