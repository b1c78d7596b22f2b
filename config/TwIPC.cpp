#include "config/TwIPC.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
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

constexpr uint32_t kBufferSize = 0x7FFFF;
constexpr uint32_t kStampMask = 0x7FFFFFFF;
constexpr uint32_t kResultsTickMask = 0x0FFFFFFF;
constexpr int kTextLimit = 300;
constexpr const char* kCutSuffix = "...";

constexpr int kWriteTries = 3;
constexpr uint32_t kWritePauseMs = 10;
constexpr auto kActLogLockWait = std::chrono::milliseconds(2000);

int32_t ParseNumber(const CKvcString& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// 0 to 32,767, as the C library's rand gives it on the system the stamps come from.
uint32_t StampNoise() {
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

CTwIPC::CTwIPC(const char* root, const char* traceName, tw::platform::Clock* clock)
    : CKvcBase(traceName),
      m_clock(clock ? clock : &tw::platform::SystemClock()),
      m_buffer(new char[kBufferSize + 1]()),
      m_bufferSize(kBufferSize) {
    CKvcString base(root ? root : "");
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

int32_t CTwIPC::ReadStamp(const char* key) const {
    CKvcString value;
    KvcGetProfileString(kUpdates, key, "0", value, m_controlFile);
    return ParseNumber(value);
}

int CTwIPC::WriteStamp(const char* key, uint32_t stamp, uint32_t mask) {
    // Readers compare stamps for equality and take a missing stamp for 0: a new stamp that
    // matched the stored one, or 0, would be a change nobody sees.
    const uint32_t stored = static_cast<uint32_t>(ReadStamp(key));
    stamp &= mask;
    while (stamp == stored || stamp == 0) stamp = (stamp + 1) & mask;
    char text[16];
    std::snprintf(text, sizeof text, "%u", stamp);
    return KvcWriteProfileString(kUpdates, key, text, m_controlFile) ? 0 : -1;
}

int CTwIPC::SetUpdateStamps(int bService, int bManager) {
    int rc = 0;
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
    return WriteStamp(kResultsStamp, (Tick() & kResultsTickMask) + StampNoise(), kStampMask);
}

int32_t CTwIPC::GetResultsStamp() const { return ReadStamp(kResultsStamp); }

// ---- Result file -----------------------------------------------------------------------------

void CTwIPC::FormatNodeResult(const CTwNode& node, CKvcString& key, CKvcString& value) {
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

    key.Format("%d", node.Cfg.ID);
    value.FormatAny("%d||%d||%d||%s||%d||%s||%s", state, time, busy ? 1 : 0, remark.c_str(),
                    duration, data.c_str(), explanation.c_str());
}

int CTwIPC::WriteNodeResult(const CTwNode* node, int bStamp) {
    if (!node) return -1;
    CKvcString key, value;
    FormatNodeResult(*node, key, value);
    const int rc = KvcWriteProfileString(kResults, key, value, m_resultFile) ? 0 : -1;
    if (bStamp) SetResultsStamp();
    return rc;
}

int CTwIPC::WriteNodeResults(const std::vector<const CTwNode*>& nodes, int bStamp) {
    std::vector<std::pair<std::string, std::string>> keys;
    keys.reserve(nodes.size());
    CKvcString key, value;
    for (const CTwNode* node : nodes) {
        if (!node) continue;
        FormatNodeResult(*node, key, value);
        keys.emplace_back(key.str(), value.str());
    }
    int rc = 0;
    if (!keys.empty()) rc = KvcWriteProfileKeys(kResults, keys, m_resultFile) ? 0 : -1;
    if (bStamp) SetResultsStamp();
    return rc;
}

int CTwIPC::ClearResults() {
    int rc = 0;
    if (unlink(m_resultFile.c_str()) != 0) {
        const int error = errno;
        if (error != ENOENT) {
            rc = -1;
            Trace(1, "Cannot delete %s: errno %d\n", m_resultFile.c_str(), error);
        }
    }
    SetResultsStamp();
    return rc;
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
    for (const char* entry = entries.GetBuffer(); *entry; entry += std::strlen(entry) + 1) {
        lines.append(ini::FlattenLineBreaks(entry)).append("\n");
    }
    const fs::RewriteTransform transform = [&lines](std::string& content, bool) -> int {
        ini::Document doc = ini::Document::Parse(content);
        doc.DeleteSection(kActLog);
        content = doc.Serialize();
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
        if (rc == 0) return 0;
    }
    Trace(1, "Cannot write %s: errno %d\n", m_activityLogFile.c_str(), rc);
    return -1;
}

// ---- Requests --------------------------------------------------------------------------------

int CTwIPC::ClearMonitorNowRequests() {
    return KvcWriteProfileString(kMonitorNow, nullptr, nullptr, m_controlFile) ? 0 : -1;
}

int CTwIPC::TakeAnnouncement(const char* section) {
    CKvcString value;
    KvcGetProfileString(section, kAnnouncementKey, "0", value, m_controlFile);
    if (ParseNumber(value) == 0) return 0;
    KvcWriteProfileString(section, kAnnouncementKey, "0", m_controlFile);
    return 1;
}

int CTwIPC::TakeMonitorAllRequest() { return TakeAnnouncement(kMonitorNow); }

int CTwIPC::TakeClearAllFailuresRequest() { return TakeAnnouncement(kClearFailureNow); }

int32_t CTwIPC::TakeNodeRequest(const char* section, const CTwNode* node) {
    if (!node) return 0;
    // The section holds only the waiting requests: it is read whole, and a node without a
    // key costs no write.
    KvcGetProfileSection(section, m_buffer.get(), static_cast<int>(m_bufferSize), m_controlFile);
    char key[16];
    std::snprintf(key, sizeof key, "%d", node->Cfg.ID);
    const int32_t value = KvcGetListInt(m_buffer.get(), key, 0);
    if (value == 0) return 0;
    KvcWriteProfileString(section, key, nullptr, m_controlFile);
    return value;
}

int32_t CTwIPC::TakeMonitorNowRequest(const CTwNode* node) {
    return TakeNodeRequest(kMonitorNow, node);
}

int32_t CTwIPC::TakeClearFailureRequest(const CTwNode* node) {
    return TakeNodeRequest(kClearFailureNow, node);
}
