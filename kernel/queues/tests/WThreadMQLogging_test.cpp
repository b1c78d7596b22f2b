/*
 * Drives the logging thread through its queue folder and checks what comes out: lines in the text
 * log, rows in the log and statistics databases, syslog messages on local sockets and the system
 * messages it posts. A test adjusts the settings, starts a thread, writes request files and calls
 * the timer once for each pass, so all the work happens on the test thread in a known order. The
 * start copies the settings, so changes made later have to be handed over again. Only one test
 * runs the real loop, to check how a stop ends its wait. The time zone and the fake clock are
 * fixed first because the clean-up cut-off depends on local time.
 */
#include "kernel/queues/WThreadMQLogging.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/TwCfgSchema.h"
#include "config/TwCfgStoreSqlite.h"
#include "config/TwIPC.h"
#include "config/TwNode.h"
#include "config/TwNotification.h"
#include "config/tests/TwCfgTestFixture.h"
#include "foundation/KvcProfile.h"
#include "foundation/KvcRegistry.h"
#include "kernel/queues/StatsWriter.h"
#include "kernel/queues/tests/StatsWriterTestFixture.h"
#include "platform/clock/Clock.h"

namespace fs = std::filesystem;
using statstest::Query;
using statstest::Rows;

namespace {

// A file that is missing or cannot be opened reads as an empty string, just like an empty file.
// Tests that care about the difference check the existence separately.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces any earlier content. The temporary stream is closed at the end of the statement, so the
// text is on disk before a thread looks at it.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// TZ for the lifetime of the object.
class ScopedZone {
public:
    // The member sets TZ before the constructor body runs, so tzset already reads the new zone.
    explicit ScopedZone(const char* zone) : m_env("TZ", zone) { ::tzset(); }
    ~ScopedZone() { ::tzset(); }

private:
    twcfgtest::ScopedEnv m_env;
};

// Seconds since the epoch for a local time in the current TZ. In Europe/Berlin, Local(2024, 5, 15,
// 12, 0, 0) is 10:00 UTC, that is 1715767200, the time used by the text log entries.
time_t Local(int year, int month, int day, int hour, int minute, int second) {
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime find out whether summer time applies. The tests need both: 1 February is one
    // hour ahead of UTC in Berlin, 15 May two.
    local.tm_isdst = -1;
    return mktime(&local);
}

// The logging thread driven from the test thread: no loop, the handlers called directly.
class TestLoggingThread : public CWThreadMQLogging {
public:
    using CWThreadMQLogging::CWThreadMQLogging;
    // Ends a thread the test left running. At this point the object is still a TestLoggingThread,
    // so messages posted during the stop still land in posted.
    ~TestLoggingThread() override {
        if (m_begun) End();
    }

    // Follows the order of a real start: clock and state first, then OnStart, then the settings.
    // With a null pointer the thread is started but gets no settings.
    void Begin(tw::platform::Clock& clock, const CTwGlobalSettings2Thread* settings) {
        SetClock(clock);
        SetState(STARTED);
        OnStart();
        m_begun = true;
        if (settings != nullptr) Settings(*settings);
    }
    void Settings(const CTwGlobalSettings2Thread& settings) {
        // The thread gets a copy of its own, so a test may go on changing m_settings without
        // touching a running thread.
        OnGlobalSettings(std::make_unique<CTwGlobalSettings2Thread>(settings));
    }
    void Timer() { OnTimer(0); }
    void End() {
        // Cleared first, so that the destructor does not stop the thread a second time after a
        // test has called End itself.
        m_begun = false;
        SetState(STOPPENDING);
        OnStop();
        SetState(STOPPED);
    }
    // Null for a check the thread holds no state for, so tests assert the pointer before they use
    // it.
    const CTwNodeSrvcStatsReport* State(int32_t id) const { return FindCheckState(id); }
    int ExportGood() const { return IsExportGood(); }

    // Keeps the messages in the order they were posted instead of sending them on. Tests count
    // them and compare their beginnings.
    void PostSystemMessage(const char* text) override { posted.push_back(text); }
    std::vector<std::string> posted;

private:
    bool m_begun = false;
};

// The logging thread on its own loop and clock; the timer only counts its ticks.
class LoopLoggingThread : public CWThreadMQLogging {
public:
    using CWThreadMQLogging::CWThreadMQLogging;
    // The loop has to be over before this part of the object goes, because the running thread
    // still uses the OnTimer override and ticks.
    ~LoopLoggingThread() override {
        Stop(0);
        WaitForExit(60000);
    }
    void PostSystemMessage(const char*) override {}
    // Atomic because the loop counts on its own thread while the test reads from another.
    std::atomic<int> ticks{0};

protected:
    int OnTimer(int value) override {
        ++ticks;
        return CWThreadMQLogging::OnTimer(value);
    }
};

class WThreadMQLoggingTest : public twcfgtest::CfgFixture {
protected:
    void SetUp() override {
        CfgFixture::SetUp();
        // m_root is joined to the names without a separator, here and below, so it has to end in
        // one.
        for (const char* folder : {"Sys/Not", "Sys/Res", "Logs"})
            fs::create_directories(m_root + folder);
        // The zone comes before the clock because Local converts with the TZ in force at the time
        // of the call.
        m_zone.emplace("Europe/Berlin");
        m_clock.SetNow(Local(2024, 5, 15, 12, 0, 0));
        m_queue = m_root + "Sys/Not";
        m_statsFile = m_root + "Logs/Stats.mdb";
        // The same database as in the report settings below, with the root written out. The tests
        // query through this text, while the thread has to resolve the placeholder and the
        // backslash by itself.
        m_statsText = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + m_statsFile;

        CTwLogSettings& log = m_settings.LogSettings;
        log.Enabled = 1;
        log.TextLogFolder = "<TARROWROOT>Logs";
        log.Separator = ";";
        // The smallest limit, so that a file of 2048 characters counts as full in the rotation
        // test.
        log.MaxSizeKB = 1;
        log.KeepOldLogs = 1;
        CTwReportSettings& report = m_settings.ReportSettings;
        report.Enabled = 1;
        report.DbConnection =
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<TARROWROOT>Logs\\Stats.mdb";
        // The report settings exist twice: the thread is handed m_settings, while the number of
        // months to keep is set only in this configuration record. Changing one does not change
        // the other.
        SetReportSettings(report.DbConnection.c_str(), 12);
    }

    void TearDown() override {
        // The thread goes first, since its stop may still write logs and rows and needs the
        // folders and the zone for that.
        m_thread.reset();
        m_zone.reset();
        CfgFixture::TearDown();
    }

    // Writes the record anew under the same number, replacing the one from SetUp. Callers do this
    // before Start.
    void SetReportSettings(const char* connection, int32_t monthsToKeep) {
        auto record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Report, 1);
        ASSERT_TRUE(record->SetNumber(TwReportProp::Enabled, 1));
        ASSERT_TRUE(record->SetText(TwReportProp::DbConnection, connection));
        ASSERT_TRUE(record->SetNumber(TwReportProp::MonthsToKeep, monthsToKeep));
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::Report, *record));
    }

    // Stores a number under the statistics key of the registry, creating the key if needed. The
    // tests set it before the thread starts.
    static void SetStatsValue(const char* name, int32_t value) {
        ASSERT_EQ(1, KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwStatsKey, 1));
        ASSERT_EQ(0, KvcRegWriteDword(HKEY_LOCAL_MACHINE, kTwStatsKey, name, value, 1));
    }

    // Acts as the Manager after a change to the configuration. PutNode alone only stores a node;
    // it is the moved stamp that makes the next timer pass reload the tree.
    void MoveConfigStamp() {
        CTwIPC manager(m_root.c_str(), "Manager", &m_clock);
        ASSERT_EQ(0, manager.SetUpdateStamps(1, 0));
    }

    // Pass 1 to start as after a kernel that died, 0 for a fresh start. The assignment builds the
    // new thread before it destroys the old one, so tests with several rounds reset m_thread
    // first. The returned reference is valid only until that reset.
    TestLoggingThread& Start(int restart = 0) {
        m_thread = std::make_unique<TestLoggingThread>(restart);
        m_thread->Begin(m_clock, &m_settings);
        return *m_thread;
    }

    // A request under a name of its own, so that the order of the names is known.
    void RequestNamed(TwRequestType type, const std::string& entry, const std::string& name) {
        // Meant for report and graph requests only: any type other than TW_REQ_GRAPH is written as
        // a report.
        CTwStatsReportNotificationRequest report;
        CTwStatsGraphNotificationRequest graph;
        CTwLogANotificationRequest* request =
            type == TW_REQ_GRAPH ? static_cast<CTwLogANotificationRequest*>(&graph) : &report;
        request->Entry = entry.c_str();
        ASSERT_EQ(1, request->Write(m_queue.c_str(), 1));
        // Write picks the name itself, so the file is renamed afterwards. No pass can come
        // between, as the thread runs only when the test calls it.
        fs::rename(request->GetRequestFile().c_str(), m_queue + "/" + name);
    }

    void Request(TwRequestType type, const std::string& entry) {
        CTwLogANotificationRequest loga;
        CTwLogSNotificationRequest logs;
        CTwStatsReportNotificationRequest report;
        CTwStatsGraphNotificationRequest graph;
        // The pointer to the common base selects one of the four objects; a type not listed ends
        // up as a LOGA request. The casts give the branches of the conditional a common type.
        CTwLogANotificationRequest* request =
            type == TW_REQ_LOGS     ? &logs
            : type == TW_REQ_REPORT ? static_cast<CTwLogANotificationRequest*>(&report)
            : type == TW_REQ_GRAPH  ? &graph
                                    : &loga;
        request->Entry = entry.c_str();
        ASSERT_EQ(1, request->Write(m_queue.c_str(), 1));
    }

    size_t Queued(const char* prefix) const {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(m_queue)) {
            // Position 0 as the start of rfind makes this a test for the beginning of the name
            // only.
            if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
        }
        return count;
    }

    std::string Log() const { return ReadFile(m_root + "Logs/Log.txt"); }
    size_t AssertionRecords() const {
        const std::string text = Assertions();
        size_t count = 0;
        // Searches on from one past the last hit, so each record is counted once however many
        // stand in the text.
        for (size_t at = text.find("ASSERTION"); at != std::string::npos;
             at = text.find("ASSERTION", at + 1)) {
            ++count;
        }
        return count;
    }

    // Optional because the zone must start in SetUp and end in TearDown, after the thread but
    // before the base class clean-up.
    std::optional<ScopedZone> m_zone;
    tw::platform::FakeClock m_clock;
    CTwGlobalSettings2Thread m_settings;
    std::string m_queue;
    std::string m_statsFile;
    std::string m_statsText;
    std::unique_ptr<TestLoggingThread> m_thread;
};

// ---- Text log -----------------------------------------------------------------------------------

TEST_F(WThreadMQLoggingTest, TextLogStartsWithItsHeaderAndJoinsFieldsBySeparator) {
    // Each round removes the log first, because the header is written only when a log is begun,
    // and the second separator needs a header of its own.
    for (const char* separator : {";", "\t"}) {
        SCOPED_TRACE(separator[0] == '\t' ? "TAB" : separator);
        fs::remove(m_root + "Logs/Log.txt");
        m_settings.LogSettings.Separator = separator;
        TestLoggingThread& thread = Start();
        Request(TW_REQ_LOGA,
                "1715767200|05/15/2024 12:00:00|7|Ping|10|ICMP Ping|1|Success|3 ms|Reply");
        // An entry has ten fields divided by bars. The ninth is empty here, and the tenth contains
        // a bar itself, which must not split it any further.
        Request(
            TW_REQ_LOGA,
            "1715767260|05/15/2024 12:01:00|7|Ping|10|ICMP Ping|3|Failure||Timed out | no reply");
        thread.Timer();
        const std::string s = separator;
        EXPECT_EQ("Time" + s + "Time String" + s + "CheckID" + s + "Check" + s + "TypeID" + s +
                      "Type" + s + "ResultID" + s + "Result" + s + "Data" + s + "Explanation\n",
                  CTwTextLog::Header(separator).str());
        const std::string log = Log();
        EXPECT_EQ(0u, log.find(CTwTextLog::Header(separator).str()));
        EXPECT_NE(std::string::npos, log.find("1715767200" + s + "05/15/2024 12:00:00" + s + "7" +
                                              s + "Ping" + s + "10" + s + "ICMP Ping" + s + "1" +
                                              s + "Success" + s + "3 ms" + s + "Reply\n"))
            << log;
        // The empty data field leaves two separators in a row, and the bar in the explanation
        // stays a bar whatever the separator is.
        EXPECT_NE(std::string::npos, log.find(s + "Failure" + s + s + "Timed out | no reply\n"))
            << log;
        EXPECT_EQ(0u, Queued("LOGA"));
        m_thread.reset();
    }
}

TEST_F(WThreadMQLoggingTest, TheTextLogOfARunIsInTimeOrder) {
    TestLoggingThread& thread = Start();
    std::vector<std::string> times;
    // All eight requests wait in the queue before the single pass, so the order of the lines is
    // the thread's doing. The count has to stay below ten, as the index supplies the last digit of
    // the seconds.
    for (int i = 0; i < 8; ++i) {
        const std::string time = std::to_string(1715767200 + i);
        times.push_back(time);
        Request(TW_REQ_LOGA, time + "|05/15/2024 12:00:0" + std::to_string(i) +
                                 "|7|Ping|10|ICMP Ping|1|Success|3 ms|Reply");
    }
    thread.Timer();
    std::istringstream lines(Log());
    std::string line;
    std::getline(lines, line);  // the header
    std::vector<std::string> logged;
    while (std::getline(lines, line)) logged.push_back(line.substr(0, line.find(';')));
    // Compares the first field of each line after the header. A missing or doubled line fails here
    // as well as a swapped one.
    EXPECT_EQ(times, logged) << Log();
}

TEST_F(WThreadMQLoggingTest, ALineClaimedByAKilledKernelIsWrittenOnceAfterTheRestart) {
    const std::string entry = "1715767200|05/15/2024 12:00:00|7|Ping|10|ICMP Ping|3|Failure||Lost";
    CTwLogANotificationRequest request;
    request.Entry = entry.c_str();
    ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
    // Claimed, then the kernel died before the line reached the log.
    CKvcString claimed;
    // Claims the request the way a thread would and then does nothing more, which is the state a
    // killed kernel leaves behind.
    ASSERT_EQ(0, TwClaimRequestFile(request.GetRequestFile().c_str(), claimed));

    // The start with restart set has to take up the claimed file again. The second timer call
    // shows that it is not taken up twice.
    TestLoggingThread& thread = Start(1);
    thread.Timer();
    thread.Timer();
    const std::string log = Log();
    const std::string line = "1715767200;05/15/2024 12:00:00;7;Ping;10;ICMP Ping;3;Failure;;Lost\n";
    const size_t at = log.find(line);
    EXPECT_NE(std::string::npos, at) << log;
    // Looks for the same line again from one past the first hit, which finds a repeat anywhere
    // later in the log.
    EXPECT_EQ(std::string::npos, log.find(line, at + 1)) << "written once: " << log;
    EXPECT_EQ(0u, Queued("LOGA"));
}

TEST_F(WThreadMQLoggingTest, FullLogsAreRotatedOrKeptQueued) {
    const std::string full(2048, 'x');
    const std::string folder = m_root + "Logs/";
    struct Case {
        const char* name;
        std::string existing;  // Log.txt before the call
        std::vector<const char*> taken;
        int keepOld;
        const char* rotatedTo;  // nullptr: nothing rotated
        bool written;
    };
    // With numbers 0000 and 0001 taken, the full log moves to 0002. The short log is not moved at
    // all: its five bytes make way for the header and the new line. Without old logs kept, a full
    // log stays as it is and the request waits.
    const Case cases[] = {
        {"a 5-byte log is started anew", "12345", {}, 1, nullptr, true},
        {"a full log goes to the first free number",
         full,
         {"Log0000.txt", "Log0001.txt"},
         1,
         "Log0002.txt",
         true},
        {"a full log without keep-old keeps the requests queued", full, {}, 0, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the log and queue folders, so that no numbered log or waiting request of one
        // case counts in the next.
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        for (const auto& entry : fs::directory_iterator(m_queue)) fs::remove_all(entry.path());
        WriteFile(folder + "Log.txt", c.existing);
        for (const char* name : c.taken) WriteFile(folder + name, "taken");
        m_settings.LogSettings.KeepOldLogs = c.keepOld;
        TestLoggingThread& thread = Start();
        Request(TW_REQ_LOGA, "1|t|7|Ping|10|ICMP Ping|1|Success||ok");
        thread.Timer();
        // The numbered logs already there must survive; a rotation that overwrote one would lose
        // its lines.
        for (const char* name : c.taken) EXPECT_EQ("taken", ReadFile(folder + name)) << name;
        if (c.rotatedTo != nullptr) {
            EXPECT_EQ(c.existing, ReadFile(folder + c.rotatedTo));
        }
        if (c.written) {
            // Compares the whole file, so any remainder of the old content would show.
            EXPECT_EQ(CTwTextLog::Header(";").str() + "1;t;7;Ping;10;ICMP Ping;1;Success;;ok\n",
                      Log());
            EXPECT_EQ(0u, Queued("LOGA"));
        } else {
            EXPECT_EQ(c.existing, Log());
            EXPECT_EQ(1u, Queued("LOGA"));
        }
        m_thread.reset();
    }
}

// While logging is off the requests wait; one assertion record says so, not one per call.
TEST_F(WThreadMQLoggingTest, LoggingOffKeepsRequestsWithOneRecord) {
    m_settings.LogSettings.Enabled = 0;
    TestLoggingThread& thread = Start();
    Request(TW_REQ_LOGA, "1|t|7|Ping|10|ICMP Ping|1|Success||ok");
    // Three passes with logging off: the request has to outlast all of them, and the single record
    // proves that the later ones did not report again.
    for (int i = 0; i < 3; ++i) thread.Timer();
    EXPECT_EQ(1u, AssertionRecords());
    EXPECT_EQ(1u, Queued("LOGA"));

    m_settings.LogSettings.Enabled = 1;
    // The running thread still holds the copy with logging off. Only new settings let the waiting
    // request through, and it needs no new write.
    thread.Settings(m_settings);
    thread.Timer();
    EXPECT_EQ(0u, Queued("LOGA"));
    EXPECT_NE(std::string::npos, Log().find(";Success;;ok\n"));
}

TEST_F(WThreadMQLoggingTest, LogDatabaseTakesTheEntriesInsteadOfTheTextLog) {
    m_settings.LogSettings.ToDatabase = 1;
    m_settings.LogSettings.DbConnection =
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<TARROWROOT>Logs\\Log.mdb";
    TestLoggingThread& thread = Start();
    // The apostrophe in the name and the bar in the explanation must both arrive unchanged, the
    // first through the SQL text, the second through the splitting into fields.
    Request(TW_REQ_LOGA, "1715767200|t|7|Bob's check|10|ICMP Ping|3|Failure||Timed out | no reply");
    Request(TW_REQ_LOGA, "1715767201|t|0|SYSTEM|0||0|||SYSTEM INFO: started");
    thread.Timer();
    EXPECT_EQ(0u, Queued("LOGA"));
    EXPECT_FALSE(fs::exists(m_root + "Logs/Log.txt"));
    EXPECT_EQ((Rows{{"7", "Bob's check", "3", "Timed out | no reply"},
                    {"0", "SYSTEM", "0", "SYSTEM INFO: started"}}),
              Query("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + m_root + "Logs/Log.mdb",
                    "SELECT * FROM Log ORDER BY TimeSecs",
                    {"CheckID", "CheckName", "ResultID", "Explanation"}));
    // The index is evaluated only when the check fails, and then there is at least one message, so
    // an empty vector is never read.
    EXPECT_TRUE(thread.posted.empty()) << thread.posted[0];
}

// ---- Syslog -------------------------------------------------------------------------------------

class Listener {
public:
    explicit Listener(int type) : m_fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        // The zeroed address leaves the port at 0, so the system picks a free one; getsockname
        // then tells which. The tests can thus run beside other programs that use fixed ports.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        EXPECT_EQ(0, ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length));
        m_port = ntohs(address.sin_port);
        if (type == SOCK_STREAM) {
            // With listen in place the system completes connections by itself. The thread can
            // connect and send during Timer(), before Receive gets to accept on the same test
            // thread.
            EXPECT_EQ(0, ::listen(m_fd, 4));
        }
    }
    ~Listener() { ::close(m_fd); }
    int Port() const { return m_port; }

    // The next datagram, or the bytes of the next connection up to its end.
    std::string Receive(bool stream) {
        // Waits at most five seconds and then returns a marker text, so a message that never comes
        // fails the comparison instead of blocking the run.
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, 5000) != 1) return "<nothing>";
        char buffer[2048];
        if (!stream) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            return n < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(n));
        }
        const int connection = ::accept(m_fd, nullptr, nullptr);
        std::string data;
        // A stream may arrive in pieces, so they are gathered until the sender closes, an error
        // occurs or nothing comes for five seconds. What has arrived by then is returned.
        for (;;) {
            pollfd in{connection, POLLIN, 0};
            if (::poll(&in, 1, 5000) != 1) break;
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, static_cast<size_t>(n));
        }
        ::close(connection);
        return data;
    }

private:
    int m_fd;
    int m_port = 0;
};

TEST_F(WThreadMQLoggingTest, SyslogMessagesReachUdpAndTcpListeners) {
    const std::string message = "<11>Tarrowind: [Ping] Failure: Request timed out";
    for (int tcp : {0, 1}) {
        SCOPED_TRACE(tcp ? "TCP" : "UDP");
        Listener listener(tcp ? SOCK_STREAM : SOCK_DGRAM);
        m_settings.LogSettings.Syslog.Server = "127.0.0.1";
        m_settings.LogSettings.Syslog.Port = listener.Port();
        m_settings.LogSettings.Syslog.UseTcp = tcp;
        TestLoggingThread& thread = Start();
        Request(TW_REQ_LOGS, message);
        thread.Timer();
        // TCP has no message borders, so the text is expected with a line feed at its end there. A
        // datagram carries the message alone.
        EXPECT_EQ(tcp ? message + "\n" : message, listener.Receive(tcp != 0));
        EXPECT_EQ(0u, Queued("LOGS"));
        m_thread.reset();
    }

    // A server that refuses costs the message, not the thread.
    int closedPort = 0;
    {
        // Takes a free port and gives it up again at the end of the block, so that a connection to
        // it is refused.
        Listener gone(SOCK_STREAM);
        closedPort = gone.Port();
    }
    m_settings.LogSettings.Syslog.Port = closedPort;
    m_settings.LogSettings.Syslog.UseTcp = 1;
    TestLoggingThread& thread = Start();
    Request(TW_REQ_LOGS, message);
    thread.Timer();
    // The request is gone although nothing was delivered: syslog messages are not kept for another
    // attempt.
    EXPECT_EQ(0u, Queued("LOGS"));
}

// ---- Statistics ---------------------------------------------------------------------------------

TEST_F(WThreadMQLoggingTest, StatisticsRowsChecksAndStateAcrossReloads) {
    // Two checks under the root. The Checks table is expected with three rows, as the export
    // writes the root, number 1, along with them.
    PutNode(10, 1, 0, 10, "Ping");
    PutNode(11, 1, 1, 33, "Web");
    TestLoggingThread& thread = Start();
    ASSERT_NE(nullptr, thread.State(10));
    EXPECT_EQ(1, thread.ExportGood());
    EXPECT_EQ((Rows{{"1"}, {"10"}, {"11"}}),
              Query(m_statsText, "SELECT ID FROM Checks ORDER BY ID", {"ID"}));

    Request(TW_REQ_REPORT, statstest::StatsEntry(1000, 10, 1));
    Request(TW_REQ_GRAPH, statstest::StatsEntry(1000, 10, 1, "12.5"));
    thread.Timer();
    // The same result as at 1000, so no row is expected for it: ReportData records changes of
    // state, not single results.
    Request(TW_REQ_REPORT, statstest::StatsEntry(1060, 10, 1));
    thread.Timer();

    // A new node: the tree is reloaded, the state of node 10 kept, Checks rewritten.
    PutNode(12, 1, 2, 10, "New");
    MoveConfigStamp();
    // The later result under the earlier name: rows follow the times, not the names.
    RequestNamed(TW_REQ_REPORT, statstest::StatsEntry(1180, 10, 3), "REP00000001.REQ");
    RequestNamed(TW_REQ_REPORT, statstest::StatsEntry(1120, 10, 1), "REP00000002.REQ");
    thread.Timer();
    EXPECT_EQ(4u, Query(m_statsText, "SELECT ID FROM Checks", {"ID"}).size());
    // A change writes two rows with the same time, the old state up to that moment and the new one
    // from it on. Hence 1180 appears with state 1 and then with state 3.
    EXPECT_EQ((Rows{{"1000", "1"}, {"1180", "1"}, {"1180", "3"}}),
              Query(m_statsText, "SELECT * FROM ReportData ORDER BY ID", {"TimeSecs", "ResultID"}));
    // The value was sent as 12.5 and reads back as 12.
    EXPECT_EQ((Rows{{"12"}}), Query(m_statsText, "SELECT DataVal FROM GraphData", {"DataVal"}));
    EXPECT_EQ(0u, Queued("REP") + Queued("GRPH"));
    EXPECT_TRUE(thread.posted.empty()) << thread.posted[0];

    CKvcString kept;
    KvcGetProfileString("10", "StatsReport", "", kept, (m_root + "Sys/Res/resultrcvr.dat").c_str());
    // The second field of the kept line is the last result, now 3; the third is the last row ID,
    // as the restart test below shows.
    EXPECT_STREQ("0||3||0||0", kept.c_str());
}

// The kept state names committed rows only: a pass whose commit fails keeps the old state in
// the results file and its rows for the next pass, which writes them as they would have been.
TEST_F(WThreadMQLoggingTest, FailedCommitKeepsTheRowsAndTheKeptStateForTheNextPass) {
    statstest::CommitFailures failures;
    PutNode(10, 1, 0, 10, "Ping");
    TestLoggingThread& thread = Start();
    const std::string kept = m_root + "Sys/Res/resultrcvr.dat";
    // Reads the results file anew at each call, so it shows what a restarted kernel would find and
    // not what the thread has in memory.
    const auto keptState = [&] {
        CKvcString value;
        KvcGetProfileString("10", "StatsReport", "", value, kept.c_str());
        return value.str();
    };
    const auto reportRows = [&] {
        return Query(m_statsText, "SELECT * FROM ReportData ORDER BY ID", {"TimeSecs", "ResultID"});
    };
    Request(TW_REQ_REPORT, statstest::StatsEntry(1000, 10, 1));
    thread.Timer();
    ASSERT_EQ("0||1||0||0", keptState());

    Request(TW_REQ_REPORT, statstest::StatsEntry(1060, 10, 1));
    Request(TW_REQ_REPORT, statstest::StatsEntry(1120, 10, 3));
    Request(TW_REQ_GRAPH, statstest::StatsEntry(1120, 10, 3, "7"));
    // Armed only after the first pass has committed, so exactly the next commit to this file fails
    // and the one after it works again.
    failures.Arm(m_statsFile, 1);
    thread.Timer();
    ASSERT_EQ(1, failures.Failed());
    // The request files are used up even though the commit failed. From here on the rows exist
    // only in the thread, which has to hold on to them.
    EXPECT_EQ(0u, Queued("REP") + Queued("GRPH"));
    ASSERT_EQ(1u, thread.posted.size());
    EXPECT_EQ(0u, thread.posted[0].find("SYSTEM ERROR: Query failed: [COMMIT]"))
        << thread.posted[0];
    EXPECT_EQ((Rows{{"1000", "1"}}), reportRows());
    EXPECT_EQ("0||1||0||0", keptState());
    const CTwNodeSrvcStatsReport& stats = *thread.State(10);
    // The state in memory has gone back too. If it stayed at 3, the next pass would see no change
    // at 1120 and leave out the two rows of the change.
    EXPECT_EQ(1, stats.LastResult);
    EXPECT_EQ(0, stats.LastRowID);

    // Nothing new is queued: the rolled-back rows are written, the change row included.
    thread.Timer();
    EXPECT_EQ((Rows{{"1000", "1"}, {"1120", "1"}, {"1120", "3"}}), reportRows());
    EXPECT_EQ((Rows{{"7"}}), Query(m_statsText, "SELECT DataVal FROM GraphData", {"DataVal"}));
    EXPECT_EQ("0||3||0||0", keptState());
    EXPECT_EQ(1u, thread.posted.size());

    // And only once.
    thread.Timer();
    // A further pass adds nothing, so the kept rows were let go after the commit that succeeded.
    EXPECT_EQ(3u, reportRows().size());
}

TEST_F(WThreadMQLoggingTest, UnreachableStatisticsDropTheRequestsWithAnError) {
    PutNode(10, 1, 0, 10, "Ping");
    // The folder does not exist, so no database can be created there. Unlike a failed commit, a
    // failed connection gives the requests up.
    m_settings.ReportSettings.DbConnection =
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/nonexistent/x/S.mdb";
    TestLoggingThread& thread = Start();
    Request(TW_REQ_REPORT, statstest::StatsEntry(1000, 10, 1));
    Request(TW_REQ_REPORT, statstest::StatsEntry(1060, 10, 1));
    Request(TW_REQ_GRAPH, statstest::StatsEntry(1000, 10, 1, "1"));
    thread.Timer();
    EXPECT_EQ(0u, Queued("REP") + Queued("GRPH"));
    // Three requests but two messages: the error is posted once for each pass over a kind, not
    // once for each request.
    ASSERT_EQ(2u, thread.posted.size());  // the report pass, then the graph pass
    EXPECT_EQ(0u, thread.posted[0].find("SYSTEM ERROR: Unable to connect")) << thread.posted[0];
}

TEST_F(WThreadMQLoggingTest, RestartRestoresTheKeptStatisticsStateOnce) {
    PutNode(10, 1, 0, 10, "Ping");
    const std::string kept = m_root + "Sys/Res/resultrcvr.dat";
    // Result 3 and row ID 42 are the values looked for below; neither is 0, so a restored state
    // cannot be confused with a fresh one.
    ASSERT_EQ(1, KvcWriteProfileString("10", "StatsReport", "1700000000||3||42||1", kept.c_str()));
    // The fresh start comes first and must leave the kept line in place, because the second round
    // still has to read 42 from it.
    for (int restart : {0, 1}) {
        SCOPED_TRACE(restart);
        TestLoggingThread& thread = Start(restart);
        ASSERT_NE(nullptr, thread.State(10));
        const CTwNodeSrvcStatsReport& stats = *thread.State(10);
        EXPECT_EQ(restart ? 42 : 0, stats.LastRowID);
        EXPECT_EQ(restart ? 3 : 0, stats.LastResult);
        m_thread.reset();
    }
}

// ---- Clean-up -----------------------------------------------------------------------------------

void PrepareStats(const std::string& text, const std::vector<std::string>& statements) {
    // Works on a connection of its own and closes it at the end. Connect also has to create the
    // file and tables that are missing, since callers insert into ReportData or drop Checks before
    // a thread has made them.
    CKvcAdo ado("prepare", 15, 0, 2, 1);
    ASSERT_EQ(0, ado.Init(""));
    CTwStatsDatabase db(&ado, TwStatsSchema::Statistics);
    ASSERT_EQ(0, db.Connect(text.c_str()));
    for (const std::string& sql : statements) {
        ASSERT_EQ(0, ado.Execute(sql.c_str(), nullptr))
            << sql << ": " << ado.GetLastError().c_str();
    }
    db.Disconnect();
}

// Builds the statement from numbers alone, so nothing needs quoting. The time string is a dummy,
// as the clean-up tests compare only the numeric time.
std::string ReportRow(int32_t check, time_t time, int32_t state) {
    return "INSERT INTO ReportData ( TimeSecs, TimeString, CheckID, ResultID ) VALUES ( " +
           std::to_string(time) + ", 't', " + std::to_string(check) + ", " + std::to_string(state) +
           " )";
}

TEST_F(WThreadMQLoggingTest, CleanupComesOneIntervalAfterTheStart) {
    PutNode(10, 1, 0, 10, "Ping");
    SetStatsValue("DbCleanupIntervalHours", 24);
    TestLoggingThread& thread = Start();
    thread.Timer();
    // One second short of the 24 hours nothing may be posted; the second added below reaches the
    // limit exactly, and the clean-up runs.
    m_clock.SetNow(m_clock.Now() + 24 * 3600 - 1);
    thread.Timer();
    EXPECT_TRUE(thread.posted.empty());
    m_clock.SetNow(m_clock.Now() + 1);
    thread.Timer();
    // A clean-up posts one message at its beginning and one at its end. Both counts are 0 because
    // the tables are empty, but it still reports.
    ASSERT_EQ(2u, thread.posted.size());
    EXPECT_EQ("SYSTEM INFO: Cleaning Statistical Database...", thread.posted[0]);
    EXPECT_EQ(
        "SYSTEM INFO: Cleaning Statistical Database finished; ReportData #records deleted:[0]; "
        "GraphData #records deleted:[0]. Next cleanup in 24 hours",
        thread.posted[1]);
}

// Three months kept on 15 May: rows before 1 February 00:00:00 go, each check keeping the row
// in force then. No months kept: nothing goes by age.
TEST_F(WThreadMQLoggingTest, CleanupCutOffFollowsTheMonthsToKeep) {
    PutNode(10, 1, 0, 10, "Ping");
    // Makes the first timer pass clean up, without moving the clock by a whole interval.
    SetStatsValue("DbCleanupIntervalHours", CWThreadMQLogging::kCleanAlways);
    const time_t cut = Local(2024, 2, 1, 0, 0, 0);
    struct Case {
        int32_t months;
        Rows rows;
        const char* deleted;
    };
    // With 3 months, two rows lie before the cut. The one of 31 January, state 3, was in force at
    // the cut and is moved to that time; the one of 15 January is deleted, hence [1]. The row
    // exactly at the cut stays. A value of -3 counts as 3.
    const Case cases[] = {
        {3,
         {{std::to_string(cut), "3"},
          {std::to_string(cut), "1"},
          {std::to_string(Local(2024, 3, 1, 0, 0, 0)), "1"}},
         "[1]"},
        {-3,
         {{std::to_string(cut), "3"},
          {std::to_string(cut), "1"},
          {std::to_string(Local(2024, 3, 1, 0, 0, 0)), "1"}},
         "[1]"},
        {0,
         {{std::to_string(Local(2024, 1, 15, 8, 0, 0)), "1"},
          {std::to_string(Local(2024, 1, 31, 23, 0, 0)), "3"},
          {std::to_string(cut), "1"},
          {std::to_string(Local(2024, 3, 1, 0, 0, 0)), "1"}},
         "[0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.months);
        // The thread of the round before is already gone, so the file is not in use, and each case
        // starts from the same four rows.
        fs::remove(m_statsFile);
        SetReportSettings(m_settings.ReportSettings.DbConnection.c_str(), c.months);
        PrepareStats(m_statsText,
                     {ReportRow(10, Local(2024, 1, 15, 8, 0, 0), 1),
                      ReportRow(10, Local(2024, 1, 31, 23, 0, 0), 3), ReportRow(10, cut, 1),
                      ReportRow(10, Local(2024, 3, 1, 0, 0, 0), 1)});
        TestLoggingThread& thread = Start();
        thread.Timer();
        // The moved row and the original one share the cut time. Sorting by ID as well puts the
        // moved row first, as it was inserted earlier.
        EXPECT_EQ(c.rows, Query(m_statsText, "SELECT * FROM ReportData ORDER BY TimeSecs, ID",
                                {"TimeSecs", "ResultID"}));
        ASSERT_EQ(2u, thread.posted.size());
        EXPECT_NE(std::string::npos,
                  thread.posted[1].find(std::string("ReportData #records deleted:") + c.deleted))
            << thread.posted[1];
        m_thread.reset();
    }
}

// An export that fails leaves Checks as it was: the clean-up then keeps the rows of checks
// missing from it instead of deleting their history.
TEST_F(WThreadMQLoggingTest, FailedExportKeepsHistoryThroughTheCleanup) {
    PutNode(10, 1, 0, 10, "Ping");
    PutNode(11, 1, 1, 10, "Added later");
    SetStatsValue("DbCleanupIntervalHours", CWThreadMQLogging::kCleanAlways);
    // No months kept, so age plays no part. The rows at time 1000 would otherwise be far too old,
    // and the test could not tell why they went.
    SetReportSettings(m_settings.ReportSettings.DbConnection.c_str(), 0);
    // A Checks table that refuses the export's rows, holding the rows of an older tree.
    PrepareStats(
        m_statsText,
        {"DROP TABLE Checks",
         "CREATE TABLE Checks ( ID INTEGER PRIMARY KEY, CheckTypeID INTEGER, Host VARCHAR(255), "
         "DisplayName VARCHAR(255), ExpandedFolder VARCHAR(255), ExpandedFolderIDs "
         "VARCHAR(255), Locked INTEGER NOT NULL )",
         "INSERT INTO Checks VALUES ( 10, 10, '', 'Ping', '\\', '\\', 1 )", ReportRow(10, 1000, 1),
         ReportRow(11, 1000, 3), ReportRow(99, 1000, 1)});
    TestLoggingThread& thread = Start();
    EXPECT_EQ(0, thread.ExportGood());
    thread.Timer();
    // A clean-up that went by the old Checks table would have deleted 11, a check that does exist,
    // together with 99.
    EXPECT_EQ((Rows{{"10"}, {"11"}, {"99"}}),
              Query(m_statsText, "SELECT CheckID FROM ReportData ORDER BY CheckID", {"CheckID"}));
    EXPECT_EQ((Rows{{"10"}}), Query(m_statsText, "SELECT ID FROM Checks", {"ID"}));
    bool reported = false;
    for (const std::string& text : thread.posted)
        reported |= text.find("SYSTEM ERROR: Query failed: [INSERT INTO Checks") == 0;
    EXPECT_TRUE(reported);

    // Once the export works, the rows of checks that are gone are cleaned.
    PrepareStats(m_statsText, {"DROP TABLE Checks"});
    m_thread.reset();
    TestLoggingThread& again = Start();
    EXPECT_EQ(1, again.ExportGood());
    again.Timer();
    // Now Checks lists 10 and 11, so only the row of 99, which no node stands for, is removed.
    EXPECT_EQ((Rows{{"10"}, {"11"}}),
              Query(m_statsText, "SELECT CheckID FROM ReportData ORDER BY CheckID", {"CheckID"}));
}

// ---- Stop ---------------------------------------------------------------------------------------

// The stop writes what is queued, without a reload or a clean-up.
TEST_F(WThreadMQLoggingTest, AStopBetweenTwoTicksEndsTheLoopAtOnceAndWritesWhatIsQueued) {
    PutNode(10, 1, 0, 10, "Ping");
    LoopLoggingThread thread(0);
    thread.SetClock(m_clock);
    ASSERT_EQ(0, thread.Start(60000));
    ASSERT_EQ(0, thread.PostGlobalSettings(m_settings));
    // Waits in real time, up to 6000 times 10 ms, because the settings arrive on the other thread
    // and the fake clock does not move.
    for (int i = 0; i < 6000 && thread.GetSettingsReceived() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(0, thread.GetSettingsReceived());
    // Makes sure the loop is really waiting for its tick. A stop sent earlier could be noticed
    // before the wait, and the test would show nothing about ending it.
    ASSERT_TRUE(m_clock.AwaitPendingWaiters(1));
    const uint32_t waitingSince = m_clock.Tick();
    // Written while the loop is waiting, so only the stop can handle them; the tick count of 0
    // below confirms it.
    for (int i = 0; i < 3; ++i)
        Request(TW_REQ_LOGA, std::to_string(i) + "|t|10|Ping|10|ICMP Ping|1|Success||stopped");
    Request(TW_REQ_REPORT, statstest::StatsEntry(1000, 10, 1));

    // The clock stands still: only the stop request ends the wait for the next tick.
    EXPECT_EQ(1, thread.Stop(0));
    EXPECT_EQ(1, thread.WaitForExit(60000));
    EXPECT_EQ(STOPPED, thread.GetState());
    EXPECT_EQ(0, thread.ticks.load());
    EXPECT_EQ(waitingSince, m_clock.Tick());
    EXPECT_EQ(0u, Queued("LOGA") + Queued("REP"));
    // The line feed in front ties the search to the start of a line, so the 2 is the time field of
    // the third request.
    EXPECT_NE(std::string::npos, Log().find("\n2;t;10;"));
    EXPECT_EQ(1u, Query(m_statsText, "SELECT ID FROM ReportData", {"ID"}).size());
}

TEST_F(WThreadMQLoggingTest, StopDrainsTheRequestsOnly) {
    PutNode(10, 1, 0, 10, "Ping");
    SetStatsValue("DbCleanupIntervalHours", CWThreadMQLogging::kCleanAlways);
    TestLoggingThread& thread = Start();
    // This pass does its clean-up and posts the messages for it. They are cleared so that whatever
    // is in posted at the end comes from the stop.
    thread.Timer();
    thread.posted.clear();
    for (int i = 0; i < 60; ++i)
        Request(TW_REQ_LOGA, std::to_string(i) + "|t|10|Ping|10|ICMP Ping|1|Success||ok");
    Request(TW_REQ_REPORT, statstest::StatsEntry(1000, 10, 1));
    PutNode(11, 1, 1, 10, "New");
    // A new node and a moved stamp would make a timer pass reload the tree, and the interval set
    // above would make it clean up. The stop has to pass over both.
    MoveConfigStamp();
    thread.End();
    EXPECT_EQ(0u, Queued("LOGA") + Queued("REP"));
    EXPECT_NE(std::string::npos, Log().find("\n59;t;10;"));
    EXPECT_EQ(1u, Query(m_statsText, "SELECT ID FROM ReportData", {"ID"}).size());
    // The root and check 10. Check 11 would be the third row if the stop had reloaded the tree.
    EXPECT_EQ(2u, Query(m_statsText, "SELECT ID FROM Checks", {"ID"}).size());  // no reload
    EXPECT_TRUE(thread.posted.empty()) << thread.posted[0];                     // no clean-up
}

}  // namespace
