// The probe checks through the built probe library: the load and the logon, each check type on
// fixture /proc, /sys and utmp trees of this computer (TARROWIND_WMI_ROOT), services of the
// library's recording back end, a real POSIX queue, and the condition and list evaluation.
#include "kernel/checks/WThreadCheckWmi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "config/TwNames.h"
#include "kernel/app/KvsTwKrnKinds.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "tests/support/CupsServer.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using checktest::MakeCheck;

// The thread's check functions called on the test's thread.
class WmiProbeThread : public CWThreadCheckWmi {
public:
    // The path is set here because the first check loads the library; a test that wants another
    // path replaces it before that.
    WmiProbeThread() : CWThreadCheckWmi(0, "CWThreadCheckWmi000") {
        SetWmiLibraryPath(TW_KVSTWWMI_PATH);
    }
    using CWThreadCheckWmi::DoCheck;
    using CWThreadCheckWmiBase::Wmi;
    // Fills the thread's own credential store directly. The server name is the key that a check
    // gives in Text0 when its Number2 asks for a logon.
    void AddCredentials(const char* server, const char* user, const char* password) {
        m_serverCredentials.Add(server, user, password);
    }
};

// Plain copies of the three result fields, so that they outlive the node, which Run holds by
// value.
struct Outcome {
    int32_t state;
    std::string data;
    std::string explanation;
};

// Replaces a file with new text as soon as it has been read once: the second sample of the
// library's window then sees the new text, whatever the machine's speed.
class SwapAfterFirstRead {
public:
    // The file must already exist with its first text and the check must not have started: the
    // watch needs a file to attach to, and a read before it would go unseen.
    SwapAfterFirstRead(std::string path, std::string text)
        : m_path(std::move(path)), m_text(std::move(text)) {
        m_fd = ::inotify_init1(IN_CLOEXEC);
        // IN_CLOSE_NOWRITE is raised when a reader closes the file, thus after the first sample
        // has been read in full. If the watch cannot be set, no thread is started and the file
        // keeps its text.
        if (m_fd < 0 || ::inotify_add_watch(m_fd, m_path.c_str(), IN_CLOSE_NOWRITE) < 0) return;
        // The thread works on this object's members, which is why the destructor joins it before
        // they go.
        m_thread = std::thread([this] {
            char buffer[4096];
            // Blocks until the first close; what the event says does not matter, just that it
            // came.
            if (::read(m_fd, buffer, sizeof buffer) <= 0) return;
            // Writes the text beside the file and then renames it into place. A rename replaces
            // the name in one step, so a reader gets the old text or the new one, never half of
            // it.
            tw::test::WriteAll(m_path + ".new", m_text);
            fs::rename(m_path + ".new", m_path);
        });
    }
    // The join has to come before the close, because the thread may still be blocked in a read of
    // that descriptor.
    ~SwapAfterFirstRead() {
        if (m_thread.joinable()) {
            // A read that never came: wake the thread by reading the file.
            tw::test::ReadAll(m_path);
            m_thread.join();
        }
        if (m_fd >= 0) ::close(m_fd);
    }

private:
    std::string m_path;
    std::string m_text;
    int m_fd = -1;
    std::thread m_thread;
};

// One fixture tree stands for the computer, whichever name a check gives. The system bus and the
// print server point to paths inside the folder where nothing listens, so services of the machine
// that runs the tests cannot answer by accident.
class WmiCheck : public ::testing::Test {
protected:
    // Initialisation follows the order of declaration, not of this list: m_root has to be declared
    // above the variables that take its path.
    WmiCheck()
        : m_rootVariable("TARROWIND_WMI_ROOT", m_root.Path()),
          m_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_root.Path() + "/no-bus"),
          m_backend("TARROWIND_WMI_TEST_BACKEND", m_root / "backend.txt"),
          m_cups("CUPS_SERVER", m_root / "no-cups.sock") {
        Backend("");
    }

    // The recording back end's configuration: its log first, then these lines.
    void Backend(const std::string& lines) {
        // Replaces the whole file, so lines from an earlier call are gone. The log itself is a
        // separate file and is not touched here.
        tw::test::WriteAll(m_root / "backend.txt", "log=" + (m_root / "calls.log") + "\n" + lines);
    }
    void Put(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(m_root / path).parent_path());
        tw::test::WriteAll(m_root / path, text);
    }
    // Builds the entry of one process: its stat line, its memory in kB and its exe link. The stat
    // line gives one resident page whatever rssKb is, so the memory figures the tests expect
    // follow from VmRSS. Its CPU time is the same at each reading, so such a process uses 0%.
    void Process(int pid, const std::string& exe, int rssKb) {
        const std::string folder = "proc/" + std::to_string(pid) + "/";
        const std::string comm = fs::path(exe).filename().string();
        Put(folder + "stat", std::to_string(pid) + " (" + comm +
                                 ") S 1 1 1 0 -1 0 0 0 0 0 10 0 0 0 20 0 1 0 100 1000 1 0 0 0 0 "
                                 "0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n");
        Put(folder + "status", "VmRSS:\t" + std::to_string(rssKb) + " kB\n");
        // The link may point to a program that does not exist. Creating it twice throws, so a test
        // can use each pid once.
        fs::create_symlink(exe, m_root / (folder + "exe"));
    }

    // Takes the node by value: DoCheck writes its result into the copy, and the caller can run the
    // same node again with nothing left over from the last run.
    Outcome Run(CTwNode node) {
        m_thread.DoCheck(node);
        return {node.Srvc.Result.Result, node.Srvc.Result.Data.str(),
                node.Srvc.Result.Explanation.str()};
    }
    // Sets the two fields that the check types here share, the computer and the option characters.
    // Text7 and above mean something different for each type and are left to the test.
    CTwNode Node(int32_t type, const char* options, const char* computer = "localhost") {
        CTwNode node = MakeCheck(1, type);
        node.Cfg.Function.Text5 = computer;
        node.Cfg.Function.Text6 = options;
        return node;
    }

    // The thread is declared last, so the variables are in place when it is built and it is
    // destroyed while they and the folder still exist.
    checktest::PrivateEnvironment m_environment;
    tw::test::TempFolder m_root{"wmicheck"};
    tw::test::ScopedEnv m_rootVariable;
    tw::test::ScopedEnv m_bus;
    tw::test::ScopedEnv m_backend;
    tw::test::ScopedEnv m_cups;  // no print server
    WmiProbeThread m_thread;
};

// ---- Load and logon ---------------------------------------------------------------------

TEST(WmiCheckLoad, ALibraryThatFailsToLoadIsReportedAndNeverTriedAgain) {
    checktest::PrivateEnvironment environment;
    WmiProbeThread thread;
    thread.SetWmiLibraryPath("/nonexistent/libkvstwwmi.so");
    // The second round shows that the failure is remembered: the same thread gives the same
    // answer, and the probe stays in the state Failed.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        CTwNode node = MakeCheck(1, TW_CHECK_MEMORY_USAGE);
        thread.DoCheck(node);
        EXPECT_EQ(8, node.Srvc.Result.Result);
        EXPECT_EQ("Failed to load KORVANE:WMI module", node.Srvc.Result.Explanation.str());
        EXPECT_EQ(CWmiProbe::State::Failed, thread.Wmi().GetState());
    }
    // A direct call reports the remembered failure as well.
    EXPECT_EQ(-1, thread.LoadProbe());
}

TEST_F(WmiCheck, TheLogonTakesTheStoredCredentialsInTheDomainForm) {
    // Refuses just the computer named "refusing"; the other names connect.
    Backend("fail=Connect refusing\n");
    m_thread.AddCredentials("db01", "alice@corp", "secret");
    m_thread.AddCredentials("bad", "a@b@c", "secret");
    // 2048000 kB / 1024 = 2000 MB, far above the minimum of 100, so the cases that connect differ
    // in the logon alone.
    Put("proc/meminfo", "MemAvailable: 2048000 kB\n");
    struct Case {
        const char* behaviour;
        int32_t logon;
        const char* credentials;
        const char* computer;
        int32_t state;
        const char* explanation;
        const char* recorded;
    };
    // With logon 0 the check connects without an account. With 1 it looks up the entry named by
    // the credentials field, and a missing or malformed entry ends the check before any
    // connection; those rows have no recorded line.
    const Case cases[] = {
        {"no logon", 0, "", "db01", 1, "Available memory=[2000 MB], minimum required=[100 MB]",
         "Connect db01 user=(none) password=(none)"},
        {"stored credentials", 1, "db01", "db01", 1,
         "Available memory=[2000 MB], minimum required=[100 MB]",
         "Connect db01 user=corp\\alice password=set"},
        {"none stored", 1, "other", "db02", 8, "No credentials configured for computer [db02]",
         nullptr},
        {"malformed account", 1, "bad", "db03", 8, "Invalid Windows account format: [a@b@c]",
         nullptr},
        {"refused", 0, "", "refusing", 8,
         "Unable to query [refusing]. Make sure that the computer switched on, that the firewall "
         "state is 'off', that credentials are valid and that WMI is running",
         "Connect refusing user=(none) password=(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Starts each case with no log, so that position 0 below is this case's own connection.
        // Removing a file that is not there is no error.
        fs::remove(m_root / "calls.log");
        CTwNode node = Node(TW_CHECK_MEMORY_USAGE, "0", c.computer);
        node.Cfg.Function.Number2 = c.logon;
        node.Cfg.Function.Text0 = c.credentials;
        node.Cfg.Function.Text7 = "100";
        const Outcome out = Run(node);
        EXPECT_EQ(c.state, out.state);
        EXPECT_EQ(c.explanation, out.explanation);
        const std::string log = tw::test::ReadAll(m_root / "calls.log");
        if (c.recorded == nullptr) {
            EXPECT_EQ("", log) << "no connection";
        } else {
            EXPECT_EQ(0u, log.find(c.recorded)) << log;
        }
    }
    EXPECT_EQ(std::string::npos, tw::test::ReadAll(m_root / "calls.log").find("secret"));

    // A check type this thread does not handle gives state 0, which sets it apart from the 8 of a
    // check that was tried and failed.
    const Outcome unknown = Run(Node(TW_CHECK_DISK_SPACE, ""));
    EXPECT_EQ(0, unknown.state);
    EXPECT_EQ("Check cannnot be handled by this thread", unknown.explanation);
}

// ---- Single-value types -----------------------------------------------------------------

TEST_F(WmiCheck, ProcessorsAreAveragedOverTheFirstThirtyTwo) {
    // The first line sums up the processors. From one sample to the next it gains 1700 busy and no
    // idle ticks, so a check that used it would report 100% instead of 50%.
    std::string before = "cpu  0 0 0 3300 0 0 0 0 0 0\n";
    std::string after = "cpu  1700 0 0 3300 0 0 0 0 0 0\n";
    // Processors 0 to 31 gain 50 busy and 50 idle ticks, which is 50%; processor 32 gains 100 busy
    // ticks and no idle ones, which is 100%. An average over all 33 would be 1700 / 33, about
    // 51.5, so exactly 50 shows that the last one is left out.
    for (int i = 0; i < 33; ++i) {
        const std::string cpu = "cpu" + std::to_string(i);
        before += cpu + " 0 0 0 100 0 0 0 0 0 0\n";
        // The first 32 half busy in the window, the 33rd fully.
        after += cpu + (i < 32 ? " 50 0 0 150" : " 100 0 0 100") + " 0 0 0 0 0 0\n";
    }
    struct Case {
        const char* behaviour;
        const char* options;
        const char* processor;
        const char* maximum;
        int32_t state;
        const char* data;
        const char* explanation;
    };
    // The maximum itself is still allowed: 50 passes against 50 and fails against 49. Option 1
    // picks one processor by its number, counted from 0, so "32" is the fully busy one even though
    // the average skips it. A number that does not exist gives state 8 and no data.
    const Case cases[] = {
        {"average at the maximum", "0", "", "50", 1, "50",
         "CPU usage=[50%], maximum allowed=[50%]"},
        {"average above", "0", "", "49", 2, "50", "CPU usage=[50%], maximum allowed=[49%]"},
        {"one processor", "1", "32", "50", 2, "100", "CPU[32] usage=[100%], maximum allowed=[50%]"},
        {"no such processor", "1", "40", "50", 8, "", "Unable to retrieve CPU usage for CPU[40]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Restores the first sample, since the swap of the previous case left the second one in
        // place. It must be written before the swap sets its watch.
        Put("proc/stat", before);
        // Ends with the loop body, so its thread is joined before the next case writes the file
        // again.
        SwapAfterFirstRead swap(m_root / "proc/stat", after);
        CTwNode node = Node(TW_CHECK_CPU_USAGE, c.options);
        node.Cfg.Function.Text7 = c.maximum;
        node.Cfg.Function.Text8 = c.processor;
        const Outcome out = Run(node);
        EXPECT_EQ(c.state, out.state);
        EXPECT_EQ(c.data, out.data);
        EXPECT_EQ(c.explanation, out.explanation);
    }
    // A file that cannot be read must give state 8, not a usage of 0% that would pass.
    fs::remove(m_root / "proc/stat");
    const Outcome none = Run(Node(TW_CHECK_CPU_USAGE, "0"));
    EXPECT_EQ(8, none.state);
    EXPECT_EQ("Unable to retrieve CPU usage", none.explanation);
}

TEST_F(WmiCheck, MemoryDisksSessionsAndTheirFailures) {
    // In MB these are 1048576 / 1024 = 1024 available and 3145728 / 1024 = 3072 committed.
    Put("proc/meminfo", "MemAvailable: 1048576 kB\nCommitted_AS: 3145728 kB\n");
    Put("proc/stat", "cpu 0 0 0 0 0 0 0 0 0 0\n");
    // The major faults grow by 10 and the pages swapped out by 3, which gives the 13 pages per
    // second expected below.
    Put("proc/vmstat", "pgmajfault 10\npswpout 5\n");
    // The file is swapped once, at its first reading, so the table can hold one case that measures
    // pages; a second would find the same numbers in both samples.
    SwapAfterFirstRead swap(m_root / "proc/vmstat", "pgmajfault 20\npswpout 8\n");
    Put("sys/block/sda/device/state", "running\n");
    // The state is reported without its brackets. The message adds a pair of its own, which would
    // otherwise be doubled.
    Put("sys/block/sdb/device/state", "[transport-offline]\n");
    std::string records;
    // The utmp file is a plain row of fixed-size records, so the raw bytes of three are joined.
    // Each is zeroed first and then marked as a user's session, which makes three active sessions.
    for (const short type : {USER_PROCESS, USER_PROCESS, USER_PROCESS}) {
        struct utmp record {};
        record.ut_type = type;
        records.append(reinterpret_cast<const char*>(&record), sizeof record);
    }
    Put("run/utmp", records);
    struct Case {
        const char* behaviour;
        int32_t type;
        const char* options;
        const char* t7;
        const char* t8;
        const char* t9;
        int32_t state;
        const char* data;
        const char* explanation;
    };
    // Available memory has a minimum, so 1024 against 1025 fails, while the other two memory
    // options have a maximum that may be reached. For sessions the three option characters switch
    // on the limits for active, inactive and total in Text7 to Text9: with "010" the active limit
    // of 0 is ignored although three are active. The data holds the three counts either way.
    const Case cases[] = {
        {"available memory", TW_CHECK_MEMORY_USAGE, "0", "1025", "", "", 2, "1024",
         "Available memory=[1024 MB], minimum required=[1025 MB]"},
        {"committed memory", TW_CHECK_MEMORY_USAGE, "1", "3072", "", "", 1, "3072",
         "Committed memory=[3072 MB], maximum allowed=[3072 MB]"},
        {"pages per second", TW_CHECK_MEMORY_USAGE, "2", "12", "", "", 2, "13",
         "Pages per second=[13], maximum allowed=[12]"},
        {"a disk offline, brackets removed", TW_CHECK_DISK_DRIVES, "", "", "", "", 2, "",
         "Status of disk [sdb] is [transport-offline]"},
        {"sessions within their limits", TW_CHECK_TERMINAL_SERVER, "111", "3", "0", "3", 1, "3,0,3",
         "Number of sessions not exceeded #Active=[3], #Inactive=[0], #Total=[3]"},
        {"too many active sessions", TW_CHECK_TERMINAL_SERVER, "100", "2", "", "", 2, "3,0,3",
         "Number of sessions exceeded #Active=[3], #Inactive=[0], #Total=[3]"},
        {"a limit switched off", TW_CHECK_TERMINAL_SERVER, "010", "0", "5", "0", 1, "3,0,3",
         "Number of sessions not exceeded #Active=[3], #Inactive=[0], #Total=[3]"},
        {"no print server", TW_CHECK_PRINTER, "", "p1", "", "", 8, "",
         "Unable to check printer [p1]; the print server cannot be reached"},
        {"no journal", TW_CHECK_EVENT_LOG, "010000000", "System", "", "", 8, "",
         "Unable to open LogFile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Node(c.type, c.options);
        node.Cfg.Function.Text7 = c.t7;
        node.Cfg.Function.Text8 = c.t8;
        node.Cfg.Function.Text9 = c.t9;
        const Outcome out = Run(node);
        EXPECT_EQ(c.state, out.state);
        EXPECT_EQ(c.data, out.data);
        EXPECT_EQ(c.explanation, out.explanation);
    }
    // A disk without a state file is not counted as checked, so sda alone is named and the check
    // passes.
    fs::remove(m_root / "sys/block/sdb/device/state");
    const Outcome disks = Run(Node(TW_CHECK_DISK_DRIVES, ""));
    EXPECT_EQ(1, disks.state);
    EXPECT_EQ("All disks are OK; disks checked=sda", disks.explanation);
    fs::remove(m_root / "proc/meminfo");
    const Outcome memory = Run(Node(TW_CHECK_MEMORY_USAGE, "0"));
    EXPECT_EQ(8, memory.state);
    EXPECT_EQ("Unable to retrieve memory information", memory.explanation);
}

TEST_F(WmiCheck, ServicesProcessesAndQueues) {
    // Each line gives, parted by tabs, the unit, its load state, its active state, its sub-state
    // and its description. The explanations name a service by the description, not by the unit.
    Backend(
        "unit=nginx.service\tloaded\tactive\trunning\tA web server\n"
        "unit=cron.service\tloaded\tfailed\tfailed\tScheduler\n");
    // The two kvstwkrn processes have 200000 + 100000 = 300000 kB, or 292 MB rounded down. Taken
    // singly they have 195 and 97 MB, and bigjob has 878.
    Process(100, "/usr/sbin/kvstwkrn", 200000);
    Process(101, "/usr/sbin/kvstwkrn", 100000);
    Process(102, "/usr/bin/bigjob", 900000);
    // POSIX queues are shared by the processes of the machine, so the pid in the name keeps test
    // runs at the same time apart.
    const std::string queue = "tw-check-" + std::to_string(::getpid());
    struct mq_attr attributes {};
    // Room for ten messages is enough for the four sent below. The queue is non-blocking, so a
    // send that finds it full would fail the test instead of hanging it.
    attributes.mq_maxmsg = 10;
    attributes.mq_msgsize = 64;
    // mq_open wants a name that starts with a slash, while the check is given the bare name.
    const mqd_t q =
        ::mq_open(("/" + queue).c_str(), O_CREAT | O_RDWR | O_NONBLOCK, 0600, &attributes);
    ASSERT_NE(static_cast<mqd_t>(-1), q) << strerror(errno);
    // Four messages of one byte each: the length is 4, and the size rounds down to 0 MB.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, ::mq_send(q, "m", 1, 0));
    struct Case {
        const char* behaviour;
        int32_t type;
        const char* options;
        // Owned strings and not pointers, because the queue's name is put together at run time.
        std::string t7, t8, t9, t10;
        int32_t state;
        const char* data;
        const char* explanation;
    };
    // The first option character reverses a service or process check, so that running is the
    // failure. For a process the second limits the memory of the named one, summed over its
    // instances (292 MB), and the third looks at each process by itself against Text9: 195 and 878
    // exceed 150, 97 does not, so the data is 2. The fourth leaves out the names in Text10. A
    // trailing ".exe" is dropped for the search but kept in the message, so ".exe" alone names
    // nothing.
    const Case cases[] = {
        {"a running service", TW_CHECK_SERVICE, "0", "nginx", "", "", "", 1, "",
         "Service [A web server] has state: [Running]"},
        {"a failed service", TW_CHECK_SERVICE, "0", "cron", "", "", "", 2, "",
         "Service [Scheduler] has state: [failed (failed)]"},
        {"a service that must not run", TW_CHECK_SERVICE, "1", "cron", "", "", "", 1, "",
         "Service [Scheduler] has state: [failed (failed)]"},
        {"no such service", TW_CHECK_SERVICE, "0", "absent", "", "", "", 8, "",
         "Unable to check state of service [absent] on computer [localhost]; service is not "
         "installed"},
        {"a running process", TW_CHECK_PROCESS, "0", "kvstwkrn.exe", "", "", "", 1, "",
         "Process [kvstwkrn.exe] is running on computer [localhost]"},
        {"a process that must not run", TW_CHECK_PROCESS, "1", "kvstwkrn", "", "", "", 2, "",
         "Process [kvstwkrn] is running on computer [localhost]"},
        {"a process not running", TW_CHECK_PROCESS, "0", "nginx", "", "", "", 2, "",
         "Process [nginx] is not running on computer [localhost]"},
        {"no process named", TW_CHECK_PROCESS, "0", "", "", "", "", 8, "",
         "The check names no process"},
        {"a blank process name", TW_CHECK_PROCESS, "1", "  ", "", "", "", 8, "",
         "The check names no process"},
        {"a name that is only the extension", TW_CHECK_PROCESS, "0", ".exe", "", "", "", 8, "",
         "The check names no process"},
        {"its memory at the limit", TW_CHECK_PROCESS, "01", "kvstwkrn", "292", "", "", 1, "292",
         "Process [kvstwkrn] is running, memory usage=[292 MB], maximum allowed=[292 MB]"},
        {"its memory above the limit", TW_CHECK_PROCESS, "01", "kvstwkrn", "291", "", "", 2, "292",
         "Process [kvstwkrn] is running, memory usage=[292 MB], maximum allowed=[291 MB]"},
        {"any process above the limit", TW_CHECK_PROCESS, "001", "", "", "150", "", 2, "2",
         "At least one processe uses more than [150 MB] of memory: [kvstwkrn (195 MB); bigjob "
         "(878 MB)]"},
        {"exclusions", TW_CHECK_PROCESS, "0011", "", "", "150", "bigjob, kvstwkrn", 1, "",
         "No process uses more than [150 MB] of memory"},
        {"queue length", TW_CHECK_MSMQ, "0", queue, "3", "", "", 2, "4",
         "Queue length=[4], maximum allowed=[3]"},
        {"queue size with no limit", TW_CHECK_MSMQ, "1", queue, "", "", "", 1, "0",
         "Queue size=[0 MB], maximum allowed=[0 MB]"},
        {"no such queue", TW_CHECK_MSMQ, "0", "tw-no-queue", "", "", "", 8, "",
         "Unable to query MSMQ on computer [localhost]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Node(c.type, c.options);
        node.Cfg.Function.Text7 = c.t7.c_str();
        node.Cfg.Function.Text8 = c.t8.c_str();
        node.Cfg.Function.Text9 = c.t9.c_str();
        node.Cfg.Function.Text10 = c.t10.c_str();
        const Outcome out = Run(node);
        EXPECT_EQ(c.state, out.state);
        EXPECT_EQ(c.data, out.data);
        EXPECT_EQ(c.explanation, out.explanation);
    }
    ::mq_close(q);
    ::mq_unlink(("/" + queue).c_str());
}

// Compare "service is not installed" in the test above: both have state 8, so the explanation is
// what tells an absent service from a service manager that gave no answer. The fixture's bus
// address leads to a socket that does not exist.
TEST_F(WmiCheck, AServiceManagerOutOfReachIsNotAMissingService) {
    // The real back end of this computer, on a system bus that is not there.
    tw::test::ScopedEnv realBackend("TARROWIND_WMI_TEST_BACKEND", nullptr);
    CTwNode node = Node(TW_CHECK_SERVICE, "0");
    node.Cfg.Function.Text7 = "ssh";
    const Outcome out = Run(node);
    EXPECT_EQ(8, out.state);
    EXPECT_EQ("", out.data);
    EXPECT_EQ(
        "Unable to check state of service [ssh] on computer [localhost]; the service manager "
        "cannot be reached",
        out.explanation);
}

// Each entry, such as "a-rather-long-program-name-0 (200 MB)", has 37 characters. Ten of them with
// nine separators of two make 388, well beyond the limit.
TEST_F(WmiCheck, TheAnyProcessListIsCutToOneHundredTwentyCharacters) {
    for (int i = 0; i < 10; ++i) {
        Process(200 + i, "/opt/a-rather-long-program-name-" + std::to_string(i), 204800);
    }
    CTwNode node = Node(TW_CHECK_PROCESS, "001");
    node.Cfg.Function.Text9 = "100";
    const Outcome out = Run(node);
    EXPECT_EQ(2, out.state);
    // The data counts all ten processes, also those whose names were cut from the text.
    EXPECT_EQ("10", out.data);
    const std::string prefix = "At least one processe uses more than [100 MB] of memory: [";
    // An assertion and not an expectation, because substr below throws when the explanation is
    // shorter than the prefix.
    ASSERT_EQ(0u, out.explanation.find(prefix));
    const std::string list = out.explanation.substr(prefix.size());
    // What follows the prefix still holds the closing bracket, hence 121. The three dots are part
    // of the 120, which leaves 117 characters of the list itself.
    EXPECT_EQ(121u, list.size()) << "120 characters and the closing bracket";
    EXPECT_EQ("...]", list.substr(list.size() - 4));
}

// ---- Conditions and lists ---------------------------------------------------------------

TEST(WmiConditions, ParseConditionTakesTheOperatorsInTheirOrder) {
    struct Case {
        const char* text;
        const char* name;
        int32_t op;
        const char* value;
    };
    // The numbers stand for = (1), != (2), < (3), <= (4), > (5) and >= (6). The longer operators
    // must be tried before the shorter ones they contain: looking for "=" first would split
    // "Pages/sec<=10" into "Pages/sec<" and "10".
    const Case cases[] = {
        {"Available MBytes >= 512", "Available MBytes", 6, "512"},
        {"Pages/sec<=10", "Pages/sec", 4, "10"},
        {"State != down", "State", 2, "down"},
        {"Queue < 5", "Queue", 3, "5"},
        {"Load > 3", "Load", 5, "3"},
        {"Name = web", "Name", 1, "web"},
        {"a<b = c", "a", 3, "b = c"},     // "<" comes before "=" in the order
        {"x = 1 = 2", "x", 1, "1"},       // the value ends at the next occurrence
        {"x >= 1 > 2", "x", 6, "1 > 2"},  // ">=" found first; its next occurrence is none
        {"no operator", "keep", 3, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The outputs start with recognisable values in each round. A text without an operator
        // must leave all three as they were, so a caller has to set them before the call.
        CKvcString name = "keep", value = "kept";
        int32_t op = 3;
        CWThreadCheckWmi::ParseCondition(c.text, name, op, value);
        EXPECT_EQ(c.name, name.str());
        EXPECT_EQ(c.op, op);
        EXPECT_EQ(c.value, value.str());
    }
}

TEST(WmiConditions, CompareValuesAsWholeNumbersOrTexts) {
    struct Case {
        const char* behaviour;
        int numeric;
        const char* value;
        int32_t op;
        const char* expected;
        int result;
    };
    // The operators have the same numbers as in ParseCondition. As numbers, the values count up to
    // their first character that is no digit, so 12.7 is 12 and "abc" is 0. The two large values
    // are multiples of 2^32: cut to 32 bits both would be 0, and 2^33 would wrongly compare as
    // below 1. Texts are compared without case, and an unknown operator is never fulfilled.
    const Case cases[] = {
        {"equal numbers", 1, "42", 1, "42", 1},
        {"12.7 counts as 12", 1, "12.7", 5, "12", 0},
        {"12.7 equals 12", 1, "12.7", 1, "12", 1},
        {"2^33 bytes above 2^32", 1, "8589934592", 5, "4294967296", 1},
        {"2^33 bytes not below 1", 1, "8589934592", 3, "1", 0},
        {"negative numbers", 1, " -5", 3, "-4", 1},
        {"no digits count as 0", 1, "abc", 1, "0", 1},
        {"texts equal without case", 0, "Running", 1, "running", 1},
        {"text >= for an equal text", 0, "abc", 6, "ABC", 1},
        {"text >= for a later text", 0, "abd", 6, "abc", 1},
        {"text < ", 0, "abc", 3, "abd", 1},
        {"text !=", 0, "up", 2, "down", 1},
        {"text <=", 0, "b", 4, "a", 0},
        {"unknown operator", 1, "1", 7, "1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(c.result, CWThreadCheckWmi::CompareValues(c.numeric, c.value, c.op, c.expected));
    }
}

TEST_F(WmiCheck, PerformanceCounterConditions) {
    // 5242880 kB are 5120 MB. 8388608 kB are 8589934592 bytes, one more than the limit in the
    // second case and too large for 32 bits.
    Put("proc/meminfo", "MemAvailable: 5242880 kB\nCommitted_AS: 8388608 kB\n");
    // Working Set is given in bytes: 204800 kB become 209715200 here, and the 1 kB of bigjob
    // becomes 1024.
    Process(100, "/usr/sbin/kvstwkrn", 204800);
    Process(101, "/usr/bin/bigjob", 1);
    struct Case {
        const char* behaviour;
        const char* list;
        int32_t state;
        const char* explanation;
    };
    // Items are parted by ";" and read object:instance:counter, an operator and a value; "::"
    // means no instance. An item that starts with "!" or has an empty object is skipped, and if
    // none remains the state is 8 with an empty text. One value out of range gives state 2 even
    // when other counters are not installed. The first case names the counters in the reverse of
    // their order in the list.
    const Case cases[] = {
        {"in range, in list order",
         "Process:kvstwkrn:Working Set > 1; Memory::Available MBytes>=5120", 1,
         "Performance Counters in range: [Available MBytes=5120, Working Set "
         "(kvstwkrn)=209715200]"},
        {"8 GiB of committed bytes compared in 64 bits", "Memory::Committed Bytes > 8589934591", 1,
         "Performance Counters in range: [Committed Bytes=8589934592]"},
        {"out of range before not installed",
         "Memory::Available MBytes<100; Foo::Bar=1; !Memory::Committed Bytes=0", 2,
         "Performance Counter value(s) out of range: [Available MBytes=5120]; Performance "
         "Counters not installed: [Bar]"},
        {"only not installed", "Memory::Cache Bytes>0", 8,
         "Performance Counters not installed: [Cache Bytes]"},
        {"nothing to check", "!Memory::Available MBytes>0; :x:y=1", 8, ""},
        {"a condition without an operator is named", "Memory::Available MBytes 5120", 8,
         "Performance Counter condition(s) without an operator: [Memory::Available MBytes "
         "5120]"},
        {"each instance of a counter is named",
         "Process:kvstwkrn:Working Set > 1; Process:bigjob:Working Set > 4096; "
         "Process:nginx:Working Set > 1",
         2,
         "Performance Counter value(s) out of range: [Working Set (bigjob)=1024]; Performance "
         "Counters not installed: [Working Set (nginx)]; Performance Counters in range: "
         "[Working Set (kvstwkrn)=209715200]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Node(TW_CHECK_PERFORMANCE_COUNTERS, "");
        node.Cfg.Function.Text7 = c.list;
        const Outcome out = Run(node);
        EXPECT_EQ(c.state, out.state);
        // The values are reported in the explanation; the data stays empty in each case.
        EXPECT_EQ("", out.data);
        EXPECT_EQ(c.explanation, out.explanation);
    }
}

TEST_F(WmiCheck, ApplicationFamilies) {
    Backend(
        "unit=nginx.service\tloaded\tactive\trunning\tA web server\n"
        "unit=cron.service\tloaded\tfailed\tfailed\tScheduler\n");
    Put("proc/meminfo", "MemAvailable: 5242880 kB\n");
    Put("proc/stat", "cpu 0 0 0 100 0 0 0 0 0 0\n");
    // In MB these are 200 for kvstwkrn and 1 for nginx, on either side of the limit of 100 used
    // below.
    Process(100, "/usr/sbin/kvstwkrn", 204800);
    Process(101, "/usr/sbin/nginx", 1024);
    struct Case {
        const char* behaviour;
        const char* services;
        const char* processes;
        const char* counters;
        int32_t state;
        const char* explanation;
    };
    // A process may carry limits as name<cpu:memory>, and an empty or non-numeric part sets no
    // limit. Memory is shown just for a process with a memory limit, so the first case prints
    // "nginx (1MB)" but a bare "kvstwkrn"; the limit of one must not carry over to the next. What
    // follows "<" in a service's name is dropped. When something fails, the explanation leaves out
    // what is in order. Counters alone are not enough: without a service or process the state is
    // 8.
    const Case cases[] = {
        {"all running, a process without limits after one with", "nginx<ignored>",
         "nginx<:100>, kvstwkrn", "Memory::Available MBytes>1", 1,
         "Service(s) running: [nginx]; Process(es) running: [kvstwkrn, nginx (1MB)]; Perf. "
         "Counters in range: [Available MBytes=5120]"},
        {"a service and a process not running", "cron, nginx", "sshd, kvstwkrn", "", 2,
         "Service(s) not running: [cron]; Process(es) not running: [sshd]"},
        {"too much memory", "", "kvstwkrn<:100>", "", 2,
         "Process(es) consume too much memory: [kvstwkrn (200MB)]"},
        {"a counter out of range", "nginx", "", "Memory::Available MBytes<1", 2,
         "Perf. Counter value(s) out of range: [Available MBytes=5120]"},
        {"not installed", "absent", "kvstwkrn", "Foo::Bar>1", 8,
         "Service(s) not installed: [absent]; Perf. Counters not installed: [Bar]"},
        {"only counters, all in range", "", "", "Memory::Available MBytes>1", 8,
         "No Service or Process to check."},
        {"a counter condition without an operator", "nginx", "", "Memory::Available MBytes", 8,
         "Perf. Counter condition(s) without an operator: [Memory::Available MBytes]"},
        {"a CPU limit not numeric is no limit", "", "kvstwkrn<x:>", "", 1,
         "Process(es) running: [kvstwkrn]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // One of the application types beyond the first; the CPU test below uses
        // TW_CHECK_ANTIVIRUS itself. Both read the processes from Text9, and here the services
        // come from Text8 and the counters from Text10.
        CTwNode node = Node(TW_CHECK_ANTIVIRUS + 3, "");
        node.Cfg.Function.Text8 = c.services;
        node.Cfg.Function.Text9 = c.processes;
        node.Cfg.Function.Text10 = c.counters;
        const Outcome out = Run(node);
        EXPECT_EQ(c.state, out.state);
        EXPECT_EQ(c.explanation, out.explanation);
    }
}

TEST_F(WmiCheck, AProcessCpuLimitUsesTheWindow) {
    // The window is the gain from 1000 to 2000 ticks in the swapped text. The CPU time of the
    // process does not change meanwhile, so its share is 0 of 1000, or 0%.
    Put("proc/stat", "cpu 0 0 0 1000 0 0 0 0 0 0\ncpu0 0 0 0 1000 0 0 0 0 0 0\n");
    Process(100, "/usr/sbin/kvstwkrn", 1024);
    // Set up after the first sample is written and before the check runs, since it acts on the
    // first reading of the file.
    SwapAfterFirstRead swap(m_root / "proc/stat",
                            "cpu 0 0 0 2000 0 0 0 0 0 0\ncpu0 0 0 0 2000 0 0 0 0 0 0\n");
    CTwNode node = Node(TW_CHECK_ANTIVIRUS, "");
    // At most 50% CPU and 10 MB: 0% and 1 MB are within both. As both limits are set, the
    // explanation shows both figures.
    node.Cfg.Function.Text9 = "kvstwkrn<50:10>";
    const Outcome out = Run(node);
    EXPECT_EQ(1, out.state);
    EXPECT_EQ("Process(es) running: [kvstwkrn (0%) (1MB)]", out.explanation);
}

}  // namespace

namespace {

// The thread of the kind as the dispatcher drives it.
class WmiThreadTest : public checktest::CheckThreadTest {
protected:
    // The folder comes before the variable that holds its path. Unlike the fixture above, this one
    // has no thread of its own: the test makes one through the factory of the kind.
    tw::test::TempFolder m_root{"wmithread"};
    tw::test::ScopedEnv m_rootVariable{"TARROWIND_WMI_ROOT", m_root.Path()};
};

TEST_F(WmiThreadTest, TheKindsThreadAnswersAHandedOffCheck) {
    fs::create_directories(m_root / "proc");
    // 4096000 kB / 1024 = 4000 MB, exactly the minimum asked for below, which is still enough.
    tw::test::WriteAll(m_root / "proc/meminfo", "MemAvailable: 4096000 kB\n");
    // Goes through the kind's factory instead of the constructor, so the test also covers which
    // class the kind stands for.
    const CheckThreadFactory create = KernelCheckKindFactory(CheckThreadKind::Wmi);
    ASSERT_NE(nullptr, create);
    std::unique_ptr<CWThread> created = create(0, "CWThreadCheckWmi000");
    // The factory returns the base class, but the library path can be set on the derived one. The
    // cast fails with null if the kind makes another class.
    auto* thread = dynamic_cast<CWThreadCheckWmi*>(created.get());
    ASSERT_NE(nullptr, thread);
    // Set before the thread is started, so that it is not changed while the thread may be reading
    // it.
    thread->SetWmiLibraryPath(TW_KVSTWWMI_PATH);
    StartThread(*thread);
    CTwNode node = MakeCheck(7, TW_CHECK_MEMORY_USAGE);
    node.Cfg.Function.Text5 = "localhost";
    node.Cfg.Function.Text6 = "0";
    node.Cfg.Function.Text7 = "4000";
    const std::unique_ptr<CTwNode> result = HandOff(*thread, node);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(1, result->Srvc.Result.Result);
    EXPECT_EQ("4000", result->Srvc.Result.Data.str());
    EXPECT_EQ("Available memory=[4000 MB], minimum required=[4000 MB]",
              result->Srvc.Result.Explanation.str());
    // Ends the running thread before the pointer that owns it goes out of scope.
    EXPECT_EQ(0, thread->Stop(checktest::kLongWaitMs));
}

}  // namespace

namespace {

TEST_F(WmiCheck, PrintersOfAPrivateCupsServer) {
    tw::test::CupsServer cups;
    std::string why;
    if (!cups.Start(why)) {
        tw::test::MissingPeer(why);
        GTEST_SKIP() << why;
    }
    // Takes the place of the fixture's address, which leads nowhere, for the checks that follow.
    tw::test::ScopedEnv server("CUPS_SERVER", cups.Address());
    ASSERT_TRUE(cups.AddPrinter("p1"));
    CTwNode node = Node(TW_CHECK_PRINTER, "");
    // The node keeps its printer name for several runs; since Run works on a copy, no result of an
    // earlier run shows in a later one.
    node.Cfg.Function.Text7 = "p1";
    Outcome out = Run(node);
    EXPECT_EQ(1, out.state);
    // The data is the printer's state number, a comma and its message. An idle printer without a
    // message therefore ends in the bare comma.
    EXPECT_EQ("3,", out.data) << "idle";
    EXPECT_EQ("Printer is up ()", out.explanation);

    // The reason given here must come back unchanged in the data and the explanation, and state 5
    // makes the check fail.
    ASSERT_TRUE(cups.DisablePrinter("p1", "paper jam"));
    out = Run(node);
    EXPECT_EQ(2, out.state);
    EXPECT_EQ("5,paper jam", out.data);
    EXPECT_EQ("Printer is down (paper jam)", out.explanation);

    // A name is taken whole: "p1;reboot" is a printer that does not exist, not p1 with something
    // after it.
    for (const char* name : {"p2", "p1;reboot"}) {
        SCOPED_TRACE(name);
        node.Cfg.Function.Text7 = name;
        out = Run(node);
        EXPECT_EQ(8, out.state);
        EXPECT_EQ("Unable to find printer", out.explanation);
    }

    // A port where no print server listens: the printer may well be there.
    tw::test::ScopedEnv gone("CUPS_SERVER",
                             "127.0.0.1:" + std::to_string(tw::test::FreeLoopbackPort()));
    // The same printer as before, now with no server to ask. The explanation must not claim that
    // the printer is missing.
    node.Cfg.Function.Text7 = "p1";
    out = Run(node);
    EXPECT_EQ(8, out.state);
    EXPECT_EQ("", out.data);
    EXPECT_EQ("Unable to check printer [p1]; the print server cannot be reached", out.explanation);
}

// Queues configured otherwise: classes, a queue turning jobs away, and queues of a second
// server that send their jobs on to the first over IPP.
TEST_F(WmiCheck, PrinterClassesAndRemoteQueuesOfCups) {
    tw::test::CupsServer first, second;
    std::string why;
    // The second server is not tried when the first fails, so the reason in the text is that of
    // the server that did not start.
    if (!first.Start(why) || !second.Start(why)) {
        tw::test::MissingPeer(why);
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(first.AddPrinter("p1"));
    ASSERT_TRUE(first.AddPrinter("p2"));
    // Each class has a single member. Stopping c2 must change the state of the class but not of
    // p2, and p3 keeps accepting checks as idle while it turns jobs away.
    ASSERT_TRUE(first.AddToClass("p1", "c1"));
    ASSERT_TRUE(first.AddToClass("p2", "c2"));
    ASSERT_TRUE(first.DisablePrinter("c2", "class closed"));
    ASSERT_TRUE(first.AddPrinter("p3"));
    ASSERT_TRUE(first.RejectJobs("p3", "no more jobs"));
    // Both queues on the second server send to the same idle printer on the first. Holding r2
    // shows that the state reported is that of the queue asked, not of the printer behind it.
    const std::string remote = "ipp://" + first.Address() + "/printers/p1";
    ASSERT_TRUE(second.AddPrinterAt("r1", remote));
    ASSERT_TRUE(second.AddPrinterAt("r2", remote));
    ASSERT_TRUE(second.DisablePrinter("r2", "remote queue held"));
    struct Case {
        const char* behaviour;
        // A reference, because the two running servers belong to the test and the table just
        // points at the one to ask.
        const tw::test::CupsServer& server;
        const char* printer;
        int32_t state;
        const char* data;
        const char* explanation;
    };
    const Case cases[] = {
        {"a class of an idle printer", first, "c1", 1, "3,", "Printer is up ()"},
        {"a stopped class", first, "c2", 2, "5,class closed", "Printer is down (class closed)"},
        {"a member of a stopped class", first, "p2", 1, "3,", "Printer is up ()"},
        // Turning jobs away is no state of the printer: it is idle, and says why.
        {"a printer rejecting jobs", first, "p3", 1, "3,no more jobs",
         "Printer is up (no more jobs)"},
        {"a queue of another server", second, "r1", 1, "3,", "Printer is up ()"},
        {"a stopped queue of another server", second, "r2", 2, "5,remote queue held",
         "Printer is down (remote queue held)"},
        {"a class asked on the other server", second, "c1", 8, "", "Unable to find printer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Chooses the server for this case alone. Class c1 exists on the first server, so asking
        // the second for it must find nothing.
        tw::test::ScopedEnv server("CUPS_SERVER", c.server.Address());
        CTwNode node = Node(TW_CHECK_PRINTER, "");
        node.Cfg.Function.Text7 = c.printer;
        const Outcome out = Run(node);
        EXPECT_EQ(c.state, out.state);
        EXPECT_EQ(c.data, out.data);
        EXPECT_EQ(c.explanation, out.explanation);
    }
}

}  // namespace

namespace {

TEST_F(WmiCheck, CriteriaThatCannotBeUsedAreNotAMissingLog) {
    struct Case {
        const char* behaviour;
        const char* options;
        const char* log;
        const char* category;
        const char* user;
        const char* window;
        const char* explanation;
    };
    // One text covers category, user and time window, so the three cases that use it differ in
    // their input alone.
    const char* refused =
        "Unable to search LogFile [System]; the criteria cannot be used (category, user or time "
        "window)";
    // No journal exists in this fixture, yet the first three cases complain about the criteria:
    // these are judged before the log is opened. A usable category such as "daemon" gets past that
    // step and then meets the missing journal. The eighth option character switches on the time
    // window, so that case alone sets it.
    const Case cases[] = {
        {"an unknown facility", "010000000", "System", "nosuchfacility", "", "", refused},
        {"an unknown user", "010000000", "System", "", "no-such-user-tw", "", refused},
        {"a window that is no number", "010000010", "System", "", "", "ten", refused},
        {"a log that is none of this computer", "010000000", "Setup", "", "", "",
         "Unable to open LogFile"},
        {"no journal", "010000000", "System", "daemon", "", "", "Unable to open LogFile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Node(TW_CHECK_EVENT_LOG, c.options);
        node.Cfg.Function.Text7 = c.log;
        // Category, user and window go to Text9, Text11 and Text12; left empty, a field sets no
        // condition.
        node.Cfg.Function.Text9 = c.category;
        node.Cfg.Function.Text11 = c.user;
        node.Cfg.Function.Text12 = c.window;
        const Outcome out = Run(node);
        EXPECT_EQ(8, out.state);
        EXPECT_EQ("", out.data);
        EXPECT_EQ(c.explanation, out.explanation);
    }
}

TEST_F(WmiCheck, EventLogCriteriaKeepTheirBarsAndBackslashes) {
    if (!tw::test::HaveJournalRemote()) {
        tw::test::MissingPeer(tw::test::kJournalRemote);
        GTEST_SKIP() << tw::test::kJournalRemote << " missing";
    }
    // The journal lies below the fixture's root in the folder of its machine id, the layout in
    // which systemd keeps its logs.
    const std::string folder =
        m_root / (std::string("var/log/journal/") + tw::test::kJournalMachine);
    fs::create_directories(folder);
    // An empty text means that the journal was made; otherwise it is the reason, which the
    // assertion prints. The first message holds a single backslash and a single bar, and the two
    // events differ in priority and source, so each criterion below can single one out.
    ASSERT_EQ("",
              tw::test::MakeJournal(folder + "/system.journal", m_root.Path(), std::time(nullptr),
                                    {{10,
                                      "MESSAGE=disk C:\\data | sector 7 failed\nPRIORITY=2\n"
                                      "SYSLOG_IDENTIFIER=smartd\nSYSLOG_FACILITY=3"},
                                     {20,
                                      "MESSAGE=backup done\nPRIORITY=6\nSYSLOG_IDENTIFIER=backup\n"
                                      "SYSLOG_FACILITY=3"}}));
    struct Case {
        const char* behaviour;
        const char* options;
        const char* source;
        const char* text;
        int32_t state;
        const char* data;
        const char* explanation;
    };
    // The second option character says whether the event is wanted. With 0 there, finding "sector
    // 7" is the failure and finding nothing a success; when the text is too short to have that
    // character, the event is wanted. The bar is no separator: "|" matches the first message and
    // "||" does not. With no criteria both events count, and a source narrows the search without
    // an option of its own.
    const Case cases[] = {
        {"a text with a bar and a backslash", "010000001", "", "C:\\data | sector", 1, "1",
         "Event found (1 events matched the criteria)"},
        {"errors of a source", "011000000", "smartd", "", 1, "1",
         "Event found (1 events matched the criteria)"},
        {"an event that must not occur", "000000001", "", "sector 7", 2, "1",
         "Event found (1 events matched the criteria)"},
        {"none found, none wanted", "000000001", "", "C:\\data || sector", 1, "0",
         "Event not found"},
        {"none found, one wanted", "010000001", "", "no such text", 2, "0", "Event not found"},
        {"an option text without option 1 wants the event", "0", "", "", 1, "2",
         "Event found (2 events matched the criteria)"},
        {"no options at all want it too", "", "backup", "", 1, "1",
         "Event found (1 events matched the criteria)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = Node(TW_CHECK_EVENT_LOG, c.options);
        node.Cfg.Function.Text7 = "System";
        // An empty source leaves events of both sources in the search, which the case with two
        // matches relies on.
        node.Cfg.Function.Text8 = c.source;
        node.Cfg.Function.Text13 = c.text;  // the text field, with option 8
        const Outcome out = Run(node);
        EXPECT_EQ(c.state, out.state);
        EXPECT_EQ(c.data, out.data);
        EXPECT_EQ(c.explanation, out.explanation);
    }
}

}  // namespace
