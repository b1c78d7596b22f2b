/*
 * Exercises the file, folder, disk and path helpers against real files in a temporary folder that
 * each fixture test creates and removes. The helpers do not share one convention for results: the
 * create, copy, exists and can-write calls give 1 for success or yes, while the size, read and
 * disk usage calls give 0 for success and -1 for failure. Figures are checked at their edges, such
 * as rounding down and sizes past 32 bits. The last fixture test also changes environment
 * variables and the user's registry, which reach beyond the temporary folder.
 */
#include "foundation/KvcFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/KvcRegistry.h"

namespace {

namespace sfs = std::filesystem;

class KvcFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp needs the six X at the end and overwrites them in place, so the string holds the
        // real folder name afterwards.
        std::string tmpl = (sfs::temp_directory_path() / "twfiles.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        // Set only after success. If the folder could not be made, TearDown finds an empty path
        // and removes nothing.
        m_dir = tmpl;
    }
    void TearDown() override {
        // With an error_code, remove_all reports trouble without throwing, so cleaning up cannot
        // fail a test.
        std::error_code ec;
        sfs::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    void Write(const std::string& name, const std::string& text) const {
        // Makes missing parent folders, so tests can write "d/sub/deep/e" directly. An existing
        // file is replaced, not extended.
        sfs::create_directories(sfs::path(Path(name)).parent_path());
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // A missing file reads as an empty string. Compare with non-empty text, or check existence
    // separately.
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_dir;
};

TEST_F(KvcFilesTest, CreateDirectory) {
    EXPECT_EQ(KvcCreateDirectory(Path("new/").c_str(), 1), 1);  // trailing separator dropped
    EXPECT_TRUE(sfs::is_directory(Path("new")));
    // The second argument decides about a folder that is already there: 0 accepts it, 1 makes it a
    // failure.
    EXPECT_EQ(KvcCreateDirectory(Path("new").c_str(), 0), 1);
    EXPECT_EQ(KvcCreateDirectory(Path("new").c_str(), 1), 0);
    Write("file", "x");
    EXPECT_EQ(KvcCreateDirectory(Path("file").c_str(), 0), 0);  // a file is no folder
    EXPECT_EQ(KvcCreateDirectory(Path("a/b").c_str(), 0), 0);   // parents are not made
    EXPECT_EQ(KvcDirectoryExists(Path("new").c_str()), 1);
    EXPECT_EQ(KvcDirectoryExists(Path("file").c_str()), 0);
    EXPECT_EQ(KvcFileExists(Path("file").c_str()), 1);
    EXPECT_EQ(KvcFileExists(Path("new").c_str()), 0);
    // The name may hold wildcards and is matched without regard to case, so "FI*" finds "file".
    EXPECT_EQ(KvcFileExists(Path("FI*").c_str()), 1);
}

TEST_F(KvcFilesTest, CountsAndDeletesByWildcard) {
    for (const char* name :
         {"REQ1.txt", "req2.TXT", "REQ3.log", "XREQ4.txt", "SMTP1.REQ", "SMTP2.PRC", "SMTP3.RSP"}) {
        Write(std::string("q/") + name, "x");
    }
    // A folder whose name fits the pattern. It tells counting, which includes it, from deleting,
    // which must leave it alone.
    sfs::create_directory(Path("q/REQdir.txt"));
    const std::string q = Path("q");
    struct Case {
        const char* behaviour;
        const char* prefix;
        const char* pattern;
        uint32_t count;
    };
    // Prefix and pattern are joined with one star between them: "REQ" and ".txt" look for
    // REQ*.txt. The 3 matches are REQ1.txt, req2.TXT and the folder REQdir.txt, while XREQ4.txt
    // does not begin with the prefix.
    const Case cases[] = {
        {"prefix, inserted star and extension", "REQ", ".txt", 3},
        {"a pattern with its own star", "REQ", "*.txt", 3},
        {"a double star counts as one", "REQ", "**.txt", 3},
        {"every file of a kind", "SMTP", "*", 3},
        {"nothing matches", "POP", "*", 0},
        {"no prefix", nullptr, ".REQ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(KvcCountFiles(q.c_str(), c.prefix, c.pattern), c.count);
    }
    EXPECT_EQ(KvcCountFiles(nullptr, "REQ", ".txt"), 0u);
    EXPECT_EQ(KvcCountFiles(q.c_str(), "REQ", nullptr), 0u);

    // Without a prefix the pattern becomes *.txt, so this time XREQ4.txt is among the 3, together
    // with REQ1.txt and req2.TXT.
    EXPECT_EQ(KvcDeleteFilesIn(q.c_str(), ".txt"), 3);  // not the folder
    EXPECT_TRUE(sfs::is_directory(Path("q/REQdir.txt")));
    EXPECT_EQ(KvcDeleteFiles((q + "/smtp*").c_str()), 3);
    EXPECT_EQ(KvcCountDirEntries(q.c_str(), 0, 0), 1u);  // REQ3.log
}

TEST_F(KvcFilesTest, CountsDirectoryEntries) {
    Write("d/a", "1");
    Write("d/b", "2");
    Write("d/sub/c", "3");
    Write("d/sub/deep/e", "4");
    struct Case {
        int countFolders;
        int recursive;
        uint32_t count;
    };
    // The files are a, b, c and e, the folders sub and deep. Without recursion only a and b count,
    // plus sub if folders are wanted; with it 4 files, plus 2 folders for 6. The starting folder
    // is not counted.
    const Case cases[] = {{0, 0, 2}, {1, 0, 3}, {0, 1, 4}, {1, 1, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "folders " << c.countFolders << " recursive " << c.recursive);
        EXPECT_EQ(KvcCountDirEntries(Path("d").c_str(), c.countFolders, c.recursive), c.count);
    }
    EXPECT_EQ(KvcCountDirEntries(Path("none").c_str(), 1, 1), 0u);
}

// Sizes of 4 GB and more: 64-bit arithmetic; the 32-bit byte size stops at its largest value
// instead of wrapping to 705,032,704.
TEST_F(KvcFilesTest, FiveGigabyteSparseFile) {
    sfs::create_directory(Path("big"));
    const int fd = open(Path("big/stats.mdb").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so the test needs no 5 GB of disk space on file
    // systems with sparse files.
    ASSERT_EQ(ftruncate(fd, 5000000000LL), 0);
    close(fd);
    Write("big/small.txt", std::string(3000, 's'));

    uint32_t kb = 0;
    ASSERT_EQ(KvcGetFileSizeKB(Path("big/stats.mdb").c_str(), kb), 0);
    // 5,000,000,000 / 1024 is 4,882,812.5, rounded down.
    EXPECT_EQ(kb, 4882812u);
    uint64_t bytes64 = 0;
    ASSERT_EQ(KvcGetFileSize64(Path("big/stats.mdb").c_str(), bytes64), 0);
    EXPECT_EQ(bytes64, 5000000000ull);
    uint32_t bytes = 0;
    ASSERT_EQ(KvcGetFileSize(Path("big/stats.mdb").c_str(), bytes), 0);
    EXPECT_EQ(bytes, 0xFFFFFFFFu);
    ASSERT_EQ(KvcGetDirectorySizeKB(Path("big").c_str(), 0, kb), 0);
    // Each file is rounded down before adding: 3000 bytes count as 2 KB. Rounding the byte total
    // just once would give 4,882,815, one more than expected here.
    EXPECT_EQ(kb, 4882812u + 2u);

    EXPECT_EQ(KvcGetFileSize(Path("big/none").c_str(), bytes), -1);
    EXPECT_EQ(KvcGetFileSizeKB(Path("big/none").c_str(), kb), -1);
    EXPECT_EQ(KvcGetDirectorySizeKB(Path("none").c_str(), 1, kb), -1);
}

TEST_F(KvcFilesTest, CopiesAFolderTree) {
    Write("src/a.txt", "a");
    Write("src/.hidden", "h");
    Write("src/sub/b.txt", "b");
    // Folders named .svn are left out of the copy, though other hidden entries are taken along.
    Write("src/.svn/entries", "x");
    EXPECT_EQ(KvcCopyDirectory(Path("src").c_str(), Path("dst").c_str(), 1), 1);
    EXPECT_EQ(Read("dst/a.txt"), "a");
    EXPECT_EQ(Read("dst/.hidden"), "h");
    EXPECT_EQ(Read("dst/sub/b.txt"), "b");
    EXPECT_FALSE(sfs::exists(Path("dst/.svn")));
    // Again with failIfExists: the folder exists, so nothing is done.
    Write("src/a.txt", "changed");
    EXPECT_EQ(KvcCopyDirectory(Path("src").c_str(), Path("dst").c_str(), 1), 0);
    EXPECT_EQ(Read("dst/a.txt"), "a");
    EXPECT_EQ(KvcCopyDirectory(Path("src").c_str(), Path("dst").c_str(), 0), 1);
    EXPECT_EQ(Read("dst/a.txt"), "changed");
    // A copy into a folder of its own source ends.
    EXPECT_EQ(KvcCopyDirectory(Path("src").c_str(), Path("src/backup").c_str(), 0), 1);
    EXPECT_EQ(Read("src/backup/sub/b.txt"), "b");
    // The target lies inside the source, so the copy must not descend into what it is creating, or
    // it would nest backup folders without end.
    EXPECT_FALSE(sfs::exists(Path("src/backup/backup")));
    EXPECT_EQ(KvcCopyDirectory(Path("none").c_str(), Path("dst2").c_str(), 0), 0);
    EXPECT_EQ(KvcCopyFile(Path("src/a.txt").c_str(), Path("dst/a.txt").c_str(), 1), 0);
}

TEST_F(KvcFilesTest, ReadsTextFiles) {
    Write("r.txt", "0||done\r\nline2\rx\n");
    CKvcString out;
    EXPECT_EQ(KvcReadTextFile(Path("r.txt").c_str(), out), 0);
    // Only the pair CR LF becomes LF. The lone CR before x stays as it is.
    EXPECT_EQ(out.str(), "0||done\nline2\rx\n");
    // Old content shows that a failed read empties the output rather than leaving the previous
    // text in place.
    out.Set("stale");
    EXPECT_EQ(KvcReadTextFile(Path("none.txt").c_str(), out), -1);
    EXPECT_EQ(out.str(), "");
}

TEST_F(KvcFilesTest, CanWriteFileLeavesNoTrace) {
    Write("log.txt", "keep");
    EXPECT_EQ(KvcCanWriteFile(Path("log.txt").c_str()), 1);
    // The probe must not truncate an existing file, and a file it had to create for the check must
    // be gone again.
    EXPECT_EQ(Read("log.txt"), "keep");
    EXPECT_EQ(KvcCanWriteFile(Path("new.txt").c_str()), 1);
    EXPECT_FALSE(sfs::exists(Path("new.txt")));
    EXPECT_EQ(KvcCanWriteFile(Path("no/dir/x.txt").c_str()), 0);
    EXPECT_EQ(KvcCanWriteFile(m_dir.c_str()), 0);
}

TEST(KvcFileNames, Validity) {
    struct Case {
        const char* name;
        int valid;
    };
    // Blanks are refused only at the ends. Both slash directions and the characters Windows
    // reserves are refused as well, whatever the platform.
    const Case cases[] = {{"report 1", 1}, {"report:1", 0}, {"", 0},     {" lead", 0},
                          {"trail ", 0},   {"a/b", 0},      {"a\\b", 0}, {"a*b", 0},
                          {"a?b", 0},      {"a\"b", 0},     {"a<b>", 0}, {"a|b", 0},
                          {"ok.txt", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KvcIsValidFileName(c.name), c.valid);
    }
    EXPECT_EQ(KvcIsValidFileName(nullptr), 0);
}

TEST(KvcDisk, UsageFigures) {
    struct Case {
        const char* behaviour;
        uint32_t totalMB, freeMB;
        uint32_t totalGB, freeGB, freePercent, usedMB, usedGB, usedPercent;
    };
    // Used percent is 100 minus the rounded free percent, not a division of its own: 100 of 150 MB
    // free is 66, so used reads 34 although 50 / 150 is 33. Used GB comes from used MB: 7680 /
    // 1024 gives 7, while subtracting the rounded GB figures, 10 - 2, would give 8. A total of 0
    // must not be divided by and reads as 100 percent used.
    const Case cases[] = {
        {"a disk below 100 MB has its own percentages", 50, 40, 0, 0, 80, 10, 0, 20},
        {"a free disk below 100 MB reads all free", 99, 99, 0, 0, 100, 0, 0, 0},
        {"a quarter free", 10240, 2560, 10, 2, 25, 7680, 7, 75},
        {"a half-full 150 MB disk reads half used", 150, 75, 0, 0, 50, 75, 0, 50},
        {"free percent rounds down from the exact share", 150, 100, 0, 0, 66, 50, 0, 34},
        {"the percent of a large disk does not overflow", 0xFFFFFFFFu, 0x7FFFFFFFu, 4194303,
         2097151, 49, 0x80000000u, 2097152, 51},
        {"an empty disk", 2048, 0, 2, 0, 0, 2048, 2, 100},
        {"a size of 0", 0, 0, 0, 0, 0, 0, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Left without values, so each output has to be written by the call for its check to mean
        // anything.
        uint32_t totalGB, freeGB, freePercent, usedMB, usedGB, usedPercent;
        KvcDiskUsageFromSpace(c.totalMB, c.freeMB, totalGB, freeGB, freePercent, usedMB, usedGB,
                              usedPercent);
        EXPECT_EQ(totalGB, c.totalGB);
        EXPECT_EQ(freeGB, c.freeGB);
        EXPECT_EQ(freePercent, c.freePercent);
        EXPECT_EQ(usedMB, c.usedMB);
        EXPECT_EQ(usedGB, c.usedGB);
        EXPECT_EQ(usedPercent, c.usedPercent);
    }
    // Real figures vary by machine, so only relations are checked. Index 0 is the total, 2 the
    // space that may be filled, 5 and 6 the used space in MB and GB.
    uint32_t v[8];
    EXPECT_EQ(KvcGetDiskUsage("/", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]), 0);
    EXPECT_GT(v[0], 0u);
    // Used is df's (the reserved blocks are not used): with what may be filled, never more
    // than the size; the figures of a disk with reserved blocks are the disk check's tests.
    EXPECT_LE(uint64_t{v[5]} + v[2], uint64_t{v[0]});
    EXPECT_EQ(v[6], v[5] / 1024);
    EXPECT_EQ(KvcGetDiskUsage("/no/such/path", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]), -1);
}

TEST_F(KvcFilesTest, SystemPaths) {
    CKvcString out;
    Write("tool.sh", "x");
    EXPECT_EQ(KvcGetShortPath(Path("tool.sh").c_str(), out), 1);
    EXPECT_EQ(out.str(), Path("tool.sh"));
    EXPECT_EQ(KvcGetShortPath(Path("none").c_str(), out), 0);
    EXPECT_EQ(out.str(), "");

    const char* oldTmp = getenv("TMPDIR");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv. The old
    // value has to come back since the environment belongs to the whole process.
    const std::string savedTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", m_dir.c_str(), 1);
    // The result ends in a separator, although TMPDIR was set without one.
    EXPECT_EQ(KvcGetTempPath(out).str(), m_dir + "/");
    if (oldTmp)
        setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");

    setenv("TW_FILES_TEST_VAR", "v1", 1);
    EXPECT_STREQ(KvcGetEnv("TW_FILES_TEST_VAR", out).c_str(), "v1");
    EXPECT_STREQ(KvcGetEnv("TW_FILES_TEST_UNSET", out).c_str(), "");

    // Documents: the user's registry value first, else the desktop's documents folder.
    const char* oldHome = getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", m_dir.c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");
    // Expects an empty result while neither source exists: no Documents folder under the new HOME
    // and no Personal value in the registry.
    EXPECT_STREQ(KvcGetDocumentsPath(out).c_str(), "");
    sfs::create_directory(Path("Documents"));
    EXPECT_EQ(KvcGetDocumentsPath(out).str(), Path("Documents"));
    const char* shellFolders =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    ASSERT_EQ(KvcRegEnsureKey(HKEY_CURRENT_USER, shellFolders, 1), 1);
    ASSERT_EQ(KvcRegWriteString(HKEY_CURRENT_USER, shellFolders, "Personal", "/srv/docs", 1), 0);
    // The Documents folder still exists at this point, so the answer shows that the registry value
    // takes precedence.
    EXPECT_STREQ(KvcGetDocumentsPath(out).c_str(), "/srv/docs");
    setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
