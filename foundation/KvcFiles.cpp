/*
 * Carries out file, folder and disk operations with POSIX calls and the platform's directory
 * helpers, and turns their results into 1 or 0, or into 0 or -1. The wildcard functions build one
 * pattern path and leave the matching to the platform. The narrower size functions call a 64-bit
 * one and clamp its result. A folder copy is a mutual recursion of CopyTree and CopyEntries, which
 * share the set of folders being copied at that moment, so that the copy ends even when links form
 * a loop.
 */
#include "foundation/KvcFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/KvcRegistry.h"
#include "platform/fs/Directory.h"

namespace {

namespace fs = tw::platform::fs;

constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr size_t kMaxShortPath = 1023;
constexpr size_t kMaxTempPath = 260;

// 5 GB, 5,368,709,120 bytes, becomes 4,294,967,295 rather than the 1,073,741,824 a plain cast
// would leave.
uint32_t Clamp32(uint64_t value) { return value > kMax32 ? kMax32 : static_cast<uint32_t>(value); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// folder + "/" + prefix + "*" + pattern, without the inserted "*" when the pattern begins with
// one, and with every "**" folded to "*".
std::string WildcardPath(const char* folder, const char* prefix, const char* pattern) {
    std::string name = prefix ? prefix : "";
    // Prefix "log" gives "log*.txt" for the pattern ".txt" and for "*.txt" alike.
    if (pattern[0] != '*') name += '*';
    name += pattern;
    // The search resumes at the same position, not after it, so a run of three or more stars also
    // shrinks to one.
    for (size_t pos = name.find("**"); pos != std::string::npos; pos = name.find("**", pos)) {
        name.erase(pos, 1);
    }
    return fs::JoinPath(folder, name);
}

using Ancestors = std::set<std::pair<dev_t, ino_t>>;

// Declared ahead because CopyEntries and CopyTree call each other.
bool CopyTree(const std::string& source, const std::string& target, bool failIfExists,
              const std::pair<dev_t, ino_t>& targetTop, Ancestors& ancestors,
              const KvcCopyFileFn& copyFile);

// Copies the contents of source into target, which the caller has already tried to create. A
// failed entry turns the result to false but does not stop the others; a source that cannot be
// listed fails at once.
bool CopyEntries(const std::string& source, const std::string& target, bool failIfExists,
                 const std::pair<dev_t, ino_t>& targetTop, Ancestors& ancestors,
                 const KvcCopyFileFn& copyFile) {
    std::vector<fs::DirEntry> entries;
    if (fs::ListDir(source, entries) != 0) return false;
    bool ok = true;
    for (const fs::DirEntry& e : entries) {
        const std::string from = fs::JoinPath(source, e.name);
        const std::string to = fs::JoinPath(target, e.name);
        if (!e.isDir) {
            // The copy stands before "&& ok" so that it still runs after an earlier failure; the
            // other way round, the first failure would skip all later files.
            ok = (copyFile ? copyFile(from, to) : fs::CopyFile(from, to, failIfExists) == 0) && ok;
            continue;
        }
        // Only folders get here, so files whose names begin with a dot are copied. A skipped
        // folder does not count as a failure.
        if (e.name[0] == '.') continue;
        const auto id = std::make_pair(e.dev, e.ino);
        // Never into the copy itself (a target inside the source), nor round a link loop.
        if (id == targetTop || ancestors.count(id)) continue;
        // The set holds just the chain of folders from the top down to this one. The entry is
        // taken out again after the copy, so a folder reached a second time by another route, not
        // through itself, is copied there too.
        ancestors.insert(id);
        ok = CopyTree(from, to, failIfExists, targetTop, ancestors, copyFile) && ok;
        ancestors.erase(id);
    }
    return ok;
}

bool CopyTree(const std::string& source, const std::string& target, bool failIfExists,
              const std::pair<dev_t, ino_t>& targetTop, Ancestors& ancestors,
              const KvcCopyFileFn& copyFile) {
    // With failIfExists 0, an existing folder also counts as created.
    const bool created = KvcCreateDirectory(target.c_str(), failIfExists ? 1 : 0) == 1;
    if (!created && failIfExists) return false;
    // When creation failed and failIfExists is 0, the entries are still tried, but the result
    // stays false.
    return CopyEntries(source, target, failIfExists, targetTop, ancestors, copyFile) && created;
}

// XDG_DOCUMENTS_DIR from the environment or the user's user-dirs.dirs, with $HOME expanded.
std::string XdgDocuments() {
    const char* home = std::getenv("HOME");
    const std::string homeDir = home ? home : "";
    std::string value;
    if (const char* env = std::getenv("XDG_DOCUMENTS_DIR"); env && *env) {
        value = env;
    } else if (!homeDir.empty()) {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        const std::string file =
            (config && *config ? std::string(config) : homeDir + "/.config") + "/user-dirs.dirs";
        std::ifstream in(file);
        std::string line;
        // The loop runs to the end of the file, so the last matching line wins, as when a shell
        // reads the assignments in order.
        while (std::getline(in, line)) {
            const std::string key = "XDG_DOCUMENTS_DIR=";
            if (line.compare(0, key.size(), key) != 0) continue;
            value = line.substr(key.size());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
        }
    }
    // With HOME set to "/home/u", "$HOME/Docs" becomes "/home/u/Docs". Only a leading "$HOME" is
    // replaced, in a value from the environment as well as one from the file.
    if (value.compare(0, 5, "$HOME") == 0) value = homeDir + value.substr(5);
    if (value.empty() && !homeDir.empty()) value = homeDir + "/Documents";
    return value;
}

}  // namespace

int KvcFileExists(const char* path) {
    if (!path || !*path) return 0;
    fs::DirEntry e;
    return fs::FindFirst(path, e) == 0 && !e.isDir ? 1 : 0;
}

int KvcDirectoryExists(const char* path) {
    if (!path || !*path) return 0;
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int KvcCreateDirectory(const char* path, int failIfExists) {
    if (!path || !*path) return 0;
    std::string folder = path;
    // The size test keeps the root "/" from becoming an empty path.
    if (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
    if (mkdir(folder.c_str(), 0777) == 0) return 1;
    // EEXIST is also the error when a plain file has that name, hence the folder check that
    // follows.
    if (errno != EEXIST || failIfExists) return 0;
    return KvcDirectoryExists(folder.c_str());
}

int KvcCopyFile(const char* source, const char* target, int failIfExists) {
    if (!source || !target) return 0;
    return fs::CopyFile(source, target, failIfExists != 0) == 0 ? 1 : 0;
}

int KvcCopyDirectory(const char* source, const char* target, int failIfExists) {
    return KvcCopyDirectory(source, target, failIfExists, KvcCopyFileFn());
}

int KvcCopyDirectory(const char* source, const char* target, int failIfExists,
                     const KvcCopyFileFn& copyFile) {
    if (!source || !*source || !target || !*target) return 0;
    const bool created = KvcCreateDirectory(target, failIfExists) == 1;
    if (!created && failIfExists) return 0;
    struct stat top {};
    // Read after the target is created, when it has a device and inode to compare. Copying /a to
    // /a/b lists b as a sub-folder of the source, and this identity is what makes CopyEntries pass
    // over it.
    const auto targetTop = stat(target, &top) == 0 ? std::make_pair(top.st_dev, top.st_ino)
                                                   : std::make_pair(dev_t{}, ino_t{});
    Ancestors ancestors;
    struct stat src {};
    // The source is the first ancestor, so an entry that leads back to it is not entered.
    if (stat(source, &src) == 0) ancestors.insert({src.st_dev, src.st_ino});
    const bool copied =
        CopyEntries(source, target, failIfExists != 0, targetTop, ancestors, copyFile);
    return created && copied ? 1 : 0;
}

uint32_t KvcCountDirEntries(const char* folder, int countFolders, int recursive,
                            int oneFileSystem) {
    if (!folder || !*folder) return 0;
    fs::TreeTotals totals;
    if (fs::WalkTotals(folder, recursive != 0, totals, oneFileSystem != 0) != 0) return 0;
    return Clamp32(totals.files + (countFolders ? totals.folders : 0));
}

uint32_t KvcCountFiles(const char* folder, const char* prefix, const char* pattern) {
    if (!folder || !pattern) return 0;
    std::vector<fs::DirEntry> matches;
    if (fs::FindMatches(WildcardPath(folder, prefix, pattern), matches) != 0) return 0;
    return Clamp32(matches.size());
}

int KvcDeleteFiles(const char* wildcardPath) {
    if (!wildcardPath || !*wildcardPath) return 0;
    std::vector<fs::DirEntry> matches;
    if (fs::FindMatches(wildcardPath, matches) != 0) return 0;
    std::string folder;
    std::string pattern;
    // A match carries only its name, so the folder is split off the wildcard path again to build
    // the full path for unlink.
    fs::SplitPath(wildcardPath, folder, pattern);
    int deleted = 0;
    for (const fs::DirEntry& e : matches) {
        if (e.isDir) continue;
        // A file that cannot be removed is left out of the count, and the loop goes on.
        if (unlink(fs::JoinPath(folder, e.name).c_str()) == 0) ++deleted;
    }
    return deleted;
}

int KvcDeleteFilesIn(const char* folder, const char* pattern) {
    if (!folder || !pattern) return 0;
    // An empty pattern becomes "*" and so takes every plain file in the folder.
    return KvcDeleteFiles(WildcardPath(folder, "", pattern).c_str());
}

int KvcGetFileSize64(const char* path, uint64_t& bytes) {
    bytes = 0;
    if (!path || !*path) return -1;
    fs::DirEntry e;
    if (fs::FindFirst(path, e) != 0) return -1;
    bytes = e.size;
    return 0;
}

int KvcGetFileSize(const char* path, uint32_t& bytes) {
    uint64_t size = 0;
    const int rc = KvcGetFileSize64(path, size);
    // Stop at the largest 32-bit value: wrapping would make a 4 GB file look tiny.
    bytes = Clamp32(size);
    return rc;
}

int KvcGetFileSizeKB(const char* path, uint32_t& kb) {
    uint64_t size = 0;
    const int rc = KvcGetFileSize64(path, size);
    // Divided before clamping, so sizes above 4 GB stay exact; 1,023 bytes give 0.
    kb = Clamp32(size / 1024);
    return rc;
}

int KvcGetDirectorySizeKB64(const char* folder, int recursive, uint64_t& kb, int oneFileSystem) {
    KvcDirTotals totals;
    const int rc = KvcGetDirectoryTotals(folder, recursive, oneFileSystem, totals);
    // KvcGetDirectoryTotals resets the totals before anything can fail, so kb is 0 on failure.
    kb = totals.KB;
    return rc;
}

int KvcGetDirectoryTotals(const char* folder, int recursive, int oneFileSystem, KvcDirTotals& out) {
    out = KvcDirTotals{};
    if (!folder || !*folder) return -1;
    fs::TreeTotals totals;
    if (fs::WalkTotals(folder, recursive != 0, totals, oneFileSystem != 0) != 0) return -1;
    out.Files = totals.files;
    out.Folders = totals.folders;
    out.KB = totals.kilobytes;
    out.NewestMtime = static_cast<int64_t>(totals.newestMtime);
    return 0;
}

int KvcGetDirectorySizeKB(const char* folder, int recursive, uint32_t& kb, int oneFileSystem) {
    uint64_t total = 0;
    const int rc = KvcGetDirectorySizeKB64(folder, recursive, total, oneFileSystem);
    kb = Clamp32(total);
    return rc;
}

int KvcReadTextFile(const char* path, CKvcString& out) {
    out.Set("");
    if (!path || !*path) return -1;
    std::string text;
    if (fs::ReadWholeFile(path, text) != 0) return -1;
    std::string converted;
    converted.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped: a lone CR stays, and CR CR LF becomes CR LF.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        converted += text[i];
    }
    out.Set(converted.c_str());
    return 0;
}

int KvcGetShortPath(const char* path, CKvcString& out) {
    out.Set("");
    if (!path || !*path || std::strlen(path) > kMaxShortPath) return 0;
    struct stat st {};
    if (stat(path, &st) != 0) return 0;
    out.Set(path);
    return 1;
}

CKvcString& KvcGetTempPath(CKvcString& out) {
    const char* env = std::getenv("TMPDIR");
    std::string path = env && *env ? env : "/tmp";
    if (path.back() != '/') path += '/';
    // The length is tested with the final "/" included, and a path that is too long gives ""
    // rather than a cut one, which would name another folder.
    out.Set(path.size() <= kMaxTempPath ? path.c_str() : "");
    return out;
}

CKvcString& KvcGetDocumentsPath(CKvcString& out) {
    KvcRegReadString(HKEY_CURRENT_USER,
                     "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                     "Personal", "", out, 1);
    // A registry value is returned as it stands; only the desktop settings' folder below is
    // checked for existence.
    if (!out.IsEmpty()) return out;
    const std::string documents = XdgDocuments();
    out.Set(!documents.empty() && KvcDirectoryExists(documents.c_str()) ? documents.c_str() : "");
    return out;
}

int KvcCanWriteFile(const char* path) {
    if (!path || !*path) return 0;
    // Without O_CREAT and O_TRUNC, the open neither creates a missing file nor empties an existing
    // one.
    int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return 1;
    }
    // Only a missing file is worth the creation test; any other error, such as denied access,
    // already answers the question.
    if (errno != ENOENT) return 0;
    // O_EXCL: a file that someone else creates meanwhile is never removed by us.
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    close(fd);
    unlink(path);
    return 1;
}

int KvcIsValidFileName(const char* name) {
    if (!name || !*name) return 0;
    const size_t length = std::strlen(name);
    if (name[0] == ' ' || name[length - 1] == ' ') return 0;
    return std::strpbrk(name, "\\/*?\"<>|:") ? 0 : 1;
}

CKvcString& KvcGetEnv(const char* name, CKvcString& out) {
    const char* value = name ? std::getenv(name) : nullptr;
    out.Set(value ? value : "");
    return out;
}

int KvcGetDiskSpace(const char* path, uint32_t& totalMB, uint32_t& freeMB) {
    totalMB = 0;
    freeMB = 0;
    if (!path || !*path) return -1;
    uint64_t total = 0;
    uint64_t available = 0;
    if (fs::DiskSpace(path, total, available) != 0) return -1;
    totalMB = Clamp32(total >> 20);
    freeMB = Clamp32(available >> 20);
    return 0;
}

void KvcDiskUsageFromSpace(uint32_t totalMB, uint32_t freeMB, uint32_t& totalGB, uint32_t& freeGB,
                           uint32_t& freePercent, uint32_t& usedMB, uint32_t& usedGB,
                           uint32_t& usedPercent) {
    // Keeps the subtraction for usedMB from wrapping below zero.
    if (freeMB > totalMB) freeMB = totalMB;
    totalGB = totalMB / 1024;
    freeGB = freeMB / 1024;
    // In 64 bits: 100 x a 32-bit size does not fit 32. Whole hundredths of the size would read a
    // half-full 150 MB disk as three quarters free, and every disk below 100 MB as full.
    freePercent = totalMB == 0 ? 0 : static_cast<uint32_t>(uint64_t{freeMB} * 100 / totalMB);
    usedMB = totalMB - freeMB;
    usedGB = usedMB / 1024;
    // Taken as the complement so that the two percentages always add up to 100: 1 MB free of 3
    // gives 33 and 67. A total of 0 gives 0 and 100.
    usedPercent = 100 - freePercent;
}

int KvcGetDiskUsage(const char* path, uint32_t& totalMB, uint32_t& totalGB, uint32_t& freeMB,
                    uint32_t& freeGB, uint32_t& freePercent, uint32_t& usedMB, uint32_t& usedGB,
                    uint32_t& usedPercent) {
    totalMB = 0;
    freeMB = 0;
    uint64_t total = 0;
    uint64_t available = 0;
    uint64_t notUsed = 0;
    // available is what the caller may fill, while notUsed also counts the reserved blocks.
    const int rc = path && *path && fs::DiskSpace(path, total, available, notUsed) == 0 ? 0 : -1;
    if (rc == 0) {
        totalMB = Clamp32(total >> 20);
        freeMB = Clamp32(available >> 20);
    }
    // Runs on failure too, with both sizes 0, so that every output is set.
    KvcDiskUsageFromSpace(totalMB, freeMB, totalGB, freeGB, freePercent, usedMB, usedGB,
                          usedPercent);
    // Without reserved blocks the figures just computed stand. A notUsed above the total would
    // wrap the subtraction below.
    if (rc != 0 || notUsed <= available || notUsed > total) return rc;
    // Reserved blocks: df's Used, and its Use% of used + available bytes rounded up.
    const uint64_t used = total - notUsed;
    usedMB = Clamp32(used >> 20);
    usedGB = usedMB / 1024;
    const uint64_t shown = used + available;
    // Adding shown - 1 rounds up. With a total of 1,000, 300 not used and 250 available, used is
    // 700 and shown 950: 73.7 percent becomes 74, where the complement of the free percentage
    // would be 75. When used is above 0, so is the divisor.
    usedPercent = used == 0 ? 0 : static_cast<uint32_t>((used * 100 + shown - 1) / shown);
    return 0;
}
