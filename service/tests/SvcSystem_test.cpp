#include "service/SvcSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwCfgStoreSqlite.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcRegistry.h"
#include "kernel/completion/TwExeCompletion.h"
#include "platform/eventlog/EventLog.h"
#include "platform/proc/ProcessTable.h"
#include "service/KvsTwSvc.h"
#include "tests/support/UnderCi.h"

extern char** environ;

namespace {

namespace sfs = std::filesystem;
using namespace std::chrono_literals;
using namespace tw::service;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// /proc/PID/cmdline and /proc/PID/environ as lists of their NUL-separated entries.
std::vector<std::string> ProcEntries(pid_t pid, const char* file) {
    const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/" + file);
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\0', start);
        entries.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return entries;
}

std::string EventText(uint32_t id) {
    for (const ServiceEventText& e : kServiceEvents) {
        if (e.id == id) return e.text;
    }
    return {};
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    ~ScopedEnv() {
        for (const auto& [name, old] : m_old) {
            if (old) {
                setenv(name.c_str(), old->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    void Set(const std::string& name, const std::string& value) {
        Remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        Remember(name);
        unsetenv(name.c_str());
    }

private:
    void Remember(const std::string& name) {
        if (m_old.count(name) == 0) {
            const char* old = getenv(name.c_str());
            m_old[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
    }
    std::map<std::string, std::optional<std::string>> m_old;
};

// The service manager's end of NOTIFY_SOCKET: collects every message on a thread of its own,
// so that a sender never waits on a full queue.
class NotifyListener {
public:
    explicit NotifyListener(const std::string& path) : m_path(path) {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        m_bound = m_fd >= 0 &&
                  bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{0, 100000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        m_thread = std::thread([this] {
            char buffer[4096];
            while (!m_quit.load()) {
                const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_messages.emplace_back(buffer, static_cast<size_t>(n));
                }
            }
        });
    }
    ~NotifyListener() {
        m_quit.store(true);
        m_thread.join();
        close(m_fd);
        unlink(m_path.c_str());
    }
    bool Bound() const { return m_bound; }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }
    bool Received(const std::string& text) {
        for (const std::string& m : Messages()) {
            if (m.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_bound = false;
    std::atomic<bool> m_quit{false};
    std::mutex m_lock;  // guards m_messages
    std::vector<std::string> m_messages;
    std::thread m_thread;
};

class SvcSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (sfs::temp_directory_path() / "tw-svc-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_base = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        sfs::remove_all(m_base, ec);
    }
    // A copy of a program under a name of its own, so that ending it by name touches nothing
    // else on the machine.
    std::string CopyProgram(const std::string& from, const std::string& folder,
                            const std::string& name) {
        sfs::create_directories(folder);
        const std::string to = folder + "/" + name;
        std::error_code ec;
        sfs::create_hard_link(from, to, ec);
        if (ec) {
            sfs::copy_file(from, to, ec);
        }
        EXPECT_FALSE(ec) << ec.message();
        return to;
    }

    std::string m_base;
    ScopedEnv m_env;
};

TEST_F(SvcSystemTest, NotifierTalksToTheServiceManagerSocket) {
    const std::string path = m_base + "/notify";
    NotifyListener listener(path);
    ASSERT_TRUE(listener.Bound());
    CSvcNotifier notifier;

    m_env.Set("NOTIFY_SOCKET", path);
    EXPECT_EQ(notifier.Notify("READY=1\nSTATUS=Service RUNNING."), 0);
    EXPECT_TRUE(WaitFor([&] { return listener.Received("READY=1\nSTATUS=Service RUNNING."); }, 5s));

    // Nobody to tell counts as delivered; a socket that is gone does not.
    m_env.Unset("NOTIFY_SOCKET");
    EXPECT_EQ(notifier.Notify("STOPPING=1"), 0);
    m_env.Set("NOTIFY_SOCKET", m_base + "/none");
    EXPECT_EQ(notifier.Notify("STOPPING=1"), -1);
}

TEST_F(SvcSystemTest, KernelIsLaunchedCleanAndReaped) {
    const std::string name = "svcsleep" + std::to_string(getpid());
    const std::string program = CopyProgram("/bin/sleep", m_base + "/Program", name);
    CSvcProcesses processes(program, "");

    // What the supervisor blocks and its notification socket stay with the supervisor.
    m_env.Set("NOTIFY_SOCKET", m_base + "/notify");
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    const int rc = processes.LaunchKernel({"kvstwkrn", "30"});
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_EQ(rc, 0);

    ASSERT_TRUE(processes.IsRunning((name + ".exe").c_str()));
    const std::vector<pid_t> pids = tw::platform::FindProcesses(name);
    ASSERT_EQ(pids.size(), 1u);
    const pid_t pid = pids[0];
    EXPECT_EQ(ProcEntries(pid, "cmdline"), (std::vector<std::string>{"kvstwkrn", "30"}));
    for (const std::string& entry : ProcEntries(pid, "environ")) {
        EXPECT_NE(entry.rfind("NOTIFY_SOCKET=", 0), 0u);
    }
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    EXPECT_NE(status.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << status;

    processes.Kill(name.c_str());
    EXPECT_FALSE(processes.IsRunning(name.c_str()));
    // Reaped: not even a zombie is left.
    EXPECT_TRUE(WaitFor([&] { return !sfs::exists("/proc/" + std::to_string(pid)); }, 5s));

    CSvcProcesses missing(m_base + "/Program/none", "");
    EXPECT_EQ(missing.LaunchKernel({"kvstwkrn"}), ENOENT);
    EXPECT_FALSE(KernelPathBesideSelf().empty());
}

// In a child process, so that the signal mask of the test binary stays as it is.
TEST_F(SvcSystemTest, TermAndIntAreTheStopControl) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<int> stops{0};
        bool ok = false;
        {
            CSvcStopSignals signals;
            ok = signals.Register([&](SvcControl control) {
                if (control == SvcControl::Stop) ++stops;
            });
            kill(getpid(), SIGTERM);
            kill(getpid(), SIGINT);
            for (int i = 0; ok && i < 500 && stops.load() < 2; ++i) {
                usleep(10000);
            }
        }  // the signal thread ends here
        _exit(ok && stops.load() == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Real time moved on by the test: the 5-minute crash window passes at once.
class SkewClock final : public tw::platform::Clock {
public:
    time_t Now() const override {
        return m_real.Now() + static_cast<time_t>(m_skewMs.load() / 1000);
    }
    uint32_t Tick() const override {
        return m_real.Tick() + static_cast<uint32_t>(m_skewMs.load());
    }
    void SleepMs(uint32_t ms) override { m_real.SleepMs(ms); }
    void Skip(std::chrono::seconds s) { m_skewMs += static_cast<uint64_t>(s.count()) * 1000u; }

private:
    tw::platform::RealClock m_real;
    std::atomic<uint64_t> m_skewMs{0};
};

// The real kernel under the real supervisor, on a private root: its OK atom, a killed kernel
// restarted with "-restart", and a stop within the time limits.
TEST_F(SvcSystemTest, RealKernelIsStartedRestartedAndStopped) {
#ifdef TW_KVSTWKRN_PATH
    const std::string built = TW_KVSTWKRN_PATH;
#else
    const std::string built;
#endif
    if (built.empty() || !sfs::exists(built)) {
        if (tw::test::UnderCi()) {
            FAIL() << "the kernel program kvstwkrn is not built";
        }
        GTEST_SKIP() << "the kernel program kvstwkrn is not built";
    }

    // A private root folder, registry, run folder and trace file.
    const std::string root = m_base + "/engine/";
    const std::string run = m_base + "/run";
    const std::string trace = m_base + "/trace.txt";
    for (const char* folder : {"Configuration", "Logs", "Sys/Not", "Sys/Res", "Sys/Act", "Sys/Ctrl",
                               "Sys/tmp", "Sys/Tpl/Web", "Sys/Os", "web", "scripts"}) {
        sfs::create_directories(root + folder);
    }
    m_env.Set("TARROWIND_REGISTRY", m_base + "/registry.reg");
    m_env.Set("TARROWIND_DEBUGDIR", m_base + "/kvdebug");
    m_env.Set("TARROWIND_RUNDIR", run);
    ASSERT_EQ(CTwCfgStoreSqlite::CreateDatabase(root + "Configuration/Config.mdb", "Tarrowind"), 0);
    ASSERT_EQ(KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwCfgProductKey, 1), 1);
    ASSERT_EQ(KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                                root.c_str(), 1),
              0);
    ASSERT_EQ(KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTraceKey, 1), 1);
    ASSERT_EQ(KvcRegWriteString(HKEY_LOCAL_MACHINE, kTraceKey, kTraceValue, trace.c_str(), 1), 0);

    const std::string name = "svckrn" + std::to_string(getpid());
    const std::string program = CopyProgram(built, root + "Program", name);
    NotifyListener manager(m_base + "/notify");
    ASSERT_TRUE(manager.Bound());
    m_env.Set("NOTIFY_SOCKET", m_base + "/notify");

    std::vector<tw::platform::EventRecord> events;
    std::mutex eventsLock;  // guards events
    const tw::platform::EventSink oldSink =
        tw::platform::SetEventSink([&](const tw::platform::EventRecord& record) {
            std::lock_guard<std::mutex> lock(eventsLock);
            events.push_back(record);
            return 0;
        });

    SkewClock clock;
    CSvcProcesses processes(program, TwEngineLockFolder());
    CSvcAtoms atoms;
    CSvcKernelStop stop;
    CSvcNotifier notifier;
    SvcContext context;
    context.clock = &clock;
    context.processes = &processes;
    context.atoms = &atoms;
    context.stop = &stop;
    context.notifier = &notifier;
    context.kernelProcessName = name;
    context.watchIntervalMs = 1000;
    CKvsTwSvc service(context);
    std::future<int> result = std::async(std::launch::async, [&] { return service.ServiceMain(); });
    const auto kernels = [&] { return tw::platform::FindProcesses(name); };
    const auto traced = [&](const std::string& line) {
        const std::string text = ReadFile(trace);
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++count;
        }
        return count;
    };
    // However the test ends: no service thread and no kernel left behind.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        if (result.valid() && result.wait_for(0s) != std::future_status::ready) {
            service.ServiceCtrlHandler(SvcControl::Stop);
            result.wait_for(90s);
        }
        tw::platform::KillProcesses(name);
        tw::platform::SetEventSink(oldSink);
    }};

    // First start: the OK atom, READY=1, a kernel without "-restart".
    ASSERT_TRUE(WaitFor([&] { return manager.Received("READY=1"); }, 90s)) << ReadFile(trace);
    const CTwExeCompletion completion(kKernelProgram, "test");
    EXPECT_TRUE(atoms.Exists(completion.GetOkAtomName().c_str()));
    EXPECT_FALSE(atoms.Exists(completion.GetErrAtomName().c_str()));
    EXPECT_EQ(traced("[K] Service RUNNING.\n"), 1u) << ReadFile(trace);
    std::vector<pid_t> first = kernels();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(ProcEntries(first[0], "cmdline"), (std::vector<std::string>{"kvstwkrn"}));

    // Killed after it has run well for more than the crash window: restarted with "-restart".
    clock.Skip(std::chrono::seconds(301));
    ASSERT_EQ(kill(first[0], SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return traced("successfully initialized") == 2; }, 90s))
        << ReadFile(trace);
    std::vector<pid_t> second = kernels();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    EXPECT_EQ(ProcEntries(second[0], "cmdline"),
              (std::vector<std::string>{"kvstwkrn", "-restart"}));
    EXPECT_TRUE(atoms.Exists(completion.GetOkAtomName().c_str()));
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << "the service ended";

    // Stop: held until 20 s after the launch, then 15 s for the kernel before it is ended.
    const auto stopAt = std::chrono::steady_clock::now();
    service.ServiceCtrlHandler(SvcControl::Stop);
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready) << ReadFile(trace);
    const auto took = std::chrono::steady_clock::now() - stopAt;
    EXPECT_EQ(result.get(), 0);
    EXPECT_LE(took, 20s + 15s + 5s);
    EXPECT_TRUE(kernels().empty());
    const std::string text = ReadFile(trace);
    EXPECT_TRUE(traced("[S] Process [" + name + "] stopped.\n") == 1 ||
                traced("[S] Kill [" + name + "]\n") == 1)
        << text;
    EXPECT_NE(text.find("[S] Service STOPPED.\n[S] Finished.\n"), std::string::npos) << text;
    EXPECT_TRUE(manager.Received("STOPPING=1"));

    // The supervisor's own events (the kernel writes under the same source).
    std::vector<std::string> ours;
    {
        std::lock_guard<std::mutex> lock(eventsLock);
        for (const tw::platform::EventRecord& e : events) {
            for (const ServiceEventText& known : kServiceEvents) {
                if (e.message == known.text) ours.push_back(e.message);
            }
        }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{EventText(EVT_SVC_KERNEL_INITIALIZED),
                                              EventText(EVT_SVC_STOPPED)}));
}

// ---- The built programs on engines of their own ----------------------------------------------

#if defined(TW_KVSTWKRN_PATH) && defined(TW_KVSTWSVC_PATH)

// An engine for the built supervisor and kernel: a root folder with both programs in Program/,
// its registry, run folder and trace file, and the environment its programs run with.
struct Engine {
    std::string root;
    std::string program;  // the folder its supervisor and kernel are run from
    std::string run;
    std::string trace;
    std::vector<std::string> env;
};

class SvcProgramTest : public SvcSystemTest {
protected:
    Engine MakeEngine(const std::string& name) {
        Engine engine;
        const std::string base = m_base + "/" + name;
        engine.root = base + "/root/";
        engine.program = engine.root + "Program";
        engine.run = base + "/run";
        engine.trace = base + "/trace.txt";
        for (const char* folder : {"Configuration", "Logs", "Sys/Not", "Sys/Res", "Sys/Act",
                                   "Sys/Ctrl", "Sys/tmp", "Sys/Tpl/Web", "Sys/Os", "web"}) {
            sfs::create_directories(engine.root + folder);
        }
        CopyProgram(TW_KVSTWKRN_PATH, engine.root + "Program", "kvstwkrn");
        CopyProgram(TW_KVSTWSVC_PATH, engine.root + "Program", "kvstwsvc");
        const std::map<std::string, std::string> own = {
            {"TARROWIND_REGISTRY", base + "/registry.reg"},
            {"TARROWIND_DEBUGDIR", base + "/kvdebug"},
            {"TARROWIND_RUNDIR", engine.run}};
        for (const auto& [variable, value] : own) m_env.Set(variable, value);
        m_env.Unset("NOTIFY_SOCKET");
        EXPECT_EQ(CTwCfgStoreSqlite::CreateDatabase(engine.root + "Configuration/Config.mdb",
                                                    "Tarrowind"),
                  0);
        EXPECT_EQ(KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwCfgProductKey, 1), 1);
        EXPECT_EQ(KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                                    engine.root.c_str(), 1),
                  0);
        EXPECT_EQ(KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTraceKey, 1), 1);
        EXPECT_EQ(
            KvcRegWriteString(HKEY_LOCAL_MACHINE, kTraceKey, kTraceValue, engine.trace.c_str(), 1),
            0);
        for (char** entry = environ; *entry != nullptr; ++entry) engine.env.emplace_back(*entry);
        return engine;
    }

    // Starts the engine's supervisor with its standard error into errPath.
    pid_t StartSupervisor(const Engine& engine, const std::string& errPath,
                          const std::vector<std::string>& args = {}) {
        return StartProgram(engine, "kvstwsvc", errPath, args);
    }

    // Starts the engine's program file (kvstwsvc, kvstwkrn) in the engine's environment.
    pid_t StartProgram(const Engine& engine, const std::string& file, const std::string& errPath,
                       const std::vector<std::string>& args = {}) {
        const std::string program = engine.program + "/" + file;
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : engine.env)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        const int rc =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        if (rc == 0) m_started.push_back(pid);
        return rc == 0 ? pid : -1;
    }

    // The engine as started with another run folder.
    static Engine WithRunFolder(const Engine& engine, const std::string& run) {
        Engine moved = engine;
        moved.run = run;
        for (std::string& entry : moved.env) {
            if (entry.rfind("TARROWIND_RUNDIR=", 0) == 0) entry = "TARROWIND_RUNDIR=" + run;
        }
        return moved;
    }

    // The kernels of an engine: the processes running its program file in its run folder.
    static std::vector<pid_t> KernelsOf(const Engine& engine) {
        std::vector<pid_t> kernels;
        for (const pid_t pid : tw::platform::FindProcessesByPath(engine.program + "/kvstwkrn")) {
            for (const std::string& entry : ProcEntries(pid, "environ")) {
                if (entry == "TARROWIND_RUNDIR=" + engine.run) kernels.push_back(pid);
            }
        }
        return kernels;
    }

    // The exit code of a started program, or -1 when it still runs after limit.
    static int ExitCode(pid_t pid, std::chrono::milliseconds limit) {
        int status = 0;
        if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static size_t Count(const std::string& text, const std::string& line) {
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    void TearDown() override {
        // However the test ends: no supervisor and no kernel of its engines left behind.
        for (const pid_t pid : m_started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (const Engine& engine : m_engines) {
            for (const pid_t pid : tw::platform::FindProcessesByPath(engine.program + "/kvstwkrn"))
                kill(pid, SIGKILL);
        }
        SvcSystemTest::TearDown();
    }

    std::vector<pid_t> m_started;
    std::vector<Engine> m_engines;
};

// One supervisor and one kernel per engine root: a second one is refused, also when it is
// given a run folder of its own, and names the root's lock; the running pair goes on.
TEST_F(SvcProgramTest, ASecondSupervisorOrKernelOfAnEngineIsRefused) {
    const Engine engine = m_engines.emplace_back(MakeEngine("a"));
    const pid_t first = StartSupervisor(engine, m_base + "/first.txt");
    ASSERT_TRUE(WaitFor(
        [&] { return Count(ReadFile(engine.trace), "successfully initialized") == 1; }, 60s))
        << ReadFile(engine.trace) << ReadFile(m_base + "/first.txt");
    const std::vector<pid_t> kernels = KernelsOf(engine);
    ASSERT_EQ(kernels.size(), 1u);
    const Engine other = WithRunFolder(engine, m_base + "/a/other-run");
    const std::string root = sfs::canonical(engine.root).string() + "/";

    struct Case {
        const char* name;
        const Engine& as;
        const char* file;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
        const char* lock;  // the root's lock the message names, if any
    };
    const Case cases[] = {
        {"a second supervisor",
         engine,
         "kvstwsvc",
         {},
         1,
         "a supervisor of this engine already runs here",
         "kvstwsvc.lock"},
        {"an argument", engine, "kvstwsvc", {"--help"}, 2, "usage: ", nullptr},
        {"a second supervisor with another run folder",
         other,
         "kvstwsvc",
         {},
         1,
         "a supervisor of this engine already runs here",
         "kvstwsvc.lock"},
        {"a second kernel with another run folder",
         other,
         "kvstwkrn",
         {},
         1,
         "a kernel of this engine already runs here",
         "kvstwkrn.lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string errPath = m_base + "/second.txt";
        const pid_t second = StartProgram(c.as, c.file, errPath, c.args);
        EXPECT_EQ(ExitCode(second, 20s), c.exitCode);
        const std::string err = ReadFile(errPath);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (c.lock != nullptr) {
            EXPECT_NE(err.find(root + c.lock), std::string::npos) << err;
        }
        EXPECT_EQ(KernelsOf(engine), kernels) << "the first supervisor's kernel was ended";
        EXPECT_EQ(tw::platform::FindProcessesByPath(engine.program + "/kvstwkrn"), kernels)
            << "a second kernel runs on the root";
        EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first supervisor ended";
        EXPECT_FALSE(sfs::exists(other.run + "/KvsTwSvcX")) << "a second stop socket";
    }
    EXPECT_EQ(Count(ReadFile(engine.trace), "[S] Service PENDING."), 1u) << ReadFile(engine.trace);
}

// A kernel that cannot start says why on standard error, which the supervisor passes on.
TEST_F(SvcProgramTest, AFailedStartShowsTheKernelsReason) {
    struct Case {
        const char* name;
        std::function<void(const Engine&)> spoil;
        long code;
        // The reason when it is not the catalogue's text of the code.
        const char* text = nullptr;
    };
    const std::string registry = "TARROWIND_REGISTRY";
    const Case cases[] = {
        {"no registry file", [&](const Engine&) { sfs::remove(getenv(registry.c_str())); },
         kTwCfgErrRootNotSet},
        {"a corrupt registry file",
         [&](const Engine&) {
             std::ofstream(getenv(registry.c_str()), std::ios::trunc)
                 << "\x01\x02 not a registry\n[";
         },
         kTwCfgErrRootNotSet, "does not begin with \"REGEDIT4\"; it is left as it is"},
        {"a root folder that does not exist",
         [](const Engine& engine) {
             const std::string missing = engine.root + "missing/";
             KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                               missing.c_str(), 1);
         },
         kTwCfgErrStoreNotCreatable, "missing/] was not found"},
        {"a deleted configuration database",
         [](const Engine& engine) { sfs::remove(engine.root + "Configuration/Config.mdb"); },
         kTwCfgErrStoreNotCreatable},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Engine engine =
            m_engines.emplace_back(MakeEngine(std::string("e") + std::to_string(index++)));
        c.spoil(engine);
        const std::string errPath = engine.run + ".err";
        const pid_t supervisor = StartSupervisor(engine, errPath);
        EXPECT_EQ(ExitCode(supervisor, 60s), 1);
        const std::string err = ReadFile(errPath);
        CKvcString reason;
        KvcDescribeErrorWithCode(c.code, reason);
        if (c.text != nullptr) reason = c.text;
        const size_t kernelLine = err.find("kvstwkrn: ");
        ASSERT_NE(kernelLine, std::string::npos) << err;
        EXPECT_NE(err.find(reason.str(), kernelLine), std::string::npos) << err;
        EXPECT_NE(err.find("[S] [kvstwkrn.exe] failed to initialize"), std::string::npos) << err;
        EXPECT_TRUE(KernelsOf(engine).empty());
    }
}

// Two engines on one machine, each with its own registry, root and run folder, run from copies
// of the programs under the same names or from one program folder: each supervisor starts,
// watches and stops its own kernel only.
TEST_F(SvcProgramTest, TwoEnginesKeepToTheirOwnKernels) {
    for (const bool oneProgramFolder : {false, true}) {
        SCOPED_TRACE(oneProgramFolder ? "one program folder" : "a program folder each");
        const std::string prefix = oneProgramFolder ? "shared-" : "own-";
        const Engine a = m_engines.emplace_back(MakeEngine(prefix + "a"));
        Engine made = MakeEngine(prefix + "b");
        if (oneProgramFolder) made.program = a.program;
        const Engine b = m_engines.emplace_back(made);
        const auto started = [](const Engine& engine, size_t times) {
            return [&engine, times] {
                return Count(ReadFile(engine.trace), "successfully initialized") == times;
            };
        };
        const pid_t firstA = StartSupervisor(a, m_base + "/a1.err");
        ASSERT_TRUE(WaitFor(started(a, 1), 60s))
            << ReadFile(a.trace) << ReadFile(m_base + "/a1.err");
        const std::vector<pid_t> kernelA = KernelsOf(a);
        ASSERT_EQ(kernelA.size(), 1u);

        // B's start leaves A's kernel alone, and is a first start: no kernel of B's ran.
        const pid_t supervisorB = StartSupervisor(b, m_base + "/b.err");
        ASSERT_TRUE(WaitFor(started(b, 1), 60s))
            << ReadFile(b.trace) << ReadFile(m_base + "/b.err");
        const std::vector<pid_t> kernelB = KernelsOf(b);
        ASSERT_EQ(kernelB.size(), 1u);
        EXPECT_EQ(KernelsOf(a), kernelA) << "B's start ended A's kernel";
        EXPECT_EQ(ProcEntries(kernelB[0], "cmdline"), (std::vector<std::string>{"kvstwkrn"}));

        // A's kernel crashes: A's stop finds it gone at once, without waiting for B's kernel
        // or ending it.
        ASSERT_EQ(kill(kernelA[0], SIGKILL), 0);
        ASSERT_TRUE(WaitFor([&] { return KernelsOf(a).empty(); }, 10s));
        ASSERT_EQ(kill(firstA, SIGTERM), 0);
        EXPECT_EQ(ExitCode(firstA, 60s), 0) << ReadFile(a.trace);
        EXPECT_EQ(Count(ReadFile(a.trace), "[S] Process [kvstwkrn.exe] stopped.\n"), 1u)
            << ReadFile(a.trace);
        EXPECT_EQ(Count(ReadFile(a.trace), "[S] Kill [kvstwkrn.exe]"), 0u) << ReadFile(a.trace);
        EXPECT_EQ(KernelsOf(b), kernelB) << "A's stop ended B's kernel";

        // A again: its start leaves B's kernel alone.
        StartSupervisor(a, m_base + "/a2.err");
        ASSERT_TRUE(WaitFor(started(a, 2), 60s))
            << ReadFile(a.trace) << ReadFile(m_base + "/a2.err");
        const std::vector<pid_t> secondKernelA = KernelsOf(a);
        ASSERT_EQ(secondKernelA.size(), 1u);
        EXPECT_EQ(KernelsOf(b), kernelB) << "A's start ended B's kernel";

        // B's stop ends B's kernel and leaves A's.
        ASSERT_EQ(kill(supervisorB, SIGTERM), 0);
        EXPECT_EQ(ExitCode(supervisorB, 90s), 0) << ReadFile(b.trace);
        EXPECT_TRUE(KernelsOf(b).empty());
        // Whether B's kernel ends within the stop wait or is killed after it depends on the
        // machine's load; either way it is B's kernel alone.
        EXPECT_EQ(KernelsOf(a), secondKernelA) << "B's stop ended A's kernel";
    }
}

// A supervisor that finds its engine's kernel still running (its own supervisor was killed)
// stops it with the stop command, waits for it, and starts the next one with "-restart" so
// that the kept results and statistics carry on.
TEST_F(SvcProgramTest, ASupervisorStopsItsEnginesRunningKernelAndRestartsIt) {
    // The next supervisor with the same run folder, or with another one: the old kernel does
    // not listen on that run folder's socket and is stopped by its signal instead.
    for (const bool otherRunFolder : {false, true}) {
        SCOPED_TRACE(otherRunFolder ? "another run folder" : "the same run folder");
        const Engine a = m_engines.emplace_back(MakeEngine(otherRunFolder ? "b" : "a"));
        const pid_t first = StartSupervisor(a, m_base + "/first.err");
        ASSERT_TRUE(
            WaitFor([&] { return Count(ReadFile(a.trace), "successfully initialized") == 1; }, 60s))
            << ReadFile(a.trace) << ReadFile(m_base + "/first.err");
        const std::vector<pid_t> old = KernelsOf(a);
        ASSERT_EQ(old.size(), 1u);
        ASSERT_EQ(kill(first, SIGKILL), 0);
        ASSERT_EQ(waitpid(first, nullptr, 0), first);
        ASSERT_EQ(KernelsOf(a), old) << "the kernel did not outlive its supervisor";

        const Engine next = otherRunFolder ? WithRunFolder(a, a.run + "-next") : a;
        const pid_t second = StartSupervisor(next, m_base + "/second.err");
        ASSERT_TRUE(
            WaitFor([&] { return Count(ReadFile(a.trace), "successfully initialized") == 2; }, 90s))
            << ReadFile(a.trace) << ReadFile(m_base + "/second.err");
        const std::string trace = ReadFile(a.trace);
        if (otherRunFolder) {
            EXPECT_TRUE(KernelsOf(a).empty());
        }
        const std::vector<pid_t> now = KernelsOf(next);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_NE(now, old);
        EXPECT_EQ(tw::platform::FindProcessesByPath(a.program + "/kvstwkrn"), now);
        EXPECT_EQ(ProcEntries(now[0], "cmdline"),
                  (std::vector<std::string>{"kvstwkrn", "-restart"}));
        // The old kernel ended in order, on its stop, before the new one was started.
        EXPECT_EQ(Count(trace, "[S] [kvstwkrn.exe] of this engine runs: stopping it.\n"), 1u)
            << trace;
        EXPECT_EQ(Count(trace, "[S] Kill [kvstwkrn.exe]"), 0u) << trace;
        const size_t stopped = trace.find("[K] Service STOPPED.\n");
        ASSERT_NE(stopped, std::string::npos) << trace;
        EXPECT_LT(stopped, trace.find("[S] Starting [kvstwkrn -restart]...")) << trace;
        EXPECT_EQ(waitpid(second, nullptr, WNOHANG), 0) << "the second supervisor ended";
        kill(second, SIGKILL);
        waitpid(second, nullptr, 0);
        for (const pid_t pid : now) kill(pid, SIGKILL);
    }
}

// A kernel that dies right after its start is not restarted by the supervisor, which then ends
// with status 1: the service manager sees a failure and starts the service again.
TEST_F(SvcProgramTest, ACrashSoonAfterTheStartEndsTheSupervisorWithAFailure) {
    const Engine a = m_engines.emplace_back(MakeEngine("a"));
    const pid_t supervisor = StartSupervisor(a, m_base + "/a.err");
    ASSERT_TRUE(
        WaitFor([&] { return Count(ReadFile(a.trace), "successfully initialized") == 1; }, 60s))
        << ReadFile(a.trace) << ReadFile(m_base + "/a.err");
    const std::vector<pid_t> kernel = KernelsOf(a);
    ASSERT_EQ(kernel.size(), 1u);
    ASSERT_EQ(kill(kernel[0], SIGKILL), 0);
    // The next watchdog round, at most a minute on.
    EXPECT_EQ(ExitCode(supervisor, 90s), 1) << ReadFile(a.trace);
    const std::string trace = ReadFile(a.trace);
    EXPECT_EQ(Count(trace,
                    "[S] Kernel not running. Kernel is not restarted because last time it "
                    "crashed immediately.\n"),
              1u)
        << trace;
    EXPECT_EQ(Count(trace, "[S] Starting [kvstwkrn -restart]"), 0u) << trace;
}

#endif

}  // namespace
