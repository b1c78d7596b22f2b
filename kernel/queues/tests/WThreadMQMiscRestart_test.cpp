// Service restarts and reboots of the miscellaneous actions queue: through the library's
// recording back end for the handlers' paths, and through systemctl over SSH on a private sshd
// for the whole way from request file to remote command. No test restarts a real unit or
// reboots this machine.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "config/TwScramble.h"
#include "kernel/queues/WThreadMQMisc.h"
#include "kernel/queues/tests/WThreadMQTestFixture.h"
#include "platform/clock/Clock.h"
#include "tests/support/SshdFixture.h"
#include "toolkits/probes/WmiProbe.h"
#include "toolkits/tests/FakeToolkitFactory.h"

namespace {

using mqtest::QueueFolderTest;

// Names a configuration file for the recording back end. UseRecording sets it, while the SSH tests
// leave it unset so that their requests go out over a real connection.
constexpr const char* kBackendVariable = "TARROWIND_WMI_TEST_BACKEND";

// Splits at newlines and drops them. A final newline adds no empty entry, so "a\nb\n" gives {"a",
// "b"} and empty text gives an empty vector, which is what a comparison with "no calls" needs.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The thread's life on the test thread, and its library's state.
class RestartThread : public CWThreadMQMisc {
public:
    // Calls the start hook directly instead of launching a thread, so the handlers a test calls
    // afterwards run synchronously and their files and log can be read as soon as they return.
    void Begin() { OnStart(); }
    void End() { OnStop(); }
    // Reads through m_pWmi without a null check, so it belongs after Begin. The stop test also
    // calls it after End and relies on the probe object still being there.
    CWmiProbe::State WmiState() const { return m_pWmi->GetState(); }
};

// Gives each test at most one live thread, built on the first Thread() call rather than in SetUp.
// That leaves a test time to write the back end's configuration and set the variable before the
// library can be loaded.
class RestartTest : public QueueFolderTest {
protected:
    void SetUp() override {
        QueueFolderTest::SetUp();
        // The value is copied into a string because the pointer getenv returns may not survive the
        // unsetenv or setenv calls that follow.
        const char* old = ::getenv(kBackendVariable);
        if (old != nullptr) m_savedBackend = old;
        ::unsetenv(kBackendVariable);
    }
    void TearDown() override {
        // The thread is stopped first, while the environment and the queue folder are still as the
        // test left them. With no thread built, this does nothing.
        EndThread();
        // An empty saved value stands for "was not set", so the variable is removed in that case
        // rather than set to an empty string.
        if (m_savedBackend.empty()) {
            ::unsetenv(kBackendVariable);
        } else {
            ::setenv(kBackendVariable, m_savedBackend.c_str(), 1);
        }
        QueueFolderTest::TearDown();
    }
    // Also used in the middle of a test: after the reset, the next Thread() call builds a new
    // object with new state.
    void EndThread() {
        if (m_thread) m_thread->End();
        m_thread.reset();
    }
    // The library path counts only for the call that builds the thread. Later calls return the
    // existing one and ignore the argument, so a test that wants another library must pass it
    // first.
    RestartThread& Thread(const std::string& library = TW_KVSTWWMI_PATH) {
        if (!m_thread) {
            m_thread = std::make_unique<RestartThread>();
            // Every setting is made before Begin, so that OnStart already finds the factory,
            // folder, clock, trace file and library path. The factory is passed by address and
            // must outlive the thread.
            m_thread->SetToolkitFactory(&m_factory);
            m_thread->SetQueueFolder(m_queue.c_str());
            m_thread->SetClock(m_clock);
            m_thread->SetTraceFile((m_dir + "/misc-trace.txt").c_str());
            m_thread->SetWmiLibraryPath(library.c_str());
            m_thread->Begin();
        }
        return *m_thread;
    }
    // The recording back end with these configuration lines; its log starts empty.
    void UseRecording(const std::string& lines) {
        // The path is the same on each call within a test; only the contents differ. The extra
        // lines follow the log line directly, so each brings its own newline.
        const std::string config = m_dir + "/wmi-backend.txt";
        mqtest::WriteAll(config, "log=" + m_dir + "/wmi-calls.log\n" + lines);
        // Without this, a later case in a loop would also see the calls of the cases before it.
        // Removing a file that does not exist only returns false, so the first call of a test is
        // fine too.
        std::filesystem::remove(m_dir + "/wmi-calls.log");
        ::setenv(kBackendVariable, config.c_str(), 1);
    }
    std::vector<std::string> Recorded() const {
        return Lines(mqtest::ReadAll(m_dir + "/wmi-calls.log"));
    }
    // Runs one handler to its end, then loads the answer from the response file that belongs to
    // the request. The request must have been written before, and the handler must have written
    // its answer by the time it returns.
    CTwNotificationResponse Respond(CTwNotificationRequest& request, const std::string& file,
                                    const std::function<void(const CKvcString&)>& handle) {
        handle(file.c_str());
        CTwNotificationResponse response;
        response.Read(request.GetResponseFile().c_str());
        return response;
    }
    std::string TraceText() const { return mqtest::ReadAll(m_dir + "/misc-trace.txt"); }

    // Declared before m_thread, and therefore destroyed after it, as the thread holds this
    // object's address.
    FakeToolkitFactory m_factory;
    tw::platform::FakeClock m_clock;
    std::unique_ptr<RestartThread> m_thread;

private:
    std::string m_savedBackend;
};

// ---- Restart -----------------------------------------------------------------------------------

TEST_F(RestartTest, ServicesAreRestartedInOrderUntilTheFirstFailure) {
    // The calls are compared as a whole and in order, so an extra, missing or swapped library call
    // fails the case even when the response is right.
    struct Case {
        const char* behaviour;
        std::string backend;
        std::string account;
        std::string services;
        int32_t code;
        std::string error;
        std::vector<std::string> calls;
    };
    // In the first case "postgresql ;; nginx;" splits into two names and two empty entries. Each
    // name is trimmed, looked up with its own EnumServices and restarted as a .service unit. After
    // a failed restart nginx is not even looked up, yet Disconnect still follows; after a failed
    // Connect there is no Disconnect, since nothing was opened.
    const Case cases[] = {
        {"every listed service, empty entries skipped",
         "",
         "",
         "postgresql ;; nginx;",
         0,
         "",
         {"Connect db01 user=(none) password=(none)", "EnumServices db01",
          "RestartService db01 postgresql.service", "EnumServices db01",
          "RestartService db01 nginx.service", "Disconnect db01"}},
        {"the first failure ends the walk",
         "fail=RestartService postgresql.service\n",
         "admin",
         "postgresql;nginx",
         -1,
         kMQMiscRestartFailed,
         {"Connect db01 user=admin password=set", "EnumServices db01",
          "RestartService db01 postgresql.service", "Disconnect db01"}},
        {"a description names its unit",
         "service=nginx.service\tA high performance web server\n",
         "",
         "a HIGH performance web server",
         0,
         "",
         {"Connect db01 user=(none) password=(none)", "EnumServices db01",
          "RestartService db01 nginx.service", "Disconnect db01"}},
        {"computer not reached",
         "fail=Connect db01\n",
         "admin",
         "nginx",
         -1,
         kMQMiscRestartNoAccess,
         {"Connect db01 user=admin password=set"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        UseRecording(c.backend);
        EndThread();  // a fresh name cache for each case
        CTwRestartServiceNotificationRequest request;
        request.CreatorIsManager = 1;
        request.Computer = "db01";
        request.ServiceList = c.services.c_str();
        request.Account = c.account.c_str();
        // A case without an account sends an empty password, which the log shows as
        // password=(none). Otherwise the log says only password=set, so the password's text does
        // not have to appear in the expected calls.
        request.Password = TwScramblePassword(c.account.empty() ? "" : "Secret-7").c_str();
        ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
        // Thread() is called inside the lambda, so the new thread starts only after UseRecording
        // has prepared this case's configuration.
        CTwNotificationResponse response =
            Respond(request, request.GetRequestFile().str(),
                    [&](const CKvcString& path) { Thread().HandleRestartRequest(path); });
        EXPECT_EQ(c.code, response.ErrorCode);
        EXPECT_EQ(c.error, response.ErrorDescription.str());
        EXPECT_EQ("db01", response.Param8);
        // The list comes back exactly as it was sent, with its spaces and empty entries, not as
        // the cleaned names that were restarted.
        EXPECT_EQ(c.services, response.Param9.str());
        EXPECT_EQ(1, response.CreatorIsManager);
        EXPECT_EQ(c.calls, Recorded());
        // The request file is gone after failures as well as after successes, so a failed restart
        // does not leave its request in the queue.
        EXPECT_FALSE(std::filesystem::exists(request.GetRequestFile().str()));
    }
    EXPECT_EQ(std::string::npos, TraceText().find("Secret-7")) << "no password in the trace";
}

// Both requests go to the same thread, because the cache belongs to it. The entry is found by
// service name alone: the unit learned from db01 is used for db02, whose calls therefore have no
// EnumServices.
TEST_F(RestartTest, ANameFoundOnceIsAnsweredFromTheCache) {
    UseRecording("service=nginx.service\tWeb server\n");
    for (const char* computer : {"db01", "db02"}) {
        CTwRestartServiceNotificationRequest request;
        request.Computer = computer;
        request.ServiceList = "Web server";
        ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
        Thread().HandleRestartRequest(request.GetRequestFile());
    }
    const std::vector<std::string> expected = {"Connect db01 user=(none) password=(none)",
                                               "EnumServices db01",
                                               "RestartService db01 nginx.service",
                                               "Disconnect db01",
                                               "Connect db02 user=(none) password=(none)",
                                               "RestartService db02 nginx.service",
                                               "Disconnect db02"};
    EXPECT_EQ(expected, Recorded());
    // One entry serves both computers; a cache kept per computer would hold two.
    EXPECT_EQ(1, Thread().GetServiceNames().GetCount());
}

// ---- Reboot ------------------------------------------------------------------------------------

TEST_F(RestartTest, RebootAnswersWhetherTheShutdownWasStarted) {
    struct Case {
        const char* behaviour;
        std::string backend;
        int32_t code;
        std::string error;
        std::vector<std::string> calls;
    };
    // A refused reboot still ends with Disconnect, as the connection was open. A failed Connect
    // has its own error text and is the only call recorded.
    const Case cases[] = {
        {"started",
         "",
         0,
         "",
         {"Connect db02 user=admin password=set", "RebootComputer db02", "Disconnect db02"}},
        {"refused",
         "fail=RebootComputer db02\n",
         -1,
         kMQMiscRebootFailed,
         {"Connect db02 user=admin password=set", "RebootComputer db02", "Disconnect db02"}},
        {"computer not reached",
         "fail=Connect db02\n",
         -1,
         kMQMiscRebootNoAccess,
         {"Connect db02 user=admin password=set"}},
    };
    // Unlike the restart cases, these share one thread. The fail= lines of the second and third
    // cases must therefore take effect in a library that an earlier case has already used.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        UseRecording(c.backend);
        CTwRestartComputerNotificationRequest request;
        request.Computer = "db02";
        request.Account = "admin";
        request.Password = TwScramblePassword("Secret-8").c_str();
        ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
        CTwNotificationResponse response =
            Respond(request, request.GetRequestFile().str(),
                    [&](const CKvcString& path) { Thread().HandleRebootRequest(path); });
        EXPECT_EQ(c.code, response.ErrorCode);
        EXPECT_EQ(c.error, response.ErrorDescription.str());
        // The reboot answer carries the computer in Param10, whereas the restart answer uses
        // Param8.
        EXPECT_EQ("db02", response.Param10);
        EXPECT_EQ(c.calls, Recorded());
    }
}

// ---- The library's life ------------------------------------------------------------------------

TEST_F(RestartTest, ALibraryThatFailedToLoadIsNotTriedAgain) {
    // This first call fixes the bad path for the whole test. The folder does not exist, so loading
    // fails at the first request that needs the library.
    RestartThread& thread = Thread(m_dir + "/missing/libkvstwwmi.so");
    for (int i = 0; i < 2; ++i) {
        CTwRestartServiceNotificationRequest request;
        request.Computer = "db01";
        request.ServiceList = "nginx";
        ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
        CTwNotificationResponse response =
            Respond(request, request.GetRequestFile().str(),
                    [&](const CKvcString& path) { thread.HandleRestartRequest(path); });
        // The requester gets the same text as for a computer that cannot be reached; the real
        // cause is only looked for in the error log below.
        EXPECT_EQ(kMQMiscRestartNoAccess, response.ErrorDescription);
    }
    const std::string log = ErrorLog();
    const std::string line = "Service control library not loaded";
    const size_t first = log.find(line);
    // The second search starts one character past the first hit, so finding nothing there proves
    // that two requests produced exactly one line.
    ASSERT_NE(std::string::npos, first) << log;
    EXPECT_EQ(std::string::npos, log.find(line, first + 1)) << "one load attempt: " << log;
    EXPECT_EQ(CWmiProbe::State::Failed, thread.WmiState());
}

TEST_F(RestartTest, StopShutsTheLibraryDown) {
    UseRecording("");
    CTwRestartComputerNotificationRequest request;
    request.Computer = "db02";
    ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
    Thread().HandleRebootRequest(request.GetRequestFile());
    // Handling one request is enough to have the library loaded, which makes the change of state
    // after End meaningful.
    EXPECT_EQ(CWmiProbe::State::Loaded, Thread().WmiState());
    Thread().End();
    // After a stop the state is Failed, the same as after an unsuccessful load, and not a state of
    // its own.
    EXPECT_EQ(CWmiProbe::State::Failed, Thread().WmiState());
    // Drops the thread that was already ended, so that EndThread in TearDown finds none and does
    // not call End a second time.
    m_thread.reset();
}

TEST(WmiProbeTest, LoadFailsForEveryLibraryItCannotUse) {
    // Asks the dynamic linker which file printf comes from. That gives the full path of a library
    // that certainly exists and loads, but has none of the expected functions.
    Dl_info libc{};
    ASSERT_NE(0, ::dladdr(reinterpret_cast<void*>(&::printf), &libc));
    struct Case {
        const char* behaviour;
        std::string path;
        const char* reason;
    };
    // The cases fail at successive steps: the path check, opening the file, and looking up the
    // functions. The reason text shows which step was reached, since the return value is -1 for
    // all three.
    const Case cases[] = {
        {"relative path", "libkvstwwmi.so", "not absolute"},
        {"missing file", "/nonexistent/libkvstwwmi.so", "No such file"},
        {"no entry points", libc.dli_fname, "lacks an entry point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Each case needs its own probe, because a failed one stays failed.
        CWmiProbe probe;
        CKvcString error;
        EXPECT_EQ(-1, probe.Load(c.path.c_str(), "T", "", error));
        EXPECT_NE(std::string::npos, error.str().find(c.reason)) << error.c_str();
        EXPECT_EQ(CWmiProbe::State::Failed, probe.GetState());
        // A call after a failed load must return an error rather than go through a function
        // pointer that was not filled in.
        EXPECT_EQ(-1, probe.Connect("db01", "", ""));
        // This path is the working library, so the -1 can only come from the remembered failure.
        EXPECT_EQ(-1, probe.Load(TW_KVSTWWMI_PATH, "T", "", error)) << "never tried again";
    }
}

// ---- Through SSH -------------------------------------------------------------------------------

class RestartSshTest : public RestartTest {
protected:
    void SetUp() override {
        // The base class goes first because it clears the back end variable; with a value left
        // over from outside, requests could be recorded instead of sent to the server.
        RestartTest::SetUp();
        std::string why;
        if (!m_server.Start(why, true)) {
            // Under CI a server that does not start counts as a failure, so these tests cannot
            // drop out unnoticed. Elsewhere they are skipped with the reason. Both macros return
            // from SetUp, and the test body then does not run.
            if (tw::test::UnderCi()) FAIL() << why;
            GTEST_SKIP() << why;
        }
        const char* old = ::getenv("TARROWIND_KNOWN_HOSTS");
        m_savedKnownHosts = old != nullptr ? old : "";
        ::setenv("TARROWIND_KNOWN_HOSTS", m_server.KnownHostsFile().c_str(), 1);
    }
    void TearDown() override {
        if (m_savedKnownHosts.empty()) {
            ::unsetenv("TARROWIND_KNOWN_HOSTS");
        } else {
            ::setenv("TARROWIND_KNOWN_HOSTS", m_savedKnownHosts.c_str(), 1);
        }
        RestartTest::TearDown();
    }

    // Destroyed before the base class's members, but RestartTest::TearDown has already stopped the
    // thread by then, so the server outlasts its client.
    wmitest::SshServer m_server;
    std::string m_savedKnownHosts;
};

TEST_F(RestartSshTest, RequestsRunSystemctlOnTheRemoteComputerWithTheRequestsAccount) {
    // The lines have the layout of systemctl list-units: unit, load state, active state,
    // sub-state, then the description, which may contain spaces and runs to the end of the line.
    m_server.SetUnits(
        "nginx.service loaded active running A high performance web server\n"
        "cron.service loaded active running Regular background program processing daemon\n");
    m_server.SetFailingUnits("cron.service\n");

    CTwRestartServiceNotificationRequest restart;
    restart.Computer = m_server.Computer().c_str();
    // Three entries for three paths: a description that leads to nginx.service, a bare name that
    // becomes cron.service and fails, and a name that is not reached. The result is -1 although
    // nginx was restarted.
    restart.ServiceList = "A high performance web server;cron;postgresql";
    restart.Account = m_server.User().c_str();
    restart.Password = TwScramblePassword(m_server.Password()).c_str();
    ASSERT_EQ(1, restart.Write(m_queue.c_str(), 1));
    CTwNotificationResponse response =
        Respond(restart, restart.GetRequestFile().str(),
                [&](const CKvcString& path) { Thread().HandleRestartRequest(path); });
    EXPECT_EQ(-1, response.ErrorCode) << TraceText();
    EXPECT_EQ(kMQMiscRestartFailed, response.ErrorDescription);

    CTwRestartComputerNotificationRequest reboot;
    reboot.Computer = restart.Computer;
    reboot.Account = restart.Account;
    // The password is copied in its scrambled form, so it must not be scrambled again.
    reboot.Password = restart.Password;
    ASSERT_EQ(1, reboot.Write(m_queue.c_str(), 1));
    response = Respond(reboot, reboot.GetRequestFile().str(),
                       [&](const CKvcString& path) { Thread().HandleRebootRequest(path); });
    EXPECT_EQ(0, response.ErrorCode) << TraceText();
    EXPECT_EQ(m_server.Computer(), response.Param10.str());

    const std::string& user = m_server.User();
    // The server records a command as the user followed by its arguments, joined with "|". The
    // listing is expected twice because cron is not in the name cache after the first lookup.
    const std::string list =
        "|list-units|--type=service|--all|--plain|--no-legend|--no-pager|--full";
    // The "--" ends systemctl's options, so a unit name that begins with a dash would still be
    // read as a name.
    const std::vector<std::string> expected = {user + list, user + "|restart|--|nginx.service",
                                               user + list, user + "|restart|--|cron.service",
                                               user + "|reboot"};
    EXPECT_EQ(expected, m_server.Calls()) << "postgresql is not tried after cron failed";
    EXPECT_EQ(std::string::npos, TraceText().find(m_server.Password()));
}

TEST_F(RestartSshTest, AWrongPasswordIsTheServiceNotReached) {
    CTwRestartServiceNotificationRequest restart;
    restart.Computer = m_server.Computer().c_str();
    restart.ServiceList = "nginx";
    restart.Account = m_server.User().c_str();
    // The account is valid and only the password is wrong, so the failure comes from logging in
    // and not from an unknown user.
    restart.Password = TwScramblePassword("not-the-password").c_str();
    ASSERT_EQ(1, restart.Write(m_queue.c_str(), 1));
    CTwNotificationResponse response =
        Respond(restart, restart.GetRequestFile().str(),
                [&](const CKvcString& path) { Thread().HandleRestartRequest(path); });
    EXPECT_EQ(kMQMiscRestartNoAccess, response.ErrorDescription);
    // The login fails before any command is sent, so not even the unit listing appears among the
    // server's calls.
    EXPECT_TRUE(m_server.Calls().empty());
}

}  // namespace
