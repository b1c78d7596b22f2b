// CMQClient: the dispatcher's producer. For every processed node result it writes the node's
// entry of the result file, a line of the activity log and the log, syslog, statistics,
// notification and action requests of the queue folder, each kind held back while too many of
// its files wait there; it turns system messages and the action threads' response files into
// activity and log entries. It borrows everything it reads through CMQClientContext (owned by
// the dispatcher, which keeps the settings current) and is used on the dispatcher's thread only.
//
// A disk without room loses nothing it can keep: a request file that cannot be written for want
// of space is kept in memory (bounded; more are dropped and counted), and every later request
// waits behind it, so that all are written in their order once there is room again; result
// lines and activity lines stay held until their file is written. The start and the end of
// such an outage are each reported once, as a system message, on standard error, in the event
// log and in the error log; at the stop what is still kept is reported as lost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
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
    // Requests kept in memory while the disk has no room; 0: kMQMaxKeptRequests.
    size_t MaxKeptRequests = 0;
};

// How many requests are kept in memory at most while the disk has no room for them (about
// 1.5 KB each for log and statistics entries, an e-mail 2.5 KB and its texts: 15 to 40 MB).
inline constexpr size_t kMQMaxKeptRequests = 10000;

// The request kinds in the order of the pending table (that of TwRequestType, 1 to 13).
inline constexpr int kMQKindCount = 13;

// The texts of the queue client, shared with its tests.
inline constexpr const char* kMQServiceStarted = "SYSTEM INFO: Korvane Tarrowind service started";
inline constexpr const char* kMQServiceReinitialized =
    "SYSTEM INFO: Korvane Tarrowind service re-initialized";
inline constexpr const char* kMQServiceStopped = "SYSTEM INFO: Korvane Tarrowind service stopped";
inline constexpr const char* kMQWarningPrefix = "SYSTEM WARNING: ";
// The disk messages: the engine's root, the system's error text and the bound; the counts of
// the written, the dropped and the lost requests.
inline constexpr const char* kMQDiskFullFormat =
    "SYSTEM ERROR: No room to write the engine's files in %s (%s). Requests are kept in memory "
    "(at most %zu) and written when there is room again";
inline constexpr const char* kMQDiskWritableFormat =
    "SYSTEM INFO: The engine's files in %s are written again after %lld s without room: %ld "
    "kept requests written, %ld dropped beyond the %zu kept";
inline constexpr const char* kMQRequestsLostFormat =
    "SYSTEM ERROR: The engine stops without room to write its files in %s (%s): %ld kept "
    "requests are lost, %ld more were dropped beyond the %zu kept";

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

    // The requests kept in memory for want of room, and whether that is reported as an outage.
    size_t GetKeptCount() const { return m_kept.size(); }
    bool IsOutOfRoom() const { return m_outOfRoom; }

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
        int32_t Kept = 0;  // kept in memory for want of room: these wait as well
    };

    // A request that found no room, with what it needs to be written later.
    class KeptRequest {
    public:
        virtual ~KeptRequest() = default;
        virtual int Write(const char* folder) = 0;  // 1 when written
        virtual int WriteError() const = 0;
        virtual int32_t Type() const = 0;
    };
    template <class Kind>
    class KeptRequestOf final : public KeptRequest {
    public:
        explicit KeptRequestOf(const Kind& request) : m_request(request) {
            m_request.ReleaseBuffer();
        }
        int Write(const char* folder) override { return m_request.Write(folder, 1); }
        int WriteError() const override { return m_request.GetWriteError(); }
        int32_t Type() const override { return m_request.GetType(); }

    private:
        Kind m_request;
    };

    // ---- Room on the disk (MQClient.cpp) ----
    // Writes a request into the queue folder through write(folder) (its Write or Format
    // operation, 1 when written), or keeps it: when it finds no room, and while requests are
    // kept, which it must not overtake (write("") then only makes it: an empty folder writes
    // nothing).
    template <class Kind, class WriteTo>
    void QueueRequest(Kind& request, WriteTo&& write) {
        if (!MayWriteNow()) {
            write("");
            Keep(std::make_unique<KeptRequestOf<Kind>>(request));
            return;
        }
        if (write(QueueFolder().c_str())) return;
        if (IsNoRoom(request.GetWriteError())) {
            m_noRoomError = request.GetWriteError();
            Keep(std::make_unique<KeptRequestOf<Kind>>(request));
        }
    }
    template <class Kind>
    void QueueRequest(Kind& request) {
        QueueRequest(request, [&request](const char* folder) { return request.Write(folder, 1); });
    }
    static bool IsNoRoom(int error);
    // No request is kept, after the kept ones were written where that is due now (outside a
    // batch; in a batch at its publication).
    bool MayWriteNow();
    void Keep(std::unique_ptr<KeptRequest> request);
    // Writes the kept requests in their order until one finds no room.
    void WriteKeptRequests();
    // Records in noRoom whether a write of the result file or the activity log (rc 0 when
    // written) found no room; returns rc.
    int NoteFileWrite(bool& noRoom, int rc);
    // Reports the start or the end of an outage once each, after the step that saw it.
    void UpdateRoomState();
    void ReportOutOfRoom();
    void ReportRoomAgain();
    void ReportLostAtStop();
    // Standard error (which the supervisor passes on), the event log and the error log.
    static void TellAdministrator(uint32_t eventId, const char* kind, int line, const char* text);
    CKvcString RootText() const;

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
    // 1 when another request of the kind may be written: its files counted last and its
    // requests kept in memory are below its limit; else the warning is reported.
    int HasRoom(TwRequestType type, int bWarn);
    PendingKind& PendingOf(int32_t type);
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

    std::deque<std::unique_ptr<KeptRequest>> m_kept;  // in their write order
    size_t m_maxKept;
    bool m_resultsNoRoom = false;   // the last result file write found no room
    bool m_activityNoRoom = false;  // the last activity log write found no room
    int m_noRoomError = 0;          // errno value of the last write without room
    bool m_outOfRoom = false;       // an outage is reported and not yet over
    bool m_inRoomReport = false;
    time_t m_outOfRoomSince = 0;
    long m_keptWritten = 0;  // of the current outage
    long m_keptDropped = 0;  // of the current outage: beyond the bound, or another fault
};
