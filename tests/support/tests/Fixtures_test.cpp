// The shared fixtures' own logic: child processes are reaped and stopped, temporary folders
// go with their contents, the scripted server records the lines it read, the machine lock
// keeps a second holder out, a server counts as ready only once it accepts or answers (never
// once it is merely bound), and a skip for a missing peer gives its reason.
#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ChronyServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/FtpServers.h"
#include "tests/support/MachineLock.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PrivateLoopback.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UdpResponder.h"

namespace tw::test {
namespace {

TEST(ChildProcessTest, RunGivesTheExitStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int status;
    } cases[] = {
        {"success", {"/bin/sh", "-c", "exit 0"}, 0},
        {"own status", {"/bin/sh", "-c", "exit 7"}, 7},
        {"killed by a signal", {"/bin/sh", "-c", "kill -KILL $$"}, -1},
        {"no such program", {"/nonexistent/program"}, -1},
    };
    TempFolder folder("child");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child;
        EXPECT_EQ(c.status, child.Run(c.argv, folder / "run.log"));
    }
}

TEST(ChildProcessTest, OutputAndExtraEnvironmentReachTheLog) {
    TempFolder folder("child");
    ChildProcess child;
    ASSERT_EQ(0, child.Run({"/bin/sh", "-c", "echo out; echo err >&2; echo \"$TW_FIXTURE\""},
                           folder / "run.log"));
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", "echo \"$TW_FIXTURE\""}, folder / "start.log",
                            {"TW_FIXTURE=given"}));
    EXPECT_TRUE(WaitFor([&] { return !child.Running(); }, std::chrono::seconds(10)));
    EXPECT_EQ("out\nerr\n\n", ReadAll(folder / "run.log"));
    EXPECT_EQ("given\n", ReadAll(folder / "start.log"));
}

// A child that Running() found ended is reaped there: Stop must neither wait for it nor
// signal its pid, which the system may have handed to another process.
TEST(ChildProcessTest, StopAfterTheChildEndedReturnsAtOnce) {
    TempFolder folder("child");
    ChildProcess child;
    ASSERT_TRUE(child.Start({"/bin/true"}, folder / "true.log"));
    ASSERT_TRUE(WaitFor([&] { return !child.Running(); }, std::chrono::seconds(10)));
    const auto start = std::chrono::steady_clock::now();
    child.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ChildProcessTest, StopEndsARunningChild) {
    TempFolder folder("child");
    ChildProcess child;
    ASSERT_TRUE(child.Start({"/bin/sleep", "60"}, folder / "sleep.log"));
    EXPECT_TRUE(child.Running());
    child.Stop();
    EXPECT_FALSE(child.Running());
}

TEST(TempFolderTest, GoesWithItsContents) {
    std::string path;
    {
        TempFolder folder("temp");
        path = folder.Path();
        ASSERT_FALSE(path.empty());
        std::filesystem::create_directories(folder / "a/b");
        WriteAll(folder / "a/b/file", "text");
        EXPECT_EQ("text", ReadAll(folder / "a/b/file"));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ScriptedServerTest, RecordsLinesWithoutLineEndsAndReadsData) {
    std::string data;
    ScriptedServer server([&](ScriptedSession& s, int) {
        s.Send("220 ready");
        s.ReadLine();
        data = s.ReadData();
        s.Send("250 ok");
        s.WaitClosed();
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.Port()));
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    const std::string sent = "DATA\r\nline one\nline two\r\n..dot\r\n.\r\n";
    ASSERT_EQ(static_cast<ssize_t>(sent.size()), ::send(fd, sent.data(), sent.size(), 0));
    std::string answers;
    char chunk[256];
    while (answers.find("250 ok\r\n") == std::string::npos) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        answers.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    EXPECT_EQ("220 ready\r\n250 ok\r\n", answers);
    ASSERT_TRUE(WaitFor([&] { return server.Received().size() == 5; }, std::chrono::seconds(10)));
    EXPECT_EQ((std::vector<std::string>{"DATA", "line one", "line two", "..dot", "."}),
              server.Received());
    EXPECT_TRUE(server.ReceivedLine("line t"));
    EXPECT_FALSE(server.ReceivedLine("line three"));
    EXPECT_EQ(1, server.Connections());
    EXPECT_EQ("line one\r\nline two\r\n..dot\r\n", data);
}

TEST(MachineLockTest, KeepsASecondHolderOutUntilReleased) {
    const auto otherCanLock = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open("/tmp/tarrowind-test-support-test.lock", O_RDWR | O_CLOEXEC);
            ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    {
        MachineLock lock("support-test");
        ASSERT_TRUE(lock.Held());
        EXPECT_FALSE(otherCanLock());
    }
    EXPECT_TRUE(otherCanLock());
}

TEST(PrivateLoopbackTest, GivesAnAddressOfItsOwnWhereThePortIsFree) {
    if (::geteuid() != 0) GTEST_SKIP() << "binding port 514 needs root";
    std::string why;
    const std::string address = PrivateLoopbackAddress(514, {SOCK_STREAM, SOCK_DGRAM}, 7, why);
    ASSERT_NE("", address) << why;
    EXPECT_EQ(0u, address.rfind("127.", 0));
    EXPECT_NE(0u, address.rfind("127.0.", 0));
    EXPECT_EQ(".7", address.substr(address.size() - 2));
    // Taken by a listener, the address is no longer free for that port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(514);
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where));
    int error = 0;
    EXPECT_FALSE(LoopbackPortFree(address, 514, {SOCK_STREAM}, error));
    EXPECT_EQ(EADDRINUSE, error);
    EXPECT_NE(address, PrivateLoopbackAddress(514, {SOCK_STREAM}, 7, why));
    ::close(fd);
}

// A socket bound but not yet listening: what a server has between its bind and its listen.
// Its socket file is there and its port taken, yet connections are refused, so neither is a
// sign that the server is ready.
TEST(ReadinessTest, ABoundSocketIsNotReadyUntilItListens) {
    TempFolder folder("ready");
    const std::string path = folder / "server.sock";
    const int local = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(local, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, ::bind(local, reinterpret_cast<sockaddr*>(&where), sizeof where));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(LocalSocketAccepts(path)) << "bound, not listening";
    ASSERT_EQ(0, ::listen(local, 4));
    EXPECT_TRUE(LocalSocketAccepts(path));
    ::close(local);

    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(tcp, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length));
    const int port = ntohs(address.sin_port);
    int error = 0;
    EXPECT_FALSE(LoopbackPortFree("127.0.0.1", port, {SOCK_STREAM}, error)) << "the port is taken";
    EXPECT_FALSE(LoopbackPortAccepts(port)) << "bound, not listening";
    ASSERT_EQ(0, ::listen(tcp, 4));
    EXPECT_TRUE(LoopbackPortAccepts(port));
    EXPECT_TRUE(LoopbackPortAccepts(port, "127.0.0.1"));
    ::close(tcp);
}

// The protocol probes count a server ready only once it answers as such a server does: an FTP
// server's greeting, an NTP server's reply to the probe's request, a TFTP server's answer.
TEST(ReadinessTest, ProbesWaitForTheProtocolsAnswer) {
    SilentListener silent(4);
    ASSERT_NE(0, silent.Port());
    EXPECT_FALSE(FtpGreets(silent.Port())) << "accepts, never greets";
    ScriptedServer ftp([](ScriptedSession& session, int) { session.Send("220 ready"); });
    EXPECT_TRUE(FtpGreets(ftp.Port()));
    ScriptedServer other([](ScriptedSession& session, int) { session.Send("421 busy"); });
    EXPECT_FALSE(FtpGreets(other.Port())) << "a refusal is no greeting";

    UdpResponder mute([](const uint8_t*, size_t) { return std::vector<std::vector<uint8_t>>(); });
    EXPECT_FALSE(NtpAnswers("127.0.0.1", mute.Port(), std::chrono::milliseconds(100)));
    EXPECT_FALSE(TftpAnswers(mute.Port(), std::chrono::milliseconds(100)));
    UdpResponder ntp([](const uint8_t* request, size_t size) {
        std::vector<uint8_t> reply(48, 0);
        reply[0] = 0x24;  // version 4, server
        if (size >= 48) std::memcpy(&reply[24], request + 40, 8);
        return std::vector<std::vector<uint8_t>>{reply};
    });
    EXPECT_TRUE(NtpAnswers("127.0.0.1", ntp.Port(), std::chrono::milliseconds(2000)));
    UdpResponder stranger([](const uint8_t*, size_t) {
        std::vector<uint8_t> reply(48, 0);
        reply[0] = 0x24;  // a server reply, but to another request
        return std::vector<std::vector<uint8_t>>{reply};
    });
    EXPECT_FALSE(NtpAnswers("127.0.0.1", stranger.Port(), std::chrono::milliseconds(500)));
    UdpResponder tftp([](const uint8_t* request, size_t size) {
        std::vector<std::vector<uint8_t>> replies;
        if (size > 2 && request[0] == 0 && request[1] == 1)
            replies.push_back({0, 5, 0, 1, 'n', 'o', 0});  // file not found
        return replies;
    });
    EXPECT_TRUE(TftpAnswers(tftp.Port(), std::chrono::milliseconds(2000)));
}

// The private bus is ready when Start returns: a client connects at once, every time.
TEST(PrivateBusTest, AcceptsConnectionsWhenStartReturns) {
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        PrivateBus bus;
        std::string why;
        if (!bus.Start(why)) GTEST_SKIP() << MissingPeer(why);
        const std::string prefix = "unix:path=";
        ASSERT_EQ(0u, bus.Address().rfind(prefix, 0)) << bus.Address();
        EXPECT_TRUE(LocalSocketAccepts(bus.Address().substr(prefix.size())));
    }
}

// A skip for a missing peer streams its reason, never the "true" of a condition.
TEST(MissingPeerTest, StreamsItsReasonAndHoldsAsACondition) {
    const ScopedEnv ci("CI", nullptr);
    std::ostringstream message;
    message << MissingPeer("vsftpd is not installed");
    EXPECT_EQ("vsftpd is not installed", message.str());
    EXPECT_TRUE(static_cast<bool>(MissingPeer("any")));
    const ::testing::Message skip = ::testing::Message() << MissingPeer("rshd needs root");
    EXPECT_EQ("rshd needs root", skip.GetString());
}

// Under CI=true a missing peer fails the test fatally: a skip after a non-fatal failure is no
// skip, and a fixture that skips in SetUp would run the body without its server.
void MissUnderCi() {
    const ScopedEnv ci("CI", "true");
    static_cast<void>(MissingPeer("exim did not start"));
}

TEST(MissingPeerTest, UnderCiItIsAFatalFailure) {
    EXPECT_FATAL_FAILURE(MissUnderCi(), "peer missing: exim did not start");
}

}  // namespace
}  // namespace tw::test
