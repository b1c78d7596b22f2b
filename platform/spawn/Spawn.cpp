#include "platform/spawn/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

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

// Every signal at its default and none blocked in the child (the caller may ignore SIGPIPE or
// block signals in its threads), in a session of its own: process group and session id are
// the child's id, and signals meant for the caller's group do not reach it.
int SetChildDefaults(posix_spawnattr_t* attributes) {
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t noMask;
    sigemptyset(&noMask);
    int result = posix_spawnattr_setsigdefault(attributes, &defaults);
    if (result == 0) result = posix_spawnattr_setsigmask(attributes, &noMask);
    if (result == 0) {
        result = posix_spawnattr_setflags(
            attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    }
    return result;
}

// A descriptor closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool open() const { return m_fd >= 0; }
    void Reset(int fd) {
        Close();
        m_fd = fd;
    }
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// fd moved to a number of 3 or more (close-on-exec), so that placing the child's ends on 0, 1
// and 2 can never overwrite another of them. -1 with errno on failure; fd is closed either way.
int AboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

// A close-on-exec pipe whose ends are not standard streams; 0 or the errno value.
int MakePipe(Fd& readEnd, Fd& writeEnd) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    readEnd.Reset(AboveStandardStreams(ends[0]));
    const int readError = errno;
    writeEnd.Reset(AboveStandardStreams(ends[1]));
    if (!readEnd.open()) return readError;
    if (!writeEnd.open()) return errno;
    return 0;
}

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// write() with SIGPIPE blocked in this thread: a program that closed its input gives EPIPE
// here, and the SIGPIPE the write raised for this thread is taken back before the mask is
// restored (unless one was pending before, which is then left to the caller).
ssize_t WriteWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    ssize_t written = -1;
    do {
        written = ::write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    const int error = errno;
    if (written < 0 && error == EPIPE && !pendingBefore) {
        const timespec noWait = {0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

// Reads what the pipe holds now, keeping up to limit bytes in into; false at its end (or an
// error), when the caller closes it. Bounded per call so that the other streams get their turn.
bool ReadAvailable(int fd, std::string& into, size_t limit, bool& cut) {
    char buffer[16384];
    for (int round = 0; round < 16; ++round) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got > 0) {
            const size_t room = into.size() < limit ? limit - into.size() : 0;
            const size_t keep = std::min(room, static_cast<size_t>(got));
            into.append(buffer, keep);
            if (keep < static_cast<size_t>(got)) cut = true;
            continue;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

// Whether the child has ended, without reaping it (its id, and so its process group's, stays
// ours until waitpid). lost: the child is gone without a status (reaped elsewhere).
bool ChildEnded(pid_t pid, bool& lost) {
    for (;;) {
        siginfo_t info = {};
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            return info.si_pid != 0;
        }
        if (errno == EINTR) continue;
        lost = true;
        return true;
    }
}

// The environment of the child: the caller's, with request's variables added or replaced
// (a later one of the same name wins).
std::vector<std::string> MergedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::pair<std::string, std::string>> wanted;
    for (const auto& change : changes) {
        auto same = std::find_if(wanted.begin(), wanted.end(),
                                 [&](const auto& w) { return w.first == change.first; });
        if (same != wanted.end()) {
            same->second = change.second;
        } else {
            wanted.push_back(change);
        }
    }
    std::vector<std::string> merged;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(wanted.begin(), wanted.end(),
                                          [&](const auto& w) { return w.first == name; });
        if (!replaced) merged.emplace_back(text);
    }
    for (const auto& w : wanted) merged.push_back(w.first + "=" + w.second);
    return merged;
}

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

using Clock = std::chrono::steady_clock;

// Durations beyond this are taken as no limit (and cannot overflow the clock).
constexpr std::chrono::milliseconds kNoLimit = std::chrono::hours(24 * 365 * 100);

// Milliseconds from now until the instant, rounded up, for poll; at least 0.
int MillisecondsUntil(Clock::time_point instant, Clock::time_point now) {
    if (instant <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(instant - now).count();
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

RunResult StartFailure(RunFailure failure, int error) {
    RunResult result;
    result.Failure = failure;
    result.StartError = error;
    return result;
}

// The start of both SpawnDetached forms; input null: standard input on /dev/null.
int SpawnDetachedWith(const std::vector<std::string>& argv, pid_t& pid, const std::string* input,
                      std::chrono::milliseconds inputTimeout);

}  // namespace

int SpawnDetached(const std::vector<std::string>& argv, pid_t& pid) {
    return SpawnDetachedWith(argv, pid, nullptr, std::chrono::milliseconds(0));
}

int SpawnDetached(const std::vector<std::string>& argv, pid_t& pid, const std::string& input,
                  std::chrono::milliseconds inputTimeout) {
    return SpawnDetachedWith(argv, pid, &input, inputTimeout);
}

bool ReapDetachedChild(pid_t pid) {
    std::lock_guard<std::mutex> guard(g_childrenMutex);
    const auto child = std::find(g_children.begin(), g_children.end(), pid);
    if (child == g_children.end()) return true;
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == 0) return false;
    // Ended (or reaped elsewhere already).
    g_children.erase(child);
    return true;
}

namespace {

// Writes all of input to the pipe, waiting at most timeout for room.
void WriteInput(int fd, const std::string& input, std::chrono::milliseconds timeout) {
    if (!SetNonBlocking(fd)) return;
    const Clock::time_point end = Clock::now() + timeout;
    size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = WriteWithoutSigpipe(fd, input.data() + written, input.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
        const Clock::time_point now = Clock::now();
        if (now >= end) return;
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, MillisecondsUntil(end, now)) < 0 && errno != EINTR) return;
    }
}

int SpawnDetachedWith(const std::vector<std::string>& argv, pid_t& pid, const std::string* input,
                      std::chrono::milliseconds inputTimeout) {
    pid = -1;
    if (argv.empty() || argv[0].empty()) return EINVAL;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    FileActions actions;
    SpawnAttributes attributes;
    if (actions.get() == nullptr || attributes.get() == nullptr) return ENOMEM;
    Fd inputRead, inputWrite;
    if (input != nullptr) {
        const int piped = MakePipe(inputRead, inputWrite);
        if (piped != 0) return piped;
        posix_spawn_file_actions_adddup2(actions.get(), inputRead.get(), 0);
    } else {
        posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    // Nothing of the caller's sockets, files or pipes reaches the program.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    // The caller may ignore SIGPIPE or block signals; the program starts with the defaults,
    // in a session of its own so that signals meant for the caller's group do not reach it.
    const int setup = SetChildDefaults(attributes.get());
    if (setup != 0) return setup;

    {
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
    }
    if (input != nullptr) {
        inputRead.Close();
        WriteInput(inputWrite.get(), *input, inputTimeout);
    }
    return 0;
}

}  // namespace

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
    line = line.substr(
        2, line.find('\n') == std::string::npos ? std::string::npos : line.find('\n') - 2);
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

std::string FindProgram(const std::string& name) {
    auto executable = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               ::access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        // An empty entry is the working folder, as for execvp.
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        if (executable(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

RunResult RunCaptured(const RunRequest& request) {
    const Clock::time_point start = Clock::now();
    if (request.Argv.empty() || request.Argv[0].empty()) {
        return StartFailure(RunFailure::Request, EINVAL);
    }
    for (const auto& variable : request.Environment) {
        if (variable.first.empty() || variable.first.find('=') != std::string::npos) {
            return StartFailure(RunFailure::Request, EINVAL);
        }
    }

    // The folder is opened here so that a folder that cannot be used is told apart from a
    // program that cannot be started (posix_spawn gives the same errno values for both).
    Fd folder;
    if (!request.WorkingFolder.empty()) {
        folder.Reset(::open(request.WorkingFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.open()) return StartFailure(RunFailure::WorkingFolder, errno);
        if (::faccessat(folder.get(), ".", X_OK, AT_EACCESS) != 0) {
            return StartFailure(RunFailure::WorkingFolder, errno);
        }
    }

    Fd inputRead, inputWrite, outputRead, outputWrite, errorRead, errorWrite;
    int error = MakePipe(inputRead, inputWrite);
    if (error == 0) error = MakePipe(outputRead, outputWrite);
    if (error == 0) error = MakePipe(errorRead, errorWrite);
    if (error == 0 && !(SetNonBlocking(inputWrite.get()) && SetNonBlocking(outputRead.get()) &&
                        SetNonBlocking(errorRead.get()))) {
        error = errno;
    }
    if (error != 0) return StartFailure(RunFailure::Resources, error);

    FileActions actions;
    SpawnAttributes attributes;
    if (actions.get() == nullptr || attributes.get() == nullptr) {
        return StartFailure(RunFailure::Resources, ENOMEM);
    }
    // The folder first, before the pipes' ends are placed on 0-2 (its descriptor may be one of
    // them). Every descriptor here is close-on-exec, and closefrom ends the caller's others.
    if (folder.open()) error = posix_spawn_file_actions_addfchdir_np(actions.get(), folder.get());
    if (error == 0) error = posix_spawn_file_actions_adddup2(actions.get(), inputRead.get(), 0);
    if (error == 0) error = posix_spawn_file_actions_adddup2(actions.get(), outputWrite.get(), 1);
    if (error == 0) error = posix_spawn_file_actions_adddup2(actions.get(), errorWrite.get(), 2);
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (error == 0) error = SetChildDefaults(attributes.get());
    if (error != 0) return StartFailure(RunFailure::Resources, error);

    std::vector<char*> args = Pointers(request.Argv);
    std::vector<std::string> environment;
    std::vector<char*> environmentPointers;
    char** childEnvironment = environ;
    if (!request.Environment.empty()) {
        environment = MergedEnvironment(request.Environment);
        environmentPointers = Pointers(environment);
        childEnvironment = environmentPointers.data();
    }

    // Not under g_childrenMutex: this child is never in the list of detached children.
    pid_t pid = -1;
    const bool search = request.Argv[0].find('/') == std::string::npos;
    error = search ? ::posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(),
                                    childEnvironment)
                   : ::posix_spawn(&pid, args[0], actions.get(), attributes.get(), args.data(),
                                   childEnvironment);
    if (error != 0) return StartFailure(RunFailure::Program, error);
    inputRead.Close();
    outputWrite.Close();
    errorWrite.Close();
    folder.Close();

    RunResult result;
    result.Pid = pid;
    // Readable when the child ends; without pidfds (kernels before 5.3) the loop looks every
    // few milliseconds once the pipes are closed.
    Fd childFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (request.Input.empty()) inputWrite.Close();

    const bool limited =
        request.Timeout > std::chrono::milliseconds(0) && request.Timeout < kNoLimit;
    const Clock::time_point deadline = limited ? start + request.Timeout : Clock::time_point::max();
    const std::chrono::milliseconds grace =
        std::clamp(request.KillGrace, std::chrono::milliseconds(0), kNoLimit);
    Clock::time_point killAt = Clock::time_point::max();
    bool ended = false;
    bool lost = false;
    for (;;) {
        if (!ended) ended = ChildEnded(pid, lost);
        if (ended && !outputRead.open() && !errorRead.open()) break;

        Clock::time_point now = Clock::now();
        if (!result.TimedOut && !ended && request.StopRequested && request.StopRequested()) {
            result.Stopped = true;
        }
        if (!result.TimedOut && (now >= deadline || result.Stopped)) {
            result.TimedOut = true;
            // The child is not reaped yet, so its id still names its group and no other.
            if (!lost) {
                ::kill(-pid, SIGTERM);
                ::kill(-pid, SIGCONT);  // a stopped member gets to act on SIGTERM
            }
            inputWrite.Close();
            killAt = now + grace;
        }
        if (result.TimedOut && now >= killAt) break;

        int wait = MillisecondsUntil(result.TimedOut ? killAt : deadline, now);
        if (deadline == Clock::time_point::max() && !result.TimedOut) wait = -1;
        if (!ended && !childFd.open() && !outputRead.open() && !errorRead.open()) {
            wait = wait < 0 ? 10 : std::min(wait, 10);
        }
        if (request.StopRequested && !result.TimedOut) {
            const int poll = static_cast<int>(std::max<long long>(1, request.StopPoll.count()));
            wait = wait < 0 ? poll : std::min(wait, poll);
        }

        pollfd fds[4];
        nfds_t count = 0;
        int inputAt = -1, outputAt = -1, errorAt = -1;
        if (inputWrite.open()) {
            inputAt = static_cast<int>(count);
            fds[count++] = {inputWrite.get(), POLLOUT, 0};
        }
        if (outputRead.open()) {
            outputAt = static_cast<int>(count);
            fds[count++] = {outputRead.get(), POLLIN, 0};
        }
        if (errorRead.open()) {
            errorAt = static_cast<int>(count);
            fds[count++] = {errorRead.get(), POLLIN, 0};
        }
        if (!ended && childFd.open()) fds[count++] = {childFd.get(), POLLIN, 0};
        const int ready = ::poll(fds, count, wait);
        if (ready < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            // Only without memory for the descriptors' table (ENOMEM): the run can no longer
            // watch the program, and ends as on a time-out.
            if (!result.TimedOut) {
                result.TimedOut = true;
                if (!lost) ::kill(-pid, SIGTERM);
            }
            break;
        }
        if (inputAt >= 0 && fds[inputAt].revents != 0) {
            const size_t left = request.Input.size() - result.InputWritten;
            const ssize_t written =
                WriteWithoutSigpipe(inputWrite.get(), request.Input.data() + result.InputWritten,
                                    std::min<size_t>(left, 65536));
            if (written > 0) {
                result.InputWritten += static_cast<size_t>(written);
                if (result.InputWritten == request.Input.size()) inputWrite.Close();
            } else if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                inputWrite.Close();  // EPIPE: the program closed its input
            }
        }
        if (outputAt >= 0 && fds[outputAt].revents != 0 &&
            !ReadAvailable(outputRead.get(), result.Output, request.OutputLimit,
                           result.OutputCut)) {
            outputRead.Close();
        }
        if (errorAt >= 0 && fds[errorAt].revents != 0 &&
            !ReadAvailable(errorRead.get(), result.Error, request.ErrorLimit, result.ErrorCut)) {
            errorRead.Close();
        }
    }

    // After a time-out whatever is left of the group goes, the child too if it has not ended;
    // still before the child is reaped, while its id cannot have been reused.
    if (result.TimedOut && !lost) ::kill(-pid, SIGKILL);
    inputWrite.Close();
    outputRead.Close();
    errorRead.Close();
    childFd.Close();
    if (!lost) {
        int status = 0;
        pid_t reaped = -1;
        do {
            reaped = ::waitpid(pid, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == pid && WIFEXITED(status)) {
            result.Exited = true;
            result.ExitCode = WEXITSTATUS(status);
        } else if (reaped == pid && WIFSIGNALED(status)) {
            result.Signal = WTERMSIG(status);
        }
    }
    result.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return result;
}

}  // namespace tw::platform::spawn
