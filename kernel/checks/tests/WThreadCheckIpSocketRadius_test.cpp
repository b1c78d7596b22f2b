// The RADIUS check through the real RADIUS object: FreeRADIUS on port 1812 of a private
// loopback address, and a forging peer on a port of its own.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "kernel/checks/tests/SocketCheckFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/PrivateLoopback.h"
#include "tests/support/RadiusServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UdpResponder.h"

namespace {

using checktest::MakeCheck;
using checktest::SocketCheckTest;
using tw::test::RadiusServer;

// The stored, scrambled form of a password (key 01 02 03).
std::string Scrambled(const std::string& plain) {
    // The key comes first in hex, then each byte of the password plus the key byte at its
    // position, the key repeating after three. "pw" gives 70+01=71 and 77+02=79, so the result is
    // 0102037179. An empty password gives the key alone.
    std::string out = "010203";
    const unsigned key[3] = {1, 2, 3};
    for (size_t i = 0; i < plain.size(); ++i) {
        char pair[3];
        // The mask keeps the sum to one byte, so FF+01 becomes 00 and fits the two digits that
        // pair has room for. The cast stops characters above 7F from counting as negative.
        std::snprintf(pair, sizeof pair, "%02X",
                      (static_cast<unsigned char>(plain[i]) + key[i % 3]) & 0xFF);
        out += pair;
    }
    return out;
}

// Only the password is stored scrambled; the shared secret goes into Text8 as plain text. Port and
// wait are texts as well, so a case can leave the port empty.
CTwNode RadiusNode(const std::string& server, const char* port, const char* password,
                   const char* secret, const char* wait, const char* user = RadiusServer::kUser) {
    CTwNode node = MakeCheck(300, TW_CHECK_RADIUS);
    node.Cfg.Function.Text5.Set(server.c_str());
    node.Cfg.Function.Text7.Set(port);
    node.Cfg.Function.Text9.Set(wait);
    node.Cfg.Function.Text1.Set(user);
    node.Cfg.Function.Text3.Set(Scrambled(password).c_str());
    node.Cfg.Function.Text8.Set(secret);
    return node;
}

TEST_F(SocketCheckTest, RadiusCheckAgainstFreeRadius) {
    std::string why;
    // The server has to be on 1812 itself, because the cases with port "0" or an empty port rely
    // on the check's default.
    const std::string address = tw::test::PrivateLoopbackAddress(1812, {SOCK_DGRAM}, 18, why);
    ASSERT_NE("", address) << why;
    tw::test::TempFolder folder("socket-radius");
    RadiusServer server;
    if (!server.Start(folder.Path(), address, 1812, why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    // The user's name is written out here, while RadiusNode takes RadiusServer::kUser by default,
    // so the two must stay the same.
    const std::string accepted =
        "RADIUS server [" + address + "] successfully authenticated user [bob]";
    const struct {
        const char* behaviour;
        const char* port;
        const char* password;
        const char* secret;
        int32_t state;
        // An accepted login sets Data to "0"; a rejection and a missing answer both leave it
        // empty.
        const char* data;
        // Held as a std::string because the texts are put together at run time from the address.
        std::string explanation;
    } cases[] = {
        {"accepted, port 0: the default", "0", RadiusServer::kPassword, RadiusServer::kSecret, 1,
         "0", accepted},
        {"accepted, port 1812", "1812", RadiusServer::kPassword, RadiusServer::kSecret, 1, "0",
         accepted},
        {"wrong password", "", "wrong", RadiusServer::kSecret, 2, "",
         "RADIUS server [" + address +
             "] rejected authentication of user [bob]. Probably a wrong password"},
        {"wrong secret: the server stays silent", "", RadiusServer::kPassword, "guessed", 2, "",
         "No valid answer received from RADIUS server [" + address +
             "]; the server may be down, or its shared secret may differ from the check's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        std::unique_ptr<CTwNode> result =
            Run(RadiusNode(address, c.port, c.password, c.secret, "2"));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result);
        EXPECT_STREQ(c.data, result->Srvc.Result.Data.c_str());
        EXPECT_STREQ(c.explanation.c_str(), result->Srvc.Result.Explanation.c_str())
            << server.Log();
    }
}

TEST_F(SocketCheckTest, RadiusCheckOnAPortOfItsOwnNeverTakesAForgedAccept) {
    // Accepts signed with another secret than the check's: a forger that does not know it.
    tw::test::UdpResponder forger([](const uint8_t* request, size_t) {
        // A bare header: code 2 is Access-Accept, the second byte repeats the request's identifier
        // so that the reply fits it, and 0, 20 is the length, with no attributes.
        std::vector<uint8_t> reply = {2, request[1], 0, 20};
        // Bytes 4 to 19 of the request are its authenticator. RADIUS signs a reply over the header
        // with these bytes in place, followed by the secret.
        reply.insert(reply.end(), request + 4, request + 20);
        std::vector<uint8_t> signed_ = reply;
        const std::string guess = "guessed";
        signed_.insert(signed_.end(), guess.begin(), guess.end());
        unsigned int length = 0;
        // The MD5 digest is 16 bytes long and exactly replaces the authenticator in the reply. The
        // reply is then right in everything but the secret, so only a check of the signature can
        // turn it down.
        EVP_Digest(signed_.data(), signed_.size(), reply.data() + 4, &length, EVP_md5(), nullptr);
        return std::vector<std::vector<uint8_t>>{reply};
    });
    const std::string port = std::to_string(forger.Port());
    std::unique_ptr<CTwNode> result =
        Run(RadiusNode("127.0.0.1", port.c_str(), "pw", "the-secret", "1"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(2, result->Srvc.Result.Result);
    EXPECT_STREQ(
        "No valid answer received from RADIUS server [127.0.0.1]; the server may be "
        "down, or its shared secret may differ from the check's",
        result->Srvc.Result.Explanation.c_str());
    // Without this the test would also pass if the request had gone to another port, since silence
    // gives the same explanation.
    EXPECT_GE(forger.Requests(), 1) << "the port of Text7 was asked";
}

// Two servers run side by side: one knows this host as its second client, the other does not know
// it at all. Both are on ports of their own, which the check must take from Text7.
TEST_F(SocketCheckTest, RadiusCheckAgainstFreeRadiusConfiguredOtherwise) {
    // Requests from an unbound socket to 127.0.0.1 come from 127.0.0.1.
    const std::string elsewhere = "client elsewhere {\n  ipaddr = 192.0.2.7\n  secret = " +
                                  std::string(RadiusServer::kSecret) + "\n}\n";
    const std::string here =
        "client here {\n  ipaddr = 127.0.0.1/32\n  secret = second-secret\n}\n";
    // A users entry that rejects carol whatever her password. The check's explanation is expected
    // to be the usual one for a rejection, without the server's Reply-Message.
    const std::string disabled =
        "carol\tAuth-Type := Reject\n\tReply-Message := \"Account disabled\"\n\n";
    std::string why;
    tw::test::TempFolder folder("socket-radius-other");
    // Each server gets a folder of its own, so that the files of one do not overwrite those of the
    // other.
    std::filesystem::create_directories(folder.Path() + "/known");
    std::filesystem::create_directories(folder.Path() + "/stranger");
    const int port = tw::test::FreeLoopbackPort(SOCK_DGRAM);
    RadiusServer server;
    if (!server.Start(folder.Path() + "/known", "127.0.0.1", port, why, elsewhere + here,
                      disabled)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
        FAIL() << why;
    }
    // Knows only a client elsewhere: drops every request of this host unanswered.
    const int strangerPort = tw::test::FreeLoopbackPort(SOCK_DGRAM);
    RadiusServer stranger;
    ASSERT_TRUE(
        stranger.Start(folder.Path() + "/stranger", "127.0.0.1", strangerPort, why, elsewhere))
        << why;
    // A wrong secret and an unknown client look the same from the check's side, as no valid answer
    // comes in either case, so both share this text.
    const std::string silent =
        "No valid answer received from RADIUS server [127.0.0.1]; the server may be down, or its "
        "shared secret may differ from the check's";
    const struct {
        const char* behaviour;
        int port;
        const char* user;
        const char* password;
        const char* secret;
        int32_t state;
        std::string explanation;
    } cases[] = {
        {"a non-default port, the second client's secret", port, RadiusServer::kUser,
         RadiusServer::kPassword, "second-secret", 1,
         "RADIUS server [127.0.0.1] successfully authenticated user [bob]"},
        {"the secret of the other client entry", port, RadiusServer::kUser, RadiusServer::kPassword,
         RadiusServer::kSecret, 2, silent},
        {"Access-Reject with a Reply-Message", port, "carol", "any", "second-secret", 2,
         "RADIUS server [127.0.0.1] rejected authentication of user [carol]. Probably a wrong "
         "password"},
        {"an unknown client: dropped, bounded by the wait", strangerPort, RadiusServer::kUser,
         RadiusServer::kPassword, RadiusServer::kSecret, 2, silent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::string portText = std::to_string(c.port);
        std::unique_ptr<CTwNode> result =
            Run(RadiusNode("127.0.0.1", portText.c_str(), c.password, c.secret, "1", c.user));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result);
        EXPECT_EQ(c.explanation, result->Srvc.Result.Explanation.c_str())
            << server.Log() << stranger.Log();
    }
    // This shows that the request did reach the second server and was dropped there; the timeout
    // alone would look the same if nothing had arrived.
    EXPECT_NE(std::string::npos, stranger.Log().find("from unknown client")) << stranger.Log();
}

}  // namespace
