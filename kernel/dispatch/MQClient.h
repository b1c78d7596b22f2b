// CMQClient: the dispatcher's producer. For every processed node result it writes the node's
// entry of the result file, a line of the activity log and the log, syslog, statistics,
// notification and action requests of the queue folder, each kind held back while too many of
// its files wait there; it turns system messages and the action threads' response files into
// activity and log entries. It borrows everything it reads through CMQClientContext (owned by
// the dispatcher, which keeps the settings current) and is used on the dispatcher's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "config/TwNotification.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcSectionString.h"
#include "foundation/KvcString.h"
#include "kernel/dispatch/MessageTemplate.h"
#include "platform/clock/Clock.h"

class CTwIPC;
class CTwNode;
class CTwSmtpSettings;
class CTwNetPopupSettings;
class CTwSmsSettings;
class CTwPagerSettings;
class CTwMsnSettings;
class CTwMessageTemplateSettings;
class CTwLogSettings;
class CTwReportSettings;
class CTwSnmpTrapSettings;
class CTwDateTimeSettings;
class CTwCfgServerCredentials;
class CTwNodeCfgActionRunProgram;
class CTwNodeCfgActionTrap;
class CTwNodeCfgActionNotification;
class CTwNotificationResponse;

// What the queue client reads of its owner. Every pointer is borrowed and must outlive the
// client; the owner may change the pointed-to settings between calls (a reload). A null
// settings pointer reads as settings in their reset state (everything off); without Ipc
// nothing is written.
struct CMQClientContext {
    CTwIPC* Ipc = nullptr;            // queue folder, result file, activity log, control file
    CKvcString RootFolder;            // the engine's root, ending with "/"
    CKvcString EngineName;            // the configuration's engine name
    int Restart = 0;                  // the kernel was started with "-restart"
    const CKvcBase* Trace = nullptr;  // the dispatcher: queue counts and warnings are traced

    const CTwLogSettings* Log = nullptr;
    const CTwReportSettings* Report = nullptr;
    const CTwDateTimeSettings* DateTime = nullptr;
    const CTwSmtpSettings* Smtp = nullptr;
    const CTwNetPopupSettings* NetPopup = nullptr;
    const CTwSmsSettings* Sms = nullptr;
    const CTwPagerSettings* Pager = nullptr;
    const CTwMsnSettings* Msn = nullptr;
    const CTwSnmpTrapSettings* SnmpTraps = nullptr;
    const CTwCfgServerCredentials* Credentials = nullptr;
    // The message templates of the notification types e-mail (1), pop-up (2), SMS (3),
    // pager (4) and instant message (6).
    const CTwMessageTemplateSettings* EmailTemplate = nullptr;
    const CTwMessageTemplateSettings* NetPopupTemplate = nullptr;
    const CTwMessageTemplateSettings* SmsTemplate = nullptr;
    const CTwMessageTemplateSettings* PagerTemplate = nullptr;
    const CTwMessageTemplateSettings* MsnTemplate = nullptr;

    tw::platform::Clock* Clock = nullptr;  // null: the system clock
};

// The request kinds in the order of the pending table (that of TwRequestType, 1 to 13).
inline constexpr int kMQKindCount = 13;

// The texts of the queue client, shared with its tests.
inline constexpr const char* kMQServiceStarted = "SYSTEM INFO: Korvane Tarrowind service started";
inline constexpr const char* kMQServiceReinitialized =
    "SYSTEM INFO: Korvane Tarrowind service re-initialized";
inline constexpr const char* kMQServiceStopped = "SYSTEM INFO: Korvane Tarrowind service stopped";
inline constexpr const char* kMQWarningPrefix = "SYSTEM WARNING: ";

// One kind of the pending table: its request type, the registry limit it reads, the label of
// its queue-count trace line (null: not traced) and the tail of its queue-full warning.
struct MQKindEntry {
    TwRequestType Type;
    TwQueueKind QueueKind;
    const char* CountLabel;  // "Queued %s requests: %ld\n"
    const char* FullText;    // "%sToo many (%d) outstanding %s": prefix, count, this text
};

// Indexed by type - 1.
inline constexpr std::array<MQKindEntry, kMQKindCount> kMQKinds = {{
    {TW_REQ_SMTP, TwQueueKind::Email, "Email",
     "e-mail requests. Reconfigure or disable E-mail notifications."},
    {TW_REQ_NET, TwQueueKind::Net, "Net",
     "net requests. Reconfigure or disable Network Popup notifications."},
    {TW_REQ_SMS, TwQueueKind::Sms, "SMS",
     "SMS requests. Reconfigure or disable SMS notifications."},
    {TW_REQ_PAGER, TwQueueKind::Pager, "Pager",
     "Pager requests. Reconfigure or disable Pager notifications."},
    {TW_REQ_MSN, TwQueueKind::Msn, "Live Messenger",
     "Live Messenger requests. Reconfigure or disable Live Messenger notifications."},
    {TW_REQ_SNMP, TwQueueKind::Snmp, "SNMP",
     "SNMP requests. Reconfigure or disable SNMP Trap notifications."},
    {TW_REQ_RUN, TwQueueKind::Run, "Run", "Run Program requests"},
    {TW_REQ_RESTART, TwQueueKind::Restart, "Restart", "Restart Service requests"},
    {TW_REQ_REBOOT, TwQueueKind::Reboot, "Reboot", "Reboot Computer requests"},
    {TW_REQ_LOGA, TwQueueKind::Log, "Log", "log requests. Reconfigure or disable logging."},
    {TW_REQ_LOGS, TwQueueKind::Syslog, nullptr, "syslog requests. Reconfigure or disable logging."},
    {TW_REQ_REPORT, TwQueueKind::Report, "Report",
     "report requests. Reconfigure or disable reporting using the Tallyboard."},
    {TW_REQ_GRAPH, TwQueueKind::Graph, "Graph",
     "graph requests. Reconfigure or disable graphing using the Tallyboard."},
}};

class CMQClient : public CKvcBase {
public:
    // Reads the queue limits, the statistics settings and the six notification trace files,
    // starts the result file anew (replaced whole at the first publication, never deleted),
    // continues the activity log of the file when this process has none yet, and adds the
    // "service started" (or, after "-restart", "re-initialized") system message.
    CMQClient(const CMQClientContext& context, const char* name);
    // Deletes the processing and response files left in the queue folder and adds the
    // "service stopped" system message.
    ~CMQClient() override;
    CMQClient(const CMQClient&) = delete;
    CMQClient& operator=(const CMQClient&) = delete;

    // Everything a processed result tells other parties: while the node is busy only its
    // result-file entry; else that entry, the activity line (not for on hold), the log and
    // syslog requests, the report and graph rows and, when notify is 1, the notification
    // and action requests. Updates the node's StatsReport.LastTime and StatsGraph.LastTime.
    // Call after the new published state was set and before History was updated.
    void OnNodeResult(CTwNode& node, int notify);
    // For the dispatcher's stop: a check's Busy is cleared and its result reported without
    // notifications; folders and placeholders are left alone.
    void MarkNodeNotRunning(CTwNode& node);
    // The result-file lines of the nodes as they stand (a tree just loaded), written as
    // OnNodeResult writes them; nothing else is reported.
    void StageResults(const std::vector<const CTwNode*>& nodes);
    // From BeginBatch on, result lines, activity lines and the results stamp are held in
    // memory and written only by Publish (the dispatcher's once per round) and EndBatch,
    // which publishes and writes at once again from then on. Each write replaces a whole
    // file, so a result costs a share of one write per round instead of one write each.
    void BeginBatch();
    void Publish();
    void EndBatch();
    bool InBatch() const { return m_batch; }
    // An activity line, a log and a syslog request (each when enabled and below its limit,
    // silently held back otherwise) and a new results stamp.
    void AddSystemMessage(const char* text);
    // Sets every kind's pending count to the number of files of its prefix in the queue
    // folder and traces the counts.
    void CountQueuedRequests();
    // Turns every response file not meant for the Manager into a system message and deletes
    // it with its processing file.
    void ProcessResponses();

    // The message templates with the node's values (see CMessageTemplate).
    void ExpandTemplate(const CTwNode& node, CKvcString& text, int bQuote) const;
    void GetTemplateValue(const CTwNode& node, const char* name, CKvcString& value,
                          int bQuote) const;

    // The state-change tests, on a node whose History still holds the previous state.
    static int IsFirstResult(const CTwNode& node);
    static int BecameFailure(const CTwNode& node);
    static int BackFromFailure(const CTwNode& node);
    static int HasChanged(const CTwNode& node);

    int32_t GetPendingCount(TwRequestType type) const;
    int32_t GetPendingLimit(TwRequestType type) const;
    const CKvcString& GetNotifyTraceFile(TwNotifyTraceKind kind) const;

    // The process-wide activity list, and its running entry number. For tests: empties the
    // list and starts the numbers at 0 again.
    static const CKvcSectionString& GetActivityList();
    static void ResetActivityList();
    // The process-wide activity list as it is now, copied under its mutex.
    static CKvcSectionString CopyActivityList();

private:
    struct PendingKind {
        int32_t Count = 0;
        int32_t Limit = 0;
    };

    // ---- Log and statistics (MQClient.cpp) ----
    void AddActivityEntry(const char* text);
    // The activity log file's entries become the process-wide list, and the entry numbers go
    // on after the last of them, unless the list already has entries.
    void ContinueActivityLog();
    void WriteLogRequest(const CTwNode& node, int changed);
    void WriteSyslogRequest(const CTwNode& node, int changed);
    void WriteReportRequest(CTwNode& node, int changed);
    void WriteGraphRequest(CTwNode& node, int changed);
    void WriteStatsRow(TwRequestType type, const CTwNode& node, int64_t time, int32_t state,
                       const char* data, const char* explanation);
    // 1 when another request of the kind may be written; else the warning is reported.
    int HasRoom(TwRequestType type, int bWarn);
    void ReportQueueFull(TwRequestType type);
    void DeleteQueueFiles(const char* extension);
    // The system message of a response by its file name's prefix; 0 for other prefixes.
    static int FormatResponseMessage(const CKvcString& upperName,
                                     const CTwNotificationResponse& response, CKvcString& out);
    time_t Now() const;
    CKvcString& FormatTimeText(int64_t time, CKvcString& out) const;
    const CKvcString& QueueFolder() const;

    // ---- Notifications and actions (MQClientActions.cpp) ----
    void WriteActionRequests(const CTwNode& node);
    void WriteNetRequests(const CTwNode& node, const CTwNodeCfgActionNotification& entry);
    void WriteEmailRequest(const CTwNode& node, const CTwNodeCfgActionNotification& entry);
    void WriteSmsRequests(const CTwNode& node, const CTwNodeCfgActionNotification& entry);
    void WritePagerRequests(const CTwNode& node, const CTwNodeCfgActionNotification& entry);
    void WriteMsnRequest(const CTwNode& node, const CTwNodeCfgActionNotification& entry);
    void WriteSnmpRequests(const CTwNode& node, const CTwNodeCfgActionTrap& entry);
    void WriteRestartRequest(const CTwNode& node);
    void WriteRebootRequest(const CTwNode& node);
    void WriteRunRequests(const CTwNode& node, const CTwNodeCfgActionRunProgram& entry);
    void WriteRunRequest(const CTwNode& node, const char* text, int32_t isVbs);
    // The account and stored password of the restart entry's credentials server; "" when
    // the entry uses none or the server is not listed.
    void LookUpCredentials(const CTwNode& node, CKvcString& account, CKvcString& password) const;
    // The message template of a notification kind, expanded; "" without a template.
    void ExpandMessage(const CTwNode& node, const CTwMessageTemplateSettings* messageTemplate,
                       CKvcString& out) const;
    void PrepareRequest(CTwNotificationRequest& request) const;

    CMQClientContext m_context;
    std::array<PendingKind, kMQKindCount> m_pending;
    CTwStatsSettings m_statsSettings;
    std::array<CKvcString, 6> m_notifyTrace;  // indexed by TwNotifyTraceKind
    CMessageTemplate m_template;
    bool m_batch = false;
    bool m_batchActivity = false;  // an activity line is held back
    bool m_stampDue = false;       // a results stamp is held back
};
