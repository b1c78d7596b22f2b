// The RADIUS check through the real RADIUS object: FreeRADIUS on port 1812 of a private
// loopback address, and a forging peer on a port of its own.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "kernel/checks/tests/SocketCheckFixture.h"
#include "tests/support/ChildProcess.h"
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
    std::string out = "010203";
    const unsigned key[3] = {1, 2, 3};
    for (size_t i = 0; i < plain.size(); ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X",
                      (static_cast<unsigned char>(plain[i]) + key[i % 3]) & 0xFF);
        out += pair;
    }
    return out;
}

CTwNode RadiusNode(const std::string& server, const char* port, const char* password,
                   const char* secret, const char* wait) {
    CTwNode node = MakeCheck(300, TW_CHECK_RADIUS);
    node.Cfg.Function.Text5.Set(server.c_str());
    node.Cfg.Function.Text7.Set(port);
    node.Cfg.Function.Text9.Set(wait);
    node.Cfg.Function.Text1.Set(RadiusServer::kUser);
    node.Cfg.Function.Text3.Set(Scrambled(password).c_str());
    node.Cfg.Function.Text8.Set(secret);
    return node;
}

TEST_F(SocketCheckTest, RadiusCheckAgainstFreeRadius) {
    std::string why;
    const std::string address = tw::test::PrivateLoopbackAddress(1812, {SOCK_DGRAM}, 18, why);
    ASSERT_NE("", address) << why;
    tw::test::TempFolder folder("socket-radius");
    RadiusServer server;
    if (!server.Start(folder.Path(), address, 1812, why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    const std::string accepted =
        "RADIUS server [" + address + "] successfully authenticated user [bob]";
    const struct {
        const char* behaviour;
        const char* port;
        const char* password;
        const char* secret;
        int32_t state;
        const char* data;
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
        std::vector<uint8_t> reply = {2, request[1], 0, 20};
        reply.insert(reply.end(), request + 4, request + 20);
        std::vector<uint8_t> signed_ = reply;
        const std::string guess = "guessed";
        signed_.insert(signed_.end(), guess.begin(), guess.end());
        unsigned int length = 0;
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
    EXPECT_GE(forger.Requests(), 1) << "the port of Text7 was asked";
}

}  // namespace
