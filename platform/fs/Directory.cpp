/*
 * Folder reads go through ListDir, which turns readdir results into DirEntry values; FindMatches
 * filters and sorts that list, FindFirst takes its front, and Walk recurses over it to add up
 * totals. StatEntry fills the same structure for one path, so FindMatches can try an exact name
 * before it lists the folder. A link is examined twice, first itself and then its target, whose
 * data replaces its own. CopyFile fills a temporary beside the target and renames it as the last
 * step. Descriptors and directory streams sit in owning objects, so early returns release them.
 */
#include "platform/fs/Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "platform/fd/UniqueFd.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Wildcard.h"

namespace tw::platform::fs {

namespace {

// Owns the stream from opendir, null when that failed. Copying is deleted because two owners would
// call closedir on the same stream.
class DirHandle {
public:
    explicit DirHandle(const std::string& folder) : m_dir(opendir(folder.c_str())) {}
    ~DirHandle() {
        if (m_dir) closedir(m_dir);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DIR* get() const { return m_dir; }

private:
    DIR* m_dir;
};

using Fd = tw::platform::UniqueFd;

// Leaves name and isLink alone, so a caller can run it on a link's own stat and then again on its
// target's.
void FillFromStat(const struct stat& st, DirEntry& e) {
    e.isDir = S_ISDIR(st.st_mode);
    e.size = e.isDir ? 0 : static_cast<uint64_t>(st.st_size);
    e.mtime = st.st_mtime;
    e.dev = st.st_dev;
    e.ino = st.st_ino;
}

using Ancestors = std::set<std::pair<dev_t, ino_t>>;

// topDev: the file system the walk keeps to; null for all.
int Walk(const std::string& folder, bool recursive, Ancestors& ancestors, TreeTotals& out,
         const dev_t* topDev) {
    std::vector<DirEntry> entries;
    const int rc = ListDir(folder, entries);
    if (rc != 0) return rc;
    for (const DirEntry& e : entries) {
        if (e.mtime > out.newestMtime) out.newestMtime = e.mtime;
        if (!e.isDir) {
            ++out.files;
            out.bytes += e.size;
            out.kilobytes += e.size / 1024;
            continue;
        }
        ++out.folders;
        if (!recursive) continue;
        // For a link, e.dev is the target's device, so a link to a folder on another file system
        // is also counted but not entered.
        if (topDev != nullptr && e.dev != *topDev) continue;
        // The set holds the folders between the top and this one, not those already finished. With
        // sub/loop pointing at the top, the top's pair is present and the insert fails. Because of
        // the erase below, two sibling links to one folder are both walked and its files count
        // twice.
        const auto id = std::make_pair(e.dev, e.ino);
        if (!ancestors.insert(id).second) continue;  // a link back up the tree
        // A sub-folder that cannot be listed adds nothing; the walk goes on.
        Walk(JoinPath(folder, e.name), recursive, ancestors, out, topDev);
        ancestors.erase(id);
    }
    return 0;
}

}  // namespace

void SplitPath(std::string_view path, std::string& folder, std::string& last) {
    // The last slash decides: in "/a/" it is at index 2, which gives "/a" and an empty last
    // component. A slash at index 0 needs its own case, since cutting there would leave the folder
    // empty.
    const size_t slash = path.rfind('/');
    // assign(1, c), not = "c": GCC 12 warns falsely (-Wrestrict) on the inlined copy.
    if (slash == std::string_view::npos) {
        folder.assign(1, '.');
        last = std::string(path);
    } else if (slash == 0) {
        folder.assign(1, '/');
        last = std::string(path.substr(1));
    } else {
        folder = std::string(path.substr(0, slash));
        last = std::string(path.substr(slash + 1));
    }
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // No slash is put after an empty folder; it would turn a relative name into a path from the
    // root.
    if (out.empty()) return std::string(name);
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

int ListDir(const std::string& folder, std::vector<DirEntry>& out) {
    out.clear();
    DirHandle dir(folder);
    if (!dir.get()) return errno;
    // Names are looked up relative to the open folder, without building paths. The descriptor
    // belongs to the stream and goes with closedir.
    const int dfd = dirfd(dir.get());
    // readdir returns null both at the end and on failure and sets errno only for the latter, so
    // errno must be 0 before the call.
    errno = 0;
    while (struct dirent* d = readdir(dir.get())) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        DirEntry e;
        e.name = std::string(name);
        struct stat st {};
        struct stat lst {};
        // An entry deleted since readdir returned it is still listed, with its name and default
        // values.
        if (fstatat(dfd, d->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0) {
            e.isLink = S_ISLNK(lst.st_mode);
            FillFromStat(lst, e);
            // A dangling link stays listed as a plain entry of size 0.
            if (e.isLink) {
                e.size = 0;
                if (fstatat(dfd, d->d_name, &st, 0) == 0) FillFromStat(st, e);
            }
        }
        out.push_back(std::move(e));
        // A dangling link makes fstatat set ENOENT; left standing, it would be returned below as a
        // failed listing.
        errno = 0;
    }
    return errno;
}

int FindMatches(const std::string& path, std::vector<DirEntry>& out) {
    out.clear();
    std::string folder;
    std::string pattern;
    SplitPath(path, folder, pattern);
    if (pattern.empty()) return ENOENT;
    if (!HasWildcards(pattern)) {
        // The exact name is the common case: no listing unless it is missing.
        DirEntry e;
        // A hit returns this entry alone, even if other names differ only in case. A dangling link
        // fails here but is still found by the listing below.
        if (StatEntry(path, e) == 0) {
            out.push_back(std::move(e));
            return 0;
        }
    }
    std::vector<DirEntry> all;
    const int rc = ListDir(folder, all);
    if (rc != 0) return rc;
    for (DirEntry& e : all) {
        if (MatchWildcard(pattern, e.name)) out.push_back(std::move(e));
    }
    // With the pattern "a*", a file literally named "a*" comes before "a", which the order by name
    // would put first.
    std::sort(out.begin(), out.end(), [&](const DirEntry& a, const DirEntry& b) {
        const bool ea = a.name == pattern;
        const bool eb = b.name == pattern;
        if (ea != eb) return ea;
        return LessNoCase(a.name, b.name);
    });
    return 0;
}

int FindFirst(const std::string& path, DirEntry& out) {
    std::vector<DirEntry> matches;
    const int rc = FindMatches(path, matches);
    if (rc != 0) return rc;
    if (matches.empty()) return ENOENT;
    out = std::move(matches.front());
    return 0;
}

int StatEntry(const std::string& path, DirEntry& out) {
    struct stat lst {};
    if (lstat(path.c_str(), &lst) != 0) return errno;
    std::string folder;
    SplitPath(path, folder, out.name);
    out.isLink = S_ISLNK(lst.st_mode);
    FillFromStat(lst, out);
    // Unlike in ListDir, a dangling link is an error here; out then already holds the name and the
    // link's own data.
    if (out.isLink) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return errno;
        FillFromStat(st, out);
    }
    return 0;
}

int WalkTotals(const std::string& folder, bool recursive, TreeTotals& out, bool oneFileSystem) {
    out = TreeTotals{};
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    Ancestors ancestors;
    // The top folder goes in first, so a link back to it is caught at any depth. stat follows
    // links, so this is the real folder's pair even when the path is a link.
    ancestors.insert({st.st_dev, st.st_ino});
    return Walk(folder, recursive, ancestors, out, oneFileSystem ? &st.st_dev : nullptr);
}

int CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
    Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return errno;
    struct stat st {};
    if (fstat(in.get(), &st) != 0) return errno;
    // open with O_RDONLY accepts a folder, so it is turned away here, before a temporary exists.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // Spares the copying when the target is already there; failIfExists also picks the rename at
    // the end, for a target that appears meanwhile.
    if (failIfExists && access(target.c_str(), F_OK) == 0) return EEXIST;

    std::string temp;
    Fd out(CreateTempBeside(target, 0600, temp));
    if (out.get() < 0) return errno;
    int rc = 0;
    std::string buffer(1 << 16, '\0');
    for (;;) {
        const ssize_t n = read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            rc = errno;
            break;
        }
        if (n == 0) break;
        rc = WriteAll(out.get(), buffer.data(), static_cast<size_t>(n));
        if (rc != 0) break;
    }
    // The mask drops the file type bits: 0100640 gives 0640. fchmod is not subject to the umask.
    if (rc == 0 && fchmod(out.get(), st.st_mode & 07777) != 0) rc = errno;
    if (rc == 0) {
        // The times are set after the last write, because writing moves the modification time.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out.get(), times);
    }
    if (rc == 0) rc = failIfExists ? RenameNoReplace(temp, target) : RenameReplace(temp, target);
    if (rc != 0) unlink(temp.c_str());
    return rc;
}

int DiskSpace(const std::string& path, uint64_t& totalBytes, uint64_t& availableBytes) {
    uint64_t freeBytes = 0;
    return DiskSpace(path, totalBytes, availableBytes, freeBytes);
}

int DiskSpace(const std::string& path, uint64_t& totalBytes, uint64_t& availableBytes,
              uint64_t& freeBytes) {
    totalBytes = 0;
    availableBytes = 0;
    freeBytes = 0;
    struct statvfs sv {};
    if (statvfs(path.c_str(), &sv) != 0) return errno;
    // Block counts are in units of f_frsize; f_bsize stands in when that is 0.
    const uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    // Widening before the multiplication keeps large disks from wrapping in 32 bits: 2,000,000
    // blocks of 4096 bytes are 8,192,000,000.
    totalBytes = static_cast<uint64_t>(sv.f_blocks) * unit;
    availableBytes = static_cast<uint64_t>(sv.f_bavail) * unit;
    freeBytes = static_cast<uint64_t>(sv.f_bfree) * unit;
    return 0;
}

int ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    return ReadAllFd(fd.get(), out);
}

}  // namespace tw::platform::fs
