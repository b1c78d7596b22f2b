/*
 * Checks the atoms against a real file system, with TARROWIND_RUNDIR pointing into a temporary
 * folder made for each test. The fixture leaves the run folder uncreated, so the tests also cover
 * its creation on the first add. Beyond setting and deleting, they cover name rules, permissions,
 * symbolic links in an atom's place and visibility across a fork.
 */
#include "platform/atoms/Atoms.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace tw::platform;

namespace {

// A private base folder; the run folder is a not yet existing folder below it.
class AtomsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable string and
        // afterwards holds the folder's real name.
        std::string pattern = (fs::temp_directory_path() / "tw-atoms-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_base = pattern;
        // Two levels are missing below the base, so creating the run folder has to create its
        // parent too.
        m_run = m_base + "/run/tarrowind";
        ::setenv("TARROWIND_RUNDIR", m_run.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TARROWIND_RUNDIR");
        // With an error code remove_all reports a failure here instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(m_base, ec);
    }
    std::string m_base;
    std::string m_run;
};

// Covers the three sources of the path: a value with trailing slashes, which are cut, then an
// unset and an empty variable, which both give the default.
TEST_F(AtomsTest, RunFolderFromTheEnvironment) {
    ::setenv("TARROWIND_RUNDIR", (m_run + "//").c_str(), 1);
    EXPECT_EQ(m_run, RunFolder());
    ::unsetenv("TARROWIND_RUNDIR");
    EXPECT_EQ("/run/tarrowind", RunFolder());
    ::setenv("TARROWIND_RUNDIR", "", 1);
    EXPECT_EQ("/run/tarrowind", RunFolder());
}

TEST_F(AtomsTest, TheRunFolderIsCreatedForOwnerAndGroupOnly) {
    ::umask(022);
    // The mode of a new folder is reduced by the umask: 0750 under 022 stays 0750, while a umask
    // of 077 would leave 0700 and fail the check below.
    ASSERT_EQ(0, AddAtom("KVSOKKVSTWKRN.EXE"));
    struct stat st {};
    ASSERT_EQ(0, ::stat(m_run.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0750u, st.st_mode & 07777);
    // An existing folder is not changed.
    ASSERT_EQ(0, ::chmod(m_run.c_str(), 0700));
    EXPECT_EQ(0, EnsureRunFolder());
    ASSERT_EQ(0, ::stat(m_run.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
}

TEST_F(AtomsTest, ARunFolderThatIsAFileIsAnError) {
    fs::create_directories(m_base + "/run");
    // A regular file takes the run folder's place, so the first stat in MakeFolder succeeds and
    // yields ENOTDIR.
    std::ofstream(m_run) << "x";
    EXPECT_EQ(ENOTDIR, EnsureRunFolder());
    EXPECT_EQ(ENOTDIR, AddAtom("A"));
    EXPECT_FALSE(FindAtom("A"));
}

TEST_F(AtomsTest, AddFindDelete) {
    struct Case {
        const char* behaviour;
        const char* added;
        const char* looked;
        bool found;
    };
    const Case cases[] = {
        {"same name", "KVSOKKVSTWKRN.EXE", "KVSOKKVSTWKRN.EXE", true},
        {"names compare without case", "kvsErrKvsTwKrn.exe", "KVSERRKVSTWKRN.EXE", true},
        {"another name is not set", "KVSOKKVSTWKRN.EXE", "KVSERRKVSTWKRN.EXE", false},
        {"a prefix is another name", "KVSOKKVSTWKRN.EXE", "KVSOK", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        ASSERT_EQ(0, AddAtom(c.added));
        EXPECT_EQ(0, AddAtom(c.added));  // twice is still set
        EXPECT_EQ(c.found, FindAtom(c.looked));
        // Each row must clear its atom, because the rows share one run folder: the third expects
        // KVSERRKVSTWKRN.EXE to be unset after the second has set it.
        EXPECT_EQ(0, DeleteAtom(c.added));
        EXPECT_FALSE(FindAtom(c.added));
        EXPECT_FALSE(FindAtom(c.looked));
        EXPECT_EQ(0, DeleteAtom(c.added));  // deleting an atom that is not set
    }
}

TEST_F(AtomsTest, InvalidNamesTouchNoFile) {
    const std::string tooLong(256, 'A');
    const std::string longest(255, 'A');
    struct Case {
        const char* behaviour;
        // A std::string rather than a C string, because one of the names holds a NUL that would
        // cut it short.
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"a path", "../escape", false},
        {"a slash inside", "A/B", false},
        {"dot", ".", false},
        {"dot dot", "..", false},
        {"a NUL inside", std::string("A\0B", 3), false},
        {"256 bytes", tooLong, false},
        {"255 bytes", longest, true},
        {"dots and blanks inside", "A. B..", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(c.valid, IsValidAtomName(c.name));
        if (c.valid) {
            EXPECT_EQ(0, AddAtom(c.name));
            EXPECT_TRUE(FindAtom(c.name));
            EXPECT_EQ(0, DeleteAtom(c.name));
        } else {
            EXPECT_EQ("", AtomPath(c.name));
            EXPECT_EQ(EINVAL, AddAtom(c.name));
            EXPECT_FALSE(FindAtom(c.name));
            EXPECT_EQ(EINVAL, DeleteAtom(c.name));
        }
    }
    // From the run folder <base>/run/tarrowind, "../escape" would resolve to this path.
    EXPECT_FALSE(fs::exists(m_base + "/run/escape"));
}

TEST_F(AtomsTest, ASymbolicLinkIsNotFollowedNorSeenAsSet) {
    ASSERT_EQ(0, EnsureRunFolder());
    // The target is never created, so an open with O_CREAT that followed the link would make it
    // appear and fail the check below.
    const std::string target = m_base + "/target";
    ASSERT_EQ(0, ::symlink(target.c_str(), (m_run + "/KVSOK").c_str()));
    EXPECT_NE(0, AddAtom("KVSOK"));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(FindAtom("KVSOK"));
    EXPECT_EQ(0, DeleteAtom("KVSOK"));  // the link goes, its target is untouched
    EXPECT_FALSE(fs::is_symlink(m_run + "/KVSOK"));
}

TEST_F(AtomsTest, AtomsAreSeenByOtherProcesses) {
    ASSERT_EQ(0, AddAtom("SHARED"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Looked up in lower case, so the match without case is tested across processes too. The
        // child reports through its exit code, since a failed expectation in it would not reach
        // the parent.
        const bool seen = FindAtom("shared");
        const int deleted = DeleteAtom("SHARED");
        ::_exit(seen && deleted == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child's deletion must show in the parent as well, which holds only if nothing is cached.
    EXPECT_FALSE(FindAtom("SHARED"));
}

}  // namespace
