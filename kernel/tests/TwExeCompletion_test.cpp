/*
 * Tests the completion markers by which one program reports success or failure and another can
 * find out. A marker's name is built from a prefix and the normalised program name, and setting it
 * creates a file of that name in the run directory. Objects made for the same program therefore
 * share their markers, while different programs do not affect each other.
 */
#include "kernel/completion/TwExeCompletion.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(TwExeCompletion, AtomNames) {
    struct Case {
        const char* behaviour;
        const char* program;
        const char* ok;
        const char* err;
    };
    // A null program name is accepted and leaves just the two prefixes.
    const Case cases[] = {
        {"the kernel", "kvstwkrn.exe", "KVSOKKVSTWKRN.EXE", "KVSERRKVSTWKRN.EXE"},
        {"trimmed and upper-cased", "  KvsTwKrn.Exe \t", "KVSOKKVSTWKRN.EXE", "KVSERRKVSTWKRN.EXE"},
        {"no name", nullptr, "KVSOK", "KVSERR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwExeCompletion completion(c.program, "CTwExeCompletion");
        EXPECT_EQ(c.ok, completion.GetOkAtomName().str());
        EXPECT_EQ(c.err, completion.GetErrAtomName().str());
        EXPECT_EQ("CTwExeCompletion", completion.GetName().str());
    }
}

TEST(TwExeCompletion, AtomsOfOneProgramAreIndependentOfAnother) {
    std::string pattern = (fs::temp_directory_path() / "tw-completion-XXXXXX").string();
    // The template is filled in place, so pattern holds the real folder name from here on.
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    ::setenv("TARROWIND_RUNDIR", (pattern + "/run").c_str(), 1);

    CTwExeCompletion kernel("kvstwkrn.exe", "CTwExeCompletion");
    CTwExeCompletion other("kvstwsvc.exe", "CTwExeCompletion");
    EXPECT_EQ(0, kernel.IsOkAtomSet());
    ASSERT_EQ(0, kernel.AddOkAtom());
    ASSERT_EQ(0, other.AddErrAtom());
    EXPECT_EQ(1, kernel.IsOkAtomSet());
    EXPECT_EQ(0, kernel.IsErrAtomSet());
    EXPECT_TRUE(fs::exists(pattern + "/run/KVSOKKVSTWKRN.EXE"));
    // The service's view through a second object of the same program.
    CTwExeCompletion seen(" KVSTWKRN.EXE", "CTwExeCompletion");
    EXPECT_EQ(1, seen.IsOkAtomSet());
    ASSERT_EQ(0, kernel.AddErrAtom());
    // Deleting clears both markers, including those set through another object.
    EXPECT_EQ(0, seen.DeleteAtoms());
    EXPECT_EQ(0, kernel.IsOkAtomSet());
    EXPECT_EQ(0, kernel.IsErrAtomSet());
    // The other program's marker survives, because its file name differs.
    EXPECT_EQ(1, other.IsErrAtomSet());
    EXPECT_EQ(0, kernel.DeleteAtoms()) << "deleting what is not set";

    ::unsetenv("TARROWIND_RUNDIR");
    fs::remove_all(pattern);
}

}  // namespace
