/*
 * Runs the dispatcher's periodic duties on the test thread and checks what they hand to other
 * threads and leave in files. A test writes records through the configuration store, starts a
 * dispatcher, often with fake worker threads, and moves a fake clock. It then calls a whole round
 * or one duty and reads the files or the posts the fakes recorded. After the first load, the
 * Manager side sets a stamp to make changes noticed. Results wait in memory until they are
 * published, and saved results until the writer's thread is flushed. Destroying a started
 * dispatcher runs its stop, which writes files too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/TwCfgStoreSqlite.h"
#include "config/TwIPC.h"
#include "config/TwNames.h"
#include "config/TwNode.h"
#include "config/TwScramble.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcProfile.h"
#include "foundation/KvcRegistry.h"
#include "kernel/checks/SnmpTrapRecord.h"
#include "kernel/dispatch/MQClient.h"
#include "kernel/dispatch/WThreadDispatcher.h"
#include "kernel/dispatch/tests/WThreadDispatcherTestFixture.h"
#include "platform/db/SqliteConnection.h"
#include "tests/support/FileReplacements.h"

using namespace dispatchtest;

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file. A comparison with
// "" therefore does not prove that a file exists; tests that care ask fs::exists or stat.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The parent folders are made first, since ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the text can be read back by the next
// call, and older content is replaced.
void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// The loop follows the siblings and the recursion goes down to the children, so the walk also
// covers the siblings that follow the node passed in. Types up to 1, such as folders, are not
// counted but are still descended into. A null node ends the walk with 0.
int CountChecksBelow(const CTwNode* node) {
    int count = 0;
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        if (node->Cfg.Function.Type > 1) ++count;
        count += CountChecksBelow(node->Cfg.Child.Node);
    }
    return count;
}

// A worker thread without a loop that records what the dispatcher hands it.
class FakeWorker : public CWThread {
public:
    explicit FakeWorker(const char* name) : CWThread(name) {}
    // Puts the thread in the running state without starting it: the dispatcher gives settings
    // packages to threads marked like this and passes over the others. Nothing is processed in the
    // background, so the recorded posts can be read right after a call.
    void MarkRunning() { CKvcThread::OnStart(); }

    int PostGlobalSettings(const CTwGlobalSettings2Thread& package) override {
        packages.push_back(package.ServerCredentials.str());
        return 0;
    }
    // What a queue thread without web pages would receive if it were sent web requests.
    int PostMsg4(KvcThreadParam&& object) override { return Refuse(object); }
    int PostMsg5(KvcThreadParam&& object) override { return Refuse(object); }
    int PostMsg6(KvcThreadParam&& object) override { return Refuse(object); }

    std::vector<std::string> packages;
    int webPosts = 0;

private:
    int Refuse(KvcThreadParam& object) {
        ++webPosts;
        // Never free what is posted here: the faulty form would hand over the live tree.
        static_cast<void>(object.release());
        return 0;
    }
};

// The web interface thread: copies what it needs from the borrowed root during the call.
class FakeWebThread : public FakeWorker, public CWThreadDispatcher::WebInterfaceTarget {
public:
    FakeWebThread() : FakeWorker("CWThreadMQWebInterface") {}

    // The pointer is stored for a later identity check, while the count is taken at once because
    // the tree is only lent for the call. A busy thread records the request before it refuses with
    // -1, so roots grows then as well.
    int PostWriteFiles(const CTwNode* root) override {
        roots.push_back(root);
        checksSeen.push_back(CountChecksBelow(root));
        return busy ? -1 : 0;
    }
    int PostDisabledPages() override {
        ++disabledPages;
        return 0;
    }
    int PostClosingPages() override {
        ++closingPages;
        return 0;
    }

    bool busy = false;
    std::vector<const CTwNode*> roots;
    std::vector<int> checksSeen;
    int disabledPages = 0;
    int closingPages = 0;
};

// A dispatcher whose start, rounds and stop run on the test thread.
class DutiesDispatcher : public CWThreadDispatcher {
public:
    DutiesDispatcher(int restart, CWThread** checkThreads, CWThread** queueThreads)
        : CWThreadDispatcher(restart, checkThreads, queueThreads, kDispatcherTimerMs) {}
    // Runs the stop before the base class is torn down. m_begun keeps it from running twice when a
    // test has called End itself, and from running at all when Begin was not completed.
    ~DutiesDispatcher() override {
        if (m_begun) End();
    }

    // Does by hand what a thread start would do. The clock goes in first so that OnStart already
    // has fake time, and m_begun is set last, so a start that throws leaves nothing for the
    // destructor to stop.
    void Begin(tw::platform::Clock& clock) {
        SetDispatcherClock(&clock);
        SetState(STARTED);
        OnStart();
        m_begun = true;
    }
    void End() {
        m_begun = false;
        OnStop();
        SetState(STOPPED);
    }
    // Gives 1 for a completed round and 0 when a pending stop cut it short or the dispatcher is
    // not started.
    int Round() { return OnTimer(0); }
    // The end of a round: what its duties held back is written.
    void Publish() { PublishRound(); }
    void SetStateForTest(int state) { SetState(state); }

private:
    bool m_begun = false;
};

class DutiesTest : public DispatcherFixture {
protected:
    // An ASSERT in the base SetUp only leaves that function, so its failure is asked for before
    // going on. The activity list is static and would otherwise carry lines of an earlier test
    // into this one. The Manager side shares the fake clock with the dispatcher.
    void SetUp() override {
        DispatcherFixture::SetUp();
        if (HasFatalFailure()) return;
        CMQClient::ResetActivityList();
        m_trace = m_base + "/dispatcher.trace";
        m_manager = std::make_unique<CTwIPC>(m_root.c_str(), "Manager", &m_clock);
    }

    // The dispatcher goes first, because its stop still writes files and uses the fixture's clock,
    // and both have to be there.
    void TearDown() override {
        m_dispatcher.reset();
        m_manager.reset();
        DispatcherFixture::TearDown();
    }

    // The thread tables are null-terminated arrays owned by the test. The new object is built
    // before the assignment destroys a previous one, so a test that starts a second run resets
    // m_dispatcher first; otherwise the old stop would come after the new construction. The trace
    // file is named before Begin so that it covers the start as well.
    DutiesDispatcher& Start(int restart = 0, CWThread** checks = nullptr,
                            CWThread** queues = nullptr) {
        m_dispatcher = std::make_unique<DutiesDispatcher>(restart, checks, queues);
        m_dispatcher->SetTraceFile(m_trace.c_str());
        m_dispatcher->Begin(m_clock);
        return *m_dispatcher;
    }

    // The trace written since the last call.
    std::string NewTrace() {
        // The mark is a byte offset into a file that is read whole. substr throws when its
        // position lies beyond the end, hence the min: with 500 bytes seen and 120 in the file the
        // result is empty, and the mark moves to 120. A call whose result is dropped just skips
        // what was traced so far.
        const std::string all = ReadFile(m_trace);
        std::string fresh = all.substr(std::min(m_traceSeen, all.size()));
        m_traceSeen = all.size();
        return fresh;
    }

    // Mode 2 by default: only a monitor-now request makes the check due, so that the rounds
    // hand nothing off.
    void PutCheck(int32_t id, int32_t parent, int32_t position, int32_t threshold = 0,
                  int32_t mode = 2) {
        // The record goes into the store only; a dispatcher that has loaded its tree sees it at
        // the next reload. With threshold 0 the first error is already a failure, while with 3 the
        // first two are not. The scan interval is one day.
        auto node = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, id);
        node->SetNumber(TwNodeProp::ParentID, parent);
        node->SetNumber(TwNodeProp::Position, position);
        node->SetNumber(TwNodeProp::Type, kPingType);
        node->SetText(TwNodeProp::Name, "Check " + std::to_string(id));
        node->SetNumber(TwNodeProp::ScanMode, mode);
        node->SetNumber(TwNodeProp::ScanInterval, 86400);
        node->SetNumber(TwNodeProp::ErrorThreshold, threshold);
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::Node, *node));
    }

    void PutCredentials(const char* server, const char* user, const std::string& scrambled) {
        CTwCfgRecord record(TwCfgTableOf(TwCfgKind::ServerCredentials));
        record.SetText(TwCredentialsProp::Server, server);
        record.SetText(TwCredentialsProp::User, user);
        record.SetText(TwCredentialsProp::Password, scrambled);
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::ServerCredentials, record));
    }

    // The cache in the configuration's root-only secrets file.
    std::string CacheValue(const char* server) {
        std::string value;
        if (CTwCfgStoreSqlite::GetCredentialsCache(m_root + "Configuration/Config.mdb", server,
                                                   value) != 0) {
            return "<missing>";
        }
        return value;
    }
    std::string RegistryCacheValue(const char* server) {
        CKvcString value;
        KvcRegReadString(HKEY_LOCAL_MACHINE, CWThreadDispatcher::kCredentialsCacheKey, server,
                         "<missing>", value, 1);
        return value.str();
    }

    std::string KeptFile() const { return m_root + "Sys/Res/resultrcvr.dat"; }

    // The dispatcher's node of a check once its first reload loaded the tree; null when not.
    static CTwNode* LoadedNode(DutiesDispatcher& dispatcher, int32_t id) {
        if (dispatcher.ReloadTreeIfChanged() != 1) return nullptr;
        return dispatcher.GetCfg().FindNode(dispatcher.GetTree(), id, 0);
    }

    std::string KeptValue(int32_t id, const char* key) {
        CKvcString value;
        KvcGetProfileString(std::to_string(id).c_str(), key, "<missing>", value,
                            KeptFile().c_str());
        return value.str();
    }

    std::string m_trace;
    size_t m_traceSeen = 0;
    std::unique_ptr<CTwIPC> m_manager;  // the Manager application's side of the files
    std::unique_ptr<DutiesDispatcher> m_dispatcher;
};

}  // namespace

// ---- Global settings -------------------------------------------------------------------------

TEST_F(DutiesTest, GlobalSettingsStampIsTestedAtMostEveryThreeSeconds) {
    DutiesDispatcher& dispatcher = Start();
    // Seconds count from the last test, not from the last change. After the test at second 3,
    // changes come at seconds 4 and 5 and are left alone because less than 3 seconds have passed;
    // at second 6 the stamp is read once and both changes give one reload. A negative difference
    // is not taken as a wait, so a clock stepped back by an hour does not block reloads until it
    // has caught up.
    const struct {
        const char* behaviour;
        int advanceSecs;
        int stampChanges;
        int reloaded;
    } kSteps[] = {
        {"the first test of the run counts as a change", 0, 0, 1},
        {"an unchanged stamp", 3, 0, 0},
        {"a change within 3 seconds of the last test waits", 1, 1, 0},
        {"a second change in the same 3 seconds waits too", 1, 1, 0},
        {"both changes are picked up once, at the next test", 1, 0, 1},
        {"and not again", 3, 0, 0},
        {"a wall clock stepped back still tests", -3600, 1, 1},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.behaviour);
        m_clock.SetNow(m_clock.Now() + step.advanceSecs);
        for (int i = 0; i < step.stampChanges; ++i)
            ASSERT_EQ(0, m_manager->SetGlobalSettingsStamp());
        EXPECT_EQ(step.reloaded, dispatcher.ReloadGlobalSettings(0));
    }
    // Force skips both tests.
    EXPECT_EQ(1, dispatcher.ReloadGlobalSettings(1));
    EXPECT_NE(std::string::npos, NewTrace().find("Global Settings Update: Finished."));
}

TEST_F(DutiesTest, SettingsPackagesReachEveryRunningThreadOnce) {
    const std::string scrambled = TwScramblePasswordWithKey("Plain-Secret", {1, 2, 3});
    PutCredentials("alpha", "admin", scrambled);
    PutCredentials("beta", "svc", scrambled);

    FakeWorker checkA("CheckA"), checkB("CheckB"), checkC("CheckC");
    FakeWebThread web;
    FakeWorker logging("CWThreadMQLogging"), misc("CWThreadMQMisc");
    // checkB and misc are left unmarked. checkB stands between two running threads, so a walk that
    // ended at the first idle entry would miss checkC. The cast gives the braced list one element
    // type, without which the loop could not deduce it.
    for (FakeWorker* thread : {&checkA, &checkC, static_cast<FakeWorker*>(&web), &logging}) {
        thread->MarkRunning();
    }
    CWThread* checks[] = {&checkA, &checkB, &checkC, nullptr};
    CWThread* queues[] = {&web, &logging, &misc, nullptr};
    DutiesDispatcher& dispatcher = Start(0, checks, queues);
    EXPECT_EQ(1, dispatcher.Round());

    // Fields are joined by two semicolons and servers by two bars, with no separator at the end;
    // alpha comes before beta.
    const std::string expected = "alpha;;admin;;" + scrambled + "||beta;;svc;;" + scrambled;
    const struct {
        const char* behaviour;
        FakeWorker* thread;
        size_t packages;
    } kThreads[] = {
        {"running check thread", &checkA, 1},
        {"check thread that does not run", &checkB, 0},
        {"running check thread after one that does not", &checkC, 1},
        {"web interface thread", &web, 1},
        {"logging thread", &logging, 1},
        {"queue thread that does not run", &misc, 0},
    };
    for (const auto& row : kThreads) {
        SCOPED_TRACE(row.behaviour);
        ASSERT_EQ(row.packages, row.thread->packages.size());
        if (row.packages == 0) continue;
        // The passwords travel in their stored form only.
        EXPECT_EQ(expected, row.thread->packages[0]);
    }

    // Unchanged settings send nothing more.
    m_clock.SetNow(m_clock.Now() + 10);
    // Ten seconds are past the three-second pause between stamp tests, so the stamp is really read
    // here and found unchanged. After the Manager sets it, the next such round sends one more
    // package to the running threads.
    EXPECT_EQ(1, dispatcher.Round());
    EXPECT_EQ(1u, checkA.packages.size());
    ASSERT_EQ(0, m_manager->SetGlobalSettingsStamp());
    m_clock.SetNow(m_clock.Now() + 10);
    EXPECT_EQ(1, dispatcher.Round());
    EXPECT_EQ(2u, checkA.packages.size());
    EXPECT_EQ(2u, web.packages.size());
    // Ends the run while the fake threads and the tables on this stack frame still exist: the stop
    // may still use them, and TearDown comes after they are gone.
    m_dispatcher.reset();
}

TEST_F(DutiesTest, CredentialsCacheHoldsOnlyScrambledPasswords) {
    const std::string scrambled = TwScramblePasswordWithKey("Plain-Secret", {7, 8, 9});
    PutCredentials("alpha", "admin", scrambled);
    PutCredentials("srv\\one", "DOM\\user", scrambled);
    // What an earlier version cached in the registry file, which the desktop group reads.
    ASSERT_EQ(1, KvcRegEnsureKey(HKEY_LOCAL_MACHINE, CWThreadDispatcher::kCredentialsCacheKey, 1));
    // A leftover entry for a server that is not configured, so that its absence later shows the
    // old values being cleared as a whole and not just those of the configured names.
    ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, CWThreadDispatcher::kCredentialsCacheKey,
                                   "old", ("admin||" + scrambled).c_str(), 1));
    DutiesDispatcher& dispatcher = Start();
    EXPECT_EQ(1, dispatcher.Round());

    EXPECT_EQ("admin||" + scrambled, CacheValue("alpha"));
    EXPECT_EQ("DOM\\user||" + scrambled, CacheValue("srv\\one"));
    const std::string registry = ReadFile(m_base + "/registry.reg");
    EXPECT_EQ(std::string::npos, registry.find("Plain-Secret"));
    // Neither the user nor the scrambled form stands in the registry file any more.
    EXPECT_EQ(std::string::npos, registry.find(scrambled));
    EXPECT_EQ("<missing>", RegistryCacheValue("old"));
    EXPECT_EQ("<missing>", RegistryCacheValue("alpha"));
    struct stat secrets {};
    ASSERT_EQ(0, ::stat((m_root + "Configuration/Config.mdb.secrets").c_str(), &secrets));
    // The secrets file must be readable and writable by its owner alone. For the registry file
    // only the last three bits are tested: other users get nothing, while the group may have
    // access.
    EXPECT_EQ(0600u, secrets.st_mode & 0777);
    struct stat st {};
    ASSERT_EQ(0, ::stat((m_base + "/registry.reg").c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & 0007) << std::oct << st.st_mode;
    const std::string trace = NewTrace();
    EXPECT_NE(std::string::npos, trace.find("Propagating Global Settings to Registry: Finished."));
    EXPECT_EQ(std::string::npos, trace.find("Plain-Secret"));
    EXPECT_EQ(std::string::npos, trace.find(scrambled));

    // A server removed from the settings keeps its cached value.
    ASSERT_EQ(0, m_admin->DeleteRecord(TwCfgKind::ServerCredentials, "alpha"));
    ASSERT_EQ(0, m_manager->SetGlobalSettingsStamp());
    m_clock.SetNow(m_clock.Now() + 5);
    EXPECT_EQ(1, dispatcher.Round());
    // The settings list follows the store and shrinks to one server, while the cache entry written
    // by the earlier round stays in the secrets file.
    EXPECT_EQ(1, dispatcher.GetServerCredentials().GetCount());
    EXPECT_EQ("admin||" + scrambled, CacheValue("alpha"));
}

// ---- Web interface ---------------------------------------------------------------------------

TEST_F(DutiesTest, WebRequestsGoOnlyToTheWebInterfaceThread) {
    PutCheck(10, 1, 0);
    PutCheck(11, 1, 1);
    FakeWebThread web;
    FakeWorker logging("CWThreadMQLogging"), misc("CWThreadMQMisc");
    web.MarkRunning();
    logging.MarkRunning();
    misc.MarkRunning();
    // The web thread is neither first nor last, so picking it by position would send the requests
    // to the wrong thread.
    CWThread* queues[] = {&logging, &web, &misc, nullptr};
    DutiesDispatcher& dispatcher = Start(0, nullptr, queues);
    ASSERT_EQ(1, dispatcher.ReloadTreeIfChanged());
    CTwWebViewSettings& views = dispatcher.GetWebViewSettings();
    views.FreqSeconds = 60;

    // FreqSeconds is 60. At second 0 the first write goes out, at 59 it is too early, and at 60
    // the second follows. A minute later the switched-off interface gets the disabled pages
    // instead, so writes stays at 2. With the clock two hours back the time since the last request
    // is negative, which counts as due. writes and disabledPages are running totals, not counts of
    // one step.
    const struct {
        const char* behaviour;
        int advanceSecs;
        int enabled;
        int requested;
        size_t writes;
        int disabledPages;
        const char* trace;
    } kSteps[] = {
        {"the first request writes the pages of the live tree", 0, 1, 1, 1, 0,
         "Web Interface: Request done."},
        {"not again before FreqSeconds", 59, 1, 0, 1, 0, "Web Interface: Not time yet ("},
        {"after FreqSeconds the pages are written again", 1, 1, 1, 2, 0,
         "Web Interface: Request done."},
        {"switched off: the disabled pages", 60, 0, 1, 2, 1,
         "Web Interface: Disabled, request done."},
        {"a wall clock stepped back is no reason to wait", -7200, 1, 1, 3, 1,
         "Web Interface: Request done."},
    };
    NewTrace();
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.behaviour);
        m_clock.SetNow(m_clock.Now() + step.advanceSecs);
        views.Enabled = step.enabled;
        EXPECT_EQ(step.requested, dispatcher.UpdateWebInterface(0));
        EXPECT_EQ(step.writes, web.roots.size());
        EXPECT_EQ(step.disabledPages, web.disabledPages);
        EXPECT_NE(std::string::npos, NewTrace().find(step.trace));
    }
    for (size_t i = 0; i < web.roots.size(); ++i) {
        EXPECT_EQ(dispatcher.GetTree(), web.roots[i]);
        EXPECT_EQ(2, web.checksSeen[i]);
    }

    // A refused request (the previous run still busy) is only traced.
    web.busy = true;
    m_clock.SetNow(m_clock.Now() + 60);
    // The return value says that a request was made, not that it was taken, so it is 1 here too.
    EXPECT_EQ(1, dispatcher.UpdateWebInterface(0));
    EXPECT_NE(std::string::npos, NewTrace().find("Web Interface: Request not taken (-1)."));

    // The argument 1 asks for the closing pages. No time has passed since the request above, so
    // the frequency does not hold this one back. The result is 0 although the post took place.
    EXPECT_EQ(0, dispatcher.UpdateWebInterface(1));
    EXPECT_EQ(1, web.closingPages);
    // The other queue threads never receive the tree or a page request.
    EXPECT_EQ(0, logging.webPosts);
    EXPECT_EQ(0, misc.webPosts);

    // The stop asks for the closing pages once more.
    m_dispatcher.reset();
    EXPECT_EQ(2, web.closingPages);
    EXPECT_EQ(0, logging.webPosts);
    EXPECT_EQ(0, misc.webPosts);
}

TEST_F(DutiesTest, DutiesWithoutThreadsSkipTheirPosts) {
    PutCheck(10, 1, 0);
    FakeWorker logging("CWThreadMQLogging");
    logging.MarkRunning();
    CWThread* queues[] = {&logging, nullptr};
    const struct {
        const char* behaviour;
        CWThread** queues;
    } kCases[] = {
        {"no thread tables at all", nullptr},
        {"a queue table without a web interface thread", queues},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.behaviour);
        DutiesDispatcher& dispatcher = Start(0, nullptr, row.queues);
        dispatcher.GetWebViewSettings().Enabled = 1;
        EXPECT_EQ(1, dispatcher.Round());
        ASSERT_NE(nullptr, dispatcher.GetTree());
        m_clock.SetNow(m_clock.Now() + 10);
        EXPECT_EQ(1, dispatcher.UpdateWebInterface(0));
        dispatcher.GetWebViewSettings().Enabled = 0;
        m_clock.SetNow(m_clock.Now() + 10);
        EXPECT_EQ(1, dispatcher.UpdateWebInterface(0));
        EXPECT_EQ(0, dispatcher.UpdateWebInterface(1));
        m_dispatcher.reset();
    }
    EXPECT_EQ(0, logging.webPosts);
    EXPECT_EQ(1u, logging.packages.size());  // from the case whose table holds it
}

// ---- The tree --------------------------------------------------------------------------------

TEST_F(DutiesTest, TreeIsReloadedOnItsStampAndKeepsTheResults) {
    PutCheck(10, 1, 0);
    PutCheck(11, 1, 1);
    DutiesDispatcher& dispatcher = Start();
    // The first call loads without a new stamp; the next finds nothing changed and returns 0. The
    // root itself is in neither count of the trace line.
    ASSERT_EQ(1, dispatcher.ReloadTreeIfChanged());
    EXPECT_NE(std::string::npos,
              NewTrace().find("Reload Tree: Finished; new config has 0 folders and 2 checks."));
    EXPECT_EQ(0, dispatcher.ReloadTreeIfChanged());

    // old points into the tree that the reload replaces, so it must not be used after that; the
    // test looks the check up again by its ID.
    CTwNode* old = dispatcher.GetCfg().FindNode(dispatcher.GetTree(), 10, 0);
    ASSERT_NE(nullptr, old);
    // Results live in the nodes and not in the configuration records, so a reload has to carry
    // them over from the old nodes to the new ones.
    old->Result.State = 3;
    old->Result.Explanation = "Request timed out";
    old->Srvc.History.ErrorCount = 4;
    dispatcher.BuildScanList(0, 0, 1);
    ASSERT_EQ(2, dispatcher.GetScanList().GetCount());

    PutCheck(12, 1, 2);
    ASSERT_EQ(0, m_manager->SetUpdateStamps(1, 0));
    ASSERT_EQ(1, dispatcher.ReloadTreeIfChanged());
    EXPECT_EQ(0, dispatcher.GetScanList().GetCount());  // it pointed into the old tree
    EXPECT_EQ(3, dispatcher.GetCfg().CountChecks(dispatcher.GetTree(), 0));
    const CTwNode* kept = dispatcher.GetCfg().FindNode(dispatcher.GetTree(), 10, 0);
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(3, kept->Result.State);
    EXPECT_EQ("Request timed out", kept->Result.Explanation.str());
    EXPECT_EQ(4, kept->Srvc.History.ErrorCount);
    const CTwNode* added = dispatcher.GetCfg().FindNode(dispatcher.GetTree(), 12, 0);
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(0, added->Result.State);
}

TEST_F(DutiesTest, FailedTreeLoadKeepsTheTreeAndIsTriedAgain) {
    PutCheck(10, 1, 0);
    DutiesDispatcher& dispatcher = Start();
    ASSERT_EQ(1, dispatcher.ReloadTreeIfChanged());
    CTwNode* tree = dispatcher.GetTree();

    // Two folders that are each other's parent make every load fail.
    PutNode(20001, 20002, 0, 1);
    PutNode(20002, 20001, 0, 1);
    ASSERT_EQ(0, m_manager->SetUpdateStamps(1, 0));
    // A failed load gives 0 just like an unchanged stamp; the trace line is what tells them apart.
    // The pointer comparison shows that the old tree was left standing and not rebuilt.
    EXPECT_EQ(0, dispatcher.ReloadTreeIfChanged());
    EXPECT_EQ(tree, dispatcher.GetTree());
    EXPECT_NE(nullptr, dispatcher.GetCfg().FindNode(dispatcher.GetTree(), 10, 0));
    EXPECT_NE(std::string::npos,
              NewTrace().find("Reload Tree: the configuration could not be loaded"));

    // The same stamp: the load is tried again, and once it succeeds the new tree stands.
    EXPECT_EQ(0, dispatcher.ReloadTreeIfChanged());
    // A failed load leaves the stamp as not yet handled, so no further SetUpdateStamps is needed:
    // removing the two folders is enough for the next call to give 1, and only then does the same
    // stamp count as done.
    ASSERT_EQ(0, m_admin->DeleteRecord(TwCfgKind::Node, "20001"));
    ASSERT_EQ(0, m_admin->DeleteRecord(TwCfgKind::Node, "20002"));
    PutCheck(11, 1, 1);
    EXPECT_EQ(1, dispatcher.ReloadTreeIfChanged());
    EXPECT_EQ(2, dispatcher.GetCfg().CountChecks(dispatcher.GetTree(), 0));
    EXPECT_EQ(0, dispatcher.ReloadTreeIfChanged());
}

TEST_F(DutiesTest, RoundLoadsTheTreeAndKeepsItsResults) {
    PutCheck(10, 1, 0);
    FakeWorker check("Check");
    CWThread* checks[] = {&check, nullptr};
    DutiesDispatcher& dispatcher = Start(0, checks, nullptr);
    EXPECT_EQ(1, dispatcher.Round());
    ASSERT_NE(nullptr, dispatcher.GetTree());
    EXPECT_EQ(1, dispatcher.GetCfg().CountChecks(dispatcher.GetTree(), 0));
    EXPECT_EQ(1, dispatcher.GetScanList().GetCount());
    // The round handed its kept results to the writer's thread.
    ASSERT_EQ(1, dispatcher.FlushKeptResults());
    // The flush has to come before this line; reading the file while the writer's thread still
    // works could find no entry yet.
    EXPECT_NE("<missing>", KeptValue(10, CWThreadDispatcher::kKeptKeyHistory));
    const std::string trace = NewTrace();
    for (const char* line : {"Global Settings Update: Finished.", "Database Maintenance: Finished",
                             "Queue Maintenance: Finished", "Reload Tree: Finished",
                             "Checking all nodes: Finished."}) {
        EXPECT_NE(std::string::npos, trace.find(line)) << line;
    }

    // A stop request met after a reload cuts the round short.
    ASSERT_EQ(0, m_manager->SetUpdateStamps(1, 0));
    // The state is set by hand to meet the stop request in the middle of a run, and goes back to
    // STARTED so that End begins from the usual state. After End the object still exists, and a
    // round must refuse with 0 and a trace line.
    dispatcher.SetStateForTest(STOPPENDING);
    EXPECT_EQ(0, dispatcher.Round());
    dispatcher.SetStateForTest(STARTED);
    dispatcher.End();
    EXPECT_EQ(0, dispatcher.Round());
    EXPECT_NE(std::string::npos, NewTrace().find("Thread not initialized yet/anymore."));
    m_dispatcher.reset();
}

// ---- Kept results ----------------------------------------------------------------------------

TEST_F(DutiesTest, PurgeThatEndsItsRecordsIsNoFailure) {
    struct Row {
        const char* name;
        bool orphan;  // an old record that the tree does not name
    };
    const Row rows[] = {
        {"nothing to delete gives the end of records", false},
        {"an orphan deleted", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PutCheck(10, 1, 0);
        // The parent 777777 does not exist, so the tree cannot reach the record, and its time lies
        // two hours back so that it is old enough for the purge. In the first row nothing
        // qualifies, and the purge just meets the end of its records.
        if (row.orphan) PutNode(10500, 777777, 0, 10, "orphan", m_clock.Now() - 7200);
        DutiesDispatcher& dispatcher = Start();
        EXPECT_EQ(1, dispatcher.Round());
        const std::string trace = NewTrace();
        EXPECT_NE(std::string::npos, trace.find("Database Maintenance: Finished")) << trace;
        EXPECT_EQ(std::string::npos, trace.find("the purge failed")) << trace;
        TwCfgRecordPtr orphan;
        EXPECT_NE(0, m_admin->GetRecord(TwCfgKind::Node, "10500", orphan));
        m_dispatcher.reset();
    }
}

TEST_F(DutiesTest, KeptResultsCarryTheErrorCountAcrossARestart) {
    // Interval mode: errors count up to the threshold.
    PutCheck(10, 1, 0, 3, 0);
    PutCheck(11, 1, 1, 3, 0);
    // An entry of the statistics in the section of check 10; the later comparison shows that
    // saving results leaves it as it was.
    ASSERT_EQ(
        1, KvcWriteProfileString("10", "StatsReport", "1700000000||1||7||0", KeptFile().c_str()));
    {
        DutiesDispatcher& first = Start();
        ASSERT_EQ(1, first.ReloadTreeIfChanged());
        CTwNode* node = first.GetCfg().FindNode(first.GetTree(), 10, 0);
        ASSERT_NE(nullptr, node);
        // Each pass sends back a copy with only the raw result set, as a check thread would. Two
        // errors against a threshold of 3 leave the published state at 2. The counter lives in the
        // tree's own node, which the call updates.
        for (int i = 0; i < 2; ++i) {
            CTwNode copy(*node);
            copy.Srvc.Result.Result = 2;
            copy.Srvc.Result.Explanation = "Request timed out";
            first.ProcessCheckResult(copy);
        }
        ASSERT_EQ(2, node->Srvc.History.ErrorCount);
        ASSERT_EQ(2, node->Result.State);
        first.SaveResults();
        m_dispatcher.reset();
    }
    EXPECT_EQ("1700000000||1||7||0", KeptValue(10, "StatsReport"));
    // The first eight characters cover the state 2, the empty data and the duration 0, each
    // followed by its two bars.
    EXPECT_EQ("2||||0||", KeptValue(10, CWThreadDispatcher::kKeptKeyHistory).substr(0, 8));

    // With -restart the counter comes back as 2, and one more error makes 3, the threshold, so the
    // state becomes 3. Without it the counter starts at 0, the same error makes 1 and the state is
    // 2. The flag decides, not the file: kept values are there in both runs.
    const struct {
        const char* behaviour;
        int restart;
        int32_t state;
    } kRuns[] = {
        // First: the stop of each run keeps that run's results for the next.
        {"after -restart the third error is a failure", 1, 3},
        {"without -restart the count starts again", 0, 2},
    };
    for (const auto& run : kRuns) {
        SCOPED_TRACE(run.behaviour);
        DutiesDispatcher& dispatcher = Start(run.restart);
        ASSERT_EQ(1, dispatcher.ReloadTreeIfChanged());
        CTwNode* node = dispatcher.GetCfg().FindNode(dispatcher.GetTree(), 10, 0);
        ASSERT_NE(nullptr, node);
        // Restored: the error counter, the history and from it the published result.
        EXPECT_EQ(run.restart != 0 ? 2 : 0, node->Srvc.History.ErrorCount);
        EXPECT_EQ(run.restart != 0 ? 2 : 0, node->Result.State);
        EXPECT_EQ(run.restart != 0 ? "Request timed out" : "Not monitored",
                  node->Result.Explanation.str());
        CTwNode copy(*node);
        copy.Srvc.Result.Result = 2;
        dispatcher.ProcessCheckResult(copy);
        EXPECT_EQ(run.state, node->Result.State);
        m_dispatcher.reset();
    }
}

TEST_F(DutiesTest, KeptTextsNeverShiftTheFieldsThatFollow) {
    // Two bars separate the fields, so these bars are replaced by the broken bar, bytes C2 A6 in
    // UTF-8. One at the end matters too: followed by the separator it would make three bars, and
    // the split would come one place early. A line break would end the entry in the file, so it
    // becomes a space, one for a CR LF pair. The expected text for a||b is written as two literals
    // because the b would otherwise be read as part of the hex escape.
    const struct {
        const char* behaviour;
        const char* text;
        const char* restored;
    } kTexts[] = {
        {"plain text", "Reply from 127.0.0.1", "Reply from 127.0.0.1"},
        {"empty text", "", ""},
        {"a double bar", "a||b",
         "a\xC2\xA6\xC2\xA6"
         "b"},
        {"a bar at the end", "ends with |", "ends with \xC2\xA6"},
        {"line breaks", "one\r\ntwo\nthree\rfour", "one two three four"},
    };
    int32_t id = 100;
    for (const auto& row : kTexts) {
        SCOPED_TRACE(row.behaviour);
        CTwNode node;
        node.Cfg.ID = ++id;
        node.Srvc.FirstFailureTime = 1711360800;
        node.Srvc.FirstFailureText = row.text;
        node.Srvc.Result.Result = 2;
        node.Srvc.Result.Data = row.text;
        node.Srvc.Result.StartTime = 1711360801;
        node.Srvc.Result.EndTime = 1711360802;
        node.Srvc.Result.Explanation = row.text;
        node.Srvc.History.State = 3;
        node.Srvc.History.Data = row.text;
        // A negative duration is kept unchanged in the history, while the published result made
        // from it shows 0.
        node.Srvc.History.Duration = -5;
        node.Srvc.History.Explanation = row.text;
        node.Srvc.History.Remark = row.text;
        node.Srvc.History.Time = 1711360803;
        node.Srvc.History.ErrorCount = 7;

        CKvcString srvc, result, history;
        CWThreadDispatcher::FormatKeptResults(node, srvc, result, history);
        const std::string section = std::to_string(id);
        ASSERT_EQ(1, KvcWriteProfileKeys(section.c_str(),
                                         {{CWThreadDispatcher::kKeptKeySrvc, srvc.str()},
                                          {CWThreadDispatcher::kKeptKeyResult, result.str()},
                                          {CWThreadDispatcher::kKeptKeyHistory, history.str()}},
                                         KeptFile().c_str()));

        CTwNode back;
        back.Cfg.ID = id;
        ASSERT_EQ(1, CWThreadDispatcher::LoadSavedNodeResults(back, KeptFile().c_str()));
        EXPECT_EQ(1711360800, back.Srvc.FirstFailureTime);
        EXPECT_EQ(row.restored, back.Srvc.FirstFailureText.str());
        EXPECT_EQ(2, back.Srvc.Result.Result);
        EXPECT_EQ(row.restored, back.Srvc.Result.Data.str());
        EXPECT_EQ(1711360801, back.Srvc.Result.StartTime);
        EXPECT_EQ(1711360802, back.Srvc.Result.EndTime);
        EXPECT_EQ(row.restored, back.Srvc.Result.Explanation.str());
        EXPECT_EQ(3, back.Srvc.History.State);
        EXPECT_EQ(row.restored, back.Srvc.History.Data.str());
        EXPECT_EQ(-5, back.Srvc.History.Duration);
        EXPECT_EQ(row.restored, back.Srvc.History.Explanation.str());
        EXPECT_EQ(row.restored, back.Srvc.History.Remark.str());
        EXPECT_EQ(1711360803, back.Srvc.History.Time);
        EXPECT_EQ(7, back.Srvc.History.ErrorCount);
        // The kept history is the last published result.
        EXPECT_EQ(3, back.Result.State);
        EXPECT_EQ(0, back.Result.Busy);
        EXPECT_EQ(row.restored, back.Result.Data.str());
        EXPECT_EQ(row.restored, back.Result.Explanation.str());
        EXPECT_EQ(row.restored, back.Result.Remark.str());
        EXPECT_EQ(0, back.Result.Duration) << "never below 0";
        EXPECT_EQ(1711360803, back.Result.Time);
    }

    // A check without a section reads as empty.
    CTwNode missing;
    missing.Cfg.ID = 999;
    // Set to show that the load clears the kept fields of a check without a section instead of
    // leaving old values.
    missing.Srvc.History.ErrorCount = 5;
    EXPECT_EQ(0, CWThreadDispatcher::LoadSavedNodeResults(missing, KeptFile().c_str()));
    EXPECT_EQ(0, missing.Srvc.History.ErrorCount);
    EXPECT_EQ("", missing.Srvc.Result.Explanation.str());
    EXPECT_EQ("Not monitored", missing.Result.Explanation.str()) << "no kept result to show";

    // Nor is a state that this system never publishes.
    ASSERT_EQ(1, KvcWriteProfileString("998", CWThreadDispatcher::kKeptKeyHistory,
                                       "99||x||0||Forged||||1711360803||1", KeptFile().c_str()));
    CTwNode forged;
    forged.Cfg.ID = 998;
    // The section exists, so the call gives 1, but state 99 is refused when the published result
    // is built: the text Forged and its time do not appear there. The fields of the entry are
    // state, data, duration, explanation, remark, time and error count.
    EXPECT_EQ(1, CWThreadDispatcher::LoadSavedNodeResults(forged, KeptFile().c_str()));
    EXPECT_EQ(0, forged.Result.State);
    EXPECT_EQ(0, forged.Result.Time);
    EXPECT_EQ("Not monitored", forged.Result.Explanation.str());
}

TEST_F(DutiesTest, KeptResultsAreSavedAtMostEveryInterval) {
    PutCheck(10, 1, 0);
    DutiesDispatcher& dispatcher = Start();
    CTwNode* node = LoadedNode(dispatcher, 10);
    ASSERT_NE(nullptr, node);
    const int32_t interval = TwGetResultRcvrIntervalSecs();
    ASSERT_GE(interval, 5);

    // The count 2 is set one second too early and is not written; a second later the interval is
    // complete and the file goes from 1 to 3. Stepping back 600 seconds gives a negative distance
    // to the last save, which counts as due, so 4 is written at once.
    const struct {
        const char* behaviour;
        int advanceSecs;
        int32_t errorCount;
        const char* keptCount;
    } kSteps[] = {
        {"the first save writes at once", 0, 1, "1"},
        {"within the interval nothing is written", interval - 1, 2, "1"},
        {"once the interval has passed", 1, 3, "3"},
        {"a wall clock stepped back saves too", -600, 4, "4"},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.behaviour);
        m_clock.SetNow(m_clock.Now() + step.advanceSecs);
        node->Srvc.History.ErrorCount = step.errorCount;
        dispatcher.SaveResults();
        ASSERT_EQ(1, dispatcher.FlushKeptResults());
        const std::string history = KeptValue(10, CWThreadDispatcher::kKeptKeyHistory);
        // The error count is the last field, so the text after the last pair of bars is the count
        // alone.
        EXPECT_EQ(step.keptCount, history.substr(history.rfind("||") + 2));
    }
}

TEST_F(DutiesTest, KeptResultsFileAfterAChangeEqualsAFullRewrite) {
    for (int32_t id : {10, 11, 12}) PutCheck(id, 1, id);
    ASSERT_EQ(
        1, KvcWriteProfileString("11", "StatsReport", "1700000000||1||7||0", KeptFile().c_str()));
    DutiesDispatcher& dispatcher = Start();
    ASSERT_EQ(1, dispatcher.ReloadTreeIfChanged());
    CTwNode* changed = dispatcher.GetCfg().FindNode(dispatcher.GetTree(), 11, 0);
    ASSERT_NE(nullptr, changed);
    const std::string scratch = m_base + "/full-rewrite.dat";

    // The file a save of every check's three keys makes of the file as it was.
    auto fullRewrite = [&](const std::string* before) {
        // The scratch file starts from the content before the save, or from nothing when there was
        // no file, so keys that a save does not own, such as StatsReport, are expected to survive.
        // Writing all three keys of each check gives the plain result that the selective save must
        // match byte for byte.
        fs::remove(scratch);
        if (before != nullptr) WriteFile(scratch, *before);
        CKvcList checks(0, "Checks");
        dispatcher.GetCfg().CollectChecks(dispatcher.GetTree(), 1, checks, 0);
        std::vector<KvcProfileWrite> writes;
        for (CKvcBase* item = checks.GetFirst(); item != nullptr; item = checks.GetNext()) {
            const auto& node = *static_cast<const CTwNode*>(item);
            CKvcString srvc, result, history;
            CWThreadDispatcher::FormatKeptResults(node, srvc, result, history);
            const std::string section = std::to_string(node.Cfg.ID);
            writes.push_back({section, CWThreadDispatcher::kKeptKeySrvc, srvc.str()});
            writes.push_back({section, CWThreadDispatcher::kKeptKeyResult, result.str()});
            writes.push_back({section, CWThreadDispatcher::kKeptKeyHistory, history.str()});
        }
        EXPECT_EQ(1, KvcWriteProfileBatch(writes, scratch.c_str()));
        return ReadFile(scratch);
    };
    // A file replaced by a new one gets another inode number, while a save that leaves it alone
    // keeps the number; content alone could not tell the two apart. A missing file gives 0.
    auto inode = [&] {
        struct stat status {};
        return ::stat(KeptFile().c_str(), &status) == 0 ? status.st_ino : 0;
    };
    const std::string initial = ReadFile(KeptFile());
    // Called directly, so neither the save interval nor the writer's thread comes in between and
    // the file can be read right after.
    dispatcher.WriteKeptResults();
    EXPECT_EQ(fullRewrite(&initial), ReadFile(KeptFile())) << "the first save writes every check";

    // The rows depend on their order: the removal in the third row loses StatsReport, which exists
    // only in the file, so the fourth still finds it missing. The third row changes no check, yet
    // all have to be written, since skipping the unchanged ones would leave a file with gaps.
    const struct {
        const char* behaviour;
        bool change;
        bool removeFile;
        bool rewritten;
        const char* statsReport;  // the key of the statistics, which no save touches
    } kSaves[] = {
        {"nothing changed: the file is not replaced", false, false, false, "1700000000||1||7||0"},
        {"one check changed", true, false, true, "1700000000||1||7||0"},
        {"the file went: every check again", false, true, true, "<missing>"},
        {"a change after the file came back", true, false, true, "<missing>"},
    };
    int32_t errors = 0;
    for (const auto& save : kSaves) {
        SCOPED_TRACE(save.behaviour);
        if (save.change) {
            changed->Srvc.History.ErrorCount = ++errors;
            changed->Srvc.Result.Explanation = "Request timed out | " + std::to_string(errors);
        }
        if (save.removeFile) fs::remove(KeptFile());
        const bool existed = fs::exists(KeptFile());
        const std::string before = ReadFile(KeptFile());
        const auto was = inode();
        dispatcher.WriteKeptResults();
        EXPECT_EQ(fullRewrite(existed ? &before : nullptr), ReadFile(KeptFile()));
        EXPECT_EQ(save.rewritten, inode() != was);
        EXPECT_EQ(save.statsReport, KeptValue(11, "StatsReport"));
    }
}

// A save skips a check only when none of the fields its values are made of changed: each
// field changed alone is written.
TEST_F(DutiesTest, KeptResultsSaveTheChangeOfEveryFieldTheyHold) {
    PutCheck(10, 1, 10);
    DutiesDispatcher& dispatcher = Start();
    CTwNode* node = LoadedNode(dispatcher, 10);
    ASSERT_NE(nullptr, node);
    dispatcher.WriteKeptResults();
    CTwNodeSrvc& kept = node->Srvc;
    const struct {
        const char* field;
        std::function<void()> change;
    } kFields[] = {
        {"FirstFailureTime", [&] { kept.FirstFailureTime = 1700000001; }},
        {"FirstFailureText", [&] { kept.FirstFailureText = "down"; }},
        {"Result", [&] { kept.Result.Result = 2; }},
        {"Result.Data", [&] { kept.Result.Data = "12"; }},
        {"StartTime", [&] { kept.Result.StartTime = 1700000002; }},
        {"EndTime", [&] { kept.Result.EndTime = 1700000003; }},
        {"Result.Explanation", [&] { kept.Result.Explanation = "Request timed out"; }},
        {"History.State", [&] { kept.History.State = 2; }},
        {"History.Data", [&] { kept.History.Data = "13"; }},
        {"Duration", [&] { kept.History.Duration = 9; }},
        {"History.Explanation", [&] { kept.History.Explanation = "Reply"; }},
        {"Remark", [&] { kept.History.Remark = "seen"; }},
        {"Time", [&] { kept.History.Time = 1700000004; }},
        {"ErrorCount", [&] { kept.History.ErrorCount = 3; }},
    };
    // Changes are not undone, so at each pass the node differs from the last save in just the
    // field named by the row. If the save left a field out of its comparison, the file would keep
    // the old value and that row would fail.
    for (const auto& field : kFields) {
        SCOPED_TRACE(field.field);
        field.change();
        CKvcString srvc, result, history;
        CWThreadDispatcher::FormatKeptResults(*node, srvc, result, history);
        dispatcher.WriteKeptResults();
        EXPECT_EQ(srvc.str(), KeptValue(10, CWThreadDispatcher::kKeptKeySrvc));
        EXPECT_EQ(result.str(), KeptValue(10, CWThreadDispatcher::kKeptKeyResult));
        EXPECT_EQ(history.str(), KeptValue(10, CWThreadDispatcher::kKeptKeyHistory));
    }
}

// ---- Automatic backup ------------------------------------------------------------------------

TEST_F(DutiesTest, AutoBackupRunsOnItsDayAtItsTimeOncePerDay) {
    for (const char* file :
         {"scripts/check.vbs", "Logs/2024-03.log", "Report Definitions/a.rep", "web/main.htm",
          "web/view.xml", "web/stylesheets/view.xsl", "web/sub/keep.xml"}) {
        WriteFile(m_root + file, file);
    }
    PutCheck(10, 1, 0);
    DutiesDispatcher& dispatcher = Start();
    CTwAutoBackupSettings& settings = dispatcher.GetAutoBackupSettings();
    settings.Enabled = 1;
    settings.Days = {0, 1, 0, 0, 0, 0, 0};  // Mondays
    settings.What = {1, 1, 1, 1, 1};
    // Only the time of day counts: the date in 2020 is long past, yet the backup waits until 22:00
    // on the day itself.
    settings.Time = static_cast<int32_t>(LocalTime(2020, 1, 1, 22, 0, 0));
    // The placeholder stands for the root and the backslashes become folder separators, so the
    // path is the one built in the next line.
    settings.Folder = "<TARROWROOT>\\Backups\\Daily";
    const std::string folder = m_root + "Backups/Daily/AutoBackup20240325";

    // At 21:30 half an hour is missing, which the trace shows as 00h:30m. The step at 21:31 comes
    // 60 seconds after that look, less than 120, and so leaves no trace. At 22:02 both the pause
    // and the waiting time are over and the backup runs. At 23:00 it is still past the time on a
    // Monday, and the existing folder with the day's date is what stops a second run.
    const struct {
        const char* behaviour;
        time_t now;
        int ran;
        const char* trace;
    } kSteps[] = {
        {"on a Sunday nothing is due", LocalTime(2024, 3, 24, 23, 0, 0), 0,
         "AutoBackup: Finished (no Auto Backup scheduled for today)."},
        {"on Monday before the time the rest is traced", LocalTime(2024, 3, 25, 21, 30, 0), 0,
         "AutoBackup: Finished (Backup is scheduled for today; still 00h:30m to go)."},
        {"within 120 seconds it is not looked at", LocalTime(2024, 3, 25, 21, 31, 0), 0, ""},
        {"after the time the dated folder is made", LocalTime(2024, 3, 25, 22, 2, 0), 1,
         "AutoBackup: Finished..."},
        {"later that day the folder stops it", LocalTime(2024, 3, 25, 23, 0, 0), 0,
         "already exists."},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.behaviour);
        m_clock.SetNow(step.now);
        NewTrace();
        EXPECT_EQ(step.ran, dispatcher.RunAutoBackup());
        const std::string trace = NewTrace();
        if (*step.trace != '\0') {
            EXPECT_NE(std::string::npos, trace.find(step.trace)) << trace;
        } else {
            EXPECT_EQ("", trace);
        }
        if (step.ran == 0 && std::string(step.trace).find("exists") == std::string::npos) {
            EXPECT_FALSE(fs::exists(folder));
        }
    }

    ASSERT_TRUE(fs::is_directory(folder));
    struct stat st {};
    ASSERT_EQ(0, ::stat(folder.c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 0777);
    for (const char* file : {"scripts/check.vbs", "Logs/2024-03.log", "Report Definitions/a.rep",
                             "web/main.htm", "web/stylesheets/view.xsl", "web/sub/keep.xml"}) {
        EXPECT_EQ(file, ReadFile(folder + "/" + file)) << file;
    }
    // The .xml directly below web is left out, while the one in web/sub and the .xsl are copied.
    EXPECT_FALSE(fs::exists(folder + "/web/view.xml"));

    // The configuration copy is a database of its own, private, with the tree in it.
    const std::string copy = folder + "/Configuration/Config.mdb";
    ASSERT_EQ(0, ::stat(copy.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    tw::platform::db::Error error;
    tw::platform::db::OpenOptions options;
    options.readOnly = true;
    auto connection = tw::platform::db::SqliteConnection::Open(copy, options, error);
    ASSERT_TRUE(connection) << error.Text();
    auto cursor = connection->Prepare("SELECT COUNT(*) FROM \"Nodes\" WHERE \"ID\" = 10", {});
    ASSERT_TRUE(cursor);
    ASSERT_EQ(1, cursor->Step());
    EXPECT_EQ(1, cursor->Row()[0].integer);
    // The statement is released before Close, because SQLite does not fully close a connection
    // that still has one open.
    cursor.reset();
    connection->Close();
    // Its secrets companion beside it, as private.
    ASSERT_EQ(0, ::stat((copy + ".secrets").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_TRUE(tw::platform::db::SqliteConnection::Open(copy + ".secrets", options, error))
        << error.Text();

    dispatcher.Publish();
    const std::string activity = ReadFile(m_root + "Sys/Act/actlog.dat");
    EXPECT_NE(std::string::npos, activity.find("SYSTEM INFO: Auto-backup started"));
    EXPECT_NE(std::string::npos, activity.find("SYSTEM INFO: Auto-backup completed"));
    EXPECT_EQ(std::string::npos, activity.find("SYSTEM INFO: Auto-backup failed"));
}

TEST_F(DutiesTest, AutoBackupWithAMissingPartReportsFailure) {
    WriteFile(m_root + "scripts/check.vbs", "x");
    DutiesDispatcher& dispatcher = Start();
    CTwAutoBackupSettings& settings = dispatcher.GetAutoBackupSettings();
    settings.Enabled = 1;
    settings.Days = {1, 1, 1, 1, 1, 1, 1};
    settings.What = {0, 1, 0, 1, 0};  // "Report Definitions" does not exist
    settings.Time = static_cast<int32_t>(LocalTime(2020, 1, 1, 0, 0, 0));
    settings.Folder = m_root + "Backups";
    // The result 1 says that a backup ran, not that it was complete: the part without a source
    // folder is traced as failed, and the scripts are copied all the same.
    EXPECT_EQ(1, dispatcher.RunAutoBackup());
    EXPECT_EQ("x", ReadFile(m_root + "Backups/AutoBackup20240325/scripts/check.vbs"));
    EXPECT_FALSE(fs::exists(m_root + "Backups/AutoBackup20240325/Configuration"));
    const std::string trace = NewTrace();
    EXPECT_NE(std::string::npos, trace.find("Report Definitions': FAILED")) << trace;
    dispatcher.Publish();
    const std::string activity = ReadFile(m_root + "Sys/Act/actlog.dat");
    EXPECT_NE(std::string::npos, activity.find("SYSTEM INFO: Auto-backup failed"));
    EXPECT_EQ(std::string::npos, activity.find("SYSTEM INFO: Auto-backup completed"));

    // A disabled backup is never looked at.
    settings.Enabled = 0;
    // After seven days the day, the time and the new date of the folder would all allow a run, so
    // Enabled alone holds it back.
    m_clock.SetNow(m_clock.Now() + 86400 * 7);
    EXPECT_EQ(0, dispatcher.RunAutoBackup());
    EXPECT_EQ("", NewTrace());
}

// The statistics database, named ".mdb" and written by the logging thread while the backup
// runs, is copied by SQLite: the copy opens and is whole, without the live file's write-ahead
// log and index beside it (a stale log would be replayed into the copy); other files are
// copied as they are.
TEST_F(DutiesTest, AutoBackupCopiesADatabaseBeingWrittenWhole) {
    namespace db = tw::platform::db;
    const std::string live = m_root + "Logs/Stats.mdb";
    WriteFile(m_root + "Logs/Log.txt", "a line\n");
    // No database stands beside this file, so its name does not make it a write-ahead log and it
    // is copied as it is.
    WriteFile(m_root + "Logs/old/Stats.mdb-wal", "not beside a database");
    {
        db::Error error;
        auto connection = db::SqliteConnection::Open(live, db::OpenOptions{}, error);
        ASSERT_TRUE(connection) << error.Text();
        // The WAL journal mode is stored in the database file, so the writer's own connection
        // below gets it without asking. This connection is closed before the thread opens the
        // next.
        ASSERT_EQ(0, connection->Execute("PRAGMA journal_mode=WAL", {}, nullptr));
        ASSERT_EQ(0, connection->Execute(
                         "CREATE TABLE ReportData ( ID INTEGER PRIMARY KEY, Payload BLOB )", {},
                         nullptr));
        connection->Close();
    }

    // Commits of 20 rows each, with checkpoints between them, until the backup is over.
    std::atomic<bool> stop{false};
    // Set by the writer when it leaves its loop. It keeps the wait for 20 commits from running
    // forever when the writer cannot open the database.
    std::atomic<bool> ended{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        db::Error error;
        auto connection = db::SqliteConnection::Open(live, db::OpenOptions{}, error);
        while (connection && !stop.load()) {
            // A failed insert, for example one that meets a lock, is tried again and not counted,
            // so commits is the number of complete blocks of 20 rows.
            if (connection->Execute("WITH RECURSIVE n(i) AS ( SELECT 1 UNION ALL SELECT i + 1 "
                                    "FROM n WHERE i < 20 ) INSERT INTO ReportData ( Payload ) "
                                    "SELECT randomblob(4000) FROM n",
                                    {}, nullptr) != 0) {
                continue;
            }
            // After every fourth commit the writer asks for the log to be written back and cut to
            // zero length, so that the main file and the log both change while the backup reads.
            if (++commits % 4 == 0) {
                static_cast<void>(
                    connection->Execute("PRAGMA wal_checkpoint(TRUNCATE)", {}, nullptr));
            }
        }
        if (connection) connection->Close();
        ended = true;
    });
    while (commits.load() < 20 && !ended.load()) std::this_thread::yield();

    DutiesDispatcher& dispatcher = Start();
    CTwAutoBackupSettings& settings = dispatcher.GetAutoBackupSettings();
    settings.Enabled = 1;
    settings.Days = {1, 1, 1, 1, 1, 1, 1};
    settings.What = {0, 0, 1, 0, 0};  // the Logs folder
    settings.Time = static_cast<int32_t>(LocalTime(2020, 1, 1, 0, 0, 0));
    settings.Folder = m_root + "Backups";
    // The result is only stored here. An ASSERT before join would leave the function with the
    // thread still joinable, and the std::thread destructor would then end the whole process.
    const int ran = dispatcher.RunAutoBackup();
    stop = true;
    writer.join();
    ASSERT_GE(commits.load(), 20);
    EXPECT_EQ(1, ran);
    const std::string trace = NewTrace();
    EXPECT_NE(std::string::npos, trace.find("/Logs': SUCCESS")) << trace;

    const std::string folder = m_root + "Backups/AutoBackup20240325/Logs/";
    EXPECT_EQ("a line\n", ReadFile(folder + "Log.txt"));
    EXPECT_EQ("not beside a database", ReadFile(folder + "old/Stats.mdb-wal"));
    EXPECT_FALSE(fs::exists(folder + "Stats.mdb-wal"));
    EXPECT_FALSE(fs::exists(folder + "Stats.mdb-shm"));
    db::Error error;
    db::OpenOptions options;
    options.readOnly = true;
    auto copy = db::SqliteConnection::Open(folder + "Stats.mdb", options, error);
    ASSERT_TRUE(copy) << error.Text();
    auto check = copy->Prepare("PRAGMA integrity_check", {});
    ASSERT_TRUE(check) << copy->LastError().Text();
    ASSERT_EQ(1, check->Step());
    EXPECT_EQ("ok", check->Row()[0].text);
    check.reset();
    auto count = copy->Prepare("SELECT COUNT(*) FROM ReportData", {});
    ASSERT_TRUE(count);
    ASSERT_EQ(1, count->Step());
    // The backup began after at least 20 commits of 20 rows, which gives 400 as the lower bound. A
    // remainder other than 0 would mean that the copy caught a commit halfway.
    EXPECT_GE(count->Row()[0].integer, 400);
    EXPECT_EQ(0, count->Row()[0].integer % 20);  // whole commits only
    count.reset();
    copy->Close();

    dispatcher.Publish();
    EXPECT_NE(std::string::npos,
              ReadFile(m_root + "Sys/Act/actlog.dat").find("SYSTEM INFO: Auto-backup completed"));
}

// ---- Publication ---------------------------------------------------------------------------

namespace {

// The value of a node's line in the result file; "<missing>" when it has none.
std::string ResultLine(const std::string& root, int32_t id) {
    CKvcString value;
    KvcGetProfileString("Results", std::to_string(id).c_str(), "<missing>", value,
                        (root + "Sys/Res/result.dat").c_str());
    return value.str();
}

// The third field of a result line: the busy mark.
std::string BusyField(const std::string& line) {
    // For 0||0||1|| the first bars are at 1 and the second at 4; the field starts at 6 and the
    // next bars are at 7, so its length is 7 - 4 - 2 = 1 and the result is 1. A line without bars,
    // such as <missing>, gives an empty string.
    const size_t first = line.find("||");
    if (first == std::string::npos) return "";
    const size_t second = line.find("||", first + 2);
    return line.substr(second + 2, line.find("||", second + 2) - second - 2);
}

// The answer of a check thread to a node that was handed off.
std::unique_ptr<CTwNode> Answer(const CTwNode& node, int32_t result, const char* explanation,
                                time_t now) {
    // Works on a copy, so the tree's node keeps its busy mark until the dispatcher processes the
    // answer. Start and end get the same time.
    auto copy = std::make_unique<CTwNode>(node);
    copy->Detach();
    copy->Result.Busy = 0;
    copy->Srvc.Result.Result = result;
    copy->Srvc.Result.StartTime = static_cast<int32_t>(now);
    copy->Srvc.Result.EndTime = static_cast<int32_t>(now);
    copy->Srvc.Result.Explanation = explanation;
    return copy;
}

}  // namespace

TEST_F(DutiesTest, RoundsPublishTheirResultsHandOffsAndRequestsInOneWriteEach) {
    for (int32_t id : {10, 11, 12}) PutCheck(id, 1, id);
    FakeCheckThread first(0);
    FakeCheckThread second(1);
    first.MarkRunning();
    second.MarkRunning();
    CWThread* checks[] = {&first, &second, nullptr};
    DutiesDispatcher& dispatcher = Start(0, checks, nullptr);
    // The first round and its start-up writes come before the watchers, so these count nothing but
    // the rounds under test.
    ASSERT_EQ(1, dispatcher.Round());
    tw::test::FileReplacements results(m_root + "Sys/Res");
    tw::test::FileReplacements activity(m_root + "Sys/Act");
    tw::test::FileReplacements control(m_root + "Sys/Ctrl");
    ASSERT_TRUE(results.Watching());

    // The Manager asks for 10 and 11 now: one round takes both requests, hands both checks
    // off and writes each file once, the busy marks in the result file.
    WriteControlRequest("MonitorNow", "10");
    WriteControlRequest("MonitorNow", "11");
    WriteControlRequest("MonitorNow", "0");
    // Take gives the number of replacements since the last call; here it discards those made by
    // the three requests just written.
    control.Take("control.dat");
    m_clock.SetNow(m_clock.Now() + 2);
    ASSERT_EQ(1, dispatcher.Round());
    EXPECT_EQ((std::vector<int32_t>{10}), first.received);
    EXPECT_EQ((std::vector<int32_t>{11}), second.received);
    EXPECT_EQ(1, results.Take("result.dat"));
    EXPECT_EQ(1, control.Take("control.dat")) << "requests removed in one write";
    EXPECT_EQ("", ControlValue("MonitorNow", "10"));
    EXPECT_EQ("", ControlValue("MonitorNow", "11"));
    EXPECT_EQ("0", ControlValue("MonitorNow", "0"));
    EXPECT_EQ("1", BusyField(ResultLine(m_root, 10)));
    EXPECT_EQ("1", BusyField(ResultLine(m_root, 11)));
    // The line has seven fields: the first three are state, time and busy mark, and the last is
    // the explanation. Two of the fields between them are empty, which is where the runs of four
    // bars come from.
    EXPECT_EQ("0||0||0||||0||||Not monitored", ResultLine(m_root, 12))
        << "a check without news keeps its line";

    // Answers between rounds wait in memory; the next round publishes them in one write, with
    // their activity lines in one write of the activity log.
    CTwNode* ten = dispatcher.FindTreeNode(10);
    CTwNode* eleven = dispatcher.FindTreeNode(11);
    ASSERT_NE(nullptr, ten);
    ASSERT_NE(nullptr, eleven);
    const std::string before = ReadFile(m_root + "Sys/Res/result.dat");
    dispatcher.ProcessCheckResult(*Answer(*ten, 1, "Reply from 127.0.0.1", m_clock.Now()));
    dispatcher.ProcessCheckResult(*Answer(*eleven, 2, "Request timed out", m_clock.Now()));
    EXPECT_EQ(0, results.Take("result.dat"));
    EXPECT_EQ(0, activity.Take("actlog.dat"));
    EXPECT_EQ(before, ReadFile(m_root + "Sys/Res/result.dat"));
    m_clock.SetNow(m_clock.Now() + 2);
    ASSERT_EQ(1, dispatcher.Round());
    EXPECT_EQ(1, results.Take("result.dat"));
    EXPECT_EQ(1, activity.Take("actlog.dat"));
    EXPECT_EQ("0", BusyField(ResultLine(m_root, 10)));
    EXPECT_NE(std::string::npos, ResultLine(m_root, 10).find("Reply from 127.0.0.1"));
    EXPECT_NE(std::string::npos, ResultLine(m_root, 11).find("Request timed out"));
    const std::string log = ReadFile(m_root + "Sys/Act/actlog.dat");
    EXPECT_NE(std::string::npos, log.find("[Check 10] : Reply from 127.0.0.1")) << log;
    EXPECT_NE(std::string::npos, log.find("[Check 11] : Request timed out")) << log;
    EXPECT_EQ(1, control.Take("control.dat")) << "the results stamp, once";

    // A round with nothing new writes nothing.
    m_clock.SetNow(m_clock.Now() + 2);
    ASSERT_EQ(1, dispatcher.Round());
    EXPECT_EQ(0, results.Take("result.dat"));
    EXPECT_EQ(0, activity.Take("actlog.dat"));
    EXPECT_EQ(0, control.Take("control.dat"));

    // The stop publishes every check once, in one write.
    dispatcher.End();
    EXPECT_EQ(1, results.Take("result.dat"));
    const std::string stopped = ReadFile(m_root + "Sys/Res/result.dat");
    // The leading line break ties the key to the start of a line, so 10= is not found inside a
    // longer number.
    for (const char* key : {"\n10=", "\n11=", "\n12="}) {
        SCOPED_TRACE(key);
        const size_t at = stopped.find(key);
        ASSERT_NE(std::string::npos, at) << stopped;
        EXPECT_EQ(std::string::npos, stopped.find(key, at + 1)) << "one line per node";
        const std::string line = stopped.substr(at + 1, stopped.find('\n', at + 1) - at - 1);
        EXPECT_NE(std::string::npos, line.find(kDispatcherTextNotRunning)) << line;
    }
    m_dispatcher.reset();
}

TEST_F(DutiesTest, TreeReloadDropsTheResultLinesOfDeletedChecks) {
    PutCheck(10, 1, 0);
    PutCheck(11, 1, 1);
    DutiesDispatcher& dispatcher = Start();
    m_clock.SetNow(m_clock.Now() + 2);
    ASSERT_EQ(1, dispatcher.Round());
    ASSERT_NE("<missing>", ResultLine(m_root, 11));
    ASSERT_EQ(0, m_admin->DeleteRecord(TwCfgKind::Node, "11"));
    // The stamp makes the next round reload the tree. The line of the check that is gone is
    // dropped with it, while check 10 keeps its line.
    ASSERT_EQ(0, m_manager->SetUpdateStamps(1, 0));
    m_clock.SetNow(m_clock.Now() + 2);
    ASSERT_EQ(1, dispatcher.Round());
    EXPECT_EQ(1, dispatcher.GetCfg().CountChecks(dispatcher.GetTree(), 0));
    EXPECT_EQ("<missing>", ResultLine(m_root, 11));
    EXPECT_NE("<missing>", ResultLine(m_root, 10));
}

TEST_F(DutiesTest, HandOffAndItsAnswerInOneRoundCostOneWrite) {
    PutCheck(10, 1, 0);
    FakeCheckThread thread(0);
    thread.MarkRunning();
    CWThread* checks[] = {&thread, nullptr};
    DutiesDispatcher& dispatcher = Start(0, checks, nullptr);
    ASSERT_EQ(1, dispatcher.Round());
    tw::test::FileReplacements results(m_root + "Sys/Res");

    // The answer comes in before the round's publication (a fast check): the file shows the
    // result, never the busy mark it replaced.
    WriteControlRequest("MonitorNow", "10");
    WriteControlRequest("MonitorNow", "0");
    // Steps of a round are called one by one to get in between the hand-off and the publication.
    // The clock has not moved since the first round, so the settings stamp is not tested again and
    // the result is 0.
    ASSERT_EQ(0, dispatcher.ReloadGlobalSettings(0));
    ASSERT_EQ(1, dispatcher.CheckAllNodes());
    ASSERT_EQ((std::vector<int32_t>{10}), thread.received);
    CTwNode* node = dispatcher.FindTreeNode(10);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(1, node->Result.Busy);
    dispatcher.ProcessCheckResult(*Answer(*node, 1, "Reply from 127.0.0.1", m_clock.Now()));
    EXPECT_EQ(0, results.Take("result.dat"));
    dispatcher.Publish();
    EXPECT_EQ(1, results.Take("result.dat"));
    EXPECT_EQ("0", BusyField(ResultLine(m_root, 10)));
    EXPECT_NE(std::string::npos, ResultLine(m_root, 10).find("Reply from 127.0.0.1"));
}

// ---- Restarts --------------------------------------------------------------------------------

namespace {

// The fields of a node's line in the result file; empty when it has none.
std::vector<std::string> ResultFields(const std::string& root, int32_t id) {
    const std::string line = ResultLine(root, id);
    std::vector<std::string> fields;
    if (line == "<missing>") return fields;
    // Empty fields are kept, so the index of a field is fixed: a||||b gives three fields with an
    // empty one in the middle. The last field runs to the end of the line, since substr with npos
    // as length takes all that is left.
    for (size_t start = 0;;) {
        const size_t bar = line.find("||", start);
        fields.push_back(line.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) return fields;
        start = bar + 2;
    }
}

// The lines of the section "ActLog", in file order.
std::vector<std::string> ActivityLines(const std::string& root) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(root + "Sys/Act/actlog.dat"));
    bool inside = false;
    // A line that starts with a bracket opens a section and switches the collecting on or off.
    // Entries start with an eight-digit hexadecimal number, so they are not mistaken for a header.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') {
            inside = line == "[ActLog]";
        } else if (inside && !line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace

// What the next start shows after the kernel died or stopped at some moment, started with and
// without "-restart". A kill leaves the files as the last write left them: the run ends
// cleanly and its files are put back as they stood at the moment of the kill.
TEST_F(DutiesTest, NextStartShowsWhatTheLastRunLeft) {
    // The four ends differ in what reached the files before them: two follow a further round that
    // published and kept the results, and two come while the results are still in memory. Of each
    // pair one is a kill and one a clean stop.
    enum class End { KilledBeforePublication, KilledAfterPublication, Stopped, StoppedBeforeSave };
    // The expected times are named and not written as numbers, because the clock runs on from row
    // to row and they are known only during the run.
    enum class At { None, FirstRound, Results, NextStart };
    struct Shown {
        int32_t state;  // -1: any
        At time;
        const char* text;  // the start of the explanation
    };
    const Shown kReply{1, At::Results, "Reply from 127.0.0.1"};
    const Shown kTimeout{3, At::Results, "Request timed out"};
    const Shown kTrap{1, At::Results, "Trap accepted from [10.0.0.5]"};
    const Shown kNothing{0, At::None, "Not monitored"};
    // A plain start does not bring back the trap check's old time and shows the moment of the new
    // start. With -restart the kept value returns, and in the row that uses kNoTrapKept that value
    // was saved by the last run's first round.
    const Shown kNoTrapAtStart{-1, At::NextStart, "No matching trap received yet"};
    const Shown kNoTrapKept{-1, At::FirstRound, "No matching trap received yet"};
    const struct {
        const char* behaviour;
        End end;
        int restart;
        Shown ten, eleven, trap;
        bool resultsLogged;  // the activity lines of the results
        bool stopLogged;     // "service stopped"
    } kRows[] = {
        {"killed after the results were published, -restart: the kept results",
         End::KilledAfterPublication, 1, kReply, kTimeout, kTrap, true, false},
        {"killed after the results were published, plain start: no results",
         End::KilledAfterPublication, 0, kNothing, kNothing, kNoTrapAtStart, true, false},
        {"stopped cleanly, -restart: the kept results, not 'not running'", End::Stopped, 1, kReply,
         kTimeout, kTrap, true, true},
        {"stopped cleanly, plain start: no results", End::Stopped, 0, kNothing, kNothing,
         kNoTrapAtStart, true, true},
        {"stopped cleanly before the next save, -restart: the results of the stop",
         End::StoppedBeforeSave, 1, kReply, kTimeout, kTrap, true, true},
        {"killed before the round published them, -restart: what was kept before",
         End::KilledBeforePublication, 1, kNothing, kNothing, kNoTrapKept, false, false},
    };
    PutCheck(10, 1, 0);
    PutCheck(11, 1, 1);
    PutNode(12, 1, 2, TW_CHECK_SNMP_TRAP_RECEIVE, "Trap 12");  // accepts every trap
    PutCheck(13, 1, 3);                                        // never checked
    const int32_t interval = TwGetResultRcvrIntervalSecs();
    const std::string snapshot = m_base + "/killed";

    for (const auto& row : kRows) {
        SCOPED_TRACE(row.behaviour);
        for (const char* folder : {"Sys/Res", "Sys/Act", "Sys/Ctrl"}) {
            fs::remove_all(m_root + folder);
            fs::create_directories(m_root + folder);
        }
        CMQClient::ResetActivityList();

        // The last run: a first round, then results, published and kept by the next round.
        DutiesDispatcher& last = Start(0);
        const time_t firstRound = m_clock.Now();
        ASSERT_EQ(1, last.Round());
        m_clock.SetNow(m_clock.Now() + 2);
        const time_t results = m_clock.Now();
        last.ProcessCheckResult(
            *Answer(*last.FindTreeNode(10), 1, "Reply from 127.0.0.1", results));
        last.ProcessCheckResult(*Answer(*last.FindTreeNode(11), 2, "Request timed out", results));
        CSnmpTrapRecord trap;
        trap.Agent = "10.0.0.5";
        trap.Oid = "1.3.6.1.4.1.99999.1";
        trap.DataType = 2;
        trap.Data = "95";
        int32_t accepted = 0;
        last.MatchTrap(last.GetTree(), trap, accepted, 0);
        ASSERT_EQ(1, accepted);
        // The two ends excluded here go straight from results in memory to the end of the run. For
        // the others the clock passes the save interval begun in the first round, so that this
        // round keeps the results as well as publishing them.
        if (row.end != End::KilledBeforePublication && row.end != End::StoppedBeforeSave) {
            m_clock.SetNow(m_clock.Now() + interval);
            ASSERT_EQ(1, last.Round());
        }
        const bool killed = row.end != End::Stopped && row.end != End::StoppedBeforeSave;
        // The copy is taken before the dispatcher is destroyed, since its stop would publish the
        // checks as not running and keep their results. Afterwards the whole folder is replaced
        // and not merged, so files written by the stop go as well.
        if (killed) {
            // Killed once the writer's thread has written what the rounds' saves handed over.
            ASSERT_EQ(1, last.FlushKeptResults());
            fs::remove_all(snapshot);
            fs::create_directories(snapshot);
            fs::copy(m_root + "Sys", snapshot, fs::copy_options::recursive);
        }
        m_dispatcher.reset();
        if (killed) {
            fs::remove_all(m_root + "Sys");
            fs::copy(snapshot, m_root + "Sys", fs::copy_options::recursive);
        }
        const std::vector<std::string> before = ActivityLines(m_root);
        ASSERT_FALSE(before.empty());

        // The next start, in a new process.
        CMQClient::ResetActivityList();
        m_clock.SetNow(m_clock.Now() + 60);
        const time_t nextStart = m_clock.Now();
        // Watching begins before the start, so a file written by the start itself and again by the
        // first round would count as two.
        tw::test::FileReplacements replaced(m_root + "Sys/Res");
        DutiesDispatcher& next = Start(row.restart);
        EXPECT_TRUE(fs::exists(m_root + "Sys/Res/result.dat")) << "never deleted";
        ASSERT_EQ(1, next.Round());
        EXPECT_EQ(1, replaced.Take("result.dat")) << "the first round writes the file once";

        // Every check in the first file.
        const auto timeOf = [&](At at) -> std::string {
            switch (at) {
                case At::None:
                    return "0";
                case At::FirstRound:
                    return std::to_string(firstRound);
                case At::Results:
                    return std::to_string(results);
                case At::NextStart:
                    return std::to_string(nextStart);
            }
            return "";
        };
        for (const auto& [id, shown] : {std::pair{10, row.ten}, std::pair{11, row.eleven},
                                        std::pair{12, row.trap}, std::pair{13, kNothing}}) {
            SCOPED_TRACE(id);
            const std::vector<std::string> fields = ResultFields(m_root, id);
            ASSERT_EQ(7u, fields.size()) << ResultLine(m_root, id);
            if (shown.state >= 0) {
                EXPECT_EQ(std::to_string(shown.state), fields[0]);
            }
            EXPECT_EQ(timeOf(shown.time), fields[1]);
            EXPECT_EQ("0", fields[2]);
            // Searching backwards from position 0 can match at 0 or not at all, so this tests that
            // the explanation begins with the text and leaves open what follows it.
            EXPECT_EQ(0u, fields[6].rfind(shown.text, 0)) << fields[6];
        }

        // The activity log goes on from the last run's entries, numbered on.
        const std::vector<std::string> after = ActivityLines(m_root);
        ASSERT_GT(after.size(), before.size());
        // The size check above matters here: the form of equal with three iterators reads as many
        // lines from after as before has.
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
        // The first eight characters are the entry's number in hexadecimal, so 0000000A must
        // follow 00000009. The loop covers the whole log and so includes the step from the last
        // run's newest line to the first of the new run.
        for (size_t i = 1; i < after.size(); ++i) {
            EXPECT_EQ(std::stoul(after[i - 1].substr(0, 8), nullptr, 16) + 1,
                      std::stoul(after[i].substr(0, 8), nullptr, 16))
                << after[i];
        }
        const auto logged = [&](const char* text) {
            return std::any_of(after.begin(), after.end(), [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            });
        };
        EXPECT_TRUE(logged(kMQServiceStarted)) << "the last run's start";
        EXPECT_EQ(row.resultsLogged, logged("[Check 10] : Reply from 127.0.0.1"));
        EXPECT_EQ(row.stopLogged, logged(kMQServiceStopped));
        const std::string& newest = after[before.size()];
        EXPECT_NE(std::string::npos,
                  newest.find(row.restart != 0 ? kMQServiceReinitialized : kMQServiceStarted))
            << newest;
        m_dispatcher.reset();
    }
}
