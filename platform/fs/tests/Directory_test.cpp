/*
 * Checks folder searches, walks, copies and disk space against real files in a temporary folder
 * made anew for each fixture test. Write lays out the tree, creating parent folders as needed, and
 * the functions under test then look at it through full paths from Path. The search test needs a
 * file system that tells letter case apart, because it keeps two names that differ only in case.
 * Splitting and joining paths touches no files and runs without the fixture.
 */
#include "platform/fs/Directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = tw::platform::fs;
namespace sfs = std::filesystem;

class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X characters in place, which is why the template is a modifiable
        // string.
        std::string tmpl = (sfs::temp_directory_path() / "twfs.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        sfs::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // Existing files are truncated, so a second call with the same name replaces the text.
    void Write(const std::string& name, const std::string& text) const {
        sfs::create_directories(sfs::path(Path(name)).parent_path());
        std::ofstream(Path(name), std::ios::binary) << text;
    }

    std::string m_dir;
};

TEST_F(DirectoryTest, FindMatchesIgnoresCaseAndPrefersTheExactName) {
    Write("b.REQ", "1");
    Write("A.req", "2");
    Write("c.txt", "3");
    Write("Share.INI", "4");
    Write("share.ini", "5");
    std::vector<fs::DirEntry> found;
    ASSERT_EQ(fs::FindMatches(Path("*.req"), found), 0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "A.req");
    EXPECT_EQ(found[1].name, "b.REQ");

    fs::DirEntry first;
    // Both spellings match and neither is exact, so the tie between them falls to byte order: 'S'
    // (0x53) sorts before 's' (0x73).
    ASSERT_EQ(fs::FindFirst(Path("SHARE.ini"), first), 0);  // no exact name: first by order
    EXPECT_EQ(first.name, "Share.INI");
    ASSERT_EQ(fs::FindFirst(Path("share.ini"), first), 0);
    EXPECT_EQ(first.name, "share.ini");
    // ENOENT has two sources here: an empty match list for "*.doc", and a folder that cannot be
    // opened in the next line.
    EXPECT_EQ(fs::FindFirst(Path("*.doc"), first), ENOENT);
    EXPECT_EQ(fs::FindFirst(Path("missing/*.*"), first), ENOENT);
}

TEST_F(DirectoryTest, SparseFileOfFiveGigabytesKeepsItsSize) {
    const int fd = open(Path("big.mdb").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extending an empty file stores no data blocks on file systems with sparse files. The size
    // lies above 4,294,967,296, so a 32-bit size anywhere on the way would show.
    ASSERT_EQ(ftruncate(fd, 5000000000LL), 0);
    close(fd);
    fs::DirEntry e;
    ASSERT_EQ(fs::StatEntry(Path("big.mdb"), e), 0);
    EXPECT_EQ(e.size, 5000000000ull);
    fs::TreeTotals totals;
    ASSERT_EQ(fs::WalkTotals(m_dir, false, totals), 0);
    // 5,000,000,000 / 1024 is 4,882,812.5, and the half is dropped.
    EXPECT_EQ(totals.kilobytes, 4882812u);
    EXPECT_EQ(totals.bytes, 5000000000ull);
}

TEST_F(DirectoryTest, WalkCountsFilesAndFoldersAndSurvivesALinkLoop) {
    Write("a.txt", std::string(2048, 'x'));
    Write("sub/b.txt", std::string(1023, 'x'));
    Write("sub/deeper/c.txt", std::string(4096, 'x'));
    sfs::create_directory_symlink(m_dir, Path("sub/loop"));  // points back to the top
    fs::TreeTotals flat;
    ASSERT_EQ(fs::WalkTotals(m_dir, false, flat), 0);
    EXPECT_EQ(flat.files, 1u);
    // Without recursion sub is counted but not entered, so only the 2048 bytes of a.txt add to the
    // sizes.
    EXPECT_EQ(flat.folders, 1u);
    EXPECT_EQ(flat.kilobytes, 2u);
    fs::TreeTotals deep;
    ASSERT_EQ(fs::WalkTotals(m_dir, true, deep), 0);
    // The link resolves to the top folder, which is already being walked. If it were entered,
    // a.txt and the rest would count again.
    EXPECT_EQ(deep.files, 3u);
    EXPECT_EQ(deep.folders, 3u);              // sub, sub/deeper and the link
    EXPECT_EQ(deep.kilobytes, 2u + 0u + 4u);  // per file, rounded down
    // The missing top folder fails in WalkTotals itself; a sub-folder that cannot be listed would
    // not make the walk fail.
    EXPECT_EQ(fs::WalkTotals(Path("none"), true, deep), ENOENT);
}

TEST_F(DirectoryTest, CopyFileKeepsModeAndRefusesAnExistingTarget) {
    Write("src.txt", "payload");
    // 0640 differs from the 0600 the temporary is created with, so the check below proves that the
    // mode was copied.
    chmod(Path("src.txt").c_str(), 0640);
    ASSERT_EQ(fs::CopyFile(Path("src.txt"), Path("dst.txt"), true), 0);
    std::string text;
    ASSERT_EQ(fs::ReadWholeFile(Path("dst.txt"), text), 0);
    EXPECT_EQ(text, "payload");
    struct stat st {};
    ASSERT_EQ(stat(Path("dst.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    Write("src.txt", "second");
    // The source now holds "second", so a target still reading "payload" shows that the refused
    // copy wrote nothing to it.
    EXPECT_EQ(fs::CopyFile(Path("src.txt"), Path("dst.txt"), true), EEXIST);
    ASSERT_EQ(fs::ReadWholeFile(Path("dst.txt"), text), 0);
    EXPECT_EQ(text, "payload");
    ASSERT_EQ(fs::CopyFile(Path("src.txt"), Path("dst.txt"), false), 0);
    ASSERT_EQ(fs::ReadWholeFile(Path("dst.txt"), text), 0);
    EXPECT_EQ(text, "second");
    EXPECT_EQ(fs::CopyFile(Path("none.txt"), Path("x.txt"), false), ENOENT);
    // No temporary file stays behind.
    std::vector<fs::DirEntry> all;
    ASSERT_EQ(fs::ListDir(m_dir, all), 0);
    // Just src.txt and dst.txt: the successful, refused and failed copies have left nothing else.
    EXPECT_EQ(all.size(), 2u);
}

TEST_F(DirectoryTest, DiskSpaceOfTheTemporaryFolder) {
    uint64_t total = 0;
    uint64_t available = 0;
    ASSERT_EQ(fs::DiskSpace(m_dir, total, available), 0);
    EXPECT_GT(total, 0u);
    // Blocks reserved for root are in the total but not in the available figure.
    EXPECT_LE(available, total);
    EXPECT_EQ(fs::DiskSpace(Path("none/such"), total, available), ENOENT);
}

TEST(DirectoryPaths, SplitAndJoin) {
    struct Case {
        const char* path;
        const char* folder;
        const char* last;
    };
    // "/a/" covers the trailing slash, where the last component is empty; FindMatches answers such
    // a path with ENOENT.
    const Case cases[] = {
        {"a/b/*.txt", "a/b", "*.txt"}, {"x", ".", "x"}, {"/x", "/", "x"}, {"/a/", "/a", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string folder;
        std::string last;
        fs::SplitPath(c.path, folder, last);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(last, c.last);
    }
    // A folder that already ends in a slash must not get a second one.
    EXPECT_EQ(fs::JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(fs::JoinPath("/a", "b"), "/a/b");
}

}  // namespace
