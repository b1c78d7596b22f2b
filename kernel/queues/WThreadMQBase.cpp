#include "kernel/queues/WThreadMQBase.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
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
    // What an earlier life of this thread left claimed is carried out again.
    m_heldClaims.clear();
    m_handlerClaims.clear();
    m_deferredClaims.clear();
    m_settled.clear();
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

// ---- Action opening -----------------------------------------------------------------------------

bool CWThreadMQBase::BeginAction(int loaded, const CKvcString& error,
                                 const CTwNotificationRequest& request,
                                 CTwNotificationResponse& response, MQProgress progress) {
    if (loaded != 0) {
        response.ErrorCode = -1;
        response.ErrorDescription = error;
        response.WriteResponseFile(request);
        return false;
    }
    if (progress == MQProgress::File) {
        response.ErrorCode = 0;
        response.ErrorDescription = kTwProcessingText;
        response.WriteProcessingFile(request);
    }
    return true;
}

bool CWThreadMQBase::HasText(const CKvcString& text) {
    CKvcString trimmed(text);
    trimmed.Trim();
    return !trimmed.IsEmpty();
}

// ---- Scan ------------------------------------------------------------------------------------

namespace {

bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// The request number of a queue file name: the eight hexadecimal digits before its
// extension; false for another name.
bool NameNumber(const std::string& name, uint32_t& number) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < 8) return false;
    number = 0;
    for (size_t i = dot - 8; i < dot; ++i) {
        const char c = name[i];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return false;
        }
        number = number * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

struct Match {
    tw::platform::fs::DirEntry Entry;
    bool Numbered = false;
    uint32_t Number = 0;
};

}  // namespace

int CWThreadMQBase::ScanQueueFolder(const char* pattern, const std::vector<RequestPrefix>& prefixes,
                                    int stopInterval, int& counter, const char* sourceStem) {
    if (m_queueFolder.IsEmpty()) return 1;
    const auto ownerOf = [&prefixes](const std::string& fileName) -> const RequestPrefix* {
        CKvcString name(fileName.c_str());
        name.MakeUpper();
        for (const RequestPrefix& prefix : prefixes) {
            if (name.StartsWith(prefix.Prefix, 0)) return &prefix;
        }
        return nullptr;
    };

    // The requests and the processing files of the pattern in one listing.
    std::string search = pattern;
    const bool requests = EndsWithNoCase(search, kTwRequestExtension);
    if (requests) search.replace(search.size() - 4, 4, ".*");
    std::vector<tw::platform::fs::DirEntry> entries;
    if (tw::platform::fs::FindMatches(tw::platform::fs::JoinPath(m_queueFolder.str(), search),
                                      entries) != 0) {
        return 1;
    }
    std::vector<Match> matches;
    for (tw::platform::fs::DirEntry& entry : entries) {
        if (!entry.isDir && requests && EndsWithNoCase(entry.name, kTwProcessingExtension)) {
            const RequestPrefix* owner = ownerOf(entry.name);
            if (owner == nullptr || !owner->Handler) continue;
            if (!IsLeftClaim(tw::platform::fs::JoinPath(m_queueFolder.str(), entry.name))) {
                continue;
            }
        } else if (requests && !EndsWithNoCase(entry.name, kTwRequestExtension)) {
            continue;
        }
        Match match;
        match.Numbered = NameNumber(entry.name, match.Number);
        match.Entry = std::move(entry);
        matches.push_back(std::move(match));
    }
    // Names follow the write order of their writer: the requests are carried out in it, and
    // a claimed request left behind comes before those written after it.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.Numbered != b.Numbered) return a.Numbered;
        return a.Numbered && a.Number < b.Number;
    });

    for (const Match& match : matches) {
        if (stopInterval > 0 && counter % stopInterval == 0 && GetState() != STARTED) return 0;
        ++counter;
        if (match.Entry.isDir) continue;
        const RequestPrefix* owner = ownerOf(match.Entry.name);
        if (owner == nullptr || !owner->Handler) continue;

        const CKvcString path(tw::platform::fs::JoinPath(m_queueFolder.str(), match.Entry.name));
        m_handlerClaims.clear();
        m_keepClaims = false;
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
        FinishClaims(0);
    }
    return 1;
}

int CWThreadMQBase::ScanAllRequests(const std::vector<RequestPrefix>& prefixes,
                                    const char* sourceStem) {
    int counter = 0;
    return ScanQueueFolder("*.REQ", prefixes, kMQStopInterval, counter, sourceStem);
}

// ---- Claim -----------------------------------------------------------------------------------

CKvcString CWThreadMQBase::RequestPathOf(const CKvcString& path) {
    std::string request = path.str();
    if (EndsWithNoCase(request, kTwProcessingExtension)) {
        request.replace(request.size() - 4, 4, kTwRequestExtension);
    }
    return CKvcString(request.c_str());
}

int CWThreadMQBase::TakeRequestFile(const CKvcString& path, CKvcString& processing) {
    if (EndsWithNoCase(path.str(), kTwProcessingExtension)) {
        // A request claimed before: carried out again unless this thread holds it.
        if (m_heldClaims.count(path.str()) != 0) return MQ_LEFT;
        if (TwGetProcessingState(path.c_str()) != TW_PRC_CLAIMED) return MQ_LEFT;
        Trace(1, "Request [%s] was claimed but not answered; carried out now\n", path.c_str());
        processing = path;
    } else {
        const int readable = CheckRequestFile(path);
        if (readable != MQ_CLAIMED) return readable;
        const int rc = TwClaimRequestFile(path.c_str(), processing);
        if (rc != 0) {
            // Gone meanwhile, or a folder that does not let it be renamed: a file that stays
            // would be carried out again by every scan.
            if (rc != ENOENT) {
                Trace(1, "Claiming [%s] failed: %s\n", path.c_str(), std::strerror(rc));
            }
            return MQ_LEFT;
        }
    }
    m_settled.erase(processing.str());
    m_heldClaims.insert(processing.str());
    m_handlerClaims.push_back(processing.str());
    return MQ_CLAIMED;
}

bool CWThreadMQBase::IsLeftClaim(const std::string& path) {
    if (m_heldClaims.count(path) != 0 || m_settled.count(path) != 0) return false;
    switch (TwGetProcessingState(path.c_str())) {
        case TW_PRC_CLAIMED:
            return true;
        case TW_PRC_ANSWERED:
            // Answered before its claim was released.
            TwReleaseClaimedRequest(path.c_str());
            break;
        case TW_PRC_NONE:
            return false;  // gone, or not ours to read
        default:
            break;
    }
    // The files of answered requests wait for their reader; no need to read them again.
    if (m_settled.size() >= kMaxSettled) m_settled.clear();
    m_settled.insert(path);
    return false;
}

void CWThreadMQBase::ReleaseClaim(const std::string& processing) {
    const int rc = TwReleaseClaimedRequest(processing.c_str());
    if (rc != 0) Trace(1, "Releasing [%s] failed: %s\n", processing.c_str(), std::strerror(rc));
    m_heldClaims.erase(processing);
}

// Carried out (or given up by an exception, which costs the request as before): the claim
// goes, unless the handler keeps it or what it wrote is not safe yet.
void CWThreadMQBase::FinishClaims(size_t first) {
    for (size_t i = first; i < m_handlerClaims.size(); ++i) {
        const std::string& claim = m_handlerClaims[i];
        if (m_keepClaims) {
            Trace(1, "Request [%s] left claimed for the next start\n", claim.c_str());
        } else if (m_deferRelease) {
            m_deferredClaims.push_back(claim);
        } else {
            ReleaseClaim(claim);
        }
    }
    if (first < m_handlerClaims.size()) m_handlerClaims.resize(first);
    m_keepClaims = false;
}

void CWThreadMQBase::ReleaseDeferredClaims() {
    for (const std::string& claim : m_deferredClaims) ReleaseClaim(claim);
    m_deferredClaims.clear();
}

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
