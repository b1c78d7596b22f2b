/*
 * Runs Authenticate against a real RADIUS server and against a scripted UDP responder on the
 * loopback address. The real server checks that the hidden password and the Message-Authenticator
 * are made as another implementation expects. The responder sends back what Answer builds from the
 * request it received, so a test can spoil one field at a time and reach a chosen check of the
 * client. Answer makes its digests by linking OpenSSL directly, independently of the client's own
 * helpers.
 */
#include "platform/radius/RadiusClient.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/RadiusServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UdpResponder.h"

namespace {

namespace radius = tw::platform::radius;
using tw::test::RadiusServer;
using Bytes = std::vector<uint8_t>;

// ResendMs keeps its default of 1000, so waitMs sets how many sends a test sees: 1500 allows one
// at the start and one after a second.
radius::RadiusRequest Request(int port, const char* password, const char* secret, int waitMs) {
    radius::RadiusRequest request;
    request.Server = "127.0.0.1";
    request.Port = port;
    request.User = RadiusServer::kUser;
    request.Password = password;
    request.Secret = secret;
    request.WaitMs = waitMs;
    return request;
}

TEST(RadiusClientTest, AsksFreeRadius) {
    tw::test::TempFolder folder("radius");
    RadiusServer server;
    const int port = tw::test::FreeLoopbackPort(SOCK_DGRAM);
    std::string why;
    if (!server.Start(folder.Path(), "127.0.0.1", port, why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    // The 30-character password fills two blocks, so it covers the chaining from one hidden block
    // to the next. The wrong secret gets no answer, which costs that case its full wait of 2500 ms
    // and leaves ReplyCode at 0.
    const struct {
        const char* behaviour;
        const char* password;
        const char* secret;
        int code;
        int replyCode;
    } cases[] = {
        {"accepted", RadiusServer::kPassword, RadiusServer::kSecret, 0, 2},
        {"wrong password", "wrong", RadiusServer::kSecret, radius::kRadiusErrRejected, 3},
        {"a password of several blocks", "a-password-longer-than-sixteen", RadiusServer::kSecret,
         radius::kRadiusErrRejected, 3},
        // The server drops a request whose Message-Authenticator the secret does not make.
        {"wrong secret", RadiusServer::kPassword, "not-the-secret", radius::kRadiusErrTimeout, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        radius::RadiusResult result;
        EXPECT_EQ(c.code, radius::Authenticate(Request(port, c.password, c.secret, 2500), result))
            << result.Detail << "\n"
            << server.Log();
        EXPECT_EQ(c.replyCode, result.ReplyCode);
    }
}

// The answer a server with secret would give to request, with code; tamper may spoil it.
Bytes Answer(const uint8_t* request, uint8_t code, const std::string& secret, bool withMac) {
    Bytes reply(20, 0);
    reply[0] = code;
    reply[1] = request[1];
    // The request's authenticator stands in the header while both digests are made; the Response
    // Authenticator replaces it last.
    std::copy(request + 4, request + 20, reply.begin() + 4);
    if (withMac) {
        reply.push_back(80);
        reply.push_back(18);
        reply.insert(reply.end(), 16, 0);
    }
    // One byte is enough: the reply has 20 bytes, or 20 + 18 = 38 with the Message-Authenticator.
    reply[3] = static_cast<uint8_t>(reply.size());
    unsigned int length = 0;
    if (withMac) {
        // The MAC value starts at 22, after the header and the attribute's two leading bytes, and
        // is still zero while it is hashed. This must precede the EVP_Digest call, whose input
        // includes the finished MAC.
        HMAC(EVP_md5(), secret.data(), static_cast<int>(secret.size()), reply.data(), reply.size(),
             reply.data() + 22, &length);
    }
    Bytes signed_ = reply;
    signed_.insert(signed_.end(), secret.begin(), secret.end());
    EVP_Digest(signed_.data(), signed_.size(), reply.data() + 4, &length, EVP_md5(), nullptr);
    return reply;
}

// Each forged datagram fails a different check in ValidReply: the Response Authenticator, the
// identifier, the Message-Authenticator and the packet code.
TEST(RadiusClientTest, ForgedAnswersAreIgnoredUntilTheTimeOut) {
    const std::string secret = "s3cret";
    tw::test::UdpResponder forger([&](const uint8_t* request, size_t) {
        Bytes otherSecret = Answer(request, 2, "guessed", false);
        Bytes otherId = Answer(request, 2, secret, false);
        otherId[1] ^= 1;
        Bytes badMac = Answer(request, 2, secret, true);
        // Byte 30 lies inside the MAC value, which takes bytes 22 to 37. The digest is then made
        // again over the spoiled bytes, as otherwise the reply would fail at the Response
        // Authenticator and never reach the MAC check.
        badMac[30] ^= 1;
        // The Response Authenticator made over the spoiled Message-Authenticator.
        Bytes resigned(badMac.begin(), badMac.end());
        std::copy(request + 4, request + 20, resigned.begin() + 4);
        resigned.insert(resigned.end(), secret.begin(), secret.end());
        unsigned int length = 0;
        EVP_Digest(resigned.data(), resigned.size(), badMac.data() + 4, &length, EVP_md5(),
                   nullptr);
        Bytes notAnAnswer = Answer(request, 1, secret, false);
        return std::vector<Bytes>{otherSecret, otherId, badMac, notAnAnswer};
    });
    radius::RadiusResult result;
    EXPECT_EQ(radius::kRadiusErrTimeout,
              radius::Authenticate(Request(forger.Port(), "pw", secret.c_str(), 1500), result));
    // Two sends with four forgeries each would give 8; asking for at least 4 leaves room for
    // datagrams that arrive after the deadline.
    EXPECT_GE(result.Ignored, 4);
    EXPECT_GE(forger.Requests(), 2) << "sent again every second";
}

// Covers a reply without a Message-Authenticator, which the client accepts, and one with it. The
// challenge passes as a genuine answer yet still yields kRadiusErrRejected, since the user was not
// let in.
TEST(RadiusClientTest, ARightAnswerCounts) {
    const std::string secret = "s3cret";
    const struct {
        const char* behaviour;
        uint8_t code;
        bool withMac;
        int result;
    } cases[] = {
        {"accept", 2, false, 0},
        {"accept with Message-Authenticator", 2, true, 0},
        {"challenge", 11, true, radius::kRadiusErrRejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        tw::test::UdpResponder server([&](const uint8_t* request, size_t) {
            return std::vector<Bytes>{Answer(request, c.code, secret, c.withMac)};
        });
        radius::RadiusResult result;
        EXPECT_EQ(c.result,
                  radius::Authenticate(Request(server.Port(), "pw", secret.c_str(), 3000), result))
            << result.Detail;
    }
}

// Resolution fails before a socket is opened, so neither the port nor the wait plays a part.
TEST(RadiusClientTest, AServerNameThatIsNoneIsUnresolvable) {
    radius::RadiusResult result;
    radius::RadiusRequest request = Request(1812, "pw", "s", 100);
    request.Server = "";
    EXPECT_EQ(radius::kRadiusErrResolve, radius::Authenticate(request, result));
}

}  // namespace
