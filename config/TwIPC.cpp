/*
 * Exchanges state with the Manager application through text files below one root folder: node
 * results, the activity log, and a control file with change stamps and requests. Results are
 * staged as lines in memory and published by replacing the whole file, after which a stamp tells
 * readers to look again. A request is removed from the control file when it is taken. Between
 * BeginControlRound and EndControlRound, stamps and requests are served from one copy of the
 * control file, and the requests taken are removed in a single rewrite at the end. Outside a round
 * these calls go to the file directly.
 */
#include "config/TwIPC.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "config/TwNode.h"
#include "foundation/KvcProfile.h"
#include "platform/fs/AtomicFile.h"
#include "platform/ini/IniDocument.h"

namespace {

// Files, sections and keys shared with the Manager application.
constexpr const char* kResultFolder = "Sys/Res/";
constexpr const char* kResultFileName = "result.dat";
constexpr const char* kKeptResultsFileName = "resultrcvr.dat";
constexpr const char* kActivityFolder = "Sys/Act/";
constexpr const char* kActivityFileName = "actlog.dat";
constexpr const char* kLogFolder = "Logs";
constexpr const char* kQueueFolder = "Sys/Not";
constexpr const char* kControlFolder = "Sys/Ctrl/";
constexpr const char* kControlFileName = "control.dat";

constexpr const char* kUpdates = "Updates";
constexpr const char* kTreeStamp = "NS";
constexpr const char* kManagerStamp = "TW";
constexpr const char* kGlobalSettingsStamp = "GlobalSettings";
constexpr const char* kResultsStamp = "Results";
constexpr const char* kMonitorNow = "MonitorNow";
constexpr const char* kClearFailureNow = "ClearFailureNow";
constexpr const char* kAnnouncementKey = "0";
constexpr const char* kResults = "Results";
constexpr const char* kActLog = "ActLog";

// 524,287 characters; the buffer is made one larger, which gives 512 KiB.
constexpr uint32_t kBufferSize = 0x7FFFF;
// Clears the top bit, so a stamp stays positive when it is read back as int32_t.
constexpr uint32_t kStampMask = 0x7FFFFFFF;
// Leaves room for the noise added to the tick: 268,435,455 + 32,767 = 268,468,222, which is far
// below kStampMask, so the sum never wraps.
constexpr uint32_t kResultsTickMask = 0x0FFFFFFF;
constexpr int kTextLimit = 300;
constexpr const char* kCutSuffix = "...";

// Three tries mean two pauses of 10 ms between them. Where a lock wait is set, it applies to each
// try anew, so a blocked file can hold the calling thread for about six seconds.
constexpr int kWriteTries = 3;
constexpr uint32_t kWritePauseMs = 10;
constexpr auto kActLogLockWait = std::chrono::milliseconds(2000);

int32_t ParseNumber(const CKvcString& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// 0 to 32,767, as the C library's rand gives it on the system the stamps come from.
uint32_t StampNoise() {
    // Each thread has its own generator, seeded once on first use, so no lock is needed.
    thread_local std::minstd_rand generator{std::random_device{}()};
    return std::uniform_int_distribution<uint32_t>(0, 0x7FFF)(generator);
}

// A text as one field of a result line: no line break, at most 300 characters.
void OneLineField(CKvcString& text, bool cut) {
    text.Replace("\r", "", 1);
    text.Replace("\n", "", 1);
    if (cut) text.Truncate(kTextLimit, kCutSuffix);
}

void BuildPath(CKvcString& out, const CKvcString& root, const char* folder, const char* name) {
    out = root;
    out.Append(folder);
    out.Append(name);
}

}  // namespace

int TwGetMaxActLogEntries(int32_t& count) {
    count = kTwMaxActLogEntries;
    return 0;
}

// The clock is borrowed and must outlive this object; null selects the system clock. Tests of
// retries and stamps can pass their own, since ticks and pauses both go through it.
CTwIPC::CTwIPC(const char* root, const char* traceName, tw::platform::Clock* clock)
    : CKvcBase(traceName),
      m_clock(clock ? clock : &tw::platform::SystemClock()),
      m_bufferSize(kBufferSize) {
    CKvcString base(root ? root : "");
    // Brings the root to one form so the folder names can simply be appended: "a\b" becomes
    // "a/b/". A null or empty root becomes "/".
    base.Replace("\\", "/", 1);
    if (!base.EndsWith("/", 1)) base.Append("/");
    BuildPath(m_resultFile, base, kResultFolder, kResultFileName);
    BuildPath(m_keptResultsFile, base, kResultFolder, kKeptResultsFileName);
    BuildPath(m_activityLogFile, base, kActivityFolder, kActivityFileName);
    BuildPath(m_logFolder, base, kLogFolder, "");
    BuildPath(m_queueFolder, base, kQueueFolder, "");
    BuildPath(m_controlFile, base, kControlFolder, kControlFileName);
}

CTwIPC::~CTwIPC() = default;

uint32_t CTwIPC::Tick() const { return m_clock->Tick(); }

// ---- Change stamps ---------------------------------------------------------------------------

namespace {

// A stamp that a reader comparing for equality sees as a change: never the stored one, and
// never 0, which reads as missing.
uint32_t MovedStamp(uint32_t stamp, uint32_t stored, uint32_t mask) {
    // The loop takes two steps at most. A stamp of 5 over a stored 5 becomes 6; 0 over a stored 1
    // passes 1 and becomes 2; 0x7FFFFFFF over itself wraps to 0 and ends at 1.
    stamp &= mask;
    while (stamp == stored || stamp == 0) stamp = (stamp + 1) & mask;
    return stamp;
}

}  // namespace

int32_t CTwIPC::ReadStamp(const char* key) const {
    // A stamp missing from the round's copy reads as 0, the same as the default of the file read
    // below.
    if (m_round.Active) {
        const auto found = m_round.Stamps.find(key);
        return found != m_round.Stamps.end() ? found->second : 0;
    }
    CKvcString value;
    KvcGetProfileString(kUpdates, key, "0", value, m_controlFile);
    return ParseNumber(value);
}

int CTwIPC::WriteStamp(const char* key, uint32_t stamp, uint32_t mask) {
    // Readers compare stamps for equality and take a missing stamp for 0: a new stamp that
    // matched the stored one, or 0, would be a change nobody sees.
    const uint32_t stored = static_cast<uint32_t>(ReadStamp(key));
    stamp = MovedStamp(stamp, stored, mask);
    char text[16];
    std::snprintf(text, sizeof text, "%u", stamp);
    if (!KvcWriteProfileString(kUpdates, key, text, m_controlFile)) return -1;
    // The copy follows only after the file was written, so later reads in the round see the new
    // stamp and a failed write leaves the old one.
    if (m_round.Active) m_round.Stamps[key] = static_cast<int32_t>(stamp);
    return 0;
}

int CTwIPC::SetUpdateStamps(int bService, int bManager) {
    int rc = 0;
    // The two stamps are written independently: if the first fails, the second is still tried, and
    // -1 reports that at least one failed.
    if (bService && WriteStamp(kTreeStamp, Tick(), kStampMask) != 0) rc = -1;
    if (bManager && WriteStamp(kManagerStamp, Tick(), kStampMask) != 0) rc = -1;
    return rc;
}

int32_t CTwIPC::GetUpdateStamp(int bService) const {
    return ReadStamp(bService ? kTreeStamp : kManagerStamp);
}

int CTwIPC::SetGlobalSettingsStamp() {
    return WriteStamp(kGlobalSettingsStamp, Tick(), kStampMask);
}

int32_t CTwIPC::GetGlobalSettingsStamp() const { return ReadStamp(kGlobalSettingsStamp); }

int CTwIPC::SetResultsStamp() {
    // Inside a round, any number of calls leave one flag, and EndControlRound writes a single
    // stamp for them. The 0 returned here means noted, not written.
    if (m_round.Active) {
        m_round.ResultsStampDue = true;
        return 0;
    }
    return WriteStamp(kResultsStamp, (Tick() & kResultsTickMask) + StampNoise(), kStampMask);
}

int32_t CTwIPC::GetResultsStamp() const { return ReadStamp(kResultsStamp); }

// ---- Result file -----------------------------------------------------------------------------

void CTwIPC::FormatNodeResult(const CTwNode& node, CKvcString& key, CKvcString& value) {
    // While a node is busy, the line carries the values from its history, and the busy field tells
    // the reader so. All six values must come from the same source, or the line would mix two
    // results.
    const bool busy = node.Result.Busy != 0;
    const auto& history = node.Srvc.History;
    const int32_t state = busy ? history.State : node.Result.State;
    const int32_t time = busy ? history.Time : node.Result.Time;
    const int32_t duration = busy ? history.Duration : node.Result.Duration;
    CKvcString remark(busy ? history.Remark : node.Result.Remark);
    CKvcString data(busy ? history.Data : node.Result.Data);
    CKvcString explanation(busy ? history.Explanation : node.Result.Explanation);
    OneLineField(remark, true);
    // Data keeps its length, but a line break would end the file line in the middle of it.
    OneLineField(data, false);
    OneLineField(explanation, true);

    // The order of the fields is the file format. Node 7, not busy, with state 1, time 100, remark
    // "ok", duration 5 and no data or explanation gives the line "7=1||100||0||ok||5||||".
    key.Format("%d", node.Cfg.ID);
    value.FormatAny("%d||%d||%d||%s||%d||%s||%s", state, time, busy ? 1 : 0, remark.c_str(),
                    duration, data.c_str(), explanation.c_str());
}

void CTwIPC::StageNodeResult(const CTwNode& node) {
    CKvcString key, value;
    FormatNodeResult(node, key, value);
    // The index maps a node ID to its position in m_resultLines. For a known ID, emplace changes
    // nothing and returns the existing position, so the line is overwritten in place and the file
    // keeps the order of first staging. Removing or reordering lines without rebuilding the index
    // would make it point at the wrong node.
    const auto [where, added] = m_resultIndex.emplace(node.Cfg.ID, m_resultLines.size());
    if (added) {
        m_resultLines.emplace_back(node.Cfg.ID, std::string());
    }
    std::string& line = m_resultLines[where->second].second;
    line.assign(key.c_str()).append("=").append(value.c_str());
    m_resultsStaged = true;
}

int CTwIPC::PublishResults(int bStamp) {
    int rc = 0;
    if (m_resultsStaged) {
        // The 3 covers the two brackets and the line break of the section line; each result line
        // adds one for its own line break.
        size_t size = std::strlen(kResults) + 3;
        for (const auto& entry : m_resultLines) size += entry.second.size() + 1;
        std::string content;
        content.reserve(size);
        content.append("[").append(kResults).append("]\n");
        // The new content takes the place of the old file, so it has to hold the lines of all
        // nodes staged so far and not just those that changed.
        for (const auto& entry : m_resultLines) content.append(entry.second).append("\n");
        tw::platform::fs::RewriteOptions options;
        options.lockTimeout = kActLogLockWait;
        rc = -1;
        for (int attempt = 0; attempt < kWriteTries && rc != 0; ++attempt) {
            if (attempt > 0) m_clock->SleepMs(kWritePauseMs);
            m_writeError = tw::platform::fs::ReplaceFile(m_resultFile.str(), content, options);
            rc = m_writeError == 0 ? 0 : -1;
        }
        // Lines that could not be written stay staged for the next publication.
        if (rc == 0) m_resultsStaged = false;
    }
    // The stamp comes after the file, so a reader that notices it finds the new lines already
    // there.
    if (bStamp) SetResultsStamp();
    return rc;
}

int CTwIPC::WriteNodeResult(const CTwNode* node, int bStamp) {
    if (!node) return -1;
    StageNodeResult(*node);
    return PublishResults(bStamp);
}

int CTwIPC::WriteNodeResults(const std::vector<const CTwNode*>& nodes, int bStamp) {
    // Staging all nodes before publishing makes a batch cost one file replacement and one stamp,
    // however many nodes it holds. Null pointers are skipped.
    for (const CTwNode* node : nodes) {
        if (node) StageNodeResult(*node);
    }
    return PublishResults(bStamp);
}

int CTwIPC::ClearResults() {
    // Lines and index are cleared together, since the index holds positions in the lines.
    m_resultLines.clear();
    m_resultIndex.clear();
    // Lines of nodes that left the tree go with the next replacement; until then a reader
    // keeps the whole file of the last publication.
    m_resultsStaged = true;
    SetResultsStamp();
    return 0;
}

// ---- Activity log ----------------------------------------------------------------------------

int CTwIPC::WriteActivityLog(const CKvcSectionString& entries) {
    namespace ini = tw::platform::ini;
    namespace fs = tw::platform::fs;
    // An entry is "number||time||text", a line without "=": the section writer of the profile
    // functions would drop it, so the section is replaced here, line by line, under the same
    // lock and atomic replacement the profile writers use.
    std::string lines;
    lines.append("[").append(kActLog).append("]\n");
    // The entries stand one after another, each closed by a null character, and an empty one ends
    // the list: "a\0b\0\0" gives two lines. The + 1 steps over the closing null.
    for (const char* entry = entries.GetBuffer(); *entry; entry += std::strlen(entry) + 1) {
        // A line break inside an entry would split it in two, and ReadActivityLog would return the
        // rest as an entry of its own.
        lines.append(ini::FlattenLineBreaks(entry)).append("\n");
    }
    // Works on the content the file has at the time of the rewrite, so other sections are kept. It
    // may run once per try and therefore leaves lines unchanged. The log section always ends up
    // last in the file.
    const fs::RewriteTransform transform = [&lines](std::string& content, bool) -> int {
        ini::Document doc = ini::Document::Parse(content);
        doc.DeleteSection(kActLog);
        content = doc.Serialize();
        // Without a closing line break, the section line would be glued to the last line of the
        // section before it.
        if (!content.empty() && content.back() != '\n') content += '\n';
        content += lines;
        return 0;
    };
    fs::RewriteOptions options;
    options.lockTimeout = kActLogLockWait;
    int rc = 0;
    for (int attempt = 0; attempt < kWriteTries; ++attempt) {
        if (attempt > 0) m_clock->SleepMs(kWritePauseMs);
        rc = fs::RewriteFile(m_activityLogFile.str(), transform, options);
        // Holds the result of the latest try, so it is 0 again after a success.
        m_writeError = rc;
        if (rc == 0) return 0;
    }
    Trace(1, "Cannot write %s: errno %d\n", m_activityLogFile.c_str(), rc);
    return -1;
}

int CTwIPC::ReadActivityLog(CKvcSectionString& entries) const {
    std::string content;
    tw::platform::fs::FileVersion version;
    const int rc = tw::platform::fs::ReadVersioned(m_activityLogFile.str(), content, version);
    // A file that does not exist yet is an empty log and not a failure; entries stays as it was
    // passed in.
    if (rc == ENOENT) return 0;
    if (rc != 0) {
        Trace(1, "Cannot read %s: errno %d\n", m_activityLogFile.c_str(), rc);
        return -1;
    }
    // The lines as WriteActivityLog wrote them: an entry is a line without "=", which the
    // section readers of the profile functions would take apart at any "=" in its text.
    bool inside = false;
    size_t at = 0;
    while (at < content.size()) {
        size_t end = content.find('\n', at);
        // The last line may have no line break. It then runs to the end of the content, and at
        // moves past the size, which ends the loop.
        if (end == std::string::npos) end = content.size();
        std::string_view line(content.data() + at, end - at);
        at = end + 1;
        // Also removes the "\r" of files with Windows line ends.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty()) continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // The name runs from after the "[" to the "]", or to the end of the line when the
            // bracket is not closed, so "[ActLog" counts as well.
            const std::string_view name = line.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1);
            // The lengths are compared first because the name is a view into the content without a
            // closing null. Any other section line sets inside back to false, which ends the log
            // section.
            inside = name.size() == std::strlen(kActLog) &&
                     strncasecmp(name.data(), kActLog, name.size()) == 0;
            continue;
        }
        // Lines starting with ";" are comments. Entries start with a number, so none is lost to
        // this test or to the one for "[". The copy supplies the closing null that a view lacks.
        if (inside && line.front() != ';') entries.Append(std::string(line).c_str());
    }
    return 0;
}

// ---- Requests --------------------------------------------------------------------------------

int CTwIPC::ClearMonitorNowRequests() {
    return KvcWriteProfileString(kMonitorNow, nullptr, nullptr, m_controlFile) ? 0 : -1;
}

CTwIPC::RequestSection* CTwIPC::RoundSection(const char* section) {
    if (!m_round.Active) return nullptr;
    // Any name other than MonitorNow falls to ClearFailure, so a further request section would
    // need a branch of its own here.
    return std::strcmp(section, kMonitorNow) == 0 ? &m_round.MonitorNow : &m_round.ClearFailure;
}

int CTwIPC::TakeAnnouncement(const char* section) {
    if (RequestSection* round = RoundSection(section)) {
        // The flag makes an announcement count once per round; the file itself is reset by
        // EndControlRound.
        if (round->Announcement == 0 || round->AnnouncementTaken) return 0;
        round->AnnouncementTaken = true;
        return 1;
    }
    CKvcString value;
    KvcGetProfileString(section, kAnnouncementKey, "0", value, m_controlFile);
    // Returning before the write means that polling without a waiting announcement leaves the file
    // alone.
    if (ParseNumber(value) == 0) return 0;
    KvcWriteProfileString(section, kAnnouncementKey, "0", m_controlFile);
    return 1;
}

int CTwIPC::TakeMonitorAllRequest() { return TakeAnnouncement(kMonitorNow); }

int CTwIPC::TakeClearAllFailuresRequest() { return TakeAnnouncement(kClearFailureNow); }

int32_t CTwIPC::TakeNodeRequest(const char* section, const CTwNode* node) {
    if (!node) return 0;
    char id[16];
    std::snprintf(id, sizeof id, "%d", node->Cfg.ID);
    if (RequestSection* round = RoundSection(section)) {
        const auto found = round->Keys.find(id);
        if (found == round->Keys.end()) return 0;
        const int32_t value = found->second;
        // The key is copied to Taken before the erase, which destroys the string that found refers
        // to. EndControlRound deletes the keys in Taken from the file.
        round->Taken.push_back(found->first);
        round->Keys.erase(found);
        return value;
    }
    // The section holds only the waiting requests: it is read whole, and a node without a
    // key costs no write. The buffer is made on first use: every thread's configuration has
    // an object of its own, and few of them ever read a request outside a round.
    if (!m_buffer) m_buffer.reset(new char[m_bufferSize + 1]());
    KvcGetProfileSection(section, m_buffer.get(), static_cast<int>(m_bufferSize), m_controlFile);
    // A missing key and a stored 0 both read as 0, which means that no request is waiting.
    const int32_t value = KvcGetListInt(m_buffer.get(), id, 0);
    if (value == 0) return 0;
    // The null value removes the key, so the same request is not taken again on the next call.
    KvcWriteProfileString(section, id, nullptr, m_controlFile);
    return value;
}

int32_t CTwIPC::TakeMonitorNowRequest(const CTwNode* node) {
    return TakeNodeRequest(kMonitorNow, node);
}

int32_t CTwIPC::TakeClearFailureRequest(const CTwNode* node) {
    return TakeNodeRequest(kClearFailureNow, node);
}

// ---- The control file in a dispatcher round --------------------------------------------------

namespace {

// Splits one request section into its parts: with "0=1" and "15=3", the announcement is 1 and node
// 15 has the request 3. If the section is missing, the outputs stay as they were.
void ReadRequestSection(const tw::platform::ini::Document& doc, const char* name,
                        std::unordered_map<std::string, int32_t>& keys,
                        std::unordered_set<std::string>& seen, int32_t& announcement) {
    std::vector<std::string> entries;
    if (!doc.GetSection(name, entries)) return;
    bool announced = false;
    for (const std::string& entry : entries) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        std::string key = entry.substr(0, equals);
        // atoi gives 0 for text that is no number, so such a request counts as none.
        const int32_t value = std::atoi(entry.c_str() + equals + 1);
        if (key == kAnnouncementKey) {
            if (!announced) announcement = value;
            announced = true;
            continue;
        }
        // The first of duplicate keys holds, as for the profile reader.
        if (!seen.insert(key).second) continue;
        // A key with the value 0 is in seen but not in keys: it asks for nothing, yet
        // EndControlRound must know that it was there at the reading.
        if (value != 0) keys.emplace(std::move(key), value);
    }
}

}  // namespace

int CTwIPC::BeginControlRound() {
    namespace ini = tw::platform::ini;
    m_round = ControlRound();
    // Set before the file is read, so the round is open even when reading fails. Stamps then read
    // as 0 and no request is found until EndControlRound.
    m_round.Active = true;
    std::string content;
    tw::platform::fs::FileVersion version;
    const int rc = tw::platform::fs::ReadVersioned(m_controlFile.str(), content, version);
    // A missing control file is treated as an empty one.
    if (rc != 0 && rc != ENOENT) {
        Trace(1, "Cannot read %s: errno %d\n", m_controlFile.c_str(), rc);
        return -1;
    }
    const ini::Document doc = ini::Document::Parse(content);
    for (const char* key : {kTreeStamp, kManagerStamp, kGlobalSettingsStamp, kResultsStamp}) {
        std::string value;
        if (doc.GetValue(kUpdates, key, value)) {
            m_round.Stamps[key] = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
        }
    }
    ReadRequestSection(doc, kMonitorNow, m_round.MonitorNow.Keys, m_round.MonitorNow.Seen,
                       m_round.MonitorNow.Announcement);
    ReadRequestSection(doc, kClearFailureNow, m_round.ClearFailure.Keys, m_round.ClearFailure.Seen,
                       m_round.ClearFailure.Announcement);
    return 0;
}

int CTwIPC::EndControlRound() {
    namespace ini = tw::platform::ini;
    if (!m_round.Active) return 0;
    // The round is moved out and reset before anything can return, so it is closed whether or not
    // the write succeeds.
    ControlRound round = std::move(m_round);
    m_round = ControlRound();
    const bool anyTaken = round.MonitorNow.AnnouncementTaken || !round.MonitorNow.Taken.empty() ||
                          round.ClearFailure.AnnouncementTaken || !round.ClearFailure.Taken.empty();
    // A round that took nothing and owes no stamp ends without touching the file.
    if (!anyTaken && !round.ResultsStampDue) return 0;

    // Made once, outside the transform, so repeated tries start from the same stamp.
    const uint32_t resultsStamp = (Tick() & kResultsTickMask) + StampNoise();
    // Parses the file again instead of writing back the copy from BeginControlRound, because other
    // writers may have changed it since. Only taken keys, announcements and the results stamp are
    // altered, and the rest keeps its current values.
    const auto transform = [&](std::string& content, bool) -> int {
        ini::Document doc = ini::Document::Parse(content);
        for (auto [name, section] : {std::pair{kMonitorNow, &round.MonitorNow},
                                     std::pair{kClearFailureNow, &round.ClearFailure}}) {
            for (const std::string& key : section->Taken) doc.DeleteKey(name, key);
            if (!section->AnnouncementTaken) continue;
            // Keys the Manager added after the reading keep their announcement.
            std::vector<std::string> entries;
            bool arrived = false;
            if (doc.GetSection(name, entries)) {
                for (const std::string& entry : entries) {
                    const std::string key = entry.substr(0, entry.find('='));
                    // If 15 was there at the reading and the file now also holds 22, then 22 is
                    // new. The announcement stays set, so the next round still sees it.
                    if (key != kAnnouncementKey && section->Seen.count(key) == 0) arrived = true;
                }
            }
            if (!arrived) doc.SetValue(name, kAnnouncementKey, "0");
        }
        if (round.ResultsStampDue) {
            std::string stored;
            // The stamp is compared with the one now in the file. If none is stored, the text
            // stays empty and converts to 0, which MovedStamp avoids anyway.
            doc.GetValue(kUpdates, kResultsStamp, stored);
            const uint32_t stamp = MovedStamp(
                resultsStamp, static_cast<uint32_t>(std::strtoul(stored.c_str(), nullptr, 10)),
                kStampMask);
            doc.SetValue(kUpdates, kResultsStamp, std::to_string(stamp));
        }
        // Reached without a change when, for example, the taken keys have already gone from the
        // file; there is then nothing to write.
        if (!doc.Changed()) return tw::platform::fs::kRewriteUnchanged;
        content = doc.Serialize();
        return 0;
    };
    tw::platform::fs::RewriteOptions options;
    options.lockTimeout = kActLogLockWait;
    int rc = 0;
    for (int attempt = 0; attempt < kWriteTries; ++attempt) {
        if (attempt > 0) m_clock->SleepMs(kWritePauseMs);
        rc = tw::platform::fs::RewriteFile(m_controlFile.str(), transform, options);
        if (rc == 0) return 0;
    }
    Trace(1, "Cannot write %s: errno %d\n", m_controlFile.c_str(), rc);
    return -1;
}
