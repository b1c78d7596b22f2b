// The sole owner of a file descriptor: closes it when destroyed or reset; -1 owns nothing.
// Movable, not copyable. One owner is used by one thread at a time.
#pragma once

#include <unistd.h>

#include <utility>

namespace tw::platform {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int get() const noexcept { return m_fd; }

    // Closes the descriptor held, if any, and takes fd.
    void Reset(int fd = -1) noexcept {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

    // Gives the descriptor up without closing it.
    int Release() noexcept { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

}  // namespace tw::platform
