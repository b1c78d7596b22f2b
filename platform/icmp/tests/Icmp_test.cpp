// Echo requests for real: over loopback in this namespace, and across a router in network
// namespaces of the test's own (created and removed here, as root), so that no packet leaves the
// machine. The namespaced pings run in a child process that joins the namespace with setns.
#include "platform/icmp/Icmp.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/NetNamespace.h"
#include "tests/support/UnderCi.h"

namespace tw::platform {
namespace {

using tw::test::NetNamespaces;
using tw::test::UnderCi;

// A missing prerequisite skips, except under CI, where it fails. For SetUp: either outcome
// keeps the test body from running.
void Require(bool condition, const char* why) {
    if (condition) return;
    if (UnderCi()) FAIL() << why;
    GTEST_SKIP() << why;
}

// ---- Loopback --------------------------------------------------------------------------------

bool CanPing() {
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
        ASSERT_EQ(result.Code, kIcmpOk) << result.Detail;
        EXPECT_EQ(result.Address, c.address);
        EXPECT_EQ(result.From, c.address);
        // The reply has the TTL of its sender, whatever the request was sent with.
        EXPECT_GT(result.Ttl, 0);
        EXPECT_LT(result.DurationUs, 3000000u);
    }
}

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
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            IcmpPinger pinger;
            IcmpPingOptions options;
            options.TimeoutMs = 3000;
            // Different sizes per thread: a reply taken by the wrong pinger would not match.
            options.DataSize = 16 + t * 8;
            for (int i = 0; i < kPings; ++i) {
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
        EXPECT_NE(result.Detail.find("socket(SOCK_DGRAM)"), std::string::npos);
    } else {
        EXPECT_FALSE(result.Raw);
    }
}

// ---- Network namespaces ----------------------------------------------------------------------

// cli -- rtr -- tgt, and rtr -- quiet (ignores echo requests), IPv4 in 198.18.0.0/15 and IPv6
// in a unique local prefix; nothing is connected to the host's interfaces.
class IcmpNamespaces : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0 || !NetNamespaces::HaveIp()) return;
        s_spaces = std::make_unique<NetNamespaces>();
        s_ready = Build();
        if (!s_ready) s_spaces.reset();
    }
    static void TearDownTestSuite() { s_spaces.reset(); }

    void SetUp() override {
        Require(geteuid() == 0, "network namespaces need root");
        if (IsSkipped() || HasFailure()) return;
        Require(NetNamespaces::HaveIp(), "the ip program (iproute2) is missing");
        if (IsSkipped() || HasFailure()) return;
        ASSERT_TRUE(s_ready) << "could not build the namespaces";
    }

    static bool Ip(std::vector<std::string> args) { return NetNamespaces::Ip(std::move(args)); }
    static bool Sysctl(const std::string& ns, const std::string& setting) {
        return NetNamespaces::Sysctl(ns, setting);
    }

    static bool Build() {
        s_cli = s_spaces->Add("twcli");
        s_rtr = s_spaces->Add("twrtr");
        s_tgt = s_spaces->Add("twtgt");
        s_quiet = s_spaces->Add("twqt");
        if (s_cli.empty() || s_rtr.empty() || s_tgt.empty() || s_quiet.empty()) return false;
        // The veth ends are created inside the namespaces, never in this one.
        struct Link {
            std::string ns, dev, peer, v4, v6, rv4, rv6;
        } links[] = {
            {s_cli, "c0", "r0", "198.18.1.2/24", "fd54:7721:1::2/64", "198.18.1.1/24",
             "fd54:7721:1::1/64"},
            {s_tgt, "t0", "r1", "198.18.2.2/24", "fd54:7721:2::2/64", "198.18.2.1/24",
             "fd54:7721:2::1/64"},
            {s_quiet, "q0", "r2", "198.18.3.2/24", "fd54:7721:3::2/64", "198.18.3.1/24",
             "fd54:7721:3::1/64"},
        };
        for (const Link& l : links) {
            if (!Ip({"link", "add", l.dev, "netns", l.ns, "type", "veth", "peer", "name", l.peer,
                     "netns", s_rtr}))
                return false;
            // nodad: the addresses are usable at once instead of after duplicate detection.
            if (!Ip({"-n", l.ns, "addr", "add", l.v4, "dev", l.dev}) ||
                !Ip({"-n", l.ns, "addr", "add", l.v6, "dev", l.dev, "nodad"}) ||
                !Ip({"-n", s_rtr, "addr", "add", l.rv4, "dev", l.peer}) ||
                !Ip({"-n", s_rtr, "addr", "add", l.rv6, "dev", l.peer, "nodad"}) ||
                !Ip({"-n", l.ns, "link", "set", l.dev, "up"}) ||
                !Ip({"-n", s_rtr, "link", "set", l.peer, "up"}))
                return false;
            const std::string gw4 = l.rv4.substr(0, l.rv4.find('/'));
            const std::string gw6 = l.rv6.substr(0, l.rv6.find('/'));
            if (!Ip({"-n", l.ns, "route", "add", "default", "via", gw4}) ||
                !Ip({"-n", l.ns, "-6", "route", "add", "default", "via", gw6}))
                return false;
        }
        // A link of the router on which nobody answers its neighbour requests: the other end
        // of the pair has no address.
        if (!Ip({"link", "add", "d0", "netns", s_rtr, "type", "veth", "peer", "name", "d1", "netns",
                 s_rtr}) ||
            !Ip({"-n", s_rtr, "link", "set", "d1", "up"}) ||
            !Ip({"-n", s_rtr, "link", "set", "d0", "up"}) ||
            !Ip({"-n", s_rtr, "addr", "add", "198.18.4.1/24", "dev", "d0"}) ||
            !Ip({"-n", s_rtr, "addr", "add", "fd54:7721:4::1/64", "dev", "d0", "nodad"}))
            return false;
        return Sysctl(s_rtr, "net.ipv4.ip_forward=1") &&
               Sysctl(s_rtr, "net.ipv6.conf.all.forwarding=1") &&
               Sysctl(s_rtr, "net.ipv4.icmp_ratelimit=0") &&
               Sysctl(s_rtr, "net.ipv6.icmp.ratelimit=0") &&
               // A neighbour that does not answer is given up after one probe of 100 ms.
               Sysctl(s_rtr, "net.ipv4.neigh.d0.mcast_solicit=1") &&
               Sysctl(s_rtr, "net.ipv4.neigh.d0.retrans_time_ms=100") &&
               Sysctl(s_rtr, "net.ipv6.neigh.d0.mcast_solicit=1") &&
               Sysctl(s_rtr, "net.ipv6.neigh.d0.retrans_time_ms=100") &&
               Sysctl(s_quiet, "net.ipv4.icmp_echo_ignore_all=1") &&
               Sysctl(s_quiet, "net.ipv6.icmp.echo_ignore_all=1") &&
               // Datagram sockets for everyone, but only in the client's namespace.
               Sysctl(s_cli, "net.ipv4.ping_group_range=0 2147483647");
    }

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
            std::strncpy(child.from, r.From.c_str(), sizeof child.from - 1);
            return child;
        };
        return NetNamespaces::RunIn(ns, ping).value_or(Outcome());
    }

    static inline std::string s_cli, s_rtr, s_tgt, s_quiet;
    static inline std::unique_ptr<NetNamespaces> s_spaces;
    static inline bool s_ready = false;
};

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
            EXPECT_EQ(o.raw, mode == IcmpSocketMode::Raw);
        }
    }
}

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
        if (c.code == kIcmpOk) {
            EXPECT_EQ(o.raw, c.raw);
        }
    }
}

}  // namespace
}  // namespace tw::platform
