// The miscellaneous actions queue: e-mail against scripted SMTP servers, aiosmtpd (TLS as
// configured) and exim (delivered, or refused as exim refuses), SNMP traps received by
// snmptrapd, pop-ups through a recording sender, programs and scripts started for real, and the
// thread's own start and scan over a real configuration.
#include "kernel/queues/WThreadMQMisc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "config/TwIPC.h"
#include "config/TwNames.h"
#include "config/TwNode.h"
#include "config/TwScramble.h"
#include "config/tests/TwCfgTestFixture.h"
#include "kernel/dispatch/CommandLine.h"
#include "kernel/dispatch/MQClient.h"
#include "kernel/queues/tests/WThreadMQTestFixture.h"
#include "platform/clock/Clock.h"
#include "platform/snmptrap/SnmpTrap.h"
#include "platform/spawn/Spawn.h"
#include "platform/text/AsciiCase.h"
#include "tests/support/EximServer.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/SnmpTrapReceiver.h"
#include "toolkits/all/RealToolkitFactory.h"
#include "toolkits/messaging/MessagingMailObjects.h"
#include "toolkits/tests/FakeToolkitFactory.h"

namespace {

using namespace std::chrono_literals;
using mqtest::QueueFolderTest;

// ---- Test objects -----------------------------------------------------------------------------

// A pop-up sender that records what it was asked and answers with a set result.
class RecordingPopup final : public KvPopupOps {
public:
    // One record per Send call. LogFile is the path in force at that moment, so a path set later
    // does not change an earlier record.
    struct Sent {
        std::string Recipient;
        std::string Message;
        std::string LogFile;
    };
    // The vector is held by reference and belongs to the factory below, so it must outlive this
    // object. In return the records are still there after the thread and its sender are gone.
    RecordingPopup(std::vector<Sent>& sent, int32_t result, std::string text)
        : m_sent(sent), m_result(result), m_text(std::move(text)) {}
    // Clearing the path here lets the pop-up test show that the log file is set after the last
    // reset: a path set before one would be recorded as empty.
    void Reset() override { m_logFile.clear(); }
    void SetLogFile(const char* path) override { m_logFile = path != nullptr ? path : ""; }
    int32_t Send(std::string_view recipient, std::string_view message) override {
        m_sent.push_back({std::string(recipient), std::string(message), m_logFile});
        return m_result;
    }
    // Gives back the fixed result and text whether or not Send was called, so a test can name the
    // text that must turn up in the response file.
    int32_t GetResult(std::string& text) const override {
        text = m_text;
        return m_result;
    }

private:
    std::vector<Sent>& m_sent;
    int32_t m_result;
    std::string m_text;
    std::string m_logFile;
};

// Fakes for the network group, the real mail and trap objects, and a recording pop-up sender.
class MiscFactory : public FakeToolkitFactory {
public:
    // A test that changes one of these switches ends its thread first, or sets them before the
    // first Thread() call. Objects already made keep the values they were made with.
    bool MailBindable = true;
    std::string MailCaFile;  // trusted by the SMTP client besides the system's store
    bool TrapObjects = true;
    bool PopupObject = true;
    // Result and text are copied into each sender when it is made. Changing them afterwards
    // reaches only the senders made later.
    int32_t PopupResult = 0;
    std::string PopupText = "Success";
    // All senders made by this factory append to this one vector, so a test with several cases
    // clears it before each.
    std::vector<RecordingPopup::Sent> PopupsSent;

    // A null result stands for a mail library that cannot be bound. The CA file is read here, when
    // the object is made, so a new value of MailCaFile needs a new object and with it a new
    // thread.
    std::unique_ptr<QuorvelSmtp> CreateQuorvelSmtp() override {
        if (!MailBindable) return nullptr;
        auto smtp = std::make_unique<QvMailSmtp>();
        smtp->SetTimeouts(5000, 5000);
        smtp->SetCaFile(MailCaFile);
        return smtp;
    }
    std::unique_ptr<QuorvelEMailMessage> CreateQuorvelEMailMessage() override {
        return std::make_unique<QvMailMessage>();
    }
    std::unique_ptr<QuorvelPop3> CreateQuorvelPop3() override {
        return std::make_unique<QvMailPop3>();
    }
    // TrapObjects governs the trap and the variable object but not the manager below. That sets
    // "no trap objects" apart from a network toolkit that cannot be bound, and the two cases
    // expect different texts.
    std::unique_ptr<BrennixSnmpTrap> CreateBrennixSnmpTrap() override {
        return TrapObjects ? CreateBrennixSnmpTrapObject() : nullptr;
    }
    std::unique_ptr<BrennixSnmpObject> CreateBrennixSnmpObject() override {
        return TrapObjects ? CreateBrennixSnmpObjectObject() : nullptr;
    }
    std::unique_ptr<BrennixSnmpTrapManager> CreateBrennixSnmpTrapManager() override {
        return CreateBrennixSnmpTrapManagerObject();
    }
    std::unique_ptr<KvPopup> CreateKvPopup() override {
        if (!PopupObject) return nullptr;
        return std::make_unique<RecordingPopup>(PopupsSent, PopupResult, PopupText);
    }
};

using MiscThread = mqtest::TestThread<CWThreadMQMisc>;

// The first header line of a message text that begins with name, "" when there is none.
std::string HeaderLine(const std::string& text, const std::string& name) {
    // Lines are cut at "\n" only, the match is case-sensitive and must be at the very start of a
    // line. "To:" therefore does not find the "RCPT TO:" commands that stand in the same text when
    // a scripted server's whole record is searched. Of a folded header only the first line is
    // returned.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name, 0) == 0) return line;
    }
    return "";
}

// The result of Read is dropped, so an absent file is not reported here. Where a missing answer is
// one of the outcomes under test, the test checks that the file exists before it calls this.
CTwNotificationResponse ReadResponse(const std::string& path) {
    CTwNotificationResponse response;
    response.Read(path.c_str());
    return response;
}

// Calls the queue handlers directly on the test thread, so the answer files are there to be read
// as soon as a handler returns. The thread object is made at the first Thread() call and then
// kept, with its toolkit objects, until EndThread().
class MiscTest : public QueueFolderTest {
protected:
    void SetUp() override {
        // The base class goes first because it sets up the folders that the thread and the trace
        // file are placed in.
        QueueFolderTest::SetUp();
        // The fake clock starts at the real present time, so times taken from it lie close to
        // those of the files the tests really write.
        m_clock.SetNow(::time(nullptr));
    }
    void TearDown() override {
        // The thread goes before the base class clears up, because it still works on the queue
        // folder and the trace file.
        EndThread();
        QueueFolderTest::TearDown();
    }
    // Ends the thread begun on the test thread, so that the next one starts afresh.
    void EndThread() {
        // With no thread this does nothing, so a test may call it before its first case, and
        // TearDown may call it again after a test already has.
        if (m_thread) m_thread->End();
        m_thread.reset();
    }
    // The thread on the queue folder, started on the test thread.
    MiscThread& Thread() {
        // Everything is set before Begin(). Later calls return the same object untouched, so a
        // changed factory value has no effect until EndThread() has been called.
        if (!m_thread) {
            m_thread = std::make_unique<MiscThread>();
            m_thread->SetToolkitFactory(&m_factory);
            m_thread->SetQueueFolder(m_queue.c_str());
            m_thread->SetClock(m_clock);
            m_thread->SetTraceFile((m_dir + "/misc-trace.txt").c_str());
            m_thread->Begin();
        }
        return *m_thread;
    }
    std::string Trace() const { return mqtest::ReadAll(m_dir + "/misc-trace.txt"); }

    // The thread is given the factory and the clock and does not own them. It is declared after
    // both, so it is destroyed before them.
    MiscFactory m_factory;
    tw::platform::FakeClock m_clock;
    std::unique_ptr<MiscThread> m_thread;
};

// ---- E-mail -------------------------------------------------------------------------------------

// How one scripted server answers a connection.
struct ServerScript {
    // The case tables fill this struct by position: {535} changes only the EHLO answer, and {250,
    // true, 535} is a normal EHLO that offers AUTH and then refuses it. Reordering the fields
    // would silently change the meaning of every case.
    int EhloCode = 250;      // another code fails the connect at EHLO
    bool OfferAuth = false;  // "AUTH PLAIN" in the EHLO answer
    // Only 235 is told apart. Any other value makes the server answer 535.
    int AuthCode = 235;      // the answer to AUTH
    // Compared with a line already turned to upper case, so it has to be written in upper case
    // itself, as "LEAD@" is. An empty value refuses nobody.
    std::string RefusedRecipient = {};
};

// Plays one connection from greeting to QUIT or disconnect. After a refused EHLO it still goes on
// to the command loop, so that a client which says QUIT gets its answer.
void Serve(tw::test::ScriptedSession& s, const ServerScript& script) {
    s.Send("220 scripted.test ESMTP");
    // The first line is taken to be EHLO without being looked at; whatever the client opens with
    // gets the EHLO answer.
    s.ReadLine();
    if (script.EhloCode != 250) {
        // The text is the same for every failing code. The case with 554 and 421 therefore also
        // expects "Authentication required", and only the code tells which server's answer was
        // kept.
        s.Send(std::to_string(script.EhloCode) + " 5.7.0 Authentication required");
    } else if (script.OfferAuth) {
        // A hyphen after the code means that more lines of the reply follow, and a space marks the
        // last one. Without the hyphen the client would stop reading before the AUTH line.
        s.Send("250-scripted.test");
        s.Send("250 AUTH PLAIN");
    } else {
        s.Send("250 scripted.test");
    }
    for (;;) {
        std::string line = s.ReadLine();
        // Checked after the read and before the line is used: a client that leaves without QUIT
        // ends the session here instead of having an empty line answered for ever.
        if (s.Closed()) return;
        // SMTP commands may come in any case. The whole line is changed, addresses included, which
        // is why the refused recipient is given in capitals.
        tw::platform::text::UpperInPlace(line);
        if (line.rfind("AUTH", 0) == 0) {
            s.Send(script.AuthCode == 235 ? "235 2.7.0 Authentication successful"
                                          : "535 5.7.8 Authentication credentials invalid");
        } else if (line.rfind("MAIL FROM", 0) == 0) {
            s.Send("250 2.1.0 Ok");
        } else if (line.rfind("RCPT TO", 0) == 0) {
            // The test for empty is needed because find("") succeeds at position 0 and would
            // refuse every recipient.
            const bool refused = !script.RefusedRecipient.empty() &&
                                 line.find(script.RefusedRecipient) != std::string::npos;
            s.Send(refused ? "550 5.1.1 No such user here" : "250 2.1.5 Ok");
        } else if (line == "DATA") {
            s.Send("354 End data with <CR><LF>.<CR><LF>");
            // Takes in the message up to its closing dot, so that no line of the mail is answered
            // as if it were a command.
            s.ReadData();
            s.Send("250 2.0.0 Ok: queued as 4711");
        } else if (line == "QUIT") {
            s.Send("221 2.0.0 Bye");
            return;
        } else {
            s.Send("250 2.0.0 Ok");
        }
    }
}

// A scripted server that answers its n-th connection with scripts[n] (the last one repeated).
class ScriptedMailServer {
public:
    // The handler captures this object, so the object has to stay where it was built; the optional
    // secondary server is held by pointer. The list must not be empty: with size 0 the subtraction
    // wraps round and the index points outside the vector.
    explicit ScriptedMailServer(std::vector<ServerScript> scripts)
        : m_scripts(std::move(scripts)), m_server([this](tw::test::ScriptedSession& s, int n) {
              // With two scripts, connections 0, 1 and 2 use scripts 0, 1 and min(2, 1) = 1. A
              // single script serves every connection alike.
              Serve(s, m_scripts[std::min<size_t>(static_cast<size_t>(n), m_scripts.size() - 1)]);
          }) {}
    int Port() const { return m_server.Port(); }
    int Connections() const { return m_server.Connections(); }
    // The record holds the lines of the mail as well as the commands, so a prefix can match a line
    // of the message too. That is also what lets HeaderLine find the Subject in All().
    std::vector<std::string> Lines(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : m_server.Received()) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }
    std::string All() const {
        std::string out;
        for (const std::string& line : m_server.Received()) out += line + "\n";
        return out;
    }

private:
    // Declared before the server because the server's handler reads it: it is complete before the
    // first connection can come in, and is destroyed only after the server.
    std::vector<ServerScript> m_scripts;
    tw::test::ScriptedServer m_server;
};

class MiscSmtpTest : public MiscTest {
protected:
    // A request with two senders and two recipients. A secondaryPort of 0 leaves MailServer2
    // unset, which means that no secondary server is configured; the second sender is filled in
    // either way.
    CTwSmtpNotificationRequest BaseRequest(int primaryPort, int secondaryPort) {
        CTwSmtpNotificationRequest request;
        request.Enabled = 1;
        request.MailServer1 = "127.0.0.1";
        request.MailServerPort1 = primaryPort;
        request.SenderName1 = "Watch One";
        request.SenderAddress1 = "watch1@primary.test";
        if (secondaryPort != 0) {
            // The blanks around the address belong to the test: the cases that end at the
            // secondary server pass only if the blanks do not get in the way of connecting.
            request.MailServer2 = " 127.0.0.1 ";
            request.MailServerPort2 = secondaryPort;
        }
        request.SenderName2 = "Watch Two";
        request.SenderAddress2 = "watch2@secondary.test";
        // Two separators in a row leave an empty piece between the addresses. The first test
        // expects exactly two RCPT TO commands from it, so the empty piece must not become a
        // recipient.
        request.RecipientAddressList = "ops@example.test;;lead@example.test";
        request.Subject = "Check [web] failed";
        request.Message = "The web check failed.\r\nSecond line.";
        request.LogFile = (m_root + "Logs/smtp-session.log").c_str();
        return request;
    }
};

// Every case goes through the same thread object, so besides its own outcome each one shows that
// no login, connection or recipient is carried over from the case before.
TEST_F(MiscSmtpTest, ServersAccountsAndRecipientsDecideWhoSendsWhat) {
    struct Case {
        const char* name;
        // One script per connection, so a retry with authentication uses the second entry. {{}} is
        // one script with all defaults, a server that accepts, while {} is no script at all and
        // for the secondary means that none is configured.
        std::vector<ServerScript> primary;
        std::vector<ServerScript> secondary;  // empty: no secondary server configured
        bool primaryLogin;
        bool secondaryLogin;
        // The code expected in the response file: the SMTP reply code of the server that decided
        // the outcome, or 0 when the mail was taken.
        int32_t code;
        int primaryConnections;
        int secondaryConnections;
        const char* sender;  // in MAIL FROM; "" none sent
        const char* replyPart;
    };
    // Two cases traced: in "535 twice with account" the primary's single script answers both
    // connections with 535, the secondary refuses its first and accepts its second, so each counts
    // 2 connections. In "refused recipient" the second RCPT TO gets 550, and the secondary is not
    // asked, because that reply is about the recipient and not the server.
    const Case cases[] = {
        {"primary accepts",
         {{}},
         {{}},
         false,
         false,
         0,
         1,
         0,
         "watch1@primary.test",
         "queued as 4711"},
        {"535 without account goes to the secondary",
         {{535}},
         {{}},
         false,
         false,
         0,
         1,
         1,
         "watch2@secondary.test",
         "queued as 4711"},
        {"535 without account and no secondary gives up",
         {{535}},
         {},
         false,
         false,
         535,
         1,
         0,
         "",
         "Authentication required"},
        {"535 with account retries with authentication",
         {{250, true, 535}, {250, true, 235}},
         {{}},
         true,
         false,
         0,
         2,
         0,
         "watch1@primary.test",
         "queued as 4711"},
        {"535 twice with account goes to the secondary",
         {{250, true, 535}},
         {{250, true, 535}, {250, true, 235}},
         true,
         true,
         0,
         2,
         2,
         "watch2@secondary.test",
         "queued as 4711"},
        {"refused recipient means not sent",
         {{250, false, 235, "LEAD@"}},
         {{}},
         false,
         false,
         550,
         1,
         0,
         "watch1@primary.test",
         "No such user here"},
        {"both servers fail: the last result",
         {{554}},
         {{421}},
         false,
         false,
         421,
         1,
         1,
         "",
         "Authentication required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The servers are made anew for each case, so connection counts and received lines start
        // from zero.
        ScriptedMailServer primary(c.primary);
        std::unique_ptr<ScriptedMailServer> secondary;
        if (!c.secondary.empty()) secondary = std::make_unique<ScriptedMailServer>(c.secondary);

        CTwSmtpNotificationRequest request =
            BaseRequest(primary.Port(), secondary ? secondary->Port() : 0);
        if (c.primaryLogin) {
            request.MailServerLogin1 = "alerts";
            // The request file carries the password in scrambled form. The plain text used here is
            // what the session log is searched for at the end of the case.
            request.MailServerEPassword1 = TwScramblePassword("Pw-primary-1").c_str();
        }
        if (c.secondaryLogin) {
            request.MailServerLogin2 = "alerts2";
            request.MailServerEPassword2 = TwScramblePassword("Pw-secondary-2").c_str();
        }
        ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
        Thread().HandleSmtpRequest(request.GetRequestFile());

        EXPECT_FALSE(std::filesystem::exists(request.GetRequestFile().str()));
        const CTwNotificationResponse response = ReadResponse(request.GetResponseFile().str());
        EXPECT_EQ(c.code, response.ErrorCode);
        // A fresh SMTP object supplies the expected text for the code, so the table need not
        // repeat the library's wording. The server's own words are checked separately in
        // ErrorDescriptionEx.
        QvMailSmtp describer;
        EXPECT_EQ(describer.GetErrorDescription(c.code), response.ErrorDescription.str());
        EXPECT_NE(std::string::npos, response.ErrorDescriptionEx.str().find(c.replyPart))
            << response.ErrorDescriptionEx.str();
        EXPECT_EQ("Check [web] failed", response.Param1);
        EXPECT_EQ("ops@example.test;;lead@example.test", response.Param2);

        EXPECT_EQ(c.primaryConnections, primary.Connections());
        EXPECT_EQ(c.secondaryConnections, secondary ? secondary->Connections() : 0);
        // A sender that begins with "watch2" makes this read the secondary server, so such a case
        // must configure one, or a null pointer is followed. For an empty sender the primary's
        // lines are taken.
        const std::vector<std::string> mailFrom = std::string(c.sender).rfind("watch2", 0) == 0
                                                      ? secondary->Lines("MAIL FROM:")
                                                      : primary.Lines("MAIL FROM:");
        if (*c.sender == '\0') {
            EXPECT_TRUE(primary.Lines("MAIL FROM:").empty());
        } else {
            // Exactly one, even where there were several connections: the attempts refused at EHLO
            // or AUTH end before a sender is named.
            ASSERT_EQ(1u, mailFrom.size());
            EXPECT_NE(std::string::npos, mailFrom[0].find(c.sender)) << mailFrom[0];
        }
        const ScriptedMailServer& sending =
            std::string(c.sender).rfind("watch2", 0) == 0 ? *secondary : primary;
        if (c.code == 0) {
            // Two recipients from the two separators, each with its address as its name.
            EXPECT_EQ(2u, sending.Lines("RCPT TO:").size());
            const std::string text = sending.All();
            EXPECT_NE(std::string::npos, HeaderLine(text, "To:").find("<ops@example.test>"))
                << text;
            const std::string to = HeaderLine(text, "To:");
            const size_t first = to.find("ops@example.test");
            EXPECT_NE(std::string::npos, first);
            // The second search starts one character after the first hit, so it succeeds only if
            // the address stands in the line twice, once as the display name and once in angle
            // brackets.
            EXPECT_NE(std::string::npos, to.find("ops@example.test", first + 1))
                << "the address is also the name: " << to;
            EXPECT_EQ("Subject: Check [web] failed", HeaderLine(text, "Subject:"));
            // Each server listens on its own port, so comparing the ports tells which of the two
            // did the sending.
            const bool second = sending.Port() != primary.Port();
            EXPECT_NE(std::string::npos,
                      HeaderLine(text, "From:").find(second ? "Watch Two" : "Watch One"))
                << text;
            EXPECT_NE(std::string::npos,
                      HeaderLine(text, "From:")
                          .find(second ? "<watch2@secondary.test>" : "<watch1@primary.test>"));
        }
        if (c.code == 550) {
            // The first recipient was accepted, so a client could have gone on with that one. The
            // alert is instead dropped whole, before DATA.
            EXPECT_TRUE(primary.Lines("DATA").empty()) << "a refused recipient sends nothing";
        }
        const std::string log = mqtest::ReadAll(request.LogFile.str());
        EXPECT_EQ(std::string::npos, log.find("Pw-primary-1"));
        EXPECT_EQ(std::string::npos, log.find("Pw-secondary-2"));
        // The log path is the same in every case. Removing the file makes the next password check
        // read only its own session.
        std::filesystem::remove(request.LogFile.str());
    }
}

TEST_F(MiscSmtpTest, ProcessingFileIsWrittenBeforeTheServerIsAsked) {
    CTwNotificationResponse processing;
    std::string prcPath;
    ScriptedMailServer primary(std::vector<ServerScript>{ServerScript{}});
    CTwSmtpNotificationRequest request = BaseRequest(primary.Port(), 0);
    // Set so that the test can see the flag copied into both files, the processing file and the
    // response.
    request.CreatorIsManager = 1;
    ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
    prcPath = request.GetProcessingFile().str();
    Thread().HandleSmtpRequest(request.GetRequestFile());

    // The processing file stays in the folder once the answer is written, so it can still be read
    // after the handler has returned.
    processing = ReadResponse(prcPath);
    EXPECT_EQ(1, processing.CreatorIsManager);
    EXPECT_EQ(0, processing.ErrorCode);
    EXPECT_EQ(kTwProcessingText, processing.ErrorDescription);
    EXPECT_EQ("Check [web] failed", processing.Param1);
    EXPECT_EQ("ops@example.test;;lead@example.test", processing.Param2);
    const CTwNotificationResponse response = ReadResponse(request.GetResponseFile().str());
    EXPECT_EQ(1, response.CreatorIsManager);
    EXPECT_EQ(0, response.ErrorCode);
}

// A child process claims the request and is killed while it waits for the greeting, then new
// thread objects scan the same folder twice. Connection 0 belongs to the child and connection 1 to
// the first scan; a third would mean that the alert was sent twice.
TEST_F(MiscSmtpTest, AnAlertClaimedByAKilledKernelIsSentAfterTheRestart) {
    // The first connection gets no greeting until its client goes; later ones are served.
    tw::test::ScriptedServer server([](tw::test::ScriptedSession& s, int n) {
        if (n == 0) {
            // Holds the first client without a word. The wait ends when the killed child's socket
            // is closed by the system.
            s.WaitClosed();
            return;
        }
        Serve(s, ServerScript{});
    });
    CTwSmtpNotificationRequest request = BaseRequest(server.Port(), 0);
    ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));

    // A kernel's queue thread that runs one scan.
    const auto scan = [&] {
        // Each scan has a new thread object that knows nothing of the one before, as after a
        // restart; what it learns about the claimed request comes from the queue folder. Unlike
        // Thread(), it is started as a real thread.
        MiscThread thread;
        thread.SetToolkitFactory(&m_factory);
        thread.SetQueueFolder(m_queue.c_str());
        thread.SetClock(m_clock);
        if (thread.Start(5000) != 0 || !thread.WaitForState(STARTED, 5000)) return false;
        const bool scanned = thread.ScanOnThread();
        // Stop stands on the left so that the thread is stopped even when the scan failed.
        return thread.Stop(5000) == 0 && scanned;
    };

    // The kernel is killed while the server is slow to greet. The child starts no thread of
    // its own (a forked copy of a process with threads may not): the handler runs on it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first Thread() call of this test is made in the child, so the parent has built none.
        // If the handler should return, _exit ends the child without running the parent's test
        // clean-up, and the exit status shows that it was not killed.
        Thread().HandleSmtpRequest(request.GetRequestFile());
        ::_exit(0);
    }
    int status = 0;
    pid_t ended = 0;
    const bool connected = mqtest::WaitFor([&] {
        // With WNOHANG the result is 0 while the child runs and its process id once it has ended.
        // After that it must be neither waited for nor killed, since the id may by then belong to
        // another process; ended keeps note of it.
        if (ended == 0) ended = ::waitpid(child, &status, WNOHANG);
        return server.Connections() >= 1 || ended != 0;
    });
    if (ended == 0) {
        ::kill(child, SIGKILL);
        // Waits until the child is really gone, so that status is filled in and its connection is
        // closed before the scans begin.
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
    }
    // Asserted after the kill and not before, so that a failure here leaves no child process
    // behind.
    ASSERT_TRUE(connected);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the first kernel ended before it was killed: "
                                     << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    // The child was stopped before the server had said anything, so no outcome can have been
    // reported yet. An answer here would tell the alert's creator something untrue.
    EXPECT_FALSE(std::filesystem::exists(request.GetResponseFile().str()));

    // The restarted kernel sends it, once.
    ASSERT_TRUE(scan());
    // The second scan must find the request settled. If it were still counted as claimed but
    // unfinished, the alert would go out again.
    ASSERT_TRUE(scan());
    size_t sent = 0;
    // Received covers all connections, so a DATA from either scan would be counted.
    for (const std::string& line : server.Received()) sent += line == "DATA" ? 1 : 0;
    EXPECT_EQ(1u, sent);
    EXPECT_EQ(2, server.Connections());
    const CTwNotificationResponse response = ReadResponse(request.GetResponseFile().str());
    EXPECT_EQ(0, response.ErrorCode) << response.ErrorDescription.str();
    EXPECT_EQ("Check [web] failed", response.Param1);
    EXPECT_EQ(TW_PRC_PLAIN, TwGetProcessingState(request.GetProcessingFile().c_str()));
}

// Two different endings: a request with nothing to do is removed without an answer, while one that
// could not be carried out is removed with an answer of -1. In both the processing file must be
// absent.
TEST_F(MiscSmtpTest, RequestsWithoutWorkOrWithoutMailObjects) {
    struct Case {
        const char* name;
        // A plain function pointer, so each change is a lambda without captures and can touch
        // nothing but the request it is handed.
        void (*change)(CTwSmtpNotificationRequest&);
        bool bindable;
        bool answered;
        int32_t code;
    };
    const Case cases[] = {
        {"disabled", [](CTwSmtpNotificationRequest& r) { r.Enabled = 0; }, true, false, 0},
        {"blank recipients", [](CTwSmtpNotificationRequest& r) { r.RecipientAddressList = "  "; },
         true, false, 0},
        {"mail objects cannot be bound", [](CTwSmtpNotificationRequest&) {}, false, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The SMTP object depends on MailBindable at the time it is made, so each case starts with
        // a new thread.
        EndThread();
        m_factory.MailBindable = c.bindable;
        // The test starts no server: each of these requests has to be settled before a connection
        // is tried.
        CTwSmtpNotificationRequest request = BaseRequest(9, 0);
        c.change(request);
        ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
        Thread().HandleSmtpRequest(request.GetRequestFile());
        EXPECT_FALSE(std::filesystem::exists(request.GetRequestFile().str()));
        EXPECT_FALSE(std::filesystem::exists(request.GetProcessingFile().str()));
        EXPECT_EQ(c.answered, std::filesystem::exists(request.GetResponseFile().str()));
        if (c.answered) {
            const CTwNotificationResponse response = ReadResponse(request.GetResponseFile().str());
            EXPECT_EQ(c.code, response.ErrorCode);
            EXPECT_EQ("Cannot bind to one or more Quorvel objects", response.ErrorDescription);
            EXPECT_EQ("Check [web] failed", response.Param1);
        }
    }
}

// An alert to a relay asked for plain text takes up its STARTTLS; a certificate that cannot be
// verified then sends the alert in plain text through the same relay, so that it is not lost
// nor handed to the secondary server. A secure relay still verifies, and its failure goes on
// to the secondary server.
TEST_F(MiscSmtpTest, AlertGoesThroughTheRelayAsConfigured) {
    // Declared before the sink that works in it, so the folder outlives the sink.
    tw::test::TempFolder folder("alert-sink");
    tw::test::SmtpSink sink;
    std::string why;
    if (!sink.Start(folder.Path(), why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    const struct {
        const char* name;
        bool trusted;
        int secure;  // MailSecure1
        int port;
        bool relayed;  // delivered by the primary relay, else by the secondary server
        // True only for falling back after a failed verification. On the port without STARTTLS the
        // mail also travels unencrypted, but nothing was tried and given up, so it is false there.
        bool wentPlain;
    } cases[] = {
        {"plain, STARTTLS offered, trusted", true, 0, sink.PlainPort, true, false},
        {"plain, no STARTTLS, trusted", true, 0, sink.BarePort, true, false},
        {"secure, TLS port, trusted", true, 1, sink.TlsPort, true, false},
        {"secure, STARTTLS required, trusted", true, 1, sink.PlainPort, true, false},
        {"secure, no STARTTLS", true, 1, sink.BarePort, false, false},
        {"plain, STARTTLS offered, not trusted", false, 0, sink.PlainPort, true, true},
        {"plain, no STARTTLS, not trusted", false, 0, sink.BarePort, true, false},
        {"secure, TLS port, not trusted", false, 1, sink.TlsPort, false, false},
        {"secure, STARTTLS required, not trusted", false, 1, sink.PlainPort, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new thread, whose SMTP object trusts the sink's certificate or not.
        EndThread();
        m_factory.MailCaFile = c.trusted ? sink.Cert.Cert : "";
        // New for each case, so its connection count is 1 or 0 for this case alone.
        ScriptedMailServer secondary(std::vector<ServerScript>{ServerScript{}});
        CTwSmtpNotificationRequest request = BaseRequest(c.port, secondary.Port());
        request.MailSecure1 = c.secure;
        request.MailServerLogin1 = tw::test::SmtpSink::kUser;
        request.MailServerEPassword1 = TwScramblePassword(tw::test::SmtpSink::kPassword).c_str();
        // The log is removed before the request, so the text searched for below can only come from
        // this case. Removing a file that does not exist is no error here.
        std::filesystem::remove(request.LogFile.str());
        // The sink lives through all cases and keeps its messages, so each case compares with the
        // count before it: one more when the primary relayed the alert, the same number when the
        // secondary server took it.
        const size_t before = sink.Messages().size();
        ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
        Thread().HandleSmtpRequest(request.GetRequestFile());

        const CTwNotificationResponse response = ReadResponse(request.GetResponseFile().str());
        // The code is 0 in every case, because one of the two servers accepts the alert. Which one
        // it was shows in the sink's and the secondary's counts.
        EXPECT_EQ(0, response.ErrorCode) << response.ErrorDescription.str();
        const std::vector<std::string> stored = sink.Messages();
        ASSERT_EQ(before + (c.relayed ? 1 : 0), stored.size());
        if (c.relayed) {
            EXPECT_NE(std::string::npos, stored.back().find("Subject: Check [web] failed"));
        }
        EXPECT_EQ(c.relayed ? 0 : 1, secondary.Connections());
        const std::string log = mqtest::ReadAll(request.LogFile.str());
        // Both directions are checked: the notice must be in the log when the alert fell back to
        // plain text, and must be missing when it did not.
        EXPECT_EQ(c.wentPlain,
                  log.find("the server's certificate cannot be verified") != std::string::npos)
            << log;
        EXPECT_EQ(std::string::npos, log.find(tw::test::SmtpSink::kPassword));
    }
}

// exim, configured otherwise than the sink: the alert is found delivered, and each refusal of
// exim's comes back as its reply.
TEST_F(MiscSmtpTest, AlertDeliveredByExim) {
    tw::test::TempFolder folder("alert-exim");
    tw::test::EximServer exim;
    std::string why;
    if (!exim.Start(folder.Path(), why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    // Set before the first Thread() call. All cases then share one thread and one trusted
    // certificate.
    m_factory.MailCaFile = exim.Cert.Cert;
    const std::string to = tw::test::EximServer::kRecipient;
    const struct {
        const char* behaviour;
        int port;
        int secure;
        const char* password;
        std::string recipients;
        // In the last case the secondary is the same exim on its plain port, with the second
        // sender and no login of its own. So the sender's address in the delivered mail shows
        // which route was taken.
        int secondaryPort;  // 0: none configured
        int32_t code;
        const char* reply;   // in ErrorDescriptionEx
        const char* sender;  // of the delivered alert; null: nothing delivered
    } cases[] = {
        {"STARTTLS and AUTH PLAIN", exim.PlainPort, 0, "tpass", to, 0, 0, "250 OK",
         "watch1@primary.test"},
        {"TLS from the first byte", exim.TlsPort, 1, "tpass", to, 0, 0, "250 OK",
         "watch1@primary.test"},
        {"AUTH LOGIN only", exim.LoginPort, 0, "tpass", to, 0, 0, "250 OK", "watch1@primary.test"},
        {"a wrong password", exim.PlainPort, 0, "wrong", to, 0, 535,
         "Incorrect authentication data", nullptr},
        {"a refused recipient among two", exim.PlainPort, 0, "tpass", to + ";nobody@test.lan", 0,
         550, "unknown user", nullptr},
        {"a 451 greeting, then the secondary server", exim.BusyPort, 0, "tpass", to, exim.PlainPort,
         0, "250 OK", "watch2@secondary.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwSmtpNotificationRequest request = BaseRequest(c.port, c.secondaryPort);
        request.MailSecure1 = c.secure;
        request.MailServerLogin1 = tw::test::EximServer::kUser;
        request.MailServerEPassword1 = TwScramblePassword(c.password).c_str();
        // Replaces the default list, whose example.test addresses are not the recipient this
        // server is set up with. One case joins two addresses with a single semicolon, where the
        // default list uses two.
        request.RecipientAddressList = c.recipients.c_str();
        const size_t before = exim.Messages().size();
        ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
        Thread().HandleSmtpRequest(request.GetRequestFile());

        const CTwNotificationResponse response = ReadResponse(request.GetResponseFile().str());
        EXPECT_EQ(c.code, response.ErrorCode) << response.ErrorDescription.str();
        EXPECT_NE(std::string::npos, response.ErrorDescriptionEx.str().find(c.reply))
            << response.ErrorDescriptionEx.str();
        // The expected total is one more than before for a delivered alert and unchanged for a
        // refused one. The same number is asserted below, so in the case with one good and one
        // unknown recipient the good one must get nothing either.
        const std::vector<std::string> delivered =
            exim.Delivered(before + (c.sender != nullptr ? 1 : 0));
        ASSERT_EQ(before + (c.sender != nullptr ? 1 : 0), delivered.size()) << exim.Log();
        if (c.sender != nullptr) {
            EXPECT_EQ("Subject: Check [web] failed", HeaderLine(delivered.back(), "Subject:"));
            EXPECT_NE(std::string::npos, HeaderLine(delivered.back(), "From:").find(c.sender));
            EXPECT_NE(std::string::npos, delivered.back().find("The web check failed."));
        }
        const std::string log = mqtest::ReadAll(request.LogFile.str());
        EXPECT_EQ(std::string::npos, log.find("tpass"));
        std::filesystem::remove(request.LogFile.str());
    }
}

// ---- SNMP traps ---------------------------------------------------------------------------------

TEST(MiscTrapAgentTest, HostAndPortOfTheAgentText) {
    struct Case {
        const char* agent;
        const char* host;
        int32_t port;
    };
    // The port counts only if the whole text after the colon is a number in range, blanks around
    // it aside. "16x" gives 162 and not 16, and 0 and 70000 also fall back to 162. The host is
    // kept in every case, whatever is wrong with the port.
    const Case cases[] = {
        {"10.0.0.5", "10.0.0.5", 162},         {"10.0.0.5:1162", "10.0.0.5", 1162},
        {"10.0.0.5:", "10.0.0.5", 162},        {"10.0.0.5:0", "10.0.0.5", 162},
        {"10.0.0.5:abc", "10.0.0.5", 162},     {"10.0.0.5:16x", "10.0.0.5", 162},
        {"10.0.0.5:70000", "10.0.0.5", 162},   {"traps.example:2162", "traps.example", 2162},
        {"10.0.0.5: 1162 ", "10.0.0.5", 1162},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent);
        CKvcString host;
        // Starts at 0, so the expected 162 must have been written by the function.
        int32_t port = 0;
        CWThreadMQMisc::SplitTrapAgent(c.agent, host, port);
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
    }
}

// Its base request is a v2c trap with a string value. The community is an unusual word, so that
// searching files and traces for "s3cret" finds any place where it was written out.
class MiscSnmpTest : public MiscTest {
protected:
    void SetUp() override {
        MiscTest::SetUp();
        // The SNMP library is prepared before any thread is made, since threads are made at the
        // first Thread() call in a test body.
        tw::platform::snmptrap::InitSnmpLibrary("tarrowind-tests");
    }
    CTwSnmpNotificationRequest BaseRequest(const std::string& agent) {
        CTwSnmpNotificationRequest request;
        request.Enabled = 1;
        request.Agent = agent.c_str();
        request.Community = "s3cret-community";
        request.OID = "1.3.6.1.4.1.99999.7.1.0";
        request.OIDValue = "Check [web] failed";
        request.OIDType = TW_SNMP_STRING;
        request.ProtocolVersion = 2;
        request.GenericTrap = 6;
        return request;
    }
};

TEST_F(MiscSnmpTest, TrapsV1AndV2cReachTheReceiverWithTheCommunityMasked) {
    if (::access(tw::test::kSnmptrapd, X_OK) != 0) {
        tw::test::MissingPeer("snmptrapd");
        GTEST_SKIP() << "snmptrapd is not installed";
    }
    tw::test::SnmpTrapReceiver receiver;
    ASSERT_TRUE(receiver.Start("s3cret-community")) << receiver.Log();
    // The receiver's port is known only at run time, so the agent text carries it after a colon
    // and the default of 162 does not apply.
    const std::string agent = "127.0.0.1:" + std::to_string(receiver.Port());

    struct Case {
        const char* name;
        int32_t version;
        int32_t generic;
        int32_t type;
        const char* value;
        const char* expected;
    };
    // Version 0 stands for any number other than 1 and is sent as v2c. Generic trap 9 is outside 0
    // to 6 and is sent as 6, enterprise-specific. In v2c such a trap is named by the enterprise
    // OID, a 0 and the specific number, which is also 0 here: hence the two extra zeros after
    // ...7.1.0.
    const Case cases[] = {
        {"v1 enterprise-specific string", 1, 6, TW_SNMP_STRING, "Check [web] failed",
         "TRAPv1 [TRAP, SNMP v1, community s3cret-community]"},
        {"v1 integer with generic 3", 1, 3, TW_SNMP_INTEGER, "42", "generic 3"},
        {"v2c string", 2, 6, TW_SNMP_STRING, "Check [web] failed",
         "TRAPv2 [TRAP2, SNMP v2c, community s3cret-community]"},
        {"any other version is v2c, counter", 0, 6, TW_SNMP_COUNTER, "17", "Counter32: 17"},
        {"generic out of range is enterprise-specific", 2, 9, TW_SNMP_TIMETICKS, "100",
         ".1.3.6.1.4.1.99999.7.1.0.0.0"},
    };
    // The receiver keeps what it has received, so the wait is for the running total: the third
    // case waits until there are three traps.
    size_t received = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTwSnmpNotificationRequest request = BaseRequest(agent);
        request.ProtocolVersion = c.version;
        request.GenericTrap = c.generic;
        request.OIDType = c.type;
        request.OIDValue = c.value;
        ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
        Thread().HandleSnmpRequest(request.GetRequestFile());
        ASSERT_TRUE(receiver.WaitForTraps(++received, 5s)) << receiver.Log();
        EXPECT_NE(std::string::npos, receiver.Traps().back().find(c.expected))
            << receiver.Traps().back();
        // The " = " ties the match to the variable itself. The trap's own name in the last case
        // begins with the same digits but goes on with ".0.0".
        EXPECT_NE(std::string::npos, receiver.Traps().back().find(".1.3.6.1.4.1.99999.7.1.0 = "));

        const CTwNotificationResponse processing = ReadResponse(request.GetProcessingFile().str());
        EXPECT_EQ(kTwProcessingText, processing.ErrorDescription);
        const CTwNotificationResponse response = ReadResponse(request.GetResponseFile().str());
        EXPECT_EQ(0, response.ErrorCode);
        EXPECT_EQ("Success", response.ErrorDescription);
        EXPECT_EQ(agent, response.Param3.str());
        EXPECT_EQ(kMQMiscMaskedCommunity, response.Param4);
        EXPECT_EQ("1.3.6.1.4.1.99999.7.1.0", response.Param5);
        EXPECT_EQ(c.value, response.Param6);
        // Searches the raw file instead of the parsed fields, so the community is found wherever
        // it might have been written.
        EXPECT_EQ(std::string::npos,
                  mqtest::ReadAll(request.GetResponseFile().str()).find("s3cret"));
    }
    // The thread is not ended between the cases, so the trace read here covers them all.
    EXPECT_EQ(std::string::npos, Trace().find("s3cret")) << "the community stays out of traces";
    // Shows that the trace was written and mentions the community in masked form. Without this the
    // check above would also pass on an empty trace.
    EXPECT_NE(std::string::npos, Trace().find("community [****]"));
}

// Of these only the disabled request goes unanswered. A toolkit that cannot be used gives -1,
// while bad input gives the SNMP error code with its text.
TEST_F(MiscSnmpTest, RequestsThatCannotBeSent) {
    struct Case {
        const char* name;
        void (*change)(CTwSnmpNotificationRequest&, MiscFactory&);
        bool answered;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"disabled", [](CTwSnmpNotificationRequest& r, MiscFactory&) { r.Enabled = 0; }, false, 0,
         ""},
        {"network toolkit cannot be bound",
         [](CTwSnmpNotificationRequest&, MiscFactory& f) { f.SetUnbindable("BrennixTftp"); }, true,
         -1, "Cannot bind to one or more Brennix objects"},
        {"no trap objects",
         [](CTwSnmpNotificationRequest&, MiscFactory& f) { f.TrapObjects = false; }, true, -1,
         kMQMiscTrapNotLoaded},
        {"value that does not fit its type",
         [](CTwSnmpNotificationRequest& r, MiscFactory&) {
             r.OIDType = TW_SNMP_INTEGER;
             r.OIDValue = "many";
         },
         true, tw::platform::snmptrap::kSnmpErrValue, "SNMP: invalid value for the specified type"},
        {"OID that is no number",
         [](CTwSnmpNotificationRequest& r, MiscFactory&) { r.OID = "sysName.0"; }, true,
         tw::platform::snmptrap::kSnmpErrOid, "SNMP: invalid object identifier (OID)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndThread();
        // A change made to the factory by one case would last into the next, so both settings are
        // put back before the new change is applied. The thread is built only after that, in the
        // Thread() call below.
        m_factory.SetUnbindable("");
        m_factory.TrapObjects = true;
        CTwSnmpNotificationRequest request = BaseRequest("127.0.0.1:9");
        c.change(request, m_factory);
        ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
        Thread().HandleSnmpRequest(request.GetRequestFile());
        EXPECT_FALSE(std::filesystem::exists(request.GetRequestFile().str()));
        ASSERT_EQ(c.answered, std::filesystem::exists(request.GetResponseFile().str()));
        if (!c.answered) continue;
        const CTwNotificationResponse response = ReadResponse(request.GetResponseFile().str());
        EXPECT_EQ(c.code, response.ErrorCode);
        EXPECT_EQ(c.text, response.ErrorDescription);
        // The agent and the masked community are filled in for failures too, so an answer can be
        // matched to its target and still gives nothing away.
        EXPECT_EQ("127.0.0.1:9", response.Param3);
        EXPECT_EQ(kMQMiscMaskedCommunity, response.Param4);
    }
}

TEST(MiscObjectsTest, TheRealFactoryGivesTheObjectsWithTheirOperations) {
    RealToolkitFactory factory;
    // The real objects carry the data they are given: the bare forms keep nothing.
    std::unique_ptr<BrennixSnmpObject> variable = factory.CreateBrennixSnmpObject();
    ASSERT_NE(nullptr, variable);
    variable->SetOid("1.3.6.1.2.1.1.5.0");
    EXPECT_EQ("1.3.6.1.2.1.1.5.0", variable->GetVariable().Oid);
    std::unique_ptr<BrennixSnmpTrap> trap = factory.CreateBrennixSnmpTrap();
    ASSERT_NE(nullptr, trap);
    EXPECT_EQ(0, trap->AddVariable(*variable));
    // The variable was added with its data: a trap that dropped what it was given would still
    // return 0 above.
    EXPECT_EQ(1u, trap->GetData().Variables.size());
    std::unique_ptr<BrennixSnmpTrapManager> manager = factory.CreateBrennixSnmpTrapManager();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(0, manager->Initialize());
    CKvcString build;
    EXPECT_EQ("4.2.101.1", manager->GetVersion(build)) << "inside the network toolkit's window";
    // The factory returns the base type, so the cast checks that the object really offers the
    // sending operations. The temporary lives until the end of the statement, which makes the
    // comparison valid.
    EXPECT_NE(nullptr, dynamic_cast<KvPopupOps*>(factory.CreateKvPopup().get()));
}

// ---- Network pop-up -----------------------------------------------------------------------------

TEST_F(MiscTest, PopupGoesToTheRecipientAndAnswersWithTheSendersResult) {
    struct Case {
        const char* name;
        int32_t enabled;
        const char* recipient;
        bool object;
        int32_t result;
        // sent and answered differ in one case: without a pop-up object nothing can be sent, but
        // the failure is reported. A disabled request or a blank recipient gives neither.
        bool sent;
        bool answered;
        const char* text;
    };
    const Case cases[] = {
        {"delivered", 1, "operator", true, 0, true, true, "Success"},
        {"no session", 1, "operator", true, 26003, true, true,
         "Unable to send popup message, user or computer is not found"},
        {"disabled", 0, "operator", true, 0, false, false, ""},
        {"blank recipient", 1, "   ", true, 0, false, false, ""},
        {"no pop-up object", 1, "operator", false, 0, false, true, kMQMiscPopupNotLoaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndThread();
        // The records outlast the sender that made them, so those of the case before are dropped
        // here.
        m_factory.PopupsSent.clear();
        m_factory.PopupObject = c.object;
        m_factory.PopupResult = c.result;
        m_factory.PopupText = c.text;
        CTwNetworkNotificationRequest request;
        request.Enabled = c.enabled;
        request.RecipientAddress = c.recipient;
        request.Message = "Check [web] failed\r\nat 12:00";
        request.LogFile = (m_root + "Logs/popup.log").c_str();
        ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
        Thread().HandleNetRequest(request.GetRequestFile());

        EXPECT_FALSE(std::filesystem::exists(request.GetRequestFile().str()));
        ASSERT_EQ(c.sent ? 1u : 0u, m_factory.PopupsSent.size());
        if (c.sent) {
            EXPECT_EQ(c.recipient, m_factory.PopupsSent[0].Recipient);
            EXPECT_EQ("Check [web] failed\r\nat 12:00", m_factory.PopupsSent[0].Message);
            // The path from the request has reached the sender by the time it sends, and was not
            // wiped by a reset in between.
            EXPECT_EQ(m_root + "Logs/popup.log", m_factory.PopupsSent[0].LogFile);
            EXPECT_EQ(kTwProcessingText,
                      ReadResponse(request.GetProcessingFile().str()).ErrorDescription);
        }
        ASSERT_EQ(c.answered, std::filesystem::exists(request.GetResponseFile().str()));
        if (!c.answered) continue;
        const CTwNotificationResponse response = ReadResponse(request.GetResponseFile().str());
        // Without an object there is no sender's result to pass on, so the answer is -1. Otherwise
        // the sender's number comes through unchanged, 26003 for instance.
        EXPECT_EQ(c.object ? c.result : -1, response.ErrorCode);
        EXPECT_EQ(c.text, response.ErrorDescription);
        EXPECT_EQ(c.recipient, response.Param2);
    }
}

// ---- Run program --------------------------------------------------------------------------------

std::string Quoted(const std::string& value) {
    // Uses the program's own quoting function, so the tests also check that what it writes is read
    // back as one argument when the command line is split.
    CKvcString out;
    TwQuoteCommandArgument(value.c_str(), out);
    return out.str();
}

// Starts real programs. The fake clock measures the handler's pause without waiting for it, and a
// small shell script writes down the arguments it got.
class MiscRunTest : public MiscTest {
protected:
    void SetUp() override {
        MiscTest::SetUp();
        m_out = m_dir + "/args.txt";
        // Records its arguments, one per line in brackets.
        m_recorder = m_dir + "/record args";
        // The recorder writes to a temporary name and then renames it. The file under the final
        // name is therefore complete as soon as it exists, which Recorded() relies on. The blank
        // in the recorder's own path means that it has to be quoted.
        mqtest::WriteAll(
            m_recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + m_out +
                            ".tmp'; mv '" + m_out + ".tmp' '" + m_out + "'\n");
        ::chmod(m_recorder.c_str(), 0755);
    }
    CTwNotificationResponse Run(const std::string& program, int32_t isVbs) {
        CTwRunProgramNotificationRequest request;
        request.Program = program.c_str();
        request.IsVbs = isVbs;
        // EXPECT and not ASSERT, because an ASSERT returns without a value and this function has
        // to return a response.
        EXPECT_EQ(1, request.Write(m_queue.c_str(), 1));
        const uint32_t before = m_clock.Tick();
        Thread().HandleRunRequest(request.GetRequestFile());
        // The pause runs on the fake clock, so the difference is exactly the time the handler
        // asked to wait. Unsigned subtraction keeps it right even if the tick count wraps round.
        m_paused = m_clock.Tick() - before;
        EXPECT_FALSE(std::filesystem::exists(request.GetRequestFile().str()));
        // Requests to run a program leave no processing file, unlike the mail, trap and pop-up
        // requests above.
        EXPECT_FALSE(std::filesystem::exists(request.GetProcessingFile().str()));
        return ReadResponse(request.GetResponseFile().str());
    }
    std::string Recorded() {
        // The handler does not wait for the program to end, so its output may appear only after
        // the answer has been read.
        EXPECT_TRUE(mqtest::WaitFor([&] { return std::filesystem::exists(m_out); }));
        const std::string text = mqtest::ReadAll(m_out);
        // Removed so that the next call waits for a new file and does not return the old one at
        // once.
        std::filesystem::remove(m_out);
        return text;
    }

    std::string m_out;
    std::string m_recorder;
    uint32_t m_paused = 0;
};

TEST_F(MiscRunTest, ProgramGetsItsArgumentsUnchanged) {
    // Each argument would break under careless splitting or a shell: a blank, inner quotes, a
    // trailing backslash that could swallow the closing quote, and shell characters. The last one
    // is left unquoted to show that both forms mix.
    const std::string program = Quoted(m_recorder) + " " + Quoted("two words") + " " +
                                Quoted("say \"hi\"") + " " + Quoted("C:\\dir\\") + " " +
                                Quoted("$(id) ; rm -rf x") + " plain";
    const CTwNotificationResponse response = Run(program, 0);
    EXPECT_EQ(0, response.ErrorCode);
    EXPECT_EQ("", response.ErrorDescription);
    EXPECT_EQ(program, response.Param7.str());
    // The handler pauses once for each start; the exact value would be missed if it paused twice
    // or not at all.
    EXPECT_EQ(kMQMiscRunPauseMs, m_paused);
    EXPECT_EQ("[two words]\n[say \"hi\"]\n[C:\\dir\\]\n[$(id) ; rm -rf x]\n[plain]\n", Recorded());
}

TEST_F(MiscRunTest, ScriptRunsByItsInterpreterLine) {
    const std::string script = m_dir + "/alert script.sh";
    // Also prints $0, so the test sees the path by which the script was started. printf repeats
    // its format for each argument, giving one bracketed line apiece.
    mqtest::WriteAll(script, "#!/bin/sh\nprintf '[%s]\\n' \"$0\" \"$@\" > '" + m_out +
                                 ".tmp'; mv '" + m_out + ".tmp' '" + m_out + "'\n");
    ::chmod(script.c_str(), 0644);  // no execute bit: the interpreter line is what counts

    // The second parameter is the script flag, which sends the request down the interpreter route.
    // The blank in the script's path must not split it.
    CTwNotificationResponse response = Run(Quoted(script) + " " + Quoted("arg one") + " two", 1);
    EXPECT_EQ(0, response.ErrorCode);
    EXPECT_EQ("[" + script + "]\n[arg one]\n[two]\n", Recorded());

    response = Run(Quoted(script), 1);
    EXPECT_EQ(0, response.ErrorCode) << "a quoted script without arguments";
    EXPECT_EQ("[" + script + "]\n", Recorded());
}

TEST_F(MiscRunTest, WhatCannotStartIsAnswered) {
    const std::string noInterpreter = m_dir + "/plain.sh";
    mqtest::WriteAll(noInterpreter, "echo no interpreter line\n");
    struct Case {
        const char* name;
        std::string program;
        int32_t isVbs;
        bool answered;
        // A script that does not exist is answered without the pause. Where a start fails, for a
        // script without an interpreter line or a missing program, the pause is still kept. An
        // empty command line gives neither an answer nor a pause.
        bool paused;
    };
    const std::vector<Case> cases = {
        {"missing script", Quoted(m_dir + "/missing.vbs") + " arg", 1, true, false},
        {"script without interpreter line", Quoted(noInterpreter), 1, true, true},
        {"missing program", Quoted(m_dir + "/missing.exe"), 0, true, true},
        {"empty program", "   ", 0, false, false},
        {"empty script", "", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTwRunProgramNotificationRequest request;
        request.Program = c.program.c_str();
        request.IsVbs = c.isVbs;
        ASSERT_EQ(1, request.Write(m_queue.c_str(), 1));
        const uint32_t before = m_clock.Tick();
        Thread().HandleRunRequest(request.GetRequestFile());
        EXPECT_EQ(c.paused ? kMQMiscRunPauseMs : 0u, m_clock.Tick() - before);
        ASSERT_EQ(c.answered, std::filesystem::exists(request.GetResponseFile().str()));
        if (!c.answered) continue;
        const CTwNotificationResponse response = ReadResponse(request.GetResponseFile().str());
        EXPECT_EQ(-1, response.ErrorCode);
        EXPECT_EQ(kMQMiscProcessFailed, response.ErrorDescription);
        // The answer gives the command line as it was requested, quotes included.
        EXPECT_EQ(c.program, response.Param7.str());
    }
}

// The whole path: the queue client writes the request from the administrator's text and the
// node's values, the handler starts the real program from it.
TEST_F(MiscRunTest, QueueClientRequestStartsTheProgramWithEachValueWhole) {
    for (const char* folder : {"Sys/Res", "Sys/Act", "Sys/Ctrl", "scripts"}) {
        std::filesystem::create_directories(m_root + folder);
    }
    const std::string script = m_root + "scripts/alert script.sh";
    mqtest::WriteAll(script, "#!/bin/sh\nprintf '[%s]\\n' \"$0\" \"$@\" > '" + m_out +
                                 ".tmp'; mv '" + m_out + ".tmp' '" + m_out + "'\n");
    // The client works through pointers held in the context, so the IPC object, the context and
    // the clock are set up before it and outlive it.
    CTwIPC ipc(m_root.c_str(), "ipc", &m_clock);
    CMQClientContext context;
    context.Ipc = &ipc;
    context.RootFolder = m_root.c_str();
    context.Clock = &m_clock;
    CMQClient client(context, "Dispatcher");

    CTwNode node;
    node.Cfg.ID = 7;
    node.Cfg.Name = "q'uote; rm -rf /";
    // The value holds quotes that would close those around it in the template, plus shell
    // substitutions and a backslash at the end. If it were pasted in unquoted, --evil would turn
    // into an argument of its own.
    node.Result.Explanation = "x\" --evil \"y $(id) `id` \\\"\\";
    // A reference into the node, so what is changed here between the two failures is what the
    // client sees at the next result.
    CTwNodeCfgActionRunProgram& run = node.Cfg.Action.RunOnFailure;
    const auto fail = [&] {
        // Moves on a minute so that the second failure carries a later time than the first.
        m_clock.AdvanceMs(60000);
        // Set afresh on each call, so both calls show the client the same change from success to
        // failure.
        node.Srvc.History.State = TW_STATE_SUCCESS;
        node.Srvc.ResultSeen = 1;
        node.Result.State = TW_STATE_FAILURE;
        node.Result.Time = static_cast<int32_t>(m_clock.Now());
        client.OnNodeResult(node, 1);
        std::vector<std::string> requests;
        // The folder also holds answers from the earlier run, so only request files are counted.
        // Exactly one is expected, because the handler has already removed the first run's
        // request.
        for (const std::string& name : QueueFiles()) {
            if (name.ends_with(kTwRequestExtension)) requests.push_back(name);
        }
        ASSERT_EQ(1u, requests.size());
        Thread().HandleRunRequest(QueuePath(requests[0]).c_str());
    };

    run.ProgramEnabled = 1;
    // Three placements of a value: inside quotes, bare, and joined to other text. The display name
    // holds blanks and a single quote and stands unquoted in the template, yet must arrive as one
    // argument; "id=" and 7 must stay together as id=7.
    run.Program =
        ("\"" + m_recorder + "\" -t tw \"<%EXPLANATION%>\" <%DISPLAYNAME%> id=<%ID%>").c_str();
    fail();
    EXPECT_EQ("[-t]\n[tw]\n[x\" --evil \"y $(id) `id` \\\"\\]\n[q'uote; rm -rf /]\n[id=7]\n",
              Recorded());

    // The program is switched off so that the second failure writes a single request, the one for
    // the script.
    run.ProgramEnabled = 0;
    run.ScriptEnabled = 1;
    // The root placeholder and the backslash must come out as the real path of the script, which
    // the script reports through $0.
    run.Script = "\"<TARROWROOT>scripts\\alert script.sh\" <%DISPLAYNAME%>";
    fail();
    EXPECT_EQ("[" + script + "]\n[q'uote; rm -rf /]\n", Recorded());
}

// The zombie children of this process, from /proc.
int CountZombieChildren() {
    int zombies = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = mqtest::ReadAll(entry.path().string() + "/stat");
        // The program's name stands in brackets and may itself contain blanks or brackets, so the
        // fields are counted from the last closing one.
        const size_t close = stat.rfind(')');
        // Entries that are no process have no such file and read as empty, as may a process that
        // has just ended. The length check matters because substr throws when its start lies
        // beyond the end.
        if (close == std::string::npos || close + 2 > stat.size()) continue;
        // For "4242 (true) Z 4100 ..." the bracket is at 10, so the text from 12 on gives the
        // state "Z" and the parent "4100". The 2 skips the bracket and the blank.
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        std::string parent;
        fields >> state >> parent;
        if (state == "Z" && parent == self) ++zombies;
    }
    return zombies;
}

// An ended child stays a zombie until its parent collects its status. The handler does not wait
// for its programs, so the collecting has to happen elsewhere, and fifty runs would show it if it
// did not.
TEST_F(MiscRunTest, FiftyRunsLeaveNoZombies) {
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(0, Run(Quoted("/bin/true"), 0).ErrorCode);
    }
    // The timer round reaps what has ended.
    EXPECT_TRUE(mqtest::WaitFor([&] {
        // A child may still be running in one round and be a zombie in the next, so scanning is
        // repeated until both conditions hold in the same round.
        Thread().Scan();
        return CountZombieChildren() == 0 && tw::platform::spawn::ReapDetachedChildren() == 0;
    }));
}

TEST(MiscRunArgumentsTest, ScriptFilesAndArgumentVectors) {
    struct ScriptCase {
        const char* program;
        const char* script;
    };
    // With quotes the script ends at the closing quote and the rest is arguments. Without them the
    // whole text is taken as the path, so the last case keeps " arg" as part of the file name.
    const ScriptCase scripts[] = {
        {"\"C:\\My Scripts\\alert.vbs\" \"arg 1\" two", "C:\\My Scripts\\alert.vbs"},
        {"\"C:\\My Scripts\\alert.vbs\"", "C:\\My Scripts\\alert.vbs"},
        {"C:\\scripts\\alert.vbs", "C:\\scripts\\alert.vbs"},
        {"C:\\scripts\\alert.vbs arg", "C:\\scripts\\alert.vbs arg"},
    };
    for (const ScriptCase& c : scripts) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(c.script, CWThreadMQMisc::GetScriptFile(c.program));
    }

    struct ArgsCase {
        const char* program;
        std::vector<std::string> args;
    };
    // In the program's path the drive letter is dropped and backslashes become slashes, so
    // "C:\Program Files\notify\send.exe" turns into "/Program Files/notify/send.exe". The root
    // placeholder gives "/opt/tw/" plus "scripts/x.sh", and an empty text gives no arguments at
    // all.
    const ArgsCase programs[] = {
        {"\"C:\\Program Files\\notify\\send.exe\" \"a b\"",
         {"/Program Files/notify/send.exe", "a b"}},
        {"notify-send hello", {"notify-send", "hello"}},
        {"\"<TARROWROOT>scripts\\x.sh\"", {"/opt/tw/scripts/x.sh"}},
        {"", {}},
    };
    for (const ArgsCase& c : programs) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(c.args, CWThreadMQMisc::BuildRunArguments(c.program, 0, "/opt/tw/"));
    }
}

// ---- Restart and reboot when the computer cannot be reached ----------------------------------

TEST_F(MiscTest, RestartAndRebootAnswerThatTheServiceCannotBeReached) {
    // The recording back end of the library, told to refuse both computers.
    const std::string backend = m_dir + "/wmi-backend.txt";
    mqtest::WriteAll(backend,
                     "log=" + m_dir + "/wmi-calls.log\nfail=Connect db01\nfail=Connect db02\n");
    // Unsets the variable on every way out, including an ASSERT that leaves the test early, so
    // that later tests in the same process do not get this back end.
    struct BackendVariable {
        explicit BackendVariable(const std::string& file) {
            ::setenv("TARROWIND_WMI_TEST_BACKEND", file.c_str(), 1);
        }
        ~BackendVariable() { ::unsetenv("TARROWIND_WMI_TEST_BACKEND"); }
    } variable(backend);
    // Both cases expect the same answers: a library that will not load and a computer that cannot
    // be reached look alike to whoever sent the request.
    struct Case {
        const char* behaviour;
        std::string library;
    };
    const Case cases[] = {
        {"library cannot be loaded", m_dir + "/missing/libkvstwwmi.so"},
        {"library loaded, computer not reached", TW_KVSTWWMI_PATH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwRestartServiceNotificationRequest restart;
        // This name and db02 below must match the fail lines written to the back end's file, or
        // the connection would not be refused.
        restart.Computer = "db01";
        restart.ServiceList = "postgresql;;nginx";
        restart.Account = "admin";
        ASSERT_EQ(1, restart.Write(m_queue.c_str(), 1));
        CTwRestartComputerNotificationRequest reboot;
        reboot.Computer = "db02";
        ASSERT_EQ(1, reboot.Write(m_queue.c_str(), 1));

        // A thread of its own for each case, because the library path is set before the start. It
        // runs as a real thread, and one scan has to handle both requests.
        MiscThread thread;
        thread.SetToolkitFactory(&m_factory);
        thread.SetQueueFolder(m_queue.c_str());
        thread.SetClock(m_clock);
        thread.SetWmiLibraryPath(c.library.c_str());
        ASSERT_EQ(0, thread.Start(5000));
        ASSERT_TRUE(thread.WaitForState(STARTED, 5000));
        ASSERT_TRUE(thread.ScanOnThread());
        EXPECT_EQ(0, thread.Stop(5000));

        CTwNotificationResponse response = ReadResponse(restart.GetResponseFile().str());
        EXPECT_EQ(-1, response.ErrorCode);
        EXPECT_EQ(kMQMiscRestartNoAccess, response.ErrorDescription);
        EXPECT_EQ("db01", response.Param8);
        EXPECT_EQ("postgresql;;nginx", response.Param9);
        response = ReadResponse(reboot.GetResponseFile().str());
        EXPECT_EQ(-1, response.ErrorCode);
        EXPECT_EQ(kMQMiscRebootNoAccess, response.ErrorDescription);
        EXPECT_EQ("db02", response.Param10);
        // Removed so that the next case cannot pass by reading this one's answers.
        std::filesystem::remove(restart.GetResponseFile().str());
        std::filesystem::remove(reboot.GetResponseFile().str());
    }
    // The log spans both cases. Once the connection is refused, no restart or reboot may be
    // attempted.
    const std::string calls = mqtest::ReadAll(m_dir + "/wmi-calls.log");
    EXPECT_EQ(std::string::npos, calls.find("RestartService")) << calls;
    EXPECT_EQ(std::string::npos, calls.find("RebootComputer")) << calls;
}

// ---- The thread over a real configuration -----------------------------------------------------

class MiscThreadLifeTest : public twcfgtest::CfgFixture {};

// The only test here in which the thread is not told its queue folder: it has to find it through
// the configuration. One scan must then take the two requests that are its own and leave the
// third.
TEST_F(MiscThreadLifeTest, StartOpensTheConfigurationAndTheTimerTakesItsOwnPrefixes) {
    // The folder has to exist before the thread starts and before the requests are written into
    // it.
    ASSERT_EQ(0, TwCreateQueueFolder((m_root + kTwQueueFolderName).c_str()));
    const std::string queue = m_root + kTwQueueFolderName;
    // Factory and clock are declared before the thread that uses them, so they are destroyed after
    // it.
    MiscFactory factory;
    tw::platform::FakeClock clock;
    MiscThread thread;
    thread.SetToolkitFactory(&factory);
    thread.SetClock(clock);
    EXPECT_EQ(kMQMiscInfo.ClassName, thread.GetName());
    ASSERT_EQ(0, thread.Start(5000));
    ASSERT_TRUE(thread.WaitForState(STARTED, 5000));

    // Written after the start: the folder the thread took from its configuration.
    CTwNetworkNotificationRequest popup;
    popup.Enabled = 1;
    popup.RecipientAddress = "operator";
    popup.Message = "hello";
    ASSERT_EQ(1, popup.Write(queue.c_str(), 1));
    CTwRunProgramNotificationRequest run;
    run.Program = "/bin/true";
    ASSERT_EQ(1, run.Write(queue.c_str(), 1));
    // Enabled and with a recipient, so the reason for leaving it alone can only be that its kind
    // belongs to another queue thread.
    CTwMsnNotificationRequest msn;
    msn.Enabled = 1;
    msn.RecipientAddressList = "someone";
    ASSERT_EQ(1, msn.Write(queue.c_str(), 1));

    ASSERT_TRUE(thread.ScanOnThread());
    EXPECT_EQ(queue, thread.GetQueueFolder().str());
    EXPECT_EQ(0, ReadResponse(popup.GetResponseFile().str()).ErrorCode);
    EXPECT_EQ(0, ReadResponse(run.GetResponseFile().str()).ErrorCode);
    EXPECT_TRUE(std::filesystem::exists(msn.GetRequestFile().str()))
        << "another thread's request is left alone";
    // Exactly one pop-up: the scan handled the request once and took nothing else for one.
    ASSERT_EQ(1u, factory.PopupsSent.size());

    EXPECT_EQ(0, thread.Stop(5000));
    EXPECT_EQ(STOPPED, thread.GetState());
}

}  // namespace
