// The real TCP object against loopback peers: its states, its piece size and wait limits, and
// the codes of its failures.
#include "toolkits/network/TcpObject.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ScriptedServer.h"
#include "tests/support/SilentListener.h"

namespace {

using tw::test::ScriptedServer;
using tw::test::ScriptedSession;

TEST(BrennixTcpObject, ConnectsSendsReceivesInPiecesAndSeesThePeersClose) {
    const std::string block(100 * 1024, 'b');
    // The block goes out only after the line GO has arrived, so receiving it also proves that
    // SendString's bytes reached the peer.
    ScriptedServer server([&](ScriptedSession& s, int) {
        if (s.ReadLine() == "GO") s.SendRaw(block);
    });
    std::unique_ptr<BrennixTcp> tcp = CreateBrennixTcpObject();
    EXPECT_EQ(0, tcp->GetConnectionState());
    ASSERT_EQ(0, tcp->Connect(" 127.0.0.1 ", server.Port()));
    EXPECT_EQ(kTcpStateConnected, tcp->GetConnectionState());
    EXPECT_EQ(0, tcp->SendString("GO\r\n"));
    std::string got;
    CKvcString piece;
    while (got.size() < block.size()) {
        tcp->ReceiveString(piece, 5000);
        // An empty piece means that nothing came within 5 seconds or that the connection has
        // ended. The fatal check leaves the test there; without it the loop would spin for as long
        // as bytes are missing.
        ASSERT_FALSE(piece.IsEmpty()) << "after " << got.size() << " bytes";
        ASSERT_LE(piece.GetLength(), kTcpObjectReceiveMaxBytes);
        got += piece.str();
    }
    EXPECT_EQ(block, got);
    // The server closes after its block; the object then reports nothing and no connection.
    for (int i = 0; i < 20 && tcp->GetConnectionState() != 0; ++i) tcp->ReceiveString(piece, 1000);
    EXPECT_STREQ("", piece.c_str());
    EXPECT_EQ(0, tcp->GetConnectionState());
    // The peer's orderly close is no failure: the connection is gone, yet the last error stays 0.
    EXPECT_EQ(0, tcp->GetLastError());
}

TEST(BrennixTcpObject, FailuresGiveWinSockCodes) {
    int closed = 0;
    {
        // The listener lives only in this block. Its port is free again after it, so the connect
        // in the first case below finds nothing listening and is refused.
        tw::test::SilentListener listener(1);
        closed = listener.Port();
    }
    std::unique_ptr<BrennixTcp> tcp = CreateBrennixTcpObject();
    // One object goes through every row, so a failed connect must leave it ready for the next
    // attempt. The ports 0 and 65536 lie just outside the valid range 1 to 65535.
    const struct {
        const char* behaviour;
        const char* host;
        int32_t port;
        int32_t code;
    } cases[] = {
        {"refused", "127.0.0.1", closed, 10061},
        {"port 0", "127.0.0.1", 0, 10049},
        {"port above 65535", "127.0.0.1", 65536, 10049},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(c.code, tcp->Connect(c.host, c.port));
        EXPECT_EQ(c.code, tcp->GetLastError());
        EXPECT_EQ(0, tcp->GetConnectionState());
    }
    // The last connect above failed, so there is no connection to send on, and the call gives
    // WinSock's code for "not connected".
    EXPECT_EQ(10057, tcp->SendString("nobody hears"));
    // The piece starts with text in it to show that a receive without a connection empties its
    // argument and does not leave the old content.
    CKvcString piece("stale");
    EXPECT_STREQ("", tcp->ReceiveString(piece, 10).c_str());
    tcp->Clear();
    EXPECT_EQ(0, tcp->GetLastError());
}

TEST(BrennixTcpObject, ASilentPeerGivesNothingAndStaysConnected) {
    tw::test::SilentListener listener(4);
    std::unique_ptr<BrennixTcp> tcp = CreateBrennixTcpObject();
    ASSERT_EQ(0, tcp->Connect("127.0.0.1", listener.Port()));
    CKvcString piece;
    // A silent peer: nothing, and still connected.
    EXPECT_STREQ("", tcp->ReceiveString(piece, 0).c_str());
    // An empty piece alone does not tell a quiet peer from a closed one; the state does.
    EXPECT_EQ(kTcpStateConnected, tcp->GetConnectionState());
    tcp->Disconnect();
    EXPECT_EQ(0, tcp->GetConnectionState());
}

}  // namespace
