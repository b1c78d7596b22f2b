// The ping check: attempts, pauses and texts over a scripted ping object in virtual time, the
// loader's and the thread's failures, and real pings of the loopback addresses through the
// thread and the real ping object.
#include "kernel/checks/WThreadCheckIpIcmp.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "foundation/KvcErrorCatalogue.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "tests/support/UnderCi.h"
#include "toolkits/network/IcmpObject.h"
#include "toolkits/tests/FakeToolkitFactory.h"

namespace {

using checktest::CheckThreadTest;
using checktest::kLongWaitMs;
using checktest::MakeCheck;

// One scripted answer. Code 0 stands for a reply, whose duration is then held against the check's
// limit and whose ttl goes into the success text; with another code the check reports an error and
// leaves its data empty.
struct Attempt {
    int32_t code;
    int32_t duration;
    int32_t ttl;
};

// What the check did with the ping object, and what the object answers next; shared between
// the test and the object, which lives on the check thread.
struct PingScript {
    // A snapshot of the ping object's settings taken as Ping is entered, so a test can tell what
    // the check had set up before that ping.
    struct Call {
        std::string host;
        int32_t timeoutMs;
        int32_t optionA;
        int32_t optionB;
        bool cleared;
        bool logFileSet;
        uint32_t tick;
    };

    // Picked by the number of calls already recorded, so emptying calls also restarts the script.
    // With two entries the third ping has n = 2 and takes index min(2, 1) = 1. An empty list
    // answers code 0 with 0 ms and TTL 0.
    std::vector<Attempt> attempts;  // the last one repeats
    bool throwOnPing = false;
    std::function<void()> onPing;  // runs on the check thread inside Ping

    // Returns a copy made under the lock, so a test can walk it while the check thread goes on
    // adding calls.
    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }

    // Guards calls; the rest is set before the thread runs.
    mutable std::mutex mutex;
    std::vector<Call> calls;
    // Must be set before the first ping, because Ping reads the tick through it; SetUp does this.
    tw::platform::Clock* clock = nullptr;
};

// Keeps its own settings but writes its record to the script it refers to, so what the test reads
// does not depend on how long the object lives. The script must outlive it.
class ScriptedIcmp final : public BrennixIcmp {
public:
    explicit ScriptedIcmp(PingScript& script) : m_script(script) {}

    void Clear() override {
        // The value -1 marks an option not set since Clear. It differs from the 0 that the check
        // passes for an empty setting, so a missing setter call shows in the record.
        m_optionA = -1;
        m_optionB = -1;
        m_cleared = true;
        // Forgotten here, so a log file counts only when it is set after Clear and before the
        // ping.
        m_logFileSet = false;
    }
    void SetLogFile(const char*) override { m_logFileSet = true; }
    int32_t GetLastError() const override { return m_last.code; }
    CKvcString& GetErrorDescription(int32_t code, CKvcString& out) const override {
        // Puts the code into the text, so an expected "scripted error 22961" also proves that the
        // check asked about the code the ping returned.
        out.Format("scripted error %d", code);
        return out;
    }
    CKvcString& GetVersion(CKvcString& out) const override {
        out.Set("4.2.101.7");
        return out;
    }
    void SetOptionA(int32_t value) override { m_optionA = value; }
    void SetOptionB(int32_t value) override { m_optionB = value; }
    int32_t Ping(const char* host, int32_t timeoutMs) override {
        size_t n = 0;
        {
            // The lock ends with this block, before onPing runs: the callback may use Calls(),
            // which takes the same non-recursive mutex and would otherwise deadlock.
            std::lock_guard<std::mutex> guard(m_script.mutex);
            // Read before the new call is added, so the first ping gets index 0.
            n = m_script.calls.size();
            m_script.calls.push_back({host, timeoutMs, m_optionA, m_optionB, m_cleared,
                                      m_logFileSet, m_script.clock->Tick()});
        }
        // Reset on every ping, so a retry without a Clear of its own is recorded with cleared =
        // false.
        m_cleared = false;
        if (m_script.onPing) m_script.onPing();
        // Thrown after the call was recorded, so a test can still count the ping that failed this
        // way.
        if (m_script.throwOnPing) throw std::runtime_error("ping object failed");
        const std::vector<Attempt>& a = m_script.attempts;
        // The empty test has to come first: size() - 1 on an empty vector would wrap to a huge
        // index.
        m_last = a.empty() ? Attempt{0, 0, 0} : a[std::min(n, a.size() - 1)];
        return m_last.code;
    }
    int32_t GetLastDuration() const override { return m_last.duration; }
    int32_t GetLastTtl() const override { return m_last.ttl; }

private:
    PingScript& m_script;
    Attempt m_last{0, 0, 0};
    int32_t m_optionA = -1;
    int32_t m_optionB = -1;
    bool m_cleared = false;
    bool m_logFileSet = false;
};

// Every network object a fake, the ping object scripted (or the real one).
class PingFactory : public FakeToolkitFactory {
public:
    PingScript* script = nullptr;     // null: the real ping object
    tw::platform::IcmpLookup lookup;  // the real object's name lookup; empty: the system's
    std::unique_ptr<BrennixIcmp> CreateBrennixIcmp() override {
        if (script == nullptr) return CreateBrennixIcmpObject(lookup);
        // Every object made here shares the one script, so the call count runs on even if the
        // check asks for a new object.
        return std::make_unique<ScriptedIcmp>(*script);
    }
};

// Gives the tests a ping thread that stops itself on destruction, and opens DoCheck to them so
// that one can call it without the hand-off.
class IcmpThread : public CWThreadCheckIpIcmp {
public:
    IcmpThread() : CWThreadCheckIpIcmp(0, "CWThreadCheckIpIcmp000") {}
    // Stops the thread while the derived object is still whole, before the base class destructor
    // begins.
    ~IcmpThread() override { Stop(kLongWaitMs); }
    using CWThreadCheckIpIcmp::DoCheck;
};

class IcmpCheckTest : public CheckThreadTest {
protected:
    void SetUp() override {
        CheckThreadTest::SetUp();
        m_script.clock = &m_clock;
        m_factory.script = &m_script;
        m_thread.SetToolkitFactory(&m_factory);
    }

    // Builds a ping check from raw setting texts: Text5 is the host, Text7 the reply limit in
    // milliseconds, Text8 the number of retries. They stay strings so that empty and malformed
    // values can be tried too.
    CTwNode PingNode(const char* host, const char* limit, const char* retries) {
        CTwNode node = MakeCheck(21, TW_CHECK_ICMP_PING);
        node.Cfg.Function.Text5.Set(host);
        node.Cfg.Function.Text7.Set(limit);
        node.Cfg.Function.Text8.Set(retries);
        return node;
    }

    // The order of these members matters. Destruction runs in reverse, so the thread stops before
    // the factory and the script it uses go away.
    PingScript m_script;
    PingFactory m_factory;
    IcmpThread m_thread;
};

// Retries count the pings after the first, so 2 retries allow 3 pings. State 1 is success and 2 is
// failure; data holds the reply time, or nothing when no reply came. The limit is compared after
// the reply: 120 ms against 100 fails and uses up an attempt, then 50 ms succeeds and ends the
// check.
TEST_F(IcmpCheckTest, AttemptsAndTextsFollowTheResultOfEachPing) {
    struct Case {
        const char* name;
        const char* limit;
        const char* retries;
        std::vector<Attempt> attempts;
        size_t pings;
        int32_t state;
        const char* data;
        const char* explanation;
    } cases[] = {
        {"every attempt times out: three pings for two retries",
         "100",
         "2",
         {{22322, 0, 0}},
         3,
         2,
         "",
         "Request from [gw.example] timed out"},
        {"the ping object's own time-out code",
         "100",
         "0",
         {{22954, 0, 0}},
         1,
         2,
         "",
         "Request from [gw.example] timed out"},
        {"a reply slower than the limit fails",
         "100",
         "0",
         {{0, 120, 64}},
         1,
         2,
         "120",
         "Request from [gw.example] timed out, time=[120ms] (>100ms)"},
        {"a slow reply is retried",
         "100",
         "1",
         {{0, 120, 64}, {0, 50, 63}},
         2,
         1,
         "50",
         "Reply from gw.example, time=[50ms], TTL=[63]"},
        {"a reply equal to the limit succeeds",
         "100",
         "0",
         {{0, 100, 64}},
         1,
         1,
         "100",
         "Reply from gw.example, time=[100ms], TTL=[64]"},
        {"an empty limit takes a 0 ms reply",
         "",
         "0",
         {{0, 0, 128}},
         1,
         1,
         "0",
         "Reply from gw.example, time=[0ms], TTL=[128]"},
        {"an empty limit fails a 1 ms reply",
         "",
         "0",
         {{0, 1, 128}},
         1,
         2,
         "1",
         "Request from [gw.example] timed out, time=[1ms] (>0ms)"},
        {"retries -1 behave like 1",
         "100",
         "-1",
         {{22322, 0, 0}},
         2,
         2,
         "",
         "Request from [gw.example] timed out"},
        {"retries that are no number count as 0",
         "100",
         "x3",
         {{22322, 0, 0}},
         1,
         2,
         "",
         "Request from [gw.example] timed out"},
        {"the first success ends the check",
         "100",
         "3",
         {{0, 5, 64}},
         1,
         1,
         "5",
         "Reply from gw.example, time=[5ms], TTL=[64]"},
        {"an unknown host is never retried",
         "100",
         "5",
         {{22321, 0, 0}},
         1,
         2,
         "",
         "Unknown host [gw.example]"},
        {"unknown host, second code",
         "100",
         "5",
         {{22333, 0, 0}},
         1,
         2,
         "",
         "Unknown host [gw.example]"},
        {"a name that does not resolve",
         "100",
         "5",
         {{22952, 0, 0}},
         1,
         2,
         "",
         "Unknown host [gw.example]"},
        {"a host text that is no host",
         "100",
         "5",
         {{22951, 0, 0}},
         1,
         2,
         "",
         "Unknown host [gw.example]"},
        {"TTL expired in transit is retried",
         "100",
         "1",
         {{22331, 0, 0}},
         2,
         2,
         "",
         "Reply from [gw.example]: TTL expired in transit"},
        {"the ping object's own TTL code",
         "100",
         "0",
         {{22980, 0, 0}},
         1,
         2,
         "",
         "Reply from [gw.example]: TTL expired in transit"},
        {"another code gives the object's text and is retried",
         "100",
         "1",
         {{22961, 0, 0}},
         2,
         2,
         "",
         "scripted error 22961"},
        {"a failure after a success-less retry keeps the last attempt",
         "100",
         "1",
         {{22322, 0, 0}, {22961, 0, 0}},
         2,
         2,
         "",
         "scripted error 22961"},
    };
    // One running thread serves all the cases, so anything left over from one check would show up
    // in the next.
    StartThread(m_thread);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> guard(m_script.mutex);
            // Ping takes its index from the size of this list, so each case has to start with it
            // empty.
            m_script.calls.clear();
        }
        // Set between hand-offs: the previous check has given its result and the next one has not
        // been posted, so no ping is reading the list.
        m_script.attempts = c.attempts;
        const uint32_t startTick = m_clock.Tick();
        std::unique_ptr<CTwNode> result =
            HandOff(m_thread, PingNode("gw.example", c.limit, c.retries));
        ASSERT_NE(result, nullptr);
        const CTwNodeSrvcResult& r = result->Srvc.Result;
        EXPECT_EQ(r.Result, c.state);
        EXPECT_STREQ(r.Data.c_str(), c.data);
        EXPECT_STREQ(r.Explanation.c_str(), c.explanation);
        // Virtual time has not moved since the check ended, so the end time can be compared
        // exactly.
        EXPECT_EQ(r.EndTime, static_cast<int32_t>(m_clock.Now()));
        const std::vector<PingScript::Call> calls = m_script.Calls();
        // Fatal, because the loop below reads the recorded calls as the pings of this case.
        ASSERT_EQ(calls.size(), c.pings);
        for (size_t i = 0; i < calls.size(); ++i) {
            // One second between attempts, none before the first.
            EXPECT_EQ(calls[i].tick - startTick, 1000u * i) << "attempt " << i;
            EXPECT_EQ(calls[i].host, "gw.example");
            // The wait given to the ping object is fixed and does not follow the limit of 100.
            // That is why a reply of 120 ms can still arrive and be reported as too slow, with its
            // time.
            EXPECT_EQ(calls[i].timeoutMs, 8000);
            EXPECT_TRUE(calls[i].cleared);
            EXPECT_TRUE(calls[i].logFileSet);
        }
    }
}

TEST_F(IcmpCheckTest, TheTwoNumericSettingsReachThePingObjectUnchanged) {
    StartThread(m_thread);
    CTwNode node = PingNode("10.0.0.1", "100", "0");
    node.Cfg.Function.Text9.Set("48");  // option B
    node.Cfg.Function.Text10.Set("3");  // option A
    ASSERT_NE(HandOff(m_thread, node), nullptr);
    std::vector<PingScript::Call> calls = m_script.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].optionA, 3);
    EXPECT_EQ(calls[0].optionB, 48);

    // An empty text has to arrive as 0 and a negative number unchanged. The calls are not cleared
    // in between, so this second check is found at index 1.
    node.Cfg.Function.Text9.Set("");
    node.Cfg.Function.Text10.Set("-7");
    ASSERT_NE(HandOff(m_thread, node), nullptr);
    calls = m_script.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].optionA, -7);
    EXPECT_EQ(calls[1].optionB, 0);
}

// Four retries are allowed, yet one ping is expected: the exception leaves the retry loop instead
// of counting as a failed attempt.
TEST_F(IcmpCheckTest, AThrowingPingIsLoggedAndTheNodeKeepsWhatWasWritten) {
    m_script.throwOnPing = true;
    StartThread(m_thread);
    m_clock.SetNow(1700000500);
    std::unique_ptr<CTwNode> result = HandOff(m_thread, PingNode("10.0.0.1", "100", "4"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(m_script.Calls().size(), 1u);
    // The check's own catch-all: no result, and the check is not blocked.
    EXPECT_EQ(result->Srvc.Result.Result, 0);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), "Not monitored");
    // The start time is written before the ping, so it survives the exception.
    EXPECT_EQ(result->Srvc.Result.StartTime, 1700000500);
    EXPECT_EQ(result->Srvc.Exception.BadOperation, 0);
}

TEST_F(IcmpCheckTest, ANetworkToolkitThatCannotBeBoundAnswersUncertain) {
    // This is the trace route object, not the ping object: one failed binding is enough for the
    // check to answer state 8 without any ping.
    m_factory.SetUnbindable("BrennixTraceRoute");
    StartThread(m_thread);
    std::unique_ptr<CTwNode> result = HandOff(m_thread, PingNode("10.0.0.1", "100", "0"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, 8);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(),
                 "Cannot bind to one or more Brennix objects");
    EXPECT_EQ(result->Srvc.Result.EndTime, static_cast<int32_t>(m_clock.Now()));
    EXPECT_TRUE(m_script.Calls().empty());
}

// With 100 retries there could be 101 pings. The stop is requested inside the second, whose result
// is still delivered, and no third follows.
TEST_F(IcmpCheckTest, AStopRequestEndsTheRetries) {
    m_script.attempts = {{22322, 0, 0}};
    m_script.onPing = [this] {
        // Runs on the check thread itself, so it must not wait for that thread to stop. The
        // current ping is already recorded, so a size of 2 means the second ping is in progress.
        if (m_script.Calls().size() == 2) m_thread.StopNoWait();
    };
    StartThread(m_thread);
    // Owner and post are done by hand here, and the answer is then taken from the parent. The two
    // calls signal success differently: SetOwner with 1, PostCheckNode with 0.
    ASSERT_EQ(m_thread.SetOwner(this), 1);
    ASSERT_EQ(m_thread.PostCheckNode(PingNode("10.0.0.1", "100", "100")), 0);
    std::unique_ptr<CTwNode> result = m_parent.WaitForResult();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(m_script.Calls().size(), 2u);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), "Request from [10.0.0.1] timed out");
    EXPECT_EQ(m_thread.WaitForState(STOPPED, kLongWaitMs), 1);
}

TEST_F(IcmpCheckTest, ATypeWithoutACaseIsAnsweredWithStateNone) {
    // Not through the hand-off, which never gives this thread another type.
    CTwNode node = MakeCheck(5, TW_CHECK_HTTP);
    // Runs on the test's own thread, since the check thread is not started, and writes the answer
    // straight into this node.
    m_thread.DoCheck(node);
    EXPECT_EQ(node.Srvc.Result.Result, 0);
    EXPECT_STREQ(node.Srvc.Result.Data.c_str(), "");
    EXPECT_STREQ(node.Srvc.Result.Explanation.c_str(), kCheckTextCannotHandle);
    EXPECT_TRUE(m_script.Calls().empty());
}

// ---- The real ping object --------------------------------------------------------------------

using tw::test::UnderCi;

// Needs no check thread. The pings here are expected to be refused for their arguments, each kind
// with its own code: 22951 for the host text, 22955 for option B and 22956 for option A.
TEST(BrennixIcmpObject, ReportsTheCatalogueTextAndItsBuild) {
    std::unique_ptr<BrennixIcmp> icmp = CreateBrennixIcmpObject();
    CKvcString text;
    EXPECT_STREQ(icmp->GetErrorDescription(22980, text).c_str(),
                 "ICMP: time to live exceeded in transit");
    EXPECT_STREQ(icmp->GetErrorDescription(22961, text).c_str(),
                 "ICMP: destination host unreachable");
    EXPECT_STREQ(icmp->GetVersion(text).c_str(), "4.2.101.1");
    icmp->Clear();
    EXPECT_EQ(icmp->Ping("not a host", 100), 22951);
    EXPECT_EQ(icmp->GetLastError(), 22951);
    icmp->SetOptionB(70000);
    EXPECT_EQ(icmp->Ping("127.0.0.1", 100), 22955);
    // Drops the bad option B; otherwise it would still be set for the next ping, which is meant to
    // fail because of option A alone.
    icmp->Clear();
    icmp->SetOptionA(300);
    EXPECT_EQ(icmp->Ping("127.0.0.1", 100), 22956);
}

// Runs the check thread over the real ping object, so it depends on the system allowing ICMP
// sockets.
class IcmpCheckLoopback : public CheckThreadTest {
protected:
    void SetUp() override {
        CheckThreadTest::SetUp();
        std::unique_ptr<BrennixIcmp> probe = CreateBrennixIcmpObject();
        probe->Clear();
        // Code 22950 means that no ICMP socket could be opened. Under CI that is a failure, so the
        // tests cannot drop out unnoticed; elsewhere they are skipped. Other results of the probe
        // let the tests run and show the problem themselves.
        if (probe->Ping("127.0.0.1", 2000) == 22950) {
            if (UnderCi()) FAIL() << "no ICMP socket may be opened";
            GTEST_SKIP() << "no ICMP socket may be opened (no raw right, not in the ping group)";
        }
        // A null script makes the factory hand out the real ping object.
        m_factory.script = nullptr;
        m_thread.SetToolkitFactory(&m_factory);
    }

    // One check of host with these retries through the running thread; null when unanswered.
    std::unique_ptr<CTwNode> PingHost(int32_t id, const char* host, const char* retries) {
        CTwNode node = MakeCheck(id, TW_CHECK_ICMP_PING);
        node.Cfg.Function.Text5.Set(host);
        node.Cfg.Function.Text8.Set(retries);
        return HandOff(m_thread, node);
    }

    PingFactory m_factory;
    IcmpThread m_thread;
};

TEST_F(IcmpCheckLoopback, PingsOfTheLoopbackAddressesSucceedWithAReplyTime) {
    StartThread(m_thread);
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        CTwNode node = MakeCheck(30, TW_CHECK_ICMP_PING);
        node.Cfg.Function.Text5.Set(host);
        // A generous limit, since real time passes here and a busy machine may answer slowly.
        node.Cfg.Function.Text7.Set("2000");
        node.Cfg.Function.Text8.Set("1");
        std::unique_ptr<CTwNode> result = HandOff(m_thread, node);
        ASSERT_NE(result, nullptr);
        const CTwNodeSrvcResult& r = result->Srvc.Result;
        EXPECT_EQ(r.Result, 1) << r.Explanation.c_str();
        const int ms = std::atoi(r.Data.c_str());
        EXPECT_GE(ms, 0);
        EXPECT_LE(ms, 2000);
        // Built from the data field, so the time in the text and the time in the data must agree.
        // It stops before the TTL, whose value depends on the system.
        const std::string prefix =
            std::string("Reply from ") + host + ", time=[" + r.Data.c_str() + "ms], TTL=[";
        // A search allowed to match only at position 0, which makes it a test for "starts with".
        EXPECT_EQ(std::string(r.Explanation.c_str()).rfind(prefix, 0), 0u) << r.Explanation.c_str();
        EXPECT_GE(r.EndTime, r.StartTime);
        EXPECT_GT(r.StartTime, 0);
    }
}

// The whole text is taken as one host name: the valid address before the semicolon is not pinged,
// and the message quotes the text unchanged.
TEST_F(IcmpCheckLoopback, AHostTextThatIsNoHostIsUnknownAtOnce) {
    StartThread(m_thread);
    CTwNode node = MakeCheck(31, TW_CHECK_ICMP_PING);
    node.Cfg.Function.Text5.Set("127.0.0.1; reboot");
    node.Cfg.Function.Text8.Set("3");
    std::unique_ptr<CTwNode> result = HandOff(m_thread, node);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, 2);
    EXPECT_STREQ(result->Srvc.Result.Explanation.c_str(), "Unknown host [127.0.0.1; reboot]");
}

TEST_F(IcmpCheckLoopback, AFailedLookupIsReportedByItsKind) {
    // The lookup's answer for the current case; shared with the lookup's helper threads.
    struct Answer {
        std::atomic<int> error{0};
        std::atomic<int> calls{0};
    };
    // Captured by value in the lookup, so a helper thread that outlasts the test still holds a
    // living Answer. Its fields are atomic because the test thread writes them while helpers may
    // read.
    auto answer = std::make_shared<Answer>();
    m_factory.lookup = [answer](const std::string&) {
        ++answer->calls;
        tw::platform::IcmpLookupResult result;
        result.Error = answer->error;
        return result;
    };
    // The cases keep a pointer into this string, so it must stay alive and unchanged until the
    // loop ends.
    CKvcString tryAgain;
    KvcDescribeError(tw::platform::kIcmpErrTryAgain, tryAgain);
    struct Case {
        const char* name;
        int error;
        // With one retry, a temporary failure is looked up again on the second attempt, giving 2
        // lookups; an unknown name ends the check after 1.
        int lookups;
        const char* explanation;
    } cases[] = {
        {"a name server failing for now: its own text, retried", EAI_AGAIN, 2, tryAgain.c_str()},
        {"an unknown name: unknown host, not retried", EAI_NONAME, 1,
         "Unknown host [nowhere.test]"},
    };
    StartThread(m_thread);
    int32_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer->error = c.error;
        // Zeroed before the hand-off, so the count checked below belongs to this case alone.
        answer->calls = 0;
        const std::unique_ptr<CTwNode> result = PingHost(id++, "nowhere.test", "1");
        ASSERT_NE(result, nullptr);
        const CTwNodeSrvcResult& r = result->Srvc.Result;
        EXPECT_EQ(r.Result, 2);
        EXPECT_STREQ(r.Data.c_str(), "");
        EXPECT_STREQ(r.Explanation.c_str(), c.explanation);
        EXPECT_EQ(answer->calls, c.lookups);
    }
}

}  // namespace
