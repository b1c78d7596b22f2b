// The toolkit loaders and releasers of CWThread over a fake factory: build windows and their
// texts and trace lines, bind failures, creation and release order, reloading after a release.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/WThread.h"
#include "toolkits/tests/FakeToolkitFactory.h"

namespace fs = std::filesystem;

namespace {

// The order in which the loader creates the network objects, and also the order in which it
// releases them. Positions matter: NetworkBound() answers in the same order, so the two must be
// changed together.
const std::vector<std::string> kNetworkOrder = {
    "BrennixDns", "BrennixFtp",    "BrennixHttp", "BrennixIcmp",        "BrennixMsn",
    "BrennixNtp", "BrennixRadius", "BrennixRsh",  "BrennixSnmpManager", "BrennixSnmpTrapManager",
    "BrennixTcp", "BrennixTftp",   "BrennixUdp",  "BrennixTraceRoute"};

// Loaders are called on the owning thread; a thread that is never started is its own owner
// here, so the test thread calls them directly.
class LoaderThread : public CWThread {
public:
    LoaderThread() : CWThread("LoaderTest") {}

    // Gives the tests one call for whichever group a table row names. It returns 0 when the group
    // is loaded and -1 otherwise, with the reason in the error text and in the group's state.
    int Load(ToolkitGroup group, CKvcString& error) { return LoadToolkit(group, error); }
    using CWThread::ReleaseAllToolkits;
    using CWThread::ReleaseMessagingMailObjects;
    using CWThread::ReleaseNetworkToolkit;
    using CWThread::ReleaseScriptToolkit;

    // One flag for each member pointer, in the order of kNetworkOrder and not that of the class.
    // BrennixTraceRoute is therefore last, and flag n - 1 belongs to the nth name.
    std::vector<bool> NetworkBound() const {
        return {m_pDns != nullptr,         m_pFtp != nullptr,
                m_pHttp != nullptr,        m_pIcmp != nullptr,
                m_pMsn != nullptr,         m_pNtp != nullptr,
                m_pRadius != nullptr,      m_pRsh != nullptr,
                m_pSnmpManager != nullptr, m_pSnmpTrapManager != nullptr,
                m_pTcp != nullptr,         m_pTftp != nullptr,
                m_pUdp != nullptr,         m_pTraceRoute != nullptr};
    }
};

// Gives each test a temporary folder for trace files and one fake factory. Threads receive the
// factory's address, so they must end before the fixture does; the tests keep them as locals for
// that reason.
class ToolkitLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/toolkitloader-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        // The overload taking an error code reports a failed removal without throwing, so a
        // leftover folder does not fail the test.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // A thread on the fake factory with a trace file of its own.
    std::unique_ptr<LoaderThread> MakeThread(const std::string& traceName) {
        auto thread = std::make_unique<LoaderThread>();
        // The factory and trace file are set before the thread is handed out, because a load uses
        // both: the objects come from the factory and the outcome goes to the trace.
        thread->SetToolkitFactory(&m_factory);
        thread->SetTraceFile((m_dir / traceName).c_str());
        return thread;
    }

    // The trace lines without their time stamps.
    std::vector<std::string> TraceLines(const std::string& traceName) const {
        std::vector<std::string> lines;
        // A file that cannot be opened gives an empty list, which then fails the comparison in the
        // test rather than stopping it here.
        std::ifstream in(m_dir / traceName);
        // The prefix is 11 characters: two brackets, eight for the time and one space. "[12:34:56]
        // Loading" becomes "Loading". A shorter line is kept whole, since substr would throw if
        // asked to start beyond its end.
        for (std::string line; std::getline(in, line);) {
            // "[hh:mm:ss] " stands before every line.
            lines.push_back(line.size() >= 11 ? line.substr(11) : line);
        }
        return lines;
    }

    fs::path m_dir;
    FakeToolkitFactory m_factory;
};

// Runs each row through a fresh thread twice. The first load decides the outcome; the second must
// give the same return value, text and trace line from what the thread has kept.
TEST_F(ToolkitLoaderTest, BuildWindowsTextsAndTraceLines) {
    struct Row {
        const char* behaviour;
        ToolkitGroup group;
        const char* build;
        // Name of the object the fake refuses to create; the rows for bind failures use it to fail
        // a load whose build is within the window.
        const char* unbindable;
        ToolkitLoadState state;
        const char* text;
        // The expected line without its time stamp. Groups differ on failure: mail traces the
        // error text itself, SMS traces it with a period added, and the others trace a separate
        // sentence.
        const char* trace;
    };
    const Row rows[] = {
        {"network build below the minimum", ToolkitGroup::Network, "4.2.100.9", "", TOOLKIT_TOO_OLD,
         "Brennix version conflict; build [4.2.100.9] installed; minimum required [4.2.101.1]",
         "Loading Brennix failed (version conflict)."},
        {"network minimum accepted", ToolkitGroup::Network, "4.2.101.1", "", TOOLKIT_LOADED, "",
         "Loading Brennix objects finished."},
        {"a text in parentheses is not compared", ToolkitGroup::Network, "4.2.101.7 (beta)", "",
         TOOLKIT_LOADED, "", "Loading Brennix objects finished."},
        {"network maximum accepted", ToolkitGroup::Network, "4.2.101.32768", "", TOOLKIT_LOADED, "",
         "Loading Brennix objects finished."},
        {"network build above the maximum", ToolkitGroup::Network, "4.2.102.1", "", TOOLKIT_TOO_NEW,
         "Brennix version conflict; build [4.2.102.1] installed; required [4.2.101.32768] or "
         "older",
         "Loading Brennix failed (version conflict)."},
        {"an unexpanded keyword is accepted", ToolkitGroup::Network, "$x", "", TOOLKIT_LOADED, "",
         "Loading Brennix objects finished."},
        {"a zero build is too old outside the script toolkit", ToolkitGroup::Network, "0.0.0.0", "",
         TOOLKIT_TOO_OLD,
         "Brennix version conflict; build [0.0.0.0] installed; minimum required [4.2.101.1]",
         "Loading Brennix failed (version conflict)."},
        {"script zero build accepted", ToolkitGroup::Script, "0.0.0.0", "", TOOLKIT_LOADED, "",
         "Loading Vellomar objects finished."},
        {"script build above the maximum", ToolkitGroup::Script, "2.1.101.1", "", TOOLKIT_TOO_NEW,
         "Vellomar version conflict; build [2.1.101.1] installed; required [2.1.100.32768] or "
         "older",
         "Loading Vellomar failed (version conflict)."},
        {"script engine missing", ToolkitGroup::Script, "2.1.100.1", "VellomarCommand",
         TOOLKIT_BIND_FAILED, "Cannot bind to one or more Vellomar objects",
         "Loading Vellomar failed (one or more objects missing)."},
        {"serial port accepted", ToolkitGroup::Serial, "3.1.100.7", "", TOOLKIT_LOADED, "",
         "Loading Serrant objects finished."},
        {"serial port missing", ToolkitGroup::Serial, "3.1.100.7", "SerrantComPort",
         TOOLKIT_BIND_FAILED, "Cannot bind to one or more Serrant objects",
         "Loading Serrant failed (object missing)."},
        {"serial build below the minimum", ToolkitGroup::Serial, "3.1.99.1", "", TOOLKIT_TOO_OLD,
         "Serrant version conflict; build [3.1.99.1] installed; minimum required [3.1.100.1]",
         "Loading Serrant failed (version conflict)."},
        {"mail objects accepted", ToolkitGroup::MessagingMail, "6.0.5.32768", "", TOOLKIT_LOADED,
         "", "Loading Quorvel SMTP/POP3 objects finished."},
        {"mail build too old traces its text", ToolkitGroup::MessagingMail, "6.0.2.9", "",
         TOOLKIT_TOO_OLD,
         "Quorvel version conflict; build [6.0.2.9] installed; minimum required [6.0.3.1]",
         "Quorvel version conflict; build [6.0.2.9] installed; minimum required [6.0.3.1]"},
        {"mail object missing traces its text", ToolkitGroup::MessagingMail, "6.0.4.1",
         "QuorvelPop3", TOOLKIT_BIND_FAILED, "Cannot bind to one or more Quorvel objects",
         "Cannot bind to one or more Quorvel objects"},
        {"SMS objects accepted", ToolkitGroup::MessagingSms, "6.0.3.1", "", TOOLKIT_LOADED, "",
         "Loading Quorvel SMS objects objects finished."},
        {"SMS build too new traces its text with a period", ToolkitGroup::MessagingSms, "6.0.6.0",
         "", TOOLKIT_TOO_NEW,
         "Quorvel version conflict; build [6.0.6.0] installed; required [6.0.5.32768] or older",
         "Quorvel version conflict; build [6.0.6.0] installed; required [6.0.5.32768] or "
         "older."},
        {"SMS object missing traces its text with a period", ToolkitGroup::MessagingSms, "6.0.4.1",
         "QuorvelSnpp", TOOLKIT_BIND_FAILED, "Cannot bind to one or more Quorvel objects",
         "Cannot bind to one or more Quorvel objects."},
        {"SMS server accepted", ToolkitGroup::HalcyraApi, "5.3.2.1", "", TOOLKIT_LOADED, "",
         "Loading Halcyra API objects finished."},
        {"SMS server build too new", ToolkitGroup::HalcyraApi, "5.3.3.0", "", TOOLKIT_TOO_NEW,
         "Halcyra API version conflict; build [5.3.3.0] installed; required [5.3.2.32768] or "
         "older",
         "Loading Halcyra API failed (version conflict)."},
        {"SMS server object missing", ToolkitGroup::HalcyraApi, "5.3.2.1", "HalcyraSmsApi",
         TOOLKIT_BIND_FAILED, "Cannot bind to one or more Halcyra API objects",
         "Loading Halcyra API failed (one or more objects missing)."},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        // The factory is shared by the rows, so its events, build and refused object are set anew
        // for each one.
        m_factory.ClearEvents();
        m_factory.SetVersion(row.build);
        m_factory.SetUnbindable(row.unbindable);
        // Each row needs a file of its own, because the last check expects exactly two lines in
        // it.
        const std::string traceName = "trace" + std::to_string(index++) + ".txt";
        auto thread = MakeThread(traceName);
        // The return value does not tell failures apart: too old, too new and bind failure all
        // give -1, and only the state and the text distinguish them.
        const int expectedRc = row.state == TOOLKIT_LOADED ? 0 : -1;

        // Starts with leftover text so that a successful load has to empty it; otherwise an old
        // error would appear beside a return value of 0.
        CKvcString error("stale");
        EXPECT_EQ(thread->Load(row.group, error), expectedRc);
        EXPECT_STREQ(error.c_str(), row.text);
        EXPECT_EQ(thread->GetToolkitState(row.group), row.state);
        // A version conflict still records the build that was found, but a bind failure leaves the
        // version empty even though the fake has one set.
        EXPECT_STREQ(thread->GetToolkitVersion(row.group).c_str(),
                     row.state == TOOLKIT_BIND_FAILED ? "" : row.build);

        // The outcome is kept and reported again without a second attempt.
        const int creations = m_factory.CreateCalls();
        error.Set("stale");
        EXPECT_EQ(thread->Load(row.group, error), expectedRc);
        EXPECT_STREQ(error.c_str(), row.text);
        EXPECT_EQ(m_factory.CreateCalls(), creations);
        // The repeated load writes its outcome to the trace again, so two equal lines are expected
        // although nothing was created the second time.
        EXPECT_EQ(TraceLines(traceName), (std::vector<std::string>{row.trace, row.trace}));
    }
}

// Lets each network object in turn be the one that fails. The group is not rolled back: what was
// bound before the failure stays bound until the group is released.
TEST_F(ToolkitLoaderTest, BindFailureKeepsEarlierObjectsAndIsNotRetried) {
    // n counts from 1. Object n is the one that fails, so n - 1 objects come before it; with n = 1
    // nothing is bound at all.
    for (size_t n = 1; n <= kNetworkOrder.size(); ++n) {
        SCOPED_TRACE("object " + std::to_string(n) + " cannot be created: " + kNetworkOrder[n - 1]);
        // Also starts the creation count from zero. The previous round ended with a full load, and
        // those calls would otherwise be added to this round's n.
        m_factory.ClearEvents();
        m_factory.SetVersion("4.2.101.7");
        m_factory.SetUnbindable(kNetworkOrder[n - 1]);
        auto thread = MakeThread("bind.txt");

        CKvcString error;
        EXPECT_EQ(thread->Load(ToolkitGroup::Network, error), -1);
        EXPECT_STREQ(error.c_str(), "Cannot bind to one or more Brennix objects");
        EXPECT_EQ(thread->GetToolkitState(ToolkitGroup::Network), TOOLKIT_BIND_FAILED);
        // For n = 3 BrennixHttp is refused, so the list holds BrennixDns and BrennixFtp. A
        // creation event is recorded only for an object that was made.
        const std::vector<std::string> before(kNetworkOrder.begin(), kNetworkOrder.begin() + n - 1);
        EXPECT_EQ(m_factory.Objects("create"), before);
        std::vector<bool> bound(kNetworkOrder.size(), false);
        // For n = 3 this gives two true flags followed by eleven false and one more false for the
        // last object, twelve in all.
        std::fill(bound.begin(), bound.begin() + n - 1, true);
        EXPECT_EQ(thread->NetworkBound(), bound);
        // The refused attempt counts as a call, hence n and not n - 1. A higher number would mean
        // that the loader went on after the failure.
        EXPECT_EQ(m_factory.CreateCalls(), static_cast<int>(n));

        // Later calls report the same without trying again, even once the object could be made.
        m_factory.SetUnbindable("");
        EXPECT_EQ(thread->Load(ToolkitGroup::Network, error), -1);
        EXPECT_STREQ(error.c_str(), "Cannot bind to one or more Brennix objects");
        EXPECT_EQ(m_factory.CreateCalls(), static_cast<int>(n));
        EXPECT_EQ(thread->NetworkBound(), bound);

        // The objects bound before the failure go with the group's release.
        thread->ReleaseNetworkToolkit();
        EXPECT_EQ(m_factory.Objects("release"), before);
        EXPECT_EQ(thread->GetToolkitState(ToolkitGroup::Network), TOOLKIT_NOT_LOADED);
        // The release has cleared the kept failure, so this load makes a real attempt. It succeeds
        // because the refused name was withdrawn above.
        EXPECT_EQ(thread->Load(ToolkitGroup::Network, error), 0);
        EXPECT_EQ(thread->GetToolkitState(ToolkitGroup::Network), TOOLKIT_LOADED);
    }
}

// Compares the fake's complete event list with one built by the same rules, so a missing, extra or
// misplaced step fails the test.
TEST_F(ToolkitLoaderTest, NetworkObjectsAreSetUpAndReleasedInOrder) {
    auto thread = MakeThread("network.txt");
    // The thread's trace file doubles as the log file given to each network object, so its full
    // path appears in the expected events.
    const std::string logFile = (m_dir / "network.txt").string();
    CKvcString error;
    // No build is set here, so the fake's initial build has to lie within the network window.
    ASSERT_EQ(thread->Load(ToolkitGroup::Network, error), 0);

    // Each object is set up right after its creation: its log file, then the group's own step.
    std::vector<std::string> expected;
    // The steps alternate object by object; the loader does not create the whole group first. For
    // BrennixSnmpManager the sequence is create, log, init, and only then does the next object
    // follow.
    for (const std::string& name : kNetworkOrder) {
        expected.push_back("create " + name);
        expected.push_back("log " + name + " " + logFile);
        if (name == "BrennixSnmpManager" || name == "BrennixSnmpTrapManager") {
            expected.push_back("init " + name);
        }
        // The mode is set after the log file and before BrennixUdp is created.
        if (name == "BrennixTcp") expected.push_back("mode BrennixTcp 2");
    }
    // Reads the events at the time of the call, so it can be used again after ClearEvents(). An
    // event without detail has no trailing space: "create BrennixDns", but "mode BrennixTcp 2".
    auto describe = [this] {
        std::vector<std::string> out;
        for (const auto& e : m_factory.Events()) {
            out.push_back(e.what + " " + e.object + (e.detail.empty() ? "" : " " + e.detail));
        }
        return out;
    };
    EXPECT_EQ(describe(), expected);

    m_factory.ClearEvents();
    thread->ReleaseNetworkToolkit();
    expected.clear();
    // Release runs forwards in creation order, not in reverse. The two objects that had an init
    // step are shut down while they still exist, just before their release.
    for (const std::string& name : kNetworkOrder) {
        if (name == "BrennixSnmpManager" || name == "BrennixSnmpTrapManager") {
            expected.push_back("shutdown " + name);
        }
        expected.push_back("release " + name);
    }
    EXPECT_EQ(describe(), expected);
    // The members must be null afterwards; a stale pointer would make the group look bound.
    EXPECT_EQ(thread->NetworkBound(), std::vector<bool>(kNetworkOrder.size(), false));

    // A group released once has nothing left to release.
    m_factory.ClearEvents();
    thread->ReleaseNetworkToolkit();
    EXPECT_TRUE(m_factory.Events().empty());
}

TEST_F(ToolkitLoaderTest, MessageObjectsTakeNoLogFileAndReleaseOrderHolds) {
    m_factory.SetVersion("6.0.4.0");
    auto thread = MakeThread("mail.txt");
    CKvcString error;
    ASSERT_EQ(thread->Load(ToolkitGroup::MessagingMail, error), 0);
    ASSERT_EQ(thread->Load(ToolkitGroup::MessagingSms, error), 0);
    // The mail objects come first because that group was loaded first. QuorvelEMailMessage is
    // created with the mail group, as its release below shows, but is absent from this list.
    EXPECT_EQ(m_factory.Objects("log"),
              (std::vector<std::string>{"QuorvelSmtp", "QuorvelPop3", "QuorvelGsm", "QuorvelSmpp",
                                        "QuorvelHttp", "QuorvelSnpp"}));

    m_factory.SetVersion("2.1.100.1");
    ASSERT_EQ(thread->Load(ToolkitGroup::Script, error), 0);
    m_factory.ClearEvents();
    thread->ReleaseMessagingMailObjects();
    thread->ReleaseScriptToolkit();
    // The order within a group is fixed: the message goes before the SMTP and POP3 objects, and
    // VellomarCommand before VellomarVbScript.
    EXPECT_EQ(m_factory.Objects("release"),
              (std::vector<std::string>{"QuorvelEMailMessage", "QuorvelSmtp", "QuorvelPop3",
                                        "VellomarCommand", "VellomarVbScript"}));
    EXPECT_EQ(thread->GetToolkitState(ToolkitGroup::MessagingMail), TOOLKIT_NOT_LOADED);
    // Mail and SMS share a vendor prefix and a build window but are separate groups, so releasing
    // one leaves the other loaded.
    EXPECT_EQ(thread->GetToolkitState(ToolkitGroup::MessagingSms), TOOLKIT_LOADED);
}

// A release forgets the build as well as the objects. If it did not, the second load would report
// the old success from 2.1.100.5.
TEST_F(ToolkitLoaderTest, ReleasedScriptGroupReadsTheBuildAgain) {
    m_factory.SetVersion("2.1.100.5");
    auto thread = MakeThread("script.txt");
    CKvcString error;
    ASSERT_EQ(thread->Load(ToolkitGroup::Script, error), 0);
    thread->ReleaseScriptToolkit();

    // Above the script maximum of 2.1.100.32768, because the third number decides: 101 against
    // 100.
    m_factory.SetVersion("2.1.101.0");
    EXPECT_EQ(thread->Load(ToolkitGroup::Script, error), -1);
    EXPECT_EQ(thread->GetToolkitState(ToolkitGroup::Script), TOOLKIT_TOO_NEW);
    EXPECT_STREQ(thread->GetToolkitVersion(ToolkitGroup::Script).c_str(), "2.1.101.0");
}

// Until an object is implemented the factory cannot bind it, and every group says so.
TEST_F(ToolkitLoaderTest, FactoryWithoutObjectsFailsEveryGroup) {
    // The base factory is used as it is, and it has to outlive the thread that holds its address,
    // so it is declared first.
    ToolkitFactory nothing;
    LoaderThread thread;
    thread.SetToolkitFactory(&nothing);
    const std::pair<ToolkitGroup, const char*> groups[] = {
        {ToolkitGroup::Network, "Cannot bind to one or more Brennix objects"},
        {ToolkitGroup::Serial, "Cannot bind to one or more Serrant objects"},
        {ToolkitGroup::MessagingMail, "Cannot bind to one or more Quorvel objects"},
        {ToolkitGroup::MessagingSms, "Cannot bind to one or more Quorvel objects"},
        {ToolkitGroup::HalcyraApi, "Cannot bind to one or more Halcyra API objects"},
        {ToolkitGroup::Script, "Cannot bind to one or more Vellomar objects"},
    };
    // One thread takes the groups in turn, which shows that a failed group does not block the next
    // one or change its text.
    for (const auto& [group, text] : groups) {
        SCOPED_TRACE(text);
        CKvcString error;
        EXPECT_EQ(thread.Load(group, error), -1);
        EXPECT_STREQ(error.c_str(), text);
        EXPECT_EQ(thread.GetToolkitState(group), TOOLKIT_BIND_FAILED);
    }
    // The release also applies to groups in which nothing was bound: it moves them from
    // TOOLKIT_BIND_FAILED back to TOOLKIT_NOT_LOADED.
    thread.ReleaseAllToolkits();
    for (const auto& [group, text] : groups) {
        EXPECT_EQ(thread.GetToolkitState(group), TOOLKIT_NOT_LOADED);
    }
}

// The current factory is a setting of the running thread. A scope replaces it until the end of the
// block, and threads without a scope get the system factory.
TEST(ToolkitFactoryTest, ThreadFactoryIsScopedToItsThread) {
    FakeToolkitFactory fake;
    EXPECT_EQ(&CurrentToolkitFactory(), &SystemToolkitFactory());
    {
        ScopedToolkitFactory scope(&fake);
        EXPECT_EQ(&CurrentToolkitFactory(), &fake);
        ToolkitFactory* seen = nullptr;
        // Runs while the scope is open here. A factory kept in one global would make this thread
        // see the fake.
        std::thread other([&seen] { seen = &CurrentToolkitFactory(); });
        // The join has to come before the read of seen: it ends the other thread's write and makes
        // the value visible here.
        other.join();
        EXPECT_EQ(seen, &SystemToolkitFactory());
    }
    EXPECT_EQ(&CurrentToolkitFactory(), &SystemToolkitFactory());

    // A thread object on which SetToolkitFactory was not called also falls back to the system
    // factory.
    LoaderThread thread;
    EXPECT_EQ(&thread.GetToolkitFactory(), &SystemToolkitFactory());
}

}  // namespace
