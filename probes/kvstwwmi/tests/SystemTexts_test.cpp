// The parsers of the system texts and the judgements made of them, on texts as the kernel and
// the tools print them.
#include "SystemTexts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kvstwwmi;

// The columns after the label are user, nice, system, idle and iowait. For the machine line, 1000
// + 0 + 1000 + 7000 + 1000 gives a total of 10000, of which user and system make 2000 busy.
TEST(SystemTexts, ProcStatOfThirtyThreeProcessors) {
    std::string text = "cpu  1000 0 1000 7000 1000 0 0 0 0 0\n";
    for (int i = 0; i < 33; ++i) {
        // Processor i gets 10 * i busy and 90 idle ticks, so each has its own busy value and a
        // mix-up of two would show: number 32 has 320.
        text += "cpu" + std::to_string(i) + " " + std::to_string(10 * i) + " 0 0 90 0 0 0 0 0 0\n";
    }
    text += "intr 1 2 3\nctxt 99\nprocesses 4242\nprocs_running 3\nprocs_blocked 0\n";
    const StatSample sample = ParseProcStat(text);
    ASSERT_TRUE(sample.Valid);
    // The summary line "cpu" goes to Machine and is not counted here; otherwise the size would be
    // 34.
    EXPECT_EQ(33u, sample.Cpus.size());
    EXPECT_EQ(3, sample.ProcsRunning);
    EXPECT_EQ(10000u, sample.Machine.Total);
    EXPECT_EQ(2000u, sample.Machine.Busy) << "idle and iowait are not busy";
    EXPECT_EQ(320u, sample.Cpus.at(32).Busy);
    // A text without a cpu line is marked invalid instead of passing for a machine with no load.
    EXPECT_FALSE(ParseProcStat("intr 1\n").Valid);
}

// The percentage is the growth of busy over the growth of total: (150 - 100) / (1200 - 1000) = 50
// / 200 gives 25, and 2 / 3 rounds to 67. A window with no growth in total gives 0 instead of a
// division by zero, and so does a busy counter that fell from 50 to 10.
TEST(SystemTexts, BusyShareOfAWindow) {
    struct Case {
        const char* behaviour;
        // The braces in the rows fill busy first, then total.
        CpuTimes before, after;
        int32_t percent;
    };
    const Case cases[] = {
        {"a quarter busy", {100, 1000}, {150, 1200}, 25},
        {"rounded", {0, 0}, {2, 3}, 67},
        {"no time passed", {5, 10}, {5, 10}, 0},
        {"counters that went back", {50, 100}, {10, 200}, 0},
        {"all busy", {0, 0}, {7, 7}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(c.percent, BusyPercent(c.before, c.after));
    }
}

// The process name may itself hold blanks and parentheses, so it reaches from the first "(" to the
// last ")": "44 (a) b) (c) Z" gives "a) b) (c" and state Z. Splitting at blanks would shift the
// later fields. A line without a pid, without parentheses or with too few fields is refused.
TEST(SystemTexts, ProcessStatLines) {
    // These are the fields after the state letter. The values checked below are 250 and 50, user
    // and system time in ticks, which add up to 300, and 321, the resident pages.
    const std::string tail =
        " 1 1 1 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 1 0 100 12345678 321 "
        "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0";
    struct Case {
        const char* behaviour;
        std::string line;
        bool parsed;
        const char* comm;
        char state;
    };
    const Case cases[] = {
        {"plain name", "42 (sleep) S" + tail, true, "sleep", 'S'},
        {"blanks in the name", "43 (Web Content) R" + tail, true, "Web Content", 'R'},
        {"a ) in the name", "44 (a) b) (c) Z" + tail, true, "a) b) (c", 'Z'},
        {"no name", "45 sleep S" + tail, false, "", '?'},
        {"too few fields", "46 (x) S 1 2 3", false, "", '?'},
        {"no pid", "(x) S" + tail, false, "", '?'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        ProcessStat stat;
        ASSERT_EQ(c.parsed, ParseProcessStatLine(c.line, stat));
        // Name and state in refused rows are fillers, so they are not compared.
        if (!c.parsed) continue;
        EXPECT_EQ(c.comm, stat.Comm);
        EXPECT_EQ(c.state, stat.State);
        EXPECT_EQ(300u, stat.Ticks) << "utime + stime";
        EXPECT_EQ(321u, stat.RssPages);
    }
}

// One parser takes both layouts: "name: value kB" and "name value". The colon is not part of the
// key and the unit is dropped, so meminfo values remain in kB.
TEST(SystemTexts, NumberLinesOfMeminfoAndVmstat) {
    const auto meminfo = ParseNumberLines(
        "MemTotal:       16318496 kB\nMemAvailable:    8123456 kB\nCommitted_AS:   "
        "12582912 kB\nHugePages_Total:       0\n");
    EXPECT_EQ(8123456u, meminfo.at("MemAvailable"));
    EXPECT_EQ(12582912u, meminfo.at("Committed_AS"));
    const auto vmstat = ParseNumberLines("pgmajfault 1234\npswpout 17\n");
    EXPECT_EQ(1234u, vmstat.at("pgmajfault"));
    EXPECT_EQ(17u, vmstat.at("pswpout"));
}

// A device name may hold blanks, so the columns cannot simply be counted from the left: in
// "//srv/my share 2000 500 1500 25%" the second word is "share", while the total is 2000 and the
// available space 1500. A header without a data line and an error text are both refused.
TEST(SystemTexts, DfOutput) {
    struct Case {
        const char* behaviour;
        const char* text;
        bool parsed;
        uint64_t total, available;
    };
    const Case cases[] = {
        {"one file system",
         "Filesystem     1024-blocks    Used Available Capacity Mounted on\n"
         "/dev/sda1        102400000 2048000  99352000       3% /\n",
         true, 102400000, 99352000},
        {"a device name with blanks",
         "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
         "//srv/my share 2000 500 1500 25% /mnt/share\n",
         true, 2000, 1500},
        {"header only", "Filesystem 1024-blocks Used Available Capacity Mounted on\n", false, 0, 0},
        {"an error text", "df: /nope: No such file or directory\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        DiskFree free;
        ASSERT_EQ(c.parsed, ParseDfPk(c.text, free));
        // The sizes are compared for refused texts as well, which must leave them at 0.
        EXPECT_EQ(c.total, free.TotalKb);
        EXPECT_EQ(c.available, free.AvailableKb);
    }
}

// Active and reloading units read "Running" whatever their sub state, so even active/exited does.
// The other states are shown as "active (sub)", for example "inactive (dead)".
TEST(SystemTexts, SystemctlShowAndTheStateText) {
    const auto values = ParseSystemctlShow(
        "LoadState=loaded\nActiveState=failed\nSubState=failed\nDescription=A web server = "
        "fast\n");
    EXPECT_EQ("loaded", values.at("LoadState"));
    EXPECT_EQ("A web server = fast", values.at("Description")) << "split at the first '='";
    struct Case {
        const char* active;
        const char* sub;
        const char* text;
    };
    const Case cases[] = {
        {"active", "running", "Running"},        {"reloading", "reload", "Running"},
        {"active", "exited", "Running"},         {"failed", "failed", "failed (failed)"},
        {"inactive", "dead", "inactive (dead)"}, {"activating", "start", "activating (start)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.active) + "/" + c.sub);
        EXPECT_EQ(c.text, ServiceStateText(c.active, c.sub));
    }
}

// Each line is a sysfs path, a colon and the value. Disks pass as running or live, arrays as clean
// or active with degraded at 0. Checked lists the devices judged, sorted by name, so nvme0n1 comes
// before sda although it was read second. Disk and Status tell of a bad one and are empty when all
// is well.
TEST(SystemTexts, DiskStates) {
    struct Case {
        const char* behaviour;
        const char* lines;
        // This switches the selection: false leaves fd devices out, true takes them alone. In the
        // "floppies only" row sda has a bad state too, yet only fd0 is checked.
        bool floppies;
        bool allOk;
        const char* checked;
        const char* disk;
        const char* status;
    };
    // A degraded count of 1 outweighs an array_state of clean, giving "Degraded". When all devices
    // are left out, the verdict is still AllOk with an empty Checked, so callers must look at
    // Checked to tell "no disks" from "good disks".
    const Case cases[] = {
        {"running and live disks",
         "/sys/block/sda/device/state:running\n/sys/block/nvme0n1/device/state:live\n", false, true,
         "nvme0n1, sda", "", ""},
        {"an offline disk",
         "/sys/block/sda/device/state:running\n/sys/block/sdb/device/state:offline\n", false, false,
         "sda, sdb", "sdb", "offline"},
        {"a degraded array", "/sys/block/md0/md/degraded:1\n/sys/block/md0/md/array_state:clean\n",
         false, false, "md0", "md0", "Degraded"},
        {"an array in a bad state",
         "/sys/block/md1/md/degraded:0\n/sys/block/md1/md/array_state:read-auto\n", false, false,
         "md1", "md1", "read-auto"},
        {"clean and active arrays",
         "/sys/block/md0/md/degraded:0\n/sys/block/md0/md/array_state:clean\n"
         "/sys/block/md1/md/array_state:active\n",
         false, true, "md0, md1", "", ""},
        {"loop, ram, zram, dm, sr and fd left out",
         "/sys/block/loop0/device/state:gone\n/sys/block/ram0/device/state:x\n"
         "/sys/block/zram0/device/state:x\n/sys/block/dm-0/device/state:x\n"
         "/sys/block/sr0/device/state:x\n/sys/block/fd0/device/state:x\n",
         false, true, "", "", ""},
        {"floppies only", "/sys/block/fd0/device/state:blocked\n/sys/block/sda/device/state:x\n",
         true, false, "fd0", "fd0", "blocked"},
        {"brackets kept for the caller", "/sys/block/sda/device/state:[odd]\n", false, false, "sda",
         "sda", "[odd]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const DiskVerdict verdict = JudgeDisks(ParseBlockLines(c.lines), c.floppies);
        EXPECT_EQ(c.allOk, verdict.AllOk);
        EXPECT_EQ(c.checked, verdict.Checked);
        EXPECT_EQ(c.disk, verdict.Disk);
        EXPECT_EQ(c.status, verdict.Status);
    }
}

// A drive is listed if its removable flag is 1 or its device path runs over USB, provided that its
// size is not 0 and it is not optical. So sdc counts despite its flag of 0, while sda on ata1 does
// not.
TEST(SystemTexts, RemovableDrives) {
    const std::string lines =
        "/sys/block/sda/removable:0\n/sys/block/sda/size:1000\n"
        "/sys/block/sdb/removable:1\n/sys/block/sdb/size:2000\n"
        "/sys/block/sdc/removable:0\n/sys/block/sdc/size:3000\n"
        "/sys/block/sdd/removable:1\n/sys/block/sdd/size:0\n"
        "/sys/block/sr0/removable:1\n/sys/block/sr0/size:4000\n"
        "/sys/block/mmcblk0/removable:1\n/sys/block/mmcblk0/size:5000\n";
    // sdb and mmcblk0 have no path here and must still be listed on the strength of their
    // removable flag.
    const std::map<std::string, std::string> paths = {
        {"sda", "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda"},
        {"sdc", "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host3/block/sdc"}};
    // The key is the last part of the link target. The -part1 link therefore belongs to sdc1 and
    // leaves sdc alone, and the later wwn- link to sdc does not displace its usb- name.
    const auto byId = ParseByIdListing(
        "total 0\n"
        "lrwxrwxrwx 1 root root  9 Dec 16 10:00 usb-Kingston_DT_1234-0:0 -> ../../sdc\n"
        "lrwxrwxrwx 1 root root 10 Dec 16 10:00 usb-Kingston_DT_1234-0:0-part1 -> ../../sdc1\n"
        "lrwxrwxrwx 1 root root  9 Dec 16 10:00 wwn-0x5000 -> ../../sdc\n"
        "lrwxrwxrwx 1 root root  9 Dec 16 10:00 ata-Samsung_SSD -> ../../sda\n");
    EXPECT_EQ("usb-Kingston_DT_1234-0:0", byId.at("sdc")) << "the usb- name first";
    // sdb: removable; sdc: on USB, by its by-id name; sdd: empty; sr0: an optical drive.
    EXPECT_EQ("mmcblk0;sdb;usb-Kingston_DT_1234-0:0",
              RemovableDrives(ParseBlockLines(lines), paths, byId));
}

TEST(SystemTexts, QueueSizeAndNetDev) {
    EXPECT_EQ(129, ParseQueueSize("QSIZE:129        NOTIFY:0     SIGNO:0     NOTIFY_PID:0\n"));
    // -1 marks a text without QSIZE, which keeps it apart from an empty queue with size 0.
    EXPECT_EQ(-1, ParseQueueSize("nothing here"));
    // Received is the first number after the interface name and Sent the ninth, behind the eight
    // receive columns. 8589934592 is 2 * 2^32, so a 32-bit counter would show 0.
    const auto interfaces = ParseNetDev(
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
        "errs drop fifo colls carrier compressed\n"
        "    lo: 8589934592  100    0    0    0     0          0         0  4096   100    0    "
        "0    0     0       0          0\n");
    // Two heading lines precede the data; the check also makes sure that at("lo") below finds its
    // entry.
    ASSERT_EQ(1u, interfaces.count("lo"));
    EXPECT_EQ(8589934592u, interfaces.at("lo").Received) << "beyond 32 bits";
    EXPECT_EQ(4096u, interfaces.at("lo").Sent);
}

// Letters, digits and the signs . - _ @ : + may appear in a name. A leading hyphen is refused
// because a command would read the name as an option; blanks, quotes, ";", "$(" and "/" are
// refused anywhere.
TEST(SystemTexts, NamesForRemoteCommands) {
    struct Case {
        const char* text;
        bool plain;
    };
    const Case cases[] = {{"orders", true},    {"my.queue-1_a@b:c+", true},
                          {"", false},         {"-rf", false},
                          {"a b", false},      {"a'b", false},
                          {"a;reboot", false}, {"$(id)", false},
                          {"a/b", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.plain, IsPlainName(c.text));
    }
    // Each character here is allowed, so only the length can be the reason for the refusal: 256 is
    // already too long.
    EXPECT_FALSE(IsPlainName(std::string(256, 'a')));
}

}  // namespace
