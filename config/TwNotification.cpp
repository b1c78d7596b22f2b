#include "config/TwNotification.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/KvcFiles.h"
#include "foundation/KvcPath.h"
#include "foundation/KvcProfile.h"
#include "platform/fd/UniqueFd.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Directory.h"
#include "platform/fs/Wildcard.h"
#include "platform/ini/IniDocument.h"

namespace fs = tw::platform::fs;

namespace {

constexpr mode_t kRequestFileMode = 0600;  // requests may carry scrambled passwords
constexpr mode_t kResponseFileMode = 0660;
constexpr mode_t kQueueFolderMode = 0770;

using tw::platform::UniqueFd;

bool PathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    return folder;
}

// The text up to and including the last "/"; "" when there is none.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path without its extension; a "." inside a folder name does not count.
std::string StemOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

std::string RequestName(const std::string& folderWithSlash, const char* prefix, uint32_t n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08X", n);
    return folderWithSlash + prefix + digits + kTwRequestExtension;
}

// A request name is free only when no file of its base name is left in the folder (a
// response of an earlier request of that name may still wait for its reader, a processing file
// may hold a claimed request) and no backup copy has it: each copy is that of one request.
bool BaseNameTaken(const std::string& requestPath) {
    const std::string stem = StemOf(requestPath);
    return PathExists(requestPath) || PathExists(stem + kTwProcessingExtension) ||
           PathExists(stem + kTwResponseExtension) ||
           PathExists(FolderOf(requestPath) + kTwBackupFolderName + "/" + FileNameOf(requestPath));
}

// The number after the last name this process gave to each prefix in each folder. A new name
// starts at the later of the clock and that number, so the names of one kind follow the
// process's write order (the scans take requests in number order) and a burst within one
// second does not test again every name of the burst before it.
class NameCounter {
public:
    uint32_t First(const std::string& folder, uint32_t now) {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = m_next.find(folder);
        if (found == m_next.end() || !AtOrAfter(found->second, now)) return now;
        return found->second;
    }
    // Records a name given; the counter only moves on.
    void Taken(const std::string& folder, uint32_t n) {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto [found, added] = m_next.emplace(folder, n + 1);
        if (!added && AtOrAfter(n + 1, found->second)) found->second = n + 1;
    }

private:
    // a is b or lies less than half the number range after it (the 32-bit time wraps).
    static bool AtOrAfter(uint32_t a, uint32_t b) { return a - b < 0x80000000u; }

    std::mutex m_mutex;
    std::unordered_map<std::string, uint32_t> m_next;
};

NameCounter& Counter() {
    static NameCounter counter;
    return counter;
}

// The entries of a section buffer (each NUL-ended, the list ended by a second NUL).
std::vector<std::string> BufferEntries(const char* buffer) {
    std::vector<std::string> entries;
    for (const char* entry = buffer; entry && *entry; entry += std::strlen(entry) + 1) {
        entries.emplace_back(entry);
    }
    return entries;
}

// The document in a new file beside target, under a name that no queue pattern matches
// (".<name>.tw<random>"); "" on failure, with its errno value in error when given. The file is
// new and this writer's alone: its text is made in memory and written once.
std::string WriteTempDocument(const tw::platform::ini::Document& doc, const std::string& target,
                              mode_t mode, int* error = nullptr) {
    const std::string content = doc.Serialize();
    std::string temp;
    UniqueFd fd(fs::CreateTempBeside(target, mode, temp));
    if (error) *error = fd.get() < 0 ? errno : 0;
    if (fd.get() < 0) return std::string();
    if (const int rc = fs::WriteAll(fd.get(), content.data(), content.size()); rc != 0) {
        unlink(temp.c_str());
        if (error) *error = rc;
        return std::string();
    }
    return temp;
}

// The section of the buffer alone in a new file beside target (see WriteTempDocument).
std::string WriteTempSection(const char* section, const char* buffer, const std::string& target,
                             mode_t mode, int* error = nullptr) {
    tw::platform::ini::Document doc = tw::platform::ini::Document::Parse("");
    if (doc.ReplaceSection(section, BufferEntries(buffer)) != 0) {
        if (error) *error = EINVAL;
        return std::string();
    }
    return WriteTempDocument(doc, target, mode, error);
}

// The sections of a trusted queue file; false when it is gone, unreadable or not trusted.
bool ReadQueueDocument(const std::string& path, tw::platform::ini::Document& doc) {
    if (!TwIsTrustedQueueFile(path.c_str())) return false;
    std::string content;
    if (fs::ReadWholeFile(path, content) != 0) return false;
    doc = tw::platform::ini::Document::Parse(content);
    return true;
}

bool HasEntries(const tw::platform::ini::Document& doc, const char* section) {
    std::vector<std::string> entries;
    return doc.GetSection(section, entries) && !entries.empty();
}

void FillBuffer(const TwRequestSectionText& section, std::vector<char>& buffer) {
    buffer.assign(kTwSectionBufferSize, '\0');
    for (const TwRequestKeyValue& e : section.Entries) {
        KvcAddListValue(e.Key, e.Value.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    }
}

void LogRefusedFile(const char* what, const char* path) {
    CKvcString text;
    text.FormatAny("%s '%s' ignored: not a regular file of this user or root", what, path);
    KvcLogWarning(__FILE__, __LINE__, text);
}

}  // namespace

// ---- Kinds and folders ---------------------------------------------------------------------

const char* TwGetRequestPrefix(int32_t type) {
    if (type < 1 || type > static_cast<int32_t>(kTwRequestTypes.size())) return "";
    return kTwRequestTypes[static_cast<size_t>(type - 1)].Prefix;
}

int TwCreateQueueFolder(const char* folder) {
    if (!folder || !*folder) return -1;
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (mkdir(path.c_str(), kQueueFolderMode) == 0) return 0;  // the umask may take more
    if (errno != EEXIST) return -1;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    // Keep a set-group-ID bit that an administrator gave it; drop everything for others.
    const mode_t wanted = st.st_mode & (02000 | kQueueFolderMode);
    if ((st.st_mode & 07777) == wanted) return 0;
    if (chmod(path.c_str(), wanted) == 0) return 0;
    CKvcString text;
    text.FormatAny("queue folder '%s' keeps mode %04o: %s", path.c_str(),
                   static_cast<unsigned>(st.st_mode & 07777), std::strerror(errno));
    KvcLogWarning(__FILE__, __LINE__, text);
    return -1;
}

int TwIsTrustedQueueFile(const char* path) {
    if (!path || !*path) return 0;
    struct stat st {};
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_uid == geteuid() || st.st_uid == 0 ? 1 : 0;
}

CKvcString TwGetEngineRootOfQueueFile(const char* path) {
    std::string folder = FolderOf(path ? path : "");
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    const std::string queue = std::string("/") + kTwQueueFolderName;
    if (folder.size() < queue.size()) return CKvcString();
    const std::string tail = folder.substr(folder.size() - queue.size());
    if (!fs::EqualsNoCase(tail, queue)) return CKvcString();
    return CKvcString(folder.substr(0, folder.size() - queue.size() + 1));
}

int TwCheckRequestLogFile(const char* value, const char* root, CKvcString& out) {
    out.Set("");
    if (!value || !*value) return 1;
    const bool hasRoot = root && *root;
    CKvcString local;
    KvcToLocalPath(value, hasRoot ? root : nullptr, local);
    const std::string& path = local.str();
    // No ".." anywhere: the folder tests below compare the text, not the resolved file.
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return 0;
        start = end + 1;
    }
    std::vector<std::string> allowed;
    if (hasRoot) {
        CKvcString logs;
        KvcToLocalPath((WithSlash(root) + kTwLogsFolderName + "/").c_str(), nullptr, logs);
        allowed.push_back(logs.str());
    }
    allowed.push_back(WithSlash(KvcDebugFolder().str()));
    for (const std::string& folder : allowed) {
        if (folder.size() > 1 && path.size() > folder.size() &&
            path.compare(0, folder.size(), folder) == 0 && path.back() != '/') {
            out.Set(local);
            return 1;
        }
    }
    return 0;
}

bool TwFitRequestSection(TwRequestSectionText& section) {
    size_t total = 1;  // the closing NUL
    for (const TwRequestKeyValue& e : section.Entries) {
        total += std::strlen(e.Key) + 1 + static_cast<size_t>(e.Value.GetLength()) + 1;
    }
    const auto usable = static_cast<size_t>(kTwSectionUsableBytes);
    if (total <= usable) return true;
    if (section.Cut < 0 || section.Cut >= static_cast<int>(section.Entries.size())) return false;
    const std::string& text = section.Entries[static_cast<size_t>(section.Cut)].Value.str();
    const size_t excess = total - usable;
    if (excess > text.size()) return false;
    size_t keep = text.size() - excess;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    // A "||" pair stands for one line break: keep both bars or neither.
    size_t bars = 0;
    while (bars < keep && text[keep - 1 - bars] == '|') ++bars;
    if (bars % 2 == 1 && text[keep] == '|') --keep;
    section.Entries[static_cast<size_t>(section.Cut)].Value.Set(text.substr(0, keep).c_str());
    return true;
}

// ---- CTwNotificationRequest ----------------------------------------------------------------

CTwNotificationRequest::CTwNotificationRequest(const char* className, TwRequestType type)
    : CKvcBase(className), m_buffer(kTwSectionBufferSize, '\0'), m_type(type) {}

CTwNotificationRequest::~CTwNotificationRequest() = default;

// The clock itself, no random offset: names of one process must follow its write order, and
// two writers that chose the same number are kept apart by the publishing rename.
int32_t CTwNotificationRequest::FirstNameNumber() const {
    const time_t now = m_clock ? m_clock->Now() : time(nullptr);
    return static_cast<int32_t>(now);
}

CKvcString& CTwNotificationRequest::MakeNewFileName(int32_t type, const char* folder,
                                                    CKvcString& path) {
    path.Set("");
    if (!folder || !*folder) return path;
    const char* prefix = TwGetRequestPrefix(type);
    if (!*prefix) return path;
    const std::string base = WithSlash(folder);
    uint32_t n = Counter().First(base + prefix, static_cast<uint32_t>(FirstNameNumber()));
    for (int i = 0; i < kTwRequestNameTries; ++i, ++n) {
        const std::string candidate = RequestName(base, prefix, n);
        if (BaseNameTaken(candidate)) continue;
        path.Set(candidate.c_str());
        const std::string stem = StemOf(candidate);
        m_processingFile.Set((stem + kTwProcessingExtension).c_str());
        m_responseFile.Set((stem + kTwResponseExtension).c_str());
        return path;
    }
    return path;
}

void CTwNotificationRequest::SetFileNames(const char* folderOrFile, int bNew) {
    if (bNew) {
        MakeNewFileName(m_type, folderOrFile, m_requestFile);
    } else {
        m_requestFile.Set(folderOrFile ? folderOrFile : "");
    }
    if (m_requestFile.IsEmpty()) return;
    SetSiblingPaths(m_requestFile);
}

void CTwNotificationRequest::SetSiblingPaths(const CKvcString& requestFile) {
    const std::string request = requestFile.str();
    m_requestFile.Set(request.c_str());
    const std::string stem = StemOf(request);
    m_processingFile.Set((stem + kTwProcessingExtension).c_str());
    m_responseFile.Set((stem + kTwResponseExtension).c_str());
    const std::string backupFolder = WithSlash(FolderOf(request)) + kTwBackupFolderName;
    if (KvcDirectoryExists(backupFolder.c_str())) {
        m_backupFile.Set((backupFolder + "/" + FileNameOf(request)).c_str());
    } else {
        m_backupFile.Set("");
    }
}

CKvcString CTwNotificationRequest::GetEngineRoot() const {
    return TwGetEngineRootOfQueueFile(m_requestFile);
}

int CTwNotificationRequest::WriteSection(const char* folderOrFile, int bNew,
                                         TwRequestSectionText& section) {
    if (!TwFitRequestSection(section)) {
        CKvcString text;
        text.FormatAny("%s request not written: its keys exceed %d bytes",
                       TwGetRequestPrefix(m_type), kTwSectionUsableBytes);
        KvcLogError(__FILE__, __LINE__, text);
        if (bNew) m_requestFile.Set("");
        m_writeError = EMSGSIZE;
        return 0;
    }
    FillBuffer(section, m_buffer);
    m_writeError = EINVAL;
    return bNew ? PublishNew(folderOrFile) : PublishAt(folderOrFile);
}

// The request is complete under a temporary name before it gets its queue name, and that
// name is taken only when no file holds it yet: a reader sees all of a request or nothing,
// and two writers that chose the same number end up with two files.
int CTwNotificationRequest::PublishNew(const char* folder) {
    m_requestFile.Set("");
    const char* prefix = TwGetRequestPrefix(m_type);
    if (!folder || !*folder || !*prefix) return 0;
    const std::string base = WithSlash(folder);
    const std::string temp = WriteTempSection(kTwRequestSection, m_buffer.data(), base + "request",
                                              kRequestFileMode, &m_writeError);
    if (temp.empty()) return 0;
    std::string content;
    const bool backup = KvcDirectoryExists((base + kTwBackupFolderName).c_str()) == 1;
    if (backup) fs::ReadWholeFile(temp, content);

    const std::string key = base + prefix;
    m_writeError = EEXIST;  // every name taken
    uint32_t n = Counter().First(key, static_cast<uint32_t>(FirstNameNumber()));
    for (int i = 0; i < kTwRequestNameTries; ++i, ++n) {
        const std::string candidate = RequestName(base, prefix, n);
        if (BaseNameTaken(candidate)) continue;
        const int rc = fs::RenameNoReplace(temp, candidate);
        if (rc == EEXIST) continue;
        m_writeError = rc;
        if (rc != 0) break;
        Counter().Taken(key, n);
        SetSiblingPaths(CKvcString(candidate.c_str()));
        if (backup) WriteBackupCopy(content);
        return 1;
    }
    unlink(temp.c_str());
    return 0;
}

int CTwNotificationRequest::PublishAt(const char* file) {
    SetFileNames(file, 0);
    if (m_requestFile.IsEmpty()) return 0;
    const std::string target = m_requestFile.str();
    int written = 0;
    if (PathExists(target)) {
        written = KvcWriteProfileSection(kTwRequestSection, m_buffer.data(), target.c_str());
    } else {
        const std::string temp = WriteTempSection(kTwRequestSection, m_buffer.data(), target,
                                                  kRequestFileMode, &m_writeError);
        if (temp.empty()) return 0;
        const int rc = fs::RenameNoReplace(temp, target);
        if (rc == 0) {
            written = 1;
        } else {
            unlink(temp.c_str());
            // Created meanwhile: replace its section, as for any existing file.
            if (rc == EEXIST) {
                written =
                    KvcWriteProfileSection(kTwRequestSection, m_buffer.data(), target.c_str());
            }
        }
    }
    if (written && !m_backupFile.IsEmpty()) KvcCopyFile(target.c_str(), m_backupFile, 1);
    if (written) m_writeError = 0;
    return written;
}

// A copy that already exists is kept; a failed copy is not reported.
void CTwNotificationRequest::WriteBackupCopy(const std::string& content) const {
    if (m_backupFile.IsEmpty()) return;
    const std::string target = m_backupFile.str();
    std::string temp;
    UniqueFd fd(fs::CreateTempBeside(target, kRequestFileMode, temp));
    if (fd.get() < 0) return;
    if (fs::WriteAll(fd.get(), content.data(), content.size()) != 0 ||
        fs::RenameNoReplace(temp, target) != 0) {
        unlink(temp.c_str());
    }
}

int CTwNotificationRequest::ReadSection(const char* file) {
    SetFileNames(file, 0);
    m_buffer.assign(kTwSectionBufferSize, '\0');
    if (!file || !*file) return 0;
    if (PathExists(file) && !TwIsTrustedQueueFile(file)) {
        LogRefusedFile("request file", file);
        return -1;
    }
    KvcGetProfileSection(kTwRequestSection, m_buffer.data(), kTwSectionUsableBytes, file);
    return 0;
}

// ---- CTwNotificationResponse ---------------------------------------------------------------

CTwNotificationResponse::CTwNotificationResponse()
    : CKvcBase("CTwNotificationResponse"), m_buffer(kTwSectionBufferSize, '\0') {}

CTwNotificationResponse::~CTwNotificationResponse() = default;

int CTwNotificationResponse::Read(const char* file) {
    std::fill(m_buffer.begin(), m_buffer.end(), '\0');
    int rc = 0;
    if (file && *file && PathExists(file) && !TwIsTrustedQueueFile(file)) {
        LogRefusedFile("response file", file);
        rc = -1;
    } else if (file && *file) {
        KvcGetProfileSection(kTwResponseSection, m_buffer.data(), kTwSectionUsableBytes, file);
    }
    const char* list = m_buffer.data();
    CreatorIsManager = KvcGetListInt(list, "CreatorIsManager", 0);
    ErrorCode = KvcGetListInt(list, "ErrorCode", -1);
    KvcGetListValue(list, "ErrorDescription", "", ErrorDescription);
    KvcGetListValue(list, "ErrorDescriptionEx", "", ErrorDescriptionEx);
    CKvcString* params[] = {&Param1, &Param2, &Param3, &Param4, &Param5,
                            &Param6, &Param7, &Param8, &Param9, &Param10};
    for (int i = 0; i < 10; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "Param%d", i + 1);
        KvcGetListValue(list, key, "", *params[i]);
    }
    return rc;
}

int CTwNotificationResponse::WriteProcessingFile(const CTwNotificationRequest& request) {
    return WriteTo(request.GetProcessingFile(), true);
}

int CTwNotificationResponse::WriteResponseFile(const CTwNotificationRequest& request) {
    return WriteTo(request.GetResponseFile(), false);
}

// The name is the request's: the dispatcher and the Manager application look for it there.
int CTwNotificationResponse::WriteTo(const CKvcString& path, bool keepRequest) {
    if (path.IsEmpty()) return 0;
    static constexpr const char* kParamKeys[] = {"Param1", "Param2", "Param3", "Param4", "Param5",
                                                 "Param6", "Param7", "Param8", "Param9", "Param10"};
    const CKvcString* params[] = {&Param1, &Param2, &Param3, &Param4, &Param5,
                                  &Param6, &Param7, &Param8, &Param9, &Param10};
    TwRequestSectionText section;
    section.Entries.push_back({"CreatorIsManager", CKvcString(static_cast<int>(CreatorIsManager))});
    section.Entries.push_back({"ErrorCode", CKvcString(static_cast<int>(ErrorCode))});
    section.Entries.push_back({"ErrorDescription", ErrorDescription});
    section.Entries.push_back({"ErrorDescriptionEx", ErrorDescriptionEx});
    section.Cut = 3;
    for (int i = 0; i < 10; ++i) section.Entries.push_back({kParamKeys[i], *params[i]});
    if (!TwFitRequestSection(section)) return 0;
    FillBuffer(section, m_buffer);

    const std::string target = path.str();
    namespace ini = tw::platform::ini;
    ini::Document doc = ini::Document::Parse("");
    if (doc.ReplaceSection(kTwResponseSection, BufferEntries(m_buffer.data())) != 0) return 0;
    mode_t mode = kResponseFileMode;
    // A processing file that holds its claimed request keeps it: the request is carried out
    // again after a crash until its response is written.
    ini::Document claimed;
    std::vector<std::string> request;
    if (keepRequest && ReadQueueDocument(target, claimed) &&
        claimed.GetSection(kTwRequestSection, request) && !request.empty()) {
        if (doc.ReplaceSection(kTwRequestSection, request) != 0) return 0;
        mode = kRequestFileMode;
    }
    const std::string temp = WriteTempDocument(doc, target, mode);
    if (temp.empty()) return 0;
    if (fs::RenameReplace(temp, target) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    return 1;
}

// ---- Claimed requests ----------------------------------------------------------------------

CKvcString TwGetProcessingFileOf(const char* requestFile) {
    const std::string request = requestFile ? requestFile : "";
    if (request.empty()) return CKvcString();
    return CKvcString((StemOf(request) + kTwProcessingExtension).c_str());
}

int TwClaimRequestFile(const char* requestFile, CKvcString& processingFile) {
    processingFile = TwGetProcessingFileOf(requestFile);
    if (processingFile.IsEmpty()) return EINVAL;
    // A processing file of that name is a leftover of an answered request: writers never
    // choose a name whose processing file exists.
    return fs::RenameReplace(requestFile, processingFile.str());
}

int TwGetProcessingState(const char* processingFile) {
    tw::platform::ini::Document doc;
    if (!processingFile || !ReadQueueDocument(processingFile, doc)) return TW_PRC_NONE;
    if (!HasEntries(doc, kTwRequestSection)) return TW_PRC_PLAIN;
    const std::string response = StemOf(processingFile) + kTwResponseExtension;
    return PathExists(response) ? TW_PRC_ANSWERED : TW_PRC_CLAIMED;
}

int TwReleaseClaimedRequest(const char* processingFile) {
    if (!processingFile || !*processingFile) return 0;
    namespace ini = tw::platform::ini;
    ini::Document doc;
    if (!ReadQueueDocument(processingFile, doc)) return 0;  // gone: the reader took it
    std::vector<std::string> response;
    if (!HasEntries(doc, kTwRequestSection)) return 0;
    if (!doc.GetSection(kTwResponseSection, response) || response.empty()) {
        // The claim alone: this kind writes no processing file.
        return unlink(processingFile) == 0 || errno == ENOENT ? 0 : errno;
    }
    // The progress the reader expects stays. The exchange fails when the reader has deleted
    // the file meanwhile, so a finished request's file never comes back.
    ini::Document plain = ini::Document::Parse("");
    if (plain.ReplaceSection(kTwResponseSection, response) == 0) {
        const std::string temp = WriteTempDocument(plain, processingFile, kResponseFileMode);
        if (!temp.empty()) {
            const int rc =
                renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, processingFile, RENAME_EXCHANGE) == 0
                    ? 0
                    : errno;
            unlink(temp.c_str());  // after the exchange: the claimed text
            if (rc == 0 || rc == ENOENT) return 0;
        }
    }
    // No exchange on this file system, or no room for the new text: the request must not
    // stay claimed, and the response file tells its outcome.
    return unlink(processingFile) == 0 || errno == ENOENT ? 0 : errno;
}

int TwDeleteProcessingFiles(const char* folder) {
    if (!folder || !*folder) return 0;
    std::vector<fs::DirEntry> matches;
    const std::string pattern = std::string("*") + kTwProcessingExtension;
    if (fs::FindMatches(fs::JoinPath(folder, pattern), matches) != 0) return 0;
    int deleted = 0;
    for (const fs::DirEntry& entry : matches) {
        if (entry.isDir) continue;
        const std::string path = fs::JoinPath(folder, entry.name);
        if (TwGetProcessingState(path.c_str()) == TW_PRC_CLAIMED) continue;
        if (unlink(path.c_str()) == 0) ++deleted;
    }
    return deleted;
}
