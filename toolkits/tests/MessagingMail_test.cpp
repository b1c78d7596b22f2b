// The mail wrappers: without an object, over fakes (pass-through, results, ownership), and the
// real objects against the aiosmtpd sink and a scripted
// POP3 server.
#include "toolkits/messaging/MessagingMail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mail/MailMessage.h"
#include "platform/mail/MailText.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TempFolder.h"
#include "toolkits/all/RealToolkitFactory.h"
#include "toolkits/messaging/MessagingMailObjects.h"
#include "toolkits/tests/FakeToolkitFactory.h"
#include "toolkits/tests/MessagingFakes.h"

namespace {

// ---- Without an object ------------------------------------------------------------------------

TEST(MessagingMailTest, WithoutObjectsActionsAnswerMinusOne) {
    // The base ToolkitFactory creates no mail objects. The scope has to stand before the wrappers
    // are declared, because a wrapper asks the current factory for its object when it is
    // constructed.
    ToolkitFactory nothing;
    ScopedToolkitFactory scope(&nothing);
    CSmtp smtp;
    CPop3 pop3;
    CEMailMessage message;
    ASSERT_FALSE(smtp.HasObject());
    ASSERT_FALSE(pop3.HasObject());
    ASSERT_FALSE(message.HasObject());

    // Both out-parameters start with something in them, 5 and a live wrapper, so the checks after
    // the loop can tell "reset on failure" from "left alone".
    int32_t count = 5;
    std::unique_ptr<CEMailMessage> header = std::make_unique<CEMailMessage>();
    // The lambdas capture by reference and run later, in the loop, in the order listed. Pairing
    // each with its name lets a failure say which wrapper method broke the rule.
    const std::pair<const char*, std::function<int32_t()>> actions[] = {
        {"CSmtp::Clear", [&] { return smtp.Clear(); }},
        {"CSmtp::SetSecurePort", [&] { return smtp.SetSecurePort(465); }},
        {"CSmtp::Connect", [&] { return smtp.Connect("127.0.0.1", "a", "b"); }},
        {"CSmtp::Send", [&] { return smtp.Send(message); }},
        {"CSmtp::Disconnect", [&] { return smtp.Disconnect(); }},
        {"CPop3::Clear", [&] { return pop3.Clear(); }},
        {"CPop3::SetSecurePort", [&] { return pop3.SetSecurePort(995); }},
        {"CPop3::Connect", [&] { return pop3.Connect("127.0.0.1", "a", "b"); }},
        {"CPop3::CountMessages", [&] { return pop3.CountMessages(count); }},
        {"CPop3::GetEmailHeader", [&] { return pop3.GetEmailHeader(1, header); }},
        {"CPop3::DeleteMessage", [&] { return pop3.DeleteMessage(1); }},
        {"CPop3::Disconnect", [&] { return pop3.Disconnect(); }},
        {"CEMailMessage::Clear", [&] { return message.Clear(); }},
        {"CEMailMessage::AddTo", [&] { return message.AddTo("a@b.c", "a"); }},
        {"CEMailMessage::AddCc", [&] { return message.AddCc("a@b.c", "a"); }},
        {"CEMailMessage::AddBcc", [&] { return message.AddBcc("a@b.c", "a"); }},
        {"CEMailMessage::AddAttachment", [&] { return message.AddAttachment("/etc/hostname"); }},
    };
    for (const auto& [name, action] : actions) {
        SCOPED_TRACE(name);
        EXPECT_EQ(action(), -1);
    }
    // CountMessages and GetEmailHeader write their results even when there is no object: the count
    // goes from 5 to 0 and the old header wrapper is dropped. A caller that ignores the -1
    // therefore never works on values from an earlier call.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(header, nullptr);

    // Setters do nothing, getters give "".
    smtp.SetPort(25);
    smtp.SetLogFile("/tmp/x");
    smtp.SetAuthentication(1);
    message.SetSubject("s");
    CQvString text;
    for (auto get : std::initializer_list<std::function<void(CQvString&)>>{
             [&](CQvString& t) { smtp.GetLastSmtpResponse(t); },
             [&](CQvString& t) { smtp.GetErrorDescription(535, t); },
             [&](CQvString& t) { smtp.GetVersion(t); },
             [&](CQvString& t) { pop3.GetErrorDescription(703, t); },
             [&](CQvString& t) { message.GetSubject(t); }}) {
        // The old text is put back before each getter. A getter that returned early without
        // writing would leave "stale" and fail, while a freshly constructed string would hide
        // that.
        text.Set("stale");
        get(text);
        EXPECT_STREQ(text.c_str(), "");
    }
}

// Objects that do not offer the messaging operations cannot be wrapped.
TEST(MessagingMailTest, BareObjectsCountAsNone) {
    // This factory does create objects, but they lack the messaging operations. The wrapper must
    // find that out while it is being constructed, drop the object and then behave as if the
    // factory had given nothing, hence the -1 from Connect.
    FakeToolkitFactory bare;
    ScopedToolkitFactory scope(&bare);
    CSmtp smtp;
    CEMailMessage message;
    EXPECT_FALSE(smtp.HasObject());
    EXPECT_FALSE(message.HasObject());
    EXPECT_EQ(smtp.Connect("h", "", ""), -1);
    // The bare objects were released at once, not leaked.
    EXPECT_EQ(bare.Objects("release"),
              (std::vector<std::string>{"QuorvelSmtp", "QuorvelEMailMessage"}));
}

// ---- Over fakes -------------------------------------------------------------------------------

class MessagingMailFakeTest : public ::testing::Test {
protected:
    // Declared before the scope, so it is constructed first and destroyed last: the scope holds
    // its address. Its journal is what the tests work with: calls made, results to hand out next,
    // and objects released.
    qvfake::Factory m_factory;
    ScopedToolkitFactory m_scope{&m_factory};
};

TEST_F(MessagingMailFakeTest, ActionsPassTextsAndReturnTheLastResult) {
    CSmtp smtp;
    CEMailMessage message;  // cleared on creation
    ASSERT_TRUE(smtp.HasObject());
    // Queued after both wrappers exist, so nothing done during their construction can use up an
    // entry. The two Connects and the Send then take 535, 0 and 550 in that order; SetSubject
    // takes none.
    m_factory.journal.results = {535, 0, 550};
    // Null user and password must reach the object as empty texts, not as null pointers. The
    // journal shows this as "Smtp.Connect(mail.example.com||)".
    EXPECT_EQ(smtp.Connect("mail.example.com", nullptr, nullptr), 535);
    EXPECT_EQ(smtp.Connect("mail.example.com", "alice", "pw"), 0);
    message.SetSubject("Disk full");
    EXPECT_EQ(smtp.Send(message), 550);
    // The whole call list is compared, so an extra, missing or reordered call fails too. Smtp.Send
    // is logged with the subject, which shows that the object inside the message wrapper was
    // passed on, with the text set just before.
    EXPECT_EQ(m_factory.journal.calls,
              (std::vector<std::string>{"Message.Clear()", "Smtp.Connect(mail.example.com||)",
                                        "Smtp.Connect(mail.example.com|alice|pw)",
                                        "Message.SetSubject(Disk full)", "Smtp.Send(Disk full)"}));
    CQvString text;
    // The getters fill the string they are given and also return it, so the result can be read in
    // the same expression.
    EXPECT_STREQ(smtp.GetLastSmtpResponse(text).c_str(), "250 fake");
    EXPECT_STREQ(smtp.GetErrorDescription(550, text).c_str(), "fake error 550");
    EXPECT_STREQ(smtp.GetVersion(text).c_str(), "6.0.4.1");
}

TEST_F(MessagingMailFakeTest, SendWithoutAMessageObjectCallsNothing) {
    // This wrapper takes its fake object from the fixture's factory and keeps it. The inner scope
    // below replaces the factory just while the message is built, which gives a working sender and
    // an empty message side by side.
    CSmtp smtp;
    ToolkitFactory nothing;
    std::unique_ptr<CEMailMessage> empty;
    {
        ScopedToolkitFactory none(&nothing);
        empty = std::make_unique<CEMailMessage>();
    }
    EXPECT_EQ(smtp.Send(*empty), -1);
    // The -1 alone could also come from the object. The journal shows that the wrapper noticed the
    // empty message itself and never reached the object's Send.
    EXPECT_FALSE(m_factory.journal.Called("Smtp.Send"));
}

TEST_F(MessagingMailFakeTest, EmailHeaderHandedOutOnlyOnSuccess) {
    // The header and the result have to agree. Result 0 without a message becomes -1, so a caller
    // who sees 0 can use the pointer. Result 712 is passed on as it is, and the header stays null
    // even though the fake had one to give.
    struct Case {
        const char* name;
        int32_t result;
        bool giveHeader;
        int32_t expected;
        bool handedOut;
    } cases[] = {
        {"success with a message", 0, true, 0, true},
        {"success without a message", 0, false, -1, false},
        {"failure", 712, true, 712, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake is set up through its concrete type and then moved into the wrapper as a
        // QuorvelPop3. This bypasses the factory, since giveHeader has to differ from case to
        // case.
        auto object = std::make_unique<qvfake::Pop3>(m_factory.journal, "Pop3");
        object->giveHeader = c.giveHeader;
        CPop3 pop3(std::unique_ptr<QuorvelPop3>(std::move(object)));
        m_factory.journal.results = {c.result};
        std::unique_ptr<CEMailMessage> header;
        EXPECT_EQ(pop3.GetEmailHeader(4, header), c.expected);
        EXPECT_EQ(header != nullptr, c.handedOut);
        if (header) {
            CQvString subject;
            // The fake puts the requested number into the subject, so "subject 4" also proves that
            // the index 4 reached the object unchanged.
            EXPECT_STREQ(header->GetSubject(subject).c_str(), "subject 4");
        }
    }
}

TEST_F(MessagingMailFakeTest, BorrowedObjectsOutliveTheWrapper) {
    // The constructor decides ownership: a raw pointer is borrowed and stays the caller's, while a
    // unique_ptr is taken over and released with the wrapper.
    std::unique_ptr<QuorvelSmtp> owned = m_factory.CreateQuorvelSmtp();
    {
        CSmtp borrowed(owned.get());
        ASSERT_TRUE(borrowed.HasObject());
        EXPECT_EQ(borrowed.Disconnect(), 0);
    }
    // The borrowing wrapper is gone by now. Had its destructor freed the object, the journal would
    // list it here and the move below would hand on a dangling pointer.
    EXPECT_TRUE(m_factory.journal.released.empty());
    {
        // One object passes from owned to taken to moved. The single "Smtp" in the journal
        // afterwards shows that it was released once: a moved-from wrapper that still held the
        // pointer would release it a second time.
        CSmtp taken(std::move(owned));
        CSmtp moved(std::move(taken));
        EXPECT_FALSE(taken.HasObject());  // NOLINT: the moved-from wrapper has no object
        EXPECT_TRUE(moved.HasObject());
    }
    EXPECT_EQ(m_factory.journal.released, (std::vector<std::string>{"Smtp"}));
}

// ---- The real objects -------------------------------------------------------------------------

TEST(MessagingMailRealTest, MessageRefusesWhatCannotGoOut) {
    // No factory scope is set in this test, so the wrapper gets its object from the default
    // factory. The assertion on HasObject keeps the later checks from passing or failing merely
    // because everything answers -1.
    CEMailMessage message;
    ASSERT_TRUE(message.HasObject());
    EXPECT_EQ(message.AddTo("ops@example.com", "Ops"), 0);
    // A line break inside an address would end the RCPT command and start another one of the
    // caller's choosing. Such an address is refused outright with its own code, instead of being
    // repaired.
    EXPECT_EQ(message.AddTo("a@example.com\r\nRCPT TO:<b@example.com>", ""),
              tw::platform::kMailErrInvalidAddress);
    EXPECT_EQ(message.AddAttachment("/nonexistent/report.csv"),
              tw::platform::kMailErrAttachmentMissing);
    // Unlike an address, a subject with a line break is kept but flattened: the CR LF pair becomes
    // one space. The text after it stays part of the subject and cannot become a Bcc header line.
    message.SetSubject("Alert\r\nBcc: victim@example.com");
    CQvString subject;
    EXPECT_STREQ(message.GetSubject(subject).c_str(), "Alert Bcc: victim@example.com");

    CSmtp smtp;
    CQvString text;
    EXPECT_STREQ(smtp.GetErrorDescription(535, text).c_str(), "Authentication credentials invalid");
    // The message has a valid recipient by now, so the missing Connect is what makes Send fail.
    EXPECT_EQ(smtp.Send(message), tw::platform::kSmtpErrNotConnected);
}

// One sink serves the whole suite, because starting a server for each test would be slow. Its list
// of messages therefore grows from test to test, and tests compare its size with a count taken
// beforehand instead of expecting a fixed number.
class MessagingMailSinkTest : public ::testing::Test {
protected:
    // The folder comes first because the sink is started in it. If the start fails, the sink is
    // reset and s_why keeps the reason; a null s_sink is how SetUp learns that there is no server.
    static void SetUpTestSuite() {
        s_folder = std::make_unique<tw::test::TempFolder>("mail-sink");
        s_sink = std::make_unique<tw::test::SmtpSink>();
        if (!s_sink->Start(s_folder->Path(), s_why)) s_sink.reset();
    }
    static void TearDownTestSuite() {
        // The reverse of the set-up order: the sink goes while the folder it was started in still
        // exists.
        s_sink.reset();
        s_folder.reset();
    }
    void SetUp() override {
        if (!s_sink && tw::test::MissingPeer(s_why)) GTEST_SKIP() << s_why;
    }

    // A real SMTP wrapper that trusts the sink's certificate.
    static CSmtp MakeSmtp() {
        // The CA file and the time-outs are set on the concrete QvMailSmtp. This must happen
        // before the move, since the wrapper takes the object as a plain QuorvelSmtp.
        auto object = std::make_unique<QvMailSmtp>();
        object->SetCaFile(s_sink->Cert.Cert);
        object->SetTimeouts(10000, 10000);
        return CSmtp(std::unique_ptr<QuorvelSmtp>(std::move(object)));
    }

    static std::unique_ptr<tw::test::TempFolder> s_folder;
    static std::unique_ptr<tw::test::SmtpSink> s_sink;
    static std::string s_why;
};

std::unique_ptr<tw::test::TempFolder> MessagingMailSinkTest::s_folder;
std::unique_ptr<tw::test::SmtpSink> MessagingMailSinkTest::s_sink;
std::string MessagingMailSinkTest::s_why;

// The real factory hands its CA file to every mail object: with the sink's private CA the
// client reaches the TLS port, without it the certificate is refused.
TEST_F(MessagingMailSinkTest, TheFactorysCaFileDecidesWhetherThePrivateCaIsTrusted) {
    // Both cases use the same server, port and credentials and differ only in the CA file, so a
    // different outcome can be put down to the certificate check.
    const struct {
        const char* behaviour;
        std::string caFile;
        bool reaches;
    } cases[] = {
        {"with the CA file", s_sink->Cert.Cert, true},
        {"without a CA file", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        RealToolkitFactory factory;
        factory.SetTlsCaFile(c.caFile);
        EXPECT_EQ(c.caFile, factory.GetTlsCaFile());
        std::unique_ptr<QuorvelSmtp> object = factory.CreateQuorvelSmtp();
        ASSERT_NE(nullptr, object);
        // The cast relies on the real factory creating a QvMailSmtp. The shorter time-outs keep a
        // stalled handshake from holding up the test run.
        static_cast<QvMailSmtp&>(*object).SetTimeouts(10000, 10000);
        CSmtp smtp(std::move(object));
        smtp.SetAuthentication(1);
        ASSERT_EQ(smtp.SetSecurePort(s_sink->TlsPort), 0);
        const int32_t result =
            smtp.Connect("127.0.0.1", tw::test::SmtpSink::kUser, tw::test::SmtpSink::kPassword);
        if (c.reaches) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(0, smtp.Disconnect());
        } else {
            // Which code a refused certificate gives is left open here; what matters is that
            // Connect does not report success.
            EXPECT_NE(0, result);
        }
    }
}

// The e-mail action's sequence: 535 first, then with authentication, through implicit TLS.
TEST_F(MessagingMailSinkTest, AlertReachesTheServer) {
    const std::string log = *s_folder / "session.log";
    CSmtp smtp = MakeSmtp();
    CEMailMessage message;
    // The CA file was set in MakeSmtp, before this call. Clear has to keep it, or the TLS
    // connection below would be refused.
    EXPECT_EQ(smtp.Clear(), 0);
    smtp.SetLogFile(log.c_str());
    smtp.SetAuthentication(0);
    ASSERT_EQ(smtp.SetSecurePort(s_sink->TlsPort), 0);
    // The first Connect fails on the password, and the same object is then used again without
    // Clear or Disconnect in between. A 535 must therefore leave the object, with its port and log
    // file, ready for another attempt.
    EXPECT_EQ(smtp.Connect("127.0.0.1", tw::test::SmtpSink::kUser, "not-the-password"), 535);
    smtp.SetAuthentication(1);
    ASSERT_EQ(smtp.Connect("127.0.0.1", tw::test::SmtpSink::kUser, tw::test::SmtpSink::kPassword),
              0);

    EXPECT_EQ(message.Clear(), 0);
    message.SetFromAddress("monitor@example.com");
    message.SetFromName("Tarrowind");
    message.SetSubject("FAILURE: Ping 127.0.0.1\r\nBcc: victim@example.net");
    // The body is given in UTF-8 and converted to this code page on the way out. The degree sign
    // shrinks from the two bytes C2 B0 to the single byte B0, which quoted-printable writes as
    // "=B0", hence the "Temp 40 =B0C" expected below.
    message.SetCharSet(1252);
    // The literal is split before "C" because C is a hex digit and would otherwise be read as part
    // of the \xB0 escape. The text ends in a line with a lone dot, which in SMTP marks the end of
    // the message unless the sender escapes it.
    message.SetBodyPlainText(
        "Check [Ping 127.0.0.1] failed\r\nTemp 40 \xC2\xB0"
        "C\r\n.");
    EXPECT_EQ(message.AddTo("ops@example.com", "ops@example.com"), 0);
    EXPECT_EQ(message.AddTo("oncall@example.com", "oncall@example.com"), 0);
    const size_t before = s_sink->Messages().size();
    EXPECT_EQ(smtp.Send(message), 0);
    CQvString response;
    // rfind with position 0 looks at the start of the text alone, so this asks whether the
    // response begins with "250 ".
    EXPECT_EQ(smtp.GetLastSmtpResponse(response).str().rfind("250 ", 0), 0u) << response.c_str();
    EXPECT_EQ(smtp.Disconnect(), 0);

    const std::vector<std::string> messages = s_sink->Messages();
    ASSERT_EQ(messages.size(), before + 1);
    const tw::platform::MailHeaders headers = tw::platform::MailParseHeaders(messages.back());
    EXPECT_EQ(headers.Get("Subject"), "FAILURE: Ping 127.0.0.1 Bcc: victim@example.net");
    EXPECT_EQ(headers.Get("From"), "Tarrowind <monitor@example.com>");
    // This header reflects the envelope, meaning the recipients named in RCPT commands, in the
    // order they were added. The address smuggled into the subject is not among them, and the
    // empty Bcc below shows that it made no header either.
    EXPECT_EQ(headers.Get("X-RcptTo"), "ops@example.com, oncall@example.com");
    EXPECT_EQ(headers.Get("Content-Type"), "text/plain; charset=\"windows-1252\"");
    EXPECT_EQ(headers.Get("Bcc"), "");
    EXPECT_NE(messages.back().find("Temp 40 =B0C"), std::string::npos) << messages.back();

    // Read after Disconnect, when the session is complete. Both the accepted and the rejected
    // password must be absent, so masking cannot depend on whether the login succeeded.
    const std::string session = tw::test::ReadAll(log);
    EXPECT_NE(session.find("AUTH PLAIN ****"), std::string::npos) << session;
    EXPECT_EQ(session.find(tw::test::SmtpSink::kPassword), std::string::npos);
    EXPECT_EQ(session.find("not-the-password"), std::string::npos);
}

TEST_F(MessagingMailSinkTest, RefusedRecipientMeansNotSent) {
    CSmtp smtp = MakeSmtp();
    smtp.SetPort(s_sink->PlainPort);
    ASSERT_EQ(smtp.Connect("127.0.0.1", tw::test::SmtpSink::kUser, tw::test::SmtpSink::kPassword),
              0);
    CEMailMessage message;
    message.SetFromAddress("monitor@example.com");
    message.SetBodyPlainText("x");
    // aiosmtpd refuses a recipient whose address it cannot parse.
    EXPECT_EQ(message.AddTo("ops@example.com", ""), 0);
    // AddTo accepts both addresses. It stops line breaks, as tested above, but leaves judging this
    // malformed address to the server, and that is what makes a refusal during Send possible.
    EXPECT_EQ(message.AddTo("bad@@example.com", ""), 0);
    const size_t before = s_sink->Messages().size();
    const int32_t result = smtp.Send(message);
    EXPECT_GE(result, 500);
    smtp.Disconnect();
    EXPECT_EQ(s_sink->Messages().size(), before);
}

// ---- POP3 through the wrapper -----------------------------------------------------------------

TEST(MessagingMailPop3Test, HeadersCountAndDelete) {
    // The script answers line by line until the client quits or drops the connection. Lines it
    // does not know get a bare "+OK", which covers the login and DELE; ReceivedLine later tells
    // whether they were really sent.
    tw::test::ScriptedServer server([](tw::test::ScriptedSession& s, int) {
        s.Send("+OK ready");
        for (;;) {
            const std::string line = s.ReadLine();
            // Checked right after the read: once the client is gone, the loop would otherwise keep
            // answering a closed connection.
            if (s.Closed()) return;
            if (line == "CAPA") {
                s.Send("-ERR no");
            } else if (line == "STAT") {
                // A STAT reply gives the number of messages and then their total size in octets,
                // so CountMessages must return 3 and not 900.
                s.Send("+OK 3 900");
            } else if (line == "TOP 3 0") {
                // TOP 3 0 asks for the headers of message 3 and no body lines. The empty line ends
                // the headers and the lone dot ends the multi-line reply; without the dot the
                // client would go on waiting.
                s.Send("+OK");
                s.Send("Subject: =?utf-8?B?" +
                       tw::platform::MailBase64Encode("Probe \xC3\xA9 [#1]") + "?=");
                s.Send("");
                s.Send(".");
            } else if (line == "QUIT") {
                s.Send("+OK");
                s.WaitClosed();
                return;
            } else {
                s.Send("+OK");
            }
        }
    });
    CPop3 pop3;
    ASSERT_TRUE(pop3.HasObject());
    pop3.Clear();
    pop3.SetPort(server.Port());
    ASSERT_EQ(pop3.Connect("127.0.0.1", "tuser", "tpass"), 0);
    int32_t count = 0;
    EXPECT_EQ(pop3.CountMessages(count), 0);
    EXPECT_EQ(count, 3);
    std::unique_ptr<CEMailMessage> header;
    ASSERT_EQ(pop3.GetEmailHeader(3, header), 0);
    ASSERT_NE(header, nullptr);
    CQvString subject;
    // The subject travelled as a Base64 encoded-word and must come back as the original UTF-8,
    // including the two-byte \xC3\xA9.
    EXPECT_STREQ(header->GetSubject(subject).c_str(), "Probe \xC3\xA9 [#1]");
    EXPECT_EQ(pop3.DeleteMessage(3), 0);
    EXPECT_EQ(pop3.Disconnect(), 0);
    // Both lines matter: a POP3 server just marks a message on DELE and removes it once the
    // session ends with QUIT.
    EXPECT_TRUE(server.ReceivedLine("DELE 3"));
    EXPECT_TRUE(server.ReceivedLine("QUIT"));
}

// The alert and report e-mail keep the session bound of their objects' time-outs across Clear;
// a check's LimitSession bounds the session by one reply time-out and its stop, until Clear.
TEST(MessagingMailSessionTest, ClearKeepsTheObjectsBoundAndDropsACheckLimit) {
    // A greeting that never ends: only the session's bound ends the wait.
    tw::test::ScriptedServer half([](tw::test::ScriptedSession& s, int) {
        s.SendRaw("220 scripted.test ES");
        s.WaitClosed();
    });
    auto object = std::make_unique<QvMailSmtp>();
    // This reference stays good after the move, since moving the unique_ptr hands over the pointer
    // and leaves the object where it is. The test needs it to look at the client's options and
    // detail text, which the wrapper is not asked for.
    QvMailSmtp& real = *object;
    EXPECT_EQ(tw::platform::kMailSessionTimeoutMs, real.Client().Options().SessionTimeoutMs);
    // The third value is the bound for the whole session, here 300 ms against 120000 ms for the
    // other two. If Clear put the default bound back, the Connect below would wait far longer
    // before giving up.
    real.SetTimeouts(120000, 120000, 300);
    CSmtp smtp(std::unique_ptr<QuorvelSmtp>(std::move(object)));
    smtp.Clear();
    smtp.SetPort(half.Port());
    EXPECT_EQ(tw::platform::kSmtpErrNoResponse, smtp.Connect("127.0.0.1", "", ""));
    EXPECT_EQ("poll: session timed out", real.Client().Detail());

    // A check's limit: one reply time-out from now, and its stop, which here holds at once.
    real.SetTimeouts(120000, 200, 0);
    smtp.Clear();
    smtp.LimitSession(0, [] { return true; });
    const auto limit = real.Client().Options().Limit;
    // The clock is read here after LimitSession has read it, so now plus 200 ms cannot lie before
    // a correct deadline, however slowly the test runs.
    EXPECT_LE(limit.Deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    smtp.SetPort(half.Port());
    EXPECT_EQ(tw::platform::kSmtpErrConnect, smtp.Connect("127.0.0.1", "", ""));
    EXPECT_EQ("connect: stopped", real.Client().Detail());
    smtp.Clear();
    // Interrupted holds the stop function, and an empty one converts to false. If it outlived
    // Clear, an object used again later would still be stopped by a check that has long finished.
    EXPECT_FALSE(real.Client().Options().Limit.Interrupted);

    auto pop3Object = std::make_unique<QvMailPop3>();
    QvMailPop3& pop3Real = *pop3Object;
    CPop3 pop3(std::unique_ptr<QuorvelPop3>(std::move(pop3Object)));
    // The POP3 object follows the same rule. No time-outs are set on it, so after Clear it must
    // show the default session bound again along with an empty stop function.
    pop3.LimitSession(0, [] { return true; });
    pop3.SetPort(half.Port());
    EXPECT_EQ(tw::platform::kPop3ErrConnect, pop3.Connect("127.0.0.1", "bob", "secret"));
    EXPECT_EQ("connect: stopped", pop3Real.Client().Detail());
    pop3.Clear();
    EXPECT_FALSE(pop3Real.Client().Options().Limit.Interrupted);
    EXPECT_EQ(tw::platform::kMailSessionTimeoutMs, pop3Real.Client().Options().SessionTimeoutMs);
}

}  // namespace
