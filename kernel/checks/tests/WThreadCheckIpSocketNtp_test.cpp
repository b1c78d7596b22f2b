// The time check through the real time object against chronyd on port 123 of a private
// loopback address: synchronised servers (the highest local stratum, symmetric keys
// configured), an unsynchronised one, and none.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "kernel/checks/tests/SocketCheckFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ChronyServer.h"
#include "tests/support/PrivateLoopback.h"
#include "tests/support/TempFolder.h"

namespace {

using checktest::MakeCheck;
using checktest::SocketCheckTest;

// Each case gets its own address, folder and server, all gone by the end of the loop body, so no
// case can be answered by the server of an earlier one.
TEST_F(SocketCheckTest, NtpCheckAgainstChrony) {
    if (::geteuid() != 0) GTEST_SKIP() << tw::test::MissingPeer("port 123 needs root");
    const struct {
        const char* behaviour;
        bool server;
        // 0 means that no local stratum is configured. Such a server does answer, but its reply is
        // not accepted as a time, hence a different message from the case with no server at all.
        int localStratum;
        int32_t state;
        const char* explanation;  // null: the server's time
        bool keys = false;        // symmetric keys configured: a request without one is answered
    } cases[] = {
        {"local stratum 8", true, 8, 1, nullptr},
        {"local stratum 15, the highest", true, 15, 1, nullptr},
        {"symmetric keys configured", true, 8, 1, nullptr, true},
        {"no local stratum: unsynchronised", true, 0, 2,
         "Time server queried, but no response received"},
        {"no server", false, 0, 2, "Time server didn't respond to the request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        std::string why;
        const std::string address = tw::test::PrivateLoopbackAddress(123, {SOCK_DGRAM}, 123, why);
        ASSERT_NE("", address) << why;
        tw::test::TempFolder folder("socket-ntp");
        // Declared after the folder, so the server object is destroyed before the folder that it
        // works in.
        tw::test::ChronyServer chrony;
        std::vector<std::string> extra;
        if (c.keys) {
            tw::test::WriteAll(
                folder / "chrony.keys",
                "1 SHA256 HEX:6B0C2E1B0D3F4A5968778695A4B3C2D1E0F1A2B3C4D5E6F708192A3B4C5D6E7F\n");
            // The key file is written before the start, and chronyd learns of it through this
            // additional configuration line.
            extra.push_back("keyfile " + (folder / "chrony.keys"));
        }
        if (c.server && !chrony.Start(folder.Path(), address, 123, c.localStratum, why, extra)) {
            if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
        }
        CTwNode node = MakeCheck(40, TW_CHECK_NTP);
        node.Cfg.Function.Text5.Set(address.c_str());
        std::unique_ptr<CTwNode> result = Run(node);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result);
        if (c.explanation != nullptr) {
            EXPECT_STREQ("", result->Srvc.Result.Data.c_str());
            EXPECT_STREQ(c.explanation, result->Srvc.Result.Explanation.c_str());
            continue;
        }
        // The data and the explanation show the same local time, near this machine's.
        tm shown{};
        // Data puts the month first, as in 03/05/2024 14:07:09. All six numbers must be read,
        // since the comparison below is built from them.
        ASSERT_EQ(6, std::sscanf(result->Srvc.Result.Data.c_str(), "%2d/%2d/%4d %2d:%2d:%2d",
                                 &shown.tm_mon, &shown.tm_mday, &shown.tm_year, &shown.tm_hour,
                                 &shown.tm_min, &shown.tm_sec));
        char expected[128];
        // The explanation puts the year first: [2024/03/05 14:07:09]. It has to be built before
        // the fields are adjusted for mktime, while they still hold the numbers as shown.
        std::snprintf(expected, sizeof expected,
                      "NTP server queried, result=[%04d/%02d/%02d %02d:%02d:%02d]", shown.tm_year,
                      shown.tm_mon, shown.tm_mday, shown.tm_hour, shown.tm_min, shown.tm_sec);
        EXPECT_STREQ(expected, result->Srvc.Result.Explanation.c_str());
        // mktime counts years from 1900 and months from 0, so 2024/03 becomes 124 and 2. The -1
        // below lets it work out for itself whether summer time applies.
        shown.tm_year -= 1900;
        shown.tm_mon -= 1;
        shown.tm_isdst = -1;
        // mktime reads the fields as local time, so a time shown in UTC would fail on a machine
        // whose zone is more than five minutes away from it. The difference may go either way.
        EXPECT_LT(std::llabs(static_cast<long long>(std::mktime(&shown) - ::time(nullptr))), 300);
    }
}

}  // namespace
