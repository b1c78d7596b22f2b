#include "kernel/queues/WThreadMQBase.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "config/TwIPC.h"
#include "foundation/KvcGuard.h"
#include "platform/fs/Directory.h"
#include "platform/ini/IniFile.h"

CWThreadMQBase::CWThreadMQBase(const char* name) : CWThread(name) {}

CWThreadMQBase::~CWThreadMQBase() = default;

void CWThreadMQBase::SetQueueFolder(const char* folder) {
    m_queueFolder.Set(folder != nullptr ? folder : "");
    m_fixedQueueFolder = true;
}

int CWThreadMQBase::OnStart() {
    CWThread::OnStart();
    if (m_fixedQueueFolder) return 0;

    m_pCfg = std::make_unique<CTwCfg>(GetName().c_str());
    const int32_t result = m_pCfg->Open(0, 1);
    if (result != 0) {
        Trace(1, "Opening the configuration failed, result: %d\n", result);
        return result;
    }
    if (CTwIPC* ipc = m_pCfg->GetIPC()) m_queueFolder.Set(ipc->GetQueueFolder());
    return 0;
}

int CWThreadMQBase::OnStop() {
    if (m_pCfg) {
        m_pCfg->Close();
        m_pCfg.reset();
    }
    return CWThread::OnStop();
}

int CWThreadMQBase::OnTimer(int value) { return CWThread::OnTimer(value); }

// ---- Scan ------------------------------------------------------------------------------------

int CWThreadMQBase::ScanQueueFolder(const char* pattern, const std::vector<RequestPrefix>& prefixes,
                                    int stopInterval, int& counter, const char* sourceStem) {
    if (m_queueFolder.IsEmpty()) return 1;
    std::vector<tw::platform::fs::DirEntry> matches;
    const std::string search = tw::platform::fs::JoinPath(m_queueFolder.str(), pattern);
    if (tw::platform::fs::FindMatches(search, matches) != 0) return 1;

    for (const tw::platform::fs::DirEntry& match : matches) {
        if (stopInterval > 0 && counter % stopInterval == 0 && GetState() != STARTED) return 0;
        ++counter;
        if (match.isDir) continue;

        CKvcString name(match.name);
        name.MakeUpper();
        const RequestPrefix* owner = nullptr;
        for (const RequestPrefix& prefix : prefixes) {
            if (name.StartsWith(prefix.Prefix, 0)) {
                owner = &prefix;
                break;
            }
        }
        if (owner == nullptr || !owner->Handler) continue;

        const CKvcString path(tw::platform::fs::JoinPath(m_queueFolder.str(), match.name));
        // One request's failure must not cost the others: log it and go on with the next file.
        const int line = __LINE__;
        KvcGuard([&] { owner->Handler(path); },
                 [&](const char* what) {
                     if (what != nullptr) {
                         Trace(1, "Exception while handling [%s]: %s\n", path.c_str(), what);
                     } else {
                         Trace(1, "Exception while handling [%s]\n", path.c_str());
                     }
                     KvcLogError(sourceStem, line, "");
                 });
    }
    return 1;
}

int CWThreadMQBase::ScanAllRequests(const std::vector<RequestPrefix>& prefixes,
                                    const char* sourceStem) {
    int counter = 0;
    return ScanQueueFolder("*.REQ", prefixes, kMQStopInterval, counter, sourceStem);
}

// ---- Claim -----------------------------------------------------------------------------------

int CWThreadMQBase::CheckRequestFile(const CKvcString& path) {
    if (!TwIsTrustedQueueFile(path.c_str())) {
        Trace(1, "Request file [%s] is not trusted; deleted unread.\n", path.c_str());
        DeleteRequestFile(path);
        return MQ_DROPPED;
    }

    std::vector<std::string> entries;
    const int read = tw::platform::ini::ReadSection(path.str(), kTwRequestSection, entries);
    if (read == 0 && !entries.empty()) return MQ_CLAIMED;
    if (read != 0 && read != tw::platform::ini::kNotFound) {
        // Gone meanwhile (or unreadable): nothing to claim, nothing to delete.
        return MQ_LEFT;
    }

    // A writer that publishes key by key may not have finished yet: wait for it a while,
    // then take the file away so that it is not looked at forever.
    tw::platform::fs::DirEntry entry;
    if (tw::platform::fs::StatEntry(path.str(), entry) != 0) return MQ_LEFT;
    const time_t now = QueueClock().Now();
    if (now - entry.mtime < kMQIncompleteRequestMaxAgeSecs) return MQ_LEFT;
    Trace(1, "Request file [%s] has stayed empty for %d seconds; dropped.\n", path.c_str(),
          static_cast<int>(now - entry.mtime));
    DeleteRequestFile(path);
    return MQ_DROPPED;
}

bool CWThreadMQBase::DeleteRequestFile(const CKvcString& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    const int error = errno;
    Trace(1, "Deleting [%s] failed: %s\n", path.c_str(), std::strerror(error));
    return false;
}
