// The trace route check through the real trace route object: to the loopback address (one
// hop) on the running thread, and across the router of routed network namespaces, where the
// check runs in a child process that joined the client's namespace: two hops, required and
// forbidden hops, the hop limit, a host that stays silent and one that cannot be reached.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "config/TwNames.h"
#include "kernel/checks/tests/SocketCheckFixture.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/RoutedNamespaces.h"
#include "tests/support/UnderCi.h"
#include "toolkits/network/IcmpObject.h"

namespace {

using checktest::MakeCheck;
using checktest::SocketCheckTest;
using tw::test::NetNamespaces;
using tw::test::UnderCi;

struct RouteNode {
    const char* host;        // Text5
    // Position 0 is '1' where limit applies to the hops; position 1 is '1' where hops lists
    // required ones and '2' where it lists forbidden ones. "110" thus asks for the time limit and
    // for required hops together.
    const char* options;     // Text6; position 2 always '0': no name look-ups
    const char* hops = "";   // Text8
    const char* limit = "";  // Text9
    const char* most = "";   // Text7, the most hops
};

CTwNode Node(const RouteNode& n) {
    CTwNode node = MakeCheck(11, TW_CHECK_TRACEROUTE);
    node.Cfg.Function.Text5.Set(n.host);
    node.Cfg.Function.Text6.Set(n.options);
    node.Cfg.Function.Text8.Set(n.hops);
    node.Cfg.Function.Text9.Set(n.limit);
    node.Cfg.Function.Text7.Set(n.most);
    return node;
}

struct RouteCase {
    const char* name;
    RouteNode node;
    int32_t state;
    const char* data;
    const char* explanation;
};

// Pings the loopback address for real and takes the one code 22950 as "no socket". A ping that
// fails in another way still counts as able, so that the trouble shows up as a failed test and not
// as a skip.
bool CanOpenIcmpSocket() {
    std::unique_ptr<BrennixIcmp> probe = CreateBrennixIcmpObject();
    probe->Clear();
    return probe->Ping("127.0.0.1", 2000) != 22950;
}

TEST_F(SocketCheckTest, TraceRouteToTheLoopbackAddress) {
    if (!CanOpenIcmpSocket()) {
        // FAIL() returns from the test, so the skip below is reached outside CI only. A CI machine
        // without the right must not pass by skipping.
        if (UnderCi()) FAIL() << "no ICMP socket may be opened";
        GTEST_SKIP() << "no ICMP socket may be opened (no raw right, not in the ping group)";
    }
    const RouteCase cases[] = {
        {"one hop",
         {"127.0.0.1", "000"},
         1,
         "1",
         "TraceRoute succeeded, [1] hops to reach destination"},
        {"one hop within the limit",
         {"127.0.0.1", "100", "", "1000"},
         1,
         "1",
         "TraceRoute succeeded, all [1] hops replied within [1000ms]"},
        {"the required hop seen",
         {"127.0.0.1", "010", " 127.0.0.1 "},
         1,
         "1",
         "TraceRoute succeeded, [1] hops to reach destination, [1] required hops were on the "
         "route"},
        {"a required hop missing",
         {"127.0.0.1", "010", "127.0.0.1||198.18.9.9"},
         2,
         "1",
         "Hop [198.18.9.9] not in route"},
        {"a forbidden hop",
         {"127.0.0.1", "020", "198.18.9.9||127.0.0.1"},
         2,
         "1",
         "Hop [127.0.0.1] not allowed in route"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CTwNode> result = Run(Node(c.node));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result);
        EXPECT_STREQ(c.data, result->Srvc.Result.Data.c_str());
        EXPECT_STREQ(c.explanation, result->Srvc.Result.Explanation.c_str());
        // The end time is compared exactly with the fixture's clock, which holds as long as
        // nothing moves that clock between the check and this line.
        EXPECT_EQ(result->Srvc.Result.EndTime, static_cast<int32_t>(m_clock.Now()));
    }
}

// ---- Across a router ---------------------------------------------------------------------------

// What a check in the child wrote; it crosses a pipe as bytes.
struct RouteResult {
    // Stays false in the default result that CheckInClient returns when the child gave no answer,
    // which sets that apart from a check that ran and failed.
    bool ran = false;
    int32_t state = -1;
    // Plain arrays and not std::string: the bytes of a string object would hold a pointer that
    // means nothing in the process that reads the pipe.
    char data[16] = "";
    char explanation[256] = "";
};

// The namespaces are built once for the suite and shared through the static members. Each test's
// SetUp then decides whether it skips, fails or runs.
class TraceRouteNamespaces : public SocketCheckTest {
protected:
    static void SetUpTestSuite() {
        // The same two conditions as in SetUp. Nothing is built here when one is missing, and
        // SetUp gives the reason before it gets to its assertion on s_ready.
        if (::geteuid() != 0 || !NetNamespaces::HaveIp()) return;
        s_spaces = std::make_unique<tw::test::RoutedNamespaces>();
        s_ready = s_spaces->Build();
        if (!s_ready) s_spaces.reset();
    }
    static void TearDownTestSuite() { s_spaces.reset(); }

    void SetUp() override {
        SocketCheckTest::SetUp();
        const char* missing = ::geteuid() != 0           ? "network namespaces need root"
                              : !NetNamespaces::HaveIp() ? "the ip program (iproute2) is missing"
                                                         : nullptr;
        if (missing != nullptr) {
            if (UnderCi()) FAIL() << missing;
            GTEST_SKIP() << missing;
        }
        ASSERT_TRUE(s_ready) << "could not build the namespaces";
    }

    // The check on a thread object of the child's own, in the client's namespace.
    RouteResult CheckInClient(const RouteNode& n, bool stopping = false) {
        // Captures by reference, which holds because RunIn has the result by the time it returns,
        // within this method. The thread object is not started: DoCheck is called directly and the
        // child's own process does the walk.
        const std::function<RouteResult()> check = [&] {
            RouteResult out;
            tw::platform::FakeClock clock;
            checktest::SocketThread thread;
            // Set before DoCheck, so the check finds the stop already pending when it starts to
            // walk.
            if (stopping) thread.SetState(STOPPENDING);
            thread.SetToolkitFactory(&m_factory);
            thread.SetCheckClock(&clock);
            CTwNode node = Node(n);
            thread.DoCheck(node);
            const CTwNodeSrvcResult& r = node.Srvc.Result;
            out.ran = true;
            out.state = r.Result;
            // Copies at most 15 characters into data and 255 into explanation. The arrays start
            // zeroed, so the last byte stays the terminator even where a text is cut.
            std::strncpy(out.data, r.Data.c_str(), sizeof out.data - 1);
            std::strncpy(out.explanation, r.Explanation.c_str(), sizeof out.explanation - 1);
            return out;
        };
        return NetNamespaces::RunIn(s_spaces->Client(), check).value_or(RouteResult());
    }

    static inline std::unique_ptr<tw::test::RoutedNamespaces> s_spaces;
    static inline bool s_ready = false;
};

TEST_F(TraceRouteNamespaces, HopsAcrossTheRouterAndHowTheRouteEnds) {
    const RouteCase cases[] = {
        {"two hops",
         {"198.18.2.2", "000"},
         1,
         "2",
         "TraceRoute succeeded, [2] hops to reach destination"},
        {"two hops over IPv6",
         {"fd54:7721:2::2", "000"},
         1,
         "2",
         "TraceRoute succeeded, [2] hops to reach destination"},
        {"two hops within the limit, the router required",
         {"198.18.2.2", "110", "198.18.1.1||198.18.2.2", "1500"},
         1,
         "2",
         "TraceRoute succeeded, all [2] hops replied within [1500ms], [2] required hops were on "
         "the route"},
        {"a required hop not on the route",
         {"198.18.2.2", "010", "198.18.3.1"},
         2,
         "2",
         "Hop [198.18.3.1] not in route"},
        {"the router forbidden",
         {"198.18.2.2", "020", "198.18.1.1"},
         2,
         "1",
         "Hop [198.18.1.1] not allowed in route"},
        {"hop limit 1 ends at the router",
         {"198.18.2.2", "000", "", "", "1"},
         2,
         "1",
         "ICMP: request timed out"},
        {"a silent host: the hop limit",
         {"198.18.3.2", "000", "", "", "2"},
         2,
         "2",
         "ICMP: request timed out"},
        {"a silent hop over the time limit",
         {"198.18.3.2", "100", "", "1000", "3"},
         2,
         "2",
         "Hop [*] response timeout [1000ms] exceeded, time=[2000ms]"},
        {"no such host behind the router",
         {"198.18.4.99", "000"},
         2,
         "1",
         "ICMP: destination host unreachable"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RouteResult result = CheckInClient(c.node);
        // Checked first: without it a child that gave no answer would show up as a puzzling state
        // of -1.
        ASSERT_TRUE(result.ran);
        EXPECT_EQ(c.state, result.state);
        EXPECT_STREQ(c.data, result.data);
        EXPECT_STREQ(c.explanation, result.explanation);
    }
}

TEST_F(TraceRouteNamespaces, AStopEndsTheWalkAfterTheCurrentHop) {
    // A silent host and a limit of 30 hops would otherwise lead to the time-out text of the cases
    // above, so "operation cancelled" shows that the pending stop ended the walk.
    const RouteResult result = CheckInClient({"198.18.3.2", "000", "", "", "30"}, true);
    ASSERT_TRUE(result.ran);
    EXPECT_EQ(kCheckStateUncertain, result.state);
    EXPECT_STREQ("ICMP: operation cancelled", result.explanation);
}

}  // namespace
