// Counts how often files of one folder are replaced by a rename into place, as the kernel's
// inotify reports it, and in which order. For tests that a writer that replaces whole files changes
// a file once per round and not once per line. One owner; not thread-safe.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tw::test {

class FileReplacements {
public:
    explicit FileReplacements(const std::string& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0) inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO);
    }
    ~FileReplacements() {
        if (m_fd >= 0) close(m_fd);
    }
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;

    bool Watching() const { return m_fd >= 0; }

    // The replacements of the file name since the last call for it.
    int Take(const std::string& name) {
        Drain();
        const int count = m_counts[name];
        m_counts[name] = 0;
        return count;
    }
    // The names moved into place since the last call, in the order of their moves.
    std::vector<std::string> TakeOrder() {
        Drain();
        std::vector<std::string> order;
        order.swap(m_order);
        return order;
    }

private:
    void Drain() {
        if (m_fd < 0) return;
        alignas(
            struct inotify_event) char buffer[64 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                if (event->len > 0) {
                    ++m_counts[std::string(event->name)];
                    m_order.emplace_back(event->name);
                }
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
    }

    int m_fd;
    std::map<std::string, int> m_counts;
    std::vector<std::string> m_order;
};

}  // namespace tw::test
