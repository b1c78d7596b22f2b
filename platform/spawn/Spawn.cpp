#include "platform/spawn/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

extern char** environ;

namespace tw::platform::spawn {

namespace {

// Guards the children started here that have not been reaped yet.
std::mutex g_childrenMutex;
std::vector<pid_t> g_children;

int ReapLocked() {
    std::vector<pid_t> running;
    for (const pid_t child : g_children) {
        int status = 0;
        const pid_t result = ::waitpid(child, &status, WNOHANG);
        // 0: still running; -1 with ECHILD: reaped elsewhere already.
        if (result == 0) running.push_back(child);
    }
    g_children.swap(running);
    return static_cast<int>(g_children.size());
}

class FileActions {
public:
    FileActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
    ~FileActions() {
        if (m_ok) ::posix_spawn_file_actions_destroy(&m_actions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return m_ok ? &m_actions : nullptr; }

private:
    posix_spawn_file_actions_t m_actions;
    bool m_ok = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { m_ok = ::posix_spawnattr_init(&m_attributes) == 0; }
    ~SpawnAttributes() {
        if (m_ok) ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return m_ok ? &m_attributes : nullptr; }

private:
    posix_spawnattr_t m_attributes;
    bool m_ok = false;
};

}  // namespace

int SpawnDetached(const std::vector<std::string>& argv, pid_t& pid) {
    pid = -1;
    if (argv.empty() || argv[0].empty()) return EINVAL;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    FileActions actions;
    SpawnAttributes attributes;
    if (actions.get() == nullptr || attributes.get() == nullptr) return ENOMEM;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    // Nothing of the caller's sockets, files or pipes reaches the program.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    // The caller may ignore SIGPIPE or block signals; the program starts with the defaults,
    // in a session of its own so that signals meant for the caller's group do not reach it.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGHUP);
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    posix_spawnattr_setsigmask(attributes.get(), &noMask);
    posix_spawnattr_setflags(attributes.get(),
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    std::lock_guard<std::mutex> guard(g_childrenMutex);
    ReapLocked();
    const bool search = argv[0].find('/') == std::string::npos;
    const int result = search ? ::posix_spawnp(&pid, args[0], actions.get(), attributes.get(),
                                               args.data(), environ)
                              : ::posix_spawn(&pid, args[0], actions.get(), attributes.get(),
                                              args.data(), environ);
    if (result != 0) {
        pid = -1;
        return result;
    }
    g_children.push_back(pid);
    return 0;
}

int ReapDetachedChildren() {
    std::lock_guard<std::mutex> guard(g_childrenMutex);
    return ReapLocked();
}

bool ReadInterpreterLine(const std::string& path, std::vector<std::string>& out) {
    out.clear();
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) return false;
    // The kernel reads at most this much of the line, too.
    char buffer[256] = {};
    const size_t read = std::fread(buffer, 1, sizeof(buffer) - 1, file);
    std::fclose(file);
    std::string line(buffer, read);
    if (line.rfind("#!", 0) != 0) return false;
    line = line.substr(2, line.find('\n') == std::string::npos ? std::string::npos
                                                              : line.find('\n') - 2);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return false;
    const size_t end = line.find_first_of(" \t", begin);
    out.push_back(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end != std::string::npos) {
        const size_t argBegin = line.find_first_not_of(" \t", end);
        if (argBegin != std::string::npos) {
            const size_t argEnd = line.find_last_not_of(" \t");
            out.push_back(line.substr(argBegin, argEnd - argBegin + 1));
        }
    }
    return out[0].find('/') != std::string::npos;
}

}  // namespace tw::platform::spawn
