/*
 * Exercises locked, atomic rewriting of one small file in a fresh temporary folder. The tests
 * change it through RewriteFile or ReplaceFile, then check the return value, the content and often
 * the number of entries in the folder, where a leftover temporary would show. HoldLock plays a
 * competing writer, and FailWrites makes writes fail on demand. That injected failure is not part
 * of the fixture, so a test that turns it on without a limit has to turn it off again.
 */
#include "platform/fs/AtomicFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/Directory.h"

namespace {

namespace fs = tw::platform::fs;
namespace sfs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    // mkdtemp replaces the six X characters in the string's own buffer, so the real folder name is
    // known only after the call.
    void SetUp() override {
        std::string tmpl = (sfs::temp_directory_path() / "twatomic.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        m_file = m_dir + "/data.txt";
    }
    void TearDown() override {
        // With an error_code remove_all reports a failure instead of throwing out of the teardown.
        std::error_code ec;
        sfs::remove_all(m_dir, ec);
    }
    // The result code is dropped: ReadWholeFile clears its output first, so a missing file reads
    // as an empty string.
    std::string Read() const {
        std::string text;
        fs::ReadWholeFile(m_file, text);
        return text;
    }
    // A result of 1 means that the data file is alone in the folder.
    size_t EntryCount() const {
        std::vector<fs::DirEntry> all;
        fs::ListDir(m_dir, all);
        return all.size();
    }

    std::string m_dir;
    std::string m_file;
};

// Another writer holding the file's lock: the descriptor, -1 when it could not be taken.
int HoldLock(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return -1;
    // Zeroed start and length make the lock cover the whole file, and open file description locks
    // require the zeroed l_pid.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // This kind of lock belongs to the open description and not to the process, so it also
    // conflicts with a lock taken by the code under test in this same process. Closing the
    // descriptor releases it.
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Builds a transform that edits the content in place and returns 0 to have it written. The text is
// captured by value, so the transform may outlive the argument.
fs::RewriteTransform Append(const std::string& text) {
    return [text](std::string& content, bool) {
        content += text;
        return 0;
    };
}

TEST_F(AtomicFileTest, CreatesChangesAndKeepsTheMode) {
    ASSERT_EQ(fs::RewriteFile(m_file, Append("a")), 0);
    EXPECT_EQ(Read(), "a");
    chmod(m_file.c_str(), 0600);
    // The second rewrite has to start from the stored "a" to arrive at "ab".
    ASSERT_EQ(fs::RewriteFile(m_file, Append("b")), 0);
    EXPECT_EQ(Read(), "ab");
    struct stat st {};
    ASSERT_EQ(stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(EntryCount(), 1u);  // no temporary file left
}

TEST_F(AtomicFileTest, ReplaceWritesTheWholeContentUnderTheLockAndKeepsTheMode) {
    ASSERT_EQ(fs::ReplaceFile(m_file, "first\n"), 0);
    EXPECT_EQ(Read(), "first\n");
    chmod(m_file.c_str(), 0640);
    ASSERT_EQ(fs::ReplaceFile(m_file, "second\n"), 0);
    EXPECT_EQ(Read(), "second\n") << "the old content is replaced, not edited";
    struct stat st {};
    ASSERT_EQ(stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(EntryCount(), 1u);

    // A writer holding the file's lock holds the replacement back too.
    const int fd = HoldLock(m_file);
    ASSERT_GE(fd, 0);
    fs::RewriteOptions options;
    // A short limit keeps the test quick, as the lock is held for the whole call and waiting
    // cannot succeed.
    options.lockTimeout = std::chrono::milliseconds(50);
    EXPECT_EQ(fs::ReplaceFile(m_file, "third\n", options), ETIMEDOUT);
    close(fd);
    EXPECT_EQ(Read(), "second\n");
}

// The file layer out of room on demand: the counted writes fail as on a full disk, leave the
// old file whole and no temporary file behind, and then writing works again.
TEST_F(AtomicFileTest, InjectedWriteFailuresLeaveTheOldFileWhole) {
    ASSERT_EQ(fs::ReplaceFile(m_file, "first\n"), 0);
    // The count is shared by both functions: ReplaceFile uses up the first failure and RewriteFile
    // the second, so the third write goes through.
    fs::FailWrites(ENOSPC, 2);
    EXPECT_EQ(fs::ReplaceFile(m_file, "second\n"), ENOSPC);
    EXPECT_EQ(fs::RewriteFile(m_file, Append("more\n")), ENOSPC);
    EXPECT_EQ(Read(), "first\n");
    EXPECT_EQ(EntryCount(), 1u);
    EXPECT_EQ(fs::ReplaceFile(m_file, "second\n"), 0) << "two calls only";

    // A count of -1 does not run out, as five failures in a row show; it lasts until the call with
    // 0, 0 below.
    fs::FailWrites(EDQUOT, -1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fs::ReplaceFile(m_file, "third\n"), EDQUOT);
    fs::FailWrites(0, 0);
    EXPECT_EQ(fs::ReplaceFile(m_file, "third\n"), 0);
    EXPECT_EQ(Read(), "third\n");
}

TEST_F(AtomicFileTest, MissingFileStaysMissingWhenCreationIsOff) {
    fs::RewriteOptions options;
    options.createIfMissing = false;
    // The transform would append "x", so a file that exists afterwards would mean creation was not
    // really off.
    EXPECT_EQ(fs::RewriteFile(m_file, Append("x"), options), ENOENT);
    EXPECT_FALSE(sfs::exists(m_file));
}

TEST_F(AtomicFileTest, UnchangedLeavesTheFileAlone) {
    ASSERT_EQ(fs::RewriteFile(m_file, Append("a")), 0);
    struct stat before {};
    ASSERT_EQ(stat(m_file.c_str(), &before), 0);
    ASSERT_EQ(fs::RewriteFile(m_file, [](std::string&, bool) { return fs::kRewriteUnchanged; }), 0);
    struct stat after {};
    ASSERT_EQ(stat(m_file.c_str(), &after), 0);
    // A rewrite that renames a new file into place changes the inode, so an equal inode shows that
    // no replacement took place.
    EXPECT_EQ(before.st_ino, after.st_ino);
    // An error from the transform comes back to the caller as it is, and the content stays "a".
    EXPECT_EQ(fs::RewriteFile(m_file, [](std::string&, bool) { return EINVAL; }), EINVAL);
    EXPECT_EQ(Read(), "a");
}

TEST_F(AtomicFileTest, ASymbolicLinkStaysALink) {
    const std::string real = m_dir + "/real.txt";
    std::ofstream(real) << "r";
    sfs::create_symlink(real, m_file);
    ASSERT_EQ(fs::RewriteFile(m_file, Append("s")), 0);
    // Renaming over the link's own name would leave a regular file here and the old "r" in
    // real.txt.
    EXPECT_TRUE(sfs::is_symlink(m_file));
    std::string text;
    fs::ReadWholeFile(real, text);
    EXPECT_EQ(text, "rs");
}

// Threads of one process must exclude each other: classic fcntl locks would not.
TEST_F(AtomicFileTest, ThreadsAppendingAtOnceLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                // Results are not checked in the threads; a failed or lost append shows up in the
                // counts below.
                fs::RewriteFile(m_file, Append(std::string(1, static_cast<char>('a' + t))));
            }
        });
    }
    for (auto& th : threads) th.join();
    const std::string text = Read();
    ASSERT_EQ(text.size(), static_cast<size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t) {
        // The total of 400 alone could hide one thread's loss behind another's surplus, so each
        // letter is counted as well.
        EXPECT_EQ(std::count(text.begin(), text.end(), static_cast<char>('a' + t)), kEach);
    }
}

TEST_F(AtomicFileTest, AHeldLockTimesOut) {
    std::ofstream(m_file) << "held";
    const int fd = HoldLock(m_file);
    ASSERT_GE(fd, 0);
    fs::RewriteOptions options;
    options.lockTimeout = std::chrono::milliseconds(50);
    EXPECT_EQ(fs::RewriteFile(m_file, Append("x"), options), ETIMEDOUT);
    close(fd);
    // The same options succeed once the holder has closed its descriptor, so the timeout came from
    // the lock alone.
    EXPECT_EQ(fs::RewriteFile(m_file, Append("x"), options), 0);
    EXPECT_EQ(Read(), "heldx");
}

TEST_F(AtomicFileTest, VersionChangesWithEveryRewrite) {
    ASSERT_EQ(fs::RewriteFile(m_file, Append("a")), 0);
    fs::FileVersion v1;
    ASSERT_EQ(fs::StatVersion(m_file, v1), 0);
    ASSERT_EQ(fs::RewriteFile(
                  m_file,
                  [](std::string& c, bool) {
                      // With the size equal before and after, the version has to differ by
                      // something other than length.
                      c.assign(1, 'b');  // same size (not = "b": a false -Wrestrict of GCC 12)
                      return 0;
                  }),
              0);
    fs::FileVersion v2;
    std::string text;
    // v1 came from StatVersion and v2 comes from ReadVersioned, so versions from the two calls
    // must be comparable.
    ASSERT_EQ(fs::ReadVersioned(m_file, text, v2), 0);
    EXPECT_EQ(text, "b");
    EXPECT_FALSE(v1 == v2);
}

}  // namespace
