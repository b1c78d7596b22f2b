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
#include <thread>
#include <vector>

#include "tests/support/ChronyServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UdpResponder.h"

namespace {

namespace ntp = tw::platform::ntp;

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
            if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
        }
        ntp::SntpOptions options;
        options.Port = port;
        ntp::SntpResult result;
        EXPECT_EQ(c.code, ntp::QuerySntp("127.0.0.1", options, result)) << result.Detail;
        EXPECT_EQ("127.0.0.1", result.Address);
        if (c.code == 0) {
            EXPECT_EQ(8, result.Stratum);
            // chronyd with -x serves this machine's clock.
            EXPECT_LT(std::llabs(static_cast<long long>(result.Seconds - ::time(nullptr))), 300);
        }
    }
}

// A server reply to request: mode 4, stratum 2, the request's transmit stamp as originate, and
// the given transmit seconds (NTP era).
std::vector<uint8_t> ServerReply(const uint8_t* request, uint32_t seconds) {
    std::vector<uint8_t> reply(48, 0);
    reply[0] = 0x24;
    reply[1] = 2;
    std::memcpy(reply.data() + 24, request + 40, 8);
    for (int i = 0; i < 4; ++i) reply[40 + i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
    return reply;
}

TEST(SntpTest, OnlyTheServersAnswerToThisRequestCounts) {
    const uint32_t y2024 = 3913056000U;  // 2024-01-01 00:00:00 UTC in NTP seconds
    tw::test::UdpResponder peer([&](const uint8_t* request, size_t) {
        std::vector<uint8_t> wrongStamp = ServerReply(request, y2024);
        wrongStamp[24] ^= 0xFF;
        std::vector<uint8_t> clientMode = ServerReply(request, y2024);
        clientMode[0] = 0x23;
        std::vector<uint8_t> shortOne = ServerReply(request, y2024);
        shortOne.resize(40);
        return std::vector<std::vector<uint8_t>>{wrongStamp, clientMode, shortOne,
                                                 ServerReply(request, y2024)};
    });
    ntp::SntpResult result;
    ASSERT_EQ(0, ntp::QuerySntp("127.0.0.1", Quick(peer.Port()), result)) << result.Detail;
    EXPECT_EQ(1704067200, result.Seconds);
    EXPECT_EQ(2, result.Stratum);
}

TEST(SntpTest, SecondsOfTheNextEraCountFrom2036) {
    tw::test::UdpResponder peer([](const uint8_t* request, size_t) {
        return std::vector<std::vector<uint8_t>>{ServerReply(request, 100)};
    });
    ntp::SntpResult result;
    ASSERT_EQ(0, ntp::QuerySntp("127.0.0.1", Quick(peer.Port()), result)) << result.Detail;
    EXPECT_EQ(static_cast<time_t>(4294967296LL - 2208988800LL + 100), result.Seconds);
}

TEST(SntpTest, SilenceIsResentOnceThenNoReply) {
    tw::test::UdpResponder forger([](const uint8_t* request, size_t) {
        std::vector<uint8_t> forged = ServerReply(request, 3913056000U);
        forged[31] ^= 1;
        return std::vector<std::vector<uint8_t>>{forged};
    });
    ntp::SntpResult result;
    EXPECT_EQ(ntp::kSntpErrNoReply, ntp::QuerySntp("127.0.0.1", Quick(forger.Port()), result));
    EXPECT_EQ(2, forger.Requests());
}

TEST(SntpTest, FailuresBeforeAnyReply) {
    ntp::SntpResult result;
    EXPECT_EQ(ntp::kSntpErrResolve, ntp::QuerySntp("", Quick(123), result));
    // Nobody on the port: the ICMP port unreachable ends the query at once.
    const int closed = tw::test::FreeLoopbackPort(SOCK_DGRAM);
    EXPECT_EQ(ntp::kSntpErrSend, ntp::QuerySntp("127.0.0.1", Quick(closed), result));
}

}  // namespace
