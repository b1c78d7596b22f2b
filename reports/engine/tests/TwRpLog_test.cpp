#include "reports/engine/TwRpLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace {

using tw::test::ScopedEnv;

mode_t FolderMode(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Without an engine root the log is the user's own: on a fresh account none of its folders
// exist yet, and the path the log (and the wizard's error box) names must be one written to.
TEST(ReportLog, TheUsersLogIsWrittenWhereNoFolderExistsYet) {
    struct Case {
        const char* name;
        const char* home;   // below the temporary folder
        const char* state;  // below the temporary folder; null: unset
        const char* log;
        const char* ownFolders[3];  // created for the user alone
    };
    const Case cases[] = {
        {"a home without ~/.local",
         "fresh",
         nullptr,
         "fresh/.local/state/tarrowind/Tallyforge.log",
         {"fresh/.local", "fresh/.local/state", "fresh/.local/state/tarrowind"}},
        {"a state folder whose parents are missing",
         "home",
         "deep/er/state",
         "deep/er/state/tarrowind/Tallyforge.log",
         {"deep", "deep/er/state", "deep/er/state/tarrowind"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tw::test::TempFolder folder("rplog");
        const std::string base = folder.Path() + "/";
        std::filesystem::create_directories(base + c.home);
        ScopedEnv registry("TARROWIND_REGISTRY", base + "registry.reg");
        ScopedEnv home("HOME", base + c.home);
        ScopedEnv state("XDG_STATE_HOME", c.state != nullptr ? (base + c.state).c_str() : nullptr);
        CKvcString path;
        TwRpGetLogPath(path);
        EXPECT_EQ(base + c.log, path.str());
        TwRpLog(1, "entry %d", 7);
        EXPECT_NE(std::string::npos, tw::test::ReadAll(base + c.log).find("]  entry 7"));
        for (const char* own : c.ownFolders) EXPECT_EQ(0700u, FolderMode(base + own)) << own;
    }
}

}  // namespace
