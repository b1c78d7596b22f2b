// CWThread: settings packages taken over on the thread, posts that fail, the no-wait start and
// stop, and the release of the toolkit objects on the thread when it ends.
#include "kernel/WThread.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock/Clock.h"
#include "toolkits/tests/FakeToolkitFactory.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kLongWaitMs = 20000;  // generous: a loaded 2-core machine

// Sets a flag when it is destroyed: shows who freed a posted object.
class Sentinel : public CKvcBase {
public:
    explicit Sentinel(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
    // The flag is atomic because the object may be destroyed on the worker while the test reads
    // the flag.
    ~Sentinel() override { m_destroyed.store(1); }

private:
    std::atomic<int>& m_destroyed;
};

// Counts handled packages and foreign objects, and loads the network toolkit on request
// (THREAD_MSG2), so that a test can wait for the thread's work.
class ProbeThread : public CWThread {
public:
    ProbeThread() : CWThread("WThreadTest") {}

    // Returns 1 once the total reaches count and 0 after the time limit. The total covers the
    // thread's whole life and is not reset, and work finished before the call counts too, since
    // the predicate is tested before waiting.
    int WaitForHandled(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kLongWaitMs),
                                  [&] { return m_handled >= count; })
                   ? 1
                   : 0;
    }
    // Valid once the thread has ended.
    const CTwCfgServerCredentials& Credentials() const { return m_serverCredentials; }
    const CTwAdvancedSettings& Advanced() const { return m_advancedSettings; }
    const CTwLogSettings& Log() const { return m_logSettings; }
    const CTwReportSettings& Report() const { return m_reportSettings; }

    // The worker writes these three without a lock, so a test reads them after the thread has
    // exited.
    std::thread::id workerId;
    ToolkitFactory* factorySeen = nullptr;
    // Starts at a value that is neither the 0 nor the -1 of a load, so an untouched result can be
    // recognised.
    int loadResult = -2;

protected:
    int OnGlobalSettings(std::unique_ptr<CTwGlobalSettings2Thread> package) override {
        // The base class takes over the package first and the count follows, so a waiting test
        // wakes only when the settings are in place.
        const int rc = CWThread::OnGlobalSettings(std::move(package));
        Handled();
        return rc;
    }
    int OnMsg1(KvcThreadParam object) override {
        // The object is moved into the base call and is gone when that call ends, before the count
        // rises. The foreign object test relies on this: it checks for destruction right after the
        // wait.
        const int rc = CWThread::OnMsg1(std::move(object));
        // Counts refused objects only. A settings package is counted in OnGlobalSettings, and
        // counting it here as well would end a wait for two packages after the first.
        if (rc == -1) Handled();
        return rc;
    }
    int OnMsg2(KvcThreadParam) override {
        workerId = std::this_thread::get_id();
        // Read on the worker, so it shows which factory the running thread has made its own.
        factorySeen = &CurrentToolkitFactory();
        CKvcString error;
        loadResult = LoadNetworkToolkit(error);
        Handled();
        return 0;
    }

private:
    void Handled() {
        {
            // The count changes under the lock so that a waiter cannot miss it between testing the
            // predicate and going to sleep. The notification comes after the unlock, so the woken
            // thread need not wait for the mutex.
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_handled;
        }
        m_changed.notify_all();
    }

    // Guards m_handled.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_handled = 0;
};

// Refuses every post the way a thread that is not running does, after swapping in a sentinel:
// whatever a refused post leaves with the sender must be freed by the sender.
class RefusingThread : public CWThread {
public:
    explicit RefusingThread(std::atomic<int>& destroyed)
        : CWThread("RefusingTest"), m_destroyed(destroyed) {}
    int PostMsg1(KvcThreadParam&& object) override {
        // Must run before the next line, which destroys the offered object by replacing it.
        offeredPackage = dynamic_cast<CTwGlobalSettings2Thread*>(object.get()) != nullptr;
        // The parameter is a reference, so the sentinel ends up in the sender's own pointer. If
        // the sender let go of that pointer without freeing it, the flag would stay 0.
        object = std::make_unique<Sentinel>(m_destroyed);
        return -1;
    }
    bool offeredPackage = false;

private:
    std::atomic<int>& m_destroyed;
};

class WThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/wthread-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        fs::create_directory(m_dir / "kvdebug");
        // The old value is copied because later changes to the environment may invalidate the
        // pointer. An empty optional means that the variable was not set, and TearDown then
        // removes it instead of setting it to nothing.
        if (const char* saved = std::getenv("TARROWIND_DEBUGDIR")) m_savedDebugDir = saved;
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

    // Started on the fake clock, so the start delay passes at once.
    void StartProbe(ProbeThread& thread) {
        // The clock and trace file are set before the start, while no worker is running that could
        // use them.
        thread.SetClock(m_clock);
        thread.SetTraceFile((m_dir / "probe.txt").c_str());
        ASSERT_NE(thread.StartNoWait(), -1);
        ASSERT_EQ(thread.WaitForState(STARTED, kLongWaitMs), 1);
    }
    // StopNoWait only requests the stop. The wait for STOPPED and then for the exit is what allows
    // the test to read the thread's members without a lock. An ASSERT here leaves this helper, not
    // the calling test.
    void StopProbe(ProbeThread& thread) {
        EXPECT_EQ(thread.StopNoWait(), 0);
        ASSERT_EQ(thread.WaitForState(STOPPED, kLongWaitMs), 1);
        ASSERT_EQ(thread.WaitForExit(kLongWaitMs), 1);
    }

    fs::path m_dir;
    std::optional<std::string> m_savedDebugDir;
    // Threads get a reference to this clock; as locals of the tests they are gone before the
    // fixture is destroyed.
    tw::platform::FakeClock m_clock;
};

CTwGlobalSettings2Thread MakePackage(const char* credentials, int32_t uncertainAsError,
                                     int32_t maxSizeKB, const char* statsDb) {
    CTwGlobalSettings2Thread package;
    package.ServerCredentials.Set(credentials);
    package.AdvancedSettings.UncertainAsError = uncertainAsError;
    package.LogSettings.MaxSizeKB = maxSizeKB;
    package.ReportSettings.DbConnection.Set(statsDb);
    return package;
}

TEST(GlobalSettings2ThreadTest, CopyAndAssignmentTakeEveryPart) {
    const CTwGlobalSettings2Thread source = MakePackage("srv;;admin;;x", 1, 512, "DSN=stats");
    CTwGlobalSettings2Thread copy(source);
    CTwGlobalSettings2Thread assigned = MakePackage("other;;u;;y", 0, 7, "DSN=old");
    // The source has 0 here, so the assignment has to overwrite a value that the source did not
    // set itself.
    assigned.AdvancedSettings.UncertainAsSuccess = 1;
    assigned = source;
    for (const CTwGlobalSettings2Thread* package : {&copy, &assigned}) {
        EXPECT_STREQ(package->ServerCredentials.c_str(), "srv;;admin;;x");
        EXPECT_EQ(package->AdvancedSettings.UncertainAsError, 1);
        EXPECT_EQ(package->AdvancedSettings.UncertainAsSuccess, 0);
        EXPECT_EQ(package->LogSettings.MaxSizeKB, 512);
        EXPECT_STREQ(package->ReportSettings.DbConnection.c_str(), "DSN=stats");
    }
    const CTwGlobalSettings2Thread& self = assigned;
    // Assigning a package to itself must keep its contents; an assignment that cleared the target
    // first would lose the credentials.
    assigned = self;
    EXPECT_STREQ(assigned.ServerCredentials.c_str(), "srv;;admin;;x");
}

// Posts two packages and checks that the second replaces the first completely. srv1 appears only
// in the first and must be gone, while srv2 must give the second package's user and password.
TEST_F(WThreadTest, PackagesReplaceSettingsAndCredentials) {
    ProbeThread thread;
    EXPECT_EQ(thread.GetSettingsReceived(), 0);
    StartProbe(thread);
    EXPECT_EQ(thread.GetSettingsReceived(), 0);

    CTwGlobalSettings2Thread package =
        MakePackage("srv1;;admin;;x||srv2;;user2;;y", 1, 512, "DSN=stats");
    ASSERT_EQ(thread.PostGlobalSettings(package), 0);
    // The post took a copy: the caller's package is its own to change and post again.
    EXPECT_STREQ(package.ServerCredentials.c_str(), "srv1;;admin;;x||srv2;;user2;;y");
    package = MakePackage("SRV2;;other;;z", 0, 64, "DSN=second");
    ASSERT_EQ(thread.PostGlobalSettings(package), 0);
    package = MakePackage("late;;never;;posted", 1, 1, "DSN=never");
    ASSERT_EQ(thread.WaitForHandled(2), 1);
    // Still 1 after two packages: this is a flag, not a count.
    EXPECT_EQ(thread.GetSettingsReceived(), 1);
    StopProbe(thread);

    CKvcString user;
    CKvcString password;
    // Find returns 1 for a hit and 0 for a miss. The next line finds "srv2" although the package
    // said "SRV2", so server names match without regard to case.
    EXPECT_EQ(thread.Credentials().Find("srv1", user, password), 0);
    EXPECT_EQ(thread.Credentials().Find("srv2", user, password), 1);
    EXPECT_STREQ(user.c_str(), "other");
    EXPECT_STREQ(password.c_str(), "z");
    EXPECT_EQ(thread.Credentials().Find("late", user, password), 0);
    EXPECT_EQ(thread.Advanced().UncertainAsError, 0);
    EXPECT_EQ(thread.Log().MaxSizeKB, 64);
    EXPECT_STREQ(thread.Report().DbConnection.c_str(), "DSN=second");
}

TEST_F(WThreadTest, RefusedPostFreesItsCopy) {
    // A thread that does not run refuses the post; the sender's copy must not leak (the
    // sanitizer build sees a leak here).
    ProbeThread stopped;
    const CTwGlobalSettings2Thread package = MakePackage("srv;;admin;;x", 1, 1, "");
    EXPECT_EQ(stopped.PostGlobalSettings(package), -1);
    EXPECT_EQ(stopped.GetSettingsReceived(), 0);
    EXPECT_STREQ(package.ServerCredentials.c_str(), "srv;;admin;;x");

    std::atomic<int> destroyed{0};
    RefusingThread refusing(destroyed);
    EXPECT_EQ(refusing.PostGlobalSettings(package), -1);
    EXPECT_TRUE(refusing.offeredPackage);
    // The sender frees what the refused post left in its pointer before PostGlobalSettings
    // returns.
    EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(WThreadTest, ForeignObjectOnSettingsMessageIsFreedAndIgnored) {
    ProbeThread thread;
    StartProbe(thread);
    std::atomic<int> destroyed{0};
    ASSERT_EQ(thread.PostMsg1(std::make_unique<Sentinel>(destroyed)), 0);
    ASSERT_EQ(thread.WaitForHandled(1), 1);
    EXPECT_EQ(destroyed.load(), 1);
    // An object of another type must not make the thread look as if it had received settings.
    EXPECT_EQ(thread.GetSettingsReceived(), 0);
    StopProbe(thread);
}

TEST_F(WThreadTest, StopReleasesToolkitObjectsOnTheThread) {
    struct Row {
        const char* behaviour;
        bool load;
    };
    for (const Row row : {Row{"toolkits loaded", true}, Row{"toolkits never loaded", false}}) {
        SCOPED_TRACE(row.behaviour);
        // Declared before the thread, because the worker releases its objects through this
        // factory's fakes while it ends.
        FakeToolkitFactory factory;
        ProbeThread thread;
        thread.SetToolkitFactory(&factory);
        EXPECT_EQ(thread.StopNoWait(), 0);  // not started: nothing to stop
        StartProbe(thread);
        EXPECT_EQ(thread.StartNoWait(), 0);  // already started
        if (row.load) {
            // OnMsg2 ignores its object, so an empty base object is enough to trigger the load.
            ASSERT_EQ(thread.PostMsg2(std::make_unique<CKvcBase>()), 0);
            ASSERT_EQ(thread.WaitForHandled(1), 1);
        }
        StopProbe(thread);

        EXPECT_EQ(thread.GetToolkitState(ToolkitGroup::Network), TOOLKIT_NOT_LOADED);
        if (!row.load) {
            EXPECT_TRUE(factory.Events().empty());
            continue;
        }
        EXPECT_EQ(thread.loadResult, 0);
        EXPECT_EQ(thread.factorySeen, &factory);
        std::vector<std::string> released;
        for (const auto& e : factory.Events()) {
            if (e.what != "release" && e.what != "shutdown") continue;
            // The fake notes the thread on which each event happened. Releases and shutdowns must
            // both run on the worker that loaded the objects, not on the thread that asked for the
            // stop.
            EXPECT_EQ(e.thread, thread.workerId) << e.what << " " << e.object;
            if (e.what == "release") released.push_back(e.object);
        }
        // One release for each of the fourteen network objects; shutdown events are checked for
        // their thread but left out of this count.
        EXPECT_EQ(released.size(), 14u);
    }
}

}  // namespace
