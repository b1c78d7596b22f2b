#include "platform/proc/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/fd/UniqueFd.h"
#include "platform/text/AsciiCase.h"

namespace tw::platform {
namespace {

using Fd = tw::platform::UniqueFd;

constexpr std::string_view kProc = "/proc";

std::string ProcPath(pid_t pid, const char* entry, std::string_view proc = kProc) {
    return std::string(proc) + "/" + std::to_string(pid) + "/" + entry;
}

// The whole of a small /proc file; empty when it cannot be read.
std::string ReadProcFile(pid_t pid, const char* entry, std::string_view proc = kProc) {
    std::string content;
    Fd fd(::open(ProcPath(pid, entry, proc).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return content;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

constexpr std::string_view kDeleted = " (deleted)";

// The target of /proc/PID/exe without the mark of a removed file; empty when unreadable.
std::string ExePath(pid_t pid, std::string_view proc = kProc) {
    char target[4096];
    const ssize_t n = ::readlink(ProcPath(pid, "exe", proc).c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return {};
    }
    std::string_view path(target, static_cast<size_t>(n));
    // A program file replaced or removed while running keeps its old path.
    if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted) {
        path.remove_suffix(kDeleted.size());
    }
    return std::string(path);
}

bool IsZombieOrDead(pid_t pid, std::string_view proc = kProc) {
    // The state follows the last ")": the command name in between may hold anything.
    const std::string stat = ReadProcFile(pid, "stat", proc);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return true;  // gone while we looked
    }
    const char state = stat[close + 2];
    return state == 'Z' || state == 'X' || state == 'x';
}

struct Owner {
    bool known = false;
    uid_t real = 0;
    uid_t effective = 0;
};

Owner ReadOwner(pid_t pid) {
    Owner owner;
    const std::string status = ReadProcFile(pid, "status");
    const size_t line = status.find("\nUid:");
    if (line == std::string::npos) {
        return owner;
    }
    unsigned long real = 0;
    unsigned long effective = 0;
    if (std::sscanf(status.c_str() + line + 5, "%lu %lu", &real, &effective) == 2) {
        owner.known = true;
        owner.real = static_cast<uid_t>(real);
        owner.effective = static_cast<uid_t>(effective);
    }
    return owner;
}

// Whether pid still is the process looked for and one of the caller's user, not the caller.
bool MayKill(pid_t pid, const std::function<bool(pid_t)>& matches) {
    if (pid == ::getpid() || !matches(pid)) {
        return false;
    }
    const Owner owner = ReadOwner(pid);
    const uid_t self = ::geteuid();
    return owner.known && owner.real == self && owner.effective == self;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The live processes for which matches holds, each once, in ascending order.
std::vector<pid_t> ScanProcesses(const std::function<bool(pid_t)>& matches,
                                 std::string_view proc = kProc) {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir(std::string(proc).c_str());
    if (dir == nullptr) {
        return pids;
    }
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0') {
            continue;
        }
        if (matches(static_cast<pid_t>(pid))) {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

// A live process running exePath; empty for a path that cannot name a program.
std::function<bool(pid_t)> PathMatcher(std::string_view exePath, std::string_view proc = kProc) {
    const std::filesystem::path given(exePath);
    if (!given.is_absolute()) {
        return {};
    }
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(given, error);
    const std::string wanted = error ? given.lexically_normal().string() : resolved.string();
    return [wanted, folder = std::string(proc)](pid_t pid) {
        return ExePath(pid, folder) == wanted && !IsZombieOrDead(pid, folder);
    };
}

// Pins each process of pids with a pidfd, checks it again with matches and sends it SIGKILL;
// then waits up to wait for those signalled to end. How many were signalled.
int KillMatching(const std::vector<pid_t>& pids, const std::function<bool(pid_t)>& matches,
                 std::chrono::milliseconds wait) {
    std::vector<Fd> signalled;
    int count = 0;
    for (const pid_t pid : pids) {
        Fd pidfd(PidfdOpen(pid));
        if (pidfd.get() < 0 && errno != ENOSYS) {
            continue;  // ended meanwhile, or not ours to open
        }
        // Checked after pinning: if the id now names another process, the pidfd's own
        // process has ended and the signal below fails instead of hitting the newcomer.
        if (!MayKill(pid, matches)) {
            continue;
        }
        if (pidfd.get() >= 0) {
            if (PidfdSendSignal(pidfd.get(), SIGKILL) == 0) {
                ++count;
                signalled.push_back(std::move(pidfd));
            }
        } else if (::kill(pid, SIGKILL) == 0) {  // kernel without pidfds
            ++count;
        }
    }

    // A pidfd becomes readable when its process has ended (a child of ours then is a zombie,
    // which no longer counts as running).
    std::vector<pollfd> pending;
    for (const Fd& fd : signalled) {
        pending.push_back({fd.get(), POLLIN, 0});
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!pending.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        const int ready = ::poll(pending.data(), pending.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        std::erase_if(pending, [](const pollfd& p) { return p.revents != 0; });
    }
    return count;
}

}  // namespace

std::string NormalizeProcessName(std::string_view name) {
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    std::string result(name);
    text::LowerInPlace(result);
    constexpr std::string_view kExe = ".exe";
    if (result.size() >= kExe.size() &&
        result.compare(result.size() - kExe.size(), kExe.size(), kExe) == 0) {
        result.resize(result.size() - kExe.size());
    }
    return result;
}

std::string GetProcessName(pid_t pid) { return GetProcessNameBelow(kProc, pid); }

std::string GetProcessNameBelow(std::string_view procFolder, pid_t pid) {
    if (IsZombieOrDead(pid, procFolder)) {
        return {};
    }
    const std::string path = ExePath(pid, procFolder);
    if (!path.empty()) {
        return NormalizeProcessName(path);
    }
    // Another user's process, or one whose link is hidden: its argv[0].
    const std::string cmdline = ReadProcFile(pid, "cmdline", procFolder);
    const std::string_view argv0(cmdline.c_str());
    return argv0.empty() ? std::string() : NormalizeProcessName(argv0);
}

std::string PathBesideOwnProgram(std::string_view fileName) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.has_parent_path()) return {};
    return (self.parent_path() / fileName).string();
}

std::vector<pid_t> FindProcesses(std::string_view exeName) {
    const std::string wanted = NormalizeProcessName(exeName);
    if (wanted.empty()) {
        return {};
    }
    return ScanProcesses([&wanted](pid_t pid) { return GetProcessName(pid) == wanted; });
}

std::vector<pid_t> FindProcessesByPath(std::string_view exePath) {
    return FindProcessesByPathBelow(kProc, exePath);
}

std::vector<pid_t> FindProcessesByPathBelow(std::string_view procFolder, std::string_view exePath) {
    const std::function<bool(pid_t)> matches = PathMatcher(exePath, procFolder);
    return matches ? ScanProcesses(matches, procFolder) : std::vector<pid_t>();
}

bool IsProcessRunning(std::string_view exeName) { return !FindProcesses(exeName).empty(); }

int KillProcesses(std::string_view exeName, std::chrono::milliseconds wait) {
    const std::string wanted = NormalizeProcessName(exeName);
    return KillMatching(
        FindProcesses(wanted), [&wanted](pid_t pid) { return GetProcessName(pid) == wanted; },
        wait);
}

int KillProcessIf(pid_t pid, const std::function<bool(pid_t)>& matches,
                  std::chrono::milliseconds wait) {
    if (pid <= 0 || !matches) {
        return 0;
    }
    return KillMatching(
        {pid}, [&matches](pid_t p) { return !IsZombieOrDead(p) && matches(p); }, wait);
}

int KillProcessesByPath(std::string_view exePath, std::chrono::milliseconds wait) {
    const std::function<bool(pid_t)> matches = PathMatcher(exePath);
    return matches ? KillMatching(ScanProcesses(matches), matches, wait) : 0;
}

}  // namespace tw::platform
