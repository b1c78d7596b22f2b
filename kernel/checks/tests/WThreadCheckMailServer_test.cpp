// The SMTP and POP3 server checks through the thread and the real mail objects: scripted SMTP
// servers for the retry, the response test and the reply shown; aiosmtpd for STARTTLS, TLS and
// AUTH; dovecot for POP3 log-ons in clear, over STLS and over TLS; each as configured against
// trusted and untrusted certificates; exim, and a dovecot that requires TLS, as servers
// configured otherwise; and the default ports.
#include "kernel/checks/WThreadCheckMailServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcRegistry.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "tests/support/Certificate.h"
#include "tests/support/EximServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/Pop3Server.h"
#include "tests/support/PrivateLoopback.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SilentListener.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TempFolder.h"
#include "toolkits/all/RealToolkitFactory.h"
#include "toolkits/messaging/MessagingMailObjects.h"

namespace {

using checktest::CheckThreadTest;
using checktest::MakeCheck;
using ::testing::HasSubstr;
using ::testing::Not;
using tw::test::ScriptedServer;
using tw::test::ScriptedSession;
using tw::test::TempFolder;

// What a check node holds for either type.
struct Server {
    // The setters return the object itself, so that a case can be written as one expression:
    // Server().Port("25").Options("0010"). The comma assigns first and then yields *this.
    Server& At(std::string a) { return address = std::move(a), *this; }
    Server& Port(std::string p) { return port = std::move(p), *this; }
    Server& Options(std::string o) { return options = std::move(o), *this; }
    Server& Account(std::string l, std::string p) {
        login = std::move(l);
        password = std::move(p);
        return *this;
    }
    // Sets the account and also asks for a log-on. Account alone leaves logOn false, which is how
    // the POP3 cases use it.
    Server& LogOn(std::string l, std::string p) { return logOn = true, Account(l, p); }
    Server& Expecting(std::string e) { return expected = std::move(e), *this; }

    std::string address = "127.0.0.1";  // Text5
    std::string port;                   // Text7
    // Position 2 set to '1' asks for a secure session, and position 3 set to '1' compares the
    // server's reply with expected.
    std::string options = "0000";       // Text6
    std::string login;                  // Text1
    std::string password;               // Text3, stored scrambled
    bool logOn = false;                 // Number3
    std::string expected;               // Text9
};

// An ESMTP server whose EHLO reply and AUTH replies (one per connection, the last repeated)
// the test gives; every other command is accepted.
ScriptedServer::Handler SmtpScript(std::vector<std::string> ehlo, std::vector<std::string> auth) {
    // The replies are moved into the handler, which may run long after this function has returned.
    // n is the number of the connection, counted from 0.
    return [ehlo = std::move(ehlo), auth = std::move(auth)](ScriptedSession& s, int n) {
        s.Send("220 scripted.test ESMTP");
        for (;;) {
            const std::string line = s.ReadLine();
            // Has to be tested before answering: after the client has gone, ReadLine gives no more
            // commands and the loop would go on for ever.
            if (s.Closed()) return;
            if (line.rfind("EHLO", 0) == 0) {
                for (const std::string& reply : ehlo) s.Send(reply);
            } else if (line.rfind("AUTH", 0) == 0 && !auth.empty()) {
                // With the replies {535, 235} connection 0 gets the 535, and connection 1 and
                // later ones get the 235. With no replies given, AUTH falls through to the "250
                // ok" below.
                s.Send(auth[std::min(static_cast<size_t>(n), auth.size() - 1)]);
            } else if (line == "QUIT") {
                s.Send("221 bye");
                return;
            } else {
                s.Send("250 ok");
            }
        }
    };
}

// Says what the check must report for a server; the explanation is compared as a whole, not in
// part.
struct Case {
    const char* behaviour;
    Server server;
    int32_t state;
    std::string explanation;
};

// One check against a server whose certificate the thread's mail objects trust or not.
struct TlsCase {
    // The cases say for themselves whether the certificate is to be trusted, and the loops that
    // run them make a new thread when that changes.
    const char* behaviour;
    bool trusted;
    Server server;
    int32_t state;
    std::string explanation;
    bool wentPlain = false;  // the trace tells why the session went on without TLS
};

class MailServerCheckTest : public CheckThreadTest {
protected:
    void TearDown() override {
        if (m_thread) m_thread->Stop(checktest::kLongWaitMs);
    }

    // Writes the trace value, then makes the thread, then gives it the factory m_use points to. A
    // test that wants other mail objects has to change m_use before this call.
    void Start() {
        KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwTraceKey, 1);
        ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwTraceKey, "ThreadMail000",
                                       TracePath().c_str(), 1));
        m_thread.emplace(0, "CWThreadCheckMailServer000");
        m_thread->SetToolkitFactory(m_use);
        StartThread(*m_thread);
    }

    // A new thread whose mail objects trust caFile ("" the system's store only).
    void Restart(const std::string& caFile) {
        // The old thread is stopped and destroyed before the CA file changes, so no running check
        // meets a factory that is being changed.
        if (m_thread) m_thread->Stop(checktest::kLongWaitMs);
        m_thread.reset();
        m_factory.SetTlsCaFile(caFile);
        Start();
    }

    std::string TracePath() const { return m_work / "trace.txt"; }

    // Each case on a thread that trusts caFile or nothing but the system's store.
    template <size_t N>
    void ExpectAsTrusted(int32_t type, const TlsCase (&cases)[N], const std::string& caFile,
                         const char* login, const char* password) {
        // Matches the empty CA file. A thread left over from an earlier call is therefore taken to
        // trust the system's store only, which holds if that call's list ended with an untrusted
        // case. With no thread, the first case makes one.
        bool trusted = false;
        for (const TlsCase& c : cases) {
            SCOPED_TRACE(c.behaviour);
            if (!m_thread || c.trusted != trusted) {
                trusted = c.trusted;
                Restart(trusted ? caFile : "");
            }
            // Removed before each case, so that wentPlain is judged by this check's lines and not
            // by those of the case before.
            std::filesystem::remove(TracePath());
            // A copy, as the cases are const and carry no account: login and password from the
            // arguments go into every one of them.
            Server server = c.server;
            // The SMTP check logs on only if Number3 asks for it; the POP3 cases leave that flag
            // unset and give the account alone.
            if (type == TW_CHECK_SMTP) {
                server.LogOn(login, password);
            } else {
                server.Account(login, password);
            }
            Expect(type, server, c.state, c.explanation);
            const std::string trace = tw::test::ReadAll(TracePath());
            // Compared both ways: the line must be there where the session went on in plain text,
            // and must be missing in every other case.
            EXPECT_EQ(c.wentPlain, trace.find("the server's certificate cannot be verified") !=
                                       std::string::npos)
                << trace;
            EXPECT_THAT(trace, Not(HasSubstr(password)));
        }
    }

    std::unique_ptr<CTwNode> Run(int32_t type, const Server& server) {
        CTwNode node = MakeCheck(16, type);
        CTwNodeCfgFunction& f = node.Cfg.Function;
        f.Text5.Set(server.address.c_str());
        f.Text7.Set(server.port.c_str());
        f.Text6.Set(server.options.c_str());
        f.Text1.Set(server.login.c_str());
        // The node holds the password scrambled, even an empty one, so that every case takes the
        // same path.
        f.Text3.Set(TwScramblePassword(server.password).c_str());
        f.Number3 = server.logOn ? 1 : 0;
        f.Text9.Set(server.expected.c_str());
        return HandOff(*m_thread, node);
    }

    void Expect(int32_t type, const Server& server, int32_t state, const std::string& explanation) {
        std::unique_ptr<CTwNode> result = Run(type, server);
        // ASSERT returns from this helper only. The caller's loop goes on with its next case after
        // a failure.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(state, result->Srvc.Result.Result);
        EXPECT_EQ(explanation, result->Srvc.Result.Explanation.str());
    }

    // Taking the array by reference lets N be deduced, so a table needs no count of its own.
    template <size_t N>
    void ExpectAll(int32_t type, const Case (&cases)[N]) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.behaviour);
            Expect(type, c.server, c.state, c.explanation);
        }
    }

    TempFolder m_work{"mailcheck"};
    RealToolkitFactory m_factory;
    // Lets a test put in another factory, such as ShortReplyFactory, without a second fixture.
    ToolkitFactory* m_use = &m_factory;  // the factory of the thread's mail objects
    std::optional<CWThreadCheckMailServer> m_thread;
};

// Mail objects whose reply time-out is short and whose connect and own session bounds lie far
// beyond it: only the check's bound can end a session that goes on.
class ShortReplyFactory final : public ToolkitFactory {
public:
    static constexpr int kReplyMs = 600;
    // Passed on to the real factory; only the two session objects need other time-outs.
    std::unique_ptr<QuorvelEMailMessage> CreateQuorvelEMailMessage() override {
        return m_real.CreateQuorvelEMailMessage();
    }
    std::unique_ptr<QuorvelSmtp> CreateQuorvelSmtp() override {
        auto object = std::make_unique<QvMailSmtp>();
        object->SetTimeouts(kFarMs, kReplyMs, kFarMs);
        return object;
    }
    std::unique_ptr<QuorvelPop3> CreateQuorvelPop3() override {
        auto object = std::make_unique<QvMailPop3>();
        object->SetTimeouts(kFarMs, kReplyMs, kFarMs);
        return object;
    }

private:
    // Ten minutes, a thousand times the reply time-out of 600 ms.
    static constexpr int kFarMs = 10 * 60 * 1000;
    RealToolkitFactory m_real;
};

// Sends bytes, then nothing, until the client closes.
ScriptedServer::Handler HalfLine(std::string bytes) {
    return [bytes](ScriptedSession& s, int) {
        // Sent raw, without a line end, so the client has part of a line and goes on waiting for
        // the rest.
        s.SendRaw(bytes);
        // Holds the session open until the client hangs up, so that it meets silence and not a
        // closed connection.
        s.WaitClosed();
    };
}

// Answers its greeting, then the first command with a multi-line reply that goes on one line
// at a time well within each reply's time-out until over is set (or 20 s).
ScriptedServer::Handler Endless(const std::atomic<bool>& over, std::string greeting,
                                std::string first, std::string each) {
    // The texts are copied, but over is taken by reference: the flag has to outlive the server
    // that runs this handler.
    return [=, &over](ScriptedSession& s, int) {
        s.Send(greeting);
        s.ReadLine();
        // Left empty for SMTP, whose "250-" lines are a continued reply by themselves; POP3 needs
        // its "+OK" before the lines of a CAPA answer.
        if (!first.empty()) s.Send(first);
        // 400 lines at 50 ms each make up the 20 seconds, a bound for the case that nobody sets
        // over.
        for (int i = 0; i < 400 && !over; ++i) {
            s.Send(each + std::to_string(i));
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 50);
        }
    };
}

TEST_F(MailServerCheckTest, ScriptedSmtpRetryResponseTestAndReplyShown) {
    Start();
    // 4 + 96 = 100 characters; the expected text keeps 57 of them and adds three dots, 60 in all.
    const std::string longReply = "250 " + std::string(96, 'x');
    // The connection count shows whether the check tried again: 2 where a login was given and the
    // first try found no way to log on, 1 where no login was given, even after a 535. The response
    // test reports the expected text in small letters, whatever the case it was written in.
    const struct {
        const char* behaviour;
        std::vector<std::string> ehlo;
        std::vector<std::string> auth;
        Server server;
        int connections;
        int32_t state;
        std::string explanation;  // the server's address is put in for "%s"
        bool hasData;
    } cases[] = {
        {"a 535 with a login is tried once more with authentication required",
         {"250-scripted.test", "250 AUTH PLAIN"},
         {"535 5.7.8 not yet", "235 2.7.0 welcome"},
         Server().LogOn("u", "p"),
         2,
         1,
         "SMTP server [%s] is available; LastResponse:[235 2.7.0 welcome]",
         false},
        {"a log-on where the server offers no AUTH is tried with authentication required",
         {"250 scripted ready"},
         {},
         Server().LogOn("u", "p"),
         2,
         2,
         "Unable to connect to SMTP server [%s]; Error 37408: " + checktest::ErrorText(37408),
         false},
        {"a 535 without a login is not tried again",
         {"535 5.7.0 authentication required"},
         {},
         Server(),
         1,
         2,
         "Unable to connect to SMTP server [%s]; Error 535: " + checktest::ErrorText(535),
         false},
        {"an expected text in capitals matches small letters",
         {"250 scripted ready"},
         {},
         Server().Options("0001").Expecting("SCRIPTED READY"),
         1,
         1,
         "SMTP server [%s] is available, response [scripted ready] matched; "
         "LastResponse:[250 scripted ready]",
         true},
        {"a reply without the expected text",
         {"250 scripted ready"},
         {},
         Server().Options("0001").Expecting("Other Text"),
         1,
         2,
         "SMTP server [%s] is available, but response [other text] did not match; "
         "LastResponse:[250 scripted ready]",
         true},
        {"a reply of 100 characters is cut to 57 and \"...\"",
         {longReply},
         {},
         Server(),
         1,
         1,
         "SMTP server [%s] is available; LastResponse:[" + longReply.substr(0, 57) + "...]",
         false},
        {"an option text too short for the response test skips it",
         {"250 scripted ready"},
         {},
         Server().Options("00").Expecting("nothing like it"),
         1,
         1,
         "SMTP server [%s] is available; LastResponse:[250 scripted ready]",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // A new server for each case, so that the connection number starts at 0 again and
        // Connections counts this case alone.
        ScriptedServer scripted(SmtpScript(c.ehlo, c.auth));
        Server server = c.server;
        server.port = std::to_string(scripted.Port());
        std::unique_ptr<CTwNode> result = Run(TW_CHECK_SMTP, server);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result);
        std::string explanation = c.explanation;
        // Every explanation in the table holds "%s" once; without it find would give npos and
        // replace would throw.
        explanation.replace(explanation.find("%s"), 2, server.address);
        EXPECT_EQ(explanation, result->Srvc.Result.Explanation.str());
        // Data is filled only by the response test, whether the text matched or not.
        EXPECT_EQ(c.hasData, !result->Srvc.Result.Data.IsEmpty());
        EXPECT_EQ(c.connections, scripted.Connections());
    }
}

TEST_F(MailServerCheckTest, SmtpPortsThatAreNoPortsGive25) {
    std::string why;
    const std::string address = tw::test::PrivateLoopbackAddress(25, {SOCK_STREAM}, 25, why);
    if (address.empty()) GTEST_SKIP() << why;
    // The server listens on port 25 of an address of its own, so the check gets this greeting only
    // if it fell back to 25.
    ScriptedServer scripted(SmtpScript({"250 scripted ready"}, {}), address.c_str(), 25);
    Start();
    // Nothing, zero, a blank, a number above 65535 and a word: each has to be taken as "no port
    // given".
    for (const char* port : {"", "0", " ", "70000", "none"}) {
        SCOPED_TRACE(std::string("port [") + port + "]");
        Expect(TW_CHECK_SMTP, Server().At(address).Port(port), 1,
               "SMTP server [" + address + "] is available; LastResponse:[250 scripted ready]");
    }
}

TEST_F(MailServerCheckTest, AiosmtpdStartTlsTlsAndAuthentication) {
    std::string why;
    tw::test::SmtpSink sink;
    if (!sink.Start(m_work.Path(), why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    // Set before Start, so the thread's mail objects trust the sink from their first session and
    // STARTTLS does not fall back to plain text.
    m_factory.SetTlsCaFile(sink.Cert.Cert);
    Start();
    const std::string plain = std::to_string(sink.PlainPort);
    const std::string tls = std::to_string(sink.TlsPort);
    const std::string refused = std::to_string(tw::test::FreeLoopbackPort());
    // The last response is the answer to AUTH, so this text also shows that the log-on took place.
    const std::string available =
        "SMTP server [127.0.0.1] is available; LastResponse:[235 2.7.0 Authentication successful]";
    // The secure option goes with the TLS port; the plain port is used without it, and the trace
    // below shows that the offered STARTTLS was taken up all the same.
    const Case cases[] = {
        {"STARTTLS on the plain port, then AUTH", Server().Port(plain).LogOn("tuser", "tpass"), 1,
         available},
        {"TLS from the first byte", Server().Port(tls).Options("0010").LogOn("tuser", "tpass"), 1,
         available},
        {"a wrong password", Server().Port(plain).LogOn("tuser", "wrong"), 2,
         "Unable to connect to SMTP server [127.0.0.1]; Error 535: " + checktest::ErrorText(535)},
        {"nothing listens", Server().Port(refused), 2,
         "Unable to connect to SMTP server [127.0.0.1]; Error 590: " + checktest::ErrorText(590)},
    };
    ExpectAll(TW_CHECK_SMTP, cases);
    const std::string trace = tw::test::ReadAll(TracePath());
    // All four cases ran on one thread and into one trace, so neither the right nor the wrong
    // password may appear in any of them.
    EXPECT_THAT(trace, HasSubstr("STARTTLS"));
    EXPECT_THAT(trace, Not(HasSubstr("tpass")));
    EXPECT_THAT(trace, Not(HasSubstr("wrong")));
}

TEST_F(MailServerCheckTest, DovecotLogsOnOverStlsAndTlsAndTriesAWrongPasswordOnce) {
    std::string why;
    tw::test::Certificate certificate;
    ASSERT_TRUE(tw::test::MakeCertificate(m_work.Path(), "pop3", "DNS:localhost,IP:127.0.0.1",
                                          certificate));
    tw::test::Pop3Server pop3;
    tw::test::Pop3ServerOptions options;
    options.Tls = &certificate;
    if (!pop3.Start(m_work.Path(), why, options)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    // Two messages, so that the count in the explanation is a real one and not a default of zero.
    pop3.AddMessage("Subject: one\r\n\r\nbody\r\n");
    pop3.AddMessage("Subject: two\r\n\r\nbody\r\n");
    m_factory.SetTlsCaFile(certificate.Cert);
    Start();
    const std::string plain = std::to_string(pop3.Port);
    const std::string tls = std::to_string(pop3.TlsPort);
    const std::string available =
        "POP3 server [127.0.0.1] is available, there are [2] messages in mailbox [tuser]";
    // The wrong password comes last, because dovecot slows down the log-ons that follow a refusal.
    const Case cases[] = {
        {"STLS on the plain port", Server().Port(plain).Account("tuser", "tpass"), 1, available},
        {"TLS from the first byte", Server().Port(tls).Options("0010").Account("tuser", "tpass"), 1,
         available},
        {"a wrong password, refused to PASS and not tried again",
         Server().Port(plain).Account("tuser", "wrong"), 2,
         "Unable to logon to POP3 server [127.0.0.1]; Error 705: " + checktest::ErrorText(705)},
    };
    ExpectAll(TW_CHECK_POP3, cases);
    // The refused PASS only: a second try would double the server's penalty delay. dovecot logs
    // a refusal when the session has ended, through its log process: the line may come after
    // the check's answer.
    std::string log;
    size_t refusals = 0;
    tw::test::WaitFor(
        [&] {
            log = tw::test::ReadAll(m_work / "dovecot.log");
            // Starts from zero at each look, as the whole log is read and counted again.
            refusals = 0;
            for (size_t at = log.find("auth failed"); at != std::string::npos;
                 at = log.find("auth failed", at + 1)) {
                ++refusals;
            }
            return refusals >= 1;
        },
        std::chrono::seconds(60));
    // Exactly one: a repeated log-on would have left a second "auth failed" in the log.
    EXPECT_EQ(1u, refusals) << log;
}

TEST_F(MailServerCheckTest, Pop3RetriesWithAuthPlainOnlyAfterAnAnswerOutOfTheProtocol) {
    Start();
    const struct {
        const char* behaviour;
        // "+OK" and "-ERR" are the two answers POP3 knows, so "-ERR" is a clear refusal and ends
        // the check. "what?" is neither, and only that makes the check connect again and log on
        // with AUTH PLAIN.
        const char* userAnswer;  // to USER
        const char* passAnswer;  // to PASS
        int connections;
        int32_t state;
        // 0 marks the case that succeeds; its explanation is not compared.
        int32_t code;
    } cases[] = {
        {"a refused password is final", "+OK", "-ERR [AUTH] Authentication failed.", 1, 2, 705},
        {"a refused user is final", "-ERR no such user", "", 1, 2, 704},
        {"an answer out of the protocol is tried with AUTH PLAIN", "what?", "", 2, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::string user = c.userAnswer;
        const std::string pass = c.passAnswer;
        ScriptedServer scripted([user, pass](ScriptedSession& s, int) {
            s.Send("+OK ready");
            for (;;) {
                const std::string line = s.ReadLine();
                if (s.Closed()) return;
                if (line == "CAPA") {
                    // CAPA is refused, so the client learns of no AUTH or STLS and starts with
                    // USER and PASS.
                    s.Send("-ERR no CAPA");
                } else if (line.rfind("USER ", 0) == 0) {
                    s.Send(user);
                } else if (line.rfind("PASS ", 0) == 0) {
                    s.Send(pass);
                } else if (line.rfind("AUTH PLAIN ", 0) == 0) {
                    s.Send("+OK logged in");
                } else if (line == "STAT") {
                    // The log-on by AUTH PLAIN leads on to STAT, which gives the message count
                    // that a successful check reports.
                    s.Send("+OK 3 300");
                } else if (line == "QUIT") {
                    s.Send("+OK bye");
                    return;
                } else {
                    s.Send("-ERR unknown");
                }
            }
        });
        std::unique_ptr<CTwNode> result = Run(
            TW_CHECK_POP3, Server().Port(std::to_string(scripted.Port())).Account("tuser", "pw"));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result);
        if (c.code != 0) {
            EXPECT_EQ("Unable to logon to POP3 server [127.0.0.1]; Error " +
                          std::to_string(c.code) + ": " + checktest::ErrorText(c.code),
                      result->Srvc.Result.Explanation.str());
        }
        EXPECT_EQ(c.connections, scripted.Connections());
        const std::vector<std::string> received = scripted.Received();
        // AUTH PLAIN has to be among the received commands exactly where a second connection was
        // made, and must not be tried on the first.
        EXPECT_EQ(c.connections == 2,
                  std::any_of(received.begin(), received.end(), [](const std::string& line) {
                      return line.rfind("AUTH PLAIN", 0) == 0;
                  }));
    }
}

// A session asked for plain text takes up an offered STARTTLS or STLS; a certificate that
// cannot be verified then leaves it plain (on a new connection) rather than failing the check.
// A secure session, from the first byte or by a required STARTTLS, still verifies.
TEST_F(MailServerCheckTest, SmtpTlsAsConfiguredAgainstAiosmtpd) {
    std::string why;
    tw::test::SmtpSink sink;
    if (!sink.Start(m_work.Path(), why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    const std::string starttls = std::to_string(sink.PlainPort);
    // The third port offers no STARTTLS at all. In plain mode that is no obstacle, but a secure
    // session there has nothing to secure itself with and fails with 36425.
    const std::string bare = std::to_string(sink.BarePort);
    const std::string tls = std::to_string(sink.TlsPort);
    const std::string available =
        "SMTP server [127.0.0.1] is available; LastResponse:[235 2.7.0 Authentication successful]";
    const std::string untrusted =
        "Unable to connect to SMTP server [127.0.0.1]; Error 37703: " + checktest::ErrorText(37703);
    const std::string noStartTls =
        "Unable to connect to SMTP server [127.0.0.1]; Error 36425: " + checktest::ErrorText(36425);
    // The trusted cases come first and the untrusted ones after them, so the thread is made just
    // twice. The one case that went plain is STARTTLS offered, not required and not trusted; where
    // TLS is required the same certificate gives 37703.
    const TlsCase cases[] = {
        {"plain, STARTTLS offered, trusted", true, Server().Port(starttls), 1, available, false},
        {"plain, no STARTTLS, trusted", true, Server().Port(bare), 1, available, false},
        {"secure, TLS port, trusted", true, Server().Port(tls).Options("0010"), 1, available,
         false},
        {"secure, STARTTLS required, trusted", true, Server().Port(starttls).Options("0010"), 1,
         available, false},
        {"secure, no STARTTLS", true, Server().Port(bare).Options("0010"), 2, noStartTls, false},
        {"plain, STARTTLS offered, not trusted", false, Server().Port(starttls), 1, available,
         true},
        {"plain, no STARTTLS, not trusted", false, Server().Port(bare), 1, available, false},
        {"secure, TLS port, not trusted", false, Server().Port(tls).Options("0010"), 2, untrusted,
         false},
        {"secure, STARTTLS required, not trusted", false, Server().Port(starttls).Options("0010"),
         2, untrusted, false},
    };
    ExpectAsTrusted(TW_CHECK_SMTP, cases, sink.Cert.Cert, tw::test::SmtpSink::kUser,
                    tw::test::SmtpSink::kPassword);
}

TEST_F(MailServerCheckTest, Pop3TlsAsConfiguredAgainstDovecot) {
    std::string why;
    tw::test::Certificate certificate;
    ASSERT_TRUE(tw::test::MakeCertificate(m_work.Path(), "pop3", "DNS:localhost,IP:127.0.0.1",
                                          certificate));
    // One server offers STLS (and TLS on its own port), the other has no TLS at all.
    TempFolder stlsFolder("pop3-stls");
    TempFolder bareFolder("pop3-bare");
    tw::test::Pop3Server withTls;
    tw::test::Pop3ServerOptions options;
    options.Tls = &certificate;
    tw::test::Pop3Server withoutTls;
    // The two servers need a folder each. If the first does not start, the second is not tried.
    if (!withTls.Start(stlsFolder.Path(), why, options) ||
        !withoutTls.Start(bareFolder.Path(), why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    // Only the server with TLS gets a message, so [1] and [0] in the explanations also tell which
    // server answered.
    withTls.AddMessage("Subject: one\r\n\r\nbody\r\n");
    const std::string stls = std::to_string(withTls.Port);
    const std::string tls = std::to_string(withTls.TlsPort);
    const std::string bare = std::to_string(withoutTls.Port);
    const std::string one =
        "POP3 server [127.0.0.1] is available, there are [1] messages in mailbox [tuser]";
    const std::string none =
        "POP3 server [127.0.0.1] is available, there are [0] messages in mailbox [tuser]";
    const std::string untrusted =
        "Unable to logon to POP3 server [127.0.0.1]; Error 37703: " + checktest::ErrorText(37703);
    // The untrusted STLS case still succeeds, but wentPlain stays false: its trace must not hold
    // the line that the SMTP cases look for.
    const TlsCase cases[] = {
        {"plain, STLS offered, trusted", true, Server().Port(stls), 1, one},
        {"plain, no STLS, trusted", true, Server().Port(bare), 1, none},
        {"secure, TLS port, trusted", true, Server().Port(tls).Options("0010"), 1, one},
        {"plain, STLS offered, not trusted", false, Server().Port(stls), 1, one},
        {"plain, no STLS, not trusted", false, Server().Port(bare), 1, none},
        {"secure, TLS port, not trusted", false, Server().Port(tls).Options("0010"), 2, untrusted},
    };
    ExpectAsTrusted(TW_CHECK_POP3, cases, certificate.Cert, tw::test::Pop3Server::kUser,
                    tw::test::Pop3Server::kPassword);
}

TEST_F(MailServerCheckTest, SmtpAgainstExim) {
    std::string why;
    tw::test::EximServer exim;
    std::filesystem::create_directories(m_work / "exim");
    if (!exim.Start(m_work / "exim", why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    // Each port is a different exim behaviour: STARTTLS offered, TLS from the first byte, AUTH
    // LOGIN only, a 451 greeting, and AUTH offered only once TLS is up.
    const std::string plain = std::to_string(exim.PlainPort);
    const std::string tls = std::to_string(exim.TlsPort);
    const std::string login = std::to_string(exim.LoginPort);
    const std::string busy = std::to_string(exim.BusyPort);
    const std::string authTls = std::to_string(exim.AuthTlsPort);
    // Expected also with a wrong password: in plain text this port offers no AUTH, so the password
    // is not put to the test and 37408 comes up, not 535.
    const std::string noAuth =
        "Unable to connect to SMTP server [127.0.0.1]; Error 37408: " + checktest::ErrorText(37408);
    const std::string authenticated = "; LastResponse:[235 Authentication succeeded]";
    const std::string available = "SMTP server [127.0.0.1] is available" + authenticated;
    // Without a log-on the last response is the end of the EHLO answer, "250 HELP"; with one it is
    // the answer to AUTH. That line therefore tells the two kinds of success apart.
    const TlsCase cases[] = {
        {"STARTTLS, then AUTH PLAIN", true, Server().Port(plain).LogOn("tuser", "tpass"), 1,
         available},
        {"TLS from the first byte", true,
         Server().Port(tls).Options("0010").LogOn("tuser", "tpass"), 1, available},
        {"secure on the plain port: STARTTLS required", true,
         Server().Port(plain).Options("0010").LogOn("tuser", "tpass"), 1, available},
        {"AUTH LOGIN only", true, Server().Port(login).LogOn("tuser", "tpass"), 1, available},
        {"without log-on: the last line of the EHLO answer", true, Server().Port(plain), 1,
         "SMTP server [127.0.0.1] is available; LastResponse:[250 HELP]"},
        {"the response test in capitals matches", true,
         Server()
             .Port(plain)
             .Options("0001")
             .LogOn("tuser", "tpass")
             .Expecting("AUTHENTICATION SUCCEEDED"),
         1,
         "SMTP server [127.0.0.1] is available, response [authentication succeeded] matched" +
             authenticated},
        {"the response test does not match", true,
         Server().Port(plain).Options("0001").LogOn("tuser", "tpass").Expecting("Postfix"), 2,
         "SMTP server [127.0.0.1] is available, but response [postfix] did not match" +
             authenticated},
        {"a wrong password", true, Server().Port(plain).LogOn("tuser", "wrong"), 2,
         "Unable to connect to SMTP server [127.0.0.1]; Error 535: " + checktest::ErrorText(535)},
        {"a wrong password over AUTH LOGIN", true, Server().Port(login).LogOn("tuser", "wrong"), 2,
         "Unable to connect to SMTP server [127.0.0.1]; Error 535: " + checktest::ErrorText(535)},
        {"a 451 greeting", true, Server().Port(busy).LogOn("tuser", "tpass"), 2,
         "Unable to connect to SMTP server [127.0.0.1]; Error 451: " + checktest::ErrorText(451)},
        {"STARTTLS not trusted: plain text", false, Server().Port(plain).LogOn("tuser", "tpass"), 1,
         available, true},
        {"AUTH only after STARTTLS", true, Server().Port(authTls).LogOn("tuser", "tpass"), 1,
         available},
        // Plain text leaves no AUTH to log on with: the log-on asked for is not verified.
        {"AUTH only after STARTTLS, not trusted: no AUTH in plain text", false,
         Server().Port(authTls).LogOn("tuser", "tpass"), 2, noAuth, true},
        {"the same with a wrong password", false, Server().Port(authTls).LogOn("tuser", "wrong"), 2,
         noAuth, true},
        {"no AUTH without a log-on asked for", false, Server().Port(authTls), 1,
         "SMTP server [127.0.0.1] is available; LastResponse:[250 HELP]", true},
        {"TLS from the first byte, not trusted", false,
         Server().Port(tls).Options("0010").LogOn("tuser", "tpass"), 2,
         "Unable to connect to SMTP server [127.0.0.1]; Error 37703: " +
             checktest::ErrorText(37703)},
    };
    // A loop of its own and not ExpectAsTrusted, which would put the same account into every case,
    // while these cases differ in password and in whether they log on at all.
    bool trusted = false;
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Trusted and untrusted cases are mixed here, so the thread is made anew at each change,
        // and for the first case because there is none yet.
        if (!m_thread || c.trusted != trusted) {
            trusted = c.trusted;
            Restart(trusted ? exim.Cert.Cert : "");
        }
        std::filesystem::remove(TracePath());
        Expect(TW_CHECK_SMTP, c.server, c.state, c.explanation);
        const std::string trace = tw::test::ReadAll(TracePath());
        EXPECT_EQ(c.wentPlain,
                  trace.find("the server's certificate cannot be verified") != std::string::npos)
            << trace;
        EXPECT_THAT(trace, Not(HasSubstr("tpass")));
    }
}

TEST_F(MailServerCheckTest, Pop3AgainstADovecotThatRequiresTls) {
    std::string why;
    tw::test::Certificate certificate;
    ASSERT_TRUE(tw::test::MakeCertificate(m_work.Path(), "pop3", "DNS:localhost,IP:127.0.0.1",
                                          certificate));
    tw::test::Pop3Server pop3;
    tw::test::Pop3ServerOptions options;
    options.Tls = &certificate;
    options.RequireTls = true;
    if (!pop3.Start(m_work.Path(), why, options)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    const std::string stls = std::to_string(pop3.Port);
    const std::string tls = std::to_string(pop3.TlsPort);
    const auto available = [](int count) {
        return "POP3 server [127.0.0.1] is available, there are [" + std::to_string(count) +
               "] messages in mailbox [tuser]";
    };
    // The counts have to rise, as the loop below only adds messages. The second pass takes the
    // mailbox from 0 to 40.
    for (const int messages : {0, 40}) {
        while (pop3.Delivered() < static_cast<size_t>(messages)) {
            pop3.AddMessage("Subject: Probe\r\n\r\nbody\r\n");
        }
        // Built anew in each pass, because the expected texts contain the message count.
        const TlsCase cases[] = {
            {"STLS", true, Server().Port(stls), 1, available(messages)},
            {"TLS from the first byte", true, Server().Port(tls).Options("0010"), 1,
             available(messages)},
            {"TLS from the first byte, not trusted", false, Server().Port(tls).Options("0010"), 2,
             "Unable to logon to POP3 server [127.0.0.1]; Error 37703: " +
                 checktest::ErrorText(37703)},
        };
        SCOPED_TRACE(std::to_string(messages) + " messages");
        // The list ends with an untrusted case, so the thread it leaves behind is as the next pass
        // expects to find it.
        ExpectAsTrusted(TW_CHECK_POP3, cases, certificate.Cert, tw::test::Pop3Server::kUser,
                        tw::test::Pop3Server::kPassword);
    }
    // Last: dovecot delays every later log-on from the same address after a refusal.
    Restart(certificate.Cert);
    Expect(TW_CHECK_POP3, Server().Port(tls).Options("0010").Account("tuser", "wrong"), 2,
           "Unable to logon to POP3 server [127.0.0.1]; Error 705: " + checktest::ErrorText(705));
}

TEST_F(MailServerCheckTest, Pop3PortsThatAreNoPortsGive110) {
    std::string why;
    const std::string address = tw::test::PrivateLoopbackAddress(110, {SOCK_STREAM}, 110, why);
    if (address.empty()) GTEST_SKIP() << why;
    tw::test::Pop3Server pop3;
    tw::test::Pop3ServerOptions options;
    // dovecot listens on port 110 of an address of its own, so that the check reaches it only by
    // falling back to that port.
    options.Address = address;
    options.Port = 110;
    if (!pop3.Start(m_work.Path(), why, options)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    Start();
    // The account is the same each time; an empty text, zero and a negative number must all lead
    // to the default port.
    for (const char* port : {"", "0", "-5"}) {
        SCOPED_TRACE(std::string("port [") + port + "]");
        Expect(TW_CHECK_POP3, Server().At(address).Port(port).Account("tuser", "tpass"), 1,
               "POP3 server [" + address +
                   "] is available, there are [0] messages in mailbox "
                   "[tuser]");
    }
}

TEST_F(MailServerCheckTest, APeerThatNeverFinishesEndsTheCheckAtItsTimeOut) {
    ShortReplyFactory factory;
    // Changed before Start, which hands the thread whatever m_use points to at that moment.
    m_use = &factory;
    Start();
    tw::test::SilentListener silent(8);
    ASSERT_NE(silent.Port(), 0);
    // Declared before the servers of the loop, whose Endless handlers hold a reference to it.
    std::atomic<bool> over{false};
    // The code tells how far the session got. For POP3 a missing or half greeting gives 700 and an
    // endless CAPA answer 725; for SMTP all three give 591. In the endless cases every line comes
    // in time, so only the bound on the whole check can end them.
    const struct {
        const char* behaviour;
        int32_t type;
        ScriptedServer::Handler handler;  // null: the silent listener
        int32_t code;
    } cases[] = {
        {"SMTP: accepted, never greeted", TW_CHECK_SMTP, nullptr, 591},
        {"SMTP: half a greeting", TW_CHECK_SMTP, HalfLine("220 scripted.test ES"), 591},
        {"SMTP: an EHLO reply that never ends", TW_CHECK_SMTP,
         Endless(over, "220 scripted.test ESMTP", "", "250-X-LINE"), 591},
        {"POP3: accepted, never greeted", TW_CHECK_POP3, nullptr, 700},
        {"POP3: half a greeting", TW_CHECK_POP3, HalfLine("+OK POP3 rea"), 700},
        {"POP3: a CAPA answer that never ends", TW_CHECK_POP3,
         Endless(over, "+OK POP3 ready", "+OK", "X-LINE "), 725},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // The case before left it true, which would end an Endless handler before its first line.
        over = false;
        std::optional<ScriptedServer> scripted;
        if (c.handler) scripted.emplace(c.handler);
        Server server = Server().Account("bob", "secret");
        server.port = std::to_string(scripted ? scripted->Port() : silent.Port());
        // The fixture's hand-off waits at most its long wait: a guard, not a measure.
        std::unique_ptr<CTwNode> result = Run(c.type, server);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(2, result->Srvc.Result.Result);
        const std::string shown = c.type == TW_CHECK_SMTP
                                      ? "Unable to connect to SMTP server [127.0.0.1]; Error "
                                      : "Unable to logon to POP3 server [127.0.0.1]; Error ";
        EXPECT_EQ(shown + std::to_string(c.code) + ": " + checktest::ErrorText(c.code),
                  result->Srvc.Result.Explanation.str());
        // Lets an Endless handler leave its loop now, before scripted goes out of scope at the end
        // of this pass, and not after its 20 seconds.
        over = true;
    }
    // The thread goes before the factory of its objects.
    m_thread->Stop(checktest::kLongWaitMs);
    m_thread.reset();
}

TEST_F(MailServerCheckTest, AStopWhileACheckWaitsOnASilentPeerEndsTheThread) {
    // The real objects' reply time-out (a minute) is far beyond the fixture's long wait.
    for (const int32_t type : {TW_CHECK_SMTP, TW_CHECK_POP3}) {
        SCOPED_TRACE(type == TW_CHECK_SMTP ? "SMTP" : "POP3");
        // A new thread for each type, as the one before was stopped and reset at the end of its
        // pass.
        Start();
        ScriptedServer scripted(HalfLine(type == TW_CHECK_SMTP ? "220 scr" : "+OK PO"));
        Server server = Server().Account("bob", "secret");
        server.port = std::to_string(scripted.Port());
        // Built and posted by hand: Run would wait for a result, and a stopped check gives none.
        CTwNode node = MakeCheck(16, type);
        node.Cfg.Function.Text5.Set(server.address.c_str());
        node.Cfg.Function.Text7.Set(server.port.c_str());
        node.Cfg.Function.Text6.Set(server.options.c_str());
        node.Cfg.Function.Text1.Set(server.login.c_str());
        ASSERT_EQ(m_thread->SetOwner(this), 1);
        ASSERT_EQ(m_thread->PostCheckNode(node), 0);
        // Waiting: the check has connected and heard half a line.
        ASSERT_TRUE(checktest::WaitUntil([&] { return scripted.Connections() > 0; }));
        // 0 means that the thread ended within the wait although the peer still holds the session
        // open with half a line.
        EXPECT_EQ(0, m_thread->Stop(checktest::kLongWaitMs)) << "the stop waited for the peer";
        EXPECT_EQ(nullptr, m_parent.WaitForResult(200));
        EXPECT_EQ(nullptr, m_thread->GetOwner());
        // Clears the stopped thread, so that the next pass starts with none and TearDown has
        // nothing left to stop after the last.
        m_thread.reset();
    }
}

TEST_F(MailServerCheckTest, OtherTypesAreNotHandled) {
    Start();
    // The round trip type belongs to CWThreadCheckMailRoundRobin, but it is a mail check too and
    // so a likely one to be handed to the wrong thread.
    CTwNode node = MakeCheck(16, TW_CHECK_SMTP_TO_POP3);
    std::unique_ptr<CTwNode> result = HandOff(*m_thread, node);
    ASSERT_NE(result, nullptr);
    // A type of another kind goes back as it came.
    EXPECT_EQ(0, result->Srvc.Result.Result);
}

}  // namespace
