/*
 * Plays sender and receiver of the stop socket against each other inside one process, forking a
 * child only where a different user has to send. The fixture points TARROWIND_RUNDIR into a new
 * temporary folder, so Open and SendStopCommand both resolve to a socket private to the test. That
 * variable belongs to the whole process, so these tests must not run in parallel threads. Most
 * tests open a receiver, send, then check both the return value of Receive and the fields of the
 * datagram.
 */
#include "platform/stopsocket/StopSocket.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace tw::platform;

namespace {

// Serves as both user id and group id when the child drops its rights.
constexpr uid_t kNobody = 65534;

class StopSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tw-stop-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_base = pattern;
        // Only named here, not created: Open has to make the folder, and a send before that finds
        // nothing.
        m_run = m_base + "/run";
        ::setenv("TARROWIND_RUNDIR", m_run.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TARROWIND_RUNDIR");
        std::error_code ec;
        fs::remove_all(m_base, ec);
    }

    // Sends raw bytes to the socket, as a foreign program might.
    static int SendRaw(const std::string& path, const std::string& bytes) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return errno;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copied without a length check, because the path comes from an open receiver and has
        // therefore already fitted an address.
        std::memcpy(address.sun_path, path.data(), path.size());
        const ssize_t sent = ::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT,
                                      reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        const int error = sent < 0 ? errno : 0;
        ::close(fd);
        return error;
    }

    // Forks a child that drops to uid and gid nobody for real (setresuid) and sends the
    // command; returns the child's send result.
    int SendAsNobody(uint32_t command) {
        const pid_t child = ::fork();
        if (child < 0) return errno;
        if (child == 0) {
            // The user id goes last: once it is no longer root, the process may not change its
            // groups. Exit code 200 marks a failed drop, so it is not mistaken for a send result.
            // _exit keeps the child from running the test program's own clean-up.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0) {
                ::_exit(200);
            }
            ::_exit(SendStopCommand(command));
        }
        int status = 0;
        // -1 lies outside the exit codes 0 to 255, so a child that did not end normally cannot
        // look like a send result.
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    // Lets the user nobody reach the socket, so that only the credential check stands between
    // its datagrams and the receiver.
    void OpenToEveryone(const StopSocketReceiver& receiver) {
        // mkdtemp makes the folder with mode 0700. Another user needs search permission on both
        // folders and write permission on the socket file to send at all.
        ASSERT_EQ(0, ::chmod(m_base.c_str(), 0755));
        ASSERT_EQ(0, ::chmod(m_run.c_str(), 0755));
        ASSERT_EQ(0, ::chmod(receiver.GetPath().c_str(), 0666));
    }

    std::string m_base;
    std::string m_run;
};

TEST(StopCommandText, Parse) {
    struct Case {
        const char* behaviour;
        std::string text;
        bool ok;
        uint32_t command;
    };
    // The limits are tested from both sides: 4294967295 is the last value accepted, and
    // "00000000100" fails on its length although its value is only 100. The text with a NUL is
    // built with an explicit length, or the NUL would be lost.
    const Case cases[] = {
        {"stop", "100", true, 100},
        {"close with a line end", "101\n", true, 101},
        {"leading zeros", "0100", true, 100},
        {"largest number", "4294967295", true, 4294967295u},
        {"beyond 32 bits", "4294967296", false, 0},
        {"eleven digits", "00000000100", false, 0},
        {"empty", "", false, 0},
        {"a line end alone", "\n", false, 0},
        {"a word", "stop", false, 0},
        {"a sign", "+100", false, 0},
        {"blank inside", "10 0", false, 0},
        {"CR LF", "100\r\n", false, 0},
        {"a NUL after the number", std::string("100\0", 4), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // No case expects 7, so a parser that returned true without storing a number would be
        // noticed.
        uint32_t command = 7;
        EXPECT_EQ(c.ok, ParseStopCommand(c.text, command));
        if (c.ok) {
            EXPECT_EQ(c.command, command);
        }
    }
    EXPECT_EQ("100", FormatStopCommand(100));
}

TEST_F(StopSocketTest, CommandsOfTheOwnUserArriveInOrder) {
    StopSocketReceiver receiver;
    ASSERT_EQ(0, receiver.Open());
    EXPECT_EQ(m_run + "/KvsTwSvcX", receiver.GetPath());
    struct stat st {};
    ASSERT_EQ(0, ::lstat(receiver.GetPath().c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0660u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat(m_run.c_str(), &st));
    // The mask covers only the permission bits of others; owner and group bits are left open.
    EXPECT_EQ(0u, st.st_mode & 0007) << "the run folder is closed to others";

    StopDatagram datagram;
    EXPECT_EQ(0, receiver.Receive(datagram)) << "nothing waiting";
    // Both commands are queued before the first is read, which shows that order is kept and that
    // each Receive takes just one.
    ASSERT_EQ(0, SendStopCommand(kStopCommandStop));
    ASSERT_EQ(0, SendStopCommand(kStopCommandClose));
    ASSERT_EQ(1, receiver.Receive(datagram));
    EXPECT_TRUE(datagram.accepted);
    EXPECT_EQ(100u, datagram.command);
    EXPECT_EQ(::geteuid(), datagram.uid);
    // The sender attaches no credentials itself; the kernel supplies them because the receiver
    // asked for them.
    EXPECT_EQ(::getpid(), datagram.pid);
    ASSERT_EQ(1, receiver.Receive(datagram));
    EXPECT_TRUE(datagram.accepted);
    EXPECT_EQ(101u, datagram.command);
    EXPECT_EQ(0, receiver.Receive(datagram));
}

TEST_F(StopSocketTest, MalformedDatagramsAreTakenButRefused) {
    StopSocketReceiver receiver;
    ASSERT_EQ(0, receiver.Open());
    // Not a number, an empty datagram, one too long for the receive buffer, and a blank between
    // digits. The empty one still counts as taken, so Receive returns 1 and not 0.
    const std::string datagrams[] = {"stop", "", std::string(100, '1'), "100 200"};
    for (const std::string& bytes : datagrams) {
        SCOPED_TRACE(bytes);
        ASSERT_EQ(0, SendRaw(receiver.GetPath(), bytes));
        StopDatagram datagram;
        ASSERT_EQ(1, receiver.Receive(datagram));
        EXPECT_FALSE(datagram.accepted);
        EXPECT_EQ(0u, datagram.command);
    }
}

TEST_F(StopSocketTest, AnotherUserIsRefusedTheAllowedUserAccepted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    StopSocketReceiver receiver;  // allowed: root, the effective user
    ASSERT_EQ(0, receiver.Open());
    OpenToEveryone(receiver);
    ASSERT_EQ(0, SendAsNobody(kStopCommandStop));
    StopDatagram datagram;
    ASSERT_EQ(1, receiver.Receive(datagram));
    EXPECT_FALSE(datagram.accepted);
    // Refusal does not hide the sender: user and command are still reported.
    EXPECT_EQ(kNobody, datagram.uid);
    EXPECT_EQ(100u, datagram.command);

    // A kernel that runs as nobody takes that user's commands.
    StopSocketReceiver asNobody(kNobody);
    ASSERT_EQ(0, asNobody.Open());
    // Opening asNobody replaced the socket file at the same path. The new file has mode 0660
    // again, so it has to be opened up once more.
    OpenToEveryone(asNobody);
    ASSERT_EQ(0, SendAsNobody(kStopCommandStop));
    ASSERT_EQ(1, asNobody.Receive(datagram));
    EXPECT_TRUE(datagram.accepted);
    EXPECT_EQ(kNobody, datagram.uid);
    // And root's as well.
    ASSERT_EQ(0, SendStopCommand(kStopCommandStop));
    ASSERT_EQ(1, asNobody.Receive(datagram));
    EXPECT_TRUE(datagram.accepted);
    EXPECT_EQ(0u, datagram.uid);
}

TEST_F(StopSocketTest, SenderResults) {
    EXPECT_EQ(ENOENT, SendStopCommand(kStopCommandStop)) << "no kernel, no run folder";
    EXPECT_EQ(EINVAL, SendStopCommand(kStopCommandStop, "a/b"));
    ::setenv("TARROWIND_RUNDIR", ("/tmp/" + std::string(120, 'x')).c_str(), 1);
    // The folder alone is 125 characters, and with the slash and the nine-letter name the path
    // comes to 135, more than a socket address holds.
    EXPECT_EQ(ENAMETOOLONG, SendStopCommand(kStopCommandStop));
    StopSocketReceiver tooLong;
    // Open gives up before it would create the run folder, so nothing is left under /tmp.
    EXPECT_EQ(ENAMETOOLONG, tooLong.Open());
    ::setenv("TARROWIND_RUNDIR", m_run.c_str(), 1);

    StopSocketReceiver receiver;
    ASSERT_EQ(0, receiver.Open());
    // The sender never blocks on a receiver that does not read.
    int result = 0;
    // Stops at the first send that fails, which must be the full queue. The bound only keeps the
    // loop finite if the queue never filled.
    for (int i = 0; i < 100000 && result == 0; ++i) result = SendStopCommand(kStopCommandStop);
    EXPECT_EQ(EAGAIN, result);
}

TEST_F(StopSocketTest, StaleSocketsAreReplacedOtherFilesKept) {
    {
        // A socket left behind: bound, then its owner went away without removing it.
        StopSocketReceiver first;
        ASSERT_EQ(0, first.Open());
        const std::string path = first.GetPath();
        const std::string keep = m_base + "/keep";
        // The second hard link keeps the socket file alive while Close removes the first name.
        // Renaming it back leaves a socket file that nobody is bound to, as after a crash, so the
        // send is refused instead of finding no file.
        ASSERT_EQ(0, ::link(path.c_str(), keep.c_str()));
        first.Close();
        ASSERT_EQ(0, ::rename(keep.c_str(), path.c_str()));
        EXPECT_EQ(ECONNREFUSED, SendStopCommand(kStopCommandStop));
    }
    StopSocketReceiver receiver;
    ASSERT_EQ(0, receiver.Open());
    ASSERT_EQ(0, SendStopCommand(kStopCommandStop));
    StopDatagram datagram;
    EXPECT_EQ(1, receiver.Receive(datagram));
    receiver.Close();
    EXPECT_FALSE(fs::exists(m_run + "/KvsTwSvcX"));
    EXPECT_EQ(0, receiver.Receive(datagram)) << "closed";

    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Open looks at it.
    std::ofstream(m_run + "/KvsTwSvcX") << "not a socket";
    StopSocketReceiver refused;
    EXPECT_EQ(EEXIST, refused.Open());
    EXPECT_TRUE(fs::is_regular_file(m_run + "/KvsTwSvcX"));
}

TEST_F(StopSocketTest, CloseLeavesANewerSocketOfTheSameName) {
    StopSocketReceiver older;
    ASSERT_EQ(0, older.Open());
    StopSocketReceiver newer;
    // Opening the second receiver unlinks the first one's file and binds a new one under the same
    // name. When the older one closes, it finds a different inode there and leaves the file alone.
    ASSERT_EQ(0, newer.Open());
    older.Close();
    ASSERT_TRUE(fs::exists(m_run + "/KvsTwSvcX"));
    ASSERT_EQ(0, SendStopCommand(kStopCommandStop));
    StopDatagram datagram;
    EXPECT_EQ(1, newer.Receive(datagram));
    EXPECT_TRUE(datagram.accepted);
}

}  // namespace
