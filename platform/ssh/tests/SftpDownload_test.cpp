// SFTP downloads from a private sshd on loopback: the content arrives whole under the local
// name, and a failure leaves no file behind (nor a temporary one).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "platform/ssh/SshSession.h"
#include "platform/ssh/tests/SshServerTest.h"

namespace {

using sshtest::ReadFile;
using sshtest::SshServerTest;
using wmitest::WriteFile;
namespace ssh = tw::platform::ssh;
namespace fs = std::filesystem;

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Each char keeps
// the low eight bits of one generated number, which covers zero bytes and line ends too.
std::string RandomBytes(size_t size) {
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// A remote folder (in the server's own temporary folder: the server runs here) and a local one.
class SftpDownloadTest : public SshServerTest {
protected:
    void SetUp() override {
        SshServerTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function. Without this
        // test the next line would dereference a server that was never started.
        if (IsSkipped() || HasFatalFailure()) return;
        m_remote = Server().Folder() + "/remote";
        m_local = Server().Folder() + "/local";
        fs::create_directories(m_remote);
        fs::create_directories(m_local);
        m_session = UserSession();
        ASSERT_TRUE(m_session->IsLoggedOn());
    }
    // GoogleTest calls this even after a skipped SetUp, when both paths are still empty. The
    // error_code overloads keep a failed removal from throwing. The server is shared by the suite,
    // so each test must clear its own folders.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_remote, ignored);
        fs::remove_all(m_local, ignored);
    }
    // The names in the local folder.
    std::set<std::string> LocalNames() const {
        // A set makes the comparison independent of the order in which the directory is listed.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_local)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    std::string m_remote;
    std::string m_local;
    std::unique_ptr<ssh::SshSession> m_session;
};

TEST_F(SftpDownloadTest, FilesArriveWholeUnderTheLocalName) {
    struct Case {
        const char* behaviour;
        std::string content;
        uint64_t maxBytes;
    };
    // The large size, 3145745 bytes, is deliberately uneven, so the last read is a partial one for
    // any even buffer size. The last row shows that the cap is inclusive: 100000 bytes pass a cap
    // of 100000.
    const Case cases[] = {
        {"a small text", "first line\nsecond line\n", 0},
        {"an empty file", "", 0},
        {"a file beyond 1 MB", RandomBytes(3 * 1024 * 1024 + 17), 0},
        {"a file exactly at the cap", RandomBytes(100000), 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        WriteFile(m_remote + "/file.bin", c.content);
        // Every row starts with a file already at the target, so success also means that the old
        // content was replaced.
        WriteFile(m_local + "/file.bin", "an older copy");
        ssh::DownloadRequest request;
        request.RemotePath = m_remote + "/file.bin";
        request.LocalPath = m_local + "/file.bin";
        request.MaxBytes = c.maxBytes;
        // Starts at a wrong value, so the empty file's row passes only if Download itself writes
        // 0.
        uint64_t bytes = 1;
        const ssh::SshStatus status = m_session->Download(request, bytes);
        ASSERT_TRUE(status.Ok()) << ssh::SshErrorName(status.Error) << ": " << status.Text;
        EXPECT_EQ(c.content.size(), bytes);
        // A plain bool comparison, since EXPECT_EQ would print megabytes of binary data on a
        // mismatch.
        EXPECT_TRUE(c.content == ReadFile(request.LocalPath)) << "content differs";
        EXPECT_EQ(std::set<std::string>{"file.bin"}, LocalNames()) << "no temporary file left";
    }
}

TEST_F(SftpDownloadTest, AFailedDownloadLeavesNoFileBehind) {
    WriteFile(m_remote + "/big.bin", RandomBytes(200000));
    fs::create_directories(m_remote + "/folder");
    struct Case {
        const char* behaviour;
        std::string remote;
        std::string local;
        uint64_t maxBytes;
        ssh::SshError error;
    };
    // 199999 is one byte below the size of big.bin, the tightest cap that must still fail. The
    // kept.bin row aims at an existing file, the others at names that do not exist yet.
    const Case cases[] = {
        {"missing remote file", m_remote + "/none.txt", "new.bin", 0, ssh::SshError::RemoteMissing},
        {"missing remote folder", m_remote + "/no/such.txt", "new.bin", 0,
         ssh::SshError::RemoteMissing},
        {"remote folder, not a file", m_remote + "/folder", "new.bin", 0, ssh::SshError::Remote},
        {"larger than the cap", m_remote + "/big.bin", "new.bin", 199999, ssh::SshError::TooBig},
        {"an older copy stays as it was", m_remote + "/big.bin", "kept.bin", 1000,
         ssh::SshError::TooBig},
        {"local folder missing", m_remote + "/big.bin", "no/such/new.bin", 0,
         ssh::SshError::LocalFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Written afresh for each row, so damage done by one row cannot carry over into the next.
        WriteFile(m_local + "/kept.bin", "an older copy");
        ssh::DownloadRequest request;
        request.RemotePath = c.remote;
        request.LocalPath = m_local + "/" + c.local;
        request.MaxBytes = c.maxBytes;
        uint64_t bytes = 1;
        const ssh::SshStatus status = m_session->Download(request, bytes);
        EXPECT_EQ(c.error, status.Error) << ssh::SshErrorName(status.Error) << ": " << status.Text;
        EXPECT_EQ(0u, bytes);
        // The exact set catches both a partial new.bin and a temporary file under whatever name it
        // was given.
        EXPECT_EQ(std::set<std::string>{"kept.bin"}, LocalNames())
            << "nothing new, nothing temporary";
        EXPECT_EQ("an older copy", ReadFile(m_local + "/kept.bin"));
        // All rows share one session, so a failure that ended the log-on would also spoil the rows
        // after it.
        EXPECT_TRUE(m_session->IsLoggedOn()) << "the session stays usable";
    }
}

}  // namespace
