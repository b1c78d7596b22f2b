/*
 * Exercises ConnectTcp over loopback: the flags of a good connection, the kind and text of each
 * failure, and the two ways a wait can end early or late. A listener that never accepts, with its
 * backlog filled, supplies a connection that stays pending, which the time-out and interruption
 * tests depend on.
 */
#include "platform/net/TcpConnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/SilentListener.h"

namespace {

namespace net = tw::platform::net;

// A loopback listener that accepts nothing; a failure to set it up fails the test.
class Listener : public tw::test::SilentListener {
public:
    explicit Listener(int backlog) : SilentListener(backlog) {
        if (Port() == 0) ADD_FAILURE() << "listener: " << std::strerror(errno);
    }
};

// A port nobody listens on: bound and closed again.
int ClosedPort() {
    // The port is read before the listener is destroyed, and from then on connections to it are
    // refused.
    Listener listener(1);
    return listener.Port();
}

TEST(TcpConnectTest, ConnectsNonBlockingAndCloseOnExec) {
    Listener listener(4);
    net::TcpError error;
    const int fd = net::ConnectTcp("127.0.0.1", listener.Port(), 2000, error);
    ASSERT_GE(fd, 0) << error.Text;
    EXPECT_EQ(net::TcpFailure::None, error.Kind);
    // Two separate flag sets: O_NONBLOCK is a status flag read by F_GETFL, FD_CLOEXEC a descriptor
    // flag read by F_GETFD.
    EXPECT_NE(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_NE(0, ::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
}

TEST(TcpConnectTest, FailuresSayWhatWentWrong) {
    struct Row {
        const char* name;
        const char* host;
        int port;
        net::TcpFailure kind;
        const char* textStart;
    };
    const Row rows[] = {
        {"nobody listens", "127.0.0.1", ClosedPort(), net::TcpFailure::Connect,
         "connect: Connection refused"},
        {"name that cannot resolve", "name.invalid", 25, net::TcpFailure::Resolve, "getaddrinfo: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        net::TcpError error;
        EXPECT_EQ(-1, net::ConnectTcp(row.host, row.port, 2000, error));
        EXPECT_EQ(row.kind, error.Kind);
        EXPECT_EQ(0u, error.Text.find(row.textStart)) << error.Text;
    }
}

TEST(TcpConnectTest, ListenerThatTakesNoMoreTimesOut) {
    // A full backlog drops further handshakes: the connection neither opens nor fails.
    Listener listener(0);
    std::vector<int> queued;
    net::TcpError error;
    int fd = -1;
    // Even a backlog of 0 can admit a connection or so, hence the loop: it keeps each one open to
    // hold its place and stops at the first failure, whose error is checked below.
    for (int i = 0; i < 16; ++i) {
        fd = net::ConnectTcp("127.0.0.1", listener.Port(), 300, error);
        if (fd < 0) break;
        queued.push_back(fd);
    }
    EXPECT_EQ(-1, fd) << "the backlog never filled";
    EXPECT_EQ(net::TcpFailure::Timeout, error.Kind);
    EXPECT_EQ(ETIMEDOUT, error.Code);
    EXPECT_EQ("connect: timed out", error.Text);
    for (int queuedFd : queued) ::close(queuedFd);
}

TEST(TcpConnectTest, AnInterruptionEndsTheWaitForAListenerThatTakesNoMore) {
    Listener listener(0);
    std::vector<int> queued;
    net::TcpError error;
    for (int i = 0; i < 16; ++i) {
        const int fd = net::ConnectTcp("127.0.0.1", listener.Port(), 300, error);
        if (fd < 0) break;
        queued.push_back(fd);
    }
    // Without a full backlog the next connection would simply open and the predicate might never
    // be asked, so the test stops here.
    ASSERT_EQ(net::TcpFailure::Timeout, error.Kind) << "the backlog never filled";
    // A minute's limit; the predicate asks to stop on its third question.
    int asked = 0;
    EXPECT_EQ(-1, net::ConnectTcp("127.0.0.1", listener.Port(), 60000, error,
                                  [&asked] { return ++asked >= 3; }));
    EXPECT_EQ(net::TcpFailure::Interrupted, error.Kind);
    EXPECT_EQ("connect: interrupted", error.Text);
    // Two answers of false and one of true: the wait ends at the first true and the predicate is
    // not asked again.
    EXPECT_EQ(3, asked);
    for (int queuedFd : queued) ::close(queuedFd);
}

}  // namespace
