#include "service/SvcSystem.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "foundation/KvcProcess.h"
#include "kernel/completion/TwExeCompletion.h"
#include "platform/atoms/Atoms.h"
#include "platform/atoms/RunLock.h"
#include "platform/proc/ProcessTable.h"
#include "platform/stopsocket/StopSocket.h"

extern char** environ;

namespace tw::service {
namespace {

// Wakes the signal thread when its owner ends; blocked like the stop signals.
constexpr int kWakeSignal = SIGUSR1;

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, kWakeSignal);
    return set;
}

// posix_spawn attributes that give the kernel an empty signal mask and default dispositions,
// whatever this program blocks or ignores.
class SpawnAttributes {
public:
    SpawnAttributes() { m_ok = posix_spawnattr_init(&m_attr) == 0; }
    ~SpawnAttributes() {
        if (m_ok) {
            posix_spawnattr_destroy(&m_attr);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    int Prepare() {
        if (!m_ok) {
            return ENOMEM;
        }
        sigset_t empty;
        sigemptyset(&empty);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD, SIGHUP, SIGUSR1, SIGUSR2}) {
            sigaddset(&defaults, signal);
        }
        int rc = posix_spawnattr_setsigmask(&m_attr, &empty);
        if (rc == 0) {
            rc = posix_spawnattr_setsigdefault(&m_attr, &defaults);
        }
        if (rc == 0) {
            rc = posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }
        return rc;
    }
    const posix_spawnattr_t* get() const { return &m_attr; }

private:
    posix_spawnattr_t m_attr;
    bool m_ok = false;
};

// The environment for the kernel: ours without the service manager's notification socket,
// which belongs to this process alone.
std::vector<char*> KernelEnvironment() {
    std::vector<char*> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "NOTIFY_SOCKET=", 14) != 0) {
            env.push_back(*entry);
        }
    }
    env.push_back(nullptr);
    return env;
}

}  // namespace

std::string KernelPathBesideSelf() { return platform::PathBesideOwnProgram(kKernelFile); }

// ---- stop signals

CSvcStopSignals::~CSvcStopSignals() { Stop(); }

void CSvcStopSignals::Stop() {
    if (m_thread.joinable()) {
        m_quit.store(true);
        pthread_kill(m_thread.native_handle(), kWakeSignal);
        m_thread.join();
    }
}

bool CSvcStopSignals::Register(std::function<void(SvcControl)> handler) {
    if (m_thread.joinable() || !handler) {
        return false;
    }
    const sigset_t set = StopSignalSet();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        return false;
    }
    m_handler = std::move(handler);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CSvcStopSignals::Run() {
    const sigset_t set = StopSignalSet();
    while (!m_quit.load()) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) {
            continue;
        }
        if (signal == SIGTERM || signal == SIGINT) {
            m_handler(SvcControl::Stop);
        }
    }
}

// ---- kernel process

namespace {

// A process that is ending loses its program link before its parent can reap it.
bool IsEnding(pid_t pid) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    char target[16];
    return ::readlink(link, target, sizeof target) < 0 && errno == ENOENT;
}

constexpr int kEndingWaitSteps = 100;  // 2 s in steps of 20 ms
constexpr int kKillWaitSteps = 150;    // 3 s for a killed child

}  // namespace

CSvcProcesses::~CSvcProcesses() {
    // A kernel that has just ended is waited for briefly, so that it does not outlast the
    // supervisor as a zombie; one that still runs is left running.
    for (int step = 0; step < kEndingWaitSteps; ++step) {
        Reap();
        if (std::none_of(m_children.begin(), m_children.end(), IsEnding)) break;
        ::usleep(20000);
    }
}

void CSvcProcesses::Reap() {
    std::erase_if(m_children, [](pid_t pid) {
        int status = 0;
        const pid_t rc = ::waitpid(pid, &status, WNOHANG);
        return rc == pid || (rc < 0 && errno == ECHILD);
    });
}

int CSvcProcesses::LaunchKernel(const std::vector<std::string>& argv) {
    Reap();
    if (m_kernelPath.empty() || argv.empty()) {
        return ENOENT;
    }
    SpawnAttributes attributes;
    if (const int rc = attributes.Prepare(); rc != 0) {
        return rc;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env = KernelEnvironment();
    pid_t pid = 0;
    const int rc =
        posix_spawn(&pid, m_kernelPath.c_str(), nullptr, attributes.get(), args.data(), env.data());
    if (rc != 0) {
        return rc;
    }
    m_children.push_back(pid);
    return 0;
}

bool CSvcProcesses::IsRunning(const char* exeName) {
    // Our own kernel, once ended, must not linger as a zombie (which counts as not running
    // anyway, but would pile up over restarts).
    Reap();
    return KvcIsProcessRunning(exeName) != 0;
}

void CSvcProcesses::Kill(const char* exeName) {
    KvcKillProcesses(exeName);
    Reap();
}

bool CSvcProcesses::IsKernelRunning() {
    Reap();
    // A child of ours keeps its id until it is reaped, so it is looked at by id alone; one
    // that has lost its program link is ending.
    if (std::any_of(m_children.begin(), m_children.end(),
                    [](pid_t pid) { return !IsEnding(pid); })) {
        return true;
    }
    return LockHolder() > 0;
}

pid_t CSvcProcesses::LockHolder() const {
    return m_lockFolder.empty() ? 0 : platform::FindLockHolderIn(m_lockFolder, kKernelRunLockName);
}

void CSvcProcesses::KillKernel() {
    Reap();
    for (const pid_t pid : m_children) {
        ::kill(pid, SIGKILL);
    }
    for (int step = 0; step < kKillWaitSteps && !m_children.empty(); ++step) {
        ::usleep(20000);
        Reap();
    }
    // A kernel of this root that another supervisor started: pinned, and ended only while it
    // still holds the lock.
    const pid_t holder = LockHolder();
    if (holder > 0 && std::find(m_children.begin(), m_children.end(), holder) == m_children.end()) {
        platform::KillProcessIf(holder, [this](pid_t pid) { return LockHolder() == pid; });
    }
    Reap();
}

// ---- atoms, stop command, notifications

bool CSvcAtoms::Exists(const char* name) { return platform::FindAtom(name); }

void CSvcAtoms::Delete(const char* name) { platform::DeleteAtom(name); }

bool CSvcKernelStop::SendStop() {
    const pid_t holder =
        m_lockFolder.empty() ? 0 : platform::FindLockHolderIn(m_lockFolder, kKernelRunLockName);
    if (holder <= 0 || holder == platform::FindRunLockHolder(kKernelRunLockName)) {
        return platform::SendStopCommand(platform::kStopCommandStop) == 0;
    }
    // Pinned by a descriptor of the process, so that the signal cannot reach another one
    // that took over its id after the lock was looked at.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, holder, 0));
    if (pidfd < 0) return false;
    const bool sent = platform::FindLockHolderIn(m_lockFolder, kKernelRunLockName) == holder &&
                      ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0;
    ::close(pidfd);
    return sent;
}

int CSvcNotifier::Notify(const std::string& message) {
    return sd_notify(0, message.c_str()) < 0 ? -1 : 0;
}

}  // namespace tw::service
