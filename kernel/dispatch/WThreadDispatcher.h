// CWThreadDispatcher: the kernel's scheduler thread. It owns the monitoring tree, the scan list
// (non-owning, pointing into the tree), its configuration object, the settings records, the
// queue client and the dependency calculator; it builds the scan list, hands due checks to free
// check threads (claimed with SetOwner) and turns the results they post back into published
// states. The three posts, StartNoWait, StopNoWait and the getters may be called from any
// thread; everything else runs on the dispatcher's own thread (tests call it from the test thread
// while no loop runs).
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwCfgSchedule.h"
#include "config/TwCredentials.h"
#include "config/TwNode.h"
#include "config/TwSettings.h"
#include "config/TwTree.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcList.h"
#include "foundation/KvcProfile.h"
#include "foundation/KvcString.h"
#include "foundation/KvcThread.h"
#include "kernel/WThread.h"
#include "platform/clock/Clock.h"

class CKeptResultsWriter;
class CMQClient;
class CSnmpTrapRecord;
class CTwDependencyCalculator;
class CTwNode;
class CWThreadCheck;

// The dispatcher's object name, timer period and the source name of its error records.
inline constexpr const char* kDispatcherName = "CWThreadDispatcher";
inline constexpr unsigned kDispatcherTimerMs = 2000;
inline constexpr const char* kDispatcherSourceName = "ThreadDispatcher";
// The registry value of "Server\Trace" that names the dispatcher's trace file.
inline constexpr const char* kDispatcherTraceValue = "Dispatcher";

// The texts of synthetic results and of result processing.
inline constexpr const char* kDispatcherTextNoThread =
    "SYSTEM WARNING: There's no thread available to process this type of check.";
inline constexpr const char* kDispatcherTextFailureCleared = "Failure was cleared manually";
inline constexpr const char* kDispatcherTextInMaintenance = "Checked during maintenance";
inline constexpr const char* kDispatcherTextDependeeDown = "Dependee unavailable";
inline constexpr const char* kDispatcherRemarkMoreErrors =
    "Will be considered as failure after %d more errors";
inline constexpr const char* kDispatcherRemarkDownFor = "Down for %02dh %02dm";
inline constexpr const char* kDispatcherTextNotRunning =
    "Service 'Korvane Tarrowind' is not running";
inline constexpr const char* kDispatcherRemarkNotRunning = "Start the 'Korvane Tarrowind' service";

// Scan-list rebuild periods by the size of the list as it stands.
inline constexpr int kDispatcherRebuildSmallSecs = 2;   // below 50 nodes
inline constexpr int kDispatcherRebuildMediumSecs = 5;  // 50 to 499 nodes
inline constexpr int kDispatcherRebuildLargeSecs = 10;  // from 500 nodes
// A walk over the scan list tests for a stop request before every this many nodes.
inline constexpr int kDispatcherStopTestEvery = 25;

// A time and its local broken-down fields. Recomputing the time from the fields lets the local
// time conversion choose the daylight-saving offset of the date itself (tm_isdst = -1), so that
// a time of day stays that local time of day across a daylight-saving change.
struct TwTimeValue {
    time_t Time = 0;
    int Second = 0;
    int Minute = 0;
    int Hour = 0;
    int Day = 0;    // of the month, 1 to 31
    int Month = 0;  // 1 to 12
    int Year = 0;
    int Weekday = 0;  // 0 Sunday to 6 Saturday
    int YearDay = 0;  // 0 to 365
    int Dst = 0;      // 1 in daylight-saving time

    void Clear() { *this = TwTimeValue(); }
    void Set(time_t time);
    // The time of day, then the time recomputed from the fields.
    void SetTimeOfDay(int hour, int minute, int second);
    // Calendar days added to the day of the month, then recomputed: the time of day stays.
    void AddDays(int days);
    // Elapsed hours.
    void AddHours(int hours);
};

// 1 when a check in schedule mode has a scan time on an enabled weekday within the last seven
// days that lies after since and at or before now; else 0 (also for other nodes and an empty
// schedule).
int TwIsScanScheduleDue(const CTwNode& node, time_t since, time_t now);
// Whether a scan schedule names a time at which TwIsScanScheduleDue can be true: an item,
// before the first without a positive start, with a start and at least one weekday.
bool TwScanScheduleHasTime(const CTwCfgScheduleList& schedule);

// The kernel's factory of the dispatcher (the start-up's dispatcher slot).
std::unique_ptr<CKvcThread> CreateCWThreadDispatcher(int bRestart, CWThread** checkThreads,
                                                     CWThread** queueThreads);

class CWThreadDispatcher : public CKvcThread {
public:
    // The tables are borrowed, null-terminated and filled before Start; they stay unchanged
    // until the dispatcher stopped. Either may be null (no threads of that sort).
    CWThreadDispatcher(int bRestart, CWThread** checkThreads, CWThread** queueThreads);
    ~CWThreadDispatcher() override;
    CWThreadDispatcher(const CWThreadDispatcher&) = delete;
    CWThreadDispatcher& operator=(const CWThreadDispatcher&) = delete;

    // The clock of every wall time and period of the dispatcher, its configuration and its
    // queue client (default: the system clock); borrowed, must outlive the dispatcher. Set it
    // before Start.
    void SetDispatcherClock(tw::platform::Clock* clock);
    tw::platform::Clock& GetDispatcherClock() const { return *m_clock; }

    // ---- Posts, from any thread --------------------------------------------------------------
    // Each takes a heap copy only while the state is STARTED; otherwise, and when the post is
    // refused, the copy is freed and 0 (dropped) or -1 (refused) returned. A posted node keeps
    // no links into any tree.
    int PostCheckResult(std::unique_ptr<CTwNode> node);
    // A copy of node (the caller keeps node).
    int PostCheckResult(const CTwNode& node);
    // A received trap record (the trap-receiver thread's heap object).
    int PostSnmpTrap(KvcThreadParam record);
    // The text travels as a CKvcThreadValue<CKvcString>.
    int PostSystemMessage(const char* text);
    // The check threads post through the base operations: the same rules apply.
    int PostMsg1(KvcThreadParam&& object) override;
    int PostMsg2(KvcThreadParam&& object) override;
    int PostMsg3(KvcThreadParam&& object) override;

    // Start(0) and Stop(0), as for the worker threads.
    int StartNoWait();
    int StopNoWait();

    // ---- Scan list and hand-off (WThreadDispatcher.cpp) ---------------------------------------
    // One pass over the scan list: the all-nodes requests, a rebuild or sort, then every
    // flagged node handed off. 1 done, 0 cut short by a stop request.
    int CheckAllNodes();
    // Rebuilds the scan list when its period has passed (or on a request or force), else only
    // sorts it.
    void BuildScanList(int bMonitorAll, int bClearAll, int bForce);
    // Logs once that a check in schedule mode is never run, its schedule naming no time.
    void ReportTimelessSchedule(const CTwNode& node);
    // Hands the nodes that found every thread of their kind busy to the threads that became
    // free since, in the order they were found; a node of a kind still busy leaves its queue
    // as it is. Called for every result, so that a round's due checks need not wait for the
    // next rebuild when there are fewer threads than due checks.
    void HandOffWaiting();
    // Hands the node to the first running check thread that accepts its type and can be
    // claimed. 1 handed (claimed = 1) or nothing to wait for (no thread of the kind: a
    // synthetic result was posted); 0 when the node must wait (all threads of its kind busy,
    // or the hand-off failed: the claim is released and the node left as it was).
    int HandOffCheck(CTwNode& node, int& claimed);

    // ---- Results (WThreadDispatcherResults.cpp) -------------------------------------------
    // Evaluates a posted copy's raw result into the tree node with the same ID.
    void ProcessCheckResult(CTwNode& copy);
    int IsInMaintenance(const CTwNode& node) const;
    int IsDependeeDown(const CTwNode& node) const;

    // ---- SNMP trap matching (WThreadDispatcherTraps.cpp) ---------------------------------------
    // Matches the record against every trap check of the chain at node (children before the
    // next sibling); each check that accepts it gets its result at once, as a check result.
    // count: the accepting checks, set to 0 at depth 0.
    void MatchTrap(CTwNode* node, const CSnmpTrapRecord& record, int32_t& count, int depth);
    // The receiver's default result for every trap check of the chain that has none yet.
    void InitTrapChecks(CTwNode* node, int depth);

    // ---- The tree ---------------------------------------------------------------------------
    // Takes over a new tree (null: none). The scan list, which points into the old tree, is
    // emptied before the old tree is freed.
    void ReplaceTree(TwTreePtr root);
    // Every check's result-file line as it stands, for the next publication: after a load,
    // so that the file holds every check of the tree and not only those that had news.
    void StageTreeResults();
    CTwNode* GetTree() const { return m_pTree.get(); }
    // The node of the tree with the ID (the first in tree order), null when none. Through an
    // index that ReplaceTree builds: the tree's shape changes only there.
    CTwNode* FindTreeNode(int32_t id) const;
    // The scan list; on the dispatcher's thread only.
    CKvcList& GetScanList() { return m_scanList; }
    // The last build of the scan list (0 before the first).
    time_t GetLastScanListBuild() const { return m_lastScanListBuild; }

    CTwCfg& GetCfg() { return *m_pCfg; }
    CMQClient* GetQueueClient() const { return m_pMQClient.get(); }
    int GetRestartFlag() const { return m_restart; }

    // The global settings the result processing reads; set by the settings reload.
    CTwAdvancedSettings& GetAdvancedSettings() { return m_advancedSettings; }
    CTwCfgScheduleList& GetGlobalMaintenance() { return m_globalMaintenance; }
    CTwDateTimeSettings& GetDateTimeSettings() { return m_dateTimeSettings; }

protected:
    // Tests give a shorter timer period.
    CWThreadDispatcher(int bRestart, CWThread** checkThreads, CWThread** queueThreads,
                       unsigned timerMs);

    // Opens the configuration (engine), creates the queue client and the dependency
    // calculator and becomes the parent of every worker thread.
    int OnStart() override;
    // Publishes every node as not running, deletes the queue client and the calculator, frees
    // the tree and closes the configuration.
    int OnStop() override;
    int OnMsg1(KvcThreadParam object) override;
    int OnMsg2(KvcThreadParam object) override;
    int OnMsg3(KvcThreadParam object) override;

    // THREAD_MSG1: a posted result, processed while running, then freed. 0.
    virtual int OnCheckResult(std::unique_ptr<CTwNode> node);
    // THREAD_MSG2: a received trap record, matched against the tree while running and
    // announced as a system message, then freed. 0.
    virtual int OnSnmpTrap(KvcThreadParam record);
    // THREAD_MSG3: a system message handed to the queue client while running, then freed. 0.
    virtual int OnSystemMessage(const CKvcString& text);

    // The current wall time of the dispatcher's clock.
    time_t Now() const { return m_clock->Now(); }

    // ---- Periodic duties: WThreadDispatcherDuties.cpp ----------------------------------------
public:
    // What the web interface thread takes from the dispatcher. Only a queue thread that
    // implements it is sent web requests; the other queue threads are sent nothing. The root
    // is borrowed for the call only, on the dispatcher's thread inside the round: the web
    // thread copies what it writes before it returns and keeps no pointer into the tree. Each
    // returns the post's result (PostWriteFiles -1 while a run is queued or running).
    class WebInterfaceTarget {
    public:
        virtual ~WebInterfaceTarget() = default;
        // root: the tree, null when none is loaded (an empty list of checks).
        virtual int PostWriteFiles(const CTwNode* root) = 0;
        virtual int PostDisabledPages() = 0;
        virtual int PostClosingPages() = 0;
    };

    // The periods of the duties, in seconds.
    static constexpr time_t kGlobalSettingsCheckSecs = 3;
    static constexpr time_t kAutoBackupCheckSecs = 120;
    static constexpr time_t kQueueCountSecs = 120;
    static constexpr time_t kDatabaseMaintenanceSecs = 3600;
    // The registry key under HKEY_LOCAL_MACHINE where earlier versions kept the credentials
    // cache, which now stands in the configuration's root-only secrets file.
    static constexpr const char* kCredentialsCacheKey = kTwCredentialsCacheRegistryKey;
    // The keys of a check's section in the kept-results file.
    static constexpr const char* kKeptKeySrvc = "Srvc";
    static constexpr const char* kKeptKeyResult = "SrvcResult";
    static constexpr const char* kKeptKeyHistory = "SrvcResultHistory";

    // For OnStart: ReloadGlobalSettings(1) and UpdateDependencies, before the queue client is
    // created. For OnStop: UpdateWebInterface(1), before the queue client is deleted.

    // Reads every settings record when the control file's global-settings stamp moved (tested
    // at most every 3 seconds; the first test of the run counts as a move, so that every
    // worker thread receives a first package), or at once with force. 1 reloaded, 0 not.
    int ReloadGlobalSettings(int bForce);
    // Dependees of every node from the current tree.
    void UpdateDependencies();
    // A settings package to every running check thread, then every running queue thread.
    void PostGlobalSettingsToThreads();
    // Every server's account in the credentials cache of the root-only secrets file
    // (TwWriteCredentialsCache): the user, "||" and the password in its stored scrambled
    // form. Values are never traced.
    void WriteCredentialsCache();
    // The dated backup folder of the day, once per day at or after the backup time. 1 when a
    // backup ran.
    int RunAutoBackup();
    // The orphan purge of the configuration database, at most hourly.
    void RunDatabaseMaintenance();
    // The queue client's counts of waiting requests, at most every 120 seconds.
    void CountQueuedRequests();
    // The queue client's response files, every round.
    void ProcessResponses();
    // closing 1: the closed pages (from OnStop). Else, every FreqSeconds: the pages of the
    // tree, or the disabled pages while the web interface is off. 1 when requested.
    int UpdateWebInterface(int bClosing);
    // Loads the tree when the configuration's change stamp moved (or none is loaded), keeping
    // the results of the nodes that stay; after "-restart" the first load restores the kept
    // results. A failed load keeps the old tree and is tried again next round. 1 reloaded.
    int ReloadTreeIfChanged();
    // Every check's kept results, at most every ResultRcvrIntervalSecs (at once the first
    // time), handed to the kept-results writer, whose thread writes them as one change of the
    // file while the round goes on.
    void SaveResults();
    // Every check's kept results now, whatever the interval (the stop's last save), written
    // before it returns together with whatever the writer still held: the file
    // gets the keys of the checks whose values changed since this dispatcher last wrote them
    // (all of them at the first save, after a failed write and when the file is missing), so
    // that it ends as a rewrite of every check would leave it.
    void WriteKeptResults();
    // What a check's three keys are formatted from, copied so that the writer's thread
    // formats them while the tree goes on changing.
    struct KeptRecord {
        int32_t ID = 0;
        int32_t FirstFailureTime = 0;
        CKvcString FirstFailureText;
        CTwNodeSrvcResult Result;
        CTwNodeSrvcResultHistory History;
    };
    // The records of the checks whose values changed since they were handed to the writer,
    // and the writer of the IPC's kept-results file (made on first use); nullptr without a
    // tree.
    CKeptResultsWriter* CollectKeptResults(std::vector<KeptRecord>& records);
    static void CopyKeptFields(const CTwNode& node, KeptRecord& record);
    // Hands the records to the writer, which formats their keys on its own thread.
    static void SubmitKeptRecords(CKeptResultsWriter& writer, std::vector<KeptRecord> records);
    // Waits until the kept-results file holds what the saves handed over; 1 when it does (or
    // nothing was handed over), 0 when the write failed.
    int FlushKeptResults();

    // The three keys of a check's section. Texts have their line breaks made blanks and their
    // bars written as broken bars, so that no text can shift the fields that follow it.
    static void FormatKeptResults(const CTwNode& node, CKvcString& srvc, CKvcString& result,
                                  CKvcString& history);
    static void FormatKeptResults(const KeptRecord& kept, CKvcString& srvc, CKvcString& result,
                                  CKvcString& history);
    // Reads the node's section of the kept-results file into the failure time and text, the
    // raw service result and the history (error counter included). A missing key reads as
    // empty: numbers 0, texts "". A kept history with a time is the last published result:
    // it becomes the node's published result again. 1 when the section held any of the
    // keys, else 0.
    static int LoadSavedNodeResults(CTwNode& node, const char* file);

    CTwAutoBackupSettings& GetAutoBackupSettings() { return m_autoBackupSettings; }
    CTwWebViewSettings& GetWebViewSettings() { return m_webViewSettings; }
    CTwCfgServerCredentials& GetServerCredentials() { return m_serverCredentials; }

protected:
    // The round: settings, backup, maintenance, queue, web, tree, the pass over the scan list
    // and the kept results, each step in its own guard. 0 when the round was cut short.
    int OnTimer(int value) override;
    // The steps of the round, between the reading of the control file and the publication.
    int RoundSteps(int value);
    // The round's writes: the result file, the activity log and the control file, each once
    // when anything changed.
    void PublishRound();

    // The duties' last times and stamps; 0 until first set.
    time_t m_lastGlobalSettingsCheck = 0;
    int32_t m_lastGlobalSettingsStamp = 0;
    bool m_globalSettingsStampSeen = false;
    int32_t m_lastTreeStamp = 0;
    bool m_treeLoaded = false;       // a load of this run succeeded
    bool m_treeLoadFailing = false;  // the last load failed (logged once until one succeeds)
    time_t m_lastKeptResultsSave = 0;
    bool m_keptResultsSaved = false;
    // What the kept-results file holds of each check as this dispatcher wrote it: a digest of
    // the fields of the check's three values, by ID. A save writes the checks whose values differ
    // from it; a failed write, or a file found missing, empties it, so that the next save writes
    // every check again.
    struct KeptDigest {
        uint64_t First = 0;
        uint64_t Second = 0;
        bool operator==(const KeptDigest&) const = default;
    };
    std::unordered_map<int32_t, KeptDigest> m_keptWritten;
    std::unique_ptr<CKeptResultsWriter> m_keptWriter;
    int32_t m_keptResultsIntervalSecs = 0;  // read on first use
    time_t m_lastAutoBackupCheck = 0;
    time_t m_lastDatabaseMaintenance = 0;
    time_t m_lastQueueCount = 0;
    time_t m_lastWebInterface = 0;
    // ---- End of periodic duties --------------------------------------------------------------

    // ---- Members ------------------------------------------------------------------------------
    // Everything below is the dispatcher thread's alone, except the borrowed tables (read-only
    // while the dispatcher runs) and the clock (set before Start).
    TwTreePtr m_pTree;  // the monitoring tree
    int m_restart;
    std::unique_ptr<CTwCfg> m_pCfg;
    CTwDateTimeSettings m_dateTimeSettings;
    CTwAdvancedSettings m_advancedSettings;
    CTwCfgServerCredentials m_serverCredentials;
    CTwAutoBackupSettings m_autoBackupSettings;
    CTwCfgScheduleList m_globalMaintenance;
    CTwLogSettings m_logSettings;
    CTwWebViewSettings m_webViewSettings;
    CTwReportSettings m_reportSettings;
    CTwSmtpSettings m_smtpSettings;
    CTwMessageTemplateSettings m_emailTemplate;
    CTwSmsSettings m_smsSettings;
    CTwMessageTemplateSettings m_smsTemplate;
    CTwPagerSettings m_pagerSettings;
    CTwMessageTemplateSettings m_pagerTemplate;
    CTwMsnSettings m_msnSettings;
    CTwMessageTemplateSettings m_msnTemplate;
    CTwMessageTemplateSettings m_netPopupTemplate;
    CTwNetPopupSettings m_netPopupSettings;
    CTwSnmpTrapSettings m_snmpTrapSettings;
    // The kernel's tables, null-terminated: read once, by CopyThreadTables, and then never
    // again, since the kernel clears its own at shutdown while a dispatcher that missed the
    // stop limit may still walk them.
    CWThread** m_pCWThreadCheck;
    CWThread** m_pCWThreadMQ;
    CKvcList m_scanList{0, "ScanList"};  // tree nodes in scan order, not owned
    // A node of the scan list may be flagged: set by each rebuild, cleared by a walk through
    // the whole list.
    bool m_scanListFlagged = false;
    std::unique_ptr<CMQClient> m_pMQClient;
    std::unique_ptr<CTwDependencyCalculator> m_pDependencyCalculator;
    time_t m_lastScanListBuild = 0;
    // Checks in schedule mode whose schedule names no scan time, by ID, with the text the
    // log named: each such schedule is reported once, and again when it changes.
    std::unordered_map<int32_t, std::string> m_timelessSchedules;
    tw::platform::Clock* m_clock;

    // The dispatcher's own null-terminated copies of the kernel's tables, taken on first use
    // (at the latest in OnStart, after the kernel has filled them).
    CWThread** CheckTable();
    CWThread** QueueTable();

private:
    void CopyThreadTables();
    // The check threads of the table as check threads, in table order (the entries that are
    // not check threads left out); built on first use, since the table does not change.
    const std::vector<CWThreadCheck*>& CheckThreads();
    // Those of them that take the node's check type, in table order; built per type on first
    // use.
    const std::vector<CWThreadCheck*>& ThreadsOfType(const CTwNode& node);
    // Sorts the scan list into scan order (that of CTwNode::IsGreater), keeping the order of
    // nodes that are equal in it.
    void SortScanList();
    // The gate of the three posts: drops (0) unless STARTED, else posts as command.
    int PostWhileStarted(int message, KvcThreadParam&& object);
    // The hand-off to one claimed thread; 1 posted, 0 failed (everything undone).
    int HandToThread(CWThreadCheck& thread, CTwNode& node);
    // The synthetic result of a check that no running thread serves.
    void PostNoThreadResult(const CTwNode& node);
    // The failure reset-by-request of one node during a rebuild.
    void ClearFailureIfRequested(CTwNode& node);
    // OnStop's walk: every node, children first, published as not running.
    void MarkTreeNotRunning(CTwNode* node, int depth);

    // Results helpers (WThreadDispatcherResults.cpp).
    int IsInSchedule(const CTwCfgScheduleList& schedule, time_t now) const;
    void ApplyErrorThreshold(CTwNode& node, time_t now) const;
    CKvcString& FormatTimeText(time_t time, CKvcString& out) const;

    // Adds the chain at node and its subtrees to the ID index, in the depth-first order in
    // which FindNode finds them.
    void IndexTree(CTwNode* node, int depth);

    std::unordered_map<int32_t, CTwNode*> m_nodeIndex;  // the tree's nodes by ID
    // The tree's checks as CTwCfg::CollectChecks gives them, made on first use after each
    // ReplaceTree (the rebuilds, the saves, the restart's load, the staged results): between
    // replacements the tree keeps its nodes.
    const std::vector<CTwNode*>& TreeChecks();
    std::vector<CTwNode*> m_treeChecks;
    // Pending nodes waiting for a free thread, by check type, as IDs in scan order; an ID is
    // queued once.
    std::map<int32_t, std::deque<int32_t>> m_waiting;
    std::unordered_set<int32_t> m_waitingIds;
    std::vector<CWThread*> m_checkTable;
    std::vector<CWThread*> m_queueTable;
    bool m_tablesCopied = false;
    std::unordered_map<int32_t, std::vector<CWThreadCheck*>> m_threadsOfType;
    std::vector<CWThreadCheck*> m_checkThreads;
    bool m_checkThreadsBuilt = false;
};
