// CWThreadMQLogging: the queue thread that records what the kernel reports. Each timer call
// reloads its own copy of the monitoring tree when the configuration changed (and exports it
// into the statistical table Checks), runs the statistics clean-up when it is due, and then
// takes the "LOGA" (text log or log database), "LOGS" (syslog), "REP" and "GRPH" (statistical
// database) requests of the queue folder. At its stop it only drains the request files, within
// a time limit. CTwTextLog is the text log with its rotation. Everything runs on the thread;
// the kernel creates the object with its restart flag.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "config/TwServerSettings.h"
#include "foundation/KvcAdo.h"
#include "foundation/KvcString.h"
#include "kernel/queues/StatsWriter.h"
#include "kernel/queues/WThreadMQBase.h"
#include "platform/clock/Clock.h"

class CTwNode;

// The text log "Log.txt" of one timer call: opened (rotated or created with its header line
// first), written line by line, closed at the end of the call.
class CTwTextLog {
public:
    static constexpr const char* kFileName = "Log.txt";
    static constexpr const char* kRotatedFormat = "Log%04d.txt";
    static constexpr int kLastRotatedNumber = 9997;
    // A log smaller than this is taken for a broken one and started anew.
    static constexpr uint32_t kMinUsableBytes = 10;

    CTwTextLog() = default;
    ~CTwTextLog() { Close(); }
    CTwTextLog(const CTwTextLog&) = delete;
    CTwTextLog& operator=(const CTwTextLog&) = delete;

    // Opens folder/"Log.txt" for appending. A log of maxSizeKB or more (0 or less: no limit)
    // is renamed to the first free "Log0000.txt" to "Log9997.txt" when keepOld is set, and
    // else cannot be opened; a new log starts with the header line. 0, or -1 with the reason
    // in GetError (nothing is deleted on a failed step).
    int Open(const char* folder, const char* separator, int32_t maxSizeKB, int keepOld);
    // The ten fields of a "LOGA" entry joined by the separator, and a line break.
    int WriteEntry(const char* entry);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

    const CKvcString& GetPath() const { return m_path; }
    const CKvcString& GetError() const { return m_error; }

    // The header line ("Time" ... "Explanation" joined by the separator), with its line break.
    static CKvcString Header(const char* separator);

private:
    int Rotate(const CKvcString& folder);

    FILE* m_file = nullptr;  // open only between Open and Close
    CKvcString m_path;
    CKvcString m_separator;
    CKvcString m_error;
};

class CWThreadMQLogging : public CWThreadMQBase {
public:
    // How long the stop may spend draining the queued requests.
    static constexpr uint32_t kDrainLimitMs = 8000;
    // DbCleanupIntervalHours that cleans at every timer call.
    static constexpr int32_t kCleanAlways = 0xE001;

    explicit CWThreadMQLogging(int bRestart);
    ~CWThreadMQLogging() override;

protected:
    int OnStart() override;
    // Drains the request files (no reload, no clean-up), then frees the tree and both
    // database connections and calls the base.
    int OnStop() override;
    int OnTimer(int value) override;

    // A system message for the dispatcher, dropped unless the dispatcher is STARTED.
    virtual void PostSystemMessage(const char* text);

    // ---- Steps of the timer call, on the thread ------------------------------------------
    // Loads the tree when the configuration's change counter moved (or none is loaded) and
    // exports it; the export's result (a failed load keeps the old tree, gives 0 and is tried
    // again at the next call).
    int ReloadTree();
    // The clean-up when its interval has passed since the first call or the last run.
    void CleanupIfDue();
    void RunCleanup(time_t now);
    // The four passes with one file counter.
    void RunPasses();
    // Closes the text log, disconnects both databases.
    void CloseAll();

    // The statistics state of a check of the loaded tree; null when none is loaded or the ID
    // is no check of it.
    const CTwNodeSrvcStatsReport* FindCheckState(int32_t id) const;
    int IsExportGood() const { return m_exportGood ? 1 : 0; }
    CKvcString GetRoot() const;

private:
    int ExportTree(const CTwNode* tree);
    // Loads the tree afresh for an export of its own; the export's result, -1 when no tree.
    int ExportLoadedTree();
    int ReadStatsSettings(CTwReportSettings& settings);
    int OpenLog();
    bool StopDraining() const;
    void LogaRequest(const CKvcString& path);
    void LogsRequest(const CKvcString& path);
    void StatsRequest(const CKvcString& path, bool report);
    // The report rows of the pass in the order of their times, then the checks' state.
    void WriteReportEntries();
    // Log rows rolled back in an earlier pass, before the queued ones.
    void WritePendingLog();
    int ConnectStats();
    void FreeTree();

    int m_restart;
    std::unique_ptr<CKvcAdo> m_pStatsAdo;  // null when its initialisation failed
    std::unique_ptr<CKvcAdo> m_pLogAdo;
    std::unique_ptr<CTwStatsDatabase> m_pStatsDb;
    std::unique_ptr<CTwStatsDatabase> m_pLogDb;
    std::unique_ptr<CTwStatsWriter> m_pWriter;
    CTwTextLog m_textLog;
    bool m_haveTree = false;  // a tree was loaded: the writer holds its checks
    int32_t m_treeStamp = 0;
    CTwStatsSettings m_limits;  // the "Stats" key, read at construction

    bool m_firstReloadDone = false;
    bool m_exportGood = false;  // Checks holds the current tree
    bool m_cleanupStarted = false;
    time_t m_lastCleanup = 0;
    bool m_loggingOffReported = false;

    // The state of one pass over the queue folder.
    enum class PassState { NotTried, Open, Failed };
    PassState m_logState = PassState::NotTried;
    PassState m_statsState = PassState::NotTried;
    // The report entries of the pass, written after the scan in the order of their times.
    struct ReportEntry {
        int64_t Time;
        std::string Entry;
    };
    std::vector<ReportEntry> m_reportEntries;
    bool m_draining = false;
    uint32_t m_drainStart = 0;
};

// The kernel's factory of queue slot 4.
std::unique_ptr<CWThread> CreateCWThreadMQLogging(int bRestart);
