// The SMTP-to-POP3 round trip through the thread and the real mail objects: aiosmtpd delivers
// into the Maildir that dovecot serves, in virtual time (the waits between polls pass at once).
// Arrival, time-out, the newest messages examined, which test e-mails are deleted, failures of
// either side, and a stop during the wait. Then exim delivering into a dovecot that requires
// TLS, with STARTTLS, TLS from the first byte and AUTH on the way out.
#include "kernel/checks/WThreadCheckMailRoundRobin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcRegistry.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "tests/support/EximServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/Pop3Server.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TempFolder.h"
#include "toolkits/all/RealToolkitFactory.h"

namespace {

using checktest::CheckThreadTest;
using checktest::MakeCheck;
using ::testing::HasSubstr;
using ::testing::Not;
using tw::test::TempFolder;

namespace fs = std::filesystem;

// Goes on one character after each hit, so overlapping hits count too: "aa" occurs twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Virtual time whose sleeps also take a little real time, so that a test can stop the thread
// while it waits.
class CrawlingClock final : public tw::platform::Clock {
public:
    time_t Now() const override { return m_virtual.Now(); }
    uint32_t Tick() const override { return m_virtual.Tick(); }
    void SleepMs(uint32_t ms) override {
        // The virtual time moves before the counter does, so a test that sees the count go up
        // knows that the time has passed as well.
        m_virtual.AdvanceMs(ms);
        ++m_sleeps;
        // Two real milliseconds for each call, whatever ms is: an hour slept in slices costs real
        // time by the number of slices, not by their length.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int Sleeps() const { return m_sleeps.load(); }

private:
    tw::platform::FakeClock m_virtual{1700000000, 5000};
    // Atomic because the check's thread counts up while the test's thread reads.
    std::atomic<int> m_sleeps{0};
};

// The fields of one round trip.
struct Trip {
    // The defaults describe a round trip that succeeds; a test changes just the fields its case is
    // about, and MailRoundTripTest::Node turns the whole into a check node.
    std::string to = "tuser@test.lan";
    std::string prefix = "Probe";
    // Position 1 set to '1' deletes the test e-mails found, and position 2 set to '1' makes the
    // POP3 session secure, as "2100" and "2110" do in the tests below.
    std::string options = "2000";  // the check's own SMTP server
    // The third field is how many of the newest messages are examined. With "1||1||10" an e-mail
    // that does not come is given up after two polls and 120 seconds.
    std::string timing = "1||1||10";
    std::string pop3Password = "tpass";
    int smtpPort = 0;  // 0: the sink that delivers into the mailbox
};

// Mail goes from the check to the sink, from there into dovecot's Maildir, and back to the check
// over POP3. SetUp starts the two servers but not the thread: a test calls Start once its CA file
// and mailbox are as it needs them.
class MailRoundTripTest : public CheckThreadTest {
protected:
    void SetUp() override {
        CheckThreadTest::SetUp();
        std::string why;
        if (!m_pop3.Start(m_work.Path(), why)) {
            if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
        }
        fs::create_directories(m_work / "sink");
        // Started after dovecot because it is handed dovecot's Maildir: what this sink accepts
        // turns up in the mailbox the check polls.
        if (!m_sink.Start(m_work / "sink", why, m_pop3.Maildir)) {
            if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
        }
        // The sink's certificate serves as the CA file, so that the mail objects can verify it
        // when they take up STARTTLS.
        m_factory.SetTlsCaFile(m_sink.Cert.Cert);
    }
    void TearDown() override {
        // The thread is absent when SetUp skipped, and when a test has already stopped and reset
        // it.
        if (m_thread) m_thread->Stop(checktest::kLongWaitMs);
    }

    void Start(tw::platform::Clock* clock = nullptr) {
        // The trace value has to be in the registry before the emplace below, as the thread reads
        // it when it is made. The factory likewise goes in before the thread starts and can be
        // asked for mail objects.
        KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwTraceKey, 1);
        ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwTraceKey, "ThreadMailRoundRobin000",
                                       TracePath().c_str(), 1));
        m_thread.emplace(0, "CWThreadCheckMailRoundRobin000");
        m_thread->SetToolkitFactory(&m_factory);
        StartThread(*m_thread, true, clock);
    }

    std::string TracePath() const { return m_work / "trace.txt"; }
    // The trace since the last call.
    std::string TakeTrace() {
        const std::string trace = tw::test::ReadAll(TracePath());
        // Emptied after reading, so the next call sees new lines only. Call it between checks: a
        // line written between the read and this write would be lost.
        tw::test::WriteAll(TracePath(), "");
        return trace;
    }

    CTwNode Node(const Trip& trip) const {
        CTwNode node = MakeCheck(240, TW_CHECK_SMTP_TO_POP3);
        CTwNodeCfgFunction& f = node.Cfg.Function;
        // Each "||" list has its own order of fields: recipient and subject prefix in Text7;
        // server, account and password in Text8; the timing in Text9.
        f.Text6.Set(trip.options.c_str());
        f.Text7.Set((trip.to + "||" + trip.prefix).c_str());
        f.Text8.Set(("127.0.0.1||tuser||" + trip.pop3Password).c_str());
        f.Text9.Set(trip.timing.c_str());
        f.Text11.Set(std::to_string(m_pop3.Port).c_str());
        const int port = trip.smtpPort != 0 ? trip.smtpPort : m_sink.PlainPort;
        // Nine fields, counted from 0: the server, its port, the login and the scrambled password
        // come first, and field 8, "0" here, is the one the exim cases set to "1" for TLS from the
        // first byte.
        f.Text10.Set(("127.0.0.1||" + std::to_string(port) + "||tuser||" +
                      TwScramblePassword("tpass") + "||x||1||probe@test.lan||Probe||0")
                         .c_str());
        return node;
    }

    std::unique_ptr<CTwNode> Run(const Trip& trip) { return HandOff(*m_thread, Node(trip)); }

    // The subjects of the mailbox's messages.
    std::multiset<std::string> Subjects() const {
        // A multiset, so that two messages with the same subject count as two.
        std::multiset<std::string> out;
        // A Maildir server moves a message from new to cur once it has seen it, so a message may
        // be in either folder after a poll.
        for (const char* sub : {"/new", "/cur"}) {
            // With an error code the iterator of a folder that does not exist is empty; without it
            // the constructor would throw.
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(m_pop3.Maildir + sub, ec)) {
                const std::string text = tw::test::ReadAll(entry.path());
                const size_t at = text.find("Subject: ");
                if (at == std::string::npos) continue;
                const size_t end = text.find_first_of("\r\n", at);
                // "Subject: " has 9 characters, so "Subject: Probe" gives "Probe". A blank that
                // belongs to the subject itself is kept, which DeletesOnlyItsOwnTestMessages has
                // to allow for.
                out.insert(text.substr(at + 9, end - at - 9));
            }
        }
        return out;
    }
    void EmptyMailbox() {
        for (const char* sub : {"/new", "/cur"}) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(m_pop3.Maildir + sub, ec)) {
                fs::remove(entry.path(), ec);
            }
        }
    }
    // Puts the message straight into the mailbox, past the SMTP server, so it counts as mail the
    // check did not send.
    void Deliver(const std::string& subject) {
        m_pop3.AddMessage("From: someone@test.lan\r\nSubject: " + subject + "\r\n\r\nbody\r\n");
    }

    TempFolder m_work{"mailtrip"};
    tw::test::Pop3Server m_pop3;
    tw::test::SmtpSink m_sink;
    RealToolkitFactory m_factory;
    // Declared after the factory and so destroyed before it, since the thread keeps a pointer to
    // the factory. Optional because the thread can only be made once its trace value is written.
    std::optional<CWThreadCheckMailRoundRobin> m_thread;
};

TEST_F(MailRoundTripTest, ArrivesOrTimesOutAfterThePolls) {
    // A second sink takes the e-mail elsewhere: it never reaches the mailbox.
    tw::test::SmtpSink elsewhere;
    std::string why;
    fs::create_directories(m_work / "elsewhere");
    ASSERT_TRUE(elsewhere.Start(m_work / "elsewhere", why)) << why;
    // Both sinks' certificates in the engine's CA file.
    tw::test::WriteAll(m_work / "ca.pem", tw::test::ReadAll(m_sink.Cert.Cert) +
                                              tw::test::ReadAll(elsewhere.Cert.Cert));
    // Replaces the file set in SetUp, which knows the first sink only; either sink may be the one
    // a trip sends to.
    m_factory.SetTlsCaFile(m_work / "ca.pem");
    Start();
    TakeTrace();

    // Timings that are no numbers above 0 poll after one minute, as the defaults do.
    Trip arrives;
    arrives.timing = "0||none||-3";
    std::unique_ptr<CTwNode> result = Run(arrives);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(1, result->Srvc.Result.Result);
    // Data holds the seconds until arrival, in virtual time: one wait of a minute gives "60".
    EXPECT_EQ("60", result->Srvc.Result.Data.str());
    EXPECT_EQ(
        "E-mail successfully received on POP3 account [tuser] via SMTP server [127.0.0.1] "
        "(total messages in mailbox=[1])",
        result->Srvc.Result.Explanation.str());
    std::string trace = TakeTrace();
    EXPECT_EQ(1u, Occurrences(trace, "POP3: Connect [127.0.0.1], result:[0]"));
    // The subject is the prefix and the time of sending in brackets; it is what the check looks
    // for in the mailbox and what IsOwnSubject recognises later.
    EXPECT_THAT(trace, HasSubstr("Subject:[Probe [#1700000000]]"));
    EXPECT_THAT(trace, Not(HasSubstr("tpass")));

    // The first trip's e-mail is still in the mailbox, as options "2000" delete nothing. The check
    // must not take it for the one just sent, although it has the same prefix; it appears only in
    // the total of [1].
    Trip lost;
    lost.smtpPort = elsewhere.PlainPort;
    lost.timing = "1||1||10";
    result = Run(lost);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(2, result->Srvc.Result.Result);
    EXPECT_EQ(
        "E-mail not received within time frame. Elapsed time: 120 seconds (total messages in "
        "mailbox=[1])",
        result->Srvc.Result.Explanation.str());
    trace = TakeTrace();
    EXPECT_EQ(2u, Occurrences(trace, "POP3: Connect [127.0.0.1], result:[0]"));
    EXPECT_EQ(1u, Occurrences(trace, "Timeout occured!"));
    // The other server did get the e-mail, so the time-out comes from the missing delivery and not
    // from a failed send.
    EXPECT_EQ(1u, elsewhere.Messages().size());
}

TEST_F(MailRoundTripTest, OnlyTheNewestMessagesAreExamined) {
    // Written before the check runs, so the check's own e-mail becomes message 26, the newest.
    for (int i = 0; i < 25; ++i) Deliver("filler " + std::to_string(i));
    Start();
    TakeTrace();
    Trip trip;
    trip.options = "2001";
    // Ten messages from 26 downwards end at 26 - 10 + 1 = 17; the trace must show that header
    // being fetched and no request for 16.
    trip.timing = "1||1||10";
    trip.to = "nobody@test.lan";
    // Sent to the mailbox as well: 26 messages, of which 26 down to 17 are read.
    std::unique_ptr<CTwNode> result = Run(trip);
    ASSERT_NE(result, nullptr);
    const std::string trace = TakeTrace();
    EXPECT_THAT(trace, HasSubstr("POP3: Iterating over messages #26 down to #17"));
    EXPECT_THAT(trace, HasSubstr("POP3: GetEmailHeader( 17 ), result:[0]"));
    EXPECT_THAT(trace, Not(HasSubstr("POP3: GetEmailHeader( 16 )")));
}

TEST_F(MailRoundTripTest, DeletesOnlyItsOwnTestMessages) {
    Start();
    const struct {
        const char* behaviour;
        std::string prefix;
        std::vector<std::string> before;
        // The e-mail just sent is expected in the mailbox only where "*" stands; with a prefix
        // that is not empty the check deletes it together with the earlier ones.
        std::multiset<std::string> after;  // "*" stands for the e-mail just sent
    } cases[] = {
        {"earlier test e-mails of the prefix go, other mail stays",
         "Probe",
         {"Probe [#1699990000]", "Probe status", "Probe [#12] extra", "Weekly report"},
         {"Probe status", "Probe [#12] extra", "Weekly report"}},
        {"mail that merely begins with the prefix stays",
         "We",
         {"Weekly report", "We [#notanumber]"},
         {"Weekly report", "We [#notanumber]"}},
        {"an empty prefix deletes nothing",
         "",
         {"Weekly report", " [#1699990000]"},
         {"Weekly report", "[#1699990000]", "*"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EmptyMailbox();
        for (const std::string& subject : c.before) Deliver(subject);
        Trip trip;
        trip.prefix = c.prefix;
        trip.options = "2100";
        std::unique_ptr<CTwNode> result = Run(trip);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(1, result->Srvc.Result.Result) << result->Srvc.Result.Explanation.str();
        std::multiset<std::string> after;
        for (const std::string& subject : c.after) {
            // The subject carries the time of sending, and the check then waits one virtual minute
            // before it finds the e-mail. Sent at 1700000000, it is found at 1700000060, so 60 is
            // taken off. With an empty prefix the brackets are all that is left of the subject.
            after.insert(subject == "*" ? "[#" + std::to_string(m_clock.Now() - 60) + "]"
                                        : subject);
        }
        std::multiset<std::string> found;
        // A copy, because leading blanks are cut off: " [#1699990000]" was delivered with one, but
        // the expected list has it without.
        for (std::string subject : Subjects()) {
            while (!subject.empty() && subject.front() == ' ') subject.erase(0, 1);
            found.insert(subject);
        }
        EXPECT_EQ(after, found);
    }
}

TEST_F(MailRoundTripTest, FailuresOfEitherSide) {
    Start();
    // A port on which nothing listens, so the connection is refused at once.
    const int closed = tw::test::FreeLoopbackPort();
    // Each case breaks one thing, and the failures fall at different points: connecting to the
    // SMTP server, naming the recipient, and logging on to the mailbox.
    const struct {
        const char* behaviour;
        Trip trip;
        std::string explanation;
    } cases[] = {
        {"no SMTP server listens",
         [&] {
             Trip t;
             t.smtpPort = closed;
             return t;
         }(),
         "Unable to connect to SMTP server [127.0.0.1]; Error 590: " + checktest::ErrorText(590)},
        {"the recipient is refused",
         [&] {
             Trip t;
             t.to = "not an address";
             return t;
         }(),
         "Connect to SMTP server [127.0.0.1] was successful, but failed to send to [not an "
         "address]; Error 36417: " +
             checktest::ErrorText(36417)},
        {"the mailbox refuses the password",
         [&] {
             Trip t;
             t.pop3Password = "wrong";
             return t;
         }(),
         "Unable to logon to POP3 server [127.0.0.1]; Error 705: " + checktest::ErrorText(705)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        std::unique_ptr<CTwNode> result = Run(c.trip);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(2, result->Srvc.Result.Result);
        EXPECT_EQ(c.explanation, result->Srvc.Result.Explanation.str());
    }
    // One trace covers all three trips, so the refused password must not have been written at any
    // point.
    EXPECT_THAT(tw::test::ReadAll(TracePath()), Not(HasSubstr("wrong")));
}

TEST_F(MailRoundTripTest, AStopDuringTheWaitEndsTheCheckWithoutResult) {
    CrawlingClock clock;
    Start(&clock);
    Trip trip;
    // Waits of an hour of virtual time, so the check is sure to be still waiting when the stop
    // comes.
    trip.timing = "60||60||10";
    // Posted by hand, because HandOff waits for a result and this check is to give none.
    ASSERT_EQ(m_thread->SetOwner(this), 1);
    ASSERT_EQ(m_thread->PostCheckNode(Node(trip)), 0);
    // Waiting: the e-mail went out and the clock is being slept on.
    ASSERT_TRUE(checktest::WaitUntil([&] { return clock.Sleeps() > 5; }));
    EXPECT_EQ(1u, m_sink.Messages().size());
    // Stop has one real second. It can return 0 only if the check looks for the stop between its
    // sleeps and not just after the whole interval.
    EXPECT_EQ(0, m_thread->Stop(1000)) << "the stop waited for the poll interval";
    // A stopped check posts no node back, and the thread lets go of its owner.
    EXPECT_EQ(nullptr, m_parent.WaitForResult(200));
    EXPECT_EQ(nullptr, m_thread->GetOwner());
    // The clock is a local of this test and is gone before TearDown runs, so the thread that uses
    // it has to go here.
    m_thread.reset();
}

// exim takes the e-mail (AUTH over STARTTLS or TLS from the first byte) and delivers it into
// the mailbox of a dovecot that takes no log-on before TLS. exim delivers after it answered, so
// the polls pass in virtual time that crawls in real time.
class MailRoundTripEximTest : public CheckThreadTest {
protected:
    void SetUp() override {
        CheckThreadTest::SetUp();
        ASSERT_TRUE(tw::test::MakeCertificate(m_work.Path(), "pop3", "DNS:localhost,IP:127.0.0.1",
                                              m_pop3Certificate));
        tw::test::Pop3ServerOptions options;
        options.Tls = &m_pop3Certificate;
        options.RequireTls = true;
        std::string why;
        fs::create_directories(m_work / "exim");
        // exim is started only if dovecot came up, because it needs dovecot's Maildir to deliver
        // into.
        if (!m_pop3.Start(m_work.Path(), why, options) ||
            !m_exim.Start(m_work / "exim", why, m_pop3.Maildir)) {
            if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
        }
        // One factory makes both the SMTP and the POP3 objects, so one CA file has to cover both
        // servers.
        tw::test::WriteAll(m_work / "ca.pem", tw::test::ReadAll(m_exim.Cert.Cert) +
                                                  tw::test::ReadAll(m_pop3Certificate.Cert));
        m_factory.SetTlsCaFile(m_work / "ca.pem");
        KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwTraceKey, 1);
        ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwTraceKey, "ThreadMailRoundRobin000",
                                       TracePath().c_str(), 1));
        m_thread.emplace(0, "CWThreadCheckMailRoundRobin000");
        m_thread->SetToolkitFactory(&m_factory);
        // The crawling clock belongs to the fixture and is declared before the thread, so it
        // outlives it.
        StartThread(*m_thread, true, &m_crawl);
    }
    void TearDown() override {
        if (m_thread) m_thread->Stop(checktest::kLongWaitMs);
    }
    std::string TracePath() const { return m_work / "trace.txt"; }

    TempFolder m_work{"mailtrip-exim"};
    tw::test::Certificate m_pop3Certificate;
    tw::test::Pop3Server m_pop3;
    tw::test::EximServer m_exim;
    RealToolkitFactory m_factory;
    CrawlingClock m_crawl;
    std::optional<CWThreadCheckMailRoundRobin> m_thread;
};

TEST_F(MailRoundTripEximTest, SentThroughEximAndFoundOverTls) {
    const std::string received =
        "E-mail successfully received on POP3 account [tuser] via SMTP server [127.0.0.1] "
        "(total messages in mailbox=[1])";
    // The exim port picks the server's behaviour, and smtpSecure and pop3Tls pick how the check
    // connects on either side. The expected total of [1] relies on each earlier case having left
    // the mailbox empty.
    const struct {
        const char* behaviour;
        int smtpPort;
        const char* smtpSecure;  // field 8 of the own server
        const char* password;
        const char* to;
        bool pop3Tls;  // from the first byte, else STLS on the plain port
        int32_t state;
        std::string explanation;
    } cases[] = {
        {"STARTTLS and AUTH, then POP3 over TLS", m_exim.PlainPort, "0", "tpass",
         tw::test::EximServer::kRecipient, true, 1, received},
        {"TLS from the first byte and AUTH, then POP3 over STLS", m_exim.TlsPort, "1", "tpass",
         tw::test::EximServer::kRecipient, false, 1, received},
        {"AUTH LOGIN only", m_exim.LoginPort, "0", "tpass", tw::test::EximServer::kRecipient, true,
         1, received},
        {"a recipient exim refuses", m_exim.PlainPort, "0", "tpass", "nobody@test.lan", true, 2,
         "Connect to SMTP server [127.0.0.1] was successful, but failed to send to "
         "[nobody@test.lan]; Error 550: " +
             checktest::ErrorText(550)},
        {"a wrong SMTP password", m_exim.PlainPort, "0", "wrong", tw::test::EximServer::kRecipient,
         true, 2,
         "Unable to connect to SMTP server [127.0.0.1]; Error 535: " + checktest::ErrorText(535)},
        {"a 451 greeting", m_exim.BusyPort, "0", "tpass", tw::test::EximServer::kRecipient, true, 2,
         "Unable to connect to SMTP server [127.0.0.1]; Error 451: " + checktest::ErrorText(451)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CTwNode node = MakeCheck(240, TW_CHECK_SMTP_TO_POP3);
        CTwNodeCfgFunction& f = node.Cfg.Function;
        // Its own server; its own test e-mails deleted; POP3 secure as the case says.
        f.Text6.Set(c.pop3Tls ? "2110" : "2100");
        f.Text7.Set((std::string(c.to) + "||Probe").c_str());
        f.Text8.Set("127.0.0.1||tuser||tpass");
        // Up to 30 polls: exim may take a few of them in real time.
        f.Text9.Set("1||30||10");
        // The port has to agree with the options above: the TLS port goes with "2110", the plain
        // port, where STLS is taken up, with "2100".
        f.Text11.Set(std::to_string(c.pop3Tls ? m_pop3.TlsPort : m_pop3.Port).c_str());
        f.Text10.Set(("127.0.0.1||" + std::to_string(c.smtpPort) + "||tuser||" +
                      TwScramblePassword(c.password) + "||x||1||probe@test.lan||Probe||" +
                      c.smtpSecure)
                         .c_str());
        std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result) << m_exim.Log();
        EXPECT_EQ(c.explanation, result->Srvc.Result.Explanation.str());
        // The own test e-mail was deleted once found: the mailbox is empty for the next case.
        if (c.state == 1) {
            EXPECT_EQ(0u, m_pop3.Delivered());
        }
    }
    // Read once at the end: the trace has grown over all the cases, so the real password is looked
    // for in every session.
    const std::string trace = tw::test::ReadAll(TracePath());
    EXPECT_THAT(trace, HasSubstr("STARTTLS"));
    EXPECT_THAT(trace, Not(HasSubstr("tpass")));
}

TEST(MailRoundTripSubjectTest, OnlyThePrefixAndANumberInBracketsAreOwn) {
    // The whole subject has to be the prefix, one blank, "[#", at least one digit and "]". Case
    // counts, a second blank or a trailing character spoils it, and an empty prefix owns nothing,
    // not even " [#12]". A looser test would let the check delete other people's mail.
    const struct {
        const char* subject;
        const char* prefix;
        bool own;
    } cases[] = {
        {"Probe [#1700000000]", "Probe", true}, {"Probe [#1]", "Probe", true},
        {"Probe [#]", "Probe", false},          {"Probe [#12]x", "Probe", false},
        {"Probe [#1a]", "Probe", false},        {"probe [#12]", "Probe", false},
        {"Weekly report", "We", false},         {" [#12]", "", false},
        {"Probe  [#12]", "Probe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(c.own, CWThreadCheckMailRoundRobin::IsOwnSubject(c.subject, c.prefix));
    }
}

}  // namespace
