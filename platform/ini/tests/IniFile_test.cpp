/*
 * Runs the INI reader and writer against real files: result codes, batches, deletions, replaced
 * sections, the read cache and two processes writing at once. The fixture gives each test a
 * temporary directory of its own, a file path in it that does not exist yet, and an emptied cache.
 * Tests either write raw bytes to that path or go through the ini functions, then compare the
 * returned codes, the values read back and sometimes the exact text of the file.
 */
#include "platform/ini/IniFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace ini = tw::platform::ini;
namespace sfs = std::filesystem;

class IniFileTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and
    // m_dir is taken after the call. The cache is emptied because it outlives a fixture and could
    // otherwise carry over what an earlier test read.
    void SetUp() override {
        std::string tmpl = (sfs::temp_directory_path() / "twini.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        m_file = m_dir + "/result.dat";
        ini::ClearCache();
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw for a file system error, so a failed clean-up
        // cannot turn a passed test into a failed one.
        sfs::remove_all(m_dir, ec);
    }
    std::string Text() const {
        std::ifstream in(m_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Drops the result code: a failed read shows up as a value other than the expected one.
    std::string Value(const char* section, const char* key) const {
        std::string v;
        ini::ReadValue(m_file, section, key, v);
        return v;
    }

    std::string m_dir;
    std::string m_file;
};

TEST_F(IniFileTest, ReadResultsTellTheMissingFileFromTheMissingKey) {
    std::string v;
    EXPECT_EQ(ini::ReadValue(m_file, "S", "k", v), ENOENT);
    std::ofstream(m_file) << "[S]\r\nk=1\r\n";
    EXPECT_EQ(ini::ReadValue(m_file, "S", "k", v), 0);
    EXPECT_EQ(v, "1");
    // The file and the section exist now, so the code changes from ENOENT to kNotFound; a missing
    // section gives the same code below.
    EXPECT_EQ(ini::ReadValue(m_file, "S", "x", v), ini::kNotFound);
    std::vector<std::string> entries;
    EXPECT_EQ(ini::ReadSection(m_file, "T", entries), ini::kNotFound);
}

TEST_F(IniFileTest, ABatchIsOneChange) {
    std::vector<ini::Edit> edits;
    for (int id = 1; id <= 3000; ++id) {
        const std::string section = std::to_string(id);
        edits.push_back(ini::Edit::Set(section, "Srvc", "0||"));
        edits.push_back(ini::Edit::Set(section, "SrvcResult", "1||ok||" + section));
    }
    // 6000 edits, two for each of 3000 sections, go into a file that does not exist before the
    // call.
    ASSERT_EQ(ini::Apply(m_file, edits), 0);
    // The key was written as SrvcResult, so this also shows that key names match in any letter
    // case.
    EXPECT_EQ(Value("2999", "srvcresult"), "1||ok||2999");
    std::vector<std::string> names;
    ASSERT_EQ(ini::ReadSectionNames(m_file, names), 0);
    EXPECT_EQ(names.size(), 3000u);

    // A batch with one bad name writes nothing at all.
    const std::string before = Text();
    // The first edit would be valid alone; the '=' in the second key makes the whole batch fail.
    EXPECT_EQ(ini::Apply(m_file, {ini::Edit::Set("1", "Srvc", "changed"),
                                  ini::Edit::Set("1", "bad=key", "x")}),
              EINVAL);
    EXPECT_EQ(Text(), before);
}

TEST_F(IniFileTest, DeletionsNeverCreateAFile) {
    // Deleting from a missing file counts as done, since the key is not there afterwards either.
    EXPECT_EQ(ini::DeleteKey(m_file, "S", "k"), 0);
    EXPECT_EQ(ini::DeleteSection(m_file, "S"), 0);
    EXPECT_FALSE(sfs::exists(m_file));
    ini::ApplyOptions existingOnly;
    existingOnly.createIfMissing = false;
    EXPECT_EQ(ini::Apply(m_file, {ini::Edit::Set("S", "k", "1")}, existingOnly), ENOENT);
    EXPECT_FALSE(sfs::exists(m_file));
}

TEST_F(IniFileTest, ReplacedSectionIsReadBack) {
    std::ofstream(m_file) << "[Other]\r\nx=1\r\n[Request]\r\nold=1\r\n";
    // REQUEST finds the section [Request], whose header keeps its spelling in the text compared
    // below. The CR LF line ends come out as LF, in the untouched section too.
    ASSERT_EQ(ini::WriteSection(m_file, "REQUEST", {"Type=3", "Subject=Hi"}), 0);
    std::vector<std::string> entries;
    ASSERT_EQ(ini::ReadSection(m_file, "request", entries), 0);
    EXPECT_EQ(entries, (std::vector<std::string>{"Type=3", "Subject=Hi"}));
    EXPECT_EQ(Text(), "[Other]\nx=1\n[Request]\nType=3\nSubject=Hi\n");
}

// A clock one minute ahead. Setting an old modification time still moves the file's change time to
// now, so by the real clock the file would look freshly changed.
time_t Later() { return time(nullptr) + 60; }

// A cached file must not hide an edit in place, even one that keeps the size and puts the old
// modification time back.
TEST_F(IniFileTest, CacheSeesAnEditInPlace) {
    std::ofstream(m_file) << "[S]\nk=aaaa\n";
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, m_file.c_str(), old, 0), 0);
    ini::SetCacheClock(&Later);  // the file counts as settled, so it is cached
    EXPECT_EQ(Value("S", "k"), "aaaa");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the file-time tick
    {
        std::fstream f(m_file, std::ios::in | std::ios::out | std::ios::binary);
        // "[S]\n" takes 4 bytes and "k=" 2, so offset 6 is the first letter of the value, and four
        // new letters leave the size as it was.
        f.seekp(6);
        f << "bbbb";
    }
    ASSERT_EQ(utimensat(AT_FDCWD, m_file.c_str(), old, 0), 0);
    EXPECT_EQ(Value("S", "k"), "bbbb");
    ASSERT_EQ(ini::WriteValue(m_file, "S", "k", "cccc"), 0);
    EXPECT_EQ(Value("S", "k"), "cccc");
    // The clock is not part of the fixture, so it is taken out here before other tests run.
    ini::SetCacheClock(nullptr);
}

// Two processes writing into one file at once: every key of both must be there.
TEST_F(IniFileTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kKeys = 500;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            int failures = 0;
            for (int i = 0; i < kKeys; ++i) {
                const std::string key = std::string("P")
                                            .append(std::to_string(c))
                                            .append("_")
                                            .append(std::to_string(i));
                // Failures are counted and passed on through the exit status, because an
                // expectation that fails in the child is not recorded in the parent.
                if (ini::WriteValue(m_file, "Results", key, std::to_string(i)) != 0) ++failures;
            }
            // _exit leaves without running TearDown, which would delete the directory while the
            // other process still writes there.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::vector<std::string> entries;
    ASSERT_EQ(ini::ReadSection(m_file, "Results", entries), 0);
    // The keys run from P0_0 to P1_499 and none is shared, so a lost update shows as fewer than
    // 1000 entries.
    EXPECT_EQ(entries.size(), 2u * kKeys);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kKeys; i += 97) {
            const std::string key =
                std::string("P").append(std::to_string(c)).append("_").append(std::to_string(i));
            EXPECT_EQ(Value("Results", key.c_str()), std::to_string(i)) << key;
        }
    }
    // Only the file itself is left in the folder.
    EXPECT_EQ(std::distance(sfs::directory_iterator(m_dir), sfs::directory_iterator()), 1);
}

}  // namespace
