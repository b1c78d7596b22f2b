/*
 * Tests the stream against a real loopback peer, and the error mapping as plain data. The fixture
 * connects m_stream to its own listener and keeps the accepted end as m_peer, so one thread plays
 * both sides by sending on one and reading on the other. This works without a second thread
 * because the system completes the handshake before accept is called.
 */
#include "platform/net/TcpStream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/SilentListener.h"

namespace {

namespace net = tw::platform::net;

// A connected pair: the stream under test and the peer's accepted socket.
class StreamPair : public ::testing::Test {
protected:
    void SetUp() override {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(0, ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length));
        ASSERT_EQ(0, ::listen(m_listen, 1));
        ASSERT_EQ(0, ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length));
        net::TcpError error;
        ASSERT_TRUE(m_stream.Connect("127.0.0.1", ntohs(address.sin_port), 5000, error))
            << error.Text;
        m_peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(m_peer, 0);
    }
    void TearDown() override {
        // A test that closes the peer itself sets m_peer to -1, so the descriptor is not closed
        // twice. m_stream closes its own socket when the fixture is destroyed.
        if (m_peer >= 0) ::close(m_peer);
        ::close(m_listen);
    }
    void PeerSends(const std::string& bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  ::send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    // One blocking recv of at most 4096 bytes, so it suits only short messages that have already
    // been sent.
    std::string PeerReads() {
        std::string got(4096, '\0');
        const ssize_t n = ::recv(m_peer, got.data(), got.size(), 0);
        got.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return got;
    }

    int m_listen = -1;
    int m_peer = -1;
    net::TcpStream m_stream;
};

TEST_F(StreamPair, ReceivesWhatArrivedUpToTheLimitThenTellsSilenceFromTheClose) {
    // The explicit length keeps the NUL inside the text; a plain literal would end at "abc".
    PeerSends(std::string("abc\0def", 7));
    std::string out = "x";
    // Takes "abc\0" and leaves "def" in the socket for the next call. The "x" already in out shows
    // that Receive appends.
    EXPECT_EQ(net::StreamResult::Data, m_stream.Receive(out, 4, 5000));
    EXPECT_EQ(std::string("xabc\0", 5), out);
    EXPECT_EQ(net::StreamResult::Data, m_stream.Receive(out, 64, 5000));
    EXPECT_EQ(std::string("xabc\0def", 8), out);
    EXPECT_EQ(net::StreamResult::Timeout, m_stream.Receive(out, 64, 50));
    ::shutdown(m_peer, SHUT_WR);
    EXPECT_EQ(net::StreamResult::Closed, m_stream.Receive(out, 64, 5000));
    // Closed reports only the peer's side; the descriptor is still held and this side could go on
    // sending.
    EXPECT_TRUE(m_stream.IsOpen());
    EXPECT_EQ(std::string("xabc\0def", 8), out);
}

TEST_F(StreamPair, SendsEverythingAndTimesOutOnAPeerThatStopsReading) {
    EXPECT_EQ(net::StreamResult::Data, m_stream.SendAll("hello\r\n", 5000));
    EXPECT_EQ("hello\r\n", PeerReads());
    // Far more than both socket buffers hold while the peer reads nothing.
    const std::string flood(64 << 20, 'z');
    // 64 MiB, or 67108864 bytes: the first part fills the buffers, then send would block and the
    // 300 ms run out.
    EXPECT_EQ(net::StreamResult::Timeout, m_stream.SendAll(flood, 300));
    EXPECT_EQ(ETIMEDOUT, m_stream.LastErrno());
}

TEST_F(StreamPair, AClosedStreamRefusesAndAResetPeerFails) {
    // A peer that closes with unread data resets the connection.
    EXPECT_EQ(net::StreamResult::Data, m_stream.SendAll("unread", 5000));
    // Lingering switched on with a time of 0 makes close send a reset at once instead of an
    // orderly end, so the stream sees ECONNRESET and not Closed.
    linger hard{1, 0};
    ::setsockopt(m_peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(m_peer);
    m_peer = -1;
    std::string out;
    EXPECT_EQ(net::StreamResult::Failed, m_stream.Receive(out, 64, 5000));
    EXPECT_EQ(ECONNRESET, m_stream.LastErrno());
    m_stream.Close();
    EXPECT_FALSE(m_stream.IsOpen());
    // With no descriptor both calls answer at once, without using their 100 ms.
    EXPECT_EQ(net::StreamResult::Closed, m_stream.SendAll("late", 100));
    EXPECT_EQ(net::StreamResult::Closed, m_stream.Receive(out, 64, 100));
}

TEST(SocketErrorCodeTest, MapsErrnoAndConnectFailuresToWinSockCodes) {
    // The Resolve row carries -2, a getaddrinfo code that must be ignored in favour of the kind.
    // ENOMEM has no entry in the table and so shows the fallback, and the empty error gives 0.
    const struct {
        const char* behaviour;
        net::TcpError error;
        int code;
    } rows[] = {
        {"refused", {net::TcpFailure::Connect, ECONNREFUSED, ""}, 10061},
        {"unreachable host", {net::TcpFailure::Connect, EHOSTUNREACH, ""}, 10065},
        {"time-out", {net::TcpFailure::Timeout, ETIMEDOUT, ""}, 10060},
        {"name that does not resolve", {net::TcpFailure::Resolve, -2, ""}, 11001},
        {"no socket", {net::TcpFailure::Socket, EMFILE, ""}, 10024},
        {"errno without a closer code", {net::TcpFailure::Connect, ENOMEM, ""}, 10050},
        {"no failure", {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.behaviour);
        EXPECT_EQ(row.code, net::SocketErrorCode(row.error));
    }
}

TEST(TcpStreamTest, ConnectFailureLeavesTheStreamClosed) {
    int port = 0;
    {
        // The inner block destroys the listener, leaving a port number that refuses connections.
        tw::test::SilentListener listener(1);
        port = listener.Port();
    }
    net::TcpStream stream;
    net::TcpError error;
    EXPECT_FALSE(stream.Connect("127.0.0.1", port, 2000, error));
    EXPECT_EQ(10061, net::SocketErrorCode(error));
    EXPECT_FALSE(stream.IsOpen());
}

}  // namespace
