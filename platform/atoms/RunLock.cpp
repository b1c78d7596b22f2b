/*
 * Makes flock on a small file the proof that one process runs, and writes the holder's process id
 * into that file only as information. Both public ways to acquire build the path with LockPathIn,
 * check or create the folder, and end in AcquirePath. The look-ups take no lock: they read the id
 * and confirm it against the files which that process has open under /proc.
 */
#include "platform/atoms/RunLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/atoms/Atoms.h"

namespace tw::platform {
namespace {

// Reads at most 31 bytes, so the zeroed array always ends the text for strtol. An empty file, a
// read error or text without a leading number gives 0.
pid_t ReadHolder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) {
        return 0;
    }
    return static_cast<pid_t>(std::strtol(text, nullptr, 10));
}

// Whether process pid has the file (dev, ino) open.
bool HasFileOpen(pid_t pid, dev_t dev, ino_t ino) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        struct stat st {};
        // stat follows the /proc link to the open file itself; device and inode then identify it
        // whatever path it was opened by.
        if (::stat((folder + "/" + entry->d_name).c_str(), &st) == 0 && st.st_dev == dev &&
            st.st_ino == ino) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::string LockPathIn(const std::string& folder, std::string_view name) {
    const std::string lockName = std::string(name) + ".lock";
    // The suffix adds five bytes, so the full name is checked as well: 250 bytes still fit, 251
    // would make 256. The bare name needs its own check, because "." would become the valid
    // "..lock".
    if (folder.empty() || !IsValidAtomName(name) || !IsValidAtomName(lockName)) {
        return {};
    }
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path == "/" ? path + lockName : path + "/" + lockName;
}

std::string RunLockPath(std::string_view name) { return LockPathIn(RunFolder(), name); }

pid_t FindRunLockHolder(std::string_view name) { return FindLockHolderIn(RunFolder(), name); }

pid_t FindLockHolderIn(const std::string& folder, std::string_view name) {
    const std::string path = LockPathIn(folder, name);
    if (path.empty()) {
        return 0;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return 0;
    }
    struct stat st {};
    pid_t holder = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        holder = ReadHolder(fd);
    }
    ::close(fd);
    if (holder <= 0) {
        return 0;
    }
    return HasFileOpen(holder, st.st_dev, st.st_ino) ? holder : 0;
}

RunLock::~RunLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int RunLock::Acquire(std::string_view name) {
    const std::string path = RunLockPath(name);
    if (!path.empty()) {
        // The open in AcquirePath creates the file but not its folder. An invalid name skips this
        // step, so it leaves no folder behind.
        if (const int rc = EnsureRunFolder(); rc != 0) {
            m_path = path;
            return rc;
        }
    }
    return AcquirePath(path);
}

int RunLock::AcquireIn(const std::string& folder, std::string_view name) {
    const std::string path = LockPathIn(folder, name);
    struct stat st {};
    if (!path.empty() && ::stat(folder.c_str(), &st) != 0) {
        m_path = path;
        return errno;
    }
    if (!path.empty() && !S_ISDIR(st.st_mode)) {
        m_path = path;
        return ENOTDIR;
    }
    return AcquirePath(path);
}

int RunLock::AcquirePath(std::string path) {
    // An flock belongs to the open file, not to the process, so taking the same name again would
    // be refused by this object's own earlier lock if that stayed open.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_holder = 0;
    if (path.empty()) {
        return EINVAL;
    }
    // Set before the open, so that DescribeFailure can name the file when a later step fails.
    m_path = std::move(path);
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) {
        return errno;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EINTR ? EWOULDBLOCK : errno;
        m_holder = ReadHolder(fd);
        ::close(fd);
        return error;
    }
    // The holder's id, for the message of the one refused.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Reached only with the lock held, so a refused process never overwrites the holder's id. A
    // failed write does not give up the lock.
    if (::ftruncate(fd, 0) == 0) {
        static_cast<void>(::pwrite(fd, pid.data(), pid.size(), 0));
    }
    m_fd = fd;
    return 0;
}

std::string RunLock::DescribeFailure(int rc, std::string_view what) const {
    if (rc == EWOULDBLOCK) {
        std::string text = std::string(what) + " already runs here (";
        // The id is left out when it is 0, as when the holder has the lock but has not written its
        // id yet.
        if (m_holder > 0) {
            text += "process " + std::to_string(m_holder) + ", ";
        }
        return text + m_path + ")";
    }
    return "the lock " + m_path + " could not be taken: " + std::strerror(rc);
}

}  // namespace tw::platform
