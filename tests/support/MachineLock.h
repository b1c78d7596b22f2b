// An exclusive lock shared by every test process of the machine, for fixtures that change
// machine-wide state (accounts, network namespaces): held from construction to destruction, so
// that `ctest -j` runs those fixtures one at a time. Blocks until the lock is had.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace tw::test {

class MachineLock {
public:
    // name: a short word; the lock file is /tmp/tarrowind-test-<name>.lock.
    explicit MachineLock(const std::string& name) {
        const std::string path = "/tmp/tarrowind-test-" + name + ".lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~MachineLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace tw::test
