// The state queries of a probe connected to this computer: fixture /proc, /sys, /dev and utmp
// trees under TARROWIND_WMI_ROOT with a window whose second sample the test writes while the
// probe "sleeps", a spawned process and a POSIX queue of the real system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "EventJournal.h"
#include "Probe.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using kvstwwmi::Probe;

// A stat line of a process: name, state, utime and stime.
std::string StatLine(int pid, const std::string& comm, char state, int utime, int stime) {
    // The two tick counts land in fields 14 and 15 of the line, where the kernel puts utime and
    // stime. Everything behind them is the same for each process, including the 321 resident
    // pages, so memory figures expected in the tests follow from VmRSS in the status file and not
    // from here.
    return std::to_string(pid) + " (" + comm + ") " + state + " 1 1 1 0 -1 4194560 100 0 0 0 " +
           std::to_string(utime) + " " + std::to_string(stime) +
           " 0 0 20 0 1 0 100 12345678 321 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 "
           "0 0 0\n";
}

// Builds a fake system tree in a temporary folder and points the probe at it through the
// environment. A test first writes the files of the first sample, then sets m_onSleep to write the
// second, and then queries; the probe's own pause is where the fixture changes.
class LocalSourceTest : public ::testing::Test {
protected:
    // No socket exists at the bus address, so a session query gets no answer from logind on the
    // computer running the test and has to turn to the fixture's utmp file.
    LocalSourceTest()
        : m_rootVariable(kvstwwmi::kSystemRootVariable, m_root.Path()),
          m_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_root.Path() + "/no-bus") {}

    // Writing a path a second time replaces its text, which is how the second sample of a window
    // is made.
    void Put(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(m_root / path).parent_path());
        tw::test::WriteAll(m_root / path, text);
    }
    // The target is stored as given and need not exist, so "/usr/bin/sleep" may dangle. A relative
    // target counts from the folder of the link. An existing link makes create_symlink throw, so a
    // later change to a process with an exe rewrites its stat file through Put instead of calling
    // Process again.
    void Link(const std::string& path, const std::string& target) {
        fs::create_directories(fs::path(m_root / path).parent_path());
        fs::create_symlink(target, m_root / path);
    }
    // A process of the fixture: exe "" for none (a kernel thread, or another user's process).
    void Process(int pid, const std::string& exe, const std::string& comm, char state, int ticks,
                 int rssKb, const std::string& cmdline = "") {
        // All ticks go into utime and stime stays 0, so the CPU share of a process follows from
        // ticks alone.
        const std::string folder = "proc/" + std::to_string(pid) + "/";
        Put(folder + "stat", StatLine(pid, comm, state, ticks, 0));
        Put(folder + "status", "Name:\t" + comm + "\nVmRSS:\t  " + std::to_string(rssKb) + " kB\n");
        Put(folder + "cmdline", cmdline);
        if (!exe.empty()) Link(folder + "exe", exe);
    }

    // A probe connected to this computer, whose window sleep runs m_onSleep.
    std::unique_ptr<Probe> Connected() {
        auto probe = std::make_unique<Probe>("T", "");
        // Set before Connect, so that no measurement can run with the real pause. The lambda reads
        // m_onSleep when it is called and holds the fixture by pointer, so the probe must not
        // outlive the test.
        probe->SetSleep([this](std::chrono::milliseconds ms) {
            // The window is one second long, so the difference of two samples is already the rate
            // per second.
            EXPECT_EQ(1000, ms.count());
            ++m_sleeps;
            if (m_onSleep) m_onSleep();
        });
        // Must succeed on an empty tree too, since some tests connect before they write any file.
        // EXPECT is used because ASSERT cannot return from a function that has a result.
        EXPECT_EQ(KVSTWWMI_OK, probe->Connect("localhost", nullptr, nullptr));
        return probe;
    }

    std::string Counter(Probe& probe, const char* object, const char* instance, const char* counter,
                        int32_t* rc = nullptr) {
        // Starts at -1, so the 1 expected after a success must have been written by the probe. The
        // text buffer starts zeroed and one byte is held back, so it stays terminated.
        int32_t numeric = -1;
        char value[64] = {};
        const int32_t result =
            probe.GetWmiPerfData(object, instance, counter, &numeric, value, sizeof value - 1);
        if (rc != nullptr) *rc = result;
        if (result == KVSTWWMI_OK) {
            EXPECT_EQ(1, numeric);
        }
        return value;
    }

    // Must stay ahead of the two variables: members are built in the order of declaration, and
    // both initialisers read the folder's path.
    tw::test::TempFolder m_root{"wmiroot"};
    tw::test::ScopedEnv m_rootVariable;
    tw::test::ScopedEnv m_bus;  // no logind
    std::function<void()> m_onSleep;
    int m_sleeps = 0;
};

TEST_F(LocalSourceTest, ProcessorsMemoryAndRatesComeFromOneWindowPerConnection) {
    // The "cpu" line deliberately does not equal the sum of the cores. From here to the second
    // sample it gains 250 busy and 150 idle ticks, 250 / 400 = 62.5, reported as 63, while the
    // mean of the three cores would be 50.
    Put("proc/stat",
        "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 50 0 0 50 0 0 0 0 0 0\n"
        "cpu1 0 0 0 100 0 0 0 0 0 0\ncpu2 50 0 100 600 0 0 0 0 0 0\nprocs_running 1\n");
    Put("proc/vmstat", "pgmajfault 1000\npswpout 50\n");
    Put("proc/net/dev",
        "Inter-| Receive | Transmit\n face |bytes ...\n"
        "    lo: 1000 1 0 0 0 0 0 0 2000 1 0 0 0 0 0 0\n");
    // In MB these are 5242880 / 1024 = 5120 available and 6291456 / 1024 = 6144 committed.
    Put("proc/meminfo",
        "MemTotal: 16000000 kB\nMemAvailable: 5242880 kB\nCommitted_AS: 6291456 kB\n");
    m_onSleep = [this] {
        // cpu0 half busy, cpu1 idle, cpu2 all busy in the window.
        Put("proc/stat",
            "cpu  250 0 200 950 0 0 0 0 0 0\ncpu0 100 0 0 100 0 0 0 0 0 0\n"
            "cpu1 0 0 0 200 0 0 0 0 0 0\ncpu2 150 0 100 600 0 0 0 0 0 0\nprocs_running 4\n");
        // 30 more major faults and 12 more pages swapped out give the 42 pages per second expected
        // below.
        Put("proc/vmstat", "pgmajfault 1030\npswpout 62\n");
        // Received bytes grow by 8589934592, which is 2 to the power of 33, so a 32-bit difference
        // would show. Sent bytes grow by 500.
        Put("proc/net/dev",
            "Inter-| Receive | Transmit\n face |bytes ...\n"
            "    lo: 8589935592 9 0 0 0 0 0 0 2500 3 0 0 0 0 0 0\n");
    };
    std::unique_ptr<Probe> probe = Connected();

    struct Cpu {
        const char* name;
        int32_t rc;
        int32_t percent;
    };
    // Names match in either case. A well-formed name of a missing core fails, while a wrong prefix
    // or a missing number is an argument error; in both cases the output is set to 0, as it starts
    // at -1.
    const Cpu cpus[] = {{"CPU0", KVSTWWMI_OK, 50},        {"cpu1", KVSTWWMI_OK, 0},
                        {"CPU2", KVSTWWMI_OK, 100},       {"CPU3", KVSTWWMI_E_FAILED, 0},
                        {"GPU0", KVSTWWMI_E_ARGUMENT, 0}, {"CPU", KVSTWWMI_E_ARGUMENT, 0}};
    for (const Cpu& c : cpus) {
        SCOPED_TRACE(c.name);
        int32_t percent = -1;
        EXPECT_EQ(c.rc, probe->GetCpuUsage(c.name, &percent));
        EXPECT_EQ(c.percent, percent);
    }
    int32_t value = 0;
    ASSERT_EQ(KVSTWWMI_OK, probe->GetAvailablePhysicalMemory(&value));
    EXPECT_EQ(5120, value);
    ASSERT_EQ(KVSTWWMI_OK, probe->GetCommittedMemory(&value));
    EXPECT_EQ(6144, value);
    ASSERT_EQ(KVSTWWMI_OK, probe->GetPagesPerSecond(&value));
    EXPECT_EQ(42, value) << "major faults and pages swapped out";

    struct Row {
        const char* object;
        const char* instance;
        const char* counter;
        int32_t rc;
        const char* value;
    };
    // The value comes back as text, so byte counts beyond 32 bits survive. The queue length of 4
    // is the reading of the second sample, not the difference to the first. Unknown counters and
    // instances fail with an empty text instead of reporting 0.
    const Row rows[] = {
        {"Processor", "_Total", "% Processor Time", KVSTWWMI_OK, "63"},
        {"processor", "2", "% processor time", KVSTWWMI_OK, "100"},
        {"Processor", "7", "% Processor Time", KVSTWWMI_E_FAILED, ""},
        {"Memory", "", "Available MBytes", KVSTWWMI_OK, "5120"},
        {"Memory", "", "Committed Bytes", KVSTWWMI_OK, "6442450944"},
        {"Memory", "", "Pages/sec", KVSTWWMI_OK, "42"},
        {"Network Interface", "lo", "Bytes Received/sec", KVSTWWMI_OK, "8589934592"},
        {"Network Interface", "lo", "Bytes Sent/sec", KVSTWWMI_OK, "500"},
        {"Network Interface", "lo", "Bytes Total/sec", KVSTWWMI_OK, "8589935092"},
        {"Network Interface", "eth9", "Bytes Sent/sec", KVSTWWMI_E_FAILED, ""},
        {"System", "", "Processor Queue Length", KVSTWWMI_OK, "4"},
        {"Memory", "", "Cache Faults/sec", KVSTWWMI_E_FAILED, ""},
        {"Paging File", "_Total", "% Usage", KVSTWWMI_E_FAILED, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.object) + "/" + r.instance + "/" + r.counter);
        int32_t rc = 0;
        EXPECT_EQ(r.value, Counter(*probe, r.object, r.instance, r.counter, &rc));
        EXPECT_EQ(r.rc, rc);
    }
    // A second window would also spoil the values: the files no longer change after the first one,
    // so each rate would come out as 0.
    EXPECT_EQ(1, m_sleeps) << "one window for every call of the connection";

    probe->Disconnect();
    ASSERT_EQ(KVSTWWMI_OK, probe->Connect("localhost", nullptr, nullptr));
    // Both samples of this window read the same files, so only the result code and the number of
    // pauses are checked, not the percentage.
    int32_t percent = 0;
    EXPECT_EQ(KVSTWWMI_OK, probe->GetCpuUsage("CPU0", &percent));
    EXPECT_EQ(2, m_sleeps) << "a new connection measures again";
}

TEST_F(LocalSourceTest, ProcessesByTheirProgramName) {
    Put("proc/stat", "cpu  0 0 0 1000 0 0 0 0 0 0\ncpu0 0 0 0 1000 0 0 0 0 0 0\n");
    Process(100, "/usr/bin/sleep", "sleep", 'S', 10, 2048);
    Process(101, "/opt/app/Worker.exe", "Worker.exe", 'R', 10, 300000);
    Process(102, "", "kthreadd", 'S', 10, 0);  // a kernel thread: no link, no command line
    // The zombie's 9000 kB would raise the sum for "sleep" from 3 MB to 11 MB if it were counted.
    Process(103, "/usr/bin/sleep", "sleep", 'Z', 10, 9000);
    // Without an exe link the name has to come from the command line. The length 18 is given
    // because the text holds NUL separators: 14 + 1 for the path and 2 + 1 for the argument.
    Process(104, "", "sleep", 'S', 10, 1024,
            std::string("/usr/bin/sleep\0"
                        "10\0",
                        18));
    m_onSleep = [this] {
        // The computer gains 1000 ticks and process 101 gains 250 of them, hence the 25 percent
        // below.
        Put("proc/stat", "cpu  0 0 0 2000 0 0 0 0 0 0\ncpu0 0 0 0 2000 0 0 0 0 0 0\n");
        // A quarter of the window, and a process born in it.
        Put("proc/101/stat", StatLine(101, "Worker.exe", 'R', 260, 0));
        // Has no first sample to subtract and no ticks, so it must not disturb the 25 percent. Its
        // 10 kB are less than 1 MB, and it does not appear in the list of processes above 0 MB.
        Process(105, "/opt/app/Worker.exe", "Worker.exe", 'R', 0, 10);
    };
    std::unique_ptr<Probe> probe = Connected();

    struct Case {
        const char* name;
        int32_t running;
    };
    // Case, folder and ".exe" do not matter, but the rest must match as a whole, so "sleeper"
    // finds nothing. The answer is a flag: two live sleeps still give 1. "kthreadd" gives 0
    // because the name in the stat file alone is not enough.
    const Case cases[] = {{"sleep", 1},  {"sleep.exe", 1},           {"SLEEP", 1},
                          {"worker", 1}, {"C:\\App\\Worker.exe", 1}, {"kthreadd", 0},
                          {"sleeper", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t running = -1;
        EXPECT_EQ(KVSTWWMI_OK, probe->GetProcessState(c.name, &running));
        EXPECT_EQ(c.running, running);
    }
    int32_t running = 0;
    EXPECT_EQ(KVSTWWMI_E_ARGUMENT, probe->GetProcessState("", &running));

    int32_t mb = 0;
    ASSERT_EQ(KVSTWWMI_OK, probe->GetProcessMemory("sleep", &mb));
    EXPECT_EQ(3, mb) << "two live processes, the zombie left out";
    // A missing process is a valid answer for the state query, but an error for memory and CPU,
    // which have nothing to measure.
    EXPECT_EQ(KVSTWWMI_E_FAILED, probe->GetProcessMemory("sleeper", &mb));
    EXPECT_EQ("3145728", Counter(*probe, "Process", "sleep", "Working Set"));
    int32_t percent = 0;
    ASSERT_EQ(KVSTWWMI_OK, probe->GetProcessCpu("worker.exe", &percent));
    EXPECT_EQ(25, percent);
    EXPECT_EQ(KVSTWWMI_E_FAILED, probe->GetProcessCpu("sleeper", &percent));

    struct Any {
        const char* behaviour;
        int32_t limit;
        const char* exclusions;
        int32_t count;
        const char* list;
    };
    // The limit applies to each process by itself, so "sleep" is listed twice, in order of process
    // number. 300000 kB are 292.97 MB and shown as 292. Exclusions are split at semicolons, and
    // the blank after one is ignored.
    const Any anys[] = {
        {"one above the limit", 100, "", 1, "worker (292 MB)"},
        {"excluded by its program name", 100, "kvstwkrn; Worker.exe", 0, ""},
        {"all above 0 MB", 0, "", 3, "sleep (2 MB); worker (292 MB); sleep (1 MB)"},
        {"none above", 1000, "", 0, ""},
    };
    for (const Any& a : anys) {
        SCOPED_TRACE(a.behaviour);
        int32_t count = -1;
        char list[256] = {};
        ASSERT_EQ(KVSTWWMI_OK,
                  probe->GetProcessMemoryAny(a.limit, &count, a.exclusions, list, sizeof list - 1));
        EXPECT_EQ(a.count, count);
        EXPECT_EQ(a.list, std::string(list));
    }
    char cut[8] = {};
    int32_t count = 0;
    ASSERT_EQ(KVSTWWMI_OK, probe->GetProcessMemoryAny(0, &count, "", cut, 5));
    EXPECT_EQ("sleep", std::string(cut)) << "cut to the length given";
}

TEST_F(LocalSourceTest, DisksAndRemovableDrives) {
    Put("sys/block/sda/device/state", "running\n");
    Put("sys/block/sda/removable", "0\n");
    Put("sys/block/sda/size", "1000\n");
    // An NVMe disk reports "live" where a SCSI disk reports "running"; both have to count as
    // healthy.
    Put("sys/block/nvme0n1/device/state", "live\n");
    // The removable flag is 0, as it often is for USB disks, yet the drive is expected in the
    // removable list. So the flag alone cannot decide; the USB connection has to count.
    Put("sys/devices/pci0000:00/usb1/1-1/host2/block/sdb/removable", "0\n");
    Put("sys/devices/pci0000:00/usb1/1-1/host2/block/sdb/size", "2000\n");
    Put("sys/devices/pci0000:00/usb1/1-1/host2/block/sdb/device/state", "offline\n");
    Link("sys/block/sdb", "../devices/pci0000:00/usb1/1-1/host2/block/sdb");
    // Without a by-id link the drive is listed under its kernel name, and without a state file it
    // is left out of the disk check.
    Put("sys/block/mmcblk0/removable", "1\n");
    Put("sys/block/mmcblk0/size", "64\n");
    // An optical drive carries the removable flag too, but must not be listed.
    Put("sys/block/sr0/removable", "1\n");
    Put("sys/block/sr0/size", "700\n");
    // A software RAID has no device/state and is judged by its md files instead.
    Put("sys/block/md0/md/degraded", "0\n");
    Put("sys/block/md0/md/array_state", "clean\n");
    // A loop device must be passed over: its bad state would otherwise show up among the checked
    // disks.
    Put("sys/block/loop0/device/state", "broken\n");
    // Leads to dev/sdb, which the fixture never creates, so the drive must be matched by the name
    // in the link and not by opening the device.
    Link("dev/disk/by-id/usb-Stick_42-0:0", "../../sdb");
    Link("dev/disk/by-id/ata-Disk_1", "../../sda");
    std::unique_ptr<Probe> probe = Connected();

    int32_t allOk = 1;
    char checked[512] = {}, disk[512] = {}, status[512] = {};
    ASSERT_EQ(KVSTWWMI_OK, probe->GetDisksState(false, &allOk, checked, disk, status, 511));
    EXPECT_EQ(0, allOk);
    // The checked list holds healthy and failed disks sorted by name; the other two texts hold
    // just the failed one.
    EXPECT_EQ("md0, nvme0n1, sda, sdb", std::string(checked));
    EXPECT_EQ("sdb", std::string(disk));
    EXPECT_EQ("offline", std::string(status));

    char drives[2048] = {};
    ASSERT_EQ(KVSTWWMI_OK, probe->GetRemovableDrives(drives, 2047));
    EXPECT_EQ("mmcblk0;usb-Stick_42-0:0", std::string(drives));
}

TEST_F(LocalSourceTest, SessionsFromTheUtmpFileWhenLogindDoesNotAnswer) {
    std::unique_ptr<Probe> probe = Connected();
    int32_t active = -1, inactive = -1, total = -1;
    EXPECT_EQ(KVSTWWMI_E_FAILED, probe->GetTerminalServerSessions(&active, &inactive, &total))
        << "neither logind nor a utmp file";

    std::string records;
    // Only the two USER_PROCESS records count as sessions. Both belong to the same user, so
    // sessions are counted and not users.
    for (const short type : {USER_PROCESS, LOGIN_PROCESS, USER_PROCESS, DEAD_PROCESS}) {
        struct utmp record {};
        record.ut_type = type;
        std::strncpy(record.ut_user, "alice", sizeof record.ut_user - 1);
        records.append(reinterpret_cast<const char*>(&record), sizeof record);
    }
    // Written while the probe is already connected: the earlier failure must not be remembered.
    Put("run/utmp", records);
    ASSERT_EQ(KVSTWWMI_OK, probe->GetTerminalServerSessions(&active, &inactive, &total));
    EXPECT_EQ(2, active);
    EXPECT_EQ(0, inactive);
    EXPECT_EQ(2, total);
}

TEST_F(LocalSourceTest, FreeSpaceOfAMountPointBelowTheRoot) {
    std::unique_ptr<Probe> probe = Connected();
    struct statvfs info {};
    // The probe places the mount point "/" below the fixture root, so the file system of the
    // temporary folder is the one to compare with.
    ASSERT_EQ(0, ::statvfs(m_root.Path().c_str(), &info));
    const uint64_t freeMb = static_cast<uint64_t>(info.f_bavail) * info.f_frsize / (1024 * 1024);
    const std::string value = Counter(*probe, "LogicalDisk", "/", "Free Megabytes");
    // An empty text would make std::stod throw, so the test stops here first.
    ASSERT_FALSE(value.empty());
    // Other programs may write to the disk between the two readings, hence the tolerance of 16 MB.
    EXPECT_NEAR(static_cast<double>(freeMb), std::stod(value), 16.0);
    const std::string share = Counter(*probe, "LogicalDisk", "/", "% Free Space");
    ASSERT_FALSE(share.empty());
    EXPECT_LE(std::stoi(share), 100);
    int32_t rc = 0;
    // A mount point has to start with a slash; one that does but does not exist is a failure
    // instead of an argument error.
    Counter(*probe, "LogicalDisk", "relative", "Free Megabytes", &rc);
    EXPECT_EQ(KVSTWWMI_E_ARGUMENT, rc);
    Counter(*probe, "LogicalDisk", "/missing", "Free Megabytes", &rc);
    EXPECT_EQ(KVSTWWMI_E_FAILED, rc);
}

TEST_F(LocalSourceTest, ARealPosixQueue) {
    // The process number keeps test runs at the same time from sharing a queue, as queue names are
    // global to the system.
    const std::string name = "tw-queue-" + std::to_string(::getpid());
    struct mq_attr attributes {};
    attributes.mq_maxmsg = 10;
    attributes.mq_msgsize = 100;
    const mqd_t queue =
        ::mq_open(("/" + name).c_str(), O_CREAT | O_RDWR | O_NONBLOCK, 0600, &attributes);
    if (queue == static_cast<mqd_t>(-1)) GTEST_SKIP() << "no POSIX queues: " << strerror(errno);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, ::mq_send(queue, "message", 7, 0));
    std::unique_ptr<Probe> probe = Connected();
    // The leading slash that POSIX asks for is optional for the caller.
    for (const std::string& given : {name, "/" + name}) {
        SCOPED_TRACE(given);
        int32_t length = -1, size = -1;
        ASSERT_EQ(KVSTWWMI_OK, probe->GetMSMQLength(given.c_str(), &length, &size));
        EXPECT_EQ(3, length);
        // The size is reported as 0 although three messages of 7 bytes are waiting.
        EXPECT_EQ(0, size);
    }
    int32_t length = 0, size = 0;
    EXPECT_EQ(KVSTWWMI_E_FAILED, probe->GetMSMQLength("tw-no-such-queue", &length, &size));
    // A queue name may hold no slash after the leading one, so this is rejected as an argument.
    EXPECT_EQ(KVSTWWMI_E_ARGUMENT, probe->GetMSMQLength("a/b", &length, &size));
    ::mq_close(queue);
    ::mq_unlink(("/" + name).c_str());
}

// The real process table of this computer.
TEST(LocalProcesses, ASpawnedSleepIsFoundByItsName) {
    // With "/" as the root the probe reads the real /proc.
    tw::test::ScopedEnv root(kvstwwmi::kSystemRootVariable, "/");
    tw::test::TempFolder dir("wmiproc");
    tw::test::ChildProcess sleeper;
    ASSERT_TRUE(sleeper.Start({"/bin/sleep", "60"}, dir / "sleep.log"));
    Probe probe("T", "");
    ASSERT_EQ(KVSTWWMI_OK, probe.Connect("localhost", nullptr, nullptr));
    // The child may not have become /bin/sleep yet when Start returns, so the query is repeated
    // until the name shows up.
    ASSERT_TRUE(tw::test::WaitFor([&] {
        int32_t running = 0;
        return probe.GetProcessState("sleep", &running) == KVSTWWMI_OK && running == 1;
    }));
    int32_t running = 0;
    ASSERT_EQ(KVSTWWMI_OK, probe.GetProcessState("sleep.exe", &running));
    EXPECT_EQ(1, running);
    int32_t numeric = 0;
    char value[64] = {};
    ASSERT_EQ(KVSTWWMI_OK,
              probe.GetWmiPerfData("Process", "sleep", "Working Set", &numeric, value, 63));
    EXPECT_GT(std::stoull(value), 0u) << "its resident memory";
    for (const char* exclusions : {"", "sleep"}) {
        SCOPED_TRACE(exclusions);
        int32_t count = 0;
        // Large, because a limit of 0 can list very many processes of a real computer, and a cut
        // list could lose the sleep.
        std::string list(65536, '\0');
        ASSERT_EQ(KVSTWWMI_OK, probe.GetProcessMemoryAny(0, &count, exclusions, list.data(),
                                                         static_cast<int32_t>(list.size() - 1)));
        // Both directions in one check: the sleep must be listed without exclusions and absent
        // when excluded. Other sleeps on the computer do no harm, as the exclusion goes by name.
        EXPECT_EQ(*exclusions == '\0', list.find("sleep (") != std::string::npos) << list.c_str();
    }
}

}  // namespace
