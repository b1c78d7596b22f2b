// Tests of the web interface thread: golden index pages and XML views from trees built in
// memory, the busy mark through refused and failed posts and exceptions, the disabled and
// closed pages, the names of view files, and the shipped pages opened in headless Chromium.
#include "kernel/queues/WThreadMQWebInterface.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwCfgSchema.h"
#include "config/TwCfgStore.h"
#include "config/TwCfgStoreSqlite.h"
#include "config/TwIPC.h"
#include "config/TwNames.h"
#include "config/TwNode.h"
#include "config/TwSettings.h"
#include "config/tests/ForwardingCfgStore.h"
#include "config/tests/TwCfgTestFixture.h"
#include "foundation/KvcTimeText.h"
#include "platform/clock/Clock.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XsltTransform.h"
#include "tests/support/LocalTime.h"
#include "tests/support/UnderCi.h"

// POSIX leaves this declaration to the program. Child copies the environment from here into the
// one it gives to the process it starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- Helpers ---------------------------------------------------------------------------------

using tw::test::LocalTime;
using tw::test::ScopedTimeZone;

// Binary mode keeps line ends as they are, since pages are compared byte for byte. A file that
// does not exist reads as an empty string, so tests that need to tell missing from empty ask
// PageExists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the folders above the file and replaces what it held. The stream is a temporary that
// closes at the end of the statement, so the text is complete for whoever reads the file next.
void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A tree built in memory; the object owns every node.
class Tree {
public:
    // Created on the first call and the same node afterwards, so a test can build on the root from
    // several places. In these trees type 1 is a folder and type 10 a ping check.
    CTwNode* Root() {
        if (!m_root) m_root = Add(nullptr, 1, 1, "Root");
        return m_root;
    }
    // A node appended to the parent's children (null parent: a node of no tree).
    CTwNode* Add(CTwNode* parent, int32_t id, int32_t type, const char* name) {
        // Nodes live behind unique pointers, so their addresses hold while the vector grows; the
        // tree links are plain pointers to them.
        auto node = std::make_unique<CTwNode>();
        node->Cfg.ID = id;
        node->Cfg.Function.Type = type;
        node->Cfg.Name = name;
        CTwNode* raw = node.get();
        m_nodes.push_back(std::move(node));
        if (parent != nullptr) {
            // Walks by the address of the link, so an empty child list and the end of a long one
            // are the same case: the first null link takes the new node. The order of the Add
            // calls is therefore the order of the siblings.
            CTwNode** link = &parent->Cfg.Child.Node;
            while (*link != nullptr) link = &(*link)->Cfg.Next.Node;
            *link = raw;
        }
        return raw;
    }

private:
    // Points into m_nodes, which owns the root like the other nodes.
    CTwNode* m_root = nullptr;
    std::vector<std::unique_ptr<CTwNode>> m_nodes;
};

// ---- A store whose web-view reads fail or throw on request -----------------------------------

enum class ViewFault { None, Fail, Throw };
// Atomic because the test thread sets it while a started web thread may be reading views. SetUp
// and TearDown put it back, so a fault does not leak into the next test.
std::atomic<ViewFault> g_viewFault{ViewFault::None};
// Counted before the fault is looked at, so a read that throws or fails counts as well. A test
// sets it to 0 right before the run it measures.
std::atomic<int> g_viewReads{0};  // view records read from the store

// Stands between CTwCfg and the real store, which it forwards to. The thread under test opens its
// configuration as usual, while a test can make the reads of view records go wrong and count them.
class FaultyViewStore final : public twcfgtest::ForwardingCfgStore {
public:
    using ForwardingCfgStore::ForwardingCfgStore;

    int32_t GetXmlView(int32_t index, TwCfgRecordPtr& r) override {
        ++g_viewReads;
        const ViewFault fault = g_viewFault.load();
        // The exception leaves the caller's record as it was. The failing branch below empties the
        // record and returns the error, so the two faults exercise different ways out of the read.
        if (fault == ViewFault::Throw) throw std::runtime_error("view store failed");
        if (fault == ViewFault::Fail) {
            r.reset();
            return Fail(25194);
        }
        return ForwardingCfgStore::GetXmlView(index, r);
    }
};

// ---- A web thread driven from the test thread ------------------------------------------------

// Begin runs the thread's start on the test thread and End its stop. With capture on, posts
// are kept instead of queued (or refused, as set) until Deliver hands them to the handlers.
class TestWebThread : public CWThreadMQWebInterface {
public:
    // m_begun is set after OnStart gave 0 and cleared by End before the stop runs. An object that
    // was never begun, or was ended by hand, is therefore not stopped here.
    ~TestWebThread() override {
        if (m_begun) End();
    }
    // The clock goes in before the start, since the start already uses it. A failed start leaves
    // m_begun false, and the destructor then runs no stop.
    void Begin(tw::platform::Clock& clock) {
        SetClock(clock);
        ASSERT_EQ(0, OnStart());
        m_begun = true;
    }
    void End() {
        m_begun = false;
        OnStop();
    }
    // The state a stop of the kernel gives the thread, and back.
    void MarkStopping(bool stopping) { SetState(stopping ? STOPPENDING : STOPPED); }

    // The three overrides share one pattern: with capture off the post goes to the real queue,
    // otherwise Keep holds it. The tests thus decide when the handlers run and can look at the
    // thread between the request and its work.
    int PostMsg4(KvcThreadParam&& object) override {
        if (!capture) return CWThreadMQWebInterface::PostMsg4(std::move(object));
        return Keep(THREAD_MSG4, std::move(object), 0);
    }
    int PostMsg5(KvcThreadParam&& object) override {
        if (!capture) return CWThreadMQWebInterface::PostMsg5(std::move(object));
        return Keep(THREAD_MSG5, std::move(object), 0);
    }
    int PostMsg6(KvcThreadParam&& object) override {
        if (!capture) return CWThreadMQWebInterface::PostMsg6(std::move(object));
        // A kept message 6 reports 1 where the other two report 0. The tests rely on this
        // difference: PostClosingPages is expected to return 1, PostWriteFiles and
        // PostDisabledPages 0.
        return Keep(THREAD_MSG6, std::move(object), 1);
    }

    // The kept posts, run in order.
    void Deliver() {
        // The posts are moved out before the loop. A handler that posts again appends to the
        // emptied member, so the loop's own vector does not change under it. The clear gives the
        // moved-from vector a known state.
        std::vector<std::pair<uint32_t, KvcThreadParam>> queue = std::move(posted);
        posted.clear();
        for (auto& [command, object] : queue) {
            if (command == THREAD_MSG4) OnMsg4(std::move(object));
            if (command == THREAD_MSG5) OnMsg5(std::move(object));
            if (command == THREAD_MSG6) OnMsg6(std::move(object));
        }
    }
    // The checks of the first kept post.
    CXmlGarbageList* FirstList() {
        // Null when nothing is kept or when the first post carries something else than a list of
        // checks. The list stays owned by the kept post, so the pointer ends with the next
        // Deliver.
        return posted.empty() ? nullptr : dynamic_cast<CXmlGarbageList*>(posted[0].second.get());
    }

    bool capture = true;
    // Has an effect while capture is on: Keep then returns -1 and holds nothing, like a queue that
    // takes no more posts.
    bool refuse = false;
    std::vector<std::pair<uint32_t, KvcThreadParam>> posted;

private:
    // A refused object is not moved from, so it stays with the caller, who has to deal with the
    // failed post and its busy mark.
    int Keep(uint32_t command, KvcThreadParam&& object, int posted_result) {
        if (refuse) return -1;
        posted.emplace_back(command, std::move(object));
        return posted_result;
    }
    bool m_begun = false;
};

// Holds plain pointers, so texts that are not literals must outlive the call of SaveViews.
struct ViewSpec {
    int32_t Enabled;
    const char* Name;
    const char* Stylesheet;
    const char* XmlFile;
    const char* Description;
};

// ---- Fixture ---------------------------------------------------------------------------------

// A private engine root with its configuration, small templates whose lines show where each
// part went, ISO date and time patterns, Europe/Berlin and a fake clock at a Monday noon.
class WebFixture : public twcfgtest::CfgFixture {
protected:
    // The base class creates the engine root first; the folders and templates go below it. Each
    // template is one line with its own name in brackets, so a golden page shows which template
    // was used at which place.
    void SetUp() override {
        CfgFixture::SetUp();
        for (const char* folder : {"Sys/Not", "Sys/Res", "Sys/Act", "Sys/tmp", "Logs"}) {
            fs::create_directories(m_root + folder);
        }
        for (const char* name :
             {kWebMainTop, kWebMainBottom, kWebDefaultTop, kWebDefaultBottom, kWebMainDisabled,
              kWebDefaultDisabled, kWebMainClosed, kWebDefaultClosed}) {
            WriteFile(Template(name), std::string("[") + name + "]\n");
        }
        SetDateTimeFormats("yyyy-mm-dd||HH:mm:ss");
        g_viewFault = ViewFault::None;
        // Replaces the factory for the whole process, so a CTwCfg opened after this goes through
        // FaultyViewStore, including those the thread opens itself. TearDown has to take it back
        // for the tests that follow.
        CTwCfg::SetDefaultStoreFactory([](const std::string& path) -> std::unique_ptr<ITwCfgStore> {
            return std::make_unique<FaultyViewStore>(TwCreateCfgStore(path.c_str()));
        });
        // Fixed before the clock is set, because LocalTime turns noon into seconds by the zone in
        // force. On this date Berlin is one hour ahead of UTC, so 11:58:30 local is 10:58:30 UTC,
        // or 1711364310 in the golden XML.
        m_zone.emplace("Europe/Berlin");
        m_clock.SetNow(LocalTime(2024, 3, 25, 12, 0, 0));
    }

    void TearDown() override {
        // The thread goes first: its stop still needs the clock, the store factory and the engine
        // root. The zone is restored before the base class removes the rest.
        m_thread.reset();
        CTwCfg::SetDefaultStoreFactory(nullptr);
        g_viewFault = ViewFault::None;
        m_zone.reset();
        CfgFixture::TearDown();
    }

    std::string Template(const char* name) const {
        return m_root + kWebTemplateFolder + "/" + name;
    }
    std::string Page(const std::string& name) const { return ReadFile(m_root + "web/" + name); }
    bool PageExists(const std::string& name) const { return fs::exists(m_root + "web/" + name); }

    // One text holds the date pattern and the time pattern, separated by a double bar. It is
    // written straight to the store and does not move the settings stamp, which the test of the
    // date patterns depends on.
    void SetDateTimeFormats(const char* formats) {
        auto record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::DateTime, 1);
        ASSERT_TRUE(record->SetText(TwTextSettingProp::Value, formats));
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::DateTime, *record));
    }

    // Stores the views (the others empty) and the web interface switch; moves the global
    // settings stamp.
    void SaveViews(const std::vector<ViewSpec>& views, int32_t enabled = 1) {
        // Starts from default settings, so views after the given ones are empty and switched off.
        // The list may be no longer than kTwWebViewCount, the number of views the settings hold.
        CTwWebViewSettings settings;
        settings.Enabled = enabled;
        settings.FreqSeconds = 60;
        for (size_t i = 0; i < views.size(); ++i) {
            CTwWebView& view = settings.Views[i];
            view.Enabled = views[i].Enabled;
            view.Name = views[i].Name;
            view.Stylesheet = views[i].Stylesheet;
            view.XmlFile = views[i].XmlFile;
            view.Description = views[i].Description;
        }
        // Saved through CTwCfg and not through the store, since this is the way that moves the
        // settings stamp. A running thread sees the new views by that stamp at its next refresh.
        CTwCfg cfg;
        ASSERT_EQ(0, cfg.Open(0, 0));
        ASSERT_EQ(0, cfg.SaveXmlViews(settings));
        cfg.Close();
    }

    // The thread starts at the first use, so settings that a test saves before its first Run are
    // in place when it starts. Later calls return the same thread with the views and patterns it
    // has read.
    TestWebThread& Thread() {
        if (!m_thread) {
            m_thread = std::make_unique<TestWebThread>();
            m_thread->Begin(m_clock);
        }
        return *m_thread;
    }

    // One whole run of the tree on the test thread.
    void Run(const CTwNode* root) {
        // The post copies the checks into a list, Deliver lets the handler write the pages, and
        // the last line holds the rule that a finished run has given the busy mark back. A busy
        // thread would refuse the post, so a test must deliver its own posts before calling this.
        ASSERT_EQ(0, Thread().PostWriteFiles(root));
        Thread().Deliver();
        ASSERT_EQ(0, Thread().IsBusy());
    }

    // Folders and checks: one check of each state kind, one running, one in a second-level
    // folder, texts that need escaping.
    const CTwNode* BuildSampleTree() {
        // Adds to the fixture's tree, so a second call in the same test would append the same
        // checks again; tests keep the returned root instead. In this tree state 1 shows as
        // Success, 2 as Error, 3 as Failure and an untouched 0 as n/a.
        CTwNode* root = m_tree.Root();
        CTwNode* gateway = m_tree.Add(root, 10, 10, "Gateway");
        gateway->Cfg.Function.Text5 = "192.168.1.1";
        gateway->Result.State = 1;
        gateway->Result.Data = "1";
        gateway->Result.Explanation = "Reply from 192.168.1.1 in 1 ms";
        gateway->Result.Time = static_cast<int32_t>(LocalTime(2024, 3, 25, 11, 58, 30));

        CTwNode* servers = m_tree.Add(root, 20, 1, "Servers");
        // Markup, an ampersand and double quotes in the name, angle brackets in the remark and
        // single quotes in the explanation: the golden XML shows each escaped exactly once.
        CTwNode* shop = m_tree.Add(servers, 21, 33, "Shop <main> & \"co\"");
        shop->Cfg.Function.Text5 = "shop.example.test";
        shop->Result.State = 3;
        shop->Result.Data = "500";
        shop->Result.Explanation = "HTTP status 500 'Internal Server Error'";
        shop->Result.Remark = "Acknowledged by <ops>";
        shop->Result.Time = static_cast<int32_t>(LocalTime(2024, 3, 25, 11, 59, 0));

        CTwNode* linux = m_tree.Add(servers, 22, 1, "Linux");
        CTwNode* ssh = m_tree.Add(linux, 23, 10, "Build host");
        ssh->Cfg.Function.Text5 = "build.example.test";
        // Running: the published result is a success, the previous one an error.
        ssh->Result.Busy = 1;
        ssh->Result.State = 1;
        ssh->Result.Explanation = "current";
        ssh->Result.Time = static_cast<int32_t>(LocalTime(2024, 3, 25, 12, 0, 0));
        ssh->Srvc.History.State = 2;
        ssh->Srvc.History.Data = "";
        ssh->Srvc.History.Explanation = "Request timed out";
        ssh->Srvc.History.Remark = "previous";
        ssh->Srvc.History.Time = static_cast<int32_t>(LocalTime(2024, 3, 25, 11, 55, 0));

        // A check without a result: it shows as Not monitored with an empty time, and its host, a
        // single dot, is shown as an empty text.
        CTwNode* local = m_tree.Add(root, 30, 10, "Local");
        local->Cfg.Function.Text5 = ".";
        return root;
    }

    std::string m_traceFile;
    // Optional so that SetUp can enter the zone after the base class is ready and TearDown can
    // leave it before that class cleans up.
    std::optional<ScopedTimeZone> m_zone;
    tw::platform::FakeClock m_clock;
    Tree m_tree;
    // Declared last and so destroyed first, because it works with the clock and with nodes of the
    // tree above it.
    std::unique_ptr<TestWebThread> m_thread;
};

// Three of the six reach the disk: the first, the second with its name trimmed and its backslash
// taken as a subfolder, and the last, which has a file but no row because it has no name. The
// others are switched off, lack a stylesheet or point out of the web folder.
const std::vector<ViewSpec> kSampleViews = {
    {1, "All checks", "default.xsl", "all.xml", "Every check & its state"},
    {1, " Problems <now> ", "problems.xsl", "sub\\problems.xml", ""},
    {0, "Switched off", "default.xsl", "off.xml", "not listed"},
    {1, "No stylesheet", "", "nostyle.xml", "neither row nor file"},
    {1, "Outside", "default.xsl", "..\\outside.xml", "refused"},
    {1, "", "default.xsl", "unnamed.xml", "a file but no row"},
};

// The checks of BuildSampleTree in tree order, without the folders. The sort order puts the urgent
// states first: 1000 for a failure, 1001 for an error, 1006 for no result, 1007 for a success. The
// time appears twice, as seconds and in the configured pattern; a check that never ran has 0 and
// an empty text.
constexpr const char* kSampleChecks = R"(  <check>
    <comments></comments>
    <id>10</id>
    <displayname>Gateway</displayname>
    <host>192.168.1.1</host>
    <explanation>Reply from 192.168.1.1 in 1 ms</explanation>
    <folder>\</folder>
    <result-id>1</result-id>
    <result-sortorder>1007</result-sortorder>
    <result>Success</result>
    <type-id>10</type-id>
    <type>ICMP Ping</type>
    <data>1</data>
    <processing>0</processing>
    <update-secs>1711364310</update-secs>
    <update>2024-03-25 11:58:30</update>
  </check>
  <check>
    <comments>Acknowledged by &lt;ops&gt;</comments>
    <id>21</id>
    <displayname>Shop &lt;main&gt; &amp; &quot;co&quot;</displayname>
    <host>shop.example.test</host>
    <explanation>HTTP status 500 &apos;Internal Server Error&apos;</explanation>
    <folder>\Servers</folder>
    <result-id>3</result-id>
    <result-sortorder>1000</result-sortorder>
    <result>Failure</result>
    <type-id>33</type-id>
    <type>HTTP/HTTPs</type>
    <data>500</data>
    <processing>0</processing>
    <update-secs>1711364340</update-secs>
    <update>2024-03-25 11:59:00</update>
  </check>
  <check>
    <comments>previous</comments>
    <id>23</id>
    <displayname>Build host</displayname>
    <host>build.example.test</host>
    <explanation>Request timed out</explanation>
    <folder>\Servers\Linux</folder>
    <result-id>2</result-id>
    <result-sortorder>1001</result-sortorder>
    <result>Error</result>
    <type-id>10</type-id>
    <type>ICMP Ping</type>
    <data></data>
    <processing>1</processing>
    <update-secs>1711364100</update-secs>
    <update>2024-03-25 11:55:00</update>
  </check>
  <check>
    <comments></comments>
    <id>30</id>
    <displayname>Local</displayname>
    <host></host>
    <explanation>Not monitored</explanation>
    <folder>\</folder>
    <result-id>0</result-id>
    <result-sortorder>1006</result-sortorder>
    <result>n/a</result>
    <type-id>10</type-id>
    <type>ICMP Ping</type>
    <data></data>
    <processing>0</processing>
    <update-secs>0</update-secs>
    <update></update>
  </check>
)";

// What a view holds when there is no check at all. The elements are the same as in a real check
// but in a different order: host comes before displayname, and result before its sort order. The
// text must keep this order, since it is compared whole.
constexpr const char* kEmptyCheck = R"(  <check>
    <comments></comments>
    <id></id>
    <host></host>
    <displayname></displayname>
    <explanation></explanation>
    <folder></folder>
    <result-id></result-id>
    <result></result>
    <result-sortorder></result-sortorder>
    <type-id></type-id>
    <type></type>
    <data></data>
    <processing></processing>
    <update-secs></update-secs>
    <update></update>
  </check>
)";

// Name and description go in as they stand, so callers pass them already escaped and trimmed. The
// refresh time is fixed at noon, which makes this fit for runs at the fixture's starting time; a
// test that moves the clock has to compare in another way.
std::string ViewXml(const char* stylesheet, const char* name, const char* description,
                    const std::string& checks) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
           "<?xml-stylesheet type=\"text/xsl\" href=\"stylesheets/" + stylesheet + "\"?>\n" +
           "<monitor>\n" + "  <xslname>" + name + "</xslname>\n" + "  <xsldescription>" +
           description + "</xsldescription>\n" +
           "  <xslrefreshtime>2024-03-25 12:00:00</xslrefreshtime>\n" + checks + "</monitor>\n";
}

// ---- Golden pages ----------------------------------------------------------------------------

TEST_F(WebFixture, GoldenPagesOfFoldersAndChecksWithOneBusyCheck) {
    // The views are saved before the first Run starts the thread. The index pages are compared
    // first, then the XML files, then the absence of the files that must not exist.
    SaveViews(kSampleViews);
    Run(BuildSampleTree());

    EXPECT_EQ(R"([main_top.htm]
    <tr>
        <td><a href="all.htm" target="ifrm">All checks</a></td>
        <td>Every check &amp; its state</td>
    </tr>
    <tr>
        <td><a href="problems.htm" target="ifrm">Problems &lt;now&gt;</a></td>
        <td></td>
    </tr>
[main_bottom.htm]
)",
              Page("main.htm"));
    EXPECT_EQ(R"([default_top.htm]
<option value="all.htm">All checks
<option value="problems.htm">Problems &lt;now&gt;
[default_bottom.htm]
)",
              Page("default.htm"));

    // The views differ in stylesheet, name and description; the checks below are the same text in
    // each. Choosing among the checks is left to the stylesheet.
    EXPECT_EQ(ViewXml("default.xsl", "All checks", "Every check &amp; its state", kSampleChecks),
              Page("all.xml"));
    // A subfolder of the web folder holds the file; the index links the name after it.
    EXPECT_EQ(ViewXml("problems.xsl", "Problems &lt;now&gt;", "", kSampleChecks),
              Page("sub/problems.xml"));
    EXPECT_EQ(ViewXml("default.xsl", "", "a file but no row", kSampleChecks), Page("unnamed.xml"));

    EXPECT_FALSE(PageExists("off.xml"));
    EXPECT_FALSE(PageExists("nostyle.xml"));
    // Looked for in both places: above the web folder, where the path would lead, and inside it,
    // where a path stripped of its parent part would end.
    EXPECT_FALSE(fs::exists(m_root + "outside.xml"));
    EXPECT_FALSE(PageExists("outside.xml"));
    // Pages are published by renaming: no temporary file stays behind.
    for (const auto& entry : fs::recursive_directory_iterator(m_root + "web")) {
        EXPECT_NE(".tmp", entry.path().extension()) << entry.path();
    }
}

TEST_F(WebFixture, TreeWithoutChecksGivesEachViewOneEmptyCheck) {
    SaveViews({{1, "All", "default.xsl", "all.xml", ""}});
    struct Case {
        const char* behaviour;
        bool folderOnly;  // a root with an empty folder, else no tree at all
    };
    // The second pass writes the same file again, so both cases must give the same text: a tree
    // without checks and no tree at all look alike on the pages.
    for (const Case& c : {Case{"a root whose only child is an empty folder", true},
                          Case{"no tree loaded", false}}) {
        SCOPED_TRACE(c.behaviour);
        Tree tree;
        const CTwNode* root = nullptr;
        if (c.folderOnly) {
            root = tree.Root();
            tree.Add(tree.Root(), 2, 1, "Empty folder");
        }
        Run(root);
        EXPECT_EQ(ViewXml("default.xsl", "All", "", kEmptyCheck), Page("all.xml"));
    }
}

TEST_F(WebFixture, MissingTemplatesAddNothing) {
    SaveViews({{1, "All", "default.xsl", "all.xml", "d"}});
    // One template is missing at the top of one page and another at the bottom of the other. Each
    // page is still written, from its rows and the template that is left.
    fs::remove(Template(kWebMainTop));
    fs::remove(Template(kWebDefaultBottom));
    Run(BuildSampleTree());

    EXPECT_EQ(R"(    <tr>
        <td><a href="all.htm" target="ifrm">All</a></td>
        <td>d</td>
    </tr>
[main_bottom.htm]
)",
              Page("main.htm"));
    EXPECT_EQ("[default_top.htm]\n<option value=\"all.htm\">All\n", Page("default.htm"));
}

TEST_F(WebFixture, AllOneHundredTwentyEightViews) {
    std::vector<std::string> texts;
    std::vector<ViewSpec> views;
    // The texts are built completely before the loop below takes pointers into them. A vector that
    // grew afterwards would move its strings, and the pointers in the view specs would no longer
    // hold. Each view takes two entries: view i has its name at 2i and its file at 2i + 1.
    texts.reserve(kTwWebViewCount * 2);
    for (int i = 0; i < kTwWebViewCount; ++i) {
        texts.push_back("View " + std::to_string(i + 1));
        texts.push_back("view" + std::to_string(i + 1) + ".xml");
    }
    for (int i = 0; i < kTwWebViewCount; ++i) {
        views.push_back({1, texts[i * 2].c_str(), "default.xsl", texts[i * 2 + 1].c_str(), "x"});
    }
    SaveViews(views);
    Run(BuildSampleTree());

    std::string mainPage = "[main_top.htm]\n";
    std::string defaultPage = "[default_top.htm]\n";
    for (int i = 0; i < kTwWebViewCount; ++i) {
        const std::string& name = texts[i * 2];
        const std::string& file = texts[i * 2 + 1];
        // The index links the HTML page of the view and not the XML file it is made from: View 1
        // is stored as view1.xml and linked as view1.htm.
        const std::string page = "view" + std::to_string(i + 1) + ".htm";
        mainPage += "    <tr>\n        <td><a href=\"" + page + "\" target=\"ifrm\">" + name +
                    "</a></td>\n        <td>x</td>\n    </tr>\n";
        defaultPage += "<option value=\"" + page + "\">" + name + "\n";
        EXPECT_EQ(ViewXml("default.xsl", name.c_str(), "x", kSampleChecks), Page(file)) << file;
    }
    EXPECT_EQ(mainPage + "[main_bottom.htm]\n", Page("main.htm"));
    EXPECT_EQ(defaultPage + "[default_bottom.htm]\n", Page("default.htm"));
}

TEST_F(WebFixture, SwitchedOffWebInterfaceListsAndWritesNoView) {
    // The view itself is enabled; the switch of the whole interface overrides it. The index pages
    // are still written, with nothing between their top and bottom.
    SaveViews({{1, "All", "default.xsl", "all.xml", ""}}, 0);
    Run(BuildSampleTree());
    EXPECT_EQ("[main_top.htm]\n[main_bottom.htm]\n", Page("main.htm"));
    EXPECT_EQ("[default_top.htm]\n[default_bottom.htm]\n", Page("default.htm"));
    EXPECT_FALSE(PageExists("all.xml"));
}

TEST_F(WebFixture, ChecksInTreeOrderWithTheirFolders) {
    CTwNode* root = m_tree.Root();
    m_tree.Add(root, 2, 10, "a");
    CTwNode* top = m_tree.Add(root, 3, 1, "Top");
    CTwNode* mid = m_tree.Add(top, 4, 1, "Mid");
    m_tree.Add(mid, 5, 10, "b");
    // A check with checks below it comes before them; they carry its name as a level.
    CTwNode* parent = m_tree.Add(top, 6, 10, "c");
    m_tree.Add(parent, 7, 10, "d");
    // Type 0 is neither a folder nor a check, and node 8 must not show up in the result.
    m_tree.Add(root, 8, 0, "placeholder");

    CXmlGarbageList list;
    CWThreadMQWebInterface::CollectChecks(root, list);
    std::vector<std::string> got;
    // The list keeps its own position: GetFirst sets it and GetNext moves it on, up to null at the
    // end.
    for (CKvcBase* item = list.GetFirst(); item != nullptr; item = list.GetNext()) {
        const auto& x = static_cast<const CXNode&>(*item);
        got.push_back(std::to_string(x.ID) + " " + x.Folder.str());
    }
    // Folders do not appear as entries but give the path of what lies below them. Node 6 is a
    // check with a child, so it is listed itself and its name c becomes a level in the folder of
    // node 7.
    EXPECT_EQ((std::vector<std::string>{"2 \\", "5 \\Top\\Mid", "6 \\Top", "7 \\Top\\c"}), got);
}

// The checks' copies hold what the pages show: the pages of a tree whose nodes have every
// field the pages do not show set equal those of the same tree with those fields reset.
TEST_F(WebFixture, PagesFromTheChecksCopiesEqualThoseFromWholeNodes) {
    SaveViews({{1, "All", "default.xsl", "all.xml", ""}, {1, "Mine", "mine.xsl", "mine.xml", ""}});
    // The builder returns the root as const, but the nodes belong to m_tree and are not const, so
    // they may be changed here.
    CTwNode* root = const_cast<CTwNode*>(BuildSampleTree());
    CTwNode* script = m_tree.Add(root, 40, TW_CHECK_VBSCRIPT, "Script");
    // Text8 is a field the pages do show: it becomes part of the type, as VBScript - disk.vbs. It
    // is therefore left out of the fields overwritten below, as is Text5, the host.
    script->Cfg.Function.Text8 = "disk.vbs";
    script->Result.State = 1;
    std::vector<CTwNode*> nodes;
    // Collects the nodes along the siblings and down through the children. The copies made next
    // follow the same order, so nodes[i] and plain[i] belong together.
    std::function<void(CTwNode*)> walk = [&](CTwNode* node) {
        for (; node != nullptr; node = node->Cfg.Next.Node) {
            nodes.push_back(node);
            walk(node->Cfg.Child.Node);
        }
    };
    walk(root);
    // Taken before the nodes are changed; the second run is made after the nodes were set back
    // from these copies.
    std::vector<std::unique_ptr<CTwNode>> plain;
    for (const CTwNode* node : nodes) plain.push_back(std::make_unique<CTwNode>(*node));
    // Marks the fields no page shows with a text that names the node. If one of them reached a
    // page, the search for that text would find it and name the node it came from.
    for (CTwNode* node : nodes) {
        const std::string tag = "unshown " + std::to_string(node->Cfg.ID);
        node->Cfg.Notes = tag.c_str();
        node->Cfg.OnHold = 1;
        node->Cfg.ReverseResult = 1;
        CTwNodeCfgFunction& function = node->Cfg.Function;
        for (CKvcString* text :
             {&function.Text0, &function.Text1, &function.Text2, &function.Text3, &function.Text4,
              &function.Text6, &function.Text7, &function.Text9, &function.Text10, &function.Text11,
              &function.Text12, &function.Text13, &function.Text14}) {
            *text = tag.c_str();
        }
        function.Number1 = 7;
        node->Cfg.Action.DependentIds = "10;21";
        node->Cfg.Action.EmailOnFailure.Recipients = "ops@example.test";
        node->Srvc.FirstFailureText = tag.c_str();
        node->Srvc.Result.Explanation = tag.c_str();
        node->Srvc.Result.Data = tag.c_str();
    }

    struct Pages {
        std::string All;
        std::string Mine;
    };
    // Posting, checking that a list was posted, delivering and reading both pages, the same for
    // both runs, so that nothing but the nodes can make a difference.
    auto run = [&] {
        EXPECT_EQ(0, Thread().PostWriteFiles(root));
        EXPECT_NE(nullptr, Thread().FirstList());
        Thread().Deliver();
        return Pages{Page("all.xml"), Page("mine.htm")};
    };
    // Prints one line of id, type and result for each check as plain text. This takes a second way
    // out of the same data: a page made by a stylesheet that is not a shipped one.
    WriteFile(m_root + "web/stylesheets/mine.xsl", R"(<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="/">
    <xsl:for-each select="monitor/check">
      <xsl:value-of select="id"/>:<xsl:value-of select="type"/>:<xsl:value-of select="result"/>
      <xsl:text>&#10;</xsl:text>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
)");
    const Pages whole = run();
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->CopyFrom(*plain[i]);
    const Pages copies = run();
    // Shows that a field which belongs on the page did arrive. Without it, two pages that both
    // lacked the field would still be equal.
    EXPECT_NE(std::string::npos, whole.All.find("<type>VBScript - disk.vbs</type>")) << whole.All;
    EXPECT_EQ(std::string::npos, whole.All.find("unshown")) << whole.All;
    EXPECT_EQ(whole.All, copies.All);
    // Guards the comparison after it: two missing pages would both read as empty and count as
    // equal.
    EXPECT_NE("", whole.Mine);
    EXPECT_EQ(whole.Mine, copies.Mine);
}

TEST_F(WebFixture, CyclicTreeEndsTheWalkWithAnAssertion) {
    CTwNode* root = m_tree.Root();
    CTwNode* loop = m_tree.Add(root, 2, 1, "Loop");
    m_tree.Add(loop, 3, 10, "check");
    // The folder's child is followed by the folder itself, so the walk meets the folder again one
    // level further down each time. The depth limit ends it: the check is collected once on each
    // of 20 levels.
    loop->Cfg.Child.Node->Cfg.Next.Node = loop;  // the folder is its own grandchild's follower

    CXmlGarbageList list;
    CWThreadMQWebInterface::CollectChecks(root, list);
    // Once per level, down to the deepest level a tree can have.
    EXPECT_EQ(20, list.GetCount());
    // The walk reports the limit through an assertion that names its source file, so the cut does
    // not pass unnoticed.
    EXPECT_NE(std::string::npos, Assertions().find("WThreadMQWebInterface.cpp"));
    // The dispatcher's tree is back as it was for the test's owner to free.
    loop->Cfg.Child.Node->Cfg.Next.Node = nullptr;
}

// ---- Busy mark -------------------------------------------------------------------------------

TEST_F(WebFixture, RequestsWhileBusyAreRefusedAndNothingIsPosted) {
    SaveViews({{1, "All", "default.xsl", "all.xml", ""}});
    TestWebThread& web = Thread();
    const CTwNode* root = BuildSampleTree();

    ASSERT_EQ(0, web.PostWriteFiles(root));
    EXPECT_EQ(1, web.IsBusy());
    ASSERT_NE(nullptr, web.FirstList());
    // The four checks of the sample tree; its folders are not in the list.
    EXPECT_EQ(4, web.FirstList()->GetCount());

    // While the first refresh is still queued, a second one is refused with -1. A request for the
    // disabled pages returns 0 although it is not queued either, so the count of kept posts is
    // what proves that nothing was added.
    EXPECT_EQ(-1, web.PostWriteFiles(root));
    EXPECT_EQ(0, web.PostDisabledPages());
    EXPECT_EQ(1u, web.posted.size());

    web.Deliver();
    EXPECT_EQ(0, web.IsBusy());
    EXPECT_TRUE(PageExists("all.xml"));

    EXPECT_EQ(0, web.PostDisabledPages());
    EXPECT_EQ(1, web.IsBusy());
    web.Deliver();
    EXPECT_EQ(0, web.IsBusy());
    // Each kind of request takes the busy mark and gives it back when its handler is done. The
    // refresh after this one is accepted, which shows that the mark was free again after the
    // closed pages too.
    EXPECT_EQ(1, web.PostClosingPages());
    EXPECT_EQ(1, web.IsBusy());
    web.Deliver();
    EXPECT_EQ(0, web.IsBusy());
    EXPECT_EQ(0, web.PostWriteFiles(root));
}

TEST_F(WebFixture, ClosedPagesFollowARefreshStillQueued) {
    SaveViews({{1, "All", "default.xsl", "all.xml", ""}});
    TestWebThread& web = Thread();
    ASSERT_EQ(0, web.PostWriteFiles(BuildSampleTree()));
    // The closed pages are taken even though a refresh is pending, unlike the disabled pages. Both
    // posts are run in order, so the closed pages are written last and are what remains.
    EXPECT_EQ(1, web.PostClosingPages());
    ASSERT_EQ(2u, web.posted.size());
    web.Deliver();
    EXPECT_EQ(0, web.IsBusy());
    EXPECT_EQ("[main_closed.htm]\n", Page("main.htm"));
    EXPECT_EQ("[default_closed.htm]\n", Page("default.htm"));
}

TEST_F(WebFixture, FailedPostGivesTheBusyMarkBack) {
    const CTwNode* root = BuildSampleTree();
    struct Case {
        const char* behaviour;
        bool captured;  // refused by the test double, else by a thread that never started
    };
    for (const Case& c :
         {Case{"post refused by the queue", true}, Case{"thread not running", false}}) {
        SCOPED_TRACE(c.behaviour);
        // Created without Begin, so the destructor has nothing to stop. With capture on, Keep
        // refuses the post; with it off, the real queue of a thread that was never started does.
        TestWebThread web;
        web.capture = c.captured;
        web.refuse = c.captured;
        EXPECT_EQ(-1, web.PostWriteFiles(root));
        // The mark is taken before the post, so a failed post has to return it. If it did not, the
        // next request would be refused as busy and no page would be written again.
        EXPECT_EQ(0, web.IsBusy());
        EXPECT_EQ(-1, web.PostDisabledPages());
        EXPECT_EQ(0, web.IsBusy());
        EXPECT_EQ(-1, web.PostClosingPages());
        EXPECT_EQ(0, web.IsBusy());
        web.refuse = false;
        if (c.captured) {
            // The refusal is lifted and the same object accepts a refresh, so the earlier failures
            // left nothing behind.
            EXPECT_EQ(0, web.PostWriteFiles(root));
        }
    }
}

TEST_F(WebFixture, NullListStillGivesTheBusyMarkBack) {
    TestWebThread& web = Thread();
    ASSERT_EQ(0, web.PostWriteFiles(nullptr));
    // Takes the list out of the kept post, so the handler gets a null object. It must still reach
    // the point where the busy mark is returned.
    web.posted[0].second.reset();
    web.Deliver();
    EXPECT_EQ(0, web.IsBusy());
}

TEST_F(WebFixture, ExceptionInTheRunIsLoggedAndGivesTheBusyMarkBack) {
    SaveViews({{1, "All", "default.xsl", "all.xml", "first"}});
    const CTwNode* root = BuildSampleTree();
    // A good run first: it fills the thread's copy of the views, which the failed reads below fall
    // back on.
    Run(root);
    ASSERT_TRUE(PageExists("all.xml"));

    struct Case {
        const char* behaviour;
        ViewFault fault;
    };
    for (const Case& c :
         {Case{"view read throws", ViewFault::Throw}, Case{"view read fails", ViewFault::Fail}}) {
        SCOPED_TRACE(c.behaviour);
        // Saving moves the settings stamp, so the next run has to read the views again and meets
        // the fault. The text changed tells a fresh read from the kept copy.
        SaveViews({{1, "All", "default.xsl", "all.xml", "changed"}});
        // The page is removed, so its presence after the run proves that this run wrote it, in
        // spite of the fault.
        fs::remove(m_root + "web/all.xml");
        g_viewFault = c.fault;
        Run(root);
        g_viewFault = ViewFault::None;
        // The copy of the last good read is used: the old description.
        EXPECT_EQ(ViewXml("default.xsl", "All", "first", kSampleChecks), Page("all.xml"));
    }
    // The text of the exception must be in the log; the run itself goes on.
    EXPECT_NE(std::string::npos,
              ReadFile(m_base + "/kvdebug/Korvane.log").find("view store failed"));
}

TEST_F(WebFixture, StartedThreadRunsEachRequestAndTakesTheNext) {
    SaveViews({{1, "All", "default.xsl", "all.xml", ""}});
    const CTwNode* root = BuildSampleTree();
    // The class itself and not the test double: posts pass through the real queue and the handlers
    // run on the worker thread.
    CWThreadMQWebInterface web;
    // The start delay sleeps on the thread's clock: set the pages' time back to noon after it.
    const time_t noon = m_clock.Now();
    web.SetClock(m_clock);
    ASSERT_EQ(0, web.Start(10000));
    m_clock.SetNow(noon);
    // Polls by the real steady clock, because the fake clock does not advance by itself. After 30
    // seconds it gives up and returns false, so a mark that is never returned fails the test
    // instead of hanging it.
    auto waitIdle = [&web] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (web.IsBusy() != 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return web.IsBusy() == 0;
    };

    // The first request runs into the exception on the worker thread. The mark must fall and the
    // thread must live on, which the second request, run without the fault, then proves by its
    // page.
    g_viewFault = ViewFault::Throw;
    ASSERT_EQ(0, web.PostWriteFiles(root));
    ASSERT_TRUE(waitIdle());
    g_viewFault = ViewFault::None;

    ASSERT_EQ(0, web.PostWriteFiles(root));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(ViewXml("default.xsl", "All", "", kSampleChecks), Page("all.xml"));

    ASSERT_EQ(1, web.PostClosingPages());
    ASSERT_TRUE(waitIdle());
    // The closed pages may be queued behind the refresh: the busy mark can drop before they
    // are written.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Page("main.htm") != "[main_closed.htm]\n" && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ("[main_closed.htm]\n", Page("main.htm"));
    EXPECT_EQ(0, web.Stop(10000));
}

// ---- Disabled and closed pages ---------------------------------------------------------------

TEST_F(WebFixture, DisabledAndClosedPagesReplaceTheIndexPages) {
    const std::string trace = m_base + "/web.trace";
    TestWebThread& web = Thread();
    web.SetTraceFile(trace.c_str());
    struct Case {
        const char* behaviour;
        int (CWThreadMQWebInterface::*post)();
        const char* mainPage;
        const char* defaultPage;
    };
    // The closed pages come last in the table, so they are the ones on disk when the part after
    // the loop begins.
    for (const Case& c : {Case{"web interface off", &CWThreadMQWebInterface::PostDisabledPages,
                               "[main_disabled.htm]\n", "[default_disabled.htm]\n"},
                          Case{"service stopping", &CWThreadMQWebInterface::PostClosingPages,
                               "[main_closed.htm]\n", "[default_closed.htm]\n"}}) {
        SCOPED_TRACE(c.behaviour);
        // The two posts report success differently, 0 for the disabled and 1 for the closed pages,
        // so the common check is for anything but -1.
        ASSERT_NE(-1, (web.*c.post)());
        web.Deliver();
        EXPECT_EQ(c.mainPage, Page("main.htm"));
        EXPECT_EQ(c.defaultPage, Page("default.htm"));
    }

    // A missing template fails its copy alone; the page it would replace stays.
    fs::remove(Template(kWebMainDisabled));
    // main.htm keeps the closed page of the loop, because its template is gone, while default.htm
    // is replaced. The trace tells the two apart as ERROR and SUCCESS.
    ASSERT_EQ(0, web.PostDisabledPages());
    web.Deliver();
    EXPECT_EQ("[main_closed.htm]\n", Page("main.htm"));
    EXPECT_EQ("[default_disabled.htm]\n", Page("default.htm"));
    const std::string lines = ReadFile(trace);
    EXPECT_NE(std::string::npos, lines.find("  CopyFile [" + Template(kWebMainDisabled) + "] -> [" +
                                            m_root + "web/main.htm], result: ERROR\n"));
    EXPECT_NE(std::string::npos,
              lines.find("  CopyFile [" + Template(kWebDefaultDisabled) + "] -> [" + m_root +
                         "web/default.htm], result: SUCCESS\n"));
    EXPECT_NE(std::string::npos, lines.find("Writing web interface disabled pages ready.\n"));
}

TEST_F(WebFixture, DatePatternsAreReadAgainWhenTheGlobalSettingsChange) {
    SaveViews({{1, "All", "default.xsl", "all.xml", ""}});
    Run(nullptr);
    ASSERT_NE(std::string::npos, Page("all.xml").find("<xslrefreshtime>2024-03-25 12:00:00<"));

    // Written to the store without moving the stamp. The run after it still uses the old patterns,
    // which shows that the thread does not read them again at each refresh.
    SetDateTimeFormats("dd.mm.yyyy||h:mm");
    Run(nullptr);
    EXPECT_NE(std::string::npos, Page("all.xml").find("<xslrefreshtime>2024-03-25 12:00:00<"));

    CTwCfg cfg;
    ASSERT_EQ(0, cfg.Open(0, 0));
    ASSERT_NE(nullptr, cfg.GetIPC());
    m_clock.SetNow(m_clock.Now() + 5);
    // Now the stamp moves and the new patterns take effect. The time in the expected text is
    // 12:00:05 because the clock went on by five seconds.
    cfg.GetIPC()->SetGlobalSettingsStamp();
    cfg.Close();
    Run(nullptr);
    EXPECT_NE(std::string::npos, Page("all.xml").find("<xslrefreshtime>25.03.2024 12:00:05 PM<"));
}

// The views are read from the store again when a save moved the settings stamp, and at least
// once a minute; a refresh in between uses the copy it has.
TEST_F(WebFixture, ViewsAreReadAgainWhenTheStampMovesAndEveryMinute) {
    SaveViews({{1, "All", "default.xsl", "all.xml", "first"}});
    struct Case {
        const char* behaviour;
        std::function<void()> before;
        bool read;
        const char* description;
    };
    // The cases build on each other, and the loop adds 10 seconds before each run. The save is
    // read at 30 seconds and the next run at 40 uses the copy. The last case adds 60 more, so its
    // run at 110 is 80 seconds after the last read and reads again, with the same text.
    const Case cases[] = {
        {"the first refresh", [] {}, true, "first"},
        {"nothing changed", [] {}, false, "first"},
        {"the views saved",
         [this] {
             SaveViews({{1, "All", "default.xsl", "all.xml", "second"}});
         },
         true, "second"},
        {"again nothing changed", [] {}, false, "second"},
        {"a minute passed", [this] { m_clock.SetNow(m_clock.Now() + 60); }, true, "second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        c.before();
        m_clock.SetNow(m_clock.Now() + 10);
        // Reset after the step of the case, so that what happened during a save does not count as
        // a read of the refresh.
        g_viewReads = 0;
        Run(nullptr);
        EXPECT_EQ(c.read, g_viewReads.load() > 0);
        EXPECT_NE(std::string::npos,
                  Page("all.xml").find(std::string("<xsldescription>") + c.description + "<"));
    }
}

// ---- Names -----------------------------------------------------------------------------------

TEST(WebViewNames, RelativePathsStayInsideTheWebFolder) {
    struct Case {
        const char* behaviour;
        const char* name;
        int result;
        const char* path;
    };
    // Backslashes become slashes, blanks at the ends go, and current-folder and empty parts drop
    // out. A parent part refuses the name wherever it stands; it is not resolved against the part
    // before it, as sub/.. shows. A drive letter, a leading separator and a name that ends in a
    // separator are refused too.
    const Case cases[] = {
        {"plain name", "view.xml", 0, "view.xml"},
        {"subfolder with a backslash", "sub\\view.xml", 0, "sub/view.xml"},
        {"mixed separators", "a/b\\c.xml", 0, "a/b/c.xml"},
        {"current folder and doubled separators drop out", ".\\a\\\\b.xml", 0, "a/b.xml"},
        {"blanks around are trimmed", "  view.xml ", 0, "view.xml"},
        {"dots inside a name are a name", "...xml", 0, "...xml"},
        {"parent folder", "..\\view.xml", -1, ""},
        {"parent folder further in", "sub\\..\\..\\view.xml", -1, ""},
        {"parent folder as the last part", "sub/..", -1, ""},
        {"absolute with a backslash", "\\view.xml", -1, ""},
        {"absolute path", "/etc/passwd", -1, ""},
        {"drive", "C:\\web\\view.xml", -1, ""},
        {"drive without separator", "c:view.xml", -1, ""},
        {"folder only", "sub\\", -1, ""},
        {"empty", "", -1, ""},
        {"blanks only", "   ", -1, ""},
        {"null", nullptr, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Starts with a text, so a refused name must have emptied it; a caller cannot mistake an
        // old path for a result.
        CKvcString path("old");
        EXPECT_EQ(c.result, CWThreadMQWebInterface::GetViewRelativePath(c.name, path));
        EXPECT_EQ(std::string(c.path), path.str());
    }
}

TEST(WebViewNames, LinksAreTheLastPartPercentEncoded) {
    struct Case {
        const char* behaviour;
        const char* name;
        const char* link;
    };
    // Both separators end a folder, and what follows the last of them is the link. Bytes are
    // encoded one by one: the letter with bytes C3 A4 becomes %C3%A4, while letters, digits, dot,
    // hyphen, underscore and tilde stay. This also keeps quotes and angle brackets out of the link
    // in the index page.
    const Case cases[] = {
        {"plain name", "view.xml", "view.xml"},
        {"after the last backslash", "a\\b\\view.xml", "view.xml"},
        {"after the last slash", "a/view.xml", "view.xml"},
        {"blank, hash and question mark", "my view#1?.xml", "my%20view%231%3F.xml"},
        {"markup and quotes", "\"><script>'.xml", "%22%3E%3Cscript%3E%27.xml"},
        {"non-ASCII bytes", "\xC3\xA4.xml", "%C3%A4.xml"},
        {"unreserved marks stay", "a-b_c~d.xml", "a-b_c~d.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcString link;
        EXPECT_EQ(std::string(c.link), CWThreadMQWebInterface::GetViewLink(c.name, link).str());
    }
}

// ---- The shipped pages in headless Chromium --------------------------------------------------

std::string FindProgram(const char* name) {
    // Takes the first match in the order of PATH, or of two usual folders when PATH is not set.
    // Empty entries are skipped, and an empty result means that the program was not found.
    const char* path = ::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// A child process in its own process group, with its output in files; killed with its group
// when it is still running at the end.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
          const std::vector<std::string>& extraEnv = {}) {
        // The pointers refer to the strings of argv, which live through the constructor. The first
        // argument must be a full path: posix_spawn, unlike posix_spawnp, does not search PATH.
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // The extra variables are placed before the inherited ones. Where a name occurs twice, the
        // usual lookup finds the first, so a HOME given by the caller wins over that of the test.
        std::vector<std::string> env = extraEnv;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        // The pointers are collected after the vector of strings is complete, since its growth
        // would have moved them. The null at the end marks the end of the list, as for the
        // arguments.
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is empty, so a child that reads gets an end of file and does not wait for
        // the terminal. Both outputs go to files that are emptied first, which a test can read
        // while the child is still running.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Group 0 together with this flag makes the child the leader of a new group whose number
        // is its own process id. The destructor can then reach the child and its helpers through
        // the negative id without hitting the test itself.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&m_pid, args[0], &actions, &attr, args.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        // m_pid is positive only between a successful start and the moment Wait has collected the
        // child. The kill therefore cannot hit a process id that was given out again, and the
        // waitpid leaves no zombie.
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would hold the same process id, and both objects would kill and collect it.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    // The exit code, or -1 when it did not end within the time (the group is killed then).
    int Wait(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0) {
            int status = 0;
            // Does not block, so the limit can be checked between two looks. Once the child is
            // collected its id is dropped. An end by a signal is returned as 128 plus its number,
            // the way a shell reports it: 137 for SIGKILL.
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                // Helpers of a browser may outlive it in its group.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Leaves m_pid set, so the destructor kills the group of a child that took too long.
            if (std::chrono::steady_clock::now() >= end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
};

using tw::test::UnderCi;

// The shipped templates and stylesheets, the real thing an administrator installs.
void InstallShippedFiles(const std::string& root) {
    const fs::path source(TW_WEB_SOURCE_DIR);
    fs::create_directories(root + kWebTemplateFolder);
    fs::create_directories(root + "web");
    // Overwriting is needed: SetUp has already put its one-line templates into the same folder,
    // and the shipped ones must replace them. A test calls this after SetUp and before its first
    // Run.
    const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::copy(source / "Tpl", root + kWebTemplateFolder, options);
    fs::copy(source / "css", root + "web/css", options);
    fs::copy(source / "stylesheets", root + "web/stylesheets", options);
}

// Each view's page is made on the engine by the view's stylesheet, which may read only the
// stylesheet folder: a sheet named outside it makes no page (its XML view is still written).
TEST_F(WebFixture, ViewPagesComeFromStylesheetsOfTheirFolderOnly) {
    InstallShippedFiles(m_root);
    WriteFile(m_root + "web/outside.xsl",
              "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
              "<xsl:template match=\"/\"><p>outside</p></xsl:template></xsl:stylesheet>");
    // Shipped sheets copied outside the folder are refused all the same.
    fs::copy_file(m_root + "web/stylesheets/default.xsl", m_root + "web/default.xsl");
    // Placed beside the copied sheet, so that a refusal cannot be due to a missing common.xsl but
    // must come from the folder.
    fs::copy_file(m_root + "web/stylesheets/common.xsl", m_root + "web/common.xsl");
    // The name of the link lies inside the folder while its target does not. The check must follow
    // the link to refuse it.
    fs::create_symlink(m_root + "web/default.xsl", m_root + "web/stylesheets/linked.xsl");
    SaveViews({{1, "All", "default.xsl", "all.xml", ""},
               {1, "Outside", "..\\outside.xsl", "outside.xml", ""},
               {1, "Shipped outside", "..\\default.xsl", "shipped.xml", ""},
               {1, "Linked outside", "linked.xsl", "linked.xml", ""}});
    Run(BuildSampleTree());
    const std::string all = Page("all.htm");
    EXPECT_NE(std::string::npos, all.find("<h1>All</h1>")) << all;
    EXPECT_NE(std::string::npos, all.find("Gateway"));
    for (const char* name : {"outside", "shipped", "linked"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(PageExists(std::string(name) + ".xml"));
        // The page says why instead of showing what the sheet outside would make.
        const std::string page = Page(std::string(name) + ".htm");
        EXPECT_NE(std::string::npos, page.find("could not be made")) << page;
        EXPECT_NE(std::string::npos, page.find("stylesheet outside its folder")) << page;
        EXPECT_EQ(std::string::npos, page.find("<p>outside</p>")) << page;
        EXPECT_EQ(std::string::npos, page.find("Gateway")) << page;
    }
}

// Stylesheets an administrator wrote, for the views below: the checks' states, and the same
// over the cube of the view's elements (on a tree of many checks: hours of work).
const char* const kStateSheet =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:template match=\"/\"><html><body><xsl:for-each select=\"monitor/check\"><p>"
    "<xsl:value-of select=\"displayname\"/>: <xsl:value-of select=\"result\"/></p>"
    "</xsl:for-each></body></html></xsl:template></xsl:stylesheet>";
// Three nested loops over each element of the view. With 200 checks of 16 elements each there are
// over 3200 elements, and their cube is more than 32 billion steps. The inner part decides what is
// exhausted: memory when it writes something at each step, time when it writes nothing.
std::string CubicSheet(const char* inner) {
    return std::string(
               "<xsl:stylesheet version=\"1.0\" "
               "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
               "<xsl:template match=\"/\"><html><body><xsl:for-each select=\"//*\">"
               "<xsl:for-each select=\"//*\"><xsl:for-each select=\"//*\">") +
           inner + "</xsl:for-each></xsl:for-each></xsl:for-each></body></html></xsl:template>" +
           "</xsl:stylesheet>";
}

const CTwNode* AddManyChecks(CTwNode* root, Tree& tree) {
    // Two hundred checks with ids from 1000 to 1199, clear of the ids in the sample tree, so both
    // can hang below one root.
    for (int32_t id = 1000; id < 1200; ++id) tree.Add(root, id, 10, "many")->Result.State = 1;
    return root;
}

// A view whose stylesheet fails, or is stopped at its bound, gets a page that says it could
// not be made and why, at the time of the refresh: the page of the last good refresh, with
// its states, does not stay on show. The other views go on.
TEST_F(WebFixture, AViewWhoseStylesheetFailsSaysItCouldNotBeMade) {
    InstallShippedFiles(m_root);
    const std::string sheets = m_root + "web/stylesheets";
    SaveViews(
        {{1, "Mine <own>", "mine.xsl", "mine.xml", ""}, {1, "All", "default.xsl", "all.xml", ""}});
    BuildSampleTree();
    const CTwNode* root = AddManyChecks(m_tree.Root(), m_tree);
    // One MiB is too small for the output of the cubic sheet and enough for the simple one, so the
    // third case ends at the memory bound. The five seconds leave the other cases ample time.
    Thread().SetTransformBounds(std::chrono::milliseconds(5000), size_t{1} << 20);

    struct Case {
        const char* behaviour;
        std::string sheet;
        const char* reason;  // as the page shows it
    };
    // The reasons come from three places: the parser, with file and line; the stylesheet's own
    // message, escaped for the page; and the bound. The first sheet is cut after 120 characters,
    // inside its for-each tag, so it cannot be parsed.
    const Case cases[] = {
        {"not well-formed", std::string(kStateSheet).substr(0, 120), "at stylesheets/mine.xsl:1"},
        {"stopped with a message",
         "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">no &lt;way&gt; &amp; out"
         "</xsl:message></xsl:template></xsl:stylesheet>",
         "no &lt;way&gt; &amp; out"},
        {"over its memory bound", CubicSheet("<p><xsl:value-of select=\"name()\"/></p>"),
         "the transformation needed more than 1 MB of memory and was stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Each case starts from a good page with states on it. The failed refresh after it must
        // replace that page, which a test with a broken sheet from the start would not show.
        WriteFile(sheets + "/mine.xsl", kStateSheet);
        m_clock.SetNow(m_clock.Now() + 10);
        Run(root);
        EXPECT_EQ(1, Thread().LastRunPages().Transformed);
        EXPECT_NE(std::string::npos, Page("mine.htm").find("<p>Gateway: Success</p>"));

        WriteFile(sheets + "/mine.xsl", c.sheet);
        m_clock.SetNow(m_clock.Now() + 10);
        Run(root);
        // One view failed and the other, with its shipped sheet, was still written: a failure
        // stays with its own view.
        EXPECT_EQ(1, Thread().LastRunPages().Failed);
        EXPECT_EQ(1, Thread().LastRunPages().Shipped);
        const std::string page = Page("mine.htm");
        CKvcString now;
        KvcFormatDateTime(m_clock.Now(), now, "yyyy-mm-dd", "HH:mm:ss");
        EXPECT_NE(std::string::npos,
                  page.find("<p class=\"not-made\">The view could not be made at " + now.str()))
            << page;
        EXPECT_NE(std::string::npos, page.find("<h1>Mine &lt;own&gt;</h1>")) << page;
        EXPECT_NE(std::string::npos, page.find(c.reason)) << page;
        // Words from the last good page. Finding one would mean that old states are still on show
        // under a newer time.
        for (const char* stale : {"Gateway", "Success", "Failure", "state"}) {
            EXPECT_EQ(std::string::npos, page.find(stale)) << stale << " in " << page;
        }
        // The reason names the stylesheet relative to the web folder; the path of the engine root
        // must not reach a page that visitors see.
        EXPECT_EQ(std::string::npos, page.find(m_root)) << page;
        EXPECT_NE(std::string::npos, Page("all.htm").find("<td>Gateway</td>"));
        EXPECT_NE(std::string::npos, Page("main.htm").find("mine.htm"));
    }
}

// A stop of the kernel ends a transformation that would run for hours, and the run with it.
TEST_F(WebFixture, AStopEndsARunningTransformation) {
    InstallShippedFiles(m_root);
    // The inner test is true for no element, so the sheet produces nothing and memory does not
    // grow. It just keeps running, and the stop has to end it.
    WriteFile(m_root + "web/stylesheets/mine.xsl",
              CubicSheet("<xsl:if test=\"name() = 'none'\"><p/></xsl:if>"));
    SaveViews({{1, "Mine", "mine.xsl", "mine.xml", ""}, {1, "All", "default.xsl", "all.xml", ""}});
    AddManyChecks(m_tree.Root(), m_tree);
    Thread().SetTransformBounds(std::chrono::milliseconds(0), 0);
    // Run blocks the test thread inside the transformation, so the stop comes from a second
    // thread. The order matters: it waits until the watchdog sleeps on the clock, marks the thread
    // as stopping, and then advances by one poll so that the watchdog wakes and sees the mark.
    std::thread stopper([this] {
        // The transformation's watchdog waits on the thread's clock.
        ASSERT_TRUE(m_clock.AwaitPendingWaiters(1));
        Thread().MarkStopping(true);
        m_clock.AdvanceMs(tw::platform::XsltLimits::kStopPollMs);
    });
    Run(m_tree.Root());
    // Joined before the state is set back, so the two threads do not change it at the same time.
    // The thread returns to its former state for the rest of the test and its TearDown.
    stopper.join();
    Thread().MarkStopping(false);
    const std::string page = Page("mine.htm");
    EXPECT_NE(std::string::npos, page.find("could not be made")) << page;
    EXPECT_NE(std::string::npos, page.find("its thread is stopping")) << page;
    // Views are made in their order, and this one comes after the one that was stopped.
    EXPECT_FALSE(PageExists("all.htm")) << "the views after it wait for the next start";
}

// The page the stylesheet makes of the view's XML file, as the engine made pages before it
// wrote the shipped sheets' pages itself.
std::string TransformedPage(const std::string& xmlPath, const std::string& sheets,
                            const std::string& sheet) {
    // A failure is returned as text with its reason. It cannot equal a page, so the comparison in
    // the test fails and prints why. The last argument names the folder the stylesheet may read
    // from.
    tw::platform::XmlDocument view;
    if (view.ParseFile(xmlPath) != 0) return "view not parsed: " + view.ErrorText();
    tw::platform::XsltResult result =
        tw::platform::XsltTransform(view, sheets + "/" + sheet, sheets);
    return result.code == 0 ? result.text : "not transformed: " + result.error;
}

// A tree of many checks whose sort keys repeat: states, folders and names from small sets,
// some running, so that equal keys show whether the order of the tree is kept.
const CTwNode* BuildSortingTree(Tree& tree) {
    CTwNode* root = tree.Root();
    CTwNode* folders[] = {root, tree.Add(root, 2, 1, "B"), tree.Add(root, 3, 1, "a"), nullptr};
    // The fourth folder lies inside the second and has the same name, so the paths \B and \B\B
    // must be kept apart. It is filled in here because its parent has to exist first.
    folders[3] = tree.Add(folders[1], 4, 1, "B");
    const char* names[] = {"x", "X", "y", "", "x ", "\xC3\xA4"};
    const int32_t states[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 99};
    // A fixed seed, so a failing order can be produced again. The unsigned product wraps around by
    // definition, and the upper 16 bits are used because the low bits of such a generator repeat
    // after a few steps.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    for (int32_t id = 100; id < 400; ++id) {
        CTwNode* node = tree.Add(folders[next(4)], id, 10, names[next(6)]);
        node->Result.State = states[next(11)];
        // The explanation carries the id, so two checks with equal sort keys can still be told
        // apart in the page, and a changed order among them shows.
        node->Result.Explanation = std::to_string(id);
        // About one check in three has no time, the others a time of their own. About one in five
        // is running and is thus shown by its history, whose state is drawn separately.
        node->Result.Time = next(3) == 0 ? 0 : 1711364310 + static_cast<int32_t>(id);
        if (next(5) == 0) {
            node->Result.Busy = 1;
            node->Srvc.History.State = states[next(11)];
            node->Srvc.History.Remark = "was " + std::to_string(id);
        }
    }
    return root;
}

// Texts that need escaping or that the XML file changes: markup and quotes, references
// already in the text, line ends, blanks only, UTF-8, legacy 8-bit bytes and controls.
const CTwNode* BuildEscapingTree(Tree& tree) {
    CTwNode* root = tree.Root();
    CTwNode* folder = tree.Add(root, 2, 1, "R&D <lab> \"q\" 'a'");
    struct Texts {
        const char* name;
        const char* explanation;
        const char* remark;
        const char* data;
    };
    // Each row takes one kind of trouble through name, explanation, remark and data alike.
    // References already in the text must be escaped again and not taken as references. The row
    // with single bytes above 7F mixes valid UTF-8 with bytes that are not.
    const Texts texts[] = {
        {"A & B <c> \"d\" 'e'", "x > y & z < w", "\"quoted\" 'single'", "&"},
        {"&lt;b&gt; &amp;amp; &quot;", "&apos;&#39;", "&", "&lt"},
        {"lines", "one\r\ntwo\rthree\nfour\tfive", "", "  "},
        {"   ", " \t\r\n ", "  \n ", "\t"},
        {"Gr\xC3\xB6\xC3\x9F"
         "e \xE2\x82\xAC",
         "caf\xE9 \x80 \xC3", "\xA0nbsp\xC2\xA0", "\x7F"},
        {"control\x01\x1F", "bell\x07", "\x0B", ""},
        {"", "", "only a remark", ""},
        {" lead and trail ", " x ", " y ", " z "},
    };
    int32_t id = 10;
    for (const Texts& t : texts) {
        // The ids run from 10 to 17: even ones go into the folder, whose own name needs escaping,
        // odd ones below the root. Ids 12 and 15 are divisible by 3 and get the failure state, so
        // the pages that list problems have texts to show as well.
        CTwNode* node = tree.Add(id % 2 == 0 ? folder : root, id, 10, t.name);
        node->Cfg.Function.Text5 = t.data;
        node->Result.State = id % 3 == 0 ? 3 : 1;
        node->Result.Explanation = t.explanation;
        node->Result.Remark = t.remark;
        node->Result.Data = t.data;
        ++id;
    }
    return root;
}

// The pages of the shipped stylesheets are written by the engine itself; they equal, byte for
// byte, what the stylesheet makes of the view's XML file, for trees of every kind.
// At the stop every view page the engine wrote says that it stopped, and when: the HTML pages
// show no state any more, the XML files keep their checks with the time of the stop after
// the time of their refresh.
TEST_F(WebFixture, AStopMarksEveryViewPage) {
    // The shipped templates replace those of SetUp, since this test looks for the stop text in the
    // shipped closed pages.
    InstallShippedFiles(m_root);
    const std::string sheets = m_root + "web/stylesheets";
    WriteFile(sheets + "/mine.xsl", kStateSheet);
    WriteFile(sheets + "/broken.xsl", std::string(kStateSheet).substr(0, 120));
    // Three shipped sheets, one written by an administrator and one that cannot be parsed: the
    // stop must mark a page no matter how it was made, even one that says it could not be made.
    SaveViews({{1, "All <checks>", "default.xsl", "all.xml", ""},
               {1, "Problems", "problems.xsl", "problems.xml", ""},
               {1, "By folder", "folders.xsl", "folders.xml", ""},
               {1, "Mine", "mine.xsl", "mine.xml", ""},
               {1, "Broken", "broken.xsl", "broken.xml", ""}});
    const char* const pages[] = {"all", "problems", "folders", "mine", "broken"};
    const CTwNode* root = BuildSampleTree();
    Run(root);
    ASSERT_NE(std::string::npos, Page("all.htm").find("Gateway"));
    ASSERT_NE(std::string::npos, Page("mine.htm").find("Gateway"));
    // The XML files as the refresh left them. The expected text after the stop is built from
    // these, so a change beyond the added line would be seen.
    std::map<std::string, std::string> xmlBefore;
    for (const char* view : pages) xmlBefore[view] = Page(std::string(view) + ".xml");

    // The stop is at 12:01:30 and the refresh was at 12:00:00, so the two times on the page cannot
    // be confused.
    m_clock.SetNow(m_clock.Now() + 90);
    CKvcString stopped;
    KvcFormatDateTime(m_clock.Now(), stopped, "yyyy-mm-dd", "HH:mm:ss");
    ASSERT_EQ(1, Thread().PostClosingPages());
    Thread().Deliver();
    // In the index pages the mark must stand directly before the end of the body; the view pages
    // are checked for the sentence alone.
    const std::string stopMark =
        "<p class=\"stopped\">The engine stopped at " + stopped.str() + ".</p>\n</body>";
    for (const char* index : {"main.htm", "default.htm"}) {
        EXPECT_NE(std::string::npos, Page(index).find("has stopped")) << index;
        EXPECT_NE(std::string::npos, Page(index).find(stopMark)) << index;
    }
    for (const char* view : pages) {
        SCOPED_TRACE(view);
        const std::string html = Page(std::string(view) + ".htm");
        EXPECT_NE(std::string::npos, html.find("<p class=\"stopped\">The engine stopped at " +
                                               stopped.str() + ".</p>"))
            << html;
        EXPECT_NE(std::string::npos, html.find("last refresh, at 2024-03-25 12:00:00")) << html;
        for (const char* stale : {"Gateway", "Success", "Failure"}) {
            EXPECT_EQ(std::string::npos, html.find(stale)) << stale << " in " << html;
        }
        std::string xml = xmlBefore[view];
        const std::string refresh = "</xslrefreshtime>\n";
        // One line with the time of the stop is added right after the refresh time, and the rest,
        // checks included, must be unchanged.
        xml.insert(xml.find(refresh) + refresh.size(),
                   "  <xslstopped>" + stopped.str() + "</xslstopped>\n");
        EXPECT_EQ(xml, Page(std::string(view) + ".xml"));
    }
    EXPECT_NE(std::string::npos, Page("all.htm").find("<h1>All &lt;checks&gt;</h1>"));

    // A second stop marks nothing twice; the next refresh shows states again, and the stop
    // after it marks its pages.
    const std::string marked = Page("all.xml");
    // The file is already marked, so this stop must leave it as it is and not insert a second
    // line.
    ASSERT_EQ(1, Thread().PostClosingPages());
    Thread().Deliver();
    EXPECT_EQ(marked, Page("all.xml"));
    // A refresh writes the pages anew, without the mark. The stop after it must mark again, so the
    // thread may not remember the earlier marking as done for good.
    Run(root);
    EXPECT_NE(std::string::npos, Page("all.htm").find("Gateway"));
    EXPECT_EQ(std::string::npos, Page("all.xml").find("xslstopped"));
    ASSERT_EQ(1, Thread().PostClosingPages());
    Thread().Deliver();
    EXPECT_NE(std::string::npos, Page("all.htm").find("The engine stopped at "));
    EXPECT_NE(std::string::npos, Page("all.xml").find("<xslstopped>"));
}

TEST_F(WebFixture, ShippedPagesEqualTheStylesheetsPages) {
    InstallShippedFiles(m_root);
    const std::string sheets = m_root + "web/stylesheets";
    // A copy of a shipped sheet under a name of its own is that sheet.
    fs::copy_file(sheets + "/problems.xsl", sheets + "/mine.xsl");
    struct View {
        const char* sheet;
        const char* page;
    };
    const View views[] = {{"default.xsl", "all"},
                          {"problems.xsl", "problems"},
                          {"folders.xsl", "folders"},
                          {"mine.xsl", "mine"}};
    // Names and descriptions with markup, quotes and blanks, because the heading of a page is
    // escaped by the engine as well and has to agree with the stylesheet here too.
    SaveViews({{1, "All <checks> & \"co\" 'x'", "default.xsl", "all.xml", "Every & each"},
               {1, "Problems", "problems.xsl", "problems.xml", "  "},
               {1, "By folder", "folders.xsl", "folders.xml", "Folder > folder"},
               {1, "Mine", "mine.xsl", "mine.xml", ""}});

    struct Case {
        const char* behaviour;
        std::function<const CTwNode*(Tree&)> build;
    };
    // Each builder fills the tree it is given, except the first, which uses the fixture's tree and
    // ignores its argument, and the last, which returns no tree.
    const Case cases[] = {
        {"states, folders and a running check", [this](Tree&) { return BuildSampleTree(); }},
        {"texts to escape", BuildEscapingTree},
        {"sort keys that repeat", BuildSortingTree},
        {"every check succeeded",
         [](Tree& tree) {
             CTwNode* root = tree.Root();
             for (int32_t id = 2; id < 5; ++id) {
                 tree.Add(root, id, 10, "ok")->Result.State = 1;
             }
             return root;
         }},
        {"a tree without checks",
         [](Tree& tree) {
             tree.Add(tree.Root(), 2, 1, "Empty folder");
             return tree.Root();
         }},
        {"no tree", [](Tree&) { return nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        Tree tree;
        Run(c.build(tree));
        // All four views count as shipped, the copied sheet under its own name included: the
        // content of a sheet decides and not its name. None went through the transformer, so the
        // comparison below really sets two ways of making a page against each other.
        EXPECT_EQ(4, Thread().LastRunPages().Shipped);
        EXPECT_EQ(0, Thread().LastRunPages().Transformed);
        for (const View& view : views) {
            SCOPED_TRACE(view.page);
            const std::string xml = m_root + "web/" + view.page + ".xml";
            // The stylesheet is applied here to the XML file of the same run. The two results must
            // agree byte for byte, order and escaping included.
            EXPECT_EQ(TransformedPage(xml, sheets, view.sheet),
                      Page(std::string(view.page) + ".htm"));
        }
        m_clock.SetNow(m_clock.Now() + 10);
    }
}

// A stylesheet an administrator edited, or whose "common.xsl" was edited, makes its pages
// through the transformer, compiled again after each change; the shipped text brings the
// engine's own pages back. Every refresh shows the current results either way.
TEST_F(WebFixture, EditedStylesheetsGoThroughTheTransformer) {
    InstallShippedFiles(m_root);
    const std::string sheets = m_root + "web/stylesheets";
    // Kept to put the shipped text back in the last case; the engine must then recognise it as
    // shipped again.
    const std::string shippedDefault = ReadFile(sheets + "/default.xsl");
    const std::string shippedCommon = ReadFile(sheets + "/common.xsl");
    SaveViews({{1, "All", "default.xsl", "all.xml", ""},
               {1, "By folder", "folders.xsl", "folders.xml", ""}});
    const CTwNode* root = BuildSampleTree();
    CTwNode* gateway = m_tree.Root()->Cfg.Child.Node;

    std::string editedDefault = shippedDefault;
    // A replacement of length 0 is an insertion: the new template goes in just before the closing
    // tag. It takes over the rows and prints the result of check 10, so the page shows both that
    // the edit is in use and which state it saw.
    editedDefault.replace(editedDefault.find("</xsl:stylesheet>"), 0,
                          "<xsl:template match=\"monitor\" mode=\"rows\"><tr><td>edited "
                          "<xsl:value-of select=\"check[id = '10']/result\"/></td></tr>"
                          "</xsl:template>\n");
    std::string editedCommon = shippedCommon;
    editedCommon.replace(editedCommon.find("<h1>"), 4, "<h1 class=\"edited\">");

    struct Case {
        const char* behaviour;
        const std::string& defaultXsl;
        const std::string& commonXsl;
        int shipped;
        int transformed;
        const char* inAll;      // in the page of "all", with the current result
        const char* inFolders;  // in the page of "folders"
    };
    // The cases run in sequence on one thread. An edit of default.xsl moves one view to the
    // transformer, an edit of common.xsl moves both, and the shipped texts bring both back. In
    // each case the two counts add up to the two views.
    const Case cases[] = {
        {"shipped", shippedDefault, shippedCommon, 2, 0, "<td>Gateway</td>", "\\Servers"},
        {"default.xsl edited", editedDefault, shippedCommon, 1, 1, "<td>edited Failure</td>",
         "\\Servers"},
        {"default.xsl edited, again a refresh", editedDefault, shippedCommon, 1, 1,
         "<td>edited Success</td>", "\\Servers"},
        {"common.xsl edited too", editedDefault, editedCommon, 0, 2, "<td>edited Failure</td>",
         "<h1 class=\"edited\">"},
        {"common.xsl alone edited", shippedDefault, editedCommon, 0, 2, "<h1 class=\"edited\">",
         "<h1 class=\"edited\">"},
        {"shipped again", shippedDefault, shippedCommon, 2, 0, "<td>Gateway</td>", "\\Servers"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Written only when the text differs, so in the repeated case the files stay untouched.
        // That refresh has to show the new result although the stylesheet did not change.
        if (ReadFile(sheets + "/default.xsl") != c.defaultXsl)
            WriteFile(sheets + "/default.xsl", c.defaultXsl);
        if (ReadFile(sheets + "/common.xsl") != c.commonXsl)
            WriteFile(sheets + "/common.xsl", c.commonXsl);
        // The gateway's result changes at every refresh.
        gateway->Result.State = ++run % 2 == 0 ? 3 : 1;
        m_clock.SetNow(m_clock.Now() + 10);
        Run(root);
        EXPECT_EQ(c.shipped, Thread().LastRunPages().Shipped);
        EXPECT_EQ(c.transformed, Thread().LastRunPages().Transformed);
        const std::string all = Page("all.htm");
        const std::string folders = Page("folders.htm");
        EXPECT_NE(std::string::npos, all.find(c.inAll)) << all;
        EXPECT_NE(std::string::npos, folders.find(c.inFolders)) << folders;
        CKvcString now;
        KvcFormatDateTime(m_clock.Now(), now, "yyyy-mm-dd", "HH:mm:ss");
        for (const std::string* page : {&all, &folders}) {
            EXPECT_NE(std::string::npos, page->find("Updated " + now.str())) << *page;
        }
        // Holds for either way of making the page: the shipped ones equal the transformation, and
        // the edited ones are it.
        EXPECT_EQ(TransformedPage(m_root + "web/all.xml", sheets, "default.xsl"), all);
        EXPECT_EQ(TransformedPage(m_root + "web/folders.xml", sheets, "folders.xsl"), folders);
    }
}

class ChromiumFixture : public WebFixture {
protected:
    void SetUp() override {
        WebFixture::SetUp();
        m_chromium = FindProgram("chromium");
        if (m_chromium.empty()) m_chromium = FindProgram("chromium-browser");
        m_python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "";
        // Without a browser or Python there is nothing to open the pages with. On a developer's
        // machine the test is skipped; under CI it fails, so the gap cannot go unnoticed there.
        // Both macros return from SetUp before the shipped files are installed.
        if (m_chromium.empty() || m_python.empty()) {
            if (UnderCi()) FAIL() << "chromium or /usr/bin/python3 is missing";
            GTEST_SKIP() << "chromium or /usr/bin/python3 is missing";
        }
        InstallShippedFiles(m_root);
    }

    void TearDown() override {
        // Ends the server before the base class removes the folder it serves and writes its log
        // to.
        m_server.reset();
        WebFixture::TearDown();
    }

    // A web server on a loopback port of its own choosing, serving the web folder.
    void StartServer() {
        // The script binds to port 0, so the system picks a free port and parallel tests do not
        // collide. The number is written to a temporary name and then renamed: once the port file
        // exists, its content is complete and the server is already bound.
        const std::string portFile = m_base + "/port";
        m_httpLog = m_base + "/http.log";
        const std::string script =
            "import functools, http.server, os, sys\n"
            "handler = functools.partial(http.server.SimpleHTTPRequestHandler,"
            " directory=sys.argv[1])\n"
            "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
            "with open(sys.argv[2] + '.tmp', 'w') as f: f.write(str(server.server_address[1]))\n"
            "os.rename(sys.argv[2] + '.tmp', sys.argv[2])\n"
            "server.serve_forever()\n";
        // The handler logs its requests to standard error, so that file is the one Requests reads.
        // The -u option switches Python's buffering off, and a request is in the log as soon as it
        // was answered.
        m_server = std::make_unique<Child>(
            std::vector<std::string>{m_python, "-u", "-c", script, m_root + "web", portFile},
            m_base + "/http.out", m_httpLog);
        ASSERT_TRUE(m_server->Started());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(portFile) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(fs::exists(portFile)) << ReadFile(m_httpLog);
        m_url = "http://127.0.0.1:" + ReadFile(portFile) + "/";
    }

    // The DOM of the page after it loaded and its scripts ran. Fails the test on a browser
    // failure, a message on the page's console or an XML error shown in the page.
    std::string OpenPage(const std::string& page) {
        // Each page gets a browser run of its own, with its own output files and its own profile,
        // so nothing cached by one run can hide a missing file from the next.
        const std::string name = std::to_string(++m_runs);
        const std::string out = m_base + "/dom" + name + ".html";
        const std::string err = m_base + "/chromium" + name + ".log";
        Child browser(
            {m_chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--no-first-run", "--disable-quic", "--user-data-dir=" + m_base + "/profile" + name,
             "--enable-logging=stderr", "--v=0", "--dump-dom", m_url + page},
            out, err, {"HOME=" + m_base});
        EXPECT_TRUE(browser.Started());
        // On a timeout the result is -1 and the check fails with the browser's own messages. The
        // browser object kills its group when the method ends.
        EXPECT_EQ(0, browser.Wait(std::chrono::seconds(120))) << ReadFile(err);
        const std::string dom = ReadFile(out);
        m_lastLog = ReadFile(err);
        // Logging to standard error puts the messages of the page's console among the browser's
        // own; they are told apart by the CONSOLE mark in the line.
        std::stringstream lines(m_lastLog);
        for (std::string line; std::getline(lines, line);) {
            // Chromium announces on every styled XML page that XSLT is deprecated; any other
            // console message is a fault of the page.
            if (line.find("XSLT Processing Instructions have been deprecated") !=
                std::string::npos) {
                continue;
            }
            EXPECT_EQ(std::string::npos, line.find(":CONSOLE")) << page << ": " << line;
        }
        // A browser shows an XML error inside the page and still exits with 0, so the DOM itself
        // has to be searched for it.
        EXPECT_EQ(std::string::npos, dom.find("parsererror")) << page << ": " << dom;
        EXPECT_EQ(std::string::npos, dom.find("This page contains the following errors")) << dom;
        return dom;
    }

    // How the browser shows the elements the selectors name on a page: one line
    // "selector=display" each (the computed display, "missing" for no element), read through a
    // probe page of the same origin that loads the page in a frame.
    std::string Displays(const std::string& page, const std::vector<std::string>& selectors) {
        // Builds the body of a script array. The selectors are put between single quotes as they
        // are, so they must not contain one.
        std::string list;
        for (const std::string& selector : selectors) {
            list.append(list.empty() ? "'" : ", '").append(selector).append("'");
        }
        // Uses the number that OpenPage is about to assign, so each probe page has a name of its
        // own.
        const std::string probe = "probe" + std::to_string(m_runs + 1) + ".htm";
        // The probe lies in the web folder, so it has the origin of the page it frames and its
        // script may look inside. Its icon is an empty data address, which keeps the browser from
        // asking the server for one and adding a failed request to the log.
        WriteFile(
            m_root + "web/" + probe,
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<title>probe</title><link rel=\"icon\" href=\"data:,\"></head><body>\n"
            "<pre id=\"probe\"></pre>\n"
            "<iframe id=\"page\" src=\"" +
                page +
                "\"></iframe>\n<script>\n"
                "document.getElementById('page').addEventListener('load', function () {\n"
                "  var frame = this, lines = [];\n"
                "  [" +
                list +
                "].forEach(function (selector) {\n"
                "    var element = frame.contentDocument.querySelector(selector);\n"
                "    lines.push(selector + '=' + (element ?\n"
                "        frame.contentWindow.getComputedStyle(element).display : 'missing'));\n"
                "  });\n"
                "  document.getElementById('probe').textContent = lines.join('\\n');\n"
                "});\n</script>\n</body></html>\n");
        const std::string dom = OpenPage(probe);
        const std::string open = "<pre id=\"probe\">";
        const size_t start = dom.find(open);
        const size_t end = dom.find("</pre>", start);
        // When the result cannot be found, the whole DOM is returned; the comparison then fails
        // and shows what the browser made of the probe.
        if (start == std::string::npos || end == std::string::npos) return dom;
        return dom.substr(start + open.size(), end - start - open.size());
    }

    // Every request the server answered, each with its status.
    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        std::stringstream lines(ReadFile(m_httpLog));
        for (std::string line; std::getline(lines, line);) {
            // Cuts the line from the quoted request on, which leaves the path, the protocol and
            // the status, and drops the address and time before it.
            const size_t get = line.find("\"GET ");
            if (get != std::string::npos) out.push_back(line.substr(get));
        }
        return out;
    }

    // Nothing the pages ask for is missing: every answer 200, or 304 for what one browser run
    // fetched twice.
    void ExpectAllRequestsAnswered() const {
        for (const std::string& request : Requests()) {
            const bool answered = request.find("\" 200 ") != std::string::npos ||
                                  request.find("\" 304 ") != std::string::npos;
            EXPECT_TRUE(answered) << request;
        }
    }

    bool Requested(const std::string& path) const {
        for (const std::string& request : Requests()) {
            // The blank after the path makes the match exact: a request for all.htm is not taken
            // for one whose name merely starts the same way.
            if (request.rfind("\"GET /" + path + " ", 0) == 0) return true;
        }
        return false;
    }

    std::string m_chromium;
    std::string m_python;
    std::string m_httpLog;
    std::string m_lastLog;  // the browser's messages of the last page opened
    std::string m_url;
    std::unique_ptr<Child> m_server;
    // Raised at the start of OpenPage and used to name the files of that run.
    int m_runs = 0;
};

TEST_F(ChromiumFixture, ShippedPagesOpenWithoutErrors) {
    SaveViews({
        {1, "All checks", "default.xsl", "all.xml", "Every check & its state"},
        {1, "Problems", "problems.xsl", "problems.xml", "What needs attention"},
        {1, "By folder", "folders.xsl", "folders.xml", "Folder by folder"},
    });
    Run(BuildSampleTree());
    // An ASSERT inside StartServer leaves that method alone; this wrapper ends the test as well,
    // so no page is opened without a server.
    ASSERT_NO_FATAL_FAILURE(StartServer());

    // The index page shows its first view at once: the view's page made on the engine and
    // the page style are fetched; the browser transforms nothing.
    const std::string mainPage = OpenPage("main.htm");
    EXPECT_NE(std::string::npos,
              mainPage.find("<a href=\"problems.htm\" target=\"ifrm\">Problems</a>"));
    EXPECT_NE(std::string::npos, mainPage.find("<td>Every check &amp; its state</td>"));
    EXPECT_NE(std::string::npos, mainPage.find("src=\"" + m_url + "all.htm\"")) << mainPage;
    for (const char* path : {"css/tarrowind.css", "all.htm"}) {
        EXPECT_TRUE(Requested(path)) << path;
    }
    // Checked before all.xml is opened further down, since the browser styles that file itself and
    // does fetch the stylesheet then.
    EXPECT_FALSE(Requested("stylesheets/default.xsl"));

    const std::string defaultPage = OpenPage("default.htm");
    EXPECT_NE(std::string::npos, defaultPage.find("<option value=\"folders.htm\">By folder"));
    EXPECT_NE(std::string::npos, defaultPage.find("src=\"all.htm\"")) << defaultPage;
    // What the user sees, not only the DOM: the picker, without the note of no views.
    EXPECT_EQ("form.picker=flex\n#noviews=none",
              Displays("default.htm", {"form.picker", "#noviews"}));
    // The note exists in the DOM even when there are views, so searching the text would not do;
    // the computed display tells whether a user sees it.
    EXPECT_EQ("#noviews=none", Displays("main.htm", {"#noviews"}));

    // Each view's page, made by its stylesheet: names escaped once, the running check marked;
    // the XML view, which the browser styles itself, shows the same.
    for (const char* page : {"all.htm", "all.xml"}) {
        SCOPED_TRACE(page);
        const std::string all = OpenPage(page);
        EXPECT_NE(std::string::npos, all.find("<h1>All checks</h1>")) << all;
        EXPECT_NE(std::string::npos, all.find("Shop &lt;main&gt; &amp; \"co\"")) << all;
        // The class carries the sort order of the state: 1001 is the error that the running check
        // had before, and processing marks that it runs now.
        EXPECT_NE(std::string::npos, all.find("state s1001 processing")) << all;
        EXPECT_NE(std::string::npos, all.find("Gateway"));
        // Worst first: the failure before the error before the success.
        EXPECT_LT(all.find("Shop &lt;main"), all.find("Build host"));
        // The three positions are compared in pairs: failure with 1000, error with 1001 and
        // success with 1007, so the page must put them in that order although the tree has the
        // success first.
        EXPECT_LT(all.find("Build host"), all.find("Gateway"));
    }
    // Opened again because the loop ended with the XML view, and m_lastLog holds the messages of
    // the last page. The HTML page must not cause any message about XSLT, since the engine has
    // already made it.
    OpenPage("all.htm");
    EXPECT_EQ(std::string::npos, m_lastLog.find("XSLT")) << m_lastLog;

    const std::string problems = OpenPage("problems.htm");
    EXPECT_NE(std::string::npos, problems.find("Build host")) << problems;
    // The check that succeeded has no place on the page of problems.
    EXPECT_EQ(std::string::npos, problems.find("Gateway"));

    const std::string folders = OpenPage("folders.htm");
    EXPECT_NE(std::string::npos, folders.find("\\Servers\\Linux")) << folders;
    // The top folder comes before the folder below it; the angle brackets around the names make
    // sure that a whole text is matched and not a part of a longer path.
    EXPECT_LT(folders.find(">\\<"), folders.find(">\\Servers<"));

    // The pages of a stopped service.
    ASSERT_EQ(1, Thread().PostClosingPages());
    Thread().Deliver();
    const std::string closed = OpenPage("main.htm");
    EXPECT_NE(std::string::npos, closed.find("The monitoring service has stopped")) << closed;

    // Comes last, so that it covers the requests of each page opened before it.
    ExpectAllRequestsAnswered();
}

TEST_F(ChromiumFixture, EmptyTreeAndNoViewsOpenWithoutErrors) {
    // The view is there but the tree is missing, so the page must say that there are no checks
    // instead of showing the single empty check of its XML file as a row.
    SaveViews({{1, "All checks", "default.xsl", "all.xml", ""}});
    Run(nullptr);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string all = OpenPage("all.htm");
    EXPECT_NE(std::string::npos, all.find("No checks are configured.")) << all;

    // Saving moves the stamp, so the thread, already running, reads the views again and writes
    // index pages without an entry. The server is still the same and serves the new files at once.
    SaveViews({}, 0);
    Run(nullptr);
    const std::string mainPage = OpenPage("main.htm");
    EXPECT_NE(std::string::npos, mainPage.find("No web view is configured.")) << mainPage;
    // The hidden attribute must be gone after the page's script ran; the display values below
    // confirm that the note is really visible.
    EXPECT_EQ(std::string::npos, mainPage.find("id=\"noviews\" hidden")) << mainPage;
    EXPECT_EQ("#noviews=block", Displays("main.htm", {"#noviews"}));
    // The same note is laid out differently on the two index pages, block on one and flex on the
    // other. Both differ from the none expected when there are views.
    EXPECT_EQ("#noviews=flex", Displays("default.htm", {"#noviews"}));
    ExpectAllRequestsAnswered();
}

}  // namespace
