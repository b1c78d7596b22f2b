// Network namespaces of a test's own, made and removed with iproute2's ip (as root), so that a
// test builds a topology of veth links from which no packet leaves the machine. Namespaces are
// machine-wide: the set holds a machine lock from construction to destruction, and removes every
// namespace it added when it goes. Work inside a namespace runs in a forked child that joins it
// with setns. One owner; not thread-safe.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/support/MachineLock.h"

extern char** environ;

namespace tw::test {

class NetNamespaces {
public:
    NetNamespaces() : m_lock("netns") {}
    ~NetNamespaces() { RemoveAll(); }
    NetNamespaces(const NetNamespaces&) = delete;
    NetNamespaces& operator=(const NetNamespaces&) = delete;

    // Whether iproute2's ip program is installed.
    static bool HaveIp() {
        for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
            if (::access(path, X_OK) == 0) return true;
        }
        return false;
    }

    // Adds the namespace "<stem><pid>" with its loopback up; its name, "" when that failed.
    std::string Add(const std::string& stem) {
        const std::string name = stem + std::to_string(::getpid());
        if (!m_lock.Held() || !Ip({"netns", "add", name})) return "";
        m_made.push_back(name);
        return Ip({"-n", name, "link", "set", "lo", "up"}) ? name : "";
    }
    void RemoveAll() {
        for (const std::string& name : m_made) Ip({"netns", "del", name});
        m_made.clear();
    }

    // Runs "ip args..." without a shell, its output discarded; whether it exited with 0.
    static bool Ip(std::vector<std::string> args) { return IpOutput(std::move(args)).has_value(); }
    // What "ip args..." printed on its standard output; nullopt when it failed.
    static std::optional<std::string> IpOutput(std::vector<std::string> args) {
        args.insert(args.begin(), "ip");
        return RunCaptured(args);
    }
    // Sets a sysctl ("net.ipv4.ip_forward=1") inside the namespace.
    static bool Sysctl(const std::string& ns, const std::string& setting) {
        return Ip({"netns", "exec", ns, "sysctl", "-qw", setting});
    }

    // Runs work in a child process that joined the namespace and hands its result back through
    // a pipe; nullopt when the child could not join or report.
    template <typename T>
    static std::optional<T> RunIn(const std::string& ns, const std::function<T()>& work) {
        static_assert(std::is_trivially_copyable_v<T>, "the result crosses a pipe as bytes");
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return std::nullopt;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            const std::string path = "/run/netns/" + ns;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(1);
            const T result = work();
            const ssize_t written = ::write(pipeFds[1], &result, sizeof result);
            ::_exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
        }
        ::close(pipeFds[1]);
        std::optional<T> out;
        if (pid > 0) {
            T result;
            if (::read(pipeFds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result)) {
                out = result;
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        ::close(pipeFds[0]);
        return out;
    }

private:
    // Runs a program found on PATH; its standard output when it exited with 0.
    static std::optional<std::string> RunCaptured(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        pid_t pid = 0;
        const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        std::string out;
        if (rc == 0) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
                if (n > 0)
                    out.append(buffer, static_cast<size_t>(n));
                else if (errno != EINTR)
                    break;
            }
        }
        ::close(pipeFds[0]);
        if (rc != 0) return std::nullopt;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return out;
    }

    MachineLock m_lock;
    std::vector<std::string> m_made;
};

}  // namespace tw::test
