// The web site check through the thread and the real HTTP object against a python3 web server
// on loopback: statuses, time limits, accounts, compression, redirects and URL joins; over
// HTTPS with certificates the test makes; and through tinyproxy with a proxy account.
#include "kernel/checks/WThreadCheckHttp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcRegistry.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "tests/support/Certificate.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempFolder.h"
#include "toolkits/all/RealToolkitFactory.h"
#include "toolkits/tests/FakeToolkitFactory.h"

namespace {

using checktest::CheckThreadTest;
using checktest::MakeCheck;
using tw::test::HttpTestServer;
using tw::test::TempFolder;

// Mixed capitals let "HELLO world" prove that the search ignores case. The page holds "green" but
// neither "red" nor "purple", which serve as the absent words.
constexpr const char* kPage = "<html><body><h1>Hello World</h1> status green</body></html>\n";

// Expected texts come from the error catalogue by code, so a changed wording there does not break
// the cases here.
std::string Description(int32_t code) {
    CKvcString text;
    KvcDescribeError(code, text);
    return text.str();
}

// What a case sets on the node.
struct Site {
    // Only host and path are required. The default options are seven zeros: no search, no proxy,
    // plain HTTP and no enforced limit.
    Site(std::string host_, std::string path_, std::string options_ = "0000000",
         std::string text_ = "", std::string maxSeconds_ = "")
        : host(std::move(host_)),
          path(std::move(path_)),
          options(std::move(options_)),
          text(std::move(text_)),
          maxSeconds(std::move(maxSeconds_)) {}
    // This and the next two setters return the object itself, so a table entry can chain them on a
    // temporary; the entry then copies the result before the temporary ends.
    Site& Account(std::string user, std::string password) {
        account = std::pair{std::move(user), std::move(password)};
        return *this;
    }
    Site& Via(std::string server) {
        proxy = std::move(server);
        return *this;
    }
    Site& ProxyAccount(std::string user, std::string password) {
        proxyAccount = std::pair{std::move(user), std::move(password)};
        return *this;
    }

    std::string host;                                                 // Text5
    // May be empty or start with a slash; the join with the host gives one slash in either case.
    std::string path;                                                 // Text8
    // Seven digits read by position, as the cases use them: the first turns the text search on,
    // the third the proxy, the fifth HTTPS, the sixth wants the text to be absent, and the seventh
    // enforces the time limit. "1000010" therefore passes when the text is not on the page.
    std::string options;                                              // Text6
    std::string text;                                                 // Text9
    // Takes effect only together with the seventh option digit, and "0" sets no limit even then.
    std::string maxSeconds;                                           // Text11
    // Left unset, the node gets neither the account texts nor the number that switches the account
    // on.
    std::optional<std::pair<std::string, std::string>> account;       // Text1, Text3
    std::string proxy;                                                // Text10
    std::optional<std::pair<std::string, std::string>> proxyAccount;  // Text2, Text4
};

// Translates a Site into the fields of the check's node. Optional accounts are switched on by a
// number beside their texts, and the proxy address is always written, though the third option
// digit decides about its use.
CTwNode MakeSiteCheck(const Site& site) {
    CTwNode node = MakeCheck(33, TW_CHECK_HTTP);
    CTwNodeCfgFunction& f = node.Cfg.Function;
    f.Text5.Set(site.host.c_str());
    f.Text8.Set(site.path.c_str());
    f.Text6.Set(site.options.c_str());
    f.Text9.Set(site.text.c_str());
    f.Text11.Set(site.maxSeconds.c_str());
    if (site.account) {
        f.Number3 = 1;
        f.Text1.Set(site.account->first.c_str());
        // The node holds passwords in scrambled form, so a plain one here would not reach the
        // server as intended.
        f.Text3.Set(TwScramblePassword(site.account->second).c_str());
    }
    f.Text10.Set(site.proxy.c_str());
    if (site.proxyAccount) {
        f.Number4 = 1;
        f.Text2.Set(site.proxyAccount->first.c_str());
        f.Text4.Set(TwScramblePassword(site.proxyAccount->second).c_str());
    }
    return node;
}

// State 1 is a passed check and 2 a failed one. The explanation is given without the URL, which
// ExpectedExplanation adds where it belongs.
struct Expected {
    int32_t state;
    std::string explanation;
};

// The URL a site's check asks for: the options' scheme unless the address has its own.
std::string RequestedUrl(const Site& site) {
    // rfind with position 0 tests for a prefix. It is exact about capitals and leading blanks, so
    // addresses that have these are tested with explanations written out in full.
    const bool ownScheme =
        site.host.rfind("http://", 0) == 0 || site.host.rfind("https://", 0) == 0;
    // The length is checked before the fifth digit is read, so short options fall back to plain
    // HTTP.
    std::string url = ownScheme                                             ? ""
                      : (site.options.size() > 4 && site.options[4] == '1') ? "https://"
                                                                            : "http://";
    url += site.host;
    // "index.html" and "/index.html" both end up behind a single slash, and an empty path asks for
    // "/".
    if (site.path.empty() || site.path.front() != '/') url += "/";
    return url + site.path;
}

// A failed request's explanation names its URL; a page that was read (whatever its text
// search gave) does not.
std::string ExpectedExplanation(const Site& site, const Expected& expected) {
    // A failed search also has state 2, so the two search texts are tested apart from the state. A
    // timeout is neither of them and does get its URL.
    if (expected.state == 1 || expected.explanation == kCheckHttpTextFound ||
        expected.explanation == kCheckHttpTextNotFound) {
        return expected.explanation;
    }
    return expected.explanation + ", URL [" + RequestedUrl(site) + "]";
}

// Common ground of the web site tests: a folder with one page, a trace file and at most one
// running thread. A test starts its servers, calls StartSite with a factory, and runs its sites
// through Expect, which hands each one to the thread and compares state and explanation.
class HttpCheckTest : public CheckThreadTest {
protected:
    void SetUp() override {
        CheckThreadTest::SetUp();
        // Pages, certificates and the trace all live in this folder, so nothing can go on without
        // it.
        ASSERT_FALSE(m_work.Path().empty());
        tw::test::WriteAll(m_work / "www/index.html", "");
        std::filesystem::create_directories(m_work / "www");
        tw::test::WriteAll(m_work / "www/index.html", kPage);
    }

    // The thread with the real objects of factory.
    void StartSite(RealToolkitFactory& factory) {
        KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwTraceKey, 1);
        // The trace path is in the registry before the thread object is made, so its trace can go
        // there from the start.
        ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwTraceKey, "ThreadHttp000",
                                       TracePath().c_str(), 1));
        m_thread.emplace(0, "CWThreadCheckHttpSite000");
        // The thread works with the caller's factory by address. A factory that is local to a
        // block therefore requires the thread to be stopped and reset before that block ends.
        m_thread->SetToolkitFactory(&factory);
        StartThread(*m_thread);
    }
    void TearDown() override {
        // Tests that were skipped, or that run a thread of their own, leave the optional empty.
        if (m_thread) m_thread->Stop(checktest::kLongWaitMs);
    }

    void Expect(const Site& site, const Expected& expected) {
        std::unique_ptr<CTwNode> result = HandOff(*m_thread, MakeSiteCheck(site));
        // Inside this helper a failed ASSERT returns to the caller's loop, so the remaining cases
        // of a table still run.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(expected.state, result->Srvc.Result.Result);
        EXPECT_EQ(ExpectedExplanation(site, expected), result->Srvc.Result.Explanation.str());
    }

    std::string TracePath() const { return m_work / "trace.log"; }
    // The thread's trace names the accounts, never their passwords.
    void ExpectTraceWithout(const std::string& user, const std::string& password) const {
        const std::string trace = tw::test::ReadAll(TracePath());
        // Finding the user name first proves that the trace was written and covers the account;
        // without this the missing password would say nothing.
        EXPECT_NE(trace.find("as " + user), std::string::npos) << trace;
        EXPECT_EQ(trace.find(password), std::string::npos) << trace;
    }

    TempFolder m_work{"httpcheck"};
    RealToolkitFactory m_factory;
    // Declared last and so destroyed first, ahead of the factory and the folder it uses.
    std::optional<CWThreadCheckHttpSite> m_thread;
};

TEST_F(HttpCheckTest, PagesStatusesAccountsAndRedirects) {
    HttpTestServer server(m_work, m_work / "www");
    if (server.Port() == 0) GTEST_SKIP() << tw::test::MissingPeer("python3 web server");
    StartSite(m_factory);
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    // A port just found free, with nothing listening on it, for the refused connection.
    const std::string closed = "127.0.0.1:" + std::to_string(tw::test::FreeLoopbackPort());

    struct Case {
        const char* name;
        Site site;
        Expected expected;
    };
    const Case cases[] = {
        {"available", Site(host, "index.html"), {1, kCheckHttpTextAvailable}},
        {"text found ignoring case",
         Site(host, "index.html", "1000000", "HELLO world"),
         {1, kCheckHttpTextFound}},
        {"text not found", Site(host, "index.html", "1000000", "red"), {2, kCheckHttpTextNotFound}},
        {"text must be absent but is there",
         Site(host, "index.html", "1000010", "green"),
         {2, kCheckHttpTextFound}},
        {"text must be absent and is",
         Site(host, "index.html", "1000010", "red"),
         {1, kCheckHttpTextNotFound}},
        {"missing page", Site(host, "nothing.html"), {2, "HTTP 404: Page Not Found"}},
        {"forbidden", Site(host, "status/403"), {2, "HTTP 403: Forbidden"}},
        {"slower than the enforced limit",
         Site(host, "slow/4000/index.html", "0000001", "", "1"),
         {2, kCheckHttpTextNotAvailableTimeout}},
        {"silent server with a search",
         Site(host, "silent", "1000001", "hello", "1"),
         {2, kCheckHttpTextNotAvailableTimeout}},
        {"limit not enforced",
         Site(host, "slow/1500/index.html", "0000000", "", "1"),
         {1, kCheckHttpTextAvailable}},
        {"limit of 0 enforces nothing",
         Site(host, "slow/1500/index.html", "0000001", "", "0"),
         {1, kCheckHttpTextAvailable}},
        {"basic account right",
         Site(host, "basic/index.html", "1000000", "hello").Account("webuser", "webpass"),
         {1, kCheckHttpTextFound}},
        {"basic account wrong",
         Site(host, "basic/index.html", "1000000", "hello").Account("webuser", "wrong"),
         {2, "HTTP 401: Unauthorized"}},
        {"basic without account", Site(host, "basic/index.html"), {2, "HTTP 401: Unauthorized"}},
        {"gzip",
         Site(host, "gzip/index.html", "1000000", "status green"),
         {1, kCheckHttpTextFound}},
        {"redirect followed",
         Site(host, "redirect?to=/index.html", "1000000", "hello"),
         {1, kCheckHttpTextFound}},
        {"endless redirects", Site(host, "loop"), {2, Description(22408)}},
        {"redirect to file:// refused",
         Site(host, "redirect?to=file:///etc/hostname"),
         {2, Description(22402)}},
        {"redirect to ftp:// refused",
         Site(host, "redirect?to=ftp://127.0.0.1/x"),
         {2, Description(22402)}},
        {"path with its own slash",
         Site(host, "/index.html", "1000000", "hello"),
         {1, kCheckHttpTextFound}},
        {"empty path", Site(host, "", "1000000", "hello"), {1, kCheckHttpTextFound}},
        {"nothing listens", Site(closed, "index.html"), {2, Description(22404)}},
        {"plain server asked for TLS",
         Site(host, "index.html", "0000100"),
         {2, Description(22380)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Expect(c.site, c.expected);
    }

    // The joins sent no double slash; the wrong password was sent, the right one too, and the
    // redirect's target was never asked for.
    const std::string log = server.Log();
    // The line break anchors the path at the start of a log line, and the empty brackets show that
    // no account was sent for a site that has none.
    EXPECT_NE(log.find("\n/index.html auth=[]"), std::string::npos) << log;
    // Covers the sites whose path is "index.html" as well as the one that brings its own slash.
    EXPECT_EQ(log.find("//index.html"), std::string::npos) << log;
    EXPECT_NE(log.find("\n/ auth=[]"), std::string::npos) << log;
    ExpectTraceWithout("webuser", "webpass");
}

TEST_F(HttpCheckTest, TheSiteAccountGoesToNoOtherHost) {
    HttpTestServer first(m_work, m_work / "www");
    HttpTestServer other(m_work, m_work / "www", "webuser", "webpass", "", "", "127.0.0.2");
    if (first.Port() == 0 || other.Port() == 0) {
        GTEST_SKIP() << tw::test::MissingPeer("python3 web server");
    }
    StartSite(m_factory);
    // The other host asks for the account after the redirect and does not get it.
    const std::string target =
        "http://127.0.0.2:" + std::to_string(other.Port()) + "/basic/index.html";
    // Had the account been passed on, the second server would have accepted it and the search
    // would have found "hello". The 401 therefore shows that it stayed with the first host.
    Expect(Site("127.0.0.1:" + std::to_string(first.Port()), "redirect?to=" + target, "1000000",
                "hello")
               .Account("webuser", "webpass"),
           {2, "HTTP 401: Unauthorized"});
    // The first check proves that the redirect did reach the other server; the second that no
    // request to it carried Basic credentials.
    EXPECT_NE(other.Log().find("/basic/index.html auth=[]"), std::string::npos) << other.Log();
    EXPECT_EQ(other.Log().find("auth=[Basic"), std::string::npos) << other.Log();
}

TEST_F(HttpCheckTest, RefusedAttemptsAreMadeThreeTimes300msApart) {
    StartSite(m_factory);
    // Time is read from the fixture's clock, on which the pauses between attempts are counted.
    const uint32_t before = m_clock.Tick();
    Expect(Site("127.0.0.1:" + std::to_string(tw::test::FreeLoopbackPort()), "x"),
           {2, Description(22404)});
    // Three attempts have two pauses between them, 2 * 300 = 600 ms. Equality also rules out a
    // pause after the last attempt. The unsigned difference stays right if the tick wraps around.
    EXPECT_EQ(2 * kCheckHttpAttemptPauseMs, m_clock.Tick() - before);
}

// An HTTP object whose every request fails after a time on the thread's clock.
class SlowFailingHttp final : public BrennixHttp {
public:
    // Clock and counter are held by reference and belong to the test and the factory, so both have
    // to outlive this object.
    SlowFailingHttp(tw::platform::FakeClock& clock, uint32_t ms, std::atomic<int>& calls)
        : m_clock(clock), m_ms(ms), m_calls(calls) {}
    void Clear() override {}
    void SetLogFile(const char*) override {}
    // Gives the same code that GetUrl returns, so it makes no difference which of the two the
    // check asks.
    int32_t GetLastError() const override { return 22404; }
    CKvcString& GetErrorDescription(int32_t code, CKvcString& out) const override {
        KvcDescribeError(code, out);
        return out;
    }
    // The same version that the test sets on the factory, so both sources agree.
    CKvcString& GetVersion(CKvcString& out) const override {
        out.Set("4.2.101.1");
        return out;
    }
    // Counts the attempt and moves the clock instead of sleeping, so a request of 16 seconds costs
    // the test no real time.
    int32_t GetUrl(const char*, CKvcString& page) override {
        ++m_calls;
        m_clock.AdvanceMs(m_ms);
        page.Set("");
        return 22404;
    }

private:
    tw::platform::FakeClock& m_clock;
    uint32_t m_ms;
    std::atomic<int>& m_calls;
};

class SlowHttpFactory : public FakeToolkitFactory {
public:
    // Keeps the duration for every HTTP object it creates, while the count is shared, so attempts
    // add up even if they are spread over several objects.
    SlowHttpFactory(tw::platform::FakeClock& clock, uint32_t ms) : m_clock(clock), m_ms(ms) {}
    std::unique_ptr<BrennixHttp> CreateBrennixHttp() override {
        return std::make_unique<SlowFailingHttp>(m_clock, m_ms, calls);
    }
    // Atomic because the check's thread counts while the test's thread reads.
    std::atomic<int> calls{0};

private:
    tw::platform::FakeClock& m_clock;
    uint32_t m_ms;
};

TEST_F(HttpCheckTest, AnAttemptPastTheBudgetIsNotRepeated) {
    struct Case {
        uint32_t failsAfterMs;
        int attempts;
    };
    // With 300 ms between attempts, failures of 7000 ms end at 7000 and 14300, and a third attempt
    // is still made. Failures of 8000 ms end at 8000 and 16300, and no third one follows. One of
    // 16000 ms is not repeated at all. The time budget thus lies between 14300 and 16000 ms.
    const Case cases[] = {{16000, 1}, {7000, 3}, {8000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failsAfterMs);
        SlowHttpFactory factory(m_clock, c.failsAfterMs);
        factory.SetVersion("4.2.101.1");
        // Each case has a thread of its own because its factory differs; the fixture's m_thread
        // stays empty in this test.
        CWThreadCheckHttpSite thread(0, "CWThreadCheckHttpSite000");
        thread.SetToolkitFactory(&factory);
        StartThread(thread);
        // The host name is not looked up, since the fake HTTP object ignores the URL.
        std::unique_ptr<CTwNode> result = HandOff(thread, MakeSiteCheck(Site("h", "x")));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(2, result->Srvc.Result.Result);
        EXPECT_EQ(c.attempts, factory.calls.load());
        // Stopped within the loop, while the factory that the thread uses still exists.
        thread.Stop(checktest::kLongWaitMs);
    }
}

TEST_F(HttpCheckTest, HttpsVerifiesTheChainAndTheName) {
    tw::test::Certificate good;
    tw::test::Certificate other;
    // The address given here is the one the certificate is valid for; the second certificate names
    // one that its server is not reached by.
    ASSERT_TRUE(tw::test::MakeCertificate(m_work.Path(), "good", "IP:127.0.0.1", good));
    ASSERT_TRUE(tw::test::MakeCertificate(m_work.Path(), "other", "IP:127.0.0.2", other));
    // One CA file holds both, so that only the name can fail the second server.
    tw::test::WriteAll(m_work / "ca.pem",
                       tw::test::ReadAll(good.Cert) + tw::test::ReadAll(other.Cert));
    HttpTestServer goodServer(m_work, m_work / "www", "u", "p", good.Cert, good.Key);
    HttpTestServer otherServer(m_work, m_work / "www", "u", "p", other.Cert, other.Key);
    if (goodServer.Port() == 0 || otherServer.Port() == 0) {
        GTEST_SKIP() << tw::test::MissingPeer("python3 web server with TLS");
    }
    const std::string goodHost = "127.0.0.1:" + std::to_string(goodServer.Port());
    const std::string otherHost = "127.0.0.1:" + std::to_string(otherServer.Port());
    // Search and HTTPS are switched on by the first and fifth digit. The same site is used with
    // and without the CA file, so the trust setting alone decides the outcome.
    const Site overTls{goodHost, "index.html", "1000100", "hello"};

    {
        SCOPED_TRACE("no CA file: the system's store does not know the certificate");
        RealToolkitFactory factory;
        StartSite(factory);
        Expect(overTls, {2, Description(22381)});
        // The factory above ends with this block, so the thread is stopped and destroyed before
        // it.
        m_thread->Stop(checktest::kLongWaitMs);
        m_thread.reset();
    }
    // Set before StartSite, so the thread's requests have the CA file from the first one on.
    m_factory.SetTlsCaFile(m_work / "ca.pem");
    StartSite(m_factory);
    {
        SCOPED_TRACE("the engine's CA file");
        Expect(overTls, {1, kCheckHttpTextFound});
    }
    {
        SCOPED_TRACE("a certificate for 127.0.0.2 only");
        // The CA file covers this certificate, so the chain holds and the failure has to be the
        // one about the name, with a code different from that of the untrusted certificate.
        Expect({otherHost, "index.html", "0000100"}, {2, Description(22383)});
    }
}

// tinyproxy on a free port, with an account.
class Tinyproxy {
public:
    // Writes a configuration, starts the proxy and waits until it accepts connections. On failure
    // Port() gives 0, which lets the test skip in the same way as with the web servers.
    Tinyproxy(const TempFolder& work, const char* user, const char* password) {
        const std::string conf = work / "tinyproxy.conf";
        // The port is chosen before the start because it has to be written into the configuration.
        m_port = tw::test::FreeLoopbackPort();
        tw::test::WriteAll(conf, "Port " + std::to_string(m_port) +
                                     "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                     "Allow 127.0.0.1\nLogLevel Info\nBasicAuth " +
                                     user + " " + password + "\n");
        // The -d option keeps tinyproxy in the foreground, so the process started here is the
        // proxy itself and can be watched and ended.
        if (!m_proxy.Start({"/usr/bin/tinyproxy", "-d", "-c", conf}, work / "tinyproxy.log")) {
            m_port = 0;
            return;
        }
        // The wait also ends when the process has died, which avoids the full 30 seconds after a
        // bad start. For that reason Listening() is asked once more to tell the two outcomes
        // apart.
        if (!tw::test::WaitFor([&] { return Listening() || !m_proxy.Running(); },
                               std::chrono::seconds(30)) ||
            !Listening()) {
            m_port = 0;
        }
    }
    int Port() const { return m_port; }

private:
    // Tries a real connection, since a running process does not mean that its port is open yet.
    bool Listening() const {
        // Close-on-exec keeps this socket out of child processes started meanwhile.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port and address have to be in network byte order, hence htons here and htonl above.
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return up;
    }

    tw::test::ChildProcess m_proxy;
    int m_port = 0;
};

TEST_F(HttpCheckTest, ProxyWithAnAccountAndNoneFromTheEnvironment) {
    // A missing program is a reason to skip, so it is looked for before any server is started.
    if (access("/usr/bin/tinyproxy", X_OK) != 0) {
        GTEST_SKIP() << tw::test::MissingPeer("tinyproxy");
    }
    HttpTestServer server(m_work, m_work / "www");
    Tinyproxy proxy(m_work, "proxyuser", "proxypass");
    if (server.Port() == 0 || proxy.Port() == 0) {
        GTEST_SKIP() << tw::test::MissingPeer("python3 web server or tinyproxy");
    }
    // A dead proxy in the environment, set before the thread runs: never used.
    const std::string dead = "http://127.0.0.1:" + std::to_string(tw::test::FreeLoopbackPort());
    // Two variables that HTTP clients commonly read for a proxy. If either were used, the first
    // case would fail to connect.
    tw::test::ScopedEnv httpProxy("http_proxy", dead);
    tw::test::ScopedEnv allProxy("ALL_PROXY", dead);
    StartSite(m_factory);
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    const std::string via = "127.0.0.1:" + std::to_string(proxy.Port());
    struct Case {
        const char* name;
        Site site;
        Expected expected;
    };
    // The site itself is reachable in all cases, so each failure comes from the proxy step. No
    // account gives 407 while a wrong password gives 401, as this proxy answers them, and a dead
    // proxy has a different error code from a dead site.
    const Case cases[] = {
        {"no proxy: the environment's is ignored",
         Site(host, "index.html"),
         {1, kCheckHttpTextAvailable}},
        {"no account",
         Site(host, "index.html", "0010000").Via(via),
         {2, "HTTP 407: Proxy Authentication Required"}},
        {"wrong password",
         Site(host, "index.html", "0010000").Via(via).ProxyAccount("proxyuser", "bad"),
         {2, "HTTP 401: Unauthorized"}},
        {"right account",
         Site(host, "index.html", "1010000", "hello")
             .Via(via)
             .ProxyAccount("proxyuser", "proxypass"),
         {1, kCheckHttpTextFound}},
        {"dead proxy configured",
         Site(host, "index.html", "0010000").Via(dead.substr(7)),
         {2, Description(22410)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Expect(c.site, c.expected);
    }
    const std::string trace = tw::test::ReadAll(TracePath());
    // The proxy's address must be traced, which shows that the search for its password looks at
    // the right text.
    EXPECT_NE(trace.find("via proxy " + via), std::string::npos) << trace;
    EXPECT_EQ(trace.find("proxypass"), std::string::npos) << trace;
}

// Peers that answer in ways no real web server does: each is reported as the answer it gave,
// never as a fault of the URL or of the engine, and never as a page that is there.
TEST_F(HttpCheckTest, BrokenAnswersAreReportedAsSuch) {
    // A block of 4096 bytes; sent 1024 times it makes 4 MiB, far beyond a sensible header, yet it
    // bounds the endless answers if the client does not give up.
    const std::string filler(4096, 'a');
    const struct {
        const char* behaviour;
        // Runs on the server's side once the request has been read; it sends raw bytes so that it
        // can break the protocol.
        std::function<void(tw::test::ScriptedSession&)> answer;
        Expected expected;
    } cases[] = {
        {"no status line",
         [](tw::test::ScriptedSession& s) { s.SendRaw("hello there\r\n"); },
         {2, Description(22407)}},
        {"a header line that never ends",
         [&](tw::test::ScriptedSession& s) {
             // No line break follows, so everything sent after this still belongs to the same
             // header line.
             s.SendRaw("HTTP/1.1 200 OK\r\nX-Filler: ");
             // Stops as soon as the client has closed, which is what a client with a header limit
             // is expected to do.
             for (int i = 0; i < 1024 && !s.Closed(); ++i) s.SendRaw(filler);
         },
         {2, Description(22407)}},
        {"header lines that never end",
         [&](tw::test::ScriptedSession& s) {
             s.SendRaw("HTTP/1.1 200 OK\r\n");
             // Here each line is complete, so it is the total size of the header and not the
             // length of one line that has to be limited.
             for (int i = 0; i < 1024; ++i) s.SendRaw("X-Filler: " + filler + "\r\n");
         },
         {2, Description(22407)}},
        {"a body shorter than its length",
         [](tw::test::ScriptedSession& s) {
             // Announces 100 bytes but sends the 9 of "only this"; the page must then not count as
             // available, although its status is 200.
             s.SendRaw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
         },
         {2, Description(22455)}},
    };
    StartSite(m_factory);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Every case gets a server of its own, so connections and leftovers of one behaviour do
        // not reach the next.
        tw::test::ScriptedServer server([&](tw::test::ScriptedSession& s, int) {
            // Reads the request up to the empty line that ends its header, so the answer does not
            // start before the client has asked.
            while (!s.ReadLine().empty()) {
            }
            c.answer(s);
        });
        ASSERT_NE(server.Port(), 0);
        Expect(Site("127.0.0.1:" + std::to_string(server.Port()), "page.html"), c.expected);
        // At least one, not exactly one, since a failed request may be attempted again.
        EXPECT_GE(server.Connections(), 1);
    }
}

// An address pasted with its scheme is used as it stands, and every failed request names the
// URL it asked for, with the password of an address's account masked.
TEST_F(HttpCheckTest, AnAddressWithItsSchemeAndFailuresThatNameTheirUrl) {
    HttpTestServer server(m_work, m_work / "www");
    if (server.Port() == 0) GTEST_SKIP() << tw::test::MissingPeer("python3 web server");
    StartSite(m_factory);
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    struct Case {
        const char* name;
        Site site;
        // State and explanation are written out in full here and do not go through Expect, because
        // RequestedUrl knows neither blanks, capitals nor masked passwords.
        int32_t state;
        std::string explanation;
    };
    const Case cases[] = {
        {"http:// in the address", Site("http://" + host, "index.html", "1000000", "hello"), 1,
         kCheckHttpTextFound},
        {"capitals and a slash at its end",
         Site(" HTTP://" + host + "/ ", "/index.html", "1000000", "hello"), 1, kCheckHttpTextFound},
        {"the address's scheme over the options'", Site("https://" + host, "index.html", "0000000"),
         2, Description(22380) + ", URL [https://" + host + "/index.html]"},
        {"a missing page", Site(host, "nothing.html"), 2,
         "HTTP 404: Page Not Found, URL [http://" + host + "/nothing.html]"},
        {"the account of the address, right",
         Site("http://webuser:webpass@" + host, "basic/index.html", "1000000", "hello"), 1,
         kCheckHttpTextFound},
        {"the account of the address, wrong",
         Site("http://webuser:wrongpass@" + host, "basic/index.html"), 2,
         "HTTP 401: Unauthorized, URL [http://webuser:****@" + host + "/basic/index.html]"},
        {"nothing listens", Site("127.0.0.1:" + std::to_string(tw::test::FreeLoopbackPort()), "x"),
         2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CTwNode> result = HandOff(*m_thread, MakeSiteCheck(c.site));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result);
        const std::string explanation = result->Srvc.Result.Explanation.str();
        // The port of the unreachable site is picked inside the table, so its expected text can
        // only be put together here from the site's own host.
        if (c.explanation.empty()) {
            EXPECT_EQ(Description(22404) + ", URL [http://" + c.site.host + "/x]", explanation);
        } else {
            EXPECT_EQ(c.explanation, explanation);
        }
        // Checked in every case, so that the password of the address cannot show up in any
        // explanation.
        EXPECT_EQ(explanation.find("wrongpass"), std::string::npos);
    }
    const std::string log = server.Log();
    // The address ending in a slash and the path starting with one must have been joined with just
    // one between them.
    EXPECT_EQ(log.find("//index.html"), std::string::npos) << log;
    // The trace records the same requests as the explanations and has to mask the password as
    // well.
    EXPECT_EQ(tw::test::ReadAll(TracePath()).find("wrongpass"), std::string::npos);
}

// nginx: its own statuses and Basic authentication, a redirect, a large page, a rate-limited
// page and a silent upstream cut by the check's limit; HTTPS (HTTP/2 offered) with a
// self-signed certificate, refused while the engine does not trust it and read once it does.
TEST_F(HttpCheckTest, NginxPagesAccountsRedirectsLimitsAndTls) {
    // Skips early when nginx is not installed; a failure to start is dealt with separately further
    // down.
    if (access(tw::test::kNginxProgram, X_OK) != 0) {
        GTEST_SKIP() << tw::test::MissingPeer("nginx");
    }
    tw::test::Certificate cert;
    ASSERT_TRUE(tw::test::MakeCertificate(m_work.Path(), "nginx", "IP:127.0.0.1", cert));
    // The searched word only after 12 MB of filler.
    tw::test::WriteAll(m_work / "www/large.html", std::string(12u << 20, 'x') + " needle\n");
    // 65536 bytes, enough that a rate-limited transfer lasts longer than the limit of one second.
    tw::test::WriteAll(m_work / "www/slow.html", std::string(64u << 10, 'y'));
    // Past the page limit of the HTTP object: a download of a site, say.
    tw::test::WriteAll(m_work / "www/huge.iso", "needle " + std::string(20u << 20, 'z'));
    // Takes connections without answering, so the page behind it hangs until the check's own limit
    // ends the request.
    tw::test::SilentListener upstream(8);
    ASSERT_NE(upstream.Port(), 0);
    tw::test::NginxServer server(m_work, m_work / "www", "webuser", "webpass", upstream.Port(),
                                 cert.Cert, cert.Key);
    if (server.Port() == 0) GTEST_SKIP() << tw::test::MissingPeer("nginx did not start");
    const std::string plain = "127.0.0.1:" + std::to_string(server.Port());
    const std::string tls = "127.0.0.1:" + std::to_string(server.TlsPort());
    {
        SCOPED_TRACE("the certificate not trusted");
        // A factory without a CA file, local to this block; the thread is stopped and reset below
        // before it goes away.
        RealToolkitFactory untrusting;
        StartSite(untrusting);
        Expect(Site(tls, "index.html", "1000100", "hello"), {2, Description(22381)});
        m_thread->Stop(checktest::kLongWaitMs);
        m_thread.reset();
    }
    // The certificate is self-signed, so it can serve as its own CA file.
    m_factory.SetTlsCaFile(cert.Cert);
    StartSite(m_factory);
    struct Case {
        const char* name;
        Site site;
        Expected expected;
    };
    // The three huge.iso cases belong together. Without a search the page counts as available, and
    // a word in the part that was read counts as found. When the text is wanted absent, the unread
    // rest might hold it, so the check reports an incomplete page and not success. The slow page
    // and the silent upstream differ in that one sends data steadily and the other none; the limit
    // has to end both.
    const Case cases[] = {
        {"available", Site(plain, "index.html"), {1, kCheckHttpTextAvailable}},
        {"text found",
         Site(plain, "index.html", "1000000", "hello WORLD"),
         {1, kCheckHttpTextFound}},
        {"text not found",
         Site(plain, "index.html", "1000000", "purple"),
         {2, kCheckHttpTextNotFound}},
        {"text absent as wanted",
         Site(plain, "index.html", "1000010", "purple"),
         {1, kCheckHttpTextNotFound}},
        {"missing page", Site(plain, "nothing.html"), {2, "HTTP 404: Page Not Found"}},
        {"basic account right",
         Site(plain, "basic/index.html", "1000000", "hello").Account("webuser", "webpass"),
         {1, kCheckHttpTextFound}},
        {"basic account wrong",
         Site(plain, "basic/index.html").Account("webuser", "wrong"),
         {2, "HTTP 401: Unauthorized"}},
        {"basic without account", Site(plain, "basic/index.html"), {2, "HTTP 401: Unauthorized"}},
        {"redirect followed", Site(plain, "moved", "1000000", "hello"), {1, kCheckHttpTextFound}},
        {"large page", Site(plain, "large.html", "1000000", "NEEDLE"), {1, kCheckHttpTextFound}},
        {"a page past the limit is there", Site(plain, "huge.iso"), {1, kCheckHttpTextAvailable}},
        {"a page past the limit, text in its first part",
         Site(plain, "huge.iso", "1000000", "needle"),
         {1, kCheckHttpTextFound}},
        {"a page past the limit, text not in its first part: never claimed absent",
         Site(plain, "huge.iso", "1000010", "purple"),
         {2, Description(22455)}},
        {"slow page cut by the limit",
         Site(plain, "slow/slow.html", "0000001", "", "1"),
         {2, kCheckHttpTextNotAvailableTimeout}},
        {"silent upstream cut by the limit",
         Site(plain, "silent", "1000001", "hello", "1"),
         {2, kCheckHttpTextNotAvailableTimeout}},
        {"https trusted", Site(tls, "index.html", "1000100", "hello"), {1, kCheckHttpTextFound}},
        {"https with an account",
         Site(tls, "basic/index.html", "1000100", "hello").Account("webuser", "webpass"),
         {1, kCheckHttpTextFound}},
        {"https missing page",
         Site(tls, "nothing.html", "0000100"),
         {2, "HTTP 404: Page Not Found"}},
        {"plain port asked for TLS", Site(plain, "index.html", "0000100"), {2, Description(22380)}},
        {"https address", Site("https://" + tls, "index.html"), {1, kCheckHttpTextAvailable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Expect(c.site, c.expected);
    }
    // No waiting time is needed because the silent case has already run. It proves that the
    // timeout came from the upstream and not from an earlier failure in nginx.
    EXPECT_TRUE(upstream.WaitForClient(0)) << "nginx never asked the silent upstream";
    // HTTP/2 over TLS, and the large page compressed.
    const std::string log = server.AccessLog();
    EXPECT_NE(log.find("HTTP/2.0 200"), std::string::npos) << log;
    // "gzip=-" marks an answer that was sent uncompressed. None may be there, and the next check
    // makes sure that the page was logged at all, so the two together show that compression was
    // used.
    EXPECT_EQ(log.find("GET /large.html HTTP/1.1 200 gzip=-"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /large.html HTTP/1.1 200 gzip="), std::string::npos) << log;
    // Looks at the whole trace, so it covers the account cases over plain HTTP and over HTTPS
    // alike.
    ExpectTraceWithout("webuser", "webpass");
}

}  // namespace
