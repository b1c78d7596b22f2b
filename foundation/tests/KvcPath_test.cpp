#include "foundation/KvcPath.h"

#include <gtest/gtest.h>

namespace {

TEST(KvcPath, StoredWindowsPathsBecomeLocal) {
    struct Case {
        const char* behaviour;
        const char* stored;
        const char* root;
        const char* local;
    };
    const Case cases[] = {
        {"root marker then a folder", "<TARROWROOT>Logs\\SnmpTrapsIn.mdb", "/opt/tarrowind/",
         "/opt/tarrowind/Logs/SnmpTrapsIn.mdb"},
        {"marker in any letter case", "<tarrowroot>Sys\\Not", "/opt/tw/", "/opt/tw/Sys/Not"},
        {"a separator on both sides counts once", "<TARROWROOT>\\Sys", "/opt/tw/", "/opt/tw/Sys"},
        {"a root without its slash gets one", "<TARROWROOT>Sys", "/opt/tw", "/opt/tw/Sys"},
        {"a drive maps to the top", "C:\\kvdebug\\assert.txt", "/r/", "/kvdebug/assert.txt"},
        {"a drive alone", "d:", "/r/", "/"},
        {"a drive without a separator", "c:temp", "/r/", "/temp"},
        {"repeated separators fold", "/var//log\\\\x", "/r/", "/var/log/x"},
        {"a network path keeps its two slashes", "\\\\server\\share\\f.txt", "/r/",
         "//server/share/f.txt"},
        {"a Linux path stays", "/etc/tarrowind/x.ini", "/r/", "/etc/tarrowind/x.ini"},
        {"no root leaves the marker", "<TARROWROOT>Logs", nullptr, "<TARROWROOT>Logs"},
        {"null text", nullptr, "/r/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcString out("stale");
        EXPECT_STREQ(KvcToLocalPath(c.stored, c.root, out).c_str(), c.local);
    }
}

}  // namespace
