/*
 * Checks how paths stored in Windows form become paths on this computer. One conversion handles
 * the root marker, drive letters and separators, another turns a share path into a local folder or
 * a mount point, and a third call tells whether a drive has a place here at all. All of them are
 * table tests on plain text, and no file or mount has to exist.
 */
#include "foundation/KvcPath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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
        // The old text in out must be gone after every call, also for a null path, which gives an
        // empty string.
        CKvcString out("stale");
        EXPECT_STREQ(KvcToLocalPath(c.stored, c.root, out).c_str(), c.local);
    }
}

TEST(KvcPath, SharePathsResolveToThisComputerOrTheirMount) {
    // The zero fill and the size less one keep the name terminated even if gethostname cuts it.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // Lines in the format of /proc/self/mountinfo: the mount point is the fifth field, and the
    // type and source follow the lone dash. A blank is written there as \040 and has to be decoded
    // before names are compared.
    const std::string mountInfo =
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "97 29 0:45 / /mnt/my\\040data rw,relatime shared:52 - cifs //srv/My\\040Data rw,vers=3\n"
        "98 29 0:46 / /mnt/docs rw - smb3 //SRV/docs/ rw\n"
        "99 29 0:47 / /mnt/nfs rw - nfs4 //srv/export rw\n";
    const std::string here = std::string("//") + host + "/C$/logs/a.txt";
    // A drive share of this computer other than C$ gives an empty result, whereas a share that is
    // merely not mounted comes back unchanged.
    const std::string hereOtherDrive = std::string("//") + host + "/D$/logs/a.txt";
    struct Case {
        const char* behaviour;
        std::string path;
        const char* local;
    };
    // In the cifs row "//SRV/my data" matches the decoded source without regard to case, and the
    // rest, "/x/y.txt", is put behind the mount point "/mnt/my data".
    const Case cases[] = {
        {"this computer's drive share is the top", "//localhost/C$/var/log/syslog",
         "/var/log/syslog"},
        {"a drive share alone", "//127.0.0.1/c$", "/"},
        {"this host by name", here, "/logs/a.txt"},
        {"another drive of this computer has no place here", hereOtherDrive, ""},
        {"nor has another drive share alone", "//localhost/e$", ""},
        {"a cifs mount with a blank in its source, no case", "//SRV/my data/x/y.txt",
         "/mnt/my data/x/y.txt"},
        {"the share itself", "//srv/My Data", "/mnt/my data"},
        {"an smb3 mount whose source ends in a slash", "//srv/docs/a", "/mnt/docs/a"},
        {"a share that is not mounted stays", "//srv/other/a", "//srv/other/a"},
        {"a mount of another type is no share", "//srv/export/a", "//srv/export/a"},
        {"another computer's drive share stays", "//elsewhere.invalid/C$/a",
         "//elsewhere.invalid/C$/a"},
        {"a local path stays", "/var/log", "/var/log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcString out("stale");
        EXPECT_STREQ(KvcResolveSharePathIn(c.path.c_str(), mountInfo.c_str(), out).c_str(),
                     c.local);
    }
}

// KvcToLocalPath turns "d:" into "/" just as it would "c:", so its result does not show that the
// drive was another one; this call does. Text without a drive letter counts as mapped, and so do
// empty and null.
TEST(KvcPath, OnlyTheSystemDriveIsMapped) {
    const struct {
        const char* stored;
        int mapped;
    } rows[] = {
        {"C:\\logs\\a.txt", 1},
        {"c:", 1},
        {"D:\\data", 0},
        {"d:", 0},
        {"Z:temp", 0},
        {"/var/log", 1},
        {"\\\\srv\\d$", 1},
        {"<TARROWROOT>Logs", 1},
        {"", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(KvcIsDriveMapped(row.stored), row.mapped);
    }
    EXPECT_EQ(KvcIsDriveMapped(nullptr), 1);
}

}  // namespace
