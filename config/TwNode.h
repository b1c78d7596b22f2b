// CTwNode: one node of the monitoring tree, a folder or a check, with its configuration
// (Cfg), its published result (Result) and the kernel's run-time data (Srvc). The tree owns
// its nodes; the Next and Child links never own, and the links of a copy point into the tree
// it was copied from. A node belongs to one thread at a time: between threads travel copies,
// deleted by their receiver. IsGreater gives the order of the dispatcher's scan list.
#pragma once

#include <cstdint>

#include "config/TwCfgSchedule.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcListString.h"
#include "foundation/KvcString.h"

class CTwNode;

// Every part of a node is a plain value whose reset state is its default-constructed one:
// flags and numbers 0, texts "" unless a member says otherwise, links null. A part is never
// deleted through this base, which therefore has no virtual destructor: some forty parts
// make up a node, and a table pointer in each would grow every copy of the tree.
template <class Part>
class CTwNodePart {
public:
    CTwNodePart() = default;
    CTwNodePart(const CTwNodePart&) = default;
    CTwNodePart(CTwNodePart&&) = default;
    CTwNodePart& operator=(const CTwNodePart&) = default;
    CTwNodePart& operator=(CTwNodePart&&) = default;
    ~CTwNodePart() = default;

    void Reset() { static_cast<Part&>(*this) = Part(); }
    void CopyFrom(const Part& other) {
        if (&other != this) static_cast<Part&>(*this) = other;
    }
};

// A link to another node of the same tree; borrowed, never followed through a copy.
class CTwNodeNext : public CTwNodePart<CTwNodeNext> {
public:
    CTwNode* Node = nullptr;
};

// ---- Configuration -------------------------------------------------------------------------

class CTwNodeCfgScanFrequency : public CTwNodePart<CTwNodeCfgScanFrequency> {
public:
    int IsEqual(const CTwNodeCfgScanFrequency& other) const;

    int32_t Mode = 0;  // 0 interval, 1 schedule, other: only on a monitor-now request
    int32_t Interval = 0;
    int32_t ErrorThreshold = 0;
    CTwCfgScheduleList Schedule;
};

class CTwNodeCfgFunction : public CTwNodePart<CTwNodeCfgFunction> {
public:
    int IsEqual(const CTwNodeCfgFunction& other) const;

    int32_t Type = 0;  // TwNodeType: 0 placeholder, 1 folder, else a check type
    int32_t Number1 = 0;
    int32_t Number2 = 0;  // flag
    CKvcString Text0;
    int32_t Number3 = 0;  // flag
    int32_t Number4 = 0;  // flag
    CKvcString Text1;
    CKvcString Text2;
    CKvcString Text3;
    CKvcString Text4;
    CKvcString Text5;  // the host or server the check targets
    CKvcString Text6;  // option characters '0'/'1'
    CKvcString Text7;
    CKvcString Text8;  // script name of a VBScript check
    CKvcString Text9;
    CKvcString Text10;
    CKvcString Text11;
    CKvcString Text12;
    CKvcString Text13;
    CKvcString Text14;
};

class CTwNodeCfgActionMaintenance : public CTwNodePart<CTwNodeCfgActionMaintenance> {
public:
    int IsEqual(const CTwNodeCfgActionMaintenance& other) const;

    int32_t Enabled = 0;
    CTwCfgScheduleList Schedule;
};

// How an Uncertain result counts; at most one flag is set.
class CTwNodeCfgUncertain : public CTwNodePart<CTwNodeCfgUncertain> {
public:
    int IsEqual(const CTwNodeCfgUncertain& other) const;

    // The stored form: 0 UseGlobal, 2 AsError, 3 AsSuccess, 1 or any other value none.
    void SetStoredValue(int32_t value);
    int32_t GetStoredValue() const;  // 1 when no flag is set

    int32_t UseGlobal = 0;
    int32_t AsError = 0;
    int32_t AsSuccess = 0;
};

class CTwNodeCfgActionRe : public CTwNodePart<CTwNodeCfgActionRe> {
public:
    int IsEqual(const CTwNodeCfgActionRe& other) const;

    int32_t Enabled = 0;
    int32_t Minutes = 0;
};

class CTwNodeCfgActionNotification : public CTwNodePart<CTwNodeCfgActionNotification> {
public:
    int IsEqual(const CTwNodeCfgActionNotification& other) const;

    int32_t Enabled = 0;
    CKvcString Recipients;  // ";" list of addresses and "~<group ID>" references
};

class CTwNodeCfgActionTrap : public CTwNodePart<CTwNodeCfgActionTrap> {
public:
    int IsEqual(const CTwNodeCfgActionTrap& other) const;

    int32_t Enabled = 0;
    CKvcString Text;  // empty, or a first "||" field of "1": the global trap settings
};

class CTwNodeCfgActionRunProgram : public CTwNodePart<CTwNodeCfgActionRunProgram> {
public:
    int IsEqual(const CTwNodeCfgActionRunProgram& other) const;

    int32_t ProgramEnabled = 0;
    CKvcString Program;  // command line; may hold "<TARROWROOT>"
    int32_t ScriptEnabled = 0;
    CKvcString Script;  // VBScript file; may hold "<TARROWROOT>"
};

class CTwNodeCfgActionRestart : public CTwNodePart<CTwNodeCfgActionRestart> {
public:
    int IsEqual(const CTwNodeCfgActionRestart& other) const;

    int32_t Reboot = 0;
    int32_t RestartServices = 0;
    CKvcString Computer;
    CKvcString Services;
    int32_t UseCredentials = 0;
    CKvcString CredentialsServer;  // key of the server credentials list
};

class CTwNodeCfgAction : public CTwNodePart<CTwNodeCfgAction> {
public:
    int IsEqual(const CTwNodeCfgAction& other) const;

    CTwNodeCfgActionMaintenance Maintenance;
    CKvcString DependentIds;  // ";"-separated IDs held back while this node is down
    CTwNodeCfgUncertain Uncertain;
    CTwNodeCfgActionRe ReNotify;
    CTwNodeCfgActionRe ReRun;
    CTwNodeCfgActionNotification EmailOnFailure;
    CTwNodeCfgActionNotification EmailOnRecovery;
    CTwNodeCfgActionNotification PopupOnFailure;
    CTwNodeCfgActionNotification PopupOnRecovery;
    CTwNodeCfgActionNotification SmsOnFailure;
    CTwNodeCfgActionNotification SmsOnRecovery;
    CTwNodeCfgActionNotification PagerOnFailure;
    CTwNodeCfgActionNotification PagerOnRecovery;
    CTwNodeCfgActionTrap TrapOnFailure;
    CTwNodeCfgActionTrap TrapOnRecovery;
    CTwNodeCfgActionNotification MessengerOnFailure;
    CTwNodeCfgActionNotification MessengerOnRecovery;
    CTwNodeCfgActionRunProgram RunOnFailure;
    CTwNodeCfgActionRunProgram RunOnRecovery;
    CTwNodeCfgActionRestart Restart;
};

class CTwNodeCfg : public CTwNodePart<CTwNodeCfg> {
public:
    // 1 when every configuration field is equal (texts exactly); the links are not compared.
    int IsEqual(const CTwNodeCfg& other) const;

    int32_t ID = 0;  // the root folder has ID 1
    CKvcString Name;
    CKvcString Notes;
    int32_t OnHold = 0;
    int32_t ReverseResult = 0;
    int32_t GraphData = 0;
    CTwNodeCfgScanFrequency ScanFrequency;
    CTwNodeCfgFunction Function;
    CTwNodeCfgAction Action;
    CTwNodeNext Next;   // next sibling, null at the end of a level
    CTwNodeNext Child;  // first child, null when none
};

// ---- Published result (written by the dispatcher only) -----------------------------------

class CTwNodeResult : public CTwNodePart<CTwNodeResult> {
public:
    int32_t State = 0;  // TwResultState 0..8
    int32_t Busy = 0;   // handed to a check thread, result not back yet
    CKvcString Data;
    CKvcString Explanation = "Not monitored";
    CKvcString Remark;
    int32_t Duration = 0;  // seconds, never below 0
    int32_t Time = 0;      // when the result was published
};

// ---- Run-time data ---------------------------------------------------------------------------

class CTwNodeSrvcException : public CTwNodePart<CTwNodeSrvcException> {
public:
    int32_t BadOperation = 0;  // a check of this node raised an exception
    int32_t Timeout = 0;       // a check of this node timed out
};

class CTwNodeSrvcScanInfo : public CTwNodePart<CTwNodeSrvcScanInfo> {
public:
    int32_t MonitorNow = 0;  // due in the current pass over the scan list
    int32_t Pending = 0;     // due and not yet handed off; survives a rebuild of the list
    int32_t LastScanTime = 0;
    // When a pass last flagged it by its interval or a request; 0 until then. The interval
    // counts from here, so that a check answered late in a long pass is due again with the
    // rest of that pass.
    int32_t DueTime = 0;
};

// The raw result of a check, written by the check thread into its copy.
class CTwNodeSrvcResult : public CTwNodePart<CTwNodeSrvcResult> {
public:
    int32_t Result = 0;  // 0 none, 1 success, 2 error, 5 on hold, 8 uncertain
    CKvcString Data;
    int32_t StartTime = 0;
    int32_t EndTime = 0;
    CKvcString Explanation = "Not monitored";
};

// The previous published result.
class CTwNodeSrvcResultHistory : public CTwNodePart<CTwNodeSrvcResultHistory> {
public:
    int32_t State = 0;
    CKvcString Data;
    int32_t Duration = 0;
    CKvcString Explanation;
    CKvcString Remark;
    int32_t Time = 0;
    int32_t ErrorCount = 0;  // consecutive errors
};

class CTwNodeSrvcReNotify : public CTwNodePart<CTwNodeSrvcReNotify> {
public:
    int32_t Due = 0;
    int32_t LastTime = 0;
};

class CTwNodeSrvcReRun : public CTwNodePart<CTwNodeSrvcReRun> {
public:
    int32_t Due = 0;
    int32_t LastTime = 0;
};

class CTwNodeSrvcStatsReport : public CTwNodePart<CTwNodeSrvcStatsReport> {
public:
    int32_t LastTime = 0;
    int32_t LastResult = 0;
    int32_t LastRowID = 0;  // ReportData row being extended, 0 for none
    int32_t Flag = 0;
};

class CTwNodeSrvcStatsGraph : public CTwNodePart<CTwNodeSrvcStatsGraph> {
public:
    int32_t LastTime = 0;
};

class CTwNodeSrvc : public CTwNodePart<CTwNodeSrvc> {
public:
    int32_t ResultSeen = 0;  // a state other than Error has been published
    CTwNodeSrvcException Exception;
    int32_t FirstFailureTime = 0;
    CKvcString FirstFailureText;
    CTwNodeSrvcScanInfo ScanInfo;
    CTwNodeSrvcResult Result;
    CTwNodeSrvcResultHistory History;
    CTwNodeSrvcReNotify ReNotify;
    CTwNodeSrvcReRun ReRun;
    CTwNodeSrvcStatsReport StatsReport;
    CTwNodeSrvcStatsGraph StatsGraph;
    CKvcListNum DependeeIds;  // the nodes this one depends on, each once
};

// ---- The node ------------------------------------------------------------------------------

class CTwNode : public CKvcBase {
public:
    CTwNode();
    // A fresh node holding the other's fields and links; the base part (trace settings) is
    // not copied.
    CTwNode(const CTwNode& other);
    CTwNode& operator=(const CTwNode& other);
    ~CTwNode() override;

    // Every flag and number 0, every text "" but the two explanations ("Not monitored"),
    // links null, DependeeIds empty.
    void Reset();
    // Every field of the three parts, the links as pointers and the DependeeIds values.
    void CopyFrom(const CTwNode& other);
    // Clears the Next and Child links, so that nothing in this node leads into a tree (a copy
    // that travels alone, or a node about to be linked afresh); the tree itself is untouched.
    void Detach();

    // 1 when MonitorNow, Pending, LastScanTime and ID are all equal.
    int IsEqual(const CKvcBase* other) const override;
    // Scan-list order: flagged (MonitorNow), then pending, then the longest-waiting
    // (smallest LastScanTime), then the smallest ID come first.
    int IsGreater(const CKvcBase* other) const override;

    CTwNodeCfg Cfg;
    CTwNodeResult Result;
    CTwNodeSrvc Srvc;
};
