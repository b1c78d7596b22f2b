/*
 * Checks the SMB side of the Kvc file calls against a real smbd that each fixture test starts for
 * itself. A session is logged on under the server's ipc$ name, and the same server's data share is
 * then read through // paths. The port and the timeout are set by free functions rather than on an
 * object, so the fixture sets them before the first connection and restores them afterwards. Tests
 * that need no server check only how a path is recognised.
 */
#include "foundation/KvcNetUse.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/FreePort.h"
#include "tests/support/SmbClientLeaks.h"
#include "tests/support/SmbShareServer.h"

namespace {

using tw::test::SambaServer;
using tw::test::SmbShareServer;

// The host and the share must both be non-empty: "//srv/" has no share and "///share/a" has no
// host, so both give 0.
TEST(KvcNetUsePaths, OnlyAHostAndAShareMakeANetworkPath) {
    const struct {
        const char* path;
        int network;
    } rows[] = {
        {"//srv/share/a.txt", 1}, {"//srv/share", 1},  {"//srv/", 0},   {"//srv", 0},
        {"///share/a", 0},        {"/srv/share/a", 0}, {"relative", 0}, {"", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(KvcIsNetworkPath(row.path), row.network);
    }
    EXPECT_EQ(KvcIsNetworkPath(nullptr), 0);
}

// TearDown also runs when SetUp skips or fails. In that case m_remote is still empty, which is how
// TearDown knows that there is no session to cancel.
class KvcNetUseRemoteTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SambaServer::Available()) GTEST_SKIP() << "Samba is not installed";
        if (::geteuid() != 0) GTEST_SKIP() << "smbd with a private account needs root";
        m_server = std::make_unique<SmbShareServer>();
        std::string why;
        ASSERT_TRUE(m_server->Start(why)) << why;
        m_server->Put("logs/today.log", "first line\nsecond line\n");
        m_server->Put("logs/Old/a.log", std::string(3000, 'x'));
        m_server->Put("logs/Old/b.LOG", std::string(5000, 'y'));
        KvcNetUseSetSmbPort(m_server->Port());
        KvcNetUseSetTimeoutMs(20000);
        // The logon goes to ipc$ while the tests read from data, so a passing read shows that the
        // session is found by server and not by share.
        m_remote = std::string("\\\\") + SmbShareServer::kAddress + "\\ipc$";
        m_share = std::string("//") + SmbShareServer::kAddress + "/data";
    }
    void TearDown() override {
        if (!m_remote.empty()) KvcNetUseCancel(m_remote.c_str());
        KvcNetUseSetSmbPort(445);
        KvcNetUseSetTimeoutMs(30000);
    }
    void LogOn() {
        ASSERT_EQ(KvcNetUseConnect(m_remote.c_str(), SmbShareServer::kUser, SambaServer::kPassword),
                  KvcNetUseStatus::Ok);
    }

    std::unique_ptr<SmbShareServer> m_server;
    std::string m_remote;
    std::string m_share;
};

// Each row goes through all three queries, so a file must not pass as a folder, nor a folder as a
// file. The 23 bytes of today.log are 11 for the first line and 12 for the second, line ends
// included.
TEST_F(KvcNetUseRemoteTest, FilesAndFoldersOfAShareThroughTheLoggedOnSession) {
    LogOn();
    const struct {
        const char* why;
        std::string path;
        int file;
        int folder;
        uint64_t bytes;
    } rows[] = {
        {"a file", m_share + "/logs/today.log", 1, 0, 23},
        {"a folder", m_share + "/logs", 0, 1, 0},
        {"a folder with a trailing slash", m_share + "/logs/Old/", 0, 1, 0},
        {"the share", m_share, 0, 1, 0},
        {"a wildcard matches without case", m_share + "/logs/old/B*.log", 1, 0, 5000},
        {"a wildcard that matches nothing", m_share + "/logs/*.txt", 0, 0, 0},
        {"a missing file", m_share + "/logs/none.log", 0, 0, 0},
        {"a missing share", std::string("//") + SmbShareServer::kAddress + "/other/a", 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(KvcRemoteFileExists(row.path.c_str()), row.file);
        EXPECT_EQ(KvcRemoteDirectoryExists(row.path.c_str()), row.folder);
        // Starting at 99 shows that a failed size query also writes its result: folders and
        // missing paths must leave 0 here together with the return value -1.
        uint64_t bytes = 99;
        EXPECT_EQ(KvcRemoteGetFileSize64(row.path.c_str(), bytes), row.file == 1 ? 0 : -1);
        EXPECT_EQ(bytes, row.bytes);
    }

    std::string content;
    EXPECT_EQ(KvcRemoteReadFile((m_share + "/logs/today.log").c_str(),
                                [&](const char* data, size_t size) {
                                    // Appending keeps the check independent of how many pieces the
                                    // content arrives in.
                                    content.append(data, size);
                                    return true;
                                }),
              0);
    EXPECT_EQ(content, "first line\nsecond line\n");

    // With 0 as the second argument only the folder itself is counted: today.log, the folder Old,
    // and 23 bytes that round down to 0 KB.
    KvcDirTotals top;
    ASSERT_EQ(KvcRemoteGetDirectoryTotals((m_share + "/logs").c_str(), 0, top), 0);
    EXPECT_EQ(top.Files, 1u);
    EXPECT_EQ(top.Folders, 1u);
    EXPECT_EQ(top.KB, 0u);
    KvcDirTotals all;
    // With 1 the files below Old count too. The sizes 23, 3000 and 5000 give 0 + 2 + 4 = 6 KB,
    // while rounding the sum of 8023 bytes would give 7.
    ASSERT_EQ(KvcRemoteGetDirectoryTotals((m_share + "/logs").c_str(), 1, all), 0);
    EXPECT_EQ(all.Files, 3u);
    EXPECT_EQ(all.Folders, 1u);
    EXPECT_EQ(all.KB, 2u + 4u);  // each file's KB rounded down, as for local folders
    EXPECT_GT(all.NewestMtime, 0);
    EXPECT_EQ(KvcRemoteGetDirectoryTotals((m_share + "/none").c_str(), 1, all), -1);

    uint32_t totalMB = 0;
    uint32_t freeMB = 0;
    ASSERT_EQ(KvcRemoteGetDiskSpace(m_share.c_str(), totalMB, freeMB), 0);
    struct statvfs local {};
    ASSERT_EQ(::statvfs(m_server->DataFolder().c_str(), &local), 0);
    const double localMB =
        static_cast<double>(local.f_blocks) * static_cast<double>(local.f_frsize) / 1048576.0;
    // The total may differ by one percent plus 1 MB, which leaves room for rounding. Free space
    // can change while the test runs, so it is only bounded.
    EXPECT_NEAR(totalMB, localMB, localMB / 100 + 1);
    EXPECT_GT(freeMB, 0u);
    EXPECT_LE(freeMB, totalMB);
}

TEST_F(KvcNetUseRemoteTest, WithoutALogOnTheShareIsReadAnonymouslyAndRefused) {
    // The share admits no guest: nothing is read, and nothing falls back to a local path.
    const std::string file = m_share + "/logs/today.log";
    EXPECT_EQ(KvcRemoteFileExists(file.c_str()), 0);
    uint32_t totalMB = 0;
    uint32_t freeMB = 0;
    EXPECT_EQ(KvcRemoteGetDiskSpace(m_share.c_str(), totalMB, freeMB), -1);
    // The same path gives 0, then 1 after the logon, then 0 after the cancel. An earlier refusal
    // must not stick, and a cancelled session must not go on serving reads.
    LogOn();
    EXPECT_EQ(KvcRemoteFileExists(file.c_str()), 1);
    KvcNetUseCancel(m_remote.c_str());
    EXPECT_EQ(KvcRemoteFileExists(file.c_str()), 0);
}

TEST_F(KvcNetUseRemoteTest, AComputerWithoutAServerReadsNothing) {
    LogOn();
    // The new port matters only to connections made from here on, which is why the logon has to
    // come first. TearDown sets the port back.
    KvcNetUseSetSmbPort(tw::test::FreeLoopbackPort());
    // The kept session still works; a new anonymous one for another address cannot connect.
    EXPECT_EQ(KvcRemoteFileExists((m_share + "/logs/today.log").c_str()), 1);
    EXPECT_EQ(KvcRemoteFileExists("//127.0.0.3/data/logs/today.log"), 0);
    uint64_t bytes = 0;
    EXPECT_EQ(KvcRemoteGetFileSize64("//127.0.0.3/data/logs/today.log", bytes), -1);
}

}  // namespace
