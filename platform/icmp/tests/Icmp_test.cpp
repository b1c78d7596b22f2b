// Echo requests for real: over loopback in this namespace, and across a router in network
// namespaces of the test's own (created and removed here, as root), so that no packet leaves the
// machine. The namespaced pings run in a child process that joins the namespace with setns.
#include "platform/icmp/Icmp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/icmp/TraceRoute.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/RoutedNamespaces.h"
#include "tests/support/UnderCi.h"

namespace tw::platform {
namespace {

using tw::test::NetNamespaces;
using tw::test::RoutedNamespaces;
using tw::test::UnderCi;

// A missing prerequisite skips, except under CI, where it fails. For SetUp: either outcome
// keeps the test body from running.
void Require(bool condition, const char* why) {
    if (condition) return;
    // Both macros return from Require alone, not from its caller, so a SetUp with further steps
    // has to look at IsSkipped() and HasFailure() before it goes on.
    if (UnderCi()) FAIL() << why;
    GTEST_SKIP() << why;
}

// ---- Loopback --------------------------------------------------------------------------------

bool CanPing() {
    // The question is only whether a socket could be opened, so every code but kIcmpErrNoSocket
    // counts as yes, a time-out included.
    IcmpPinger pinger;
    IcmpPingOptions options;
    options.TimeoutMs = 2000;
    return pinger.Ping("127.0.0.1", options).Code != kIcmpErrNoSocket;
}

class IcmpLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        Require(CanPing(), "neither an ICMP datagram socket nor a raw socket is allowed");
    }
};

// One pinger serves all the cases, so changing between IPv4 and IPv6, and from one size or TTL to
// the next, is covered as well. A Ttl of 0 is a valid option that still gets its reply, not a
// packet that dies at once.
TEST_F(IcmpLoopback, RepliesCarryTimeTtlAndSource) {
    struct Case {
        const char* name;
        const char* host;
        const char* address;
        int32_t dataSize;
        int32_t ttl;
    } cases[] = {
        {"IPv4 loopback", "127.0.0.1", "127.0.0.1", 32, 0},
        {"IPv6 loopback", "::1", "::1", 32, 0},
        {"IPv6 literal in brackets", "[::1]", "::1", 32, 0},
        {"no data", "127.0.0.1", "127.0.0.1", 0, 0},
        {"largest data", "127.0.0.1", "127.0.0.1", kIcmpMaxDataSize, 0},
        {"own TTL", "127.0.0.1", "127.0.0.1", 56, 7},
        {"own hop limit", "::1", "::1", 56, 7},
    };
    IcmpPinger pinger;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IcmpPingOptions options;
        options.DataSize = c.dataSize;
        options.Ttl = c.ttl;
        options.TimeoutMs = 3000;
        const IcmpPingResult result = pinger.Ping(c.host, options);
        // Without a reply the fields below mean nothing, so the first failing case ends the test.
        ASSERT_EQ(result.Code, kIcmpOk) << result.Detail;
        EXPECT_EQ(result.Address, c.address);
        EXPECT_EQ(result.From, c.address);
        // The reply has the TTL of its sender, whatever the request was sent with.
        EXPECT_GT(result.Ttl, 0);
        // The same 3 seconds as the time-out above, in microseconds.
        EXPECT_LT(result.DurationUs, 3000000u);
    }
}

// Runs without the loopback fixture, so it has to pass even where no ICMP socket may be opened:
// bad input must be told by its own code and not by kIcmpErrNoSocket. The size limit is tested
// from both sides, as kIcmpMaxDataSize itself succeeds in the loopback cases and one byte more is
// refused here.
TEST(IcmpInput, RejectsBadInputWithoutSending) {
    struct Case {
        const char* name;
        const char* host;
        int32_t dataSize;
        int32_t ttl;
        int32_t code;
    } cases[] = {
        {"empty host", "", 32, 0, kIcmpErrInvalidHost},
        {"blank in the host", "127.0.0.1 -c 3", 32, 0, kIcmpErrInvalidHost},
        {"shell characters", "127.0.0.1;reboot", 32, 0, kIcmpErrInvalidHost},
        {"negative size", "127.0.0.1", -1, 0, kIcmpErrPacketSize},
        {"size above the largest", "127.0.0.1", kIcmpMaxDataSize + 1, 0, kIcmpErrPacketSize},
        {"negative TTL", "127.0.0.1", 32, -1, kIcmpErrTtl},
        {"TTL above 255", "127.0.0.1", 32, 256, kIcmpErrTtl},
    };
    IcmpPinger pinger;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IcmpPingOptions options;
        options.DataSize = c.dataSize;
        options.Ttl = c.ttl;
        EXPECT_EQ(pinger.Ping(c.host, options).Code, c.code);
    }
}

// Raw sockets see every ICMP packet of the host: each pinger must take only its own replies.
TEST_F(IcmpLoopback, ManyPingersAtOnceEachGetTheirOwnReplies) {
    constexpr int kThreads = 8;
    constexpr int kPings = 25;
    // One slot per thread, all made before the first thread starts: the workers count without a
    // lock because no two of them touch the same element and the vector never grows. The totals
    // are read only after every thread was joined.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value, since the loop goes on changing its own t while the
        // thread runs.
        threads.emplace_back([t, &failures] {
            IcmpPinger pinger;
            IcmpPingOptions options;
            options.TimeoutMs = 3000;
            // Different sizes per thread: a reply taken by the wrong pinger would not match.
            options.DataSize = 16 + t * 8;
            for (int i = 0; i < kPings; ++i) {
                // Even threads ping over IPv4 and odd ones over IPv6, so four pingers compete for
                // the replies of each family.
                const IcmpPingResult r = pinger.Ping(t % 2 == 0 ? "127.0.0.1" : "::1", options);
                if (r.Code != kIcmpOk) ++failures[static_cast<size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << t;
}

TEST(IcmpDatagram, WithoutPingGroupIsRefusedWithItsCode) {
    // In this namespace the ping group range decides; where it admits us the ping succeeds.
    IcmpPinger pinger(IcmpSocketMode::Datagram);
    IcmpPingOptions options;
    options.TimeoutMs = 2000;
    const IcmpPingResult result = pinger.Ping("127.0.0.1", options);
    EXPECT_TRUE(result.Code == kIcmpOk || result.Code == kIcmpErrNoSocket) << result.Code;
    if (result.Code == kIcmpErrNoSocket) {
        // The detail has to name the call that was refused, so that a reader of the error can tell
        // which kind of socket was tried.
        EXPECT_NE(result.Detail.find("socket(SOCK_DGRAM)"), std::string::npos);
    } else {
        // Datagram mode must not fall back to a raw socket: a ping that works has to have gone out
        // over the datagram one.
        EXPECT_FALSE(result.Raw);
    }
}

// ---- Network namespaces ----------------------------------------------------------------------

// The routed namespaces of tests/support/RoutedNamespaces.h.
class IcmpNamespaces : public ::testing::Test {
protected:
    // Builds the namespaces once for the whole suite, as each test only sends through them.
    // Without root or the ip program it returns silently with s_ready still false; SetUp then
    // gives the reason for each test.
    static void SetUpTestSuite() {
        if (geteuid() != 0 || !NetNamespaces::HaveIp()) return;
        s_spaces = std::make_unique<RoutedNamespaces>();
        s_ready = s_spaces->Build();
        if (!s_ready) {
            s_spaces.reset();
            return;
        }
        s_cli = s_spaces->Client();
        s_tgt = s_spaces->Target();
    }
    static void TearDownTestSuite() { s_spaces.reset(); }

    void SetUp() override {
        Require(geteuid() == 0, "network namespaces need root");
        if (IsSkipped() || HasFailure()) return;
        Require(NetNamespaces::HaveIp(), "the ip program (iproute2) is missing");
        if (IsSkipped() || HasFailure()) return;
        // With root and the ip program at hand a failed build is a failure everywhere, not a skip,
        // hence the assertion instead of Require.
        ASSERT_TRUE(s_ready) << "could not build the namespaces";
    }

    // This comes back from a child process, so the address sits in the struct itself; a
    // std::string could leave its characters in the child's own heap. The code stays -1 when the
    // child could not give up its rights or returned no result.
    struct Outcome {
        int32_t code = -1;
        int32_t ttl = 0;
        bool raw = false;
        char from[64] = "";
    };

    // The ping, from a child process that joins the namespace (and drops to nobody when asked).
    static Outcome PingIn(const std::string& ns, IcmpSocketMode mode, const char* host, int32_t ttl,
                          int32_t timeoutMs, bool asNobody = false) {
        const std::function<Outcome()> ping = [&] {
            Outcome child;
            // The order matters: the user id goes last, because a process that is no longer root
            // may not change its groups. Real, effective and saved ids are all set, so that
            // nothing is left from which root could be taken back.
            if (asNobody && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                             setresuid(65534, 65534, 65534) != 0)) {
                return child;
            }
            IcmpPinger pinger(mode);
            IcmpPingOptions options;
            options.Ttl = ttl;
            options.TimeoutMs = timeoutMs;
            const IcmpPingResult r = pinger.Ping(host, options);
            child.code = r.Code;
            child.ttl = r.Ttl;
            child.raw = r.Raw;
            // Copies at most 63 characters; the array starts out zeroed, so the last byte stays as
            // the terminator.
            std::strncpy(child.from, r.From.c_str(), sizeof child.from - 1);
            return child;
        };
        return NetNamespaces::RunIn(ns, ping).value_or(Outcome());
    }

    static inline std::string s_cli, s_tgt;
    static inline std::unique_ptr<RoutedNamespaces> s_spaces;
    static inline bool s_ready = false;
};

// Every case runs over both kinds of socket and must give the same code, sender and TTL from
// either. The reply TTL of 63 fits a target that starts at 64, less one for the single router on
// the way back. The rows that end in an error or a time-out expect a TTL of 0.
TEST_F(IcmpNamespaces, AnswersAcrossTheRouterByKind) {
    struct Case {
        const char* name;
        const char* host;
        int32_t ttl;
        int32_t timeoutMs;
        int32_t code;
        const char* from;  // "" when nobody answers
        int32_t replyTtl;
    } cases[] = {
        {"reply after two hops", "198.18.2.2", 0, 3000, kIcmpOk, "198.18.2.2", 63},
        {"IPv6 reply after two hops", "fd54:7721:2::2", 0, 3000, kIcmpOk, "fd54:7721:2::2", 63},
        {"TTL 1 expires at the router", "198.18.2.2", 1, 3000, kIcmpErrTtlExceeded, "198.18.1.1",
         0},
        {"hop limit 1 expires at the router", "fd54:7721:2::2", 1, 3000, kIcmpErrTtlExceeded,
         "fd54:7721:1::1", 0},
        {"a host that ignores echo times out", "198.18.3.2", 0, 300, kIcmpErrTimeout, "", 0},
        {"IPv6 host that ignores echo times out", "fd54:7721:3::2", 0, 300, kIcmpErrTimeout, "", 0},
        // The router gives up on a neighbour that does not answer. (An IPv4 "no route" answer
        // shares its rate limit with the time-exceeded answers above and may be held back.)
        {"no such host on the router's link", "198.18.4.99", 0, 3000, kIcmpErrHostUnreachable,
         "198.18.1.1", 0},
        {"IPv6 no such host on the router's link", "fd54:7721:4::99", 0, 3000,
         kIcmpErrHostUnreachable, "fd54:7721:1::1", 0},
        {"IPv6 no route at the router", "fd54:7721:9::9", 0, 3000, kIcmpErrNetUnreachable,
         "fd54:7721:1::1", 0},
    };
    for (IcmpSocketMode mode : {IcmpSocketMode::Raw, IcmpSocketMode::Datagram}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (mode == IcmpSocketMode::Raw ? " (raw)" : " (datagram)"));
            const Outcome o = PingIn(s_cli, mode, c.host, c.ttl, c.timeoutMs);
            EXPECT_EQ(o.code, c.code);
            EXPECT_STREQ(o.from, c.from);
            EXPECT_EQ(o.ttl, c.replyTtl);
            // A mode asked for by name has to be the one used; a silent change to the other kind
            // would make half of the runs repeat the first half.
            EXPECT_EQ(o.raw, mode == IcmpSocketMode::Raw);
        }
    }
}

// One pinger for a series: each request goes out with its own hop limit, and an answer that
// came too late for one ping is never taken as the next one's. (Two time-exceeded answers a
// mode: the router's rate limit holds back more.)
TEST_F(IcmpNamespaces, OnePingerKeepsEachRequestsHopLimitAndItsOwnAnswer) {
    struct Step {
        const char* host;
        int32_t ttl;
        int32_t timeoutMs;
        int32_t code;
        const char* from;
    };
    // The limits change from step to step to expose one that sticks. If the TTL of 1 from the
    // first step were still in force in the second, the router would answer with
    // kIcmpErrTtlExceeded instead of the target with a reply. The time-out in the middle is
    // followed by both families, so a late answer or leftover state would show in the steps after
    // it.
    const Step steps[] = {
        {"198.18.2.2", 1, 3000, kIcmpErrTtlExceeded, "198.18.1.1"},
        {"198.18.2.2", 0, 3000, kIcmpOk, "198.18.2.2"},
        {"198.18.2.2", 1, 3000, kIcmpErrTtlExceeded, "198.18.1.1"},
        {"198.18.2.2", 64, 3000, kIcmpOk, "198.18.2.2"},
        {"198.18.3.2", 0, 300, kIcmpErrTimeout, ""},
        {"fd54:7721:2::2", 1, 3000, kIcmpErrTtlExceeded, "fd54:7721:1::1"},
        {"fd54:7721:2::2", 0, 3000, kIcmpOk, "fd54:7721:2::2"},
        {"198.18.2.2", 0, 3000, kIcmpOk, "198.18.2.2"},
    };
    constexpr size_t kSteps = sizeof steps / sizeof steps[0];
    // A function cannot return a bare array, so this wraps the results of all steps into one value
    // for RunIn.
    struct Series {
        Outcome outcome[kSteps];
    };
    for (IcmpSocketMode mode : {IcmpSocketMode::Raw, IcmpSocketMode::Datagram}) {
        SCOPED_TRACE(mode == IcmpSocketMode::Raw ? "raw" : "datagram");
        const std::function<Series()> run = [&] {
            Series series;
            // The pinger is made once, outside the loop and inside the child. Calling PingIn for
            // each step would start a new process with a new pinger, and nothing could carry over
            // from one ping to the next.
            IcmpPinger pinger(mode);
            for (size_t i = 0; i < kSteps; ++i) {
                IcmpPingOptions options;
                options.Ttl = steps[i].ttl;
                options.TimeoutMs = steps[i].timeoutMs;
                const IcmpPingResult r = pinger.Ping(steps[i].host, options);
                series.outcome[i].code = r.Code;
                std::strncpy(series.outcome[i].from, r.From.c_str(),
                             sizeof series.outcome[i].from - 1);
            }
            return series;
        };
        const std::optional<Series> series = NetNamespaces::RunIn(s_cli, run);
        // Ends the test when the child gave no result, as the loop below reads through the
        // optional.
        ASSERT_TRUE(series.has_value());
        for (size_t i = 0; i < kSteps; ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            EXPECT_EQ(series->outcome[i].code, steps[i].code);
            EXPECT_STREQ(series->outcome[i].from, steps[i].from);
        }
    }
}

// The hops of a route from the client's namespace, and how it ended.
struct RouteOutcome {
    // Fixed arrays, as this too is handed over from a child process. Four places are one more than
    // the longest route expected below, so one hop too many still shows up in the count.
    int32_t hops = 0;
    char address[4][64] = {};
    int32_t end = -1;  // the code after the last hop
};

RouteOutcome TraceIn(const std::string& ns, const char* host, int32_t maxHops) {
    const std::function<RouteOutcome()> trace = [&] {
        RouteOutcome out;
        TraceRoute route(IcmpSocketMode::Raw);
        TraceRouteOptions options;
        options.MaxHops = maxHops;
        options.WaitMs = 500;
        TraceRouteHop hop;
        int32_t code = route.Start(host, options, hop);
        // Start already delivers the first hop, so each pass stores a hop before it asks for the
        // next. The bound protects the array; a route cut off by it leaves end at kIcmpOk, which
        // none of the cases expects.
        while (code == kIcmpOk && out.hops < 4) {
            std::strncpy(out.address[out.hops], hop.Address.c_str(), 63);
            ++out.hops;
            code = route.Next(hop);
        }
        out.end = code;
        return out;
    };
    return NetNamespaces::RunIn(ns, trace).value_or(RouteOutcome());
}

// The silent host shows the limit at work: with three hops allowed, the router answers at TTL 1,
// TTL 2 and 3 each give "*", and the fourth call ends with kIcmpErrTimeout. For the missing host
// the router is the first hop and its unreachable answer to the second request ends the route, so
// that answer adds no hop of its own.
TEST_F(IcmpNamespaces, TraceRouteFollowsTheHopsAndTellsHowTheRouteEnded) {
    struct Case {
        const char* name;
        const char* host;
        int32_t maxHops;
        std::vector<std::string> hops;
        int32_t end;
    } cases[] = {
        {"two hops to the target", "198.18.2.2", 30, {"198.18.1.1", "198.18.2.2"}, kTraceRouteDone},
        {"hop limit 1 ends at the router", "198.18.2.2", 1, {"198.18.1.1"}, kIcmpErrTimeout},
        {"a host that ignores echo stays silent",
         "198.18.3.2",
         3,
         {"198.18.1.1", "*", "*"},
         kIcmpErrTimeout},
        {"no such host behind the router",
         "198.18.4.99",
         30,
         {"198.18.1.1"},
         kIcmpErrHostUnreachable},
        {"the loopback address is one hop", "127.0.0.1", 30, {"127.0.0.1"}, kTraceRouteDone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RouteOutcome o = TraceIn(s_cli, c.host, c.maxHops);
        // The counts must agree before the addresses are compared, because the loop indexes the
        // outcome by the expected number of hops.
        ASSERT_EQ(static_cast<int32_t>(c.hops.size()), o.hops);
        for (size_t i = 0; i < c.hops.size(); ++i) EXPECT_EQ(c.hops[i], o.address[i]);
        EXPECT_EQ(c.end, o.end);
    }
}

// Both pings run as nobody in Auto mode. In the client's namespace the datagram socket is open to
// every group, so the ping works without a raw one; in the target's namespace neither kind may be
// opened.
TEST_F(IcmpNamespaces, UnprivilegedUseFollowsThePingGroupRange) {
    struct Case {
        const char* name;
        bool client;  // the client namespace admits every group
        int32_t code;
        bool raw;
    } cases[] = {
        {"admitted: datagram socket", true, kIcmpOk, false},
        {"not admitted and no raw right", false, kIcmpErrNoSocket, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = PingIn(c.client ? s_cli : s_tgt, IcmpSocketMode::Auto,
                                 c.client ? "198.18.2.2" : "127.0.0.1", 0, 3000, true);
        EXPECT_EQ(o.code, c.code);
        // The kind of socket is compared only for a ping that succeeded, so the raw value in the
        // refused row is not looked at.
        if (c.code == kIcmpOk) {
            EXPECT_EQ(o.raw, c.raw);
        }
    }
}

// ---- Name lookups ----------------------------------------------------------------------------

// Holds a lookup until the test lets it go; shared with the lookup's helper thread, which may
// outlive the ping.
struct LookupGate {
    std::mutex mutex;  // guards the rest
    // Serves both directions: the lookup waits on it for open, and the test waits on it for
    // returned. Each side therefore waits with a condition of its own and is woken by notify_all.
    std::condition_variable changed;
    bool open = false;
    bool returned = false;
    int calls = 0;
};

TEST_F(IcmpLoopback, ALookupEndsWithinTheTimeOutAndKeepsItsKindOfFailure) {
    constexpr int kHeld = -1;  // the lookup answers only after the ping gave up
    struct Case {
        const char* name;
        const char* host;
        int error;   // the lookup's answer
        bool found;  // it finds 127.0.0.1
        int32_t code;
        int calls;
    } cases[] = {
        {"a lookup past the time-out times out", "slow.test", kHeld, false, kIcmpErrTimeout, 1},
        {"a name server failing for now", "again.test", EAI_AGAIN, false, kIcmpErrTryAgain, 1},
        {"an unknown name", "unknown.test", EAI_NONAME, false, kIcmpErrResolve, 1},
        {"a name found without an address", "empty.test", 0, false, kIcmpErrResolve, 1},
        {"a name found", "found.test", 0, true, kIcmpOk, 1},
        {"a literal address needs no lookup", "127.0.0.1", EAI_AGAIN, false, kIcmpOk, 0},
    };
    constexpr int32_t kLimitMs = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup holds its own share of the gate. After it sets returned it still has to
        // unlock the mutex, and by then the test may have moved on to the next case and dropped
        // its share. The case is copied into the lambda as well.
        auto gate = std::make_shared<LookupGate>();
        IcmpPinger pinger(IcmpSocketMode::Auto, [gate, c](const std::string& host) {
            IcmpLookupResult answer;
            std::unique_lock<std::mutex> lock(gate->mutex);
            ++gate->calls;
            EXPECT_EQ(host, c.host);
            // Waiting releases the mutex, which lets the test lock it, read the call count and
            // open the gate while the lookup is still held.
            if (c.error == kHeld) gate->changed.wait(lock, [&gate] { return gate->open; });
            // A held lookup ends as a success with an address. The ping must nevertheless report
            // the time-out and an empty address, which shows that a late answer is not used.
            answer.Error = c.error == kHeld ? 0 : c.error;
            if (c.found || c.error == kHeld) {
                sockaddr_storage address{};
                auto& v4 = reinterpret_cast<sockaddr_in&>(address);
                v4.sin_family = AF_INET;
                v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                answer.Addresses.push_back(address);
            }
            gate->returned = true;
            gate->changed.notify_all();
            return answer;
        });
        IcmpPingOptions options;
        options.TimeoutMs = kLimitMs;
        const auto start = std::chrono::steady_clock::now();
        const IcmpPingResult result = pinger.Ping(c.host, options);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        EXPECT_EQ(result.Code, c.code) << result.Detail;
        // That is 800 ms in all, the limit of 300 plus 500 of slack.
        EXPECT_LT(took, kLimitMs + 500);  // a held lookup would hold the ping for good
        EXPECT_EQ(result.Address, c.code == kIcmpOk ? "127.0.0.1" : "");

        // The abandoned lookup ends on its own, after its ping and pinger are gone.
        std::unique_lock<std::mutex> lock(gate->mutex);
        EXPECT_EQ(gate->calls, c.calls);
        gate->open = true;
        gate->changed.notify_all();
        // Waits for the helper, so that no lookup of this case still compares names while the next
        // one runs. For the literal address no lookup was called, nobody would ever set returned,
        // and waiting would never end.
        if (c.calls > 0) gate->changed.wait(lock, [&gate] { return gate->returned; });
    }
}

// ---- Other programs' echo traffic ------------------------------------------------------------

uint16_t TestChecksum(const std::vector<uint8_t>& data) {
    // The Internet checksum: big-endian 16-bit words are added up, an odd last byte counting as
    // the high half, and the inverted sum is returned. Carries are folded back in until none is
    // left, so 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF. The packet's checksum field must still be zero
    // when this is called.
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (data.size() % 2 != 0) sum += static_cast<uint32_t>(data.back() << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

void Put16(std::vector<uint8_t>& packet, size_t at, uint16_t value) {
    // Writes in network byte order, high byte first, over two bytes that must already be there:
    // the packet does not grow.
    packet[at] = static_cast<uint8_t>(value >> 8);
    packet[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

// An echo request with this identifier and sequence, eight bytes of data.
std::vector<uint8_t> EchoRequest(int family, uint16_t id, uint16_t sequence) {
    // Eight bytes of ICMP header, all overwritten below, and eight bytes of data that stay 'x'.
    std::vector<uint8_t> packet(16, 'x');
    packet[0] = family == AF_INET ? 8 : 128;
    packet[1] = 0;
    // The field has to be zero while the sum is taken, and the sum has to come after the
    // identifier and sequence, which it covers.
    Put16(packet, 2, 0);
    Put16(packet, 4, id);
    Put16(packet, 6, sequence);
    // The kernel computes the ICMPv6 checksum.
    if (family == AF_INET) Put16(packet, 2, TestChecksum(packet));
    return packet;
}

// A "time exceeded" about an echo request from and to the loopback address.
std::vector<uint8_t> TimeExceeded(int family, uint16_t id, uint16_t sequence) {
    // An ICMP error is an eight-byte header followed by the start of the packet it is about: that
    // packet's IP header, 20 bytes for IPv4 or 40 for IPv6, and then its first eight bytes. The
    // quoted identifier so lies at 8 + 20 + 4 = 32 or at 8 + 40 + 4 = 52, which is where a filter
    // has to look for it.
    std::vector<uint8_t> packet;
    packet.reserve(8 + 40 + 8);
    packet.resize(8, 0);
    packet[0] = family == AF_INET ? 11 : 3;
    if (family == AF_INET) {
        const uint8_t header[20] = {0x45, 0, 0,   28, 0, 0, 0,   0, 1, IPPROTO_ICMP,
                                    0,    0, 127, 0,  0, 1, 127, 0, 0, 1};
        packet.insert(packet.end(), header, header + sizeof header);
    } else {
        std::vector<uint8_t> header(40, 0);
        header[0] = 0x60;
        header[5] = 8;  // payload length
        header[6] = IPPROTO_ICMPV6;
        header[7] = 1;
        header[23] = 1;  // source ::1
        header[39] = 1;  // destination ::1
        packet.insert(packet.end(), header.begin(), header.end());
    }
    std::vector<uint8_t> inner = EchoRequest(family, id, sequence);
    // Only the request's ICMP header is quoted, without its data; it holds the identifier and the
    // sequence.
    packet.insert(packet.end(), inner.begin(), inner.begin() + 8);
    // Comes last because the outer checksum covers the quoted bytes too.
    if (family == AF_INET) Put16(packet, 2, TestChecksum(packet));
    return packet;
}

// A raw ICMP socket that sends crafted packets to the loopback address and takes none in.
class RawSender {
public:
    explicit RawSender(int family)
        : m_family(family),
          m_fd(::socket(family, SOCK_RAW | SOCK_CLOEXEC,
                        family == AF_INET ? static_cast<int>(IPPROTO_ICMP)
                                          : static_cast<int>(IPPROTO_ICMPV6))) {
        // A refused socket leaves m_fd negative. The constructor does not report it, so callers
        // ask Ok() before they send.
        if (m_fd < 0) return;
        if (family == AF_INET) {
            // In this filter a set bit blocks its ICMP type, so all ones keep everything out.
            // Otherwise the replies to the sender's own packets would pile up in a queue that
            // nobody reads.
            icmp_filter none{~0u};
            setsockopt(m_fd, SOL_RAW, ICMP_FILTER, &none, sizeof none);
        } else {
            icmp6_filter none;
            ICMP6_FILTER_SETBLOCKALL(&none);
            setsockopt(m_fd, IPPROTO_ICMPV6, ICMP6_FILTER, &none, sizeof none);
        }
    }
    ~RawSender() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // The destructor closes the descriptor, so a copy would close it a second time, by when the
    // number may belong to another socket.
    RawSender(const RawSender&) = delete;
    RawSender& operator=(const RawSender&) = delete;

    bool Ok() const { return m_fd >= 0; }
    // The packet starts at the ICMP header, as the kernel puts the IP header in front. The address
    // must be a literal of the socket's own family. True means that the whole packet was accepted
    // for sending, not that it arrived.
    bool Send(const std::vector<uint8_t>& packet, const char* to) const {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (m_family == AF_INET) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            inet_pton(AF_INET, to, &v4.sin_addr);
            length = sizeof v4;
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            inet_pton(AF_INET6, to, &v6.sin6_addr);
            length = sizeof v6;
        }
        return ::sendto(m_fd, packet.data(), packet.size(), 0,
                        reinterpret_cast<const sockaddr*>(&address),
                        length) == static_cast<ssize_t>(packet.size());
    }

private:
    int m_family;
    int m_fd;
};

// What a filtered socket took in: the ICMP type and the identifier and sequence of the echo
// message it is or carries.
struct Taken {
    int type;
    uint16_t id;
    uint16_t sequence;
};

// Each case sends one crafted packet and then an own echo request whose sequence is kMarker.
// Everything the filtered socket takes in before the marker's reply is collected: one packet when
// the crafted one carried kOwn, none when it carried kForeign. The marker makes an absence
// provable without waiting for a time-out.
TEST_F(IcmpLoopback, TheIdentifierFilterLetsOnlyTheSocketsOwnRepliesAndErrorsIn) {
    constexpr uint16_t kOwn = 0xBEEF;
    // One above kOwn and with the same high byte, so a filter that compared only that byte would
    // let it through.
    constexpr uint16_t kForeign = 0xBEF0;
    constexpr uint16_t kMarker = 999;  // the own reply that ends each case's reading
    struct Case {
        const char* name;
        int family;
        bool error;  // a "time exceeded" about a request, else an echo request to be answered
        uint16_t id;
        bool taken;
    } cases[] = {
        {"IPv4 reply to a foreign request", AF_INET, false, kForeign, false},
        {"IPv4 reply to an own request", AF_INET, false, kOwn, true},
        {"IPv4 error about a foreign request", AF_INET, true, kForeign, false},
        {"IPv4 error about an own request", AF_INET, true, kOwn, true},
        {"IPv6 reply to a foreign request", AF_INET6, false, kForeign, false},
        {"IPv6 reply to an own request", AF_INET6, false, kOwn, true},
        {"IPv6 error about a foreign request", AF_INET6, true, kForeign, false},
        {"IPv6 error about an own request", AF_INET6, true, kOwn, true},
    };
    // Raised before each use, so the eight cases send 101 to 108. None of them equals kMarker, and
    // a packet left from one case cannot pass for that of another.
    uint16_t sequence = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool v4 = c.family == AF_INET;
        const char* loopback = v4 ? "127.0.0.1" : "::1";
        RawSender sender(c.family);
        const int fd =
            ::socket(c.family, SOCK_RAW | SOCK_CLOEXEC,
                     v4 ? static_cast<int>(IPPROTO_ICMP) : static_cast<int>(IPPROTO_ICMPV6));
        if (!sender.Ok() || fd < 0) {
            if (fd >= 0) ::close(fd);
            // Require returns only to this line, so the test has to leave by itself; the
            // descriptor was closed before, as nothing else owns it.
            Require(false, "no raw ICMP socket may be opened");
            return;
        }
        // The filter goes on before the queue is emptied. In the other order a foreign packet
        // arriving between the two steps would stay queued and be counted as let through.
        ASSERT_EQ(IcmpAttachIdentifierFilter(fd, c.family, kOwn), 0);
        // What other programs' traffic queued before the filter was attached.
        std::vector<uint8_t> stale(2048);
        while (::recv(fd, stale.data(), stale.size(), MSG_DONTWAIT) > 0) {
        }

        ++sequence;
        const std::vector<uint8_t> packet = c.error ? TimeExceeded(c.family, c.id, sequence)
                                                    : EchoRequest(c.family, c.id, sequence);
        ASSERT_TRUE(sender.Send(packet, loopback));
        ASSERT_TRUE(sender.Send(EchoRequest(c.family, kOwn, kMarker), loopback));

        // Loopback keeps the order: whatever passed the filter comes before the marker's reply.
        std::vector<Taken> taken;
        std::vector<uint8_t> buffer(2048);
        for (;;) {
            pollfd watch{fd, POLLIN, 0};
            ASSERT_EQ(::poll(&watch, 1, 3000), 1) << "the marker's reply did not come";
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            ASSERT_GT(n, 0);
            // A raw IPv4 socket hands over the IP header first, its length given in 32-bit words:
            // 5 means 20 bytes to skip. A raw IPv6 socket starts at the ICMPv6 header.
            size_t at = v4 ? static_cast<size_t>(buffer[0] & 0x0F) * 4 : 0;
            ASSERT_GE(static_cast<size_t>(n), at + 8);
            Taken t{buffer[at], 0, 0};
            const bool reply = t.type == (v4 ? 0 : 129);
            const bool echo = reply || t.type == (v4 ? 8 : 128);
            // An error carries the echo message further in, behind its own eight bytes and the
            // quoted IP header. With a plain IPv4 header that is 20 + 8 + 20 = 48, and for IPv6 0
            // + 8 + 40 = 48 too. The length is checked again below because the offset has moved.
            if (!echo) at += 8 + (v4 ? static_cast<size_t>(buffer[at + 8] & 0x0F) * 4 : 40);
            ASSERT_GE(static_cast<size_t>(n), at + 8);
            t.id = static_cast<uint16_t>(buffer[at + 4] << 8 | buffer[at + 5]);
            t.sequence = static_cast<uint16_t>(buffer[at + 6] << 8 | buffer[at + 7]);
            // The marker's reply ends the reading and is not counted itself.
            if (reply && t.id == kOwn && t.sequence == kMarker) break;
            taken.push_back(t);
        }
        ::close(fd);
        for (const Taken& t : taken) EXPECT_EQ(t.id, kOwn) << "type " << t.type;
        // Over loopback the socket is offered the echo request as well as its reply. Just one
        // packet is expected for an own request, so the filter has to drop requests even when they
        // carry the own identifier.
        ASSERT_EQ(taken.size(), c.taken ? 1u : 0u);
        if (c.taken) {
            EXPECT_EQ(taken[0].sequence, sequence);
            EXPECT_EQ(taken[0].type, c.error ? (v4 ? 11 : 3) : (v4 ? 0 : 129));
        }
    }
}

TEST_F(IcmpLoopback, OtherProgramsRepliesDoNotCrowdOutTheOwn) {
    // Between two pings another program's flood of requests to 127.0.0.2 is answered: each
    // burst's replies are more than the socket's receive buffer holds.
    constexpr int kPings = 50;
    constexpr int kBurst = 1000;
    constexpr int32_t kLimitMs = 2000;
    RawSender flooder(AF_INET);
    if (!flooder.Ok()) {
        Require(false, "no raw ICMP socket may be opened");
        return;
    }
    // One pinger lives through all the bursts. A new one for each ping could start with an empty
    // queue, and the crowding would never show.
    IcmpPinger pinger(IcmpSocketMode::Raw);
    IcmpPingOptions options;
    options.TimeoutMs = kLimitMs;
    for (int i = 0; i < kPings; ++i) {
        for (int k = 0; k < kBurst; ++k) {
            // Each burst has an identifier of its own, 0x7000 up to 0x7031 for the last. The
            // result of a send is not looked at: a request that is not accepted only makes the
            // burst smaller.
            flooder.Send(
                EchoRequest(AF_INET, static_cast<uint16_t>(0x7000 + i), static_cast<uint16_t>(k)),
                "127.0.0.2");
        }
        SCOPED_TRACE("ping " + std::to_string(i));
        const IcmpPingResult r = pinger.Ping("127.0.0.1", options);
        // Only a raw socket is offered other programs' replies, so over a datagram socket the
        // flood would prove nothing.
        ASSERT_TRUE(r.Raw);
        ASSERT_EQ(r.Code, kIcmpOk) << r.Detail;
        // Half a second is a quarter of the time-out, so a reply that comes only just in time
        // fails as well.
        ASSERT_LT(r.DurationUs, 500000u);
    }
}

}  // namespace
}  // namespace tw::platform
