#include "platform/fs/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/fd/UniqueFd.h"
#include "platform/fs/Directory.h"

namespace tw::platform::fs {

namespace {

using Fd = tw::platform::UniqueFd;

uint64_t RandomBits() {
    thread_local std::mt19937_64 gen(std::random_device{}() ^
                                     (static_cast<uint64_t>(getpid()) << 32) ^
                                     reinterpret_cast<uintptr_t>(&gen));
    return gen();
}

// The path a rewrite replaces: the target of a symbolic link, so that the link survives.
std::string ResolveTarget(const std::string& path) {
    struct stat lst {};
    if (lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) return resolved;
    return path;
}

// Waits for the exclusive lock, polling so that a stopped holder cannot hang the caller.
int LockExclusive(int fd, std::chrono::milliseconds timeout) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const auto end = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        fl.l_pid = 0;
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) return errno;
        if (std::chrono::steady_clock::now() >= end) return ETIMEDOUT;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(2)) pause *= 2;
    }
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes content under a temporary name and moves it to target. noReplace: only when the
// target does not exist (EEXIST otherwise).
int PublishNew(const std::string& target, const std::string& content, mode_t mode, bool noReplace,
               const struct stat* keepFrom) {
    std::string temp;
    Fd out(CreateTempBeside(target, keepFrom ? 0600 : mode, temp));
    if (out.get() < 0) return errno;
    int rc = WriteAll(out.get(), content.data(), content.size());
    if (rc == 0 && keepFrom) {
        if (fchmod(out.get(), keepFrom->st_mode & 07777) != 0) rc = errno;
        // Keep owner and group where allowed (root, or a group the caller belongs to).
        if (rc == 0 && (keepFrom->st_uid != geteuid() || keepFrom->st_gid != getegid())) {
            if (fchown(out.get(), keepFrom->st_uid, keepFrom->st_gid) != 0) {
                (void)fchown(out.get(), static_cast<uid_t>(-1), keepFrom->st_gid);
            }
        }
    }
    if (rc == 0) rc = noReplace ? RenameNoReplace(temp, target) : RenameReplace(temp, target);
    if (rc != 0) unlink(temp.c_str());
    return rc;
}

// Folders where the caller may change the file but not create names: rewrite in place under
// the lock we hold. Readers may then see a short file for a moment, as with any in-place edit.
int RewriteInPlace(int fd, const std::string& content) {
    if (ftruncate(fd, 0) != 0) return errno;
    if (lseek(fd, 0, SEEK_SET) < 0) return errno;
    return WriteAll(fd, content.data(), content.size());
}

}  // namespace

bool FileVersion::operator==(const FileVersion& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
}

namespace {
void ToVersion(const struct stat& st, FileVersion& v) {
    v.dev = st.st_dev;
    v.ino = st.st_ino;
    v.size = st.st_size;
    v.mtime = st.st_mtim;
    v.ctime = st.st_ctim;
}
}  // namespace

int StatVersion(const std::string& path, FileVersion& out) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno;
    ToVersion(st, out);
    return 0;
}

int ReadVersioned(const std::string& path, std::string& content, FileVersion& version) {
    content.clear();
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    ToVersion(st, version);
    return ReadAllFd(fd.get(), content);
}

int CreateTempBeside(const std::string& path, mode_t mode, std::string& tempName) {
    std::string folder;
    std::string name;
    SplitPath(path, folder, name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".tw%012llx",
                      static_cast<unsigned long long>(RandomBits() & 0xFFFFFFFFFFFFull));
        // Short enough for NAME_MAX whatever the name is.
        std::string hidden(1, '.');
        hidden.append(name, 0, 200).append(suffix);
        tempName = JoinPath(folder, hidden);
        const int fd = open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

namespace {

std::atomic<int> g_failWrites{0};  // calls left to fail; below 0: every call
std::atomic<int> g_failError{0};

// The error of an injected failure, or 0 when this call writes.
int TakeInjectedFailure() {
    int left = g_failWrites.load();
    while (left != 0) {
        if (left < 0) return g_failError.load();
        if (g_failWrites.compare_exchange_weak(left, left - 1)) {
            return g_failError.load();
        }
    }
    return 0;
}

}  // namespace

void FailWrites(int error, int count) {
    g_failError.store(error);
    g_failWrites.store(error != 0 ? count : 0);
}

int WriteAll(int fd, const char* data, size_t size) {
    if (const int injected = TakeInjectedFailure(); injected != 0) return injected;
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int ReadAllFd(int fd, std::string& out) {
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        out.append(buffer, static_cast<size_t>(n));
    }
}

int RenameReplace(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: link(2) refuses an existing name as well.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    unlink(from.c_str());
    return 0;
}

namespace {

// The rewrite loop; readOld off hands the transform an empty content and skips the read.
int RewriteLocked(const std::string& path, const RewriteTransform& transform,
                  const RewriteOptions& options, bool readOld) {
    const std::string target = ResolveTarget(path);
    // Each round either finishes or finds that another writer replaced the file meanwhile.
    for (int round = 0; round < 1000; ++round) {
        Fd fd(open(target.c_str(), O_RDWR | O_CLOEXEC));
        if (fd.get() < 0) {
            if (errno != ENOENT) return errno;
            if (!options.createIfMissing) return ENOENT;
            // Never create an empty file to lock it: a reader would take it for the real one.
            std::string content;
            const int rc = transform(content, false);
            if (rc == kRewriteUnchanged) return 0;
            if (rc != 0) return rc;
            const int pub = PublishNew(target, content, options.newFileMode, true, nullptr);
            if (pub == EEXIST) continue;  // created by someone else: lock it and edit it
            return pub;
        }
        const int lrc = LockExclusive(fd.get(), options.lockTimeout);
        if (lrc != 0) return lrc;
        struct stat locked {};
        struct stat current {};
        if (fstat(fd.get(), &locked) != 0) return errno;
        if (stat(target.c_str(), &current) != 0 || !SameFile(locked, current)) {
            continue;  // replaced or removed while we waited: the lock is on an old file
        }
        std::string content;
        int rc = readOld ? ReadAllFd(fd.get(), content) : 0;
        if (rc != 0) return rc;
        rc = transform(content, true);
        if (rc == kRewriteUnchanged) return 0;
        if (rc != 0) return rc;
        rc = PublishNew(target, content, 0, false, &locked);
        if (rc == EACCES || rc == EPERM || rc == EROFS) {
            if (rc != EROFS) rc = RewriteInPlace(fd.get(), content);
        }
        return rc;  // closing fd releases the lock on the replaced file
    }
    return EAGAIN;
}

}  // namespace

int RewriteFile(const std::string& path, const RewriteTransform& transform,
                const RewriteOptions& options) {
    return RewriteLocked(path, transform, options, true);
}

int ReplaceFile(const std::string& path, const std::string& content,
                const RewriteOptions& options) {
    // A round that found the file replaced meanwhile calls the transform again.
    const RewriteTransform replace = [&content](std::string& out, bool) {
        out = content;
        return 0;
    };
    return RewriteLocked(path, replace, options, false);
}

}  // namespace tw::platform::fs
