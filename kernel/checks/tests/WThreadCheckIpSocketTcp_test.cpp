// The socket thread's dispatch and its TCP port check: real servers on loopback through the real
// TCP object (scripted ones and dovecot's POP3), and the reading loop's time-outs, wrap and stop
// over a scripted object in virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/TwNames.h"
#include "kernel/checks/tests/SocketCheckFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Pop3Server.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempFolder.h"

namespace {

using checktest::MakeCheck;
using checktest::SocketCheckTest;
using tw::test::ScriptedServer;
using tw::test::ScriptedSession;

// The first option character asks for the text to be sent, the second for an answer to be
// expected: "10" only sends, "01" only reads, "11" does both. A flag whose text is empty has no
// effect, so "11" without texts just connects.
CTwNode TcpNode(int32_t type, int port, const char* options, const char* send = "",
                const char* expect = "", const char* timeout = "") {
    CTwNode node = MakeCheck(30, type);
    node.Cfg.Function.Text5.Set("127.0.0.1");
    node.Cfg.Function.Text7.Format("%d", port);
    node.Cfg.Function.Text6.Set(options);
    node.Cfg.Function.Text8.Set(send);
    node.Cfg.Function.Text9.Set(expect);
    node.Cfg.Function.Text10.Set(timeout);
    return node;
}

// The listener is destroyed on return, after its port has been read, so a connection to that
// number finds nobody listening and is refused.
int ClosedPort() {
    tw::test::SilentListener listener(1);
    return listener.Port();
}

// ---- Real servers ------------------------------------------------------------------------------

using Script = std::function<void(ScriptedSession&)>;

// The sockets are real but the check's pauses run on the fixture's virtual clock, which is why
// exact times can be expected as data.
TEST_F(SocketCheckTest, TcpCheckAgainstScriptedServers) {
    // 200 bytes, more than the 150 characters an explanation quotes. The leading control character
    // is shown as a dot and counts as one of them, so the expected quote is a dot, 149 times 'x'
    // and then "...".
    const std::string longLine = "\x01" + std::string(199, 'x');
    // The expected data is the time in milliseconds: 1000 for sending, 500 for reading, hence 1500
    // when both are done and 0 for a mere connection. Control characters are quoted as dots, so
    // the CR LF after "+OK Ready" appears as "..". A server that accepts but answers wrongly or
    // not at all gives state 2, the same as a refused connection, and only the explanation tells
    // them apart.
    struct Case {
        const char* behaviour;
        Script script;  // null: nobody listens
        const char* options;
        const char* send;
        const char* expect;
        int32_t state;
        const char* data;  // null: any
        // May hold "%d" for the port, which is not known until the loop runs.
        std::string explanation;
        const char* received;  // a line the server must have got, or null
    } cases[] = {
        {"refused", nullptr, "00", "", "", 2, "", "Failed to connect to host [127.0.0.1:%d]",
         nullptr},
        {"connect only", [](ScriptedSession& s) { s.WaitClosed(); }, "00", "", "", 1, "0",
         "Server is available", nullptr},
        {"nothing to send or expect", [](ScriptedSession& s) { s.WaitClosed(); }, "11", "", "", 1,
         "0", "Server is available", nullptr},
        {"send only: the text and CR LF after a second", [](ScriptedSession& s) { s.WaitClosed(); },
         "10", "QUIT", "", 1, "1000", "Server is available", "QUIT"},
        {"case-blind match",
         [](ScriptedSession& s) {
             s.Send("+OK Ready");
             s.WaitClosed();
         },
         "01", "", "+ok", 1, "500", "Server is available, response matched, response=[+OK Ready..]",
         nullptr},
        {"mismatch",
         [](ScriptedSession& s) {
             s.Send("+OK Ready");
             s.WaitClosed();
         },
         "01", "", "-ERR", 2, "500",
         "Server is available, but response did not match, response=[+OK Ready..]", nullptr},
        {"sent, then the answer matched",
         [](ScriptedSession& s) {
             if (s.ReadLine() == "HELP") s.Send("214 help follows");
             s.WaitClosed();
         },
         "11", "HELP", "214", 1, "1500",
         "Server is available, response matched, response=[214 help follows..]", "HELP"},
        {"early close", [](ScriptedSession&) {}, "01", "", "+OK", 2, "500",
         "Server is available, but no response received", nullptr},
        {"cut at 150 characters",
         [&](ScriptedSession& s) {
             s.SendRaw(longLine);
             s.WaitClosed();
         },
         "01", "", "nothing like it", 2, "500",
         "Server is available, but response did not match, response=[." + std::string(149, 'x') +
             "...]",
         nullptr},
        {"endless stream stops at the size limit",
         [](ScriptedSession& s) {
             const std::string block(64 * 1024, 'y');
             for (int i = 0; i < 10000 && !s.Closed(); ++i) s.SendRaw(block);
         },
         "01", "", "never", 2, "500",
         "Server is available, but response did not match, response=[" + std::string(150, 'y') +
             "...]",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        std::unique_ptr<ScriptedServer> server;
        // Used as it stands when the case has no script; otherwise the port of the scripted server
        // replaces it.
        int port = ClosedPort();
        if (c.script) {
            // The handler gets its own copy of the script, as the server calls it from a thread of
            // its own.
            server = std::make_unique<ScriptedServer>(
                [script = c.script](ScriptedSession& s, int) { script(s); });
            port = server->Port();
        }
        std::unique_ptr<CTwNode> result =
            Run(TcpNode(TW_CHECK_TCPIP, port, c.options, c.send, c.expect));
        ASSERT_NE(result, nullptr);
        std::string explanation = c.explanation;
        const size_t mark = explanation.find("%d");
        if (mark != std::string::npos) explanation.replace(mark, 2, std::to_string(port));
        EXPECT_EQ(c.state, result->Srvc.Result.Result);
        EXPECT_STREQ(c.data, result->Srvc.Result.Data.c_str());
        EXPECT_STREQ(explanation.c_str(), result->Srvc.Result.Explanation.c_str());
        EXPECT_EQ(static_cast<int32_t>(m_clock.Now()), result->Srvc.Result.EndTime);
        if (c.received != nullptr) {
            // The server's thread may still be reading it.
            EXPECT_TRUE(tw::test::WaitFor([&] { return server->ReceivedLine(c.received); }));
        }
    }
}

// Runs on the real clock so that the time spent waiting at the silent socket counts towards the
// time-out. 1000 is a value the check accepts as given; the loop test below shows that 500 is
// replaced by 7000.
TEST_F(SocketCheckTest, TcpCheckOfASilentServerEndsAtTheResponseTimeOut) {
    tw::platform::RealClock real;
    ScriptedServer server([](ScriptedSession& s, int) { s.WaitClosed(); });
    std::unique_ptr<CTwNode> result =
        Run(TcpNode(TW_CHECK_TCPIP, server.Port(), "01", "", "+OK", "1000"), &real);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(2, result->Srvc.Result.Result);
    EXPECT_STREQ("Server is available, but no response received",
                 result->Srvc.Result.Explanation.c_str());
}

// A POP3 server answers for each of the types, which works only because the check compares texts
// and does not look at the protocol the type names.
TEST_F(SocketCheckTest, TheCommonCheckServesEveryPortTypeAndPop3Answers) {
    if (::geteuid() != 0) GTEST_SKIP() << tw::test::MissingPeer("dovecot needs root");
    tw::test::TempFolder folder("socket-pop3");
    tw::test::Pop3Server pop3;
    std::string why;
    if (!pop3.Start(folder.Path(), why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    for (int32_t type : {TW_CHECK_TCPIP, TW_CHECK_NNTP, TW_CHECK_IMAP, TW_CHECK_CITRIX_ICA}) {
        SCOPED_TRACE(type);
        std::unique_ptr<CTwNode> result = Run(TcpNode(type, pop3.Port, "01", "", "+ok dovecot"));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(1, result->Srvc.Result.Result);
        // The three dots at the end are not the mark of a cut text: the first is the greeting's
        // own full stop, the other two stand for CR LF.
        EXPECT_STREQ(
            "Server is available, response matched, response=[+OK Dovecot (Debian) ready...]",
            result->Srvc.Result.Explanation.c_str());
    }
}

// ---- The reading loop in virtual time ----------------------------------------------------------

// A TCP object that connects at once and answers from a script; each empty answer lasts the
// wait it was given, on the test's virtual clock.
struct TcpScript {
    // Not guarded by the mutex, so a test fills it before the check starts and leaves it alone
    // until the result is there.
    std::deque<std::string> pieces;  // "" waits; the end of the script waits
    // Called on the checking thread in each ReceiveString, after the wait has been recorded and
    // before the answer is chosen.
    std::function<void()> onReceive;
    // Must be set before the first empty answer, which advances it; TcpLoopTest does so in SetUp.
    tw::platform::FakeClock* clock = nullptr;

    // Returns a copy made under the lock, so a test can compare it while the checking thread may
    // still be adding waits.
    std::vector<int32_t> Waits() const {
        std::lock_guard<std::mutex> guard(mutex);
        return waits;
    }

    mutable std::mutex mutex;  // guards waits
    std::vector<int32_t> waits;
};

// Holds only the connection state; the script belongs to the test and is shared by each object the
// factory makes, so it carries on when the toolkit is loaded again.
class ScriptedTcp final : public FakeToolkitFactory::FakeBrennix<BrennixTcp> {
public:
    ScriptedTcp(FakeToolkitFactory& factory, TcpScript& script)
        : FakeBrennix(factory, "BrennixTcp"), m_script(script) {}
    void SetMode(int32_t) override {}
    // Ignores host and port, so the port 110 used in these tests is not contacted.
    int32_t Connect(const char*, int32_t) override {
        m_connected = true;
        return 0;
    }
    int32_t SendString(const char*) override { return 0; }
    // Only an empty answer moves the virtual clock, and by exactly the wait asked for. A piece
    // with text arrives in no time, so silence alone can use up the check's time-out.
    CKvcString& ReceiveString(CKvcString& out, int32_t maxWaitMs) override {
        {
            // The inner block releases the lock before onReceive runs; a callback that asked for
            // Waits would otherwise block on a mutex its own thread holds.
            std::lock_guard<std::mutex> guard(m_script.mutex);
            m_script.waits.push_back(maxWaitMs);
        }
        if (m_script.onReceive) m_script.onReceive();
        out.Set("");
        if (!m_script.pieces.empty()) {
            out.Set(m_script.pieces.front().c_str());
            m_script.pieces.pop_front();
        }
        if (out.IsEmpty()) m_script.clock->AdvanceMs(static_cast<uint32_t>(maxWaitMs));
        return out;
    }
    int32_t GetConnectionState() const override { return m_connected ? 3 : 0; }
    void Disconnect() override { m_connected = false; }

private:
    TcpScript& m_script;
    bool m_connected = false;
};

class TcpLoopTest : public SocketCheckTest {
protected:
    // Replaces the real TCP object by the scripted one. The factory is called when the toolkit
    // loads, so this must be in place before the check thread starts.
    void SetUp() override {
        SocketCheckTest::SetUp();
        m_script.clock = &m_clock;
        m_factory.tcp = [this] { return std::make_unique<ScriptedTcp>(m_factory, m_script); };
    }
    TcpScript m_script;
};

int32_t Sum(const std::vector<int32_t>& waits) {
    int32_t sum = 0;
    for (int32_t w : waits) sum += w;
    return sum;
}

// The script stays empty, so each call uses up its whole wait. "500" lies below the floor and is
// treated like an empty text, giving 7000; 1000 is still accepted. A single wait lasts at most
// 1000 and the last takes what is left: 2500 becomes 1000, 1000 and 500.
TEST_F(TcpLoopTest, TheResponseTimeOutHasAFloorAndEachWaitEndsWithIt) {
    const struct {
        const char* timeout;
        int32_t waited;
        std::vector<int32_t> waits;
    } cases[] = {
        {"500", 7000, {1000, 1000, 1000, 1000, 1000, 1000, 1000}},
        {"", 7000, {1000, 1000, 1000, 1000, 1000, 1000, 1000}},
        {"1000", 1000, {1000}},
        {"2500", 2500, {1000, 1000, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        {
            // The script object lives through all cases, so the waits of the previous one are
            // dropped first.
            std::lock_guard<std::mutex> guard(m_script.mutex);
            m_script.waits.clear();
        }
        std::unique_ptr<CTwNode> result =
            Run(TcpNode(TW_CHECK_TCPIP, 110, "01", "", "+OK", c.timeout));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.waits, m_script.Waits());
        EXPECT_EQ(c.waited, Sum(m_script.Waits()));
        EXPECT_STREQ("Server is available, but no response received",
                     result->Srvc.Result.Explanation.c_str());
    }
}

TEST_F(TcpLoopTest, ATimeOutAcrossTheWrapOfTheTickStillReads) {
    // The read starts 2 s before the counter wraps, so its end tick would wrap to below the
    // start; the answer comes after the wrap.
    m_clock.SetTick(0xFFFFFFFFu - 2500u);
    m_script.pieces = {"", "", "", "+OK late"};
    std::unique_ptr<CTwNode> result = Run(TcpNode(TW_CHECK_TCPIP, 110, "01", "", "+OK"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(1, result->Srvc.Result.Result);
    EXPECT_STREQ("Server is available, response matched, response=[+OK late]",
                 result->Srvc.Result.Explanation.c_str());
    EXPECT_EQ(4u, m_script.Waits().size());
}

// Text once received changes the rule: the first part shows that a match ends the reading with
// "more" still unread, the second that a single silent wait ends it even though the next piece
// would have matched. Pieces are joined by a line break, quoted as "..".
TEST_F(TcpLoopTest, ReadingStopsOnceTheExpectedTextIsSeenOrAfterASilence) {
    m_script.pieces = {"banner", "+OK", "more"};
    std::unique_ptr<CTwNode> result = Run(TcpNode(TW_CHECK_TCPIP, 110, "01", "", "+ok"));
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ("Server is available, response matched, response=[banner..+OK]",
                 result->Srvc.Result.Explanation.c_str());
    // Counted only here; the waits are not cleared, so a count after the second check would
    // include these two.
    EXPECT_EQ(2u, m_script.Waits().size());

    m_script.pieces = {"banner", "", "late"};
    result = Run(TcpNode(TW_CHECK_TCPIP, 110, "01", "", "late"));
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ("Server is available, but response did not match, response=[banner]",
                 result->Srvc.Result.Explanation.c_str());
}

// The stop request comes from inside the first receive, on the checking thread itself. The check
// must then make no further receive, but still deliver its result to the parent.
TEST_F(TcpLoopTest, AStopEndsThePausesAndTheReading) {
    m_script.onReceive = [this] { m_thread.StopNoWait(); };
    StartThread(m_thread);
    ASSERT_EQ(m_thread.SetOwner(this), 1);
    ASSERT_EQ(m_thread.PostCheckNode(TcpNode(TW_CHECK_TCPIP, 110, "01", "", "+OK")), 0);
    std::unique_ptr<CTwNode> result = m_parent.WaitForResult();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(1u, m_script.Waits().size());
    EXPECT_STREQ("Server is available, but no response received",
                 result->Srvc.Result.Explanation.c_str());
    // StopNoWait only asks for the stop, so the test waits here until the thread has really ended.
    EXPECT_EQ(m_thread.WaitForState(STOPPED, checktest::kLongWaitMs), 1);
}

// ---- Dispatch ----------------------------------------------------------------------------------

TEST_F(SocketCheckTest, EachQueryReachesItsOwnCheck) {
    // Nodes without a target: each check answers with its own object's failure.
    const struct {
        // The explanations differ from type to type, so a query sent to the wrong check would show
        // up in the text even where the states agree.
        int32_t type;
        int32_t state;
        const char* explanation;
    } cases[] = {
        {TW_CHECK_SNMP_GET, 8, "SNMP: invalid agent address"},
        {TW_CHECK_DNS, 2, "DNS: no DNS server specified"},
        {TW_CHECK_TRACEROUTE, 2, "ICMP: invalid host name or IP address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<CTwNode> result = Run(MakeCheck(7, c.type));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result);
        EXPECT_STREQ("", result->Srvc.Result.Data.c_str());
        EXPECT_STREQ(c.explanation, result->Srvc.Result.Explanation.c_str());
        EXPECT_EQ(static_cast<int32_t>(m_clock.Now()), result->Srvc.Result.EndTime);
    }
}

// DoCheck runs here on the test's own thread and writes its answer into the node passed in, so no
// thread is started and no result is awaited.
TEST_F(SocketCheckTest, ATypeOfAnotherThreadIsAnsweredUncertain) {
    // Not through the hand-off, which never gives this thread another type.
    CTwNode node = MakeCheck(5, TW_CHECK_HTTP);
    m_thread.DoCheck(node);
    EXPECT_EQ(8, node.Srvc.Result.Result);
    EXPECT_STREQ("", node.Srvc.Result.Data.c_str());
    EXPECT_STREQ(kCheckTextCannotHandle, node.Srvc.Result.Explanation.c_str());
}

TEST_F(SocketCheckTest, AToolkitThatCannotLoadAnswersUncertainWithTheLoadersText) {
    // Only the UDP object is made unbindable, yet a TCP check fails: the toolkit is loaded as a
    // whole, and one object that cannot be bound is enough for state 8.
    m_factory.SetUnbindable("BrennixUdp");
    std::unique_ptr<CTwNode> result = Run(TcpNode(TW_CHECK_TCPIP, 110, "00"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(8, result->Srvc.Result.Result);
    EXPECT_STREQ("Cannot bind to one or more Brennix objects",
                 result->Srvc.Result.Explanation.c_str());
}

}  // namespace
