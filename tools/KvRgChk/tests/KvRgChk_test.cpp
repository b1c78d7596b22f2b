#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/KvcErrorCatalogue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tools/KvRgChk/KvRgChkApp.h"
#include "tools/KvRgChk/MyCommandLineInfo.h"

namespace fs = std::filesystem;
using tw::test::ReadAll;
using tw::test::TempFolder;

namespace {

// The launcher copied into a folder of its own, with the recording library beside it unless
// the test leaves it out.
class InstalledLauncher {
public:
    explicit InstalledLauncher(bool withLibrary) : m_folder("kvrgchk") {
        fs::copy_file(TW_KVRGCHK_PROGRAM, m_folder / "KvRgChk");
        if (withLibrary) fs::copy_file(TW_KVRGCHK_RECORDING_DLL, m_folder / kKvRgDllFile);
    }

    int Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{m_folder / "KvRgChk"};
        argv.insert(argv.end(), args.begin(), args.end());
        fs::remove(m_folder / "output.txt");
        tw::test::ChildProcess child;
        return child.Run(argv, m_folder / "output.txt");
    }
    // The code the recording library returns from now on.
    void Answer(int code) { tw::test::WriteAll(m_folder / "code.txt", std::to_string(code)); }
    std::string Output() const { return ReadAll(m_folder / "output.txt"); }
    std::string Calls() const { return ReadAll(m_folder / "calls.txt"); }

private:
    TempFolder m_folder;
};

}  // namespace

TEST(KvRgChk, CallsTheLibraryOrShowsTheUsage) {
    const std::string usage = kKvRgChkUsage;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* calls;
        std::string output;
    };
    const Case cases[] = {
        {"check and days", {"/check:17", "/days:30"}, 0, "17 30 1\n", ""},
        {"check alone is the whole history", {"/check:17"}, 0, "17 -1 1\n", ""},
        {"zero days is the whole history", {"/check:17", "/days:0"}, 0, "17 -1 1\n", ""},
        {"negative days are the whole history", {"/check:17", "/days:-5"}, 0, "17 -1 1\n", ""},
        {"dash and bare forms", {"-check:4", "days:2"}, 0, "4 2 1\n", ""},
        {"both in one argument", {"/check:9/days:3"}, 0, "9 3 1\n", ""},
        {"a later argument overwrites", {"/check:1", "/check:8", "/days:2"}, 0, "8 2 1\n", ""},
        {"other arguments are ignored", {"report", "/check:5", "/x"}, 0, "5 -1 1\n", ""},
        {"days alone", {"/days:30"}, 64, "", usage},
        {"no number after check", {"/check:abc"}, 64, "", usage},
        {"check beyond 32 bits", {"/check:4294967313"}, 64, "", usage},
        {"no argument", {}, 64, "", usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstalledLauncher launcher(true);
        EXPECT_EQ(launcher.Run(c.args), c.exitCode);
        EXPECT_EQ(launcher.Calls(), c.calls);
        EXPECT_EQ(launcher.Output(), c.output);
    }
}

TEST(KvRgChk, MissingLibraryIsReportedAndNothingIsCalled) {
    InstalledLauncher launcher(false);
    EXPECT_EQ(launcher.Run({"/check:17", "/days:30"}), 1);
    EXPECT_EQ(launcher.Output(), std::string(kKvRgChkLoadFailed) + "\n");
    EXPECT_EQ(launcher.Calls(), "");
}

// The launcher has no window: a report that failed says why on standard error and in the exit
// code, with the catalogue's text of the library's code.
TEST(KvRgChk, AFailedReportIsReportedWithTheEnginesText) {
    struct Case {
        const char* name;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"a check that does not exist", 25312, "Error #25312: Check does not exist\n"},
        {"too few rows", 25339, nullptr},
        {"no database", 25301, nullptr},
        {"a code outside the catalogue", -1, "Error #-1: Generic Error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstalledLauncher launcher(true);
        launcher.Answer(c.code);
        EXPECT_EQ(launcher.Run({"/check:999", "/days:3"}), kKvRgChkExitReportFailed);
        EXPECT_EQ(launcher.Calls(), "999 3 1\n");
        CKvcString expected;
        KvcDescribeErrorWithCode(c.code, expected);
        EXPECT_EQ(launcher.Output(), expected.str() + "\n");
        if (c.text != nullptr) {
            EXPECT_EQ(launcher.Output(), c.text);
        }
    }
}

TEST(KvRgChk, LibraryWithoutTheExportIsALoadFailure) {
    // Any shared object without ShowSingleCheck will do.
    CKvRgChkApp app("/lib/x86_64-linux-gnu/libm.so.6", stderr);
    const char* argv[] = {"KvRgChk", "/check:3"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(app.InitInstance(2, argv), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kKvRgChkLoadFailed) + "\n");
}

TEST(KvRgChk, RelativeLibraryPathNeverLoads) {
    CKvRgChkApp app(kKvRgDllFile, stderr);
    const char* argv[] = {"KvRgChk", "/check:3"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(app.InitInstance(2, argv), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kKvRgChkLoadFailed) + "\n");
}

TEST(KvRgChk, NumbersOutsideThe32BitRangeCountAsZero) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"17", 17},
        {"-3", -3},
        {"+5x", 5},
        {"abc", 0},
        {"", 0},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"99999999999999999999", 0},
        {" 12", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KvRgChkNumber(c.text), c.value);
    }
}
