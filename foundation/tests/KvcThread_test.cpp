/*
 * Drives CKvcThread through its life on real threads, mostly with a fake clock in place of real
 * time. ProbeThread records handler calls, timer ticks and dropped commands under its own mutex; a
 * test posts objects, waits until the record shows what it expects and often compares the trace
 * file as well. Gate and GatedSleepClock hold the worker at a known point, so that a test can act
 * while a handler or the start delay is under way. The remote connection tests come last, first on
 * stored credentials and then with a log-on to an SMB server.
 */
#include "foundation/KvcThread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/KvcNetUse.h"
#include "platform/clock/Clock.h"
#include "tests/support/FreePort.h"
#include "tests/support/SmbShareServer.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr unsigned kLongWaitMs = 10000;  // generous: the machine may be loaded

// A posted object that counts the live instances of its test.
class CountedObject : public CKvcBase {
public:
    // The counter is atomic because objects are made on the test's thread and mostly destroyed on
    // the worker. It is held by reference, so a test declares it before the probe whose queue may
    // still own objects.
    CountedObject(std::atomic<int>& live, int id) : id(id), m_live(live) { ++m_live; }
    ~CountedObject() override { --m_live; }
    const int id;

private:
    std::atomic<int>& m_live;
};

// Holds the handler that receives it until the test opens it.
struct Gate {
    std::mutex mutex;  // guards entered and open
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    // Runs on the thread to be held: it reports its arrival and then waits, which releases the
    // mutex so that WaitEntered and Open can lock it. The gate is not closed again, so later
    // callers pass straight through.
    void Enter() {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        // The wait has a limit so that a worker that does not arrive fails the test instead of
        // hanging it.
        return changed.wait_for(lock, milliseconds(kLongWaitMs), [this] { return entered; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
        changed.notify_all();
    }
};

class GateObject : public CKvcBase {
public:
    explicit GateObject(std::shared_ptr<Gate> gate) : gate(std::move(gate)) {}
    // Shared between the test and the posted object, because the worker frees the object when its
    // handler returns and the test may still be inside Open at that moment.
    std::shared_ptr<Gate> gate;
};

// Makes Record throw when it arrives, before a call is noted.
class ThrowingObject : public CKvcBase {};

// A fake clock whose sleeps hold at the gate until the test opens it, and pass at once after:
// the start delay, which sleeps, lasts until the test lets it go. Sleeps advance the clock;
// waits are the fake clock's.
class GatedSleepClock final : public tw::platform::Clock {
public:
    time_t Now() const override { return m_fake.Now(); }
    uint32_t Tick() const override { return m_fake.Tick(); }
    void SleepMs(uint32_t ms) override {
        // The gate comes before the advance, so the clock stands still for as long as the sleeper
        // is held.
        gate.Enter();
        m_fake.AdvanceMs(ms);
    }
    bool WaitUntil(tw::platform::WakeSignal& signal, uint32_t deadlineTick) override {
        return m_fake.WaitUntil(signal, deadlineTick);
    }

    Gate gate;

private:
    tw::platform::FakeClock m_fake;
};

// A worker that records its handler calls and the threads they ran on.
class ProbeThread : public CKvcThread {
public:
    struct Call {
        int handler;  // 1 to 15
        int id;       // the CountedObject's id, -1 for anything else
    };

    ProbeThread(const char* name, unsigned timerMs) : CKvcThread(name, timerMs) {}

    // Returns a copy made under the mutex, so the caller can look through it while the worker goes
    // on recording. The other getters work the same way.
    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    // The commands handed to OnDropped, as calls (handler: the command's number).
    std::vector<Call> Dropped() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_dropped;
    }
    // The thread clock's ticks at the start of each OnTimer.
    std::vector<uint32_t> TickStarts() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_tickStarts;
    }
    size_t TickCount() const { return TickStarts().size(); }
    int StartCount() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_starts;
    }
    int StopCount() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_stops;
    }
    std::thread::id HandlerThread() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_handlerThread;
    }
    void SetTickSleepMs(int ms) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_tickSleepMs = ms;
    }
    // Waits until pred holds for the recorded calls.
    bool WaitFor(const std::function<bool()>& pred, unsigned timeoutMs = kLongWaitMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, milliseconds(timeoutMs), [&] {
            // The predicates call getters such as Calls and TickCount, which lock m_mutex
            // themselves. A std::mutex cannot be locked twice by one thread, so it is released
            // around the call and taken back before the condition variable goes on.
            lock.unlock();
            const bool done = pred();
            lock.lock();
            return done;
        });
    }

protected:
    int OnTimer(int value) override {
        int sleepMs = 0;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Taken before the optional sleep, so the difference between two entries runs from the
            // start of one tick to the start of the next.
            m_tickStarts.push_back(GetClock().Tick());
            sleepMs = m_tickSleepMs;
        }
        m_changed.notify_all();
        // Sleeps outside the block that holds the mutex, so the getters and SetTickSleepMs are not
        // held up by a long tick.
        if (sleepMs > 0) GetClock().SleepMs(static_cast<uint32_t>(sleepMs));
        return CKvcThread::OnTimer(value);
    }
    int OnStart() override {
        CKvcThread::OnStart();
        Note([this] {
            ++m_starts;
            m_handlerThread = std::this_thread::get_id();
        });
        return 0;
    }
    int OnStop() override {
        Note([this] {
            // Counted before the base OnStop runs, whereas OnStart lets the base go first. The
            // thread id is noted in both, so HandlerThread tells where the latest of the two ran.
            ++m_stops;
            m_handlerThread = std::this_thread::get_id();
        });
        return CKvcThread::OnStop();
    }
    void OnDropped(uint32_t command, KvcThreadParam object) override {
        auto* counted = dynamic_cast<CountedObject*>(object.get());
        // The command numbers run upwards from THREAD_MSG1, so the distance plus one is the
        // handler's number: THREAD_MSG1 + 3 belongs to OnMsg4.
        const int handler = static_cast<int>(command - THREAD_MSG1) + 1;
        // The id is copied now because the object belongs to this call's parameter and goes when
        // the call ends.
        Note([&] { m_dropped.push_back({handler, counted != nullptr ? counted->id : -1}); });
    }
    // Each override passes its own number, so a command routed to the wrong handler shows up in
    // Calls.
    int OnMsg1(KvcThreadParam o) override { return Record(1, std::move(o)); }
    int OnMsg2(KvcThreadParam o) override { return Record(2, std::move(o)); }
    int OnMsg3(KvcThreadParam o) override { return Record(3, std::move(o)); }
    int OnMsg4(KvcThreadParam o) override { return Record(4, std::move(o)); }
    int OnMsg5(KvcThreadParam o) override { return Record(5, std::move(o)); }
    int OnMsg6(KvcThreadParam o) override { return Record(6, std::move(o)); }
    int OnMsg7(KvcThreadParam o) override { return Record(7, std::move(o)); }
    int OnMsg8(KvcThreadParam o) override { return Record(8, std::move(o)); }
    int OnMsg9(KvcThreadParam o) override { return Record(9, std::move(o)); }
    int OnMsg10(KvcThreadParam o) override { return Record(10, std::move(o)); }
    int OnMsg11(KvcThreadParam o) override { return Record(11, std::move(o)); }
    int OnMsg12(KvcThreadParam o) override { return Record(12, std::move(o)); }
    int OnMsg13(KvcThreadParam o) override { return Record(13, std::move(o)); }
    int OnMsg14(KvcThreadParam o) override { return Record(14, std::move(o)); }
    int OnMsg15(KvcThreadParam o) override { return Record(15, std::move(o)); }

private:
    template <class F>
    void Note(F&& change) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // The change is made under the mutex and the waiters are notified after it is
            // released, so a woken thread does not run straight into a lock that is still held.
            change();
        }
        m_changed.notify_all();
    }

    int Record(int handler, KvcThreadParam object) {
        // Waits at the gate without holding m_mutex, so a test can still read the records while
        // the handler is stuck. The call is noted further down, so it appears in Calls only after
        // the gate has opened.
        if (auto* gate = dynamic_cast<GateObject*>(object.get())) gate->gate->Enter();
        if (dynamic_cast<ThrowingObject*>(object.get()) != nullptr)
            throw std::runtime_error("handler failure");
        auto* counted = dynamic_cast<CountedObject*>(object.get());
        // Gate objects and commands without an object are recorded with id -1; dynamic_cast on a
        // null pointer gives null, so they need no check of their own.
        const int id = counted != nullptr ? counted->id : -1;
        Note([&] { m_calls.push_back({handler, id}); });
        return 1;  // the object is freed here, as a receiving handler does
    }

    // Mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    std::vector<Call> m_dropped;
    std::vector<uint32_t> m_tickStarts;
    int m_tickSleepMs = 0;
    int m_starts = 0;
    int m_stops = 0;
    std::thread::id m_handlerThread;
};

// PostMsg1 to PostMsg15 by number (1 to 15).
int PostByNumber(CKvcThread& thread, int n, KvcThreadParam&& object) {
    // The object is passed on as a reference, and std::move by itself takes nothing. Whether it is
    // taken depends on the PostMsg call, which leaves it with the caller when it answers -1.
    switch (n) {
        case 1:
            return thread.PostMsg1(std::move(object));
        case 2:
            return thread.PostMsg2(std::move(object));
        case 3:
            return thread.PostMsg3(std::move(object));
        case 4:
            return thread.PostMsg4(std::move(object));
        case 5:
            return thread.PostMsg5(std::move(object));
        case 6:
            return thread.PostMsg6(std::move(object));
        case 7:
            return thread.PostMsg7(std::move(object));
        case 8:
            return thread.PostMsg8(std::move(object));
        case 9:
            return thread.PostMsg9(std::move(object));
        case 10:
            return thread.PostMsg10(std::move(object));
        case 11:
            return thread.PostMsg11(std::move(object));
        case 12:
            return thread.PostMsg12(std::move(object));
        case 13:
            return thread.PostMsg13(std::move(object));
        case 14:
            return thread.PostMsg14(std::move(object));
        case 15:
            return thread.PostMsg15(std::move(object));
        default:
            // Differs from the -1 of a refused post, so a number outside 1 to 15 is not mistaken
            // for one.
            return -2;
    }
}

std::string ReadFile(const fs::path& path) {
    // A file that does not exist reads as the empty string, which lets a test compare a log that
    // was not written with an empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private folder with a debug folder (for the error log and assertion records) and a trace
// file; the start delay and the timer run on a fake clock unless a test sets its own.
class KvcThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kvcthread-XXXXXX";
        // mkdtemp writes the final name over the X characters, which is why the pattern is an
        // array and not a pointer to a literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        fs::create_directory(m_dir / "kvdebug");
        const char* saved = std::getenv("TARROWIND_DEBUGDIR");
        // Copied into a string because the pointer from getenv may not survive the setenv that
        // follows. The optional keeps an unset variable apart from one set to an empty text, so
        // TearDown can restore either state.
        if (saved != nullptr) m_savedDebugDir = saved;
        // Set before a test makes its thread, since the constructor itself can write to the error
        // log and the assertion file.
        setenv("TARROWIND_DEBUGDIR", (m_dir / "kvdebug").c_str(), 1);
    }
    void TearDown() override {
        if (m_savedDebugDir) {
            setenv("TARROWIND_DEBUGDIR", m_savedDebugDir->c_str(), 1);
        } else {
            unsetenv("TARROWIND_DEBUGDIR");
        }
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::unique_ptr<ProbeThread> MakeProbe(unsigned timerMs = 3000, const char* name = "Worker") {
        auto probe = std::make_unique<ProbeThread>(name, timerMs);
        probe->SetTraceFile(TracePath().c_str());
        // The probe uses the fixture's clock. The tests keep the probe as a local variable, so it
        // is destroyed before the fixture and its clock.
        probe->SetClock(m_fakeClock);
        return probe;
    }

    fs::path TracePath() const { return m_dir / "trace.txt"; }
    std::string ErrorLog() const { return ReadFile(m_dir / "kvdebug" / "Korvane.log"); }
    std::string AssertFile() const { return ReadFile(m_dir / "kvdebug" / "assert.txt"); }

    // The trace lines without their time prefix.
    std::vector<std::string> TraceLines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(TracePath()));
        for (std::string line; std::getline(in, line);) {
            // The first closing bracket followed by a blank ends the prefix. State names in the
            // messages are followed by a full stop, so they do not match, and a line without a
            // prefix is kept whole.
            const size_t text = line.find("] ");
            lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
        }
        return lines;
    }

    // expected appear in the trace in this order, possibly with other lines between them.
    void ExpectTraceInOrder(const std::vector<std::string>& expected) const {
        const std::vector<std::string> lines = TraceLines();
        auto at = lines.begin();
        for (const std::string& want : expected) {
            // Each search begins just behind the last match, so a text listed twice must also
            // occur twice in the trace.
            at = std::find(at, lines.end(), want);
            // Has to end the helper on failure, because the iterator may not be moved past the
            // end.
            ASSERT_NE(at, lines.end()) << "missing or out of order: " << want;
            ++at;
        }
    }

    fs::path m_dir;
    std::optional<std::string> m_savedDebugDir;
    tw::platform::FakeClock m_fakeClock;
};

// ---- Names and paths -----------------------------------------------------------------------

TEST(KvcThreadNames, StateNamesAndUnknownValues) {
    const struct {
        int state;
        const char* name;
    } rows[] = {{STOPPED, "STOPPED"},
                {STOPPENDING, "STOPPENDING"},
                {PAUSED, "PAUSED"},
                {STARTED, "STARTED"},
                {STARTPENDING, "STARTPENDING"},
                {PAUSEPENDING, "PAUSEPENDING"},
                {RESUMEPENDING, "RESUMEPENDING"},
                {7, "UNKNOWN"},
                {-1, "UNKNOWN"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        EXPECT_STREQ(CKvcThread::GetStateName(row.state), row.name);
    }
}

TEST(KvcThreadNames, MakeIpcPath) {
    const struct {
        const char* why;
        const char* server;
        const char* path;
    } rows[] = {
        {"plain host gets the pair and ipc$", "srv1", "\\\\srv1\\ipc$"},
        {"host with the pair gets ipc$", "\\\\srv1", "\\\\srv1\\ipc$"},
        {"share kept without ipc$", "\\\\srv1\\data", "\\\\srv1\\data"},
        {"path cut after the share", "\\\\srv1\\data\\logs\\x", "\\\\srv1\\data"},
        {"empty stays empty", "", ""},
        {"null is empty", nullptr, ""},
        {"trailing backslash is no share", "\\\\srv1\\", "\\\\srv1\\ipc$"},
        {"no host is no remote name", "\\\\\\data", ""},
        {"the pair alone is no remote name", "\\\\", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // Starts with old text, so the rows that expect an empty result fail if the call leaves
        // out untouched.
        CKvcString out("previous");
        EXPECT_STREQ(CKvcThread::MakeIpcPath(row.server, out).c_str(), row.path);
    }
}

TEST(KvcThreadNames, ClaimMarker) {
    CKvcThread thread("Claims", 3000);
    // The two ints serve as markers through their addresses; their values play no part.
    int a = 0;
    int b = 0;
    const struct {
        const char* why;
        void* owner;
        int result;
        void* ownerAfter;
    } rows[] = {
        {"a free thread is claimed", &a, 1, &a},
        {"a second marker is refused", &b, 0, &a},
        {"the same marker again is refused", &a, 0, &a},
        {"null releases", nullptr, 1, nullptr},
        {"null on a free thread succeeds", nullptr, 1, nullptr},
        {"a released thread is claimed again", &b, 1, &b},
    };
    EXPECT_EQ(thread.GetOwner(), nullptr);
    // The rows share one thread and build on each other, so their order matters: the second and
    // third are refused because the first one's claim still stands.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(thread.SetOwner(row.owner), row.result);
        EXPECT_EQ(thread.GetOwner(), row.ownerAfter);
    }
}

// ---- Construction --------------------------------------------------------------------------

TEST_F(KvcThreadTest, MessageNameAndConstructorRecords) {
    {
        CKvcThread thread("CWThreadCheck3", 3000);
        EXPECT_STREQ(thread.GetMessageName().c_str(), "WM_CWThreadCheck3");
    }
    EXPECT_EQ(ErrorLog(), "");
    EXPECT_EQ(AssertFile(), "");

    const std::string longName(300, 'n');
    CKvcThread longThread(longName.c_str(), 3000);
    // The name is cut so that the whole message name has 255 characters: 3 for the prefix and 252
    // of the 300.
    EXPECT_EQ(longThread.GetMessageName().str(), "WM_" + std::string(252, 'n'));

    // A null name is treated as empty but leaves an assertion record, whereas the short name above
    // left none.
    CKvcThread unnamed(nullptr, 3000);
    EXPECT_STREQ(unnamed.GetMessageName().c_str(), "WM_");
    EXPECT_NE(AssertFile().find("FILE: [KvcThread]; LINE: 34"), std::string::npos);
}

TEST_F(KvcThreadTest, ShortTimerIsLoggedAndKept) {
    auto probe = MakeProbe(400);
    // The entry is there before Start, so it comes from construction. It is a warning and no more:
    // the 400 ms period stays in force.
    EXPECT_NE(ErrorLog().find("(Error); file [KvcThread:59]; Potential Timer problems"),
              std::string::npos);

    ASSERT_EQ(probe->Start(kLongWaitMs), 0);
    // 399 ms stop one short of the period, the next 1 ms completes it, and another 400 ms bring
    // the second tick.
    ASSERT_TRUE(m_fakeClock.AdvanceWhenWaiting(399));
    EXPECT_EQ(probe->TickCount(), 0u);
    ASSERT_TRUE(m_fakeClock.AdvanceWhenWaiting(1));
    ASSERT_TRUE(m_fakeClock.AdvanceWhenWaiting(400));
    const auto ticks = probe->TickStarts();
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[1] - ticks[0], 400u);
    EXPECT_EQ(probe->Stop(kLongWaitMs), 0);
}

TEST_F(KvcThreadTest, ThreadWithoutTimerSleepsUntilACommandComes) {
    std::atomic<int> live{0};
    auto probe = MakeProbe(0);
    EXPECT_EQ(ErrorLog().find("Potential Timer problems"), std::string::npos);

    ASSERT_EQ(probe->Start(kLongWaitMs), 0);
    // Periods of every length, and past the loop's own long wait: never a tick.
    for (uint32_t ms : {1u, 500u, 3000u, 60000u, (1u << 30) + 7u, 3000u}) {
        // Each step succeeds only if the thread is waiting on the clock again, so a wake after a
        // long period has to lead back into the wait. The longest step is 1,073,741,831 ms, about
        // 12.4 days.
        ASSERT_TRUE(m_fakeClock.AdvanceWhenWaiting(ms));
    }
    EXPECT_EQ(probe->TickCount(), 0u);

    ASSERT_EQ(probe->PostMsg1(std::make_unique<CountedObject>(live, 7)), 0);
    ASSERT_TRUE(probe->WaitFor([&] { return probe->Calls().size() == 1; }));
    EXPECT_EQ(probe->Calls()[0].id, 7);
    // The thread must also return to a wait without ticks after it has been woken by a command.
    ASSERT_TRUE(m_fakeClock.AdvanceWhenWaiting(3000));
    EXPECT_EQ(probe->TickCount(), 0u);
    EXPECT_EQ(probe->Stop(kLongWaitMs), 0);
    EXPECT_EQ(probe->StopCount(), 1);
}

// ---- Start and stop ------------------------------------------------------------------------

TEST_F(KvcThreadTest, AStopEndsAWaitingThreadWithoutWaitingForItsTimer) {
    struct Case {
        const char* thread;
        unsigned timerMs;
    };
    const Case cases[] = {
        {"a queue thread between two timer ticks", 3000},
        {"an idle check thread without a timer", 0},
        {"a thread with a long period", 600000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thread);
        auto probe = MakeProbe(c.timerMs);
        ASSERT_EQ(probe->Start(kLongWaitMs), 0);
        // The worker has to be inside its wait before the stop is posted; otherwise the stop could
        // be found before the wait began, and the case would prove nothing about waking.
        ASSERT_TRUE(m_fakeClock.AwaitPendingWaiters(1));
        const uint32_t waitingSince = m_fakeClock.Tick();

        // The clock stands still: only the stop request can end the wait.
        EXPECT_EQ(probe->Stop(0), 1);
        // Stop(0) answers 1 because it does not wait for the end. The exit is awaited here, so the
        // state and the counters are read when the worker has finished.
        EXPECT_EQ(probe->WaitForExit(kLongWaitMs), 1);
        EXPECT_EQ(probe->GetState(), STOPPED);
        EXPECT_EQ(probe->StopCount(), 1);
        EXPECT_EQ(probe->TickCount(), 0u);
        // An unchanged tick shows that no time had to pass on the clock, not even for the 600,000
        // ms period.
        EXPECT_EQ(m_fakeClock.Tick(), waitingSince);
    }
}

TEST_F(KvcThreadTest, StartStopAndRestartWithTheirTraces) {
    auto probe = MakeProbe();
    EXPECT_EQ(probe->GetState(), STOPPED);
    EXPECT_EQ(probe->Stop(0), 0);  // stopped: nothing posted

    EXPECT_EQ(probe->Start(kLongWaitMs), 0);
    EXPECT_EQ(probe->GetState(), STARTED);
    // OnStart runs on the worker, so its record is waited for rather than read at once.
    EXPECT_TRUE(probe->WaitFor([&] { return probe->StartCount() == 1; }));
    EXPECT_EQ(probe->IsRunning(), 1);
    EXPECT_NE(probe->HandlerThread(), std::this_thread::get_id());
    EXPECT_NE(probe->GetThreadId(), 0);

    EXPECT_EQ(probe->Start(kLongWaitMs), 0);  // already started
    EXPECT_EQ(probe->Stop(kLongWaitMs), 0);
    EXPECT_EQ(probe->GetState(), STOPPED);
    EXPECT_EQ(probe->StopCount(), 1);
    EXPECT_EQ(probe->IsRunning(), 0);
    // OnStop has replaced the recorded id since the first check, so this one shows that it ran on
    // the worker too.
    EXPECT_NE(probe->HandlerThread(), std::this_thread::get_id());
    EXPECT_EQ(probe->Stop(kLongWaitMs), 0);

    // The list follows the calls above, including those with nothing to do: a stop while stopped
    // and a start while started each leave an attempt line and a reason.
    ExpectTraceInOrder({
        "THREAD: Attempting to stop...",
        "THREAD: Thread already stopped.",
        "THREAD: Attempting to start...",
        "THREAD: State set to: [STARTPENDING].",
        "THREAD: State set to: [STARTED].",
        "THREAD: Thread is started successfully.",
        "THREAD: Attempting to start...",
        "THREAD: Already started.",
        "THREAD: Attempting to stop...",
        "THREAD: STOP message posted.",
        "THREAD: State set to: [STOPPENDING].",
        "THREAD: STOP message received.",
        "THREAD: State set to: [STOPPED].",
        "THREAD: Thread is stopped successfully",
        "THREAD: Attempting to stop...",
        "THREAD: Thread already stopped.",
    });

    // The same object runs again after a stop.
    EXPECT_EQ(probe->Start(kLongWaitMs), 0);
    // The counters belong to the object and not to one run, so a second start brings them to 2.
    EXPECT_TRUE(probe->WaitFor([&] { return probe->StartCount() == 2; }));
    EXPECT_EQ(probe->Stop(kLongWaitMs), 0);
    EXPECT_EQ(probe->StopCount(), 2);
}

TEST_F(KvcThreadTest, LoopStartsOnlyAfterItsFirstSecond) {
    // Declared before the probe, so that it outlives the thread that sleeps on it.
    GatedSleepClock clock;
    auto probe = MakeProbe();
    probe->SetClock(clock);
    const uint32_t begin = clock.Tick();
    // The worker is held in the sleep of its start delay, so the wait ends with 1, meaning still
    // pending, and OnStart has not run.
    EXPECT_EQ(probe->Start(500), 1);
    EXPECT_EQ(probe->GetState(), STARTPENDING);
    EXPECT_EQ(probe->StartCount(), 0);
    clock.gate.Open();
    ASSERT_EQ(probe->WaitForState(STARTED, kLongWaitMs), 1);
    // The gated clock advances by the length of each sleep, so the difference is the sum of what
    // the delay slept: at least 1,000 ms.
    EXPECT_GE(clock.Tick() - begin, 1000u);
    EXPECT_EQ(probe->Stop(kLongWaitMs), 0);
    ExpectTraceInOrder({"THREAD: Attempting to start...", "THREAD: State set to: [STARTPENDING].",
                        "THREAD: Thread is starting.", "THREAD: State set to: [STARTED]."});
}

TEST_F(KvcThreadTest, StoppingThreadHandlesWhatWasQueuedFirstAndFreesTheRest) {
    std::atomic<int> live{0};
    auto probe = MakeProbe();
    ASSERT_EQ(probe->Start(kLongWaitMs), 0);

    auto gate = std::make_shared<Gate>();
    ASSERT_EQ(probe->PostMsg1(std::make_unique<GateObject>(gate)), 0);
    // Once the worker sits in the first handler, what is posted next stays in the queue until the
    // gate opens. That fixes the order: the command for OnMsg3, the stop, then the command for
    // OnMsg4.
    ASSERT_TRUE(gate->WaitEntered());
    ASSERT_EQ(probe->PostMsg3(std::make_unique<CountedObject>(live, 31)), 0);

    EXPECT_EQ(probe->Stop(0), 1);
    // The state already says STOPPENDING although the worker has not seen the stop yet. In this
    // state a start is refused with -1, and another stop answers 1 without posting a second one.
    EXPECT_EQ(probe->GetState(), STOPPENDING);
    EXPECT_EQ(probe->Start(0), -1);
    EXPECT_EQ(probe->Stop(0), 1);
    // Accepted while the loop still runs, but behind the stop: freed, never handled.
    EXPECT_EQ(probe->PostMsg4(std::make_unique<CountedObject>(live, 41)), 0);
    // Both counted objects are still queued, 31 before the stop and 41 behind it. The gate object
    // is not counted.
    EXPECT_EQ(live.load(), 2);

    gate->Open();
    ASSERT_EQ(probe->WaitForState(STOPPED, kLongWaitMs), 1);
    // The state can be read before the thread has left, so the exit is awaited too; the live count
    // and the dropped list are final after that.
    ASSERT_EQ(probe->WaitForExit(kLongWaitMs), 1);
    EXPECT_EQ(live.load(), 0);
    const auto calls = probe->Calls();
    ASSERT_EQ(calls.size(), 2u);  // the gate, then the command queued before the stop
    EXPECT_EQ(calls[1].handler, 3);
    EXPECT_EQ(calls[1].id, 31);
    // What the loop never handled reaches OnDropped, so that a derived thread can undo a claim.
    const auto dropped = probe->Dropped();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].handler, 4);
    EXPECT_EQ(dropped[0].id, 41);

    ExpectTraceInOrder({
        "THREAD: STOP message posted.",
        "THREAD: State set to: [STOPPENDING].",
        "THREAD: Thread is stopping.",
        "THREAD: Attempting to start...",
        "THREAD: Failed to start, thread is not in STOP(0) state.",
        "THREAD: Attempting to stop...",
        "THREAD: Thread already pending to stop.",
        "THREAD: STOP message received.",
        "THREAD: State set to: [STOPPED].",
    });
}

// ---- Pause and resume ----------------------------------------------------------------------

TEST_F(KvcThreadTest, PausedThreadSkipsTimerAndDropsCommands) {
    std::atomic<int> live{0};
    auto probe = MakeProbe(20);
    ASSERT_EQ(probe->Start(kLongWaitMs), 0);
    for (int period = 0; period < 2; ++period) ASSERT_TRUE(m_fakeClock.AdvanceWhenWaiting(20));
    ASSERT_EQ(probe->TickCount(), 2u);

    EXPECT_EQ(probe->Pause(), 1);
    // Pause answers 1 once its request is posted, so the state itself is awaited before the tick
    // count is taken as the baseline.
    ASSERT_EQ(probe->WaitForState(PAUSED, kLongWaitMs), 1);
    const size_t ticksAtPause = probe->TickCount();
    for (int id = 1; id <= 3; ++id) {
        // A paused thread still accepts commands with 0. They are discarded later, when the loop
        // takes them from the queue.
        EXPECT_EQ(probe->PostMsg1(std::make_unique<CountedObject>(live, id)), 0);
    }
    for (int period = 0; period < 5; ++period) ASSERT_TRUE(m_fakeClock.AdvanceWhenWaiting(20));
    // Five periods, 100 ms in all, have passed without a tick.
    EXPECT_EQ(probe->TickCount(), ticksAtPause);

    EXPECT_EQ(probe->Resume(), 1);
    // Queued behind the resume, this command finds the thread started again. When it shows up in
    // Calls, the three before it have been dealt with as well.
    ASSERT_EQ(probe->PostMsg2(std::make_unique<CountedObject>(live, 99)), 0);
    ASSERT_TRUE(probe->WaitFor([&] { return !probe->Calls().empty(); }));
    ASSERT_TRUE(m_fakeClock.AdvanceWhenWaiting(20));
    // The advance wakes the thread; its tick runs after that, on the thread.
    ASSERT_TRUE(probe->WaitFor([&] { return probe->TickCount() > ticksAtPause; }));
    // One period brings one tick, so the periods that passed during the pause are not made up
    // afterwards.
    EXPECT_EQ(probe->TickCount(), ticksAtPause + 1);
    EXPECT_EQ(probe->GetState(), STARTED);

    const auto calls = probe->Calls();
    ASSERT_EQ(calls.size(), 1u);  // the three posted while paused never reached a handler
    EXPECT_EQ(calls[0].handler, 2);
    EXPECT_EQ(calls[0].id, 99);
    const auto dropped = probe->Dropped();
    ASSERT_EQ(dropped.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dropped[i].handler, 1);
        EXPECT_EQ(dropped[i].id, i + 1);
    }
    EXPECT_EQ(probe->Stop(kLongWaitMs), 0);
    // The three dropped objects were freed too, not just the one that reached a handler.
    EXPECT_EQ(live.load(), 0);

    ExpectTraceInOrder({
        "THREAD: PAUSE called, message posted.",
        "THREAD: State set to: [PAUSEPENDING].",
        "THREAD: State set to: [PAUSED].",
        "THREAD: RESUME called, message posted.",
        "THREAD: State set to: [RESUMEPENDING].",
        "THREAD: State set to: [STARTED].",
    });
}

TEST_F(KvcThreadTest, PauseAndResumeOfAStoppedThreadFail) {
    auto probe = MakeProbe();
    // No loop is there to take the request, so both calls answer -1 and the state does not move to
    // a pending one.
    EXPECT_EQ(probe->Pause(), -1);
    EXPECT_EQ(probe->GetState(), STOPPED);
    EXPECT_EQ(probe->Resume(), -1);
    EXPECT_EQ(probe->GetState(), STOPPED);
}

// ---- Posting -------------------------------------------------------------------------------

TEST_F(KvcThreadTest, EachPostReachesItsHandlerInOrder) {
    std::atomic<int> live{0};
    auto probe = MakeProbe();
    ASSERT_EQ(probe->Start(kLongWaitMs), 0);
    for (int n = 1; n <= 15; ++n) {
        SCOPED_TRACE(n);
        // PostMsg1 to PostMsg5 answer 0 when they accept a command and PostMsg6 to PostMsg15
        // answer 1; a refusal is -1 for all of them.
        const int expected = n <= 5 ? 0 : 1;
        EXPECT_EQ(PostByNumber(*probe, n, std::make_unique<CountedObject>(live, n)), expected);
    }
    ASSERT_TRUE(probe->WaitFor([&] { return probe->Calls().size() == 15; }));
    const auto calls = probe->Calls();
    for (int n = 1; n <= 15; ++n) {
        SCOPED_TRACE(n);
        // One worker takes the commands in the order of posting, so call n - 1 belongs to handler
        // n.
        EXPECT_EQ(calls[n - 1].handler, n);
        EXPECT_EQ(calls[n - 1].id, n);
    }
    EXPECT_EQ(probe->Stop(kLongWaitMs), 0);
    EXPECT_EQ(live.load(), 0);  // each handler freed its object on return
}

TEST_F(KvcThreadTest, PostToAThreadWithoutLoopLeavesTheObjectWithTheCaller) {
    std::atomic<int> live{0};
    auto probe = MakeProbe();
    // The first round runs before the thread was ever started. The start and stop at the end of
    // its body set up the second round, which finds a thread that has already run.
    for (const char* phase : {"never started", "stopped"}) {
        for (int n = 1; n <= 15; ++n) {
            SCOPED_TRACE(std::string(phase) + " PostMsg" + std::to_string(n));
            KvcThreadParam object = std::make_unique<CountedObject>(live, n);
            EXPECT_EQ(PostByNumber(*probe, n, std::move(object)), -1);
            // A refused post must not have moved from its argument, so the pointer still owns the
            // same object here and frees it at the end of the round.
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(static_cast<CountedObject*>(object.get())->id, n);
        }
        ASSERT_EQ(probe->Start(kLongWaitMs), 0);
        ASSERT_EQ(probe->Stop(kLongWaitMs), 0);
    }
    EXPECT_EQ(live.load(), 0);
    EXPECT_TRUE(probe->Calls().empty());
}

TEST_F(KvcThreadTest, BaseHandlersFreeTheirObjects) {
    std::atomic<int> live{0};
    // The class itself, with no handler overridden, so its own handlers receive the commands and
    // have to let go of the objects.
    CKvcThread plain("Plain", 3000);
    plain.SetClock(m_fakeClock);
    ASSERT_EQ(plain.Start(kLongWaitMs), 0);
    for (int n = 1; n <= 15; ++n) {
        EXPECT_NE(PostByNumber(plain, n, std::make_unique<CountedObject>(live, n)), -1);
    }
    EXPECT_NE(plain.PostMsg5(nullptr), -1);  // commands without an object
    ASSERT_EQ(plain.Stop(kLongWaitMs), 0);   // the stop comes after the queued commands
    EXPECT_EQ(live.load(), 0);
}

TEST_F(KvcThreadTest, TakeParamRecoversTheType) {
    std::atomic<int> live{0};
    KvcThreadParam param = std::make_unique<CountedObject>(live, 7);
    EXPECT_EQ(KvcTakeParam<GateObject>(param), nullptr);
    ASSERT_NE(param, nullptr);  // the wrong type leaves it in place
    std::unique_ptr<CountedObject> counted = KvcTakeParam<CountedObject>(param);
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(param, nullptr);
    EXPECT_EQ(counted->id, 7);
    counted.reset();
    EXPECT_EQ(live.load(), 0);

    // CKvcThreadValue wraps a plain value so that it can travel as a parameter. KvcTakeParam has
    // to be given the wrapper's type, not the type of the value inside.
    KvcThreadParam text = std::make_unique<CKvcThreadValue<CKvcString>>(CKvcString("SYSTEM INFO"));
    auto value = KvcTakeParam<CKvcThreadValue<CKvcString>>(text);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value->value.c_str(), "SYSTEM INFO");
}

TEST_F(KvcThreadTest, ThrowingHandlerIsLoggedAndTheLoopGoesOn) {
    std::atomic<int> live{0};
    auto probe = MakeProbe();
    ASSERT_EQ(probe->Start(kLongWaitMs), 0);
    ASSERT_EQ(probe->PostMsg1(std::make_unique<ThrowingObject>()), 0);
    ASSERT_EQ(probe->PostMsg2(std::make_unique<CountedObject>(live, 2)), 0);
    // Both commands run on one worker in order, so once the second is recorded, the exception of
    // the first has been caught and the log can be read.
    ASSERT_TRUE(probe->WaitFor([&] { return probe->Calls().size() == 1; }));
    EXPECT_EQ(probe->Calls()[0].handler, 2);
    EXPECT_EQ(probe->GetState(), STARTED);
    EXPECT_NE(ErrorLog().find("Exception in OnMsg1 of thread [Worker]: handler failure"),
              std::string::npos);
    EXPECT_EQ(probe->Stop(kLongWaitMs), 0);
}

// ---- Timer ---------------------------------------------------------------------------------

TEST_F(KvcThreadTest, PeriodRunsFromTheEndOfTheLastTick) {
    auto probe = MakeProbe(30);
    // Twice the period: if the period were counted from the start of a tick, it would already be
    // over when the tick ends.
    probe->SetTickSleepMs(60);
    ASSERT_EQ(probe->Start(kLongWaitMs), 0);
    // Each tick sleeps 60 ms on the clock; the test moves only the 30 ms periods.
    for (int period = 0; period < 4; ++period) ASSERT_TRUE(m_fakeClock.AdvanceWhenWaiting(30));
    EXPECT_EQ(probe->Stop(kLongWaitMs), 0);
    const auto ticks = probe->TickStarts();
    // Counted from the start of the loop, the first tick runs from 30 to 90, the next begins at
    // 120 and the third at 210.
    ASSERT_EQ(ticks.size(), 4u);
    for (size_t i = 1; i < ticks.size(); ++i) {
        SCOPED_TRACE(i);
        // 60 ms in the tick, then the whole 30 ms period; a fixed grid would give 60.
        EXPECT_EQ(ticks[i] - ticks[i - 1], 90u);
    }
}

// ---- Kill ----------------------------------------------------------------------------------

TEST_F(KvcThreadTest, KillAbandonsAThreadStuckInAHandler) {
    std::atomic<int> live{0};
    auto probe = MakeProbe();
    // The handler does not return before the gate opens, so Kill is certain to use up this wait.
    // The same number appears in the log and trace texts below.
    probe->SetKillWaitMs(200);
    ASSERT_EQ(probe->Start(kLongWaitMs), 0);
    auto gate = std::make_shared<Gate>();
    ASSERT_EQ(probe->PostMsg1(std::make_unique<GateObject>(gate)), 0);
    ASSERT_TRUE(gate->WaitEntered());
    ASSERT_EQ(probe->PostMsg2(std::make_unique<CountedObject>(live, 2)), 0);

    // Kill answers 0 even though the worker is still inside its handler. The thread cannot be
    // ended from outside, so the object marks it as abandoned and takes the state STOPPED without
    // it.
    EXPECT_EQ(probe->Kill(), 0);
    EXPECT_EQ(probe->IsAbandoned(), 1);
    EXPECT_EQ(probe->GetState(), STOPPED);
    EXPECT_EQ(live.load(), 0);  // the queued command is dropped with its object
    KvcThreadParam refused = std::make_unique<CountedObject>(live, 3);
    // With an abandoned thread a post is refused as it is when stopped, and the object stays with
    // the caller.
    EXPECT_EQ(probe->PostMsg3(std::move(refused)), -1);
    EXPECT_NE(refused, nullptr);
    refused.reset();
    EXPECT_EQ(probe->Start(0), -1);  // the old thread still runs on this object
    EXPECT_EQ(probe->Kill(), 0);
    // State and thread are separate matters here: the object says STOPPED, yet the thread has not
    // left, which is why this wait ends with 0 and the start above failed.
    EXPECT_EQ(probe->WaitForExit(50), 0);
    EXPECT_NE(ErrorLog().find("Thread [Worker] did not end within 200 ms of KILL"),
              std::string::npos);

    gate->Open();
    ASSERT_EQ(probe->WaitForExit(kLongWaitMs), 1);
    EXPECT_EQ(probe->StopCount(), 1);  // on the worker, once its handler returned
    EXPECT_NE(probe->HandlerThread(), std::this_thread::get_id());
    // The one call is the gate's, noted after the gate opened. The command queued behind it went
    // when Kill emptied the queue.
    EXPECT_EQ(probe->Calls().size(), 1u);
    EXPECT_EQ(probe->GetState(), STOPPED);

    ExpectTraceInOrder({
        "THREAD: KILL called.",
        "THREAD: State set to: [STOPPENDING].",
        "THREAD: TERMINATE thread.",
        "THREAD: Thread did not end within 200 ms, abandoned.",
        "THREAD: State set to: [STOPPED].",
        "THREAD: Attempting to start...",
        "THREAD: Failed to start, the abandoned thread still runs.",
        "THREAD: KILL called.",
    });

    // Once the thread has left, the object starts again.
    EXPECT_EQ(probe->Start(kLongWaitMs), 0);
    EXPECT_EQ(probe->IsAbandoned(), 0);
    EXPECT_EQ(probe->Stop(kLongWaitMs), 0);
}

TEST_F(KvcThreadTest, KillOfAnIdleThreadEndsItAtOnce) {
    std::atomic<int> live{0};
    auto probe = MakeProbe();
    EXPECT_EQ(probe->Kill(), 0);  // no thread: nothing to do
    EXPECT_EQ(probe->GetState(), STOPPED);

    ASSERT_EQ(probe->Start(kLongWaitMs), 0);
    // The idle worker wakes from its wait and ends in time, so nothing is abandoned, and OnStop
    // has already been counted when Kill returns.
    EXPECT_EQ(probe->Kill(), 0);
    EXPECT_EQ(probe->IsAbandoned(), 0);
    EXPECT_EQ(probe->GetState(), STOPPED);
    EXPECT_EQ(probe->StopCount(), 1);
    EXPECT_EQ(probe->IsRunning(), 0);
    EXPECT_EQ(probe->PostMsg1(std::make_unique<CountedObject>(live, 1)), -1);
    EXPECT_EQ(live.load(), 0);
}

TEST_F(KvcThreadTest, KillDuringTheStartDelay) {
    GatedSleepClock clock;
    auto probe = MakeProbe();
    probe->SetClock(clock);
    probe->SetKillWaitMs(kLongWaitMs);
    const uint32_t begin = clock.Tick();
    ASSERT_EQ(probe->Start(0), 1);
    ASSERT_TRUE(clock.gate.WaitEntered());  // the delay's first sleep
    // Kill waits for the worker, and the worker is held until this test opens the gate. Kill
    // therefore needs a thread of its own; called here, it would use up its whole wait first.
    auto killed = std::async(std::launch::async, [&probe] { return probe->Kill(); });
    // Kill sets STOPPENDING and the end request under the object's lock: once the test has
    // held the lock after that state, the delay finds the request when its sleep returns.
    EXPECT_EQ(probe->WaitForState(STOPPENDING, kLongWaitMs), 1);
    probe->Lock();
    probe->Unlock();
    clock.gate.Open();
    EXPECT_EQ(killed.get(), 0);
    // The full delay takes at least 1,000 ms, so a smaller figure shows that it is made of several
    // sleeps and looks for the end request between them.
    EXPECT_LT(clock.Tick() - begin, 900u);
    EXPECT_EQ(probe->IsAbandoned(), 0);
    EXPECT_EQ(probe->GetState(), STOPPED);
    EXPECT_EQ(probe->StartCount(), 0);  // the loop never began, so no OnStart and no OnStop
    EXPECT_EQ(probe->StopCount(), 0);
}

// A derived class may hold the object's lock for long: asking the state (as every post to a
// thread does) and tracing must not wait for it.
TEST_F(KvcThreadTest, StateAndTraceNeverWaitForTheObjectLock) {
    auto probe = MakeProbe();
    probe->Lock();
    // The async policy forces a second thread. A deferred call would not run until get, and
    // wait_for would not report it as ready.
    auto asked = std::async(std::launch::async, [&probe] {
        probe->Trace(1, "traced while the lock is held");
        return probe->GetState();
    });
    const bool answered = asked.wait_for(milliseconds(kLongWaitMs)) == std::future_status::ready;
    // Released before the result is checked: if the calls did wait for the lock, get would
    // otherwise block forever instead of letting the test fail.
    probe->Unlock();
    EXPECT_TRUE(answered);
    EXPECT_EQ(asked.get(), STOPPED);
    ExpectTraceInOrder({"traced while the lock is held"});
}

// ---- Priority ------------------------------------------------------------------------------

TEST_F(KvcThreadTest, PriorityBecomesTheThreadsNiceValue) {
    auto probe = MakeProbe();
    EXPECT_EQ(probe->SetPriority(-1), -1);  // no thread
    ASSERT_EQ(probe->Start(kLongWaitMs), 0);
    // On Linux the nice value belongs to each thread, and getpriority accepts a thread id, so the
    // worker can be read apart from the process.
    const id_t tid = static_cast<id_t>(probe->GetThreadId());
    // A nice value of -1 is a valid answer from getpriority, so an error can be told only from
    // errno, which must be cleared first.
    errno = 0;
    const int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    ASSERT_EQ(errno, 0);

    EXPECT_EQ(probe->SetPriority(-1), 0);
    // Priority -1 adds 5 to the nice value of the process, up to the limit of 19: 0 becomes 5, and
    // 16 becomes 19.
    EXPECT_EQ(getpriority(PRIO_PROCESS, tid), std::min(processNice + 5, 19));
    // The nice value only rises from step to step, because lowering it again normally needs extra
    // rights.
    EXPECT_EQ(probe->SetPriority(-15), 0);
    EXPECT_EQ(getpriority(PRIO_PROCESS, tid), 19);
    EXPECT_EQ(probe->SetPriority(7), -1);  // not a thread priority
    EXPECT_EQ(getpriority(PRIO_PROCESS, tid), 19);
    EXPECT_EQ(probe->Stop(kLongWaitMs), 0);
    EXPECT_EQ(probe->SetPriority(0), -1);
}

// ---- Remote connections --------------------------------------------------------------------

TEST_F(KvcThreadTest, LocalComputerConnectsWithoutCredentials) {
    char host[HOST_NAME_MAX + 1] = {};
    // One byte less than the array is offered, so the last byte stays zero and the name is
    // terminated even if gethostname cuts it.
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    const std::string hostPath = std::string("\\\\") + host + "\\c$\\logs";
    auto probe = MakeProbe();
    for (const char* server : {"", ".", "localhost", "LOCALHOST", "127.0.0.1", "\\\\localhost",
                               static_cast<const char*>(host), hostPath.c_str()}) {
        SCOPED_TRACE(server);
        EXPECT_EQ(KvcIsLocalComputer(server), 1);
        // A local name succeeds at once and its credentials are not stored, which the lookup below
        // confirms with 0.
        EXPECT_EQ(probe->NetUseConnect(server, "admin", "secret"), 1);
        CKvcString user;
        CKvcString password;
        EXPECT_EQ(KvcNetUseFind(server, user, password), 0);
    }
    EXPECT_EQ(KvcIsLocalComputer("srv-elsewhere"), 0);
}

TEST_F(KvcThreadTest, RemoteCredentialsAreKeptPerHostAndShare) {
    auto probe = MakeProbe();
    const char* secret = "Pa55-w0rd!";
    CKvcString remote;
    // Makes the first of two entries for one computer: this one stands under the ipc$ path of the
    // host, the next under its share data. The lookups further down have to choose between them.
    EXPECT_EQ(KvcNetUseAdd(CKvcThread::MakeIpcPath("fileserver7", remote).c_str(), "CORP\\monitor",
                           secret),
              1);
    EXPECT_EQ(KvcNetUseAdd(CKvcThread::MakeIpcPath("\\\\FileServer7\\data", remote).c_str(),
                           "CORP\\reader", "other"),
              1);
    EXPECT_EQ(probe->NetUseConnect("\\\\\\data", "x", "y"), 0);  // no computer named

    const struct {
        const char* why;
        const char* server;
        int found;
        const char* user;
        const char* password;
    } rows[] = {
        {"the host's own entry", "fileserver7", 1, "CORP\\monitor", secret},
        {"names compare without case", "\\\\FILESERVER7", 1, "CORP\\monitor", secret},
        {"a share has its own entry", "\\\\fileserver7\\DATA\\logs\\today.log", 1, "CORP\\reader",
         "other"},
        {"another share falls back to the host", "\\\\fileserver7\\web\\index.html", 1,
         "CORP\\monitor", secret},
        {"another computer has none", "fileserver8", 0, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // Filled with old text, so a lookup without a result must empty both strings and not leave
        // an earlier caller's credentials in them.
        CKvcString user("stale");
        CKvcString password("stale");
        // A path is looked up by its share first and by its host after that: the share web has no
        // entry, so it gets that of ipc$. Parts behind the share, such as logs, do not count.
        EXPECT_EQ(KvcNetUseFind(row.server, user, password), row.found);
        EXPECT_STREQ(user.c_str(), row.user);
        EXPECT_STREQ(password.c_str(), row.password);
    }

    // A new entry replaces the old one; null credentials are stored as none.
    EXPECT_EQ(KvcNetUseAdd("\\\\fileserver7\\ipc$", nullptr, nullptr), 1);
    CKvcString user;
    CKvcString password;
    EXPECT_EQ(KvcNetUseFind("fileserver7", user, password), 1);
    EXPECT_STREQ(user.c_str(), "");
    EXPECT_STREQ(password.c_str(), "");

    // Removes the host's own entry and leaves the one of the share data, which goes with its own
    // call below; that call names a folder and is cut back to the share.
    probe->NetUseDisconnect("fileserver7");
    EXPECT_EQ(KvcNetUseFind("fileserver7", user, password), 0);
    EXPECT_EQ(KvcNetUseFind("\\\\fileserver7\\data", user, password), 1);
    probe->NetUseDisconnect("\\\\fileserver7\\data\\logs");
    EXPECT_EQ(KvcNetUseFind("\\\\fileserver7\\data", user, password), 0);

    // Nothing of the connection reaches the trace or the logs.
    probe->Trace(1, "after connections");
    const std::string written = ReadFile(TracePath()) + ErrorLog();
    EXPECT_EQ(written.find(secret), std::string::npos);
}

// A real log-on against a private smbd: the account is checked by the computer, and only a
// session that logged on is kept.
class KvcThreadNetUseTest : public KvcThreadTest {
protected:
    void SetUp() override {
        // Runs first because TearDown calls the base version even after a skip, and that restores
        // the saved environment variable.
        KvcThreadTest::SetUp();
        // A skip returns from SetUp at once and keeps the test body from running, so m_server may
        // still be null when TearDown runs.
        if (!tw::test::SambaServer::Available()) GTEST_SKIP() << "Samba is not installed";
        if (::geteuid() != 0) GTEST_SKIP() << "smbd with a private account needs root";
        m_server = std::make_unique<tw::test::SmbShareServer>();
        std::string why;
        ASSERT_TRUE(m_server->Start(why)) << why;
        // Port and timeout are set through free functions and not on a thread object, so they last
        // beyond the test and TearDown has to set them again.
        KvcNetUseSetSmbPort(m_server->Port());
        KvcNetUseSetTimeoutMs(20000);
    }
    void TearDown() override {
        // 445 is the standard SMB port. Without this, later connections would go to the port of a
        // server that has ended.
        KvcNetUseSetSmbPort(445);
        KvcNetUseSetTimeoutMs(30000);
        KvcThreadTest::TearDown();
    }

    std::unique_ptr<tw::test::SmbShareServer> m_server;
};

TEST_F(KvcThreadNetUseTest, LogsOnWithTheRightPasswordOnly) {
    auto probe = MakeProbe();
    const std::string computer = tw::test::SmbShareServer::kAddress;
    const char* user = tw::test::SmbShareServer::kUser;
    const char* secret = "Wrong-Pa55!";
    CKvcString found;
    CKvcString password;

    EXPECT_EQ(probe->NetUseConnect(computer.c_str(), user, secret), 0);
    EXPECT_EQ(KvcNetUseFind(computer.c_str(), found, password), 0);
    // The thread's method answers 0 for any failure; the free function gives the reason and tells
    // a refused log-on from an unreachable computer.
    EXPECT_EQ(KvcNetUseConnect(("\\\\" + computer).c_str(), user, secret),
              KvcNetUseStatus::LogonRefused);

    EXPECT_EQ(probe->NetUseConnect(computer.c_str(), user, tw::test::SambaServer::kPassword), 1);
    // The log-on was made for the computer, so a path on one of its shares finds the credentials
    // through the host's entry.
    EXPECT_EQ(KvcNetUseFind(("\\\\" + computer + "\\data\\x").c_str(), found, password), 1);
    EXPECT_STREQ(found.c_str(), user);

    // A failed log-on drops the earlier connection rather than keeping stale credentials.
    EXPECT_EQ(probe->NetUseConnect(computer.c_str(), user, secret), 0);
    EXPECT_EQ(KvcNetUseFind(computer.c_str(), found, password), 0);

    probe->Trace(1, "after connections");
    const std::string written = ReadFile(TracePath()) + ErrorLog();
    EXPECT_EQ(written.find(secret), std::string::npos);
    // The password that was accepted must stay out of the trace and the log just like the refused
    // one.
    EXPECT_EQ(written.find(tw::test::SambaServer::kPassword), std::string::npos);
}

TEST_F(KvcThreadNetUseTest, AComputerWithoutAServerIsUnreachableNotRefused) {
    auto probe = MakeProbe();
    // Replaces the port chosen in SetUp by one where nothing listens. The address and the
    // credentials stay those that work, so the port alone decides the outcome.
    KvcNetUseSetSmbPort(tw::test::FreeLoopbackPort());
    const std::string computer = std::string("\\\\") + tw::test::SmbShareServer::kAddress;
    EXPECT_EQ(KvcNetUseConnect(computer.c_str(), tw::test::SmbShareServer::kUser,
                               tw::test::SambaServer::kPassword),
              KvcNetUseStatus::Unreachable);
    EXPECT_EQ(probe->NetUseConnect(computer.c_str(), tw::test::SmbShareServer::kUser,
                                   tw::test::SambaServer::kPassword),
              0);
    CKvcString found;
    CKvcString password;
    // An attempt that does not reach the computer leaves no entry behind.
    EXPECT_EQ(KvcNetUseFind(computer.c_str(), found, password), 0);
}

}  // namespace
