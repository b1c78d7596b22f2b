/*
 * Checks SmbSession in two groups. The tests without a server cover what needs no Samba: a port
 * nobody listens on, host names refused before any connection, and the loading of the client
 * library. The SmbSessionTest fixture starts a private share server with a few known files for
 * each test and skips when Samba or root rights are absent. Its tests log on through Open and then
 * compare what the session reports with those files and with the local disk.
 */
#include "platform/smbclient/SmbClient.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/MappedLibrary.h"
#include "tests/support/SmbClientLeaks.h"
#include "tests/support/SmbShareServer.h"

namespace {

using namespace tw::platform::smbclient;
using tw::test::SambaServer;
using tw::test::SmbShareServer;

// The time limit is a bound for a hanging server, well below the session's default of 30000.
SmbEndpoint At(int port) {
    SmbEndpoint endpoint;
    endpoint.Host = SmbShareServer::kAddress;
    endpoint.Port = port;
    endpoint.TimeoutMs = 20000;
    return endpoint;
}

SmbAccount Account(const std::string& password) {
    SmbAccount account;
    account.User = SmbShareServer::kUser;
    account.Password = password;
    return account;
}

// A refused connection must come out as Unreachable and leave the session closed. Stat then gives
// Failed, not Unreachable, because a closed session makes no request at all.
TEST(SmbSessionWithoutServer, AnEmptyPortIsUnreachable) {
    SmbSession session;
    EXPECT_EQ(session.Open(At(tw::test::FreeLoopbackPort()), Account("x")), SmbStatus::Unreachable);
    EXPECT_FALSE(session.IsOpen());
    SmbEntry entry;
    EXPECT_EQ(session.Stat("data", "a", entry), SmbStatus::Failed);
}

TEST(SmbSessionWithoutServer, AHostThatCannotBeANameFails) {
    // The port is valid, so the host alone causes the failure. Apart from the empty name, each one
    // holds a character that would change the meaning of the URL or does not belong in a name.
    for (const char* host : {"", "a/b", "user@host", "host:445", "a b"}) {
        SCOPED_TRACE(host);
        SmbEndpoint endpoint = At(445);
        endpoint.Host = host;
        SmbSession session;
        EXPECT_EQ(session.Open(endpoint, Account("x")), SmbStatus::Failed);
    }
}

TEST(SmbSessionWithoutServer, TheClientLibraryIsLoadedByTheFirstOpenAlone) {
    // The last argument is a pattern, hence the escaped brackets. "unreachable []" says two
    // things: the library did load, as Error is empty, and the attempt got as far as the network.
    tw::test::ExpectLoadedByFirstUse(
        "libsmbclient.so.0",
        [] {
            SmbSession session;
            const SmbStatus status = session.Open(At(tw::test::FreeLoopbackPort()), Account("x"));
            return std::string(SmbStatusText(status)) + " [" + session.Error() + "]";
        },
        "unreachable \\[\\]");
}

class SmbSessionTest : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running, so the bodies may use m_server without a
    // null check.
    void SetUp() override {
        if (!SambaServer::Available()) GTEST_SKIP() << "Samba is not installed";
        if (::geteuid() != 0) GTEST_SKIP() << "smbd with a private account needs root";
        m_server = std::make_unique<SmbShareServer>();
        std::string why;
        ASSERT_TRUE(m_server->Start(why)) << why;
        // 23 bytes, counting both line ends; the size checks below depend on this text.
        m_server->Put("logs/today.log", "first line\nsecond line\n");
        // Makes "old" a subfolder of "logs", which the listing must show without descending into
        // it.
        m_server->Put("logs/old/a.log", std::string(3000, 'x'));
        m_server->Put("name with 100% blanks.txt", "odd");
    }

    std::unique_ptr<SmbShareServer> m_server;
};

// One session is refused twice, for a wrong password and then for an unknown user with the right
// password, before it logs on. Each Open after the first takes the context the last one gave back,
// so this also shows that a refused account does not linger in the pool.
TEST_F(SmbSessionTest, TheRightPasswordLogsOnAndAWrongOneIsRefused) {
    SmbSession session;
    EXPECT_EQ(session.Open(At(m_server->Port()), Account("wrong")), SmbStatus::LogonRefused);
    EXPECT_FALSE(session.IsOpen());
    SmbAccount stranger = Account(SambaServer::kPassword);
    stranger.User = "nosuchuser";
    EXPECT_EQ(session.Open(At(m_server->Port()), stranger), SmbStatus::LogonRefused);
    EXPECT_EQ(session.Open(At(m_server->Port()), Account(SambaServer::kPassword)), SmbStatus::Ok);
    EXPECT_TRUE(session.IsOpen());
}

TEST_F(SmbSessionTest, ReadsEntriesListingsContentsAndSpaceOfAShare) {
    SmbSession session;
    ASSERT_EQ(session.Open(At(m_server->Port()), Account(SambaServer::kPassword)), SmbStatus::Ok);

    struct Case {
        const char* why;
        const char* share;
        const char* path;
        SmbStatus status;
        bool directory;
        uint64_t size;
    };
    // Failing rows expect the values of an empty entry, since Stat resets its result. The name
    // with a blank and a percent sign must pass through the URL encoding and back, and its leading
    // '/' must make no difference.
    const Case cases[] = {
        {"a file", "data", "logs/today.log", SmbStatus::Ok, false, 23},
        {"a folder", "data", "logs", SmbStatus::Ok, true, 0},
        {"the share's top", "data", "", SmbStatus::Ok, true, 0},
        {"a name with a blank and a percent sign", "data", "/name with 100% blanks.txt",
         SmbStatus::Ok, false, 3},
        {"a missing file", "data", "logs/none.log", SmbStatus::NotFound, false, 0},
        {"a missing share", "nosuch", "a", SmbStatus::NotFound, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SmbEntry entry;
        EXPECT_EQ(session.Stat(c.share, c.path, entry), c.status);
        EXPECT_EQ(entry.Directory, c.directory);
        EXPECT_EQ(entry.Size, c.size);
    }

    std::vector<SmbEntry> entries;
    ASSERT_EQ(session.List("data", "logs", entries), SmbStatus::Ok);
    ASSERT_EQ(entries.size(), 2u);
    // Either order is accepted, as the server decides it; together with the count of two, each
    // entry has to match one of the known names.
    for (const SmbEntry& entry : entries) {
        SCOPED_TRACE(entry.Name);
        EXPECT_TRUE((entry.Name == "old" && entry.Directory) ||
                    (entry.Name == "today.log" && !entry.Directory && entry.Size == 23));
        EXPECT_GT(entry.Mtime, 0);
    }
    EXPECT_EQ(session.List("data", "nothere", entries), SmbStatus::NotFound);

    std::string content;
    EXPECT_EQ(session.Read("data", "logs/today.log",
                           [&](const char* data, size_t size) {
                               // Appends, because the content may arrive in several blocks.
                               content.append(data, size);
                               return true;
                           }),
              SmbStatus::Ok);
    EXPECT_EQ(content, "first line\nsecond line\n");
    EXPECT_EQ(session.Read("data", "logs/none.log", [](const char*, size_t) { return true; }),
              SmbStatus::NotFound);

    SmbSpace space;
    ASSERT_EQ(session.Space("data", "", space), SmbStatus::Ok);
    struct statvfs local {};
    ASSERT_EQ(::statvfs(m_server->DataFolder().c_str(), &local), 0);
    // The local call counts blocks in units of f_frsize bytes, unlike libsmbclient's use of the
    // same fields. The comparison allows one percent of the total.
    const uint64_t total = static_cast<uint64_t>(local.f_blocks) * local.f_frsize;
    // The same disk, seen through the share: sizes agree to an allocation unit.
    EXPECT_NEAR(static_cast<double>(space.TotalBytes), static_cast<double>(total),
                static_cast<double>(total) / 100);
    // Free space is only checked for a sensible range, since it can change at any moment while
    // other programs write to the disk.
    EXPECT_GT(space.FreeBytes, 0u);
    EXPECT_LE(space.FreeBytes, space.TotalBytes);
}

}  // namespace
