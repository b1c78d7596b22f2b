// The library through its exports, loaded as the kernel loads it: the recording back end, the
// local service manager when no bus answers, and systemctl over SSH on a private sshd.
#include "KvsTwWmi.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Probe.h"
#include "tests/support/CupsServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/SshdFixture.h"

namespace {

using wmitest::ReadFile;
using wmitest::WriteFile;

// The library's exports, bound by name from the built file.
struct Library {
    // Owned by this object and closed in the destructor. The function pointers below are valid
    // only as long as it is open.
    void* Module = nullptr;
    KvsTwWmiInitializeFn Initialize = nullptr;
    KvsTwWmiShutdownFn Shutdown = nullptr;
    KvsTwWmiConnectFn Connect = nullptr;
    KvsTwWmiDisconnectFn Disconnect = nullptr;
    KvsTwWmiRestartServiceFn RestartService = nullptr;
    KvsTwWmiRebootComputerFn RebootComputer = nullptr;
    KvsTwWmiEnumServicesFn EnumServices = nullptr;

    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test, and
    // RTLD_LOCAL keeps the library's symbols out of the look-up of libraries loaded later. A
    // missing export leaves its pointer null and gives false; Module stays set and is still closed
    // by the destructor.
    bool Open() {
        Module = ::dlopen(TW_KVSTWWMI_PATH, RTLD_NOW | RTLD_LOCAL);
        if (Module == nullptr) return false;
        Bind("Initialize", Initialize);
        Bind("Shutdown", Shutdown);
        Bind("Connect", Connect);
        Bind("Disconnect", Disconnect);
        Bind("RestartService", RestartService);
        Bind("RebootComputer", RebootComputer);
        Bind("EnumServices", EnumServices);
        return Initialize && Shutdown && Connect && Disconnect && RestartService &&
               RebootComputer && EnumServices;
    }
    ~Library() {
        if (Module != nullptr) ::dlclose(Module);
    }
    // The pointer type is taken from the member that is passed in, so the cast cannot differ from
    // the declaration. An unknown name gives null, which Open tests for all of them together.
    template <class Fn>
    void Bind(const char* name, Fn& fn) {
        fn = reinterpret_cast<Fn>(::dlsym(Module, name));
    }
};

// Collects what EnumServices passes to its callback, in the order of the calls. The lambda
// captures nothing, as it must to become a plain C function pointer, and reaches the vector
// through the context argument. The texts are copied, so nothing of the library's memory is kept.
// The result code goes to result, apart from the list, so that a test can check both.
std::vector<std::pair<std::string, std::string>> Units(const Library& lib, int32_t handle,
                                                       int32_t* result) {
    std::vector<std::pair<std::string, std::string>> units;
    *result = lib.EnumServices(
        handle,
        [](void* context, const char* name, const char* description) -> int32_t {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(context)->emplace_back(
                name, description);
            return 0;
        },
        &units);
    return units;
}

// A final line break adds no empty line, and an empty text gives an empty list. An expected list
// can therefore be compared with a file as it is.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A temporary folder, the library opened, and the library's environment variables set for the
// test and restored after it.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X in place, which is why it gets the
        // string's own buffer. Each test then has a folder to itself.
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-wmi-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        m_dir = pattern;
        // The variables are cleared before the library is loaded, so settings of the person or
        // machine that runs the tests cannot choose another back end, key or bus. A variable that
        // was unset is saved as nullopt, which differs from one set to "".
        for (const char* name : {kvstwwmi::kTestBackendVariable, kvstwwmi::kKnownHostsVariable,
                                 kvstwwmi::kIdentityVariable, "DBUS_SYSTEM_BUS_ADDRESS"}) {
            const char* old = ::getenv(name);
            m_saved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
            ::unsetenv(name);
        }
        ASSERT_TRUE(m_lib.Open()) << ::dlerror();
        // Each test starts with a valid handle that has no connection yet, and a trace in its own
        // folder.
        ASSERT_EQ(KVSTWWMI_OK,
                  m_lib.Initialize("TestThread", (m_dir + "/trace.txt").c_str(), &m_handle));
    }
    void TearDown() override {
        // Shutdown is null when the library could not be loaded; TearDown runs in that case too.
        // The handle is ended before the folder with its trace file is removed, and the library
        // itself is closed later, when m_lib is destroyed.
        if (m_lib.Shutdown != nullptr) m_lib.Shutdown(m_handle);
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // The overload with an error code does not throw, so a file that cannot be removed does
        // not fail a test that has passed.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    // The recording back end with a configuration of these lines (the log line comes first).
    void UseRecording(const std::string& lines) {
        // The log goes into the test's own folder, where Recorded reads it. The tests call this
        // before Connect.
        WriteFile(m_dir + "/backend.txt", "log=" + m_dir + "/calls.log\n" + lines);
        ::setenv(kvstwwmi::kTestBackendVariable, (m_dir + "/backend.txt").c_str(), 1);
    }
    std::vector<std::string> Recorded() const { return Lines(ReadFile(m_dir + "/calls.log")); }
    std::string TraceText() const { return ReadFile(m_dir + "/trace.txt"); }

    std::string m_dir;
    Library m_lib;
    int32_t m_handle = 0;

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// ---- Handles and the recording back end ----------------------------------------------------

TEST_F(LibraryTest, CallsNeedAKnownHandleAndAConnection) {
    // A number that was never handed out must be refused just as an ended handle is.
    EXPECT_EQ(KVSTWWMI_E_HANDLE, m_lib.Connect(m_handle + 1000, "", nullptr, nullptr));
    // Without a place to store the handle the caller could never end it, so a null pointer is
    // refused.
    EXPECT_EQ(KVSTWWMI_E_HANDLE, m_lib.Initialize("x", nullptr, nullptr));
    // A valid handle without a connection has a code of its own, so a caller can tell a missing
    // Connect from a wrong handle.
    EXPECT_EQ(KVSTWWMI_E_NOT_CONNECTED, m_lib.RestartService(m_handle, "nginx"));
    EXPECT_EQ(KVSTWWMI_E_NOT_CONNECTED, m_lib.RebootComputer(m_handle));
    int32_t second = 0;
    // The trace file is optional: a null path still gives a working handle, and one that differs
    // from the first.
    ASSERT_EQ(KVSTWWMI_OK, m_lib.Initialize("Other", nullptr, &second));
    EXPECT_NE(m_handle, second);
    EXPECT_EQ(KVSTWWMI_OK, m_lib.Shutdown(second));
    EXPECT_EQ(KVSTWWMI_E_HANDLE, m_lib.Shutdown(second)) << "a handle ends once";
}

TEST_F(LibraryTest, TheRecordingBackEndRecordsEveryCallAndFailsWhatItIsTold) {
    // A fail line names the call and the unit in its full form. A service line has the unit name
    // and its description, parted by a tab.
    UseRecording(
        "fail=RestartService broken.service\n"
        "service=nginx.service\tA high performance web server\n");
    ASSERT_EQ(KVSTWWMI_OK, m_lib.Connect(m_handle, "db01", "admin", "Secret-1"));
    EXPECT_EQ(KVSTWWMI_OK, m_lib.RestartService(m_handle, "nginx"));
    // "broken" reaches the back end as "broken.service", which is why the fail line above matches
    // it.
    EXPECT_EQ(KVSTWWMI_E_FAILED, m_lib.RestartService(m_handle, "broken"));
    int32_t result = -1;
    const auto units = Units(m_lib, m_handle, &result);
    EXPECT_EQ(KVSTWWMI_OK, result);
    ASSERT_EQ(1u, units.size());
    EXPECT_EQ("nginx.service", units[0].first);
    EXPECT_EQ("A high performance web server", units[0].second);
    EXPECT_EQ(KVSTWWMI_OK, m_lib.RebootComputer(m_handle));
    EXPECT_EQ(KVSTWWMI_OK, m_lib.Disconnect(m_handle));
    // Disconnect ends the connection but not the handle, so the answer is the one for a missing
    // connection and not the one for an unknown handle.
    EXPECT_EQ(KVSTWWMI_E_NOT_CONNECTED, m_lib.RebootComputer(m_handle));

    // The failed restart is in the log too, since calls are recorded whether they succeed or not.
    // The last RebootComputer is absent because it was refused before it reached the back end. Of
    // the password only the fact that there was one is written.
    const std::vector<std::string> expected = {"Connect db01 user=admin password=set",
                                               "RestartService db01 nginx.service",
                                               "RestartService db01 broken.service",
                                               "EnumServices db01",
                                               "RebootComputer db01",
                                               "Disconnect db01"};
    EXPECT_EQ(expected, Recorded());
    EXPECT_EQ(std::string::npos, TraceText().find("Secret-1")) << "no password in the trace";
}

TEST_F(LibraryTest, NamesThatAreNotUnitNamesNeverReachTheServiceManager) {
    UseRecording("");
    ASSERT_EQ(KVSTWWMI_OK, m_lib.Connect(m_handle, "db01", nullptr, nullptr));
    // The names cover a command separator, a substitution, a quote, something that looks like an
    // option, and an empty text. The last is refused too, although adding a suffix to it would
    // give ".service".
    for (const char* name : {"nginx; reboot", "$(reboot)", "a'b", "-H", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KVSTWWMI_E_ARGUMENT, m_lib.RestartService(m_handle, name));
    }
    EXPECT_EQ(KVSTWWMI_E_ARGUMENT, m_lib.RestartService(m_handle, nullptr));
    // The Connect line alone proves that the names were refused by the library itself and not by
    // the back end. A missing user or password is recorded as "(none)".
    const std::vector<std::string> expected = {"Connect db01 user=(none) password=(none)"};
    EXPECT_EQ(expected, Recorded());
}

TEST_F(LibraryTest, AComputerThatIsNoHostNameIsRefusedBeforeAnyConnection) {
    // Neither text can be a host name: the first holds a character with a meaning to a shell, the
    // second would be an option on an ssh command line.
    EXPECT_EQ(KVSTWWMI_E_ARGUMENT, m_lib.Connect(m_handle, "db01;reboot", nullptr, nullptr));
    EXPECT_EQ(KVSTWWMI_E_ARGUMENT, m_lib.Connect(m_handle, "-oProxyCommand=x", nullptr, nullptr));
}

TEST_F(LibraryTest, TheLocalServiceManagerIsReachedAtTheFirstServiceCall) {
    // A bus address where nothing listens stands for a computer without systemd.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + m_dir + "/no-bus").c_str(), 1);
    EXPECT_EQ(KVSTWWMI_E_NOT_CONNECTED, m_lib.RestartService(m_handle, "nginx"));
    // An empty name and "localhost" both mean this computer. Connect succeeds without a bus, and
    // the second call shows that a connected handle may be connected again without a Disconnect.
    EXPECT_EQ(KVSTWWMI_OK, m_lib.Connect(m_handle, "", nullptr, nullptr));
    EXPECT_EQ(KVSTWWMI_OK, m_lib.Connect(m_handle, "localhost", nullptr, nullptr));
    // The bus is opened only now, so its absence shows up as a connection error of the service
    // call. The reboot after it tries again and gets the same answer.
    EXPECT_EQ(KVSTWWMI_E_CONNECT, m_lib.RestartService(m_handle, "nginx"));
    EXPECT_EQ(KVSTWWMI_E_CONNECT, m_lib.RebootComputer(m_handle));
    EXPECT_NE(std::string::npos, TraceText().find("System bus not reached"));
}

// ---- systemctl over SSH ----------------------------------------------------------------------

class SshLibraryTest : public LibraryTest {
protected:
    void SetUp() override {
        // The base class comes first: it clears the key and known-hosts variables that are set
        // again below, and it creates the folder that the tests write to.
        LibraryTest::SetUp();
        // A fatal assertion in the base SetUp ends only that function, so the failure has to be
        // looked up here.
        if (HasFatalFailure()) return;
        std::string why;
        // SetUp runs on the finished object, so the virtual call reaches the answer of a derived
        // fixture.
        if (!m_server.Start(why, WantPasswordUser())) {
            if (tw::test::UnderCi()) FAIL() << why;
            GTEST_SKIP() << why;
        }
        ::setenv(kvstwwmi::kKnownHostsVariable, m_server.KnownHostsFile().c_str(), 1);
        ::setenv(kvstwwmi::kIdentityVariable, m_server.ClientKey().c_str(), 1);
    }
    // Overridden by the fixture whose tests log on with a password; the others use the client key
    // alone.
    virtual bool WantPasswordUser() const { return false; }

    // Destroyed after TearDown has run, so the library ends its session while the server is still
    // there.
    wmitest::SshServer m_server;
};

TEST_F(SshLibraryTest, RestartRebootAndUnitListRunSystemctlWithTheUnitAsOneArgument) {
    // One unit on each line in the form that systemctl prints without legend: four fields, then a
    // description that may contain blanks.
    m_server.SetUnits(
        "nginx.service loaded active running A high performance web server\n"
        "cron.service loaded active running Regular background program processing daemon\n");
    m_server.SetFailingUnits("broken.service\n");
    ASSERT_EQ(KVSTWWMI_OK, m_lib.Connect(m_handle, m_server.Computer().c_str(), "root", nullptr))
        << TraceText();
    EXPECT_EQ(KVSTWWMI_OK, m_lib.RestartService(m_handle, "nginx"));
    // The name really contains a backslash followed by x2d. A remote shell would drop an unquoted
    // backslash, so its presence in the recorded call shows that the name was quoted.
    EXPECT_EQ(KVSTWWMI_OK,
              m_lib.RestartService(m_handle, "systemd-fsck@dev-disk-by\\x2duuid-12.service"));
    EXPECT_EQ(KVSTWWMI_E_FAILED, m_lib.RestartService(m_handle, "broken"));
    // The name is refused on this side, which is why the recorded calls below have no entry for
    // it.
    EXPECT_EQ(KVSTWWMI_E_ARGUMENT, m_lib.RestartService(m_handle, "nginx;touch /tmp/x"));
    int32_t result = -1;
    const auto units = Units(m_lib, m_handle, &result);
    EXPECT_EQ(KVSTWWMI_OK, result);
    ASSERT_EQ(2u, units.size());
    // The second entry is checked to show that the order of the answer is kept and that the
    // description is passed on with its blanks.
    EXPECT_EQ("cron.service", units[1].first);
    EXPECT_EQ("Regular background program processing daemon", units[1].second);
    EXPECT_EQ(KVSTWWMI_OK, m_lib.RebootComputer(m_handle));
    EXPECT_EQ(KVSTWWMI_OK, m_lib.Disconnect(m_handle));

    // Each recorded line holds the account and then the arguments, parted by bars. A unit name
    // that the shell had split would show up as more than one field.
    const std::vector<std::string> expected = {
        "root|restart|--|nginx.service",
        "root|restart|--|systemd-fsck@dev-disk-by\\x2duuid-12.service",
        "root|restart|--|broken.service",
        "root|list-units|--type=service|--all|--plain|--no-legend|--no-pager|--full",
        "root|reboot"};
    EXPECT_EQ(expected, m_server.Calls());
    EXPECT_NE(std::string::npos, TraceText().find("Job for broken.service failed."))
        << "the remote error is traced";
}

TEST_F(SshLibraryTest, TheStateOfAnotherComputerComesFromFixedCommands) {
    // The class is used directly here and not through the library's exports, with a trace file of
    // its own beside the library's.
    kvstwwmi::Probe probe("T", m_dir + "/probe-trace.txt");
    // The account as the log-on rules give it: the user part logs on.
    ASSERT_EQ(KVSTWWMI_OK, probe.Connect(m_server.Computer().c_str(), "CORP\\root", nullptr));
    int32_t value = 0;
    ASSERT_EQ(KVSTWWMI_OK, probe.GetAvailablePhysicalMemory(&value));
    EXPECT_GT(value, 0);
    int32_t running = 0;
    // The same process must be found by its plain name, by a name in other letters with an ".exe"
    // ending, and by a full path.
    for (const char* name : {"sshd", "SSHD.exe", "/usr/sbin/sshd"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(KVSTWWMI_OK, probe.GetProcessState(name, &running));
        EXPECT_EQ(1, running) << "the server serving the session";
    }
    ASSERT_EQ(KVSTWWMI_OK, probe.GetProcessState("no-such-program", &running));
    // A program that does not run is a successful answer of 0, not an error.
    EXPECT_EQ(0, running);
    int32_t percent = -1;
    EXPECT_EQ(KVSTWWMI_OK, probe.GetCpuUsage("CPU0", &percent));
    EXPECT_GE(percent, 0);
    // A processor that the computer does not have is an error and does not fall back to the total
    // load.
    EXPECT_EQ(KVSTWWMI_E_FAILED, probe.GetCpuUsage("CPU4096", &percent));
    int32_t allOk = 0;
    // The buffers are one byte larger than the length passed with them and start out zeroed, so
    // the texts end with a zero byte even when they fill the given length.
    char checked[512] = {}, disk[512] = {}, status[512] = {};
    EXPECT_EQ(KVSTWWMI_OK, probe.GetDisksState(false, &allOk, checked, disk, status, 511));
    char drives[2048] = {};
    EXPECT_EQ(KVSTWWMI_OK, probe.GetRemovableDrives(drives, 2047));

    struct Row {
        const char* instance;
        int32_t rc;
    };
    // A well-formed path that is no mount point is a failure found by asking the computer. A
    // quote, a semicolon or a relative path is refused as an argument, since the text would become
    // part of a remote command.
    const Row rows[] = {{"/", KVSTWWMI_OK},
                        {"/no-such-mount", KVSTWWMI_E_FAILED},
                        {"/tmp/a'b", KVSTWWMI_E_ARGUMENT},
                        {"/tmp;reboot", KVSTWWMI_E_ARGUMENT},
                        {"relative", KVSTWWMI_E_ARGUMENT}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.instance);
        int32_t numeric = 0;
        char text[64] = {};
        EXPECT_EQ(r.rc, probe.GetWmiPerfData("LogicalDisk", r.instance, "Free Megabytes", &numeric,
                                             text, 63));
    }
    int32_t active = -1, inactive = -1, total = -1;
    EXPECT_EQ(KVSTWWMI_OK, probe.GetTerminalServerSessions(&active, &inactive, &total))
        << "logind's sessions or utmp's";
    // The numbers depend on who is logged on to the machine, so only their relation can be
    // checked: the total is the sum of the other two.
    EXPECT_EQ(active + inactive, total);
    EXPECT_GE(active, 0);
    char name[512] = {}, state[512] = {};
    EXPECT_EQ(KVSTWWMI_E_FAILED, probe.GetServiceState("nginx", name, 511, state, 511))
        << "the stand-in knows no unit";
    // Only systemctl calls are recorded. The name was given its suffix before it was sent, and the
    // one entry shows that the other readings do not go through systemctl.
    EXPECT_EQ(std::vector<std::string>(
                  {"root|show|-p|LoadState|-p|ActiveState|-p|SubState|-p|Description|--|"
                   "nginx.service"}),
              m_server.Calls());
}

TEST_F(SshLibraryTest, AnAnswerLongerThanItsCapIsNoShorterAnswer) {
    std::string units;
    // The list is made just longer than 5 * 1024 * 1024 = 5242880 bytes, out of lines that are
    // each valid. A cut list would therefore parse without an error, and only the length gives it
    // away.
    for (int i = 0; units.size() <= 5 * 1024 * 1024; ++i) {
        units += "unit" + std::to_string(i) + ".service loaded active running A unit\n";
    }
    m_server.SetUnits(units);
    ASSERT_EQ(KVSTWWMI_OK, m_lib.Connect(m_handle, m_server.Computer().c_str(), "root", nullptr));
    int32_t result = -1;
    const auto listed = Units(m_lib, m_handle, &result);
    EXPECT_EQ(KVSTWWMI_E_FAILED, result);
    EXPECT_TRUE(listed.empty()) << "a cut list is not passed on as the whole one";
}

// The remote side's lpstat reaches the test's print server: a wrapper first on the sessions'
// PATH names it.
TEST_F(SshLibraryTest, PrintersOfAnotherComputerComeFromItsPrintServer) {
    tw::test::CupsServer cups;
    std::string why;
    if (!cups.Start(why)) {
        if (tw::test::UnderCi()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(cups.AddPrinter("p1"));
    ASSERT_TRUE(cups.AddPrinter("p2"));
    ASSERT_TRUE(cups.DisablePrinter("p2", "Paper jam; tray 2"));
    // Writes a small script that hands its arguments on unchanged to the real lpstat, with the
    // server's address in the environment. Writing it again moves the remote side to another print
    // server without a new connection. Mode 0755 is needed for the session to run it.
    auto pointAt = [this](const std::string& address) {
        WriteFile(m_server.Folder() + "/bin/lpstat",
                  "#!/bin/sh\nCUPS_SERVER=" + address + " exec /usr/bin/lpstat \"$@\"\n", 0755);
    };
    pointAt(cups.Address());
    kvstwwmi::Probe probe("T", m_dir + "/probe-trace.txt");
    ASSERT_EQ(KVSTWWMI_OK, probe.Connect(m_server.Computer().c_str(), "root", nullptr));
    struct Row {
        const char* printer;
        int32_t rc;
        int32_t up;
        int32_t code;
        const char* message;
    };
    // The reason given for p2 holds a blank and a semicolon and must arrive whole. A printer that
    // the server does not know is a failure, while a name with a semicolon or a quote is refused
    // as an argument.
    const Row rows[] = {{"p1", KVSTWWMI_OK, 1, 3, ""},
                        {"p2", KVSTWWMI_OK, 0, 5, "Paper jam; tray 2"},
                        {"no-such-printer", KVSTWWMI_E_FAILED, 0, 0, ""},
                        {"p1;reboot", KVSTWWMI_E_ARGUMENT, 0, 0, ""},
                        {"p1'x", KVSTWWMI_E_ARGUMENT, 0, 0, ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.printer);
        int32_t up = -1, code = -1;
        char text[256] = {};
        ASSERT_EQ(r.rc, probe.GetPrinterState(r.printer, &up, &code, text, 255));
        // The output values are compared only for the rows that succeed.
        if (r.rc != KVSTWWMI_OK) continue;
        EXPECT_EQ(r.up, up);
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.message, std::string(text));
    }
    // The port was free a moment ago, so no print server answers there. The printer p1 is the one
    // that was found above; only the server behind the wrapper has changed.
    pointAt("127.0.0.1:" + std::to_string(tw::test::FreeLoopbackPort()));
    int32_t up = -1, code = -1;
    char text[256] = {};
    EXPECT_EQ(KVSTWWMI_E_CONNECT, probe.GetPrinterState("p1", &up, &code, text, 255))
        << "a print server not reached is no unknown printer";
}

TEST_F(SshLibraryTest, AHostKeyThatIsNotKnownIsRefused) {
    struct Case {
        const char* behaviour;
        std::string knownHosts;  // "" for a file that does not exist
    };
    // The second case takes the server's right key but lists it for port 1: everything up to the
    // first blank, the host part, is replaced. The third keeps the right host and lists a
    // different key for it. Both must be refused as firmly as a missing file.
    const Case cases[] = {
        {"no known-hosts file", ""},
        {"host not listed", "[127.0.0.1]:1 " + m_server.KnownHostsLine("host").substr(
                                                   m_server.KnownHostsLine("host").find(' ') + 1)},
        {"another key listed for the host", m_server.KnownHostsLine("other_host")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::string file = m_dir + "/known_hosts";
        // Removed before each case so that the file of the case before cannot answer for it; for
        // the first case the file has to stay absent.
        std::filesystem::remove(file);
        if (!c.knownHosts.empty()) WriteFile(file, c.knownHosts);
        ::setenv(kvstwwmi::kKnownHostsVariable, file.c_str(), 1);
        EXPECT_EQ(KVSTWWMI_E_HOST_KEY,
                  m_lib.Connect(m_handle, m_server.Computer().c_str(), "root", nullptr));
        // A refused host key must leave the handle without a connection, so the call after it
        // cannot reach the computer.
        EXPECT_EQ(KVSTWWMI_E_NOT_CONNECTED, m_lib.RebootComputer(m_handle));
    }
    EXPECT_TRUE(m_server.Calls().empty()) << "no command ran";
}

TEST_F(SshLibraryTest, AClosedPortIsNotReached) {
    const std::string closed = "127.0.0.1:" + std::to_string(tw::test::FreeLoopbackPort());
    // A port where nothing listens has to be reported as not reached, and not as a refused key or
    // account.
    EXPECT_EQ(KVSTWWMI_E_CONNECT, m_lib.Connect(m_handle, closed.c_str(), "root", nullptr));
}

class SshPasswordLibraryTest : public SshLibraryTest {
protected:
    bool WantPasswordUser() const override { return true; }
};

TEST_F(SshPasswordLibraryTest, TheAccountLogsOnWithItsPasswordAndAWrongOneIsRefused) {
    const std::string computer = m_server.Computer();
    // The wrong password comes first: it shows that a failed log-on has its own code and that the
    // same handle can be connected afterwards.
    EXPECT_EQ(KVSTWWMI_E_AUTH,
              m_lib.Connect(m_handle, computer.c_str(), m_server.User().c_str(), "wrong"));
    ASSERT_EQ(KVSTWWMI_OK, m_lib.Connect(m_handle, computer.c_str(), m_server.User().c_str(),
                                         m_server.Password().c_str()))
        << TraceText();
    EXPECT_EQ(KVSTWWMI_OK, m_lib.RestartService(m_handle, "nginx"));
    // The recorded line starts with the account, which shows that the command ran as the user who
    // logged on and not as root.
    const std::vector<std::string> expected = {m_server.User() + "|restart|--|nginx.service"};
    EXPECT_EQ(expected, m_server.Calls());
    // The trace now covers a refused and a successful log-on as well as a command, and the
    // password may not appear in any of them.
    EXPECT_EQ(std::string::npos, TraceText().find(m_server.Password())) << "no password traced";
}

}  // namespace
