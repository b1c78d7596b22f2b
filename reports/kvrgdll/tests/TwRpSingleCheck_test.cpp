#include "reports/kvrgdll/TwRpSingleCheck.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>

#include "reports/engine/TwRpText.h"
#include "reports/engine/tests/EngineFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace {

using twrptest::DataRow;

constexpr int32_t kDay = 86400;
// 2023-11-14 22:13:20 UTC.
constexpr time_t kNow = 1700000000;
constexpr int32_t N = static_cast<int32_t>(kNow);
// The launcher's exit code for a report the library refused.
constexpr int kKvRgChkExitReportFailed = 2;

class SingleCheck : public twrptest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        if (HasFatalFailure()) return;
        // Check 3 ("web") has a history over the last days; check 40 ("mail") one row only.
        twrptest::InsertRows(*m_stats, {{N - 6 * kDay, 3, 3, "older still"},
                                        {N - 5 * kDay, 3, 1, "old and fine"},
                                        {N - 3600 * 5, 3, 3, "time-out; no answer"},
                                        {N - 3600, 3, 1, "answering again"},
                                        {N - 600, 33, 3, "another check"},
                                        {N - 100, 40, 1, "alone"}});
        m_stats->Disconnect();
        std::filesystem::copy(TW_STYLESHEETS, m_root + "Report Definitions/stylesheets",
                              std::filesystem::copy_options::overwrite_existing |
                                  std::filesystem::copy_options::recursive);
    }

    tw::platform::FakeClock m_clock{kNow};
    // No viewer starts in these tests unless one asks for it.
    tw::test::ScopedEnv m_display{"DISPLAY", ""};
    tw::test::ScopedEnv m_wayland{"WAYLAND_DISPLAY", ""};
};

TEST(SingleCheckPeriod, CountsDaysBackFromNow) {
    struct Case {
        const char* name;
        int32_t days;
        time_t now;
        int32_t from;
    };
    const Case cases[] = {
        {"thirty days", 30, kNow, N - 30 * kDay},
        {"one day", 1, kNow, N - kDay},
        {"no days is the whole history", -1, kNow, 0},
        {"zero days is the whole history", 0, kNow, 0},
        {"more days than since 1970 start at 0", 20000, kNow, 0},
        {"the largest count does not wrap", std::numeric_limits<int32_t>::max(), kNow, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t from = -7;
        int32_t to = -7;
        TwRpSingleCheckPeriod(c.days, c.now, from, to);
        EXPECT_EQ(c.from, from);
        EXPECT_EQ(N, to);
    }
}

TEST_F(SingleCheck, WritesTheChecksHistoryIntoMyReports) {
    CKvcString path;
    ASSERT_EQ(0, TwRpShowSingleCheck(3, 1, 1, &m_clock, &path));
    EXPECT_EQ(OutputFolder() + "/Check_3_2023-11-14.htm", path.str());
    const std::string html = tw::test::ReadAll(path.str());
    EXPECT_NE(std::string::npos, html.find("<!DOCTYPE html")) << html;
    EXPECT_NE(std::string::npos, html.find("\\Servers\\"));
    EXPECT_NE(std::string::npos, html.find("time-out; no answer"));
    EXPECT_EQ(std::string::npos, html.find("another check")) << "only the check asked for";
}

TEST_F(SingleCheck, TheDaysDecideWhichEventsStandInTheReport) {
    struct Case {
        const char* name;
        int32_t days;
        bool old;
    };
    const Case cases[] = {
        {"one day starts from the last row before it", 1, false},
        {"the whole history starts from the first row", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKvcString path;
        ASSERT_EQ(0, TwRpShowSingleCheck(3, c.days, 0, &m_clock, &path));
        const std::string html = tw::test::ReadAll(path.str());
        EXPECT_NE(std::string::npos, html.find("old and fine"));
        EXPECT_EQ(c.old, html.find("older still") != std::string::npos) << html;
    }
}

TEST_F(SingleCheck, RefusesWhatCannotMakeAReport) {
    struct Case {
        const char* name;
        int32_t check;
        int32_t code;
        bool written;
    };
    const Case cases[] = {
        {"one row only", 40, TwRpCode::kInsufficientEvents, false},
        {"a check that is not in the tree", 55, TwRpCode::kCheckMissing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKvcString path;
        EXPECT_EQ(c.code, TwRpShowSingleCheck(c.check, 30, 1, &m_clock, &path));
        EXPECT_EQ(c.written, std::filesystem::exists(path.str())) << path.str();
    }
}

TEST(KvRgDll, ExportsShowSingleCheckOnly) {
    void* module = ::dlopen(TW_KVRGDLL_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << ::dlerror();
    EXPECT_NE(nullptr, ::dlsym(module, "ShowSingleCheck"));
    EXPECT_EQ(nullptr,
              ::dlsym(module, "_Z19TwRpShowSingleCheckiiiPKN2tw8platform5ClockEP10CKvcString"));
    ::dlclose(module);
}

// The library runs in the launcher's process: this test's process holds a copy of the engine
// of its own, which shares the XML libraries' global state with it.
TEST_F(SingleCheck, TheLauncherWritesTheReportThroughTheLibrary) {
    ASSERT_EQ(std::filesystem::path(TW_KVRGCHK_PROGRAM).parent_path(),
              std::filesystem::path(TW_KVRGDLL_PATH).parent_path());
    tw::test::ChildProcess launcher;
    // A report that cannot be made says why, and leaves nothing behind.
    struct Case {
        const char* name;
        const char* check;
        const char* error;
    };
    const Case refused[] = {
        {"one row only", "/check:40", "Error #25339: "},
        {"a check that does not exist", "/check:999", "Error #25312: Check does not exist\n"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_base / "launcher.txt");
        EXPECT_EQ(kKvRgChkExitReportFailed,
                  launcher.Run({TW_KVRGCHK_PROGRAM, c.check}, m_base / "launcher.txt"));
        EXPECT_EQ(0u, tw::test::ReadAll(m_base / "launcher.txt").rfind(c.error, 0))
            << tw::test::ReadAll(m_base / "launcher.txt");
    }
    EXPECT_FALSE(std::filesystem::exists(OutputFolder()) &&
                 !std::filesystem::is_empty(OutputFolder()))
        << "no report of a check that has none";
    EXPECT_EQ(0, launcher.Run({TW_KVRGCHK_PROGRAM, "/check:3"}, m_base / "launcher.txt"))
        << tw::test::ReadAll(m_base / "launcher.txt");
    bool written = false;
    for (const auto& entry : std::filesystem::directory_iterator(OutputFolder()))
        written = written || entry.path().filename().string().rfind("Check_3_", 0) == 0;
    EXPECT_TRUE(written);
}

// With a display the written report is handed to the desktop's viewer: a recording xdg-open
// first on PATH gets its path. A check without a report opens nothing.
TEST_F(SingleCheck, TheLauncherOpensTheWrittenReport) {
    const std::string bin = m_base / "bin";
    std::filesystem::create_directories(bin);
    const std::string record = m_base / "opened";
    tw::test::WriteAll(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + record +
                                              ".tmp\nmv " + record + ".tmp " + record + "\n");
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    const char* oldPath = std::getenv("PATH");
    tw::test::ScopedEnv path("PATH", bin + ":" + (oldPath != nullptr ? oldPath : "/usr/bin:/bin"));
    tw::test::ScopedEnv display("DISPLAY", ":99");
    tw::test::ChildProcess launcher;
    ASSERT_EQ(kKvRgChkExitReportFailed,
              launcher.Run({TW_KVRGCHK_PROGRAM, "/check:40"}, m_base / "launcher.txt"));
    EXPECT_FALSE(std::filesystem::exists(record)) << "one row makes no report to open";
    ASSERT_EQ(0, launcher.Run({TW_KVRGCHK_PROGRAM, "/check:3"}, m_base / "launcher.txt"));
    ASSERT_TRUE(tw::test::WaitFor([&] { return std::filesystem::exists(record); }));
    const std::string opened = tw::test::ReadAll(record);
    EXPECT_EQ(std::filesystem::path(OutputFolder()), std::filesystem::path(opened).parent_path());
    EXPECT_EQ(0u, std::filesystem::path(opened).filename().string().rfind("Check_3_", 0)) << opened;
}

// ShowSingleCheck of the real library, called in a child so that the library's copy of the
// engine is the only one that runs there; its code, or -1 when the child could not call it.
int32_t CallShowSingleCheck(int32_t check, int32_t days, int32_t open) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int32_t rc = -1;
        if (void* module = ::dlopen(TW_KVRGDLL_PATH, RTLD_NOW | RTLD_LOCAL); module != nullptr) {
            using Show = int32_t (*)(int32_t, int32_t, int32_t);
            if (auto show = reinterpret_cast<Show>(::dlsym(module, "ShowSingleCheck")))
                rc = show(check, days, open);
        }
        (void)!::write(fds[1], &rc, sizeof rc);
        ::_exit(0);
    }
    ::close(fds[1]);
    int32_t rc = -1;
    if (pid < 0 || ::read(fds[0], &rc, sizeof rc) != sizeof rc) rc = -1;
    ::close(fds[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return rc;
}

// The export returns the engine's code and opens the written report only when asked to: with a
// display, a recording xdg-open first on PATH gets the path of each report it opens.
TEST_F(SingleCheck, TheExportReturnsTheCodeAndOpensOnlyWhatWasAskedFor) {
    struct Case {
        const char* name;
        int32_t check;
        int32_t open;
        int32_t code;
    };
    const Case cases[] = {
        {"not asked to open", 3, 0, 0},
        {"one row", 40, 1, TwRpCode::kInsufficientEvents},
        {"no row at all is an empty result", 21, 1, TwRpCode::kEmptyRecordset},
        {"asked to open", 3, 1, 0},
    };
    const std::string bin = m_base / "bin";
    std::filesystem::create_directories(bin);
    const std::string record = m_base / "opened";
    // Each call adds its line aside and publishes the whole record by a rename.
    tw::test::WriteAll(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + record +
                                              ".part\ncp " + record + ".part " + record +
                                              ".new\nmv " + record + ".new " + record + "\n");
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    const char* oldPath = std::getenv("PATH");
    tw::test::ScopedEnv path("PATH", bin + ":" + (oldPath != nullptr ? oldPath : "/usr/bin:/bin"));
    tw::test::ScopedEnv display("DISPLAY", ":99");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole history: the library reports up to the real now.
        EXPECT_EQ(c.code, CallShowSingleCheck(c.check, -1, c.open));
    }
    const std::string written = OutputFolder() + "/Check_3_";
    // The last case's viewer has run when its line is there; the others started none before it.
    ASSERT_TRUE(tw::test::WaitFor([&] { return std::filesystem::exists(record); }));
    const std::vector<std::string> opened = tw::test::SplitLines(tw::test::ReadAll(record));
    ASSERT_EQ(1u, opened.size()) << tw::test::ReadAll(record);
    EXPECT_EQ(0u, opened[0].rfind(written, 0)) << opened[0];
    const std::string html = tw::test::ReadAll(opened[0]);
    EXPECT_NE(std::string::npos, html.find("time-out; no answer")) << "the check's events";
    EXPECT_EQ(std::string::npos, html.find("another check"));
}

// A desktop program that writes a report with its own engine and then through the library
// (its copy of the engine shares the XML libraries' process-wide state with the program's):
// the library's report is written with its stylesheet's imports all the same. The child of
// CallShowSingleCheck inherits what this process's report left behind.
TEST_F(SingleCheck, TheLibraryWritesItsReportAfterOneOfTheHostsOwn) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "the first pair" : "the next pair");
        CKvcString path;
        ASSERT_EQ(0, TwRpShowSingleCheck(3, 1, 0, &m_clock, &path));
        EXPECT_NE(std::string::npos, tw::test::ReadAll(path.str()).find("time-out; no answer"));
        EXPECT_EQ(0, CallShowSingleCheck(3, -1, 0)) << "the library's report";
    }
}

}  // namespace
