/*
 * Checks the remote shell client against a real rshd for its output limits, and against a scripted
 * loopback server for refusals and the standard error channel. FakeRshd listens before its
 * constructor returns, serves one connection on its own thread and hands the script the port
 * number the client sent. Tests that reach a server skip without root, because the client must
 * bind reserved ports; the check of missing fields does not need it.
 */
#include "platform/net/RCmd.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/RshServer.h"
#include "tests/support/TempFolder.h"

namespace {

namespace net = tw::platform::net;

TEST(RCmdTest, KeepsAtMostTheLimitsOfOutputAndStandardError) {
    if (::geteuid() != 0) GTEST_SKIP() << tw::test::MissingPeer("rshd needs root");
    tw::test::TempFolder folder("rcmd");
    tw::test::RshServer server;
    std::string why;
    if (!server.Start(folder.Path(), why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    net::RCmdRequest request;
    request.Host = server.Address;
    request.LocalUser = "root";
    request.RemoteUser = server.User;
    request.TimeoutMs = 20000;
    request.MaxOut = 1000;
    request.MaxErr = 100;
    // Writes 5000 bytes of y to standard error and 4 bytes to standard output. The run must still
    // return 0: passing a limit cuts the text, here to 100 bytes, and is no failure.
    request.Command = "head -c 5000 /dev/zero | tr '\\0' y >&2; echo out";
    net::RCmdResult result;
    ASSERT_EQ(0, net::RunRCmd(request, result)) << result.Detail;
    EXPECT_EQ("out\n", result.Out);
    EXPECT_EQ(std::string(100, 'y'), result.Err);
    request.Command = "head -c 5000 /dev/zero | tr '\\0' x";
    ASSERT_EQ(0, net::RunRCmd(request, result)) << result.Detail;
    // The same result object is used again, so this also shows that the earlier "out\n" is not
    // kept in front.
    EXPECT_EQ(std::string(1000, 'x'), result.Out);
}

// A server on a free loopback port that reads the standard error port and then does what the
// test says with the connection and that port.
class FakeRshd {
public:
    using Script = std::function<void(int fd, int errorPort)>;
    // Binds with port 0, so the system picks a free port, which getsockname then writes back into
    // address. The thread reads the error port byte by byte up to its NUL, which leaves the users
    // and the command unread for the script.
    explicit FakeRshd(Script script) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_listen, 1);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, script] {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::string port;
            char c = 1;
            while (::recv(fd, &c, 1, 0) == 1 && c != '\0') port.push_back(c);
            script(fd, std::atoi(port.c_str()));
            ::close(fd);
        });
    }
    // The shutdown wakes a thread still waiting in accept4 when no client came. The listener is
    // closed only after the join, so the thread cannot use a descriptor number that has been given
    // away.
    ~FakeRshd() {
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }

private:
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

net::RCmdRequest FakeRequest(int port) {
    net::RCmdRequest request;
    request.Host = "127.0.0.1";
    request.Port = port;
    request.LocalUser = "root";
    request.Command = "true";
    // Short, because the test of the refused error channel waits until this limit ends the run.
    request.TimeoutMs = 1500;
    return request;
}

TEST(RCmdTest, AServerThatRefusesGivesItsReason) {
    if (::geteuid() != 0) GTEST_SKIP() << tw::test::MissingPeer("reserved ports need root");
    FakeRshd server([](int fd, int) {
        // Byte 1 is the status, not 0 and so a refusal; the text after it must arrive in Err
        // without that byte and without the line end.
        const std::string refusal = "\x01Permission denied.\n";
        ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
    });
    net::RCmdResult result;
    EXPECT_EQ(net::kRCmdErrServerRefused, net::RunRCmd(FakeRequest(server.Port()), result));
    EXPECT_EQ("Permission denied.", result.Err);
}

TEST(RCmdTest, AStandardErrorChannelFromAPortThatIsNotReservedIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << tw::test::MissingPeer("reserved ports need root");
    // Written by the server's thread, hence atomic. It is declared before server so that the
    // thread is joined before it goes away.
    std::atomic<bool> refused{false};
    FakeRshd server([&](int fd, int errorPort) {
        // Left unbound, so connect gives it an ephemeral port, which is not a reserved one.
        const int back = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(errorPort));
        if (::connect(back, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            char byte = 0;
            // The client closes what it refuses.
            refused = ::recv(back, &byte, 1, 0) == 0;
        }
        ::close(back);
        // Holds the main connection open until the client leaves. Closing it earlier could end the
        // run for another reason than the time limit expected below.
        char drain[64];
        while (::recv(fd, drain, sizeof drain, 0) > 0) {
        }
    });
    net::RCmdResult result;
    EXPECT_EQ(net::kRCmdErrTimeout, net::RunRCmd(FakeRequest(server.Port()), result));
    EXPECT_TRUE(refused);
}

TEST(RCmdTest, WhatIsMissingIsNamed) {
    net::RCmdRequest request = FakeRequest(1);
    net::RCmdResult result;
    request.Host = "";
    EXPECT_EQ(net::kRCmdErrNoHost, net::RunRCmd(request, result));
    request.Host = "127.0.0.1";
    request.Command = "";
    EXPECT_EQ(net::kRCmdErrNoCommand, net::RunRCmd(request, result));
}

}  // namespace
