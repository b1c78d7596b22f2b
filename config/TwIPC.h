// CTwIPC: the files shared with the Manager application under the engine's root folder: the
// control file ("control.dat": change stamps, monitor-now and clear-failure-now requests),
// the result file ("result.dat": the last result of every node) and the activity log
// ("actlog.dat"). Each CTwCfg owns one; an object and its section buffer are used by one
// thread at a time. Other threads and processes change the same files at any moment: every
// access reads or writes whole keys through the profile functions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/KvcBase.h"
#include "foundation/KvcSectionString.h"
#include "foundation/KvcString.h"
#include "platform/clock/Clock.h"

class CTwNode;

// The number of activity lines the activity log keeps.
inline constexpr int32_t kTwMaxActLogEntries = 200;
// 0; count becomes kTwMaxActLogEntries.
int TwGetMaxActLogEntries(int32_t& count);

class CTwIPC : public CKvcBase {
public:
    // Builds the six paths under root (a "/" is added when root lacks one) and the section
    // buffer. The clock, borrowed, gives the tick of the stamps and the pause between write
    // tries; null is the system clock.
    CTwIPC(const char* root, const char* traceName, tw::platform::Clock* clock = nullptr);
    ~CTwIPC() override;
    CTwIPC(const CTwIPC&) = delete;
    CTwIPC& operator=(const CTwIPC&) = delete;

    // Change stamps in the section "Updates" of the control file. A write is retried by the
    // profile layer and its failure not reported further (-1, else 0); a missing stamp
    // reads as 0.
    int SetUpdateStamps(int bService, int bManager);  // "NS" and/or "TW"
    int32_t GetUpdateStamp(int bService) const;       // "NS" when bService, else "TW"
    int SetGlobalSettingsStamp();
    int32_t GetGlobalSettingsStamp() const;
    int SetResultsStamp();
    int32_t GetResultsStamp() const;

    // The result file is this object's alone (ClearResults starts it anew): its lines are
    // kept here and the file is replaced whole from them, never read back nor deleted, so
    // that a reader always finds a whole file.
    // StageNodeResult sets the node's line in memory; PublishResults replaces the file by the
    // lines when any changed since the last publication (0 when nothing to write) and then,
    // when bStamp, writes a new results stamp.
    void StageNodeResult(const CTwNode& node);
    int PublishResults(int bStamp);
    bool HasStagedResults() const { return m_resultsStaged; }
    // The node's line (nothing for a null node, which gives -1), published at once.
    int WriteNodeResult(const CTwNode* node, int bStamp);
    // The lines of many nodes (null entries skipped) in one publication with one stamp.
    int WriteNodeResults(const std::vector<const CTwNode*>& nodes, int bStamp);
    // Forgets the lines, so that the next publication replaces the file by the lines staged
    // from then on (an empty section when there are none), then writes a new results stamp.
    // The file stays as it is until that publication.
    int ClearResults();
    // Replaces the section "ActLog" by the entries of the list, one line each.
    int WriteActivityLog(const CKvcSectionString& entries);
    // The errno value of the last PublishResults or WriteActivityLog that failed to write its
    // file (ENOSPC or EDQUOT: no room on the disk); 0 after one that wrote it.
    int GetWriteError() const { return m_writeError; }
    // Appends the lines of the section "ActLog" to entries, in file order. 0, also when the
    // file or the section is missing; -1 when the file could not be read.
    int ReadActivityLog(CKvcSectionString& entries) const;

    // Drops the whole "MonitorNow" section: requests left from an earlier run.
    int ClearMonitorNowRequests();
    // Key "0" of "MonitorNow" / "ClearFailureNow": when non-zero it is set back to 0 and 1
    // is returned, else 0.
    int TakeMonitorAllRequest();
    int TakeClearAllFailuresRequest();
    // The node's key of "MonitorNow" / "ClearFailureNow": when non-zero it is deleted and its
    // value returned; else (and for a null node) 0.
    int32_t TakeMonitorNowRequest(const CTwNode* node);
    int32_t TakeClearFailureRequest(const CTwNode* node);

    // A round of the dispatcher reads the control file once: between BeginControlRound and
    // EndControlRound the stamps and requests come from that reading, a request taken is
    // only marked, and a results stamp is held back. EndControlRound then makes the marked
    // removals, the announcements set back to 0 and the results stamp one change of the
    // file, on its current content. An announcement stays set when per-node keys arrived
    // after the reading, so that they are not left waiting unannounced. -1 when the file
    // could not be read or written, else 0.
    int BeginControlRound();
    int EndControlRound();
    bool InControlRound() const { return m_round.Active; }

    // The key and value of the node's result line ("%d" ID; the seven "||" fields). While
    // the node is busy the fields come from its previous result.
    static void FormatNodeResult(const CTwNode& node, CKvcString& key, CKvcString& value);

    const CKvcString& GetResultFile() const { return m_resultFile; }
    const CKvcString& GetKeptResultsFile() const { return m_keptResultsFile; }
    const CKvcString& GetActivityLogFile() const { return m_activityLogFile; }
    const CKvcString& GetLogFolder() const { return m_logFolder; }
    const CKvcString& GetQueueFolder() const { return m_queueFolder; }
    const CKvcString& GetControlFile() const { return m_controlFile; }
    uint32_t GetBufferSize() const { return m_bufferSize; }

private:
    int32_t ReadStamp(const char* key) const;
    // Writes a new stamp, moved on by one when it equals the stored one, so that every write
    // is seen as a change by a reader that compares for equality.
    int WriteStamp(const char* key, uint32_t stamp, uint32_t mask);
    uint32_t Tick() const;
    int TakeAnnouncement(const char* section);
    int32_t TakeNodeRequest(const char* section, const CTwNode* node);

    // The requests of one section as the round read them.
    struct RequestSection {
        int32_t Announcement = 0;
        bool AnnouncementTaken = false;
        std::unordered_map<std::string, int32_t> Keys;  // waiting node keys and values
        std::unordered_set<std::string> Seen;           // every node key of the reading
        std::vector<std::string> Taken;                 // keys to delete
    };
    struct ControlRound {
        bool Active = false;
        RequestSection MonitorNow;
        RequestSection ClearFailure;
        std::unordered_map<std::string, int32_t> Stamps;  // section "Updates"
        bool ResultsStampDue = false;
    };
    RequestSection* RoundSection(const char* section);

    tw::platform::Clock* m_clock;      // borrowed, never null
    std::unique_ptr<char[]> m_buffer;  // m_bufferSize + 1 bytes, for whole control sections;
                                       // null until the first section read
    uint32_t m_bufferSize;
    CKvcString m_resultFile;
    CKvcString m_keptResultsFile;
    CKvcString m_activityLogFile;
    CKvcString m_logFolder;
    CKvcString m_queueFolder;
    CKvcString m_controlFile;

    ControlRound m_round;
    // The result file's lines in the order of their first staging, and where each ID is.
    std::vector<std::pair<int32_t, std::string>> m_resultLines;
    std::unordered_map<int32_t, size_t> m_resultIndex;
    bool m_resultsStaged = false;
    int m_writeError = 0;
};
