/*
 * Tests the kernel's start, stop and files in two ways. In the scenarios RunKernel puts a
 * CKvsTwKrn on a WorldClock and gives it FakeThread objects, so that its sleeps step a World,
 * which runs due events and moves thread states; minutes pass without real waiting. KernelTest
 * gives both ways a private folder tree, registry, run folder and trace file, and the cases
 * compare trace lines, atoms, events and times. The KernelProgram tests, built when
 * TW_KVSTWKRN_PATH is defined, spawn the real binary, which finds the same folders through the
 * environment.
 */
#include "kernel/app/KvsTwKrn.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/TwCfgSchema.h"
#include "config/TwCfgStoreSqlite.h"
#include "config/TwNames.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcProfile.h"
#include "foundation/KvcRegistry.h"
#include "kernel/app/KvsTwKrnKinds.h"
#include "kernel/completion/TwExeCompletion.h"
#include "kernel/dispatch/MQClient.h"
#include "platform/atoms/Atoms.h"
#include "platform/eventlog/EventLog.h"

// The spawned kernels are given this environment, so the TARROWIND_ variables that SetEnv changed
// in the test process lead them to the fixture's registry and run folder.
extern char** environ;

namespace fs = std::filesystem;
using tw::platform::FakeClock;

namespace {

// A delay of this value never runs out: FakeThread::Advance tests for it before it compares times,
// so such a thread stays STARTPENDING or STOPPENDING until ForceStopped.
constexpr uint32_t kNever = 0xFFFFFFFFu;
// Used as user and group id by the forked child of the credential test. The trace line expected
// there spells out the same number.
constexpr uid_t kNobody = 65534;
// The latest stop request of a scenario comes at 60000 ms and the longest expected stop phase
// takes 16200 ms, so a run that reaches this limit is hanging.
constexpr uint32_t kWorldLimitMs = 300000;

// ---- A world in virtual time -----------------------------------------------------------------

class FakeThread;

// The fake threads and the scheduled events of one scenario. Every sleep of the kernel moves
// the world on: events that fall due run, threads change state when their delays have passed.
class World {
public:
    struct Event {
        uint32_t atMs;  // virtual time since the world began
        std::function<void()> action;
        // Set before the action runs and not cleared again, so an event runs once however many
        // steps follow its time.
        bool done = false;
    };

    // Notes the start tick, so that scenario times count from 0 whatever tick the clock began
    // with. The clock is held by reference and must outlive the world.
    explicit World(FakeClock& clock) : m_clock(clock), m_startTick(clock.Tick()) {}

    // The unsigned 32-bit subtraction stays right when the tick wraps: a start tick of 0xFFFF0000
    // and a present tick of 0x00000064 give 0x10064, which is 65636 ms.
    uint32_t Elapsed() const { return static_cast<uint32_t>(m_clock.Tick() - m_startTick); }
    // Events may be added in any order of time, up to and including RunKernel's beforeMain. An
    // action must not call At itself: Advance is walking m_events at that moment, and a push_back
    // can move the elements.
    void At(uint32_t ms, std::function<void()> action) {
        m_events.push_back({ms, std::move(action)});
    }
    void Advance();

    // The pointer stays listed until the thread's destructor calls Unregister, so Advance does not
    // reach a deleted object.
    void Register(FakeThread* thread) { m_threads.push_back(thread); }
    // The names are kept in the order of destruction. The teardown test uses the positions to tell
    // objects the kernel deleted from those freed at the played process end.
    void Unregister(FakeThread* thread, const std::string& name) {
        m_threads.erase(std::remove(m_threads.begin(), m_threads.end(), thread), m_threads.end());
        m_deleted.push_back(name);
    }
    // emplace leaves an existing entry alone, so the earliest request noted under a name stays.
    void NoteStopAsked(const std::string& name, uint32_t at) { m_stopAsked.emplace(name, at); }
    // When each thread was first asked to stop; absent when never.
    std::optional<uint32_t> StopAskedAt(const std::string& name) const {
        auto it = m_stopAsked.find(name);
        return it != m_stopAsked.end() ? std::optional<uint32_t>(it->second) : std::nullopt;
    }
    const std::vector<std::string>& Deleted() const { return m_deleted; }
    std::vector<std::string> Created() const { return m_created; }
    // Noted by the constructor, before Start, so a thread whose start fails counts as created too.
    void NoteCreated(const std::string& name) { m_created.push_back(name); }

    // Plays the stop signal: RunKernel's StopSignalled hook returns this value. A test event or
    // the time limit sets it to 1.
    int m_signalled = 0;

private:
    FakeClock& m_clock;
    uint32_t m_startTick;
    std::vector<Event> m_events;
    std::vector<FakeThread*> m_threads;  // alive, not owned
    std::vector<std::string> m_deleted;
    std::vector<std::string> m_created;
    std::map<std::string, uint32_t> m_stopAsked;
    // Keeps the time limit from adding its failure again at each later step while the kernel winds
    // down.
    bool m_guardFired = false;
};

// How a fake thread behaves: its start result, how long it takes to reach STARTED after the
// start and to reach STOPPED after the stop request (kNever: it never does).
struct Behaviour {
    // A negative value makes Start fail. Any other value is handed back to the kernel, which
    // traces it as the result.
    int startResult = 1;
    // For both delays 0 means that the new state is reached within the call itself, with no step
    // of the world needed.
    uint32_t startDelayMs = 0;
    uint32_t stopDelayMs = 0;
};

// A worker (or the dispatcher) without a thread of its own: its state follows its behaviour in
// virtual time.
class FakeThread : public CWThread {
public:
    // The thread joins the world as soon as it exists, whether or not the kernel goes on to start
    // it.
    FakeThread(const char* name, World& world, Behaviour behaviour)
        : CWThread(name), m_world(world), m_behaviour(behaviour) {
        world.Register(this);
        world.NoteCreated(name);
    }
    // The CWThread part is destroyed after this body has run, so the name can still be read here.
    ~FakeThread() override { m_world.Unregister(this, GetName().str()); }

    // A failing start returns before it touches the state. Otherwise a delay of 0 gives STARTED at
    // once, and a delay of 4500 gives STARTPENDING until the first world step at least 4500 ms
    // after m_startedAt.
    int Start(unsigned) override {
        if (m_behaviour.startResult < 0) return m_behaviour.startResult;
        m_startedAt = m_world.Elapsed();
        SetState(m_behaviour.startDelayMs == 0 ? STARTED : STARTPENDING);
        return m_behaviour.startResult;
    }
    int Stop(unsigned) override {
        // Only the first request sets the time. Were it taken anew on each call, a thread with a
        // delay of 6000 ms that is asked again every 2200 ms would never reach its end.
        if (!m_stopAsked) {
            m_stopAsked = true;
            m_stopAskedAt = m_world.Elapsed();
            m_world.NoteStopAsked(GetName().str(), m_stopAskedAt);
        }
        if (m_behaviour.stopDelayMs == 0) {
            SetState(STOPPED);
        } else {
            SetState(STOPPENDING);
        }
        return 1;
    }
    // The state is read once, so a step makes at most one change. A thread asked to stop while it
    // is STARTPENDING goes on as STOPPENDING and does not become STARTED any more.
    void Advance(uint32_t now) {
        const int state = GetState();
        if (state == STARTPENDING && m_behaviour.startDelayMs != kNever &&
            now - m_startedAt >= m_behaviour.startDelayMs) {
            SetState(STARTED);
        }
        if (state == STOPPENDING && m_behaviour.stopDelayMs != kNever &&
            now - m_stopAskedAt >= m_behaviour.stopDelayMs) {
            SetState(STOPPED);
        }
    }
    // For the test's own clean-up of objects the kernel left to the process end.
    void ForceStopped() { SetState(STOPPED); }

private:
    // Must outlive the thread, because the destructor still calls into it. The tests therefore
    // declare the World before they call RunKernel.
    World& m_world;
    Behaviour m_behaviour;
    uint32_t m_startedAt = 0;
    bool m_stopAsked = false;
    uint32_t m_stopAskedAt = 0;
};

// One step: first the due events, then the thread states, then the time limit, all against a
// single reading of the clock. Events due in the same step run in the order they were added, not
// by time. It all happens inside the sleep of whoever uses the clock, so an action sees the kernel
// as it stands at that sleep.
void World::Advance() {
    const uint32_t now = Elapsed();
    for (Event& event : m_events) {
        if (!event.done && now >= event.atMs) {
            // Marked first, so that an action which sleeps on this clock, and so enters Advance
            // again, does not start itself a second time.
            event.done = true;
            event.action();
        }
    }
    // Copied after the events have run, so that changes they made to the list are in it. The copy
    // then serves both loops below, whatever happens to m_threads.
    const std::vector<FakeThread*> threads = m_threads;
    for (FakeThread* thread : threads) thread->Advance(now);
    // A kernel that does not end on its own fails the case instead of hanging the test.
    if (now > kWorldLimitMs && !m_guardFired) {
        // The signal flag asks the kernel to stop, and ForceStopped ends even the kNever threads,
        // so that KernelMain can return and the case finishes with the failure just added.
        m_guardFired = true;
        ADD_FAILURE() << "the kernel was still running after " << kWorldLimitMs << " ms";
        m_signalled = 1;
        for (FakeThread* thread : threads) thread->ForceStopped();
    }
}

// The kernel's clock: a fake clock whose sleeps move the world.
class WorldClock : public tw::platform::Clock {
public:
    time_t Now() const override { return m_fake.Now(); }
    uint32_t Tick() const override { return m_fake.Tick(); }
    // Costs no real time. A sleep of 250 ms becomes steps of 100, 100 and 50 ms, with the world
    // moved on after each; with no world set only the fake clock moves.
    void SleepMs(uint32_t ms) override {
        // Small steps, so that events and state changes happen near their time.
        while (ms > 0) {
            const uint32_t step = std::min<uint32_t>(ms, 100);
            m_fake.AdvanceMs(step);
            ms -= step;
            if (m_world != nullptr) m_world->Advance();
        }
    }
    FakeClock m_fake{1700000000, 0xFFFF0000u};  // the tick wraps during every scenario
    // Not owned. RunKernel sets it for the length of one run and puts it back to null afterwards.
    World* m_world = nullptr;
};

// ---- Fixture: a private root, registry, run folder and event sink ---------------------------

class KernelTest : public ::testing::Test {
protected:
    // The environment is set before the first registry call, because the registry's file is found
    // through TARROWIND_REGISTRY. A failed ASSERT ends the set-up, and the test body then does not
    // run.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tw-kernel-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so the string must be writable and
        // holds the real path afterwards. The folder is open to its owner alone, which the
        // credential test has to widen.
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_base = pattern;
        // The slash at the end matters: paths below the root are made by plain joining, as in
        // m_root + "Configuration".
        m_root = m_base + "/engine/";
        // Named but not created here. The stop socket, KvsTwSvcX, appears in this folder while a
        // kernel runs.
        m_run = m_base + "/run";
        m_trace = m_base + "/kernel.txt";
        fs::create_directories(m_root + "Configuration");
        fs::create_directories(m_root + "Sys/Ctrl");
        SetEnv("TARROWIND_REGISTRY", m_base + "/registry.reg");
        SetEnv("TARROWIND_DEBUGDIR", m_base + "/kvdebug");
        SetEnv("TARROWIND_RUNDIR", m_run);
        m_dbPath = m_root + "Configuration/Config.mdb";
        ASSERT_EQ(0, CTwCfgStoreSqlite::CreateDatabase(m_dbPath, "Tarrowind"));
        // The engine root in the registry is what leads the kernel to the database created above;
        // start-up cases break it on purpose.
        ASSERT_EQ(1, KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwCfgProductKey, 1));
        ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                                       m_root.c_str(), 1));
        // The "Main" value names the trace file that TraceLines reads. It stands in the registry
        // file, so a test that replaces that file loses the trace as well and must look at events
        // or standard error.
        ASSERT_EQ(1, KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwTraceKey, 1));
        ASSERT_EQ(0,
                  KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwTraceKey, "Main", m_trace.c_str(), 1));
        // The sink catches events of this process alone. A spawned kernel does not reach it, so
        // the KernelProgram tests read the child's standard error instead.
        m_oldSink = tw::platform::SetEventSink([this](const tw::platform::EventRecord& record) {
            std::lock_guard<std::mutex> guard(m_eventsMutex);
            m_events.push_back(record);
            return 0;
        });
    }

    void TearDown() override {
        // Goes first, because the sink in place captures this fixture, which is about to go.
        tw::platform::SetEventSink(m_oldSink);
        for (auto& [name, old] : m_oldEnv) {
            // No stored value means that the variable did not exist before the test. It is removed
            // then, since an empty variable is not the same as an absent one.
            if (old) {
                ::setenv(name.c_str(), old->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // With an error code remove_all does not throw on a file it cannot delete, so the clean-up
        // leaves the test's result alone.
        std::error_code ec;
        fs::remove_all(m_base, ec);
    }

    void SetEnv(const std::string& name, const std::string& value) {
        // The value found at the first call for a name is kept, so setting the same variable twice
        // does not replace what TearDown has to restore.
        if (m_oldEnv.find(name) == m_oldEnv.end()) {
            const char* old = ::getenv(name.c_str());
            m_oldEnv[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Reads the Meta record, changes its version and writes it back. The good starts use "730";
    // "729" and "731" are refused as older and newer, and an empty text stands for no version. A
    // failed ASSERT ends this helper, not the test that called it.
    void SetDatabaseVersion(const char* version) {
        CTwCfgStoreSqlite admin(m_dbPath);
        TwCfgRecordPtr meta;
        ASSERT_EQ(0, admin.GetRecord(TwCfgKind::Meta, "1", meta));
        ASSERT_TRUE(meta->SetText(TwMetaProp::Version, version));
        ASSERT_EQ(0, admin.PutRecord(TwCfgKind::Meta, *meta));
    }

    // Reads the file afresh at each call, so lines traced since the last call are seen. A missing
    // file gives an empty list, not a failure.
    std::vector<std::string> TraceLines() const {
        std::ifstream in(m_trace);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    // Compares whole lines. "[K] Dispatcher stopped" and "[K] Dispatcher stopped." are two
    // different traces of the kernel, and a search for a part would mix them up.
    bool Traced(const std::string& line) const {
        const std::vector<std::string> lines = TraceLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The lines from the first that equals from (inclusive) to the end.
    std::vector<std::string> TraceFrom(const std::string& from) const {
        const std::vector<std::string> lines = TraceLines();
        // When the line is absent both iterators are the end, and the result is an empty list that
        // fails the comparison with the expected lines.
        auto it = std::find(lines.begin(), lines.end(), from);
        return std::vector<std::string>(it, lines.end());
    }
    // Returns copies made under the lock and checks the source of each record on the way. The list
    // is not emptied, so a test with several runs has to clear m_events itself.
    std::vector<std::string> EventMessages() {
        std::lock_guard<std::mutex> guard(m_eventsMutex);
        std::vector<std::string> out;
        for (const auto& record : m_events) {
            EXPECT_EQ(kKernelEventSource, record.source);
            out.push_back(record.message);
        }
        return out;
    }

    std::string m_base;
    std::string m_root;
    std::string m_run;
    std::string m_trace;
    std::string m_dbPath;
    std::map<std::string, std::optional<std::string>> m_oldEnv;
    tw::platform::EventSink m_oldSink;
    std::mutex m_eventsMutex;  // guards m_events (the sink may be called from any thread)
    std::vector<tw::platform::EventRecord> m_events;
};

// ---- One run of the kernel in a world --------------------------------------------------------

struct RunSetup {
    std::map<TwThreadCountKind, int32_t> counts;   // kinds not named count 0
    std::set<TwThreadCountKind> unavailableKinds;  // counted, but without a class
    int queueSlots = 5;                            // slots 0..n-1 have a class
    bool dispatcher = true;
    Behaviour worker;  // every worker not named below
    // Holds for the dispatcher unless named has an entry for "CWThreadDispatcher", which would
    // win.
    Behaviour dispatcherBehaviour;
    std::map<std::string, Behaviour> named;  // by thread name
};

// The defaults stand for things that did not happen: -1 for a value never set, null for a
// dispatcher that was never made.
struct RunResult {
    int mainResult = -1;  // what KernelMain returned
    bool exited = false;
    int exitCode = -1;
    // In the order in which the kernel hands the objects over: check threads, the dispatcher,
    // queue threads.
    std::vector<std::string> leftToProcessEnd;
    uint32_t endMs = 0;
    int restartSeenByLogging = -1;
    // The tables as the dispatcher's factory received them. After the run they may be compared
    // with null but not read, since the kernel object is gone by then.
    CWThread** dispatcherChecks = nullptr;
    CWThread** dispatcherQueues = nullptr;
};

// Starts from the real context and replaces the clock, the thread factories, the thread counts,
// the stop signal and the process end. The rest stays real, so configuration, atoms and the stop
// socket work on the fixture's folders. The replacements hold references to result, setup and
// world, so these must live until the kernel of the inner block is destroyed.
RunResult RunKernel(WorldClock& clock, World& world, const RunSetup& setup, int bRestart,
                    std::function<void(CKvsTwKrn&)> beforeMain = nullptr) {
    RunResult result;
    clock.m_world = &world;
    KernelContext context = KernelRealContext();
    context.Clock = &clock;
    // A behaviour given for the thread's own name wins over the general one.
    auto behaviourOf = [&setup](const std::string& name, const Behaviour& fallback) {
        auto it = setup.named.find(name);
        return it != setup.named.end() ? it->second : fallback;
    };
    for (int slot = 0; slot < kKernelQueueThreadCount; ++slot) {
        // A null factory is how a context says that a slot has no class. It also clears what the
        // real context had put there.
        context.QueueThreads[slot] = nullptr;
        if (slot >= setup.queueSlots) continue;
        // The slot is captured by value, because the factory is called later, inside KernelMain,
        // when the loop variable no longer exists.
        context.QueueThreads[slot] = [&, slot](int restart) -> std::unique_ptr<CWThread> {
            if (slot == static_cast<int>(KernelQueueSlot::Logging)) {
                result.restartSeenByLogging = restart;
            }
            const std::string name = kKernelQueueSlotNames[slot];
            return std::make_unique<FakeThread>(name.c_str(), world,
                                                behaviourOf(name, setup.worker));
        };
    }
    context.Dispatcher = nullptr;
    if (setup.dispatcher) {
        context.Dispatcher = [&](int, CWThread** checks, CWThread** queues) {
            result.dispatcherChecks = checks;
            result.dispatcherQueues = queues;
            return std::unique_ptr<CKvcThread>(std::make_unique<FakeThread>(
                "CWThreadDispatcher", world,
                behaviourOf("CWThreadDispatcher", setup.dispatcherBehaviour)));
        };
    }
    for (int kind = 0; kind < kKernelCheckKindCount; ++kind) {
        context.CheckThreads[kind] = nullptr;
        // ThreadCount still reports the count of such a kind. The kernel therefore meets a kind
        // that asks for threads but has no class, and must trace and skip it.
        if (setup.unavailableKinds.count(kKernelCheckKinds[kind].Count) != 0) continue;
        context.CheckThreads[kind] = [&](int, const char* name) -> std::unique_ptr<CWThread> {
            return std::make_unique<FakeThread>(name, world, behaviourOf(name, setup.worker));
        };
    }
    // Replaces the configured counts, so a scenario gets the check threads it names and no others.
    context.ThreadCount = [&setup](TwThreadCountKind kind) {
        auto it = setup.counts.find(kind);
        return it != setup.counts.end() ? it->second : 0;
    };
    context.StopSignalled = [&world] { return world.m_signalled; };
    // Returns to the kernel, so that KernelMain's own result can be checked beside the exit code.
    // The cast below holds because the factories above make nothing but FakeThread objects. The
    // objects are freed after the loop, which puts them behind the kernel's own deletions in
    // World::Deleted.
    context.ExitProcess = [&](int code, std::vector<std::unique_ptr<CKvcThread>> running) {
        result.exited = true;
        result.exitCode = code;
        for (auto& thread : running) {
            result.leftToProcessEnd.push_back(thread->GetName().str());
            // The test plays the process end: the objects may go now.
            static_cast<FakeThread*>(thread.get())->ForceStopped();
        }
    };
    {
        // The block destroys the kernel while the clock still has its world, in case the clean-up
        // sleeps, and before the end time is read.
        CKvsTwKrn kernel(context, bRestart);
        if (beforeMain) beforeMain(kernel);
        result.mainResult = kernel.KernelMain();
    }
    result.endMs = world.Elapsed();
    clock.m_world = nullptr;
    return result;
}

// ---- Command line ----------------------------------------------------------------------------

TEST(KernelCommandLine, RestartFlag) {
    struct Case {
        const char* behaviour;
        const char* line;
        int restart;
    };
    const Case cases[] = {
        {"no command line", nullptr, 0},
        {"empty", "", 0},
        {"the restart word", "-restart", 1},
        {"capitals with blanks around", "  -RESTART \t", 1},
        {"followed by a further word", "-restart now", 0},
        {"another word", "-start", 0},
        {"without the dash", "restart", 0},
        {"twice", "-restart -restart", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(c.restart, KernelParseCommandLine(c.line));
    }
}

// Checks the event chosen for each failure code of opening the configuration, and that the event
// has a text to show.
TEST(KernelEvents, EveryOpenCodeHasItsEvent) {
    struct Case {
        int32_t code;
        uint32_t event;
    };
    const Case cases[] = {
        {25200, 0xC000000C}, {25201, 0xC000000D}, {25205, 0xC0000011}, {25206, 0xC000000F},
        {25207, 0xC0000010}, {25209, 0xC0000012}, {25004, 0xC0000013}, {-1, 0xC0000013},
    };
    std::set<std::string> texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.event, KernelConfigEventId(c.code));
        EXPECT_STRNE("", KernelEventText(c.event));
        texts.insert(KernelEventText(c.event));
    }
    // Eight codes give seven texts, because 25004 and -1 share the event 0xC0000013.
    EXPECT_EQ(7u, texts.size()) << "each event its own text";
}

// ---- Scenarios in virtual time ---------------------------------------------------------------

// Virtual time of the standard run (one dispatcher, no script delay): the start-up takes the
// dispatcher's 1000 ms, the first main-loop round 200 + 2000 ms; the 20-second hold counts from
// the first monitor call. Rounds last 2200 ms without a message, 2000 ms with one.
constexpr uint32_t kFirstMonitorMs = 1000 + 2200;

using KernelScenario = KernelTest;

// Sends the stop command at a chosen virtual time and checks when the check threads are first
// asked to stop, how long the run then lasts, what is traced, and which thread objects the kernel
// deletes itself or leaves to the process end.
TEST_F(KernelScenario, StopWindowsAndTeardown) {
    struct Case {
        const char* behaviour;
        RunSetup setup;
        uint32_t stopAtMs;  // 100 over the socket
        // The jump, in seconds, changes the wall clock. Scenario times count ticks, and the
        // expected times are those of a run without a jump, so a wait measured by the wall clock
        // would show up here.
        std::optional<uint32_t> wallJumpAtMs;
        time_t wallJump = 0;
        // The first stop request to the check threads falls in (min, max].
        uint32_t stopBeginMinMs;
        // A stop at 5000 ms has the window from 23200 to 25200 ms: the first monitor call at 3200
        // ms plus the hold of 20000, then up to 2000 more. A stop at 40000 ms has two rounds of
        // 2200 ms, up to 44400.
        uint32_t stopBeginMaxMs;
        // 5200 is the wait of 3000 ms for the dispatcher and one round of 2200 ms in which all
        // threads are found stopped.
        uint32_t endAfterStopBeginMs;           // when the kernel's run ends
        std::vector<std::string> stillRunning;  // left to the process end, _exit
        std::vector<std::string>
            stopPhase;  // the trace lines from "[K] Stopping CWThreadCheck[0]..."
    };
    RunSetup two;
    two.counts = {{TwThreadCountKind::Win32, 1}, {TwThreadCountKind::Icmp, 1}};
    // One check thread takes the stop request and never ends, while the other threads stop at
    // once.
    RunSetup stuck = two;
    stuck.named["CWThreadCheckIpIcmp000"] = Behaviour{1, 0, kNever};
    // 6000 ms falls between the end of the first round after the request, at 5200 ms, and the end
    // of the next, at 7400 ms, so the run needs exactly one round more.
    RunSetup slowDispatcher = two;
    slowDispatcher.dispatcherBehaviour = Behaviour{1, 0, 6000};
    RunSetup stuckDispatcher = two;
    stuckDispatcher.dispatcherBehaviour = Behaviour{1, 0, kNever};

    // The whole trace of a clean stop. The wait for the dispatcher is six holds of 500 ms, 3000 ms
    // in all, and the queue threads are asked only after it. Objects are deleted in the order
    // check threads, dispatcher, queue threads.
    const std::vector<std::string> twoRounds = {
        "[K] Stopping CWThreadCheck[0]...",
        "[K] Stopping CWThreadCheck[1]...",
        "[K] Stopping CWThreadDispatcher...",
        "[K] Hold for 500 msecs to allow Dispatcher to stop",
        "[K] Hold for 500 msecs to allow Dispatcher to stop",
        "[K] Hold for 500 msecs to allow Dispatcher to stop",
        "[K] Hold for 500 msecs to allow Dispatcher to stop",
        "[K] Hold for 500 msecs to allow Dispatcher to stop",
        "[K] Hold for 500 msecs to allow Dispatcher to stop",
        "[K] Dispatcher stopped.",
        "[K] Stopping CWThreadMQ[0]...",
        "[K] Stopping CWThreadMQ[1]...",
        "[K] Stopping CWThreadMQ[2]...",
        "[K] Stopping CWThreadMQ[3]...",
        "[K] Stopping CWThreadMQ[4]...",
        "[K] Dispatcher stopped",
        "[K] All threads stopped.",
        "[K] Service STOPPED.",
        "[K] Deleting CWThreadCheck threads...",
        "[K] Deleting CWThreadCheck threads finished.",
        "[K] Deleting CWThreadDispatcher thread...",
        "[K] Deleting CWThreadDispatcher finished.",
        "[K] Deleting CWThreadMQ threads...",
        "[K] Deleting CWThreadMQ threads finished.",
        "[K] WSA cleaned.",
        "[K] Configuration uninitialized.",
        "[K] Finished.",
    };
    // The first 15 lines end with "Stopping CWThreadMQ[4]..." and are the same whether or not the
    // threads then end.
    std::vector<std::string> giveUp(twoRounds.begin(), twoRounds.begin() + 15);
    giveUp.push_back("[K] Dispatcher stopped");
    // Rounds end 5200, 7400, 9600, 11800 and 14000 ms after the request with a thread still
    // running, which gives the five pairs of lines. The next ends at 16200 ms, past the limit of
    // 15 s, and there the kernel gives up.
    for (int i = 0; i < 5; ++i) {
        giveUp.push_back("[K] One or more threads still running...");
        giveUp.push_back("[K] Dispatcher stopped");
    }
    // After giving up, the kernel reports the threads one by one. The dispatcher has stopped, yet
    // its object is left to the process end together with the check thread that still runs, while
    // the queue threads' objects are deleted.
    for (const char* line : {"[K] Dispatcher stopped.",
                             "[K] CWThreadMQ[0] stopped.",
                             "[K] CWThreadMQ[1] stopped.",
                             "[K] CWThreadMQ[2] stopped.",
                             "[K] CWThreadMQ[3] stopped.",
                             "[K] CWThreadMQ[4] stopped.",
                             "[K] CWThreadCheck[0] stopped.",
                             "[K] CWThreadCheck[1] still running...",
                             "[K] Service STOPPED.",
                             "[K] Deleting CWThreadCheck threads...",
                             "[K] CWThreadCheck[1] left to the process end.",
                             "[K] Deleting CWThreadCheck threads finished.",
                             "[K] Deleting CWThreadDispatcher thread...",
                             "[K] CWThreadDispatcher left to the process end.",
                             "[K] Deleting CWThreadDispatcher finished.",
                             "[K] Deleting CWThreadMQ threads...",
                             "[K] Deleting CWThreadMQ threads finished.",
                             "[K] WSA cleaned.",
                             "[K] Configuration uninitialized.",
                             "[K] Finished."}) {
        giveUp.push_back(line);
    }

    // An empty stopPhase leaves the trace unchecked, and wallJump counts only where wallJumpAtMs
    // is set. A jump at 6000 ms lies within the 20 s hold; one at 46000 ms lies within the 15 s
    // limit, as the stop begins by 44400. 3600 seconds exceed both spans.
    const Case cases[] = {
        {"a stop within the first 20 s is held back until the hold is over",
         two,
         5000,
         std::nullopt,
         0,
         kFirstMonitorMs + 20000,
         kFirstMonitorMs + 22000,
         5200,
         {},
         twoRounds},
        {"a stop after the hold: every thread stops at once, two monitor rounds",
         two,
         40000,
         std::nullopt,
         0,
         40000,
         40000 + 4400,
         5200,
         {},
         twoRounds},
        {"the wall clock jumping forward does not shorten the hold",
         two,
         5000,
         6000,
         3600,
         kFirstMonitorMs + 20000,
         kFirstMonitorMs + 22000,
         5200,
         {},
         {}},
        {"the wall clock jumping back does not skip the hold",
         two,
         5000,
         6000,
         -3600,
         kFirstMonitorMs + 20000,
         kFirstMonitorMs + 22000,
         5200,
         {},
         {}},
        {"a thread that never stops: give-up after 15 s, left running, _exit",
         stuck,
         40000,
         std::nullopt,
         0,
         40000,
         40000 + 4400,
         16200,
         {"CWThreadCheckIpIcmp000", "CWThreadDispatcher"},
         giveUp},
        {"the wall clock jumping back does not lengthen the 15 s",
         stuck,
         40000,
         46000,
         -3600,
         40000,
         40000 + 4400,
         16200,
         {"CWThreadCheckIpIcmp000", "CWThreadDispatcher"},
         {}},
        {"the wall clock jumping forward does not cut the 15 s short",
         stuck,
         40000,
         46000,
         3600,
         40000,
         40000 + 4400,
         16200,
         {"CWThreadCheckIpIcmp000", "CWThreadDispatcher"},
         {}},
        {"a dispatcher slower than the hold is stopped in the third round",
         slowDispatcher,
         40000,
         std::nullopt,
         0,
         40000,
         40000 + 4400,
         5200 + 2200,
         {},
         {}},
        {"a dispatcher that never stops keeps every thread object alive",
         stuckDispatcher,
         40000,
         std::nullopt,
         0,
         40000,
         40000 + 4400,
         16200,
         {"CWThreadCheckWin32000", "CWThreadCheckIpIcmp000", "CWThreadDispatcher",
          "CWThreadMQWebInterface", "CWThreadMQSmsPager", "CWThreadMQMsn", "CWThreadMQMisc",
          "CWThreadMQLogging"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Without this, lines of the case before could satisfy Traced, and TraceFrom would begin
        // at the first stop phase in the file.
        fs::remove(m_trace);
        WorldClock clock;
        World world(clock.m_fake);
        world.At(c.stopAtMs, [] {
            EXPECT_EQ(0, tw::platform::SendStopCommand(tw::platform::kStopCommandStop));
        });
        if (c.wallJumpAtMs) {
            world.At(*c.wallJumpAtMs,
                     [&clock, &c] { clock.m_fake.SetNow(clock.m_fake.Now() + c.wallJump); });
        }
        const RunResult run = RunKernel(clock, world, c.setup, 0);

        // Win32 comes first among the check kinds of these setups, so the request to its thread
        // marks the beginning of the stop phase.
        const std::optional<uint32_t> stopBegin = world.StopAskedAt("CWThreadCheckWin32000");
        ASSERT_TRUE(stopBegin.has_value());
        EXPECT_GT(*stopBegin, c.stopBeginMinMs);
        EXPECT_LE(*stopBegin, c.stopBeginMaxMs);
        EXPECT_EQ(c.endAfterStopBeginMs, run.endMs - *stopBegin);
        // The kernel takes the way through ExitProcess exactly when it leaves thread objects
        // behind; otherwise KernelMain simply returns.
        EXPECT_EQ(!c.stillRunning.empty(), run.exited);
        if (run.exited) {
            EXPECT_EQ(0, run.exitCode);
        }
        std::vector<std::string> left = run.leftToProcessEnd;
        EXPECT_EQ(c.stillRunning, left);
        // Only objects whose thread had ended were deleted by the kernel.
        for (const std::string& name : c.stillRunning) {
            // With 8 threads created and 2 left, the kernel's own deletions take the positions 0
            // to 5. A thread that was left must therefore stand at position 6 or later.
            const auto& deleted = world.Deleted();
            const auto at = std::find(deleted.begin(), deleted.end(), name);
            ASSERT_NE(deleted.end(), at);
            EXPECT_GE(static_cast<size_t>(at - deleted.begin()),
                      world.Created().size() - c.stillRunning.size())
                << name << " was deleted by the kernel, not at the process end";
        }
        EXPECT_TRUE(Traced("[K] Service RUNNING."));
        EXPECT_TRUE(Traced("[K] Finished."));
        if (!c.stopPhase.empty()) {
            EXPECT_EQ(c.stopPhase, TraceFrom("[K] Stopping CWThreadCheck[0]..."));
        }
        EXPECT_FALSE(fs::exists(m_run + "/KvsTwSvcX")) << "the socket goes with the kernel";
        // The OK atom stays; the next start deletes it.
        CTwExeCompletion completion(kKernelProgramFileName, "test");
        EXPECT_EQ(1, completion.IsOkAtomSet());
        EXPECT_EQ(0, completion.IsErrAtomSet());
        EXPECT_TRUE(EventMessages().empty());
    }
}

// With T as the time of the request, the check thread stops at T+1000 and the dispatcher at
// T+3500, just after its hold has ended. The queue threads, asked at T+3000, stop at T+4000. All
// have stopped when the round ends at T+5200, so nothing is left to the process end.
TEST_F(KernelScenario, TheStopRequestReachesEveryThreadAfterTheHold) {
    RunSetup setup;
    setup.counts = {{TwThreadCountKind::Win32, 1}};
    setup.worker = Behaviour{1, 0, 1000};               // stops a second after being asked
    setup.dispatcherBehaviour = Behaviour{1, 0, 3500};  // longer than the 3-second hold
    WorldClock clock;
    World world(clock.m_fake);
    // This is before the first monitor call at 3200 ms, so the request has to be kept through the
    // whole 20 s hold and not lost.
    world.At(3000, [] { tw::platform::SendStopCommand(tw::platform::kStopCommandStop); });
    const RunResult run = RunKernel(clock, world, setup, 0);
    EXPECT_FALSE(run.exited);
    const std::optional<uint32_t> checkAt = world.StopAskedAt("CWThreadCheckWin32000");
    ASSERT_TRUE(checkAt.has_value());
    EXPECT_GT(*checkAt, kFirstMonitorMs + 20000);
    EXPECT_LE(*checkAt, kFirstMonitorMs + 22000);
    // Check threads, then the dispatcher, then after its 3-second hold the queue threads.
    EXPECT_EQ(checkAt, world.StopAskedAt("CWThreadDispatcher"));
    for (const char* slot : kKernelQueueSlotNames) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(std::optional<uint32_t>(*checkAt + 3000), world.StopAskedAt(slot));
    }
    EXPECT_TRUE(Traced("[K] Dispatcher not stopped."));
    EXPECT_TRUE(Traced("[K] All threads stopped."));
    EXPECT_EQ(*checkAt + 5200, run.endMs);
}

// Checks which check threads are started, at which positions and under which names, and what
// happens to kinds, slots and a dispatcher without a class.
TEST_F(KernelScenario, StartUpOrderPositionsAndNames) {
    struct Case {
        const char* behaviour;
        RunSetup setup;
        std::vector<std::string> startLines;  // every "[K] Start CWThreadCheck" line
        std::vector<std::string> otherLines;  // traced as well
        size_t checkThreads;
    };
    RunSetup shifted;
    shifted.counts = {{TwThreadCountKind::Win32, 0},
                      {TwThreadCountKind::VBScript, 2},
                      {TwThreadCountKind::Icmp, 1},
                      {TwThreadCountKind::MailRoundRobin, 1}};
    // The same counts, but VBScript has no class, so Icmp moves up to position 0. With three queue
    // slots the slots 3 and 4 have no class, and there is no dispatcher either.
    RunSetup unavailable = shifted;
    unavailable.unavailableKinds = {TwThreadCountKind::VBScript};
    unavailable.queueSlots = 3;
    unavailable.dispatcher = false;
    // Asks for 301 threads. The table takes 256: 100 of Win32, 100 of VBScript and 56 of
    // PowerShell, up to index 55, so that Ftp gets none.
    RunSetup full;
    full.counts = {{TwThreadCountKind::Win32, 100},
                   {TwThreadCountKind::VBScript, 100},
                   {TwThreadCountKind::PowerShell, 100},
                   {TwThreadCountKind::Ftp, 1}};

    std::vector<std::string> fullLines;
    for (int i = 0; i < 100; ++i) {
        char line[128];
        // The first index is the position among all check threads, the second the index within the
        // kind. %02d is a least width, so position 100 is written in full as 100.
        std::snprintf(line, sizeof line,
                      "[K] Start CWThreadCheck[%02d]: CWThreadCheckWin32[%02d], result: 1", i, i);
        fullLines.push_back(line);
    }
    for (int i = 0; i < 100; ++i) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "[K] Start CWThreadCheck[%02d]: CWThreadCheckVbScript[%02d], result: 1",
                      100 + i, i);
        fullLines.push_back(line);
    }
    for (int i = 0; i < 56; ++i) {
        char line[128];
        // The width of the second index differs by kind: PowerShell is traced as [5] where Win32
        // is traced as [05]. The expected lines have to follow this.
        std::snprintf(line, sizeof line,
                      "[K] Start CWThreadCheck[%02d]: CWThreadCheckPowerShell[%d], result: 1",
                      200 + i, i);
        fullLines.push_back(line);
    }

    const Case cases[] = {
        {"a count of 0 shifts the later kinds down",
         shifted,
         {"[K] Start CWThreadCheck[00]: CWThreadCheckVbScript[00], result: 1",
          "[K] Start CWThreadCheck[01]: CWThreadCheckVbScript[01], result: 1",
          "[K] Start CWThreadCheck[02]: CWThreadCheckIpIcmp[0], result: 1",
          "[K] Start CWThreadCheck[03]: CWThreadCheckMailRoundRobin[0], result: 1"},
         {"[K] Start CWThreadMQ[0], result: 1", "[K] Start CWThreadMQ[4], result: 1",
          "[K] Query CWThreadMQ[4]: [Started]", "[K] Start CWThreadDispatcher, result: 1"},
         4},
        {"kinds and slots without a class are traced and skipped",
         unavailable,
         {"[K] Start CWThreadCheck[00]: CWThreadCheckIpIcmp[0], result: 1",
          "[K] Start CWThreadCheck[01]: CWThreadCheckMailRoundRobin[0], result: 1"},
         {"[K] CWThreadCheckVbScript not available: 2 thread(s) not started.",
          "[K] CWThreadMQ[3]: CWThreadMQMisc not available.",
          "[K] CWThreadMQ[4]: CWThreadMQLogging not available.",
          "[K] CWThreadDispatcher not available."},
         2},
        {"no more than 256 check threads", full, fullLines, {}, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        fs::remove(m_trace);
        WorldClock clock;
        World world(clock.m_fake);
        // The hold ends at about 23200 ms, so a stop at 30000 ms is not held back and the run
        // stays short.
        world.At(30000, [] { tw::platform::SendStopCommand(tw::platform::kStopCommandStop); });
        const RunResult run = RunKernel(clock, world, c.setup, 1);
        std::vector<std::string> startLines;
        for (const std::string& line : TraceLines()) {
            // rfind with position 0 tests for a prefix. The start lines of the queue threads and
            // the dispatcher do not match it.
            if (line.rfind("[K] Start CWThreadCheck", 0) == 0) startLines.push_back(line);
        }
        EXPECT_EQ(c.startLines, startLines);
        for (const std::string& line : c.otherLines) EXPECT_TRUE(Traced(line)) << line;
        size_t checks = 0;
        for (const std::string& name : world.Created()) {
            if (name.rfind("CWThreadCheck", 0) == 0) ++checks;
        }
        EXPECT_EQ(c.checkThreads, checks);
        EXPECT_FALSE(run.exited);
        // On a clean run the kernel deletes every object it had made, those of the queue and the
        // dispatcher included.
        EXPECT_EQ(world.Created().size(), world.Deleted().size());
        EXPECT_TRUE(Traced("[K] Service RUNNING."));
    }
    // Thread names carry the index within the kind in three digits.
    RunSetup names;
    names.counts = {{TwThreadCountKind::WinSock, 2}};
    WorldClock clock;
    World world(clock.m_fake);
    world.At(30000, [] { tw::platform::SendStopCommand(tw::platform::kStopCommandStop); });
    const RunResult run = RunKernel(clock, world, names, 1);
    // Gives the order of creation too: the queue threads, then the dispatcher object, then the
    // check threads.
    const std::vector<std::string> expected = {
        "CWThreadMQWebInterface",   "CWThreadMQSmsPager",      "CWThreadMQMsn",
        "CWThreadMQMisc",           "CWThreadMQLogging",       "CWThreadDispatcher",
        "CWThreadCheckIpSocket000", "CWThreadCheckIpSocket001"};
    EXPECT_EQ(expected, world.Created());
    // Shows that the restart flag given to the kernel's constructor reaches the factory of the
    // logging thread.
    EXPECT_EQ(1, run.restartSeenByLogging);
}

// Reads the kernel's thread tables in the middle of a run and checks that they hold the check
// threads from position 0 and the queue threads in their slots.
TEST_F(KernelScenario, TheDispatcherBorrowsTheTablesTheKernelFills) {
    RunSetup setup;
    setup.counts = {{TwThreadCountKind::Http, 2}};
    WorldClock clock;
    World world(clock.m_fake);
    std::vector<std::string> seen;
    world.At(30000, [] { tw::platform::SendStopCommand(tw::platform::kStopCommandStop); });
    // The kernel object is made inside RunKernel, so beforeMain is where the test can get hold of
    // it. The event below runs within KernelMain, while that reference is still valid.
    const RunResult run = RunKernel(clock, world, setup, 0, [&](CKvsTwKrn& kernel) {
        world.At(10000, [&seen, &kernel] {
            // The check table ends at its first null entry. The queue table has a fixed size and
            // may have gaps, so its slots are tested one by one.
            for (int i = 0; kernel.GetCheckThreads()[i] != nullptr; ++i) {
                seen.push_back(kernel.GetCheckThreads()[i]->GetName().str());
            }
            for (int i = 0; i < kKernelQueueTableSize; ++i) {
                if (kernel.GetQueueThreads()[i] != nullptr) {
                    seen.push_back(kernel.GetQueueThreads()[i]->GetName().str());
                }
            }
        });
    });
    const std::vector<std::string> expected = {"CWThreadCheckHttpSite000",
                                               "CWThreadCheckHttpSite001",
                                               "CWThreadMQWebInterface",
                                               "CWThreadMQSmsPager",
                                               "CWThreadMQMsn",
                                               "CWThreadMQMisc",
                                               "CWThreadMQLogging"};
    EXPECT_EQ(expected, seen);
    EXPECT_NE(nullptr, run.dispatcherChecks);
    EXPECT_NE(nullptr, run.dispatcherQueues);
    EXPECT_EQ(0, run.restartSeenByLogging);
}

// Lets the start-up fail at one point after another and checks the ERR atom, the single event, the
// trace, the exit status and the threads that were already there.
TEST_F(KernelScenario, StartUpFailures) {
    struct Case {
        const char* behaviour;
        RunSetup setup;
        const char* version;  // of the configuration database
        std::vector<std::string> lines;
        std::string event;
        // Objects made, including one whose start failed. It shows how far the start-up came.
        size_t created;
        std::vector<std::string> left;
    };
    RunSetup base;
    base.counts = {{TwThreadCountKind::Win32, 2}};
    // The failing thread is in slot 2. Three objects are made, and two are left, because the one
    // that did not start is not handed to the process end.
    RunSetup queueFails = base;
    queueFails.named["CWThreadMQMsn"] = Behaviour{-1, 0, 0};
    // This thread stays STARTPENDING. All five queue threads exist when the 5 s run out, and
    // neither the dispatcher nor a check thread has been made.
    RunSetup queueSlow = base;
    queueSlow.named["CWThreadMQMisc"] = Behaviour{1, kNever, 0};
    RunSetup queueLate = base;
    queueLate.named["CWThreadMQMisc"] = Behaviour{1, 4500, 0};
    // The second check thread fails. Of the 8 objects 7 are left: the first check thread, the
    // dispatcher and the five queue threads.
    RunSetup checkFails = base;
    checkFails.named["CWThreadCheckWin32001"] = Behaviour{-1, 0, 0};
    // The dispatcher object is made before the check threads but started after them. When its
    // start fails, all 8 objects exist and all are left, its own included.
    RunSetup dispatcherFails = base;
    dispatcherFails.dispatcherBehaviour = Behaviour{-1, 0, 0};

    // A configuration failure carries the catalogue's text of the code.
    const auto configEvent = [](uint32_t id, long code) {
        // Builds the expected message from the event's text and the catalogue's text, so the test
        // does not repeat the wording of either.
        CKvcString reason;
        KvcDescribeErrorWithCode(code, reason);
        return std::string(KernelEventText(id)) + ": " + reason.c_str();
    };
    const std::string startText = KernelEventText(EVT_KRN_THREAD_START_FAILED);
    const Case cases[] = {
        {"no database version: ERR atom, its event, no thread",
         base,
         "",
         {"[K] Initializing configuration ready, result: 25205"},
         configEvent(EVT_KRN_CONFIG_DB_NO_VERSION, 25205),
         0,
         {}},
        {"an older database",
         base,
         "729",
         {"[K] Initializing configuration ready, result: 25207"},
         configEvent(EVT_KRN_CONFIG_DB_OLDER, 25207),
         0,
         {}},
        {"a queue thread that does not start",
         queueFails,
         "730",
         {"[K] Start CWThreadMQ[2], result: -1"},
         startText + ": g_pCWThreadMQ",
         3,
         {"CWThreadMQWebInterface", "CWThreadMQSmsPager"}},
        {"a queue thread not running after 5 s",
         queueSlow,
         "730",
         {"[K] Query CWThreadMQ[3]: [Not started]",
          "[K] Failed to start one or more CWThreadMQ threads"},
         startText,
         5,
         {"CWThreadMQWebInterface", "CWThreadMQSmsPager", "CWThreadMQMsn", "CWThreadMQMisc",
          "CWThreadMQLogging"}},
        {"a check thread that does not start",
         checkFails,
         "730",
         {"[K] Start CWThreadCheck[01]: CWThreadCheckWin32[01], result: -1"},
         startText + ": g_pCWThreadCheck",
         8,
         {"CWThreadCheckWin32000", "CWThreadDispatcher", "CWThreadMQWebInterface",
          "CWThreadMQSmsPager", "CWThreadMQMsn", "CWThreadMQMisc", "CWThreadMQLogging"}},
        {"the dispatcher does not start",
         dispatcherFails,
         "730",
         {"[K] Start CWThreadDispatcher, result: -1"},
         startText + ": CWThreadDispatcher",
         8,
         {"CWThreadCheckWin32000", "CWThreadCheckWin32001", "CWThreadDispatcher",
          "CWThreadMQWebInterface", "CWThreadMQSmsPager", "CWThreadMQMsn", "CWThreadMQMisc",
          "CWThreadMQLogging"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        fs::remove(m_trace);
        {
            std::lock_guard<std::mutex> guard(m_eventsMutex);
            // The sink goes on collecting through the whole test, so the events of the case before
            // have to go before one event can be expected.
            m_events.clear();
        }
        SetDatabaseVersion(c.version);
        // Atoms of an earlier run are deleted first.
        CTwExeCompletion completion(kKernelProgramFileName, "test");
        ASSERT_EQ(0, completion.AddOkAtom());
        WorldClock clock;
        World world(clock.m_fake);
        const RunResult run = RunKernel(clock, world, c.setup, 0);
        EXPECT_EQ(0, completion.IsOkAtomSet());
        EXPECT_EQ(1, completion.IsErrAtomSet());
        // Compares the complete list, so a second event for the same failure would fail the case
        // too.
        EXPECT_EQ(std::vector<std::string>{c.event}, EventMessages());
        for (const std::string& line : c.lines) EXPECT_TRUE(Traced(line)) << line;
        EXPECT_FALSE(Traced("[K] Service RUNNING."));
        EXPECT_FALSE(Traced("[K] Service STOPPED."));
        EXPECT_EQ(c.created, world.Created().size());
        // Threads already started are neither stopped nor deleted: they end with the process.
        EXPECT_EQ(c.left, run.leftToProcessEnd);
        // A configuration failure comes before there is any thread, and KernelMain just returns.
        // Once threads exist the kernel ends through ExitProcess.
        EXPECT_EQ(!c.left.empty(), run.exited);
        // The process's exit status says that the kernel did not start, on either way out.
        EXPECT_EQ(kKernelExitStartUpFailed, run.mainResult);
        if (run.exited) {
            EXPECT_EQ(kKernelExitStartUpFailed, run.exitCode);
        }
        for (const char* line :
             {"[K] WSA cleaned.", "[K] Configuration uninitialized.", "[K] Finished."}) {
            EXPECT_TRUE(Traced(line)) << line;
        }
        // Takes away the ERR atom of this case. If it stayed, the next case would find one even if
        // its own start had set none.
        ASSERT_EQ(0, completion.DeleteAtoms());
    }
    // A queue thread that needs 4.5 s is still waited for.
    SetDatabaseVersion("730");
    RunSetup late = base;
    // 4500 ms lies under the limit of 5 s at which the case with the queue thread that is never
    // running gives up.
    late.named["CWThreadMQMisc"] = Behaviour{1, 4500, 0};
    WorldClock clock;
    World world(clock.m_fake);
    world.At(30000, [] { tw::platform::SendStopCommand(tw::platform::kStopCommandStop); });
    fs::remove(m_trace);
    const RunResult run = RunKernel(clock, world, late, 0);
    EXPECT_TRUE(Traced("[K] Service RUNNING."));
    EXPECT_FALSE(run.exited);
    EXPECT_EQ(0, run.mainResult);
}

// A file named as the registry that is no store: the start fails with an event that names the
// file, and the file stays as it was.
TEST_F(KernelScenario, ARegistryFileThatIsNoStoreIsNamedAndKept) {
    const std::string registry = m_base + "/registry.reg";
    const std::string hosts = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n";
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the kernel opens it. It also replaces the trace setting, which is why this test looks
    // at the events and not at the trace.
    std::ofstream(registry, std::ios::binary | std::ios::trunc) << hosts;
    RunSetup setup;
    setup.counts = {{TwThreadCountKind::Win32, 2}};
    WorldClock clock;
    World world(clock.m_fake);
    // No stop is planned: the kernel has to end on its own, or the world's time limit fails the
    // case.
    const RunResult run = RunKernel(clock, world, setup, 0);
    EXPECT_TRUE(world.Created().empty());
    EXPECT_EQ(std::vector<std::string>{std::string(KernelEventText(EVT_KRN_ROOT_EMPTY)) +
                                       ": the registry file " + registry +
                                       " does not begin with \"REGEDIT4\"; it is left as it is"},
              EventMessages());
    std::ifstream in(registry, std::ios::binary);
    // The file must be the same byte for byte, which shows that the kernel did not turn it into a
    // new registry.
    EXPECT_EQ(hosts, std::string(std::istreambuf_iterator<char>(in), {}));
}

// A stop command from another user must be refused, the close command must take the socket away,
// and the signal must still work after that. The three steps come at 30000, 40000 and 60000 ms,
// after the hold has ended.
TEST_F(KernelScenario, OnlyRootAndTheKernelsUserMayStopIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    RunSetup setup;
    setup.counts = {{TwThreadCountKind::Win32, 1}};
    WorldClock clock;
    World world(clock.m_fake);
    // Stays -1 when the event does not run to its end or the child does not exit normally.
    int nobodySent = -1;
    world.At(30000, [&] {
        // Let nobody reach the socket: only the credential check stands in its way.
        ASSERT_EQ(0, ::chmod(m_base.c_str(), 0755));
        ASSERT_EQ(0, ::chmod(m_run.c_str(), 0755));
        ASSERT_EQ(0, ::chmod((m_run + "/KvsTwSvcX").c_str(), 0666));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The groups go first and the user id last, because a process that has given up root may
        // no longer change its groups. _exit ends the child without the test program's own exit
        // clean-up. Status 200 tells a failed change of user from a result of the send.
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0) {
                ::_exit(200);
            }
            ::_exit(tw::platform::SendStopCommand(tw::platform::kStopCommandStop));
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        nobodySent = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });
    // The close command takes the socket away; SIGTERM still stops the kernel.
    world.At(40000, [] { tw::platform::SendStopCommand(tw::platform::kStopCommandClose); });
    // ENOENT says that the socket's file is gone from the run folder.
    world.At(41000, [&] {
        EXPECT_EQ(ENOENT, tw::platform::SendStopCommand(tw::platform::kStopCommandStop));
    });
    world.At(60000, [&world] { world.m_signalled = 1; });
    const RunResult run = RunKernel(clock, world, setup, 0);
    // The child could send its command without error, so the refusal comes from the kernel that
    // received it.
    EXPECT_EQ(0, nobodySent);
    const std::optional<uint32_t> stopAskedAt = world.StopAskedAt("CWThreadCheckWin32000");
    ASSERT_TRUE(stopAskedAt.has_value());
    // Had the command at 30000 ms been obeyed, the stop would have begun by about 34400 ms. The
    // upper bound below is the signal at 60000 ms plus two rounds of 2200 ms.
    EXPECT_GT(*stopAskedAt, 60000u) << "the refused command did not stop the kernel";
    EXPECT_LE(*stopAskedAt, 64400u);
    bool refusedTraced = false;
    for (const std::string& line : TraceLines()) {
        // The line goes on with the child's process id, which differs from run to run, so only its
        // beginning is compared.
        if (line.rfind("[K] Command refused from user 65534, process ", 0) == 0)
            refusedTraced = true;
    }
    EXPECT_TRUE(refusedTraced);
    EXPECT_TRUE(Traced("[K] Stop requested by signal."));
    EXPECT_FALSE(run.exited);
}

// ---- The real program ------------------------------------------------------------------------

#ifdef TW_KVSTWKRN_PATH
using KernelProgram = KernelTest;

// Runs the built program in real time through one life: start, OK atom, stop command, end. It
// takes more than 20 seconds because of the hold.
TEST_F(KernelProgram, StartsSignalsOkAndStopsOnCommand100) {
    using Clock = std::chrono::steady_clock;
    // Asks the condition before it looks at the time, so one that is already true succeeds at
    // once. The steady clock keeps the limit free of changes to the system time.
    auto waitFor = [](std::chrono::seconds limit, const std::function<bool()>& done) {
        const auto end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    CTwExeCompletion completion(kKernelProgramFileName, "test");
    ASSERT_EQ(0, completion.AddErrAtom());  // left from an earlier run

    const Clock::time_point started = Clock::now();
    char program[] = "kvstwkrn";
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, ::posix_spawn(&pid, TW_KVSTWKRN_PATH, nullptr, nullptr, argv, environ));
    int status = 0;
    // waitpid gives the child's id once, and that call also collects it. After a true result this
    // must not be called again for the same child.
    auto exited = [&pid, &status] { return ::waitpid(pid, &status, WNOHANG) == pid; };

    // The service waits 30 seconds for an atom.
    const bool ok =
        waitFor(std::chrono::seconds(30), [&] { return completion.IsOkAtomSet() == 1; });
    // FAIL leaves the test, so the child is killed and collected first; otherwise it would go on
    // running in folders that TearDown removes.
    if (!ok) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "no OK atom";
    }
    EXPECT_EQ(0, completion.IsErrAtomSet()) << "the start deletes both atoms first";
    EXPECT_TRUE(fs::exists(m_run + "/KvsTwSvcX"));
    ASSERT_EQ(0, tw::platform::SendStopCommand(tw::platform::kStopCommandStop));
    const Clock::time_point stopSent = Clock::now();

    // The stop waits for the end of the 20-second hold, then two monitor rounds.
    const bool ended = waitFor(std::chrono::seconds(45), exited);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the kernel did not end";
    }
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
    const auto afterStop =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - stopSent);
    // The stop is sent as soon as the OK atom is seen, well within the hold, so a total below 20 s
    // would mean that the hold was cut short.
    EXPECT_GE(total.count(), 20) << "stopped within the hold";
    EXPECT_LE(afterStop.count(), 36) << "the hold plus the 16-second limit";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));

    for (const char* line :
         {"[K] Initializing configuration ready, result: 0", "[K] Service RUNNING.",
          "[K] Stop command received.", "[K] All threads stopped.", "[K] Service STOPPED.",
          "[K] WSA cleaned.", "[K] Finished."}) {
        EXPECT_TRUE(Traced(line)) << line;
    }
    // Every thread count stands in the registry after the start.
    EXPECT_EQ(4, KvcRegReadDword(HKEY_LOCAL_MACHINE, kTwThreadingKey, "Win32", -1, 1));
    EXPECT_EQ(1, completion.IsOkAtomSet()) << "the kernel leaves its OK atom";
    EXPECT_FALSE(fs::exists(m_run + "/KvsTwSvcX"));
}
// Runs the built kernel with these arguments and its standard error into errPath; the exit
// status, or -1 when it was still running after limit (it is then killed).
int RunKernelProgram(const std::vector<std::string>& args, const std::string& errPath,
                     std::chrono::seconds limit) {
    // posix_spawn wants pointers to non-const characters. They point into args, which lives until
    // the call is over, and a null pointer ends the list. The program prints argv[0] in its
    // messages, hence "usage: kvstwkrn".
    std::vector<char*> argv{const_cast<char*>("kvstwkrn")};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, TW_KVSTWKRN_PATH, &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // A program that could not be spawned gives -1 as well, so it cannot pass for any of the
    // expected statuses.
    if (rc != 0) return -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        // The child is killed and then waited for, so that no kernel outlives the call and keeps
        // its locks.
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal has no exit status and gives -1 too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be read gives an empty text.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts one kernel and, while it runs, several more that must be turned away with the right
// status and message and without touching the socket, atoms or trace of the first.
TEST_F(KernelProgram, ASecondKernelAndStrayArgumentsAreRefused) {
    CTwExeCompletion completion(kKernelProgramFileName, "test");
    char program[] = "kvstwkrn";
    char* argv[] = {program, nullptr};
    pid_t live = 0;
    ASSERT_EQ(0, ::posix_spawn(&live, TW_KVSTWKRN_PATH, nullptr, nullptr, argv, environ));
    // Ends the live kernel on whichever way the test is left, since a failed ASSERT returns at
    // once.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{live};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (completion.IsOkAtomSet() != 1 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(1, completion.IsOkAtomSet()) << "no OK atom";
    const std::string socket = m_run + "/KvsTwSvcX";
    ASSERT_TRUE(fs::exists(socket));
    // The time of the socket file, compared after each case, shows a socket that was deleted and
    // made again, which a test for its existence would miss.
    const fs::file_time_type socketTime = fs::last_write_time(socket);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    // main checks the arguments before it asks for a lock, so bad arguments give 2 even while
    // another kernel runs. "-RESTART" is accepted whatever its case, goes on to the lock and ends
    // there with 1.
    const Case cases[] = {
        {"an unknown option", {"--help"}, 2, "usage: kvstwkrn [-restart]"},
        {"a word after -restart", {"-restart", "now"}, 2, "usage: kvstwkrn [-restart]"},
        {"a second kernel of the engine", {}, 1, "a kernel of this engine already runs here"},
        {"a second kernel restarting",
         {"-RESTART"},
         1,
         "a kernel of this engine already runs here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string errPath = m_base + "/stderr.txt";
        EXPECT_EQ(c.exitCode, RunKernelProgram(c.args, errPath, std::chrono::seconds(20)));
        EXPECT_NE(std::string::npos, ReadWhole(errPath).find(c.message)) << ReadWhole(errPath);
        // The live kernel keeps its socket and its atom; nothing was started.
        EXPECT_TRUE(fs::exists(socket));
        EXPECT_EQ(socketTime, fs::last_write_time(socket));
        EXPECT_EQ(1, completion.IsOkAtomSet());
        EXPECT_EQ(0, completion.IsErrAtomSet());
        // With WNOHANG a result of 0 means that the child exists and has not ended.
        EXPECT_EQ(0, ::waitpid(live, nullptr, WNOHANG)) << "the live kernel ended";
    }
    const std::vector<std::string> lines = TraceLines();
    // The refused programs end before they construct a kernel, so the start-up lines are in the
    // trace once, from the live kernel.
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "[K] Service RUNNING."));
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "[K] Initializing COM..."));
}

// Every way the program can fail to start ends it with a non-zero status and its reason on
// standard error; a failed start-up also leaves the ERR atom for the supervisor.
TEST_F(KernelProgram, AFailedStartExitsNonZeroWithItsReason) {
    const std::string registry = m_base + "/registry.reg";
    // Takes the text from the error catalogue, which is also where the kernel's message gets it.
    const auto describe = [](long code) {
        CKvcString text;
        KvcDescribeErrorWithCode(code, text);
        return std::string(text.c_str());
    };
    struct Case {
        const char* name;
        // Damages one thing in the engine that the loop has just put in order. It refers to locals
        // of the test and is called while they still exist.
        std::function<void()> spoil;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
        // False where main itself refuses the arguments, as the kernel's start-up, which sets the
        // atom, is then not reached.
        bool errAtom;
    };
    const Case cases[] = {
        {"an unknown option", [] {}, {"--restart"}, 2, "usage: kvstwkrn [-restart]", false},
        {"no registry file",
         [&] { fs::remove(registry); },
         {},
         kKernelExitStartUpFailed,
         std::string(KernelEventText(EVT_KRN_ROOT_EMPTY)) + ": " + describe(kTwCfgErrRootNotSet),
         true},
        {"a registry file that does not begin with REGEDIT4",
         [&] { std::ofstream(registry, std::ios::trunc) << "127.0.0.1 localhost\n"; },
         {},
         kKernelExitStartUpFailed,
         "does not begin with \"REGEDIT4\"",
         true},
        {"a root folder that does not exist",
         [&] {
             // The folder is never created. The message must name it in square brackets, so that
             // an administrator sees which path was tried.
             const std::string missing = m_root + "missing/";
             KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                               missing.c_str(), 1);
         },
         {"-restart"},
         kKernelExitStartUpFailed,
         std::string(KernelEventText(EVT_KRN_ROOT_EMPTY)) + ": the root folder [" + m_root +
             "missing/] was not found",
         true},
        {"a database without a version",
         [&] { SetDatabaseVersion(""); },
         {},
         kKernelExitStartUpFailed,
         std::string(KernelEventText(EVT_KRN_CONFIG_DB_NO_VERSION)),
         true},
        {"a database of a newer version",
         [&] { SetDatabaseVersion("731"); },
         {},
         kKernelExitStartUpFailed,
         std::string(KernelEventText(EVT_KRN_CONFIG_DB_NEWER)),
         true},
    };
    CTwExeCompletion completion(kKernelProgramFileName, "test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sound engine, then the one fault of the case.
        fs::remove(registry);
        // The case before may have removed or overwritten the registry file, so it is made anew.
        // The trace key is not written again, and the reason is looked for in the child's standard
        // error.
        ASSERT_EQ(1, KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwCfgProductKey, 1));
        ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                                       m_root.c_str(), 1));
        SetDatabaseVersion("730");
        ASSERT_EQ(0, completion.DeleteAtoms());
        c.spoil();

        // RunKernelProgram empties this file at each start, so a message found in it belongs to
        // this case.
        const std::string errPath = m_base + "/stderr.txt";
        EXPECT_EQ(c.exitCode, RunKernelProgram(c.args, errPath, std::chrono::seconds(30)));
        const std::string err = ReadWhole(errPath);
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        EXPECT_EQ(c.errAtom ? 1 : 0, completion.IsErrAtomSet());
        EXPECT_EQ(0, completion.IsOkAtomSet());
    }
}

// A kernel killed after it published and kept its results, started again with and without
// "-restart": the result file is never missing, the next run's file holds every check (the
// kept trap results after "-restart"), and the activity log goes on from the killed run's.
TEST_F(KernelProgram, AKilledKernelStartedAgainKeepsItsFilesWhole) {
    using Clock = std::chrono::steady_clock;
    // No check thread but one ping thread: the trap checks get their result from the
    // dispatcher, and nothing listens on a port.
    ASSERT_EQ(1, KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwThreadingKey, 1));
    // All kinds are written, those with 0 too, so that no count is left to the kernel's own
    // defaults.
    for (const TwThreadCountSetting& kind : kTwThreadCountSettings) {
        const int32_t count = std::string(kind.Value) == "Icmp" ? 1 : 0;
        ASSERT_EQ(0, KvcRegWriteDword(HKEY_LOCAL_MACHINE, kTwThreadingKey, kind.Value, count, 1));
    }
    {
        // The inner block closes this store before the first kernel opens the same database.
        CTwCfgStoreSqlite admin(m_dbPath);
        const struct {
            // Two trap checks, whose kept results are followed through the restart, and one ping
            // check that must stay unmonitored.
            int32_t id;
            int32_t type;
        } kNodes[] = {{100, TW_CHECK_SNMP_TRAP_RECEIVE},
                      {101, TW_CHECK_SNMP_TRAP_RECEIVE},
                      {102, TW_CHECK_ICMP_PING}};
        for (const auto& n : kNodes) {
            auto node = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, n.id);
            node->SetNumber(TwNodeProp::ParentID, 1);
            node->SetNumber(TwNodeProp::Position, n.id);
            node->SetNumber(TwNodeProp::Type, n.type);
            node->SetText(TwNodeProp::Name, "Check " + std::to_string(n.id));
            node->SetNumber(TwNodeProp::ScanMode, 2);  // only on request: never run here
            ASSERT_EQ(0, admin.PutRecord(TwCfgKind::Node, *node));
        }
    }
    const std::string results = m_root + "Sys/Res/result.dat";
    const std::string kept = m_root + "Sys/Res/resultrcvr.dat";
    const std::string activity = m_root + "Sys/Act/actlog.dat";
    // Reads one check's line from the result file and cuts it at each "||". Two separators in a
    // row give an empty field: "0||0||0||||0||||Not monitored" becomes seven fields, the fourth
    // and sixth empty. A missing line gives no fields. The tests use field 1 as the result's time
    // and field 6 as its text.
    auto fields = [&results](int32_t id) {
        CKvcString line;
        KvcGetProfileString("Results", std::to_string(id).c_str(), "", line, results.c_str());
        std::vector<std::string> out;
        const std::string text = line.str();
        for (size_t start = 0; !text.empty();) {
            const size_t bar = text.find("||", start);
            out.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 2;
        }
        return out;
    };
    // Leaves out empty lines and section headings, so that the entries of two readings can be
    // compared by position.
    auto activityLines = [&activity] {
        std::vector<std::string> out;
        std::istringstream in(ReadWhole(activity));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] != '[') out.push_back(line);
        }
        return out;
    };
    // Owns one spawned kernel and kills it on whichever way the test is left.
    struct Kernel {
        pid_t pid = 0;
        ~Kernel() { Kill(); }
        void Kill() {
            // Without this test a pid of 0 would send SIGKILL to the test's own process group.
            // Kill sets the pid to 0, so the destructor can call it again.
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = 0;
        }
    };
    // Takes the arguments by value, because the argument list needs writable characters that last
    // until posix_spawn returns.
    auto spawn = [](Kernel& kernel, std::vector<std::string> args) {
        std::vector<char*> argv{const_cast<char*>("kvstwkrn")};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        return ::posix_spawn(&kernel.pid, TW_KVSTWKRN_PATH, nullptr, nullptr, argv.data(), environ);
    };
    // Polls until done, failing when the file went missing meanwhile.
    auto waitFor = [&results](const std::function<bool()>& done, bool& missing) {
        // Looks at the result file between two tests of the condition and notes in missing when it
        // is not there. The first kernel has no file to begin with, so missing has a meaning only
        // for the second.
        const auto end = Clock::now() + std::chrono::seconds(40);
        while (!done()) {
            if (Clock::now() > end) return false;
            if (!fs::exists(results)) missing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };

    // Both runs kill a kernel in the same state and differ in how the next one is started.
    // startText is what the next kernel must write as its first new entry in the activity log.
    const struct {
        const char* behaviour;
        std::vector<std::string> args;
        bool keptTrapTime;
        const char* startText;
    } kRuns[] = {
        {"-restart shows the kept results", {"-restart"}, true, kMQServiceReinitialized},
        {"a plain start begins without them", {}, false, kMQServiceStarted},
    };
    for (const auto& run : kRuns) {
        SCOPED_TRACE(run.behaviour);
        std::error_code ec;
        // Results and logs of the earlier run go, so that the kept results can only come from the
        // kernel killed in this round.
        fs::remove_all(m_root + "Sys/Res", ec);
        fs::remove_all(m_root + "Sys/Act", ec);
        for (const char* folder : {"Sys/Res", "Sys/Act", "Sys/Not", "Sys/tmp", "Logs"}) {
            fs::create_directories(m_root + folder);
        }

        // The run that is killed: its trap checks published and kept.
        Kernel first;
        ASSERT_EQ(0, spawn(first, {}));
        bool missing = false;
        const bool published = waitFor(
            [&] {
                // Waits until the result file has a time for check 100 and the kept file's history
                // holds the same time between separators. From then on a kill can no longer lose
                // the kept result.
                CKvcString history;
                KvcGetProfileString("100", "SrvcResultHistory", "", history, kept.c_str());
                const std::vector<std::string> line = fields(100);
                return line.size() == 7 && line[1] != "0" &&
                       history.str().rfind("||") != std::string::npos &&
                       history.str().find("||" + line[1] + "||") != std::string::npos;
            },
            missing);
        ASSERT_TRUE(published) << ReadWhole(results) << ReadWhole(kept);
        first.Kill();
        // Read after the kill, when nothing writes to the file any more, so this is the time the
        // next kernel finds.
        const std::string keptTime = fields(100)[1];
        const std::vector<std::string> before = activityLines();
        ASSERT_FALSE(before.empty());

        // Together with the inode below this marks the file the killed kernel left. A replacement
        // by rename shows in the inode, and a write into the same file shows in the time.
        const fs::file_time_type killedVersion = fs::last_write_time(results);
        const auto killedInode = [&] {
            struct stat st {};
            ::stat(results.c_str(), &st);
            return st.st_ino;
        }();
        Kernel next;
        ASSERT_EQ(0, spawn(next, run.args));
        // Cleared here, because the first kernel's wait began before there was a result file.
        missing = false;
        const bool replaced = waitFor(
            [&] {
                struct stat st {};
                // The file must have changed and must hold complete lines for the checks 100 and
                // 102. Without the first condition the old file, which is still whole, would
                // satisfy the wait at once.
                return ::stat(results.c_str(), &st) == 0 &&
                       (st.st_ino != killedInode ||
                        fs::last_write_time(results) != killedVersion) &&
                       fields(102).size() == 7 && fields(100).size() == 7;
            },
            missing);
        ASSERT_TRUE(replaced) << ReadWhole(results);
        EXPECT_FALSE(missing) << "the result file was deleted";

        for (int32_t id : {100, 101}) {
            SCOPED_TRACE(id);
            const std::vector<std::string> line = fields(id);
            ASSERT_EQ(7u, line.size());
            EXPECT_EQ("No matching trap received yet", line[6]);
            // After "-restart" the time must be the very one that was kept. A plain start gives a
            // new default result, whose time must be later; the times are compared as numbers, not
            // as text.
            if (run.keptTrapTime) {
                EXPECT_EQ(keptTime, line[1]) << "the kept result, not a new default";
            } else {
                EXPECT_LT(std::stol(keptTime), std::stol(line[1]));
            }
        }
        // The ping check is never run, so its line must hold the zeros and the text of a check
        // without a result, whichever way the kernel was started.
        const std::vector<std::string> never = fields(102);
        EXPECT_EQ((std::vector<std::string>{"0", "0", "0", "", "0", "", "Not monitored"}), never);

        const std::vector<std::string> after = activityLines();
        // Must hold before the two checks below, which read as many entries as before had and then
        // the one after them.
        ASSERT_GT(after.size(), before.size()) << ReadWhole(activity);
        // The entries of the killed kernel must still be at the head of the log, unchanged and in
        // order, so the new kernel added to the file and did not begin it again.
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << ReadWhole(activity);
        EXPECT_NE(std::string::npos, after[before.size()].find(run.startText))
            << ReadWhole(activity);
        next.Kill();
    }
}
#endif

}  // namespace
