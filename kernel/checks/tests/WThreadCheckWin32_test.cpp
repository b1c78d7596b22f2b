// The checks of this computer: disk space on a tmpfs the test mounts and on shares of this
// computer, files in every encoding with patterns across block edges, directory sizes, counts
// and change stamps (a mount below the folder included), registry values of a fixture store,
// and the logon step.
#include "kernel/checks/WThreadCheckWin32.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "foundation/KvcFiles.h"
#include "foundation/KvcNetUse.h"
#include "kernel/app/KvsTwKrnKinds.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/ReservedBlocksDisk.h"
#include "tests/support/SmbClientLeaks.h"
#include "tests/support/SmbShareServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TmpfsMount.h"

namespace {

using checktest::MakeCheck;

// The thread's check functions called on the test's thread.
class Win32Probe : public CWThreadCheckWin32 {
public:
    Win32Probe() : CWThreadCheckWin32(0, "CWThreadCheckWin32000") {}
    using CWThreadCheckWin32::DoCheck;
    // The first argument is the name a node gives in Text0, which need not be the computer's
    // address: one test files an account under "other" and uses it for 127.0.0.3. The password is
    // expected in scrambled form.
    void AddCredentials(const char* server, const char* user, const char* password) {
        m_serverCredentials.Add(server, user, password);
    }
};

// The text with "%s" as the path.
std::string WithPath(const char* text, const std::string& path) {
    std::string out = text;
    const size_t at = out.find("%s");
    // Just the first "%s" is replaced, and a text without one comes back unchanged. Plain
    // replacement is used because the expected texts hold percent signs of their own, as in "[75
    // %]", which a format function would try to interpret.
    if (at != std::string::npos) out.replace(at, 2, path);
    return out;
}

// The three result fields as plain strings, taken out of the node so that they outlast it.
struct Outcome {
    int32_t state;
    std::string data;
    std::string explanation;
};

// The members are built in the order they are declared, so the private environment is in place
// before the probe is constructed, and they go in reverse order. The probe is called directly and
// not started as a thread, so a test needs no waiting.
class Win32Check : public ::testing::Test {
protected:
    // A computer that is not this one answers no SMB request: nothing leaves loopback.
    void SetUp() override { KvcNetUseSetSmbPort(tw::test::FreeLoopbackPort()); }
    // The port is set through a free function and not per probe, so it is put back to the standard
    // SMB port for whatever runs next.
    void TearDown() override { KvcNetUseSetSmbPort(445); }

    // The node is taken by value: the caller's copy keeps its fields, and a test can change one of
    // them and run it again.
    Outcome Run(CTwNode node) {
        m_probe.DoCheck(node);
        return {node.Srvc.Result.Result, node.Srvc.Result.Data.str(),
                node.Srvc.Result.Explanation.str()};
    }
    // The id matters for directory change checks, which keep their stamp per check; the other
    // tests can leave it at 1.
    CTwNode Node(int32_t type, const char* options, int32_t id = 1) {
        CTwNode node = MakeCheck(id, type);
        node.Cfg.Function.Text6 = options;
        return node;
    }

    checktest::PrivateEnvironment m_environment;
    tw::test::TempFolder m_dir{"win32"};
    Win32Probe m_probe;
};

// ---- Disk space ------------------------------------------------------------------------------

TEST_F(Win32Check, DiskSpaceOfATmpfsOfKnownSize) {
    const std::string mountPoint = m_dir / "disk";
    std::filesystem::create_directory(mountPoint);
    // The figures follow from 200 MB with a 50 MB file: 150 MB or 75 % free, 50 MB or 25 % used.
    // Where the mount is not possible the test is skipped, as the numbers of another file system
    // would be unknown.
    tw::test::TmpfsMount mount(mountPoint, 200);
    if (!mount.Error().empty()) GTEST_SKIP() << mount.Error();
    tw::test::WriteAll(mountPoint + "/fill", std::string(50u << 20, 'x'));
    struct Case {
        const char* options;
        const char* limit;
        int32_t state;
        const char* data;
        const char* explanation;
    };
    const std::string m = mountPoint;
    // The second option character selects free or used space in either case, the third the unit: 0
    // for MB, 1 for GB, 2 for percent. A limit is inclusive, so 150 MB free passes a minimum of
    // 150 and fails one of 151. Sizes are cut to whole units, which makes 150 MB count as 0 GB. A
    // limit of 0 or an empty one is refused with state 8, and blanks around a number are ignored.
    const Case cases[] = {
        {"0F0", "150", 1, "150", "Free disk space on drive %s=[150 MB], minimum required=[150 MB]"},
        {"0f0", "151", 2, "150", "Free disk space on drive %s=[150 MB], minimum required=[151 MB]"},
        {"0U0", "50", 1, "50", "Used disk space on drive %s=[50 MB], maximum allowed=[50 MB]"},
        {"0U0", "49", 2, "50", "Used disk space on drive %s=[50 MB], maximum allowed=[49 MB]"},
        {"0F2", "75", 1, "75", "Free disk space on drive %s=[75 %], minimum required=[75 %]"},
        {"0U2", "24", 2, "25", "Used disk space on drive %s=[25 %], maximum allowed=[24 %]"},
        {"0F1", "1", 2, "0", "Free disk space on drive %s=[0 GB], minimum required=[1 GB]"},
        {"0F0", "0", 8, "", "Disk limit not defined properly, limit=[0]"},
        {"0F0", "", 8, "", "Disk limit not defined properly, limit=[]"},
        {"0F0", "many", 8, "",
         "Disk limit not defined properly, limit=[many]: not a whole number of MB"},
        // A limit is the whole number of the unit the options name: a percent sign is taken for
        // a percent limit only, never read as that many MB or GB.
        {"0F2", "75%", 1, "75", "Free disk space on drive %s=[75 %], minimum required=[75 %]"},
        {"0U2", " 24 % ", 2, "25", "Used disk space on drive %s=[25 %], maximum allowed=[24 %]"},
        {"0U0", "90%", 8, "",
         "Disk limit not defined properly, limit=[90%]: not a whole number of MB"},
        {"0U1", "90%", 8, "",
         "Disk limit not defined properly, limit=[90%]: not a whole number of GB"},
        {"0U2", "90%%", 8, "",
         "Disk limit not defined properly, limit=[90%%]: not a whole number of percent"},
        {"0F0", "12abc", 8, "",
         "Disk limit not defined properly, limit=[12abc]: not a whole number of MB"},
        {"0F0", "-5", 8, "",
         "Disk limit not defined properly, limit=[-5]: not a whole number of MB"},
        {"0F1", "1.5", 8, "",
         "Disk limit not defined properly, limit=[1.5]: not a whole number of GB"},
        {"0F0", " 150 ", 1, "150",
         "Free disk space on drive %s=[150 MB], minimum required=[150 MB]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.limit);
        CTwNode node = Node(TW_CHECK_DISK_SPACE, c.options);
        node.Cfg.Function.Text8 = m.c_str();
        node.Cfg.Function.Text7 = c.limit;
        const Outcome out = Run(node);
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(out.data, c.data);
        EXPECT_EQ(out.explanation, WithPath(c.explanation, m));
    }
}

// The file fills 75 of 150 MB, exactly 50 %, which is just above the limit of 49. A share worked
// out from sizes already cut to whole GB would be lost, since both are 0 there.
TEST_F(Win32Check, DiskPercentOfASmallDiskIsItsExactShare) {
    const std::string mountPoint = m_dir / "small";
    std::filesystem::create_directory(mountPoint);
    tw::test::TmpfsMount mount(mountPoint, 150);
    if (!mount.Error().empty()) GTEST_SKIP() << mount.Error();
    tw::test::WriteAll(mountPoint + "/fill", std::string(75u << 20, 'x'));
    CTwNode node = Node(TW_CHECK_DISK_SPACE, "0U2");
    node.Cfg.Function.Text8 = mountPoint.c_str();
    node.Cfg.Function.Text7 = "49";
    const Outcome out = Run(node);
    EXPECT_EQ(out.state, 2);
    EXPECT_EQ(out.data, "50");
    EXPECT_EQ(out.explanation,
              WithPath("Used disk space on drive %s=[50 %], maximum allowed=[49 %]", mountPoint));
}

// df's figures on a disk with blocks reserved for root: used is the total less the free blocks
// (the reserved ones are not used), its percent that of used + available, rounded up.
TEST_F(Win32Check, UsedSpaceOfADiskWithReservedBlocksIsWhatDfShows) {
    const std::string mountPoint = m_dir / "ext2";
    std::filesystem::create_directory(mountPoint);
    tw::test::ReservedBlocksDisk disk(m_dir / "ext2.img", mountPoint, 256, 20);
    // A missing program and a failed mount both skip the test, but with different messages, so
    // that the log tells what to install.
    if (!disk.Error().empty()) {
        if (disk.ProgramMissing()) GTEST_SKIP() << tw::test::MissingPeer(disk.Error());
        GTEST_SKIP() << disk.Error();
    }
    tw::test::WriteAll(mountPoint + "/fill", std::string(40u << 20, 'x'));
    ::sync();
    tw::test::ChildProcess df;
    const std::string log = m_dir / "df.txt";
    // The block size of 1 makes df print bytes, which are then cut to MB here in the same way as
    // in the check. The three columns come in the order named.
    ASSERT_EQ(df.Run({"/bin/df", "-B1", "--output=used,avail,pcent", mountPoint}, log), 0);
    std::istringstream figures(tw::test::ReadAll(log));
    std::string header;
    // The first line holds the column titles and would break the reading of numbers.
    std::getline(figures, header);
    uint64_t used = 0, available = 0;
    std::string percent;
    figures >> used >> available >> percent;
    // The file alone takes 40 MB and the file system needs some blocks of its own. A smaller
    // figure would mean that df's output was misread or the file not yet counted.
    ASSERT_GT(used, 40ull << 20) << tw::test::ReadAll(log);
    const std::string usedMB = std::to_string(used >> 20);
    percent.pop_back();  // "%"
    struct Case {
        const char* options;
        std::string value;
        const char* unit;
    };
    const Case cases[] = {
        {"0U0", usedMB, "MB"},
        {"0U2", percent, "%"},
        {"0F0", std::to_string(available >> 20), "MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        CTwNode node = Node(TW_CHECK_DISK_SPACE, c.options);
        node.Cfg.Function.Text8 = mountPoint.c_str();
        // The limit merely has to be accepted. The state is not compared here, just the figure and
        // its unit.
        node.Cfg.Function.Text7 = "1000";
        const Outcome out = Run(node);
        EXPECT_EQ(out.data, c.value);
        EXPECT_NE(out.explanation.find("=[" + c.value + " " + c.unit + "]"), std::string::npos)
            << out.explanation;
    }
}

// A path that cannot be read is no disk: never the figures of the file system above it.
TEST_F(Win32Check, ADiskPathThatCannotBeReadIsNoDisk) {
    const std::string missing = m_dir / "nonexistent";
    const std::string below = m_dir / "none/such";
    struct Case {
        const char* behaviour;
        const char* computer;
        std::string disk;
        std::string explanation;
    };
    // A path is refused in two ways: a full path that cannot be read gives the plain message,
    // while a relative path, a share name or a drive letter without a computer also gets the
    // reason. A computer field holding a single blank counts as empty.
    const Case cases[] = {
        {"a folder that does not exist", "", missing,
         "Unable to retrieve space for disk [" + missing + "]"},
        {"the same on a computer", "localhost", missing,
         "Unable to retrieve space for disk [" + missing + "]"},
        {"a folder below one that does not exist", "", below,
         "Unable to retrieve space for disk [" + below + "]"},
        {"a relative path", "", "relative/path",
         "Unable to retrieve space for disk [relative/path]: not a full path, and no computer "
         "named for a drive or share"},
        {"a share name without a computer", " ", "Data",
         "Unable to retrieve space for disk [Data]: not a full path, and no computer named for a "
         "drive or share"},
        {"a drive without a computer", "", "C:",
         "Unable to retrieve space for disk [C:]: not a full path, and no computer named for a "
         "drive or share"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Node(TW_CHECK_DISK_SPACE, "0U0");
        node.Cfg.Function.Text5 = c.computer;
        node.Cfg.Function.Text8 = c.disk.c_str();
        // The limit is generous on purpose: were the figures of the folder above taken instead,
        // the check could well pass, and the expected state 8 would show the difference.
        node.Cfg.Function.Text7 = "100000";
        const Outcome out = Run(node);
        EXPECT_EQ(out.state, 8);
        EXPECT_EQ(out.data, "");
        EXPECT_EQ(out.explanation, c.explanation);
    }
}

TEST_F(Win32Check, ADriveOfThisComputerIsReadThroughItsAdministrativeShare) {
    CTwNode node = Node(TW_CHECK_DISK_SPACE, "0U2");
    node.Cfg.Function.Text5 = "localhost";
    node.Cfg.Function.Text8 = "C:\\Windows";  // the folder after the colon is ignored
    // Used space cannot exceed 100 %, so the check passes whatever the disk of the machine looks
    // like. For the same reason the explanation is compared up to the figure and no further.
    node.Cfg.Function.Text7 = "100";
    Outcome out = Run(node);
    EXPECT_EQ(out.state, 1) << out.explanation;
    EXPECT_EQ(out.explanation.rfind("Used disk space on drive \\\\localhost\\C$=[", 0), 0u)
        << out.explanation;

    // Another drive has no place on this computer: it is not the root file system.
    node.Cfg.Function.Text8 = "D:";
    out = Run(node);
    EXPECT_EQ(out.state, 8);
    EXPECT_EQ(out.explanation, "Unable to retrieve space for disk [\\\\localhost\\D$]");

    node.Cfg.Function.Text8 = "C:\\Windows";
    node.Cfg.Function.Text5 = "127.0.0.3";  // another computer, no SMB service
    out = Run(node);
    EXPECT_EQ(out.state, 8);
    EXPECT_EQ(out.explanation, "Unable to retrieve space for disk [\\\\127.0.0.3\\C$]");
    node.Cfg.Function.Text8 = "Data";  // a share name: not mounted here
    out = Run(node);
    EXPECT_EQ(out.explanation, "Unable to retrieve space for disk [\\\\127.0.0.3\\Data]");
}

// A folder at the top of this computer's file system, named like a computer: where a network
// path or a drive letter were read as local paths, the checks found the files in it.
class TopFolder {
public:
    TopFolder()
        : m_name("127.0." + std::to_string((::getpid() >> 8) % 250 + 1) + "." +
                 std::to_string(::getpid() % 250 + 1)),
          m_path("/" + m_name) {
        std::error_code error;
        std::filesystem::create_directories(m_path + "/share", error);
        if (!error) tw::test::WriteAll(m_path + "/share/secret", "secret text");
        m_made = !error;
    }
    // The folder sits at the top of the real file system, so it is removed only if it was made
    // here. Errors are ignored because a destructor must not throw.
    ~TopFolder() {
        std::error_code ignored;
        if (m_made) std::filesystem::remove_all(m_path, ignored);
    }
    bool Made() const { return m_made; }
    const std::string& Name() const { return m_name; }

private:
    // Declared before m_path, whose initial value is built from it; members are initialised in the
    // order of their declaration.
    std::string m_name;
    std::string m_path;
    bool m_made = false;
};

TEST_F(Win32Check, NetworkPathsAndOtherDrivesAreNeverReadAsLocalPaths) {
    if (::geteuid() != 0) GTEST_SKIP() << "a folder at the top of the file system needs root";
    const TopFolder top;
    ASSERT_TRUE(top.Made());
    struct Case {
        const char* behaviour;
        std::string path;
        const char* file;
        const char* folder;
    };
    const Case cases[] = {
        {"a share of a computer without SMB service", "\\\\" + top.Name() + "\\share\\secret",
         "File does not exist", "Directory [\\\\%s\\share] does not exist or access is denied"},
        {"another drive", "D:\\" + top.Name() + "\\share\\secret", "File does not exist",
         "Directory [D:\\%s\\share] does not exist or access is denied"},
        {"the system drive is the top", "C:\\" + top.Name() + "\\share\\secret", "File exists",
         "Directory [C:\\%s\\share] exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode file = Node(TW_CHECK_FILE, "000");
        file.Cfg.Function.Text7 = c.path.c_str();
        EXPECT_EQ(Run(file).explanation, c.file);
        // The folder is the path up to its last backslash, without the backslash itself.
        const std::string folder = c.path.substr(0, c.path.rfind('\\'));
        CTwNode directory = Node(TW_CHECK_DIRECTORY, "0");
        directory.Cfg.Function.Text7 = folder.c_str();
        EXPECT_EQ(Run(directory).explanation, WithPath(c.folder, top.Name()));
        // The task check is limited to the two paths that must not be found; for the C: path the
        // log file exists and another text would follow.
        if (c.path[0] != 'C') {
            CTwNode task = Node(TW_CHECK_SCHEDULED_TASK, "0");
            task.Cfg.Function.Text7 = c.path.c_str();
            EXPECT_EQ(Run(task).explanation, "Scheduled Tasks Log File [" + c.path +
                                                 "] does not exist or access is denied");
        }
    }
    // The same network path written with forward slashes has to be refused too, even though it
    // would open locally.
    EXPECT_EQ(CWThreadCheckWin32::FileContainsText(("//" + top.Name() + "/share/secret").c_str(),
                                                   "secret"),
              0);
}

// ---- Files -----------------------------------------------------------------------------------

std::string Utf16(const std::u16string& text, bool bigEndian) {
    // The text starts with its byte order mark, FE FF for big-endian and FF FE for little-endian,
    // by which a reader can tell the two apart.
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        // Each unit is split by hand so that the result does not depend on the byte order of the
        // machine: 0x00FC is written as FC 00 in little-endian and as 00 FC in big-endian.
        const char lo = static_cast<char>(unit & 0xFF);
        const char hi = static_cast<char>(unit >> 8);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

TEST_F(Win32Check, FileTextIsFoundInEveryEncodingAndAcrossBlockEdges) {
    const size_t edge = kCheckWin32SearchBlockBytes;
    // Three bytes are left in the first block, so "Nee" ends it and "dleX" begins the next one. A
    // search that looked at each block alone would miss the word.
    std::string acrossEdge(edge - 3, 'a');
    acrossEdge += "NeedleX";
    std::string utf16Edge;  // the needle across the edge of the second block
    // The mark takes 2 bytes and the letters edge - 4, so that "N" fills the last 2 bytes of the
    // first block and "eedle" falls into the second.
    const std::u16string longText = std::u16string(edge / 2 - 2, u'b') + u"Needle";
    struct Case {
        const char* behaviour;
        std::string content;
        const char* pattern;
        int found;
    };
    // The search ignores case and compares characters, not bytes: the single byte E9 is found by
    // the two-byte UTF-8 pattern for the same letter. In the row with the split character, C3 is
    // the last byte of one block and B6 the first of the next. The NUL row passes its length of 12
    // because the literal would otherwise end after "before".
    const Case cases[] = {
        {"plain text, other case", "one\nTwo NEEDLE three\n", "needle", 1},
        {"a pattern across the block edge", acrossEdge, "needlex", 1},
        {"a pattern just short of the file", acrossEdge, "needlexy", 0},
        {"UTF-16 little-endian", Utf16(u"Gr\u00FC\u00DFe Welt", false), "welt", 1},
        {"UTF-16 little-endian, non-ASCII", Utf16(u"Gr\u00FC\u00DFe", false), "gr\u00FC\u00DF", 1},
        {"UTF-16 big-endian across the edge", Utf16(longText, true), "needle", 1},
        {"UTF-8 with its mark", "\xEF\xBB\xBFsch\xC3\xB6n", "sch\xC3\xB6n", 1},
        {"a UTF-8 character across the edge", std::string(edge - 1, 'c') + "\xC3\xB6k", "\xC3\xB6k",
         1},
        {"a Windows-1252 byte", "caf\xE9 noir", "caf\xC3\xA9", 1},
        {"the empty pattern never matches", "anything", "", 0},
        {"the text ends at a NUL", std::string("before\0after", 12), "after", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::string path = m_dir / "text.log";
        tw::test::WriteAll(path, c.content);
        EXPECT_EQ(CWThreadCheckWin32::FileContainsText(path.c_str(), c.pattern), c.found);
    }
    // A file that cannot be opened gives 0, the same answer as a pattern that was not found.
    EXPECT_EQ(CWThreadCheckWin32::FileContainsText((m_dir / "none").c_str(), "x"), 0);
}

TEST_F(Win32Check, FileChecksOfExistenceSizeAndContent) {
    // The file has 5000 * 1024 + 4 = 5,120,004 bytes. Cut to whole units that is 5000 KB and 4 MB,
    // so it passes a limit of 5000 KB although it is 4 bytes longer.
    tw::test::WriteAll(m_dir / "big.dat", std::string(5000 * 1024, 'z') + "tail");
    tw::test::WriteAll(m_dir / "small.txt", "hello world");
    struct Case {
        const char* behaviour;
        const char* file;
        const char* options;
        const char* pattern;
        const char* limit;
        int32_t state;
        const char* data;
        const char* explanation;
    };
    // The first option digit is the unit of the size, 0 for KB and 1 for MB. The second is the
    // test: 0 existence, 1 pattern, 2 size. The third turns success and error round but leaves the
    // explanation alone, so a missing file with "001" is state 1 and still reads "File does not
    // exist". A size equal to the limit passes.
    const Case cases[] = {
        {"missing", "none.txt", "000", "", "", 2, "", "File does not exist"},
        {"missing, reversed", "none.txt", "001", "", "", 1, "", "File does not exist"},
        {"exists", "small.txt", "000", "", "", 1, "", "File exists"},
        {"exists, reversed", "small.txt", "001", "", "", 2, "", "File exists"},
        {"5,000 KB is 4 MB: not above 4", "big.dat", "120", "", "4", 1, "4",
         "Current file size=[4 MB], maximum file size=[4 MB]"},
        {"5,000 KB is above 3 MB", "big.dat", "120", "", "3", 2, "4",
         "Current file size=[4 MB], maximum file size=[3 MB]"},
        {"too big, reversed", "big.dat", "121", "", "3", 1, "4",
         "Current file size=[4 MB], maximum file size=[3 MB]"},
        {"in KB", "big.dat", "020", "", "5000", 1, "5000",
         "Current file size=[5000 KB], maximum file size=[5000 KB]"},
        {"pattern found", "small.txt", "010", "WORLD", "", 1, "", "File exists, pattern matched"},
        {"pattern found, reversed", "small.txt", "011", "world", "", 2, "",
         "File exists, pattern matched"},
        {"pattern missing", "small.txt", "010", "moon", "", 2, "",
         "File exists, pattern not matched"},
        {"pattern missing, reversed", "small.txt", "011", "moon", "", 1, "",
         "File exists, pattern not matched"},
        {"an unknown test writes a result", "small.txt", "090", "", "", 8, "",
         "Internal error: unknown file check type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Node(TW_CHECK_FILE, c.options);
        // A text left from an earlier run must be replaced on each path, the unknown test
        // included.
        node.Srvc.Result.Explanation = "stale";
        node.Cfg.Function.Text7 = (m_dir / c.file).c_str();
        node.Cfg.Function.Text8 = c.pattern;
        node.Cfg.Function.Text9 = c.limit;
        const Outcome out = Run(node);
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(out.data, c.data);
        EXPECT_EQ(out.explanation, c.explanation);
    }
}

// ---- Directories -----------------------------------------------------------------------------

TEST_F(Win32Check, DirectorySizesAndCountsKeepToTheFolderFileSystem) {
    const std::string top = m_dir / "top";
    std::filesystem::create_directories(top + "/sub/mnt");
    tw::test::WriteAll(top + "/a.bin", std::string(2048 * 1024, 'a'));
    tw::test::WriteAll(top + "/sub/b.bin", std::string(1024 * 1024, 'b'));
    // A failed mount does not end the test here: the remaining expectations hold without it as
    // well, and the skip is reported at the end.
    tw::test::TmpfsMount mount(top + "/sub/mnt", 64);
    const bool mounted = mount.Error().empty();
    if (mounted) tw::test::WriteAll(top + "/sub/mnt/c.bin", std::string(8 << 20, 'c'));
    struct Case {
        const char* behaviour;
        const char* options;
        const char* sizeLimit;
        const char* countLimit;
        int32_t state;
        const char* data;
        const char* explanation;
    };
    // The first digit picks the test: 0 existence, 1 size, 2 count. The second and third make the
    // size and the count limit a minimum, the fourth leaves out sub-folders, the fifth counts
    // files alone and the sixth switches from MB to GB. The size is 2 + 1 = 3 MB, where the
    // mounted file would make it 11. The count of 4 is a.bin, sub, b.bin and mnt; the mount point
    // is counted, its content is not.
    const Case cases[] = {
        {"exists", "000000", "", "", 1, "", "Directory [%s] exists"},
        {"size below all sub-folders, mount left out", "100000", "3", "", 1, "3",
         "Size of directory=[3 MB], maximum allowed=[3 MB]"},
        {"size above the maximum", "100000", "2", "", 2, "3",
         "Size of directory=[3 MB], maximum allowed=[2 MB]"},
        {"size of the top folder alone, minimum", "110100", "3", "", 2, "2",
         "Size of directory=[2 MB], minimum required=[3 MB]"},
        {"size in GB", "100001", "0", "", 1, "0",
         "Size of directory=[0 GB], maximum allowed=[0 GB]"},
        {"count of files and folders", "200000", "", "4", 1, "4",
         "Number of files=[4], maximum allowed=[4]"},
        {"count of files only, minimum", "201010", "", "3", 2, "2",
         "Number of files=[2], minimum required=[3]"},
        {"an unknown test", "900000", "", "", 8, "",
         "Internal error: unknown directory check type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Node(TW_CHECK_DIRECTORY, c.options);
        node.Cfg.Function.Text7 = top.c_str();
        node.Cfg.Function.Text8 = c.sizeLimit;
        node.Cfg.Function.Text9 = c.countLimit;
        const Outcome out = Run(node);
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(out.data, c.data);
        EXPECT_EQ(out.explanation, WithPath(c.explanation, top));
    }
    CTwNode missing = Node(TW_CHECK_DIRECTORY, "000000");
    missing.Cfg.Function.Text7 = (m_dir / "none").c_str();
    // A missing folder is an error, state 2, when existence is the question. For the size test
    // below it is state 8, as there is nothing to measure.
    EXPECT_EQ(Run(missing).state, 2);
    missing.Cfg.Function.Text6 = "100000";
    const Outcome out = Run(missing);
    EXPECT_EQ(out.state, 8);
    EXPECT_EQ(out.explanation,
              "Directory [" + (m_dir / "none") + "] does not exist or access is denied");
    if (!mounted) GTEST_SKIP() << "the mount below the folder: " << mount.Error();
}

// A folder that is itself a mount point, holding a sparse file past 4 GB: sizes past 32 bits
// of bytes, and the folder's own file system counted in full.
TEST_F(Win32Check, FilesAndFoldersOfATmpfsOfTheirOwn) {
    const std::string top = m_dir / "tmpfs";
    std::filesystem::create_directory(top);
    tw::test::TmpfsMount mount(top, 16);
    if (!mount.Error().empty()) GTEST_SKIP() << mount.Error();
    const std::string huge = top + "/huge.img";
    tw::test::WriteAll(huge, "");
    // Extending the file writes no data, so 5 GB fit on a tmpfs of 16 MB. The shift is done in 64
    // bits because 5 << 30 is 5,368,709,120, more than 32 bits can hold.
    std::filesystem::resize_file(huge, uint64_t{5} << 30);
    std::filesystem::create_directory(top + "/sub");
    tw::test::WriteAll(top + "/sub/a.bin", std::string(1 << 20, 'a'));
    tw::test::WriteAll(top + "/sub/b.txt", "hello");
    struct Case {
        const char* behaviour;
        int32_t type;
        std::string path;
        const char* options;
        const char* text8;
        const char* text9;
        int32_t state;
        const char* data;
        std::string explanation;
    };
    // 5 GB are 5120 MB or 5,242,880 KB, and the file in sub adds 1 MB to the folder, while the 5
    // bytes of b.txt vanish in the rounding. The last two rows depend on their order: both use id
    // 1 and the same folder, so the first leaves the stamp that the second one compares.
    const Case cases[] = {
        {"a file of 5 GB in MB", TW_CHECK_FILE, huge, "120", "", "5120", 1, "5120",
         "Current file size=[5120 MB], maximum file size=[5120 MB]"},
        {"a file of 5 GB in KB", TW_CHECK_FILE, huge, "020", "", "5242879", 2, "5242880",
         "Current file size=[5242880 KB], maximum file size=[5242879 KB]"},
        {"the folder's size in MB", TW_CHECK_DIRECTORY, top, "100000", "5121", "", 1, "5121",
         "Size of directory=[5121 MB], maximum allowed=[5121 MB]"},
        {"the folder's size in GB, minimum", TW_CHECK_DIRECTORY, top, "110001", "6", "", 2, "5",
         "Size of directory=[5 GB], minimum required=[6 GB]"},
        {"files and folders below it", TW_CHECK_DIRECTORY, top, "200000", "", "3", 2, "4",
         "Number of files=[4], maximum allowed=[3]"},
        {"the files of the top folder alone", TW_CHECK_DIRECTORY, top, "200110", "", "1", 1, "1",
         "Number of files=[1], maximum allowed=[1]"},
        {"a change check the first time", TW_CHECK_DIRECTORY, top, "300000", "", "", 1, "",
         "Directory [" + top + "] was not checked before"},
        {"and the next time", TW_CHECK_DIRECTORY, top, "300000", "", "", 1, "",
         "Directory [" + top + "] has not changed since last check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Node(c.type, c.options);
        node.Cfg.Function.Text7 = c.path.c_str();
        node.Cfg.Function.Text8 = c.text8;
        node.Cfg.Function.Text9 = c.text9;
        const Outcome out = Run(node);
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(out.data, c.data);
        EXPECT_EQ(out.explanation, c.explanation);
    }
}

TEST_F(Win32Check, DirectoryChangesAreSeenPerCheckAndForSameSizeEdits) {
    const std::string folder = m_dir / "watched dir";
    std::filesystem::create_directory(folder);
    const std::string file = folder + "/data.txt";
    tw::test::WriteAll(file, "version 1");
    // The id is the parameter because the stamp belongs to the check and not to the folder alone.
    // A run also stores the new stamp, so calling this twice is what makes a comparison.
    auto check = [&](int32_t id) {
        CTwNode node = Node(TW_CHECK_DIRECTORY, "300000", id);
        node.Cfg.Function.Text7 = folder.c_str();
        return Run(node);
    };
    const std::string notBefore = "Directory [" + folder + "] was not checked before";
    const std::string unchanged = "Directory [" + folder + "] has not changed since last check";
    const std::string changed = "Directory [" + folder + "] has changed since last check";

    EXPECT_EQ(check(1).explanation, notBefore);
    Outcome out = check(1);
    EXPECT_EQ(out.state, 1);
    EXPECT_EQ(out.explanation, unchanged);

    // The same size, another modification time.
    tw::test::WriteAll(file, "version 2");
    struct utimbuf times {};
    // A fixed time in the past makes the change certain. Both versions have 9 bytes and are
    // written in quick succession, so the time left by the second write might equal the first.
    times.actime = times.modtime = 1700000000;
    ASSERT_EQ(utime(file.c_str(), &times), 0);
    out = check(1);
    EXPECT_EQ(out.state, 2);
    EXPECT_EQ(out.explanation, changed);

    // A second check of the folder keeps its own stamp.
    EXPECT_EQ(check(2).explanation, notBefore);
    // The change was reported once and its stamp stored by that run, so check 1 is back to
    // unchanged, undisturbed by the first run of check 2.
    EXPECT_EQ(check(1).explanation, unchanged);

    CKvcString name;
    // The value's name is the id, an underscore and the path, in which backslash, slash and blank
    // become underscores while the colon stays.
    EXPECT_STREQ(CWThreadCheckWin32::DirChangeValueName(7, "C:\\a dir/b", name).c_str(),
                 "7_C:_a_dir_b");
}

TEST_F(Win32Check, AnEmptyDirectoryIsNeverCheckedBefore) {
    const std::string folder = m_dir / "empty";
    std::filesystem::create_directory(folder);
    // The second round is the point: even after a completed run the empty folder must not be
    // reported as unchanged.
    for (int round = 0; round < 2; ++round) {
        CTwNode node = Node(TW_CHECK_DIRECTORY, "300000");
        node.Cfg.Function.Text7 = folder.c_str();
        EXPECT_EQ(Run(node).explanation, "Directory [" + folder + "] was not checked before");
    }
}

// ---- Registry --------------------------------------------------------------------------------

class Win32Registry : public Win32Check {
protected:
    void SetUp() override {
        const std::string store = m_environment.Dir() + "/registry.reg";
        // The store is a text in the REGEDIT4 format, where strings in hex take one byte per
        // character. The 64-bit number is written with its lowest byte first: 00 E4 0B 54 02 reads
        // as 0x02540BE400, which is 10,000,000,000. The dword 2a is 42. The two long strings lie
        // on either side of what the reader's buffer holds.
        std::string text =
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n"
            "\"Text\"=\"a\"\n"
            "\"Number\"=dword:0000002a\n"
            "\"Big\"=hex(b):00,e4,0b,54,02,00,00,00\n"
            "\"List\"=hex(7):6f,6e,65,00,74,77,6f,00,00\n"
            "\"Blob\"=hex:de,ad,be,ef\n"
            "\"Long\"=\"" +
            std::string(600, 'x') +
            "\"\n"
            "\"Edge\"=\"" +
            std::string(510, 'y') + "\"\n";
        tw::test::WriteAll(store, text);
    }
    // The key is the same throughout; a test chooses the value, the operators and the patterns.
    // Two conditions are written into one field each, parted by a double bar, so "3||1" with
    // "B||z" pairs operator 3 with "B" and operator 1 with "z".
    Outcome Read(const char* value, const char* operators, const char* patterns,
                 const char* options = "000", const char* computer = "") {
        CTwNode node = Node(TW_CHECK_REGISTRY, options);
        node.Cfg.Function.Text5 = computer;
        node.Cfg.Function.Text7 = "HKEY_LOCAL_MACHINE";
        node.Cfg.Function.Text8 = "Software\\Test";
        node.Cfg.Function.Text9 = value;
        node.Cfg.Function.Text10 = operators;
        node.Cfg.Function.Text11 = patterns;
        return Run(node);
    }
};

TEST_F(Win32Registry, EachValueTypeReadsAsText) {
    struct Case {
        const char* value;
        int rc;
        std::string data;
    };
    // Names of values are found in any case, as "text" for "Text" shows. Lists are joined with a
    // semicolon and binary data becomes hex digits in capitals.
    const Case cases[] = {
        {"text", 0, "a"},        {"Number", 0, "42"},     {"Big", 0, "10000000000"},
        {"List", 0, "one; two"}, {"Blob", 0, "DEADBEEF"}, {"Edge", 0, std::string(510, 'y')},
        {"Long", -1, ""},  // more than the buffer holds
        {"None", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The variable starts with old text to show that a failed read empties it; a caller could
        // otherwise match against the value read before.
        CKvcString data("stale");
        EXPECT_EQ(CWThreadCheckWin32::ReadRemoteRegistryValue("", HKEY_LOCAL_MACHINE,
                                                              "Software\\Test", c.value, data, 1),
                  c.rc);
        EXPECT_EQ(data.str(), c.data);
    }
    CKvcString data;
    EXPECT_EQ(CWThreadCheckWin32::ReadRemoteRegistryValue("elsewhere.invalid", HKEY_LOCAL_MACHINE,
                                                          "Software\\Test", "Text", data, 1),
              -1);
    // The same key under another root must fail and not fall back to the one that exists.
    EXPECT_EQ(CWThreadCheckWin32::ReadRemoteRegistryValue("", HKEY_USERS, "Software\\Test", "Text",
                                                          data, 1),
              -1);
}

TEST_F(Win32Registry, OperatorsAndTheirCombination) {
    struct Case {
        const char* value;
        const char* operators;
        const char* patterns;
        const char* options;
        int32_t state;
    };
    // Operators 1 to 6 are equal, not equal, less, less or equal, greater, greater or equal.
    // Option digit 1 joins both conditions with and, digit 2 with or; with neither the first
    // stands alone. Numbers are compared as such when both sides are numbers: 42 is greater than
    // 9, although "42" sorts before "9" as text, which is what decides against "9 items".
    const Case cases[] = {
        {"Text", "3", "B", "000", 1},        // a < B ignoring case
        {"Text", "3||1", "B||z", "000", 1},  // A alone
        {"Text", "3||1", "B||z", "010", 2},  // A and B
        {"Text", "3||1", "B||z", "001", 1},  // A or B
        {"Text", "5||1", "B||A", "001", 1},  // B (equal, any case)
        {"Text", "2", "A", "000", 2},        // not equal
        {"Text", "4||6", "a||a", "010", 1},  // less or equal and greater or equal
        {"Number", "0", "42", "000", 1},     // any other operator is equal
        {"Number", "5", "9", "000", 1},      // 42 > 9 as numbers
        {"Number", "3", "100", "000", 1},    // 42 < 100 as numbers
        {"Number", "1", "042", "000", 1},    // the same number
        {"Big", "5", "9999999999", "000", 1},
        {"Number", "5", "9 items", "000", 2},  // "42" < "9 items" as text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " " + c.operators + " " + c.patterns + " " + c.options);
        const Outcome out = Read(c.value, c.operators, c.patterns, c.options);
        EXPECT_EQ(out.state, c.state) << out.explanation;
    }
    const Outcome success = Read("Text", "3", "B");
    EXPECT_EQ(success.data, "a");
    EXPECT_EQ(success.explanation, "Registry data matched successfully, data=[a]");

    CTwNode node = Node(TW_CHECK_REGISTRY, "000");
    // The store is rewritten between two reads of the same probe, so the next read has to come
    // from the file and not from what was loaded before. "c" is not less than "B", which gives the
    // text for a failed match.
    tw::test::WriteAll(m_environment.Dir() + "/registry.reg",
                       "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"Text\"=\"c\"\n");
    const Outcome failure = Read("Text", "3", "B");
    EXPECT_EQ(failure.state, 2);
    EXPECT_EQ(failure.explanation, "Response not matched, response=[c]");

    const Outcome remote = Read("Text", "1", "c", "000", "elsewhere.invalid");
    EXPECT_EQ(remote.state, 8);
    EXPECT_EQ(remote.explanation, "Failed to retrieve value, or access is denied");
    EXPECT_EQ(Read("Text", "1", "c", "100").explanation, "Not implemented yet.");
}

// ---- Logon and dispatch ----------------------------------------------------------------------

TEST_F(Win32Check, LogonNeedsCredentialsOfAUsableAccount) {
    CTwNode node = Node(TW_CHECK_FILE, "000");
    // This number switches the log-on on. Text0 then names the credentials and Text5 the computer,
    // which are the same here and differ further down.
    node.Cfg.Function.Number2 = 1;
    node.Cfg.Function.Text0 = "fileserver";
    node.Cfg.Function.Text5 = "fileserver";
    node.Cfg.Function.Text7 = (m_dir / "none").c_str();
    Outcome out = Run(node);
    EXPECT_EQ(out.state, 8);
    // The file does not exist either, so this explanation shows that the log-on comes first and
    // its failure ends the check.
    EXPECT_EQ(out.explanation, "No credentials configured for computer [fileserver]");

    // An account without a domain and backslash is turned down by its form, before the computer is
    // contacted.
    m_probe.AddCredentials("fileserver", "bare", "");
    out = Run(node);
    EXPECT_EQ(out.explanation, "Invalid Windows account format: [bare]");

    // A usable account still needs the computer to accept it: one without SMB service cannot.
    node.Cfg.Function.Text0 = "other";
    node.Cfg.Function.Text5 = "127.0.0.3";
    m_probe.AddCredentials("other", "CORP\\monitor", "");
    out = Run(node);
    EXPECT_EQ(out.state, 8);
    EXPECT_EQ(out.explanation,
              "Failed to logon to computer [127.0.0.3] using account [CORP\\monitor]");
    // A failed log-on must leave no connection on record, or the next Connect would be refused as
    // a second one.
    EXPECT_TRUE(m_probe.GetConnection().IsEmpty());

    CKvcString error;
    // Connect returns 1 on success and 0 on failure with the reason in the last argument. One
    // connection is held at a time, so the second call fails even for the same computer until
    // Disconnect is called.
    EXPECT_EQ(m_probe.Connect(1, "other", "localhost", error), 1);  // this computer
    EXPECT_EQ(m_probe.Connect(1, "other", "localhost", error), 0);
    EXPECT_EQ(error.str(), "An RPC connection already exists");
    m_probe.Disconnect();
    // With 0 as its first argument no log-on is wanted, which counts as success without
    // credentials or computer.
    EXPECT_EQ(m_probe.Connect(0, "", "", error), 1);
}

// ---- Another computer ------------------------------------------------------------------------

// Files, folders and disk space of another computer's share, read over SMB after the log-on.
class Win32Remote : public Win32Check {
protected:
    // A skip here also keeps the test body from running, so the tests can rely on m_server. The
    // port is known from the started server, hence it is passed on after Start; the inherited
    // TearDown resets it. Two sets of credentials name the same account, one of them with a wrong
    // password, so a test picks the outcome by name.
    void SetUp() override {
        if (!tw::test::SambaServer::Available()) GTEST_SKIP() << "Samba is not installed";
        if (::geteuid() != 0) GTEST_SKIP() << "smbd with a private account needs root";
        m_server = std::make_unique<tw::test::SmbShareServer>();
        std::string why;
        ASSERT_TRUE(m_server->Start(why)) << why;
        m_server->Put("logs/today.log", "first line\nsecond line\n");
        m_server->Put("logs/old/big.dat", std::string(3000 * 1024, 'z'));
        KvcNetUseSetSmbPort(m_server->Port());
        m_probe.AddCredentials("fileserver", "TESTSRV\\nobody",
                               Scrambled(tw::test::SambaServer::kPassword).c_str());
        m_probe.AddCredentials("badpass", "TESTSRV\\nobody", Scrambled("wrong").c_str());
    }

    static CKvcString Scrambled(const char* password) {
        return CKvcString(TwScramblePassword(password).c_str());
    }

    // Builds a node with the log-on switched on for the share server. The path is left to the
    // caller, as its field depends on the type of check.
    CTwNode Remote(int32_t type, const char* options, const char* credentials = "fileserver") {
        CTwNode node = Node(type, options);
        node.Cfg.Function.Number2 = 1;
        node.Cfg.Function.Text0 = credentials;
        node.Cfg.Function.Text5 = tw::test::SmbShareServer::kAddress;
        return node;
    }

    const std::string m_unc = std::string("\\\\") + tw::test::SmbShareServer::kAddress + "\\data";
    std::unique_ptr<tw::test::SmbShareServer> m_server;
};

TEST_F(Win32Remote, FilesFoldersAndDiskSpaceOfAShareAfterTheLogOn) {
    struct Case {
        const char* behaviour;
        int32_t type;
        const char* options;
        std::string path;
        const char* pattern;
        const char* limit;
        int32_t state;
        std::string explanation;
    };
    const Case cases[] = {
        {"a file exists", TW_CHECK_FILE, "000", m_unc + "\\logs\\today.log", "", "", 1,
         "File exists"},
        {"a missing file", TW_CHECK_FILE, "000", m_unc + "\\logs\\none.log", "", "", 2,
         "File does not exist"},
        {"a file's size", TW_CHECK_FILE, "020", m_unc + "\\logs\\old\\big.dat", "", "2000", 2,
         "Current file size=[3000 KB], maximum file size=[2000 KB]"},
        {"a file's text", TW_CHECK_FILE, "010", m_unc + "\\logs\\today.log", "SECOND", "", 1,
         "File exists, pattern matched"},
        {"a file's text not found", TW_CHECK_FILE, "010", m_unc + "\\logs\\today.log", "third", "",
         2, "File exists, pattern not matched"},
        {"a folder exists", TW_CHECK_DIRECTORY, "0", m_unc + "\\logs", "", "", 1,
         "Directory [" + m_unc + "\\logs] exists"},
        {"a missing folder", TW_CHECK_DIRECTORY, "0", m_unc + "\\none", "", "", 2,
         "Directory [" + m_unc + "\\none] does not exist or access is denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Remote(c.type, c.options);
        node.Cfg.Function.Text7 = c.path.c_str();
        // A directory check reads the same two fields as its size and count limits, so they are
        // filled for file checks alone.
        if (c.type == TW_CHECK_FILE) {
            node.Cfg.Function.Text8 = c.pattern;
            node.Cfg.Function.Text9 = c.limit;
        }
        const Outcome out = Run(node);
        EXPECT_EQ(out.state, c.state) << out.explanation;
        EXPECT_EQ(out.explanation, c.explanation);
        // The connection lasts for one check. If it stayed open, the next row's log-on would be
        // refused.
        EXPECT_TRUE(m_probe.GetConnection().IsEmpty()) << "the logon is cancelled after the check";
    }

    // Counts below all sub-folders, sub-folders counted too: today.log, old, big.dat.
    CTwNode count = Remote(TW_CHECK_DIRECTORY, "20000");
    count.Cfg.Function.Text7 = (m_unc + "\\logs").c_str();
    count.Cfg.Function.Text9 = "10";
    Outcome out = Run(count);
    EXPECT_EQ(out.state, 1);
    EXPECT_EQ(out.explanation, "Number of files=[3], maximum allowed=[10]");

    CTwNode disk = Remote(TW_CHECK_DISK_SPACE, "0U2");
    // The disk is given by its bare share name; together with the computer in Text5 it becomes the
    // network path that the explanation shows.
    disk.Cfg.Function.Text8 = "data";
    disk.Cfg.Function.Text7 = "100";
    out = Run(disk);
    EXPECT_EQ(out.state, 1) << out.explanation;
    EXPECT_EQ(out.explanation.rfind("Used disk space on drive " + m_unc + "=[", 0), 0u)
        << out.explanation;
}

TEST_F(Win32Remote, AWrongPasswordFailsTheLogOnAndReadsNothing) {
    CTwNode node = Remote(TW_CHECK_FILE, "000", "badpass");
    node.Cfg.Function.Text7 = (m_unc + "\\logs\\today.log").c_str();
    Outcome out = Run(node);
    // State 8 and not 2: without a log-on nothing is known about the file, which does exist on the
    // server.
    EXPECT_EQ(out.state, 8);
    EXPECT_EQ(out.explanation, std::string("Failed to logon to computer [") +
                                   tw::test::SmbShareServer::kAddress +
                                   "] using account [TESTSRV\\nobody]");
    // Without a log-on the share admits no one: the file is not found.
    node.Cfg.Function.Number2 = 0;
    out = Run(node);
    EXPECT_EQ(out.explanation, "File does not exist");
}

TEST_F(Win32Remote, SharesOfServersConfiguredOtherwise) {
    struct Case {
        const char* behaviour;
        int32_t type;
        const char* options;
        std::string path;
        int32_t state;
        std::string explanation;
    };
    // Each server comes with its own global and share settings and the outcomes expected from it.
    // Where access is denied, a file check answers with state 8 even when reversed, since a file
    // that may not be read is neither present nor missing. A folder check does not tell the two
    // apart and gives state 2.
    const struct {
        const char* server;
        std::string global;
        std::string share;
        std::vector<Case> cases;
    } servers[] = {
        {"SMB3 only, encryption required",
         "  server min protocol = SMB3\n  server smb encrypt = required\n",
         "",
         {{"a file exists", TW_CHECK_FILE, "000", m_unc + "\\logs\\today.log", 1, "File exists"},
          {"a file's text", TW_CHECK_FILE, "010", m_unc + "\\logs\\today.log", 1,
           "File exists, pattern matched"},
          {"a folder exists", TW_CHECK_DIRECTORY, "0", m_unc + "\\logs", 1,
           "Directory [" + m_unc + "\\logs] exists"}}},
        {"a share the account may not use",
         "",
         "  valid users = root\n",
         {{"a file", TW_CHECK_FILE, "000", m_unc + "\\logs\\today.log", 8,
           "File [" + m_unc + "\\logs\\today.log] cannot be read: access is denied"},
          {"a file, reversed", TW_CHECK_FILE, "001", m_unc + "\\logs\\today.log", 8,
           "File [" + m_unc + "\\logs\\today.log] cannot be read: access is denied"},
          {"a folder", TW_CHECK_DIRECTORY, "0", m_unc + "\\logs", 2,
           "Directory [" + m_unc + "\\logs] does not exist or access is denied"}}},
    };
    for (const auto& server : servers) {
        SCOPED_TRACE(server.server);
        // The old server is ended first. A plain assignment would construct the new one while the
        // old one was still running, as the old object goes only after the new one exists.
        m_server.reset();
        m_server = std::make_unique<tw::test::SmbShareServer>(server.global, server.share);
        std::string why;
        ASSERT_TRUE(m_server->Start(why)) << why;
        m_server->Put("logs/today.log", "first line\nsecond line\n");
        // The new server may listen on another port, so the setting from SetUp cannot be relied
        // on.
        KvcNetUseSetSmbPort(m_server->Port());
        for (const Case& c : server.cases) {
            SCOPED_TRACE(c.behaviour);
            CTwNode node = Remote(c.type, c.options);
            node.Cfg.Function.Text7 = c.path.c_str();
            if (c.type == TW_CHECK_FILE) node.Cfg.Function.Text8 = "SECOND";
            const Outcome out = Run(node);
            EXPECT_EQ(out.state, c.state) << out.explanation;
            EXPECT_EQ(out.explanation, c.explanation);
        }
        CTwNode disk = Remote(TW_CHECK_DISK_SPACE, "0U2");
        disk.Cfg.Function.Text8 = "data";
        disk.Cfg.Function.Text7 = "100";
        const Outcome out = Run(disk);
        // Both sides are truth values: the disk figures are expected exactly when the share has no
        // restriction. For the share limited to root the explanation must begin differently.
        EXPECT_EQ(out.explanation.rfind("Used disk space on drive " + m_unc + "=[", 0) == 0,
                  server.share.empty())
            << out.explanation;
    }
}

// Unlike the fixtures above, this one runs the check on a real thread and gets the answer handed
// back.
class Win32Thread : public checktest::CheckThreadTest {};

TEST_F(Win32Thread, TheKindCreatesTheThreadWhichAnswersTypesItCannotRun) {
    const CheckThreadFactory create = KernelCheckKindFactory(CheckThreadKind::Win32);
    ASSERT_NE(create, nullptr);
    std::unique_ptr<CWThread> made = create(0, "CWThreadCheckWin32000");
    // The cast proves which class the factory built. The pointer does not own the thread; made
    // does, and keeps it alive to the end of the test.
    auto* thread = dynamic_cast<CWThreadCheckWin32*>(made.get());
    ASSERT_NE(thread, nullptr);
    StartThread(*thread);
    std::unique_ptr<CTwNode> result = HandOff(*thread, MakeCheck(5, 51));
    ASSERT_NE(result, nullptr);
    // A type the thread cannot run is still answered, with state 0 and a fixed text, so that
    // whoever handed it over is not left waiting.
    EXPECT_EQ(result->Srvc.Result.Result, 0);
    EXPECT_EQ(result->Srvc.Result.Explanation.str(), kCheckTextCannotHandle);
    CTwNode disk = MakeCheck(6, TW_CHECK_DISK_SPACE);
    disk.Cfg.Function.Text8 = "/";
    disk.Cfg.Function.Text7 = "1";
    disk.Cfg.Function.Text6 = "0F0";
    result = HandOff(*thread, disk);
    ASSERT_NE(result, nullptr);
    // Whether the root disk has 1 MB free depends on the machine. What counts is a state other
    // than 0, which shows that the type was accepted and run.
    EXPECT_NE(result->Srvc.Result.Result, 0) << result->Srvc.Result.Explanation.str();
    // The thread is stopped while its object still exists; made is destroyed right afterwards.
    thread->Stop(checktest::kLongWaitMs);
}

}  // namespace
