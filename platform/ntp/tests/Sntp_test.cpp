/*
 * Drives QuerySntp over loopback UDP against two kinds of peer. Servers started through
 * ChronyServer, each with its own folder and port, show how a configured stratum, a keyfile line
 * and a deny rule end in a result code. UdpResponder peers send packets built by ServerReply, so a
 * test can alter single bytes of an acceptable reply and see whether the query still takes it.
 * Most queries run with the short times of Quick; the last test needs no peer, as its queries fail
 * before a reply.
 */
#include "platform/ntp/Sntp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChronyServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UdpResponder.h"

namespace {

namespace ntp = tw::platform::ntp;

// Shortens the waits so that a silent peer costs 0.6 s instead of the default 5 s. The resend at
// 200 ms still falls well before the give-up time, which the resend test depends on.
ntp::SntpOptions Quick(int port) {
    ntp::SntpOptions options;
    options.Port = port;
    options.ResendMs = 200;
    options.GiveUpMs = 600;
    return options;
}

TEST(SntpTest, AsksChronyAndJudgesItsSynchronisation) {
    const struct {
        const char* behaviour;
        int localStratum;
        int code;
    } cases[] = {
        {"local stratum 8: a synchronised server", 8, 0},
        {"no source and no local stratum: unsynchronised", 0, ntp::kSntpErrUnsynchronised},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        tw::test::TempFolder folder("sntp");
        tw::test::ChronyServer chrony;
        const int port = tw::test::FreeLoopbackPort(SOCK_DGRAM);
        std::string why;
        if (!chrony.Start(folder.Path(), "127.0.0.1", port, c.localStratum, why)) {
            // GTEST_SKIP returns from the whole test, so the remaining rows are not run either.
            if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
        }
        // The default times stay in force here; only the port differs, because the server listens
        // on a free one instead of 123.
        ntp::SntpOptions options;
        options.Port = port;
        ntp::SntpResult result;
        EXPECT_EQ(c.code, ntp::QuerySntp("127.0.0.1", options, result)) << result.Detail;
        EXPECT_EQ("127.0.0.1", result.Address);
        if (c.code == 0) {
            // The server passes on its configured local stratum unchanged, so the row with code 0
            // must report 8.
            EXPECT_EQ(8, result.Stratum);
            // chronyd with -x serves this machine's clock.
            EXPECT_LT(std::llabs(static_cast<long long>(result.Seconds - ::time(nullptr))), 300);
        }
    }
}

TEST(SntpTest, ChronyConfiguredOtherwise) {
    const struct {
        const char* behaviour;
        int localStratum;
        std::vector<std::string> extra;
        bool answering;
        int code;
        int stratum;
    } cases[] = {
        {"local stratum 1", 1, {}, true, 0, 1},
        {"local stratum 15, the highest", 15, {}, true, 0, 15},
        // A request without a key is answered without one.
        {"symmetric keys configured", 8, {"keyfile KEYS"}, true, 0, 8},
        {"this client denied: silence, ended by the give-up time",
         8,
         {"deny 127.0.0.1"},
         false,
         ntp::kSntpErrNoReply,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        tw::test::TempFolder folder("sntp");
        tw::test::WriteAll(folder / "chrony.keys",
                           "1 SHA1 HEX:B2159C05D6A219673A3B7E896B6DE07F6A440995\n");
        std::vector<std::string> extra;
        for (std::string line : c.extra) {
            // The table is built before the row's folder exists, so KEYS stands in it for the path
            // and is replaced here, on a copy of the line.
            if (line == "keyfile KEYS") line = "keyfile " + (folder / "chrony.keys");
            extra.push_back(line);
        }
        tw::test::ChronyServer chrony;
        const int port = tw::test::FreeLoopbackPort(SOCK_DGRAM);
        std::string why;
        if (!chrony.Start(folder.Path(), "127.0.0.1", port, c.localStratum, why, extra,
                          c.answering)) {
            if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
        }
        ntp::SntpResult result;
        EXPECT_EQ(c.code, ntp::QuerySntp("127.0.0.1", Quick(port), result)) << result.Detail;
        // In the denied row no reply arrives, so the stratum keeps the 0 that SntpResult starts
        // with.
        EXPECT_EQ(c.stratum, result.Stratum);
    }
}

// A server reply to request: mode 4, stratum 2, the request's transmit stamp as originate, and
// the given transmit seconds (NTP era).
std::vector<uint8_t> ServerReply(const uint8_t* request, uint32_t seconds) {
    // 48 bytes is an NTP header without extensions. Whatever is not set below stays zero, the
    // fraction of the transmit time included.
    std::vector<uint8_t> reply(48, 0);
    // 0x24 is 00 100 100 in bits: leap indicator 0, version 4, mode 4 (server).
    reply[0] = 0x24;
    reply[1] = 2;
    // The transmit stamp is at bytes 40 to 47 of the request and the originate stamp at bytes 24
    // to 31 of the reply. The request must therefore hold at least 48 bytes.
    std::memcpy(reply.data() + 24, request + 40, 8);
    // Writes the seconds in network byte order, highest byte first: 100 becomes 00 00 00 64 in
    // hex.
    for (int i = 0; i < 4; ++i) reply[40 + i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
    return reply;
}

TEST(SntpTest, OnlyTheServersAnswerToThisRequestCounts) {
    const uint32_t y2024 = 3913056000U;  // 2024-01-01 00:00:00 UTC in NTP seconds
    tw::test::UdpResponder peer([&](const uint8_t* request, size_t) {
        std::vector<uint8_t> wrongStamp = ServerReply(request, y2024);
        // Byte 24 is the first of the echoed stamp, so this reply appears to answer some other
        // request.
        wrongStamp[24] ^= 0xFF;
        std::vector<uint8_t> clientMode = ServerReply(request, y2024);
        // 0x23 differs from 0x24 only in the mode: 3, a client's packet, instead of 4.
        clientMode[0] = 0x23;
        std::vector<uint8_t> shortOne = ServerReply(request, y2024);
        // 40 bytes end just before the transmit time, so there is no time to read.
        shortOne.resize(40);
        // The good reply is listed last: the query must pass over the three others and go on
        // receiving, not fail at the first one.
        return std::vector<std::vector<uint8_t>>{wrongStamp, clientMode, shortOne,
                                                 ServerReply(request, y2024)};
    });
    ntp::SntpResult result;
    ASSERT_EQ(0, ntp::QuerySntp("127.0.0.1", Quick(peer.Port()), result)) << result.Detail;
    // 3913056000 less the 2208988800 seconds from 1900 to 1970 is 1704067200.
    EXPECT_EQ(1704067200, result.Seconds);
    EXPECT_EQ(2, result.Stratum);
}

TEST(SntpTest, SecondsOfTheNextEraCountFrom2036) {
    tw::test::UdpResponder peer([](const uint8_t* request, size_t) {
        return std::vector<std::vector<uint8_t>>{ServerReply(request, 100)};
    });
    ntp::SntpResult result;
    ASSERT_EQ(0, ntp::QuerySntp("127.0.0.1", Quick(peer.Port()), result)) << result.Detail;
    // The 32-bit NTP seconds wrap in February 2036. A small value such as 100 is read as 100
    // seconds after the wrap, 2085978596 in Unix time, and not as a moment in 1900.
    EXPECT_EQ(static_cast<time_t>(4294967296LL - 2208988800LL + 100), result.Seconds);
}

TEST(SntpTest, StratumSixteenIsUnsynchronisedWhateverTheLeapIndicator) {
    // The leap indicator is the top two bits of the first byte: 0x24 has 0, 0x64 has 1 (a leap
    // second to come) and 0xE4 has 3 (clock not synchronised). The rows at 15 and 16 mark both
    // sides of the stratum limit.
    const struct {
        const char* behaviour;
        uint8_t first;  // leap indicator, version, mode
        uint8_t stratum;
        int code;
    } cases[] = {
        {"stratum 16, no leap warning", 0x24, 16, ntp::kSntpErrUnsynchronised},
        {"stratum 255", 0x24, 255, ntp::kSntpErrUnsynchronised},
        {"stratum 2 with the leap alarm", 0xE4, 2, ntp::kSntpErrUnsynchronised},
        {"stratum 15", 0x24, 15, 0},
        {"a leap second announced", 0x64, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        tw::test::UdpResponder peer([&](const uint8_t* request, size_t) {
            std::vector<uint8_t> reply = ServerReply(request, 3913056000U);
            reply[0] = c.first;
            reply[1] = c.stratum;
            return std::vector<std::vector<uint8_t>>{reply};
        });
        ntp::SntpResult result;
        EXPECT_EQ(c.code, ntp::QuerySntp("127.0.0.1", Quick(peer.Port()), result));
        // The stratum is reported for a refused reply too, so a caller can see why the server was
        // judged unsynchronised.
        EXPECT_EQ(c.stratum, result.Stratum);
    }
}

TEST(SntpTest, SilenceIsResentOnceThenNoReply) {
    tw::test::UdpResponder forger([](const uint8_t* request, size_t) {
        std::vector<uint8_t> forged = ServerReply(request, 3913056000U);
        // Flips one bit in the last byte of the echoed stamp; a comparison of fewer than all eight
        // bytes would let this reply through.
        forged[31] ^= 1;
        return std::vector<std::vector<uint8_t>>{forged};
    });
    ntp::SntpResult result;
    EXPECT_EQ(ntp::kSntpErrNoReply, ntp::QuerySntp("127.0.0.1", Quick(forger.Port()), result));
    // The first request and one resend at 200 ms. A resend repeated at that interval would have
    // sent a third at 400 ms, before the give-up time of 600 ms.
    EXPECT_EQ(2, forger.Requests());
}

TEST(SntpTest, FailuresBeforeAnyReply) {
    ntp::SntpResult result;
    // An empty host fails at name resolution, so the port given here plays no part.
    EXPECT_EQ(ntp::kSntpErrResolve, ntp::QuerySntp("", Quick(123), result));
    // Nobody on the port: the ICMP port unreachable ends the query at once.
    const int closed = tw::test::FreeLoopbackPort(SOCK_DGRAM);
    EXPECT_EQ(ntp::kSntpErrSend, ntp::QuerySntp("127.0.0.1", Quick(closed), result));
}

}  // namespace
