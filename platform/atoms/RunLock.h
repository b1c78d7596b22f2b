// The lock that lets one process of a program run per folder: the file "<folder>/<name>.lock"
// (the run folder, or a folder the caller names, such as the engine's root), held with flock
// for the life of the object and released when the process ends, however it ends. The descriptor is
// close-on-exec, so a program started by the holder does not keep the lock. One object per holder;
// not shared between threads.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tw::platform {

class RunLock {
public:
    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock of name (an atom-like name: no "/"), creating the run folder and the file
    // when missing. 0 when held afterwards; EWOULDBLOCK when another process holds it (Holder()
    // then names it when it could be read); EINVAL for an invalid name; else the errno value.
    int Acquire(std::string_view name);
    // The same in folder, which must exist (it is not created): ENOENT or ENOTDIR otherwise.
    int AcquireIn(const std::string& folder, std::string_view name);
    bool IsHeld() const { return m_fd >= 0; }
    // The lock file of the last Acquire.
    const std::string& GetPath() const { return m_path; }
    // The process id the holder wrote into the file; 0 when unknown.
    pid_t GetHolder() const { return m_holder; }
    // The text of a failed Acquire's result rc for a program that is `what` ("a kernel"):
    // "<what> already runs here (process N, <path>)" or the failing step's error.
    std::string DescribeFailure(int rc, std::string_view what) const;

private:
    int AcquirePath(std::string path);

    int m_fd = -1;
    std::string m_path;
    pid_t m_holder = 0;
};

// The lock file of name in the run folder, or in folder; empty for an invalid name.
std::string RunLockPath(std::string_view name);
std::string LockPathIn(const std::string& folder, std::string_view name);

// The process that holds the lock of name now: the id its holder wrote into the file, taken
// only while that process still has the file open (so a stale id, or one reused by another
// program, is never named). 0 when none holds it or it cannot be told (the holder's /proc
// entries unreadable to the caller). Never takes the lock itself, so a holder starting at the
// same moment is not refused.
pid_t FindRunLockHolder(std::string_view name);
// The same for the lock of name in folder.
pid_t FindLockHolderIn(const std::string& folder, std::string_view name);

}  // namespace tw::platform
