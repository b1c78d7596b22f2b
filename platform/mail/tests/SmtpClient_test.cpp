/*
 * Checks an SMTP client from greeting to QUIT against three kinds of peer: scripted sessions, a
 * sink that stores what it accepts, and an exim server. Connect covers the greeting, EHLO, TLS and
 * authentication, and Send then carries the envelope and the text. Both return 0 on success, the
 * server's reply code when the server refuses (554, 535, 550), or a kSmtpErr code for failures the
 * client finds itself. The scripted tests look at the exact lines sent and at the session log,
 * while those with real servers look at the stored message. Options stay on a fixture's client
 * between calls, so loops set them anew for each case.
 */
#include "platform/mail/SmtpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/mail/MailMessage.h"
#include "platform/mail/MailText.h"
#include "tests/support/Certificate.h"
#include "tests/support/EximServer.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TempFolder.h"

using namespace tw::platform;
using tw::test::Greet;
using tw::test::ScriptedServer;
using tw::test::ScriptedSession;

namespace {

constexpr const char* kUser = "alice";

// The body of a stored message with LF line ends and without its last one.
std::string BodyOf(std::string stored) {
    // Erasing the CR moves the LF to the same index, so the search can go on from there: in
    // "a\r\nb" the match is at 1, and "a\nb" is left.
    for (size_t at = stored.find("\r\n"); at != std::string::npos; at = stored.find("\r\n", at)) {
        stored.erase(at, 1);
    }
    // Needs a message with an empty line after its headers. The first one is taken, so empty lines
    // inside the body are kept.
    std::string body = stored.substr(stored.find("\n\n") + 2);
    while (!body.empty() && body.back() == '\n') body.pop_back();
    // Every trailing line end has been removed by now, so bodies that differ only in empty lines
    // at the end compare equal.
    return body;
}
constexpr const char* kPassword = "s3cret-Pa55";

// Answers the rest of a session: MAIL, RCPT and DATA accepted, then QUIT.
void AcceptRest(ScriptedSession& s) {
    // Runs until the client quits or closes. What is neither DATA nor QUIT gets 250, so the script
    // puts no demands on the order of commands; tests that need a refusal bring their own loop.
    for (;;) {
        const std::string line = s.ReadLine();
        if (s.Closed()) return;
        if (line == "DATA") {
            s.Send("354 go ahead");
            // Takes the message off the connection before the loop goes on. Otherwise its lines
            // would be read as commands and answered one by one.
            s.ReadData();
            s.Send("250 2.0.0 queued as 1234");
        } else if (line == "QUIT") {
            s.Send("221 bye");
            s.WaitClosed();
            return;
        } else {
            s.Send("250 ok");
        }
    }
}

// Shares one certificate across the suite but gives each test its own client, folder and log. The
// outcome of making the certificate is kept in s_certMade, so SetUp can fail each test that would
// depend on it. m_folder is declared before m_client and is destroyed after it, while the log may
// still be in use.
class SmtpClientTest : public ::testing::Test {
protected:
    // One key pair for the suite: making one takes a while.
    static void SetUpTestSuite() {
        // Has to last as long as the suite, because the certificate's files are made in it and the
        // tests pass their path as CaFile.
        s_certFolder = std::make_unique<tw::test::TempFolder>("smtp-cert");
        s_certMade = tw::test::MakeCertificate(s_certFolder->Path(), "localhost",
                                               "DNS:localhost,IP:127.0.0.1", s_cert);
    }
    static void TearDownTestSuite() { s_certFolder.reset(); }

    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        ASSERT_TRUE(s_certMade);
        m_cert = s_cert;
        m_client.Options().ConnectTimeoutMs = 5000;
        m_client.Options().ReplyTimeoutMs = 5000;
        // A fixed name, so that tests can compare whole lines such as "EHLO client.test".
        m_client.Options().HeloName = "client.test";
        m_client.Log().SetPath(m_folder / "session.log");
    }

    // Leaving out the account gives a session without AUTH, which suits the tests that are about
    // something else.
    int32_t ConnectTo(const ScriptedServer& server, const std::string& account = "",
                      const std::string& password = "") {
        m_client.Options().Port = server.Port();
        return m_client.Connect("127.0.0.1", account, password);
    }

    std::string Log() const { return tw::test::ReadAll(m_folder / "session.log"); }

    static std::unique_ptr<tw::test::TempFolder> s_certFolder;
    static tw::test::Certificate s_cert;
    static bool s_certMade;

    tw::test::TempFolder m_folder{"smtp"};
    tw::test::Certificate m_cert;
    SmtpClient m_client;
};

std::unique_ptr<tw::test::TempFolder> SmtpClientTest::s_certFolder;
tw::test::Certificate SmtpClientTest::s_cert;
bool SmtpClientTest::s_certMade = false;

TEST_F(SmtpClientTest, RefusedGreetingGivesItsCode) {
    ScriptedServer server([](ScriptedSession& s, int) {
        s.Send("554 5.3.2 no service for you");
        // The refused client still says QUIT. The 221 it gets must not replace the greeting as the
        // last reply, which is checked below.
        if (s.ReadLine() == "QUIT") s.Send("221 bye");
        s.WaitClosed();
    });
    EXPECT_EQ(ConnectTo(server), 554);
    EXPECT_EQ(m_client.LastReply(), "554 5.3.2 no service for you");
    EXPECT_FALSE(m_client.IsConnected());
    EXPECT_TRUE(server.ReceivedLine("QUIT"));
}

TEST_F(SmtpClientTest, ServerWithoutEsmtpGetsHelo) {
    ScriptedServer server([](ScriptedSession& s, int) {
        s.Send("220 old.test SMTP");
        s.ReadLine();  // EHLO
        // The refusal of EHLO must not end the session: the client has to go on with HELO on the
        // same connection.
        s.Send("502 5.5.2 command not implemented");
        s.ReadLine();  // HELO
        s.Send("250 old.test");
        AcceptRest(s);
    });
    EXPECT_EQ(ConnectTo(server, kUser, kPassword), 0);
    EXPECT_TRUE(server.ReceivedLine("HELO client.test"));
    // Without an offer of AUTH the automatic mode does not authenticate.
    EXPECT_FALSE(m_client.IsAuthenticated());
    m_client.Quit();
    EXPECT_FALSE(server.ReceivedLine("AUTH"));
}

TEST_F(SmtpClientTest, StartTlsWhenOfferedThenAuthenticates) {
    const tw::test::Certificate cert = m_cert;
    ScriptedServer server([cert](ScriptedSession& s, int) {
        Greet(s, {"STARTTLS", "AUTH LOGIN"});  // AUTH in plain text must be forgotten
        // Returning ends the session, so a client that does anything else here fails in Connect.
        if (s.ReadLine() != "STARTTLS") return;
        s.Send("220 2.0.0 ready");
        if (!s.StartTls(cert)) return;
        s.ReadLine();  // EHLO again
        // The offer after the handshake differs from the first one on purpose: PLAIN now, LOGIN
        // before. A client that kept the old list would send AUTH LOGIN and get 504.
        s.Send("250-scripted.test");
        s.Send("250 AUTH PLAIN");
        const std::string auth = s.ReadLine();
        s.Send(auth.rfind("AUTH PLAIN ", 0) == 0 ? "235 2.7.0 ok" : "504 no");
        AcceptRest(s);
    });
    m_client.Options().Tls.CaFile = m_cert.Cert;
    ASSERT_EQ(ConnectTo(server, kUser, kPassword), 0) << m_client.Detail();
    EXPECT_TRUE(m_client.IsTls());
    EXPECT_TRUE(m_client.IsAuthenticated());
    m_client.Quit();

    const std::vector<std::string> lines = server.Received();
    // Stops the test before the fixed indexes below could reach past the end of the list.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "EHLO client.test");
    EXPECT_EQ(lines[1], "STARTTLS");
    EXPECT_EQ(lines[2], "EHLO client.test");
    // The length 18 is needed for the NUL bytes: 1 + 5 for alice + 1 + 11 for the password.
    // Without it the string would be empty.
    EXPECT_EQ(lines[3], "AUTH PLAIN " + MailBase64Encode(std::string("\0alice\0s3cret-Pa55", 18)));
}

TEST_F(SmtpClientTest, NoStartTlsOfferStaysPlain) {
    ScriptedServer server([](ScriptedSession& s, int) {
        Greet(s, {"8BITMIME", "SIZE 1000000"});
        AcceptRest(s);
    });
    ASSERT_EQ(ConnectTo(server), 0);
    EXPECT_FALSE(m_client.IsTls());
    // The extension is stored under its keyword alone, without the parameter 1000000.
    EXPECT_EQ(m_client.Extensions().count("SIZE"), 1u);
    m_client.Quit();
    EXPECT_FALSE(server.ReceivedLine("STARTTLS"));
}

TEST_F(SmtpClientTest, RefusedCredentialsGive535AndEndTheSession) {
    ScriptedServer server([](ScriptedSession& s, int) {
        Greet(s, {"AUTH PLAIN LOGIN"});
        // Takes the AUTH command; whatever it says, the answer is 535.
        s.ReadLine();
        s.Send("535 5.7.8 authentication credentials invalid");
        if (s.ReadLine() == "QUIT") s.Send("221 bye");
        s.WaitClosed();
    });
    EXPECT_EQ(ConnectTo(server, kUser, "wrong"), 535);
    // The reply that explains the failure stays, not the answer to QUIT.
    EXPECT_EQ(m_client.LastReply(), "535 5.7.8 authentication credentials invalid");
    EXPECT_FALSE(m_client.IsConnected());
}

TEST_F(SmtpClientTest, AuthLoginWhenOnlyLoginIsOffered) {
    ScriptedServer server([](ScriptedSession& s, int) {
        // Written with an equals sign in place of the space. The client has to read this form as
        // an offer of LOGIN too.
        Greet(s, {"AUTH=LOGIN"});
        if (s.ReadLine() != "AUTH LOGIN") return;
        // Each 334 asks for one value: the client answers the first with the account and the
        // second with the password, both in Base64.
        s.Send("334 VXNlcm5hbWU6");
        s.ReadLine();
        s.Send("334 UGFzc3dvcmQ6");
        s.ReadLine();
        s.Send("235 ok");
        AcceptRest(s);
    });
    ASSERT_EQ(ConnectTo(server, kUser, kPassword), 0);
    m_client.Quit();
    const std::vector<std::string> lines = server.Received();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(MailBase64Decode(lines[2]).value_or(""), kUser);
    EXPECT_EQ(MailBase64Decode(lines[3]).value_or(""), kPassword);
}

TEST_F(SmtpClientTest, AuthenticationModes) {
    // The mode matters only when there is an account. Required then fails if no offered mechanism
    // can be used, while Auto goes on without AUTH. An empty account turns authentication off,
    // even for Required with PLAIN on offer.
    struct Case {
        const char* name;
        std::vector<std::string> extensions;
        SmtpAuthMode mode;
        std::string account;
        int32_t result;
        bool sentAuth;
    } cases[] = {
        {"required without a usable mechanism",
         {"AUTH CRAM-MD5"},
         SmtpAuthMode::Required,
         kUser,
         kSmtpErrAuthMethod,
         false},
        {"automatic without an offer", {}, SmtpAuthMode::Auto, kUser, 0, false},
        {"automatic with an offer", {"AUTH PLAIN"}, SmtpAuthMode::Auto, kUser, 0, true},
        {"no account, no AUTH", {"AUTH PLAIN"}, SmtpAuthMode::Required, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> extensions = c.extensions;
        ScriptedServer server([extensions](ScriptedSession& s, int) {
            Greet(s, extensions);
            // AcceptRest would not do here, since it answers an AUTH line with 250 and not with
            // the 235 that confirms a log-on.
            for (;;) {
                const std::string line = s.ReadLine();
                if (s.Closed()) return;
                s.Send(line.rfind("AUTH", 0) == 0 ? "235 ok" : "221 bye");
            }
        });
        m_client.Options().Auth = c.mode;
        EXPECT_EQ(ConnectTo(server, c.account, kPassword), c.result);
        m_client.Quit();
        // Looks at the server's side: Connect returns 0 in three of the cases, and only this tells
        // whether AUTH was sent.
        EXPECT_EQ(server.ReceivedLine("AUTH"), c.sentAuth);
    }
}

TEST_F(SmtpClientTest, RefusedRecipientSendsNothing) {
    ScriptedServer server([](ScriptedSession& s, int) {
        Greet(s, {});
        for (;;) {
            const std::string line = s.ReadLine();
            if (s.Closed()) return;
            // Only this address is refused. The other recipient gets 250, so the test shows what
            // one refusal among accepted recipients does.
            if (line == "RCPT TO:<gone@example.com>") {
                s.Send("550 5.1.1 <gone@example.com>: recipient address rejected");
            } else if (line == "QUIT") {
                s.Send("221 bye");
            } else {
                s.Send("250 ok");
            }
        }
    });
    ASSERT_EQ(ConnectTo(server), 0);
    // One refused recipient gives up the whole message, also for the address that was accepted.
    // The code of the refusal is returned.
    EXPECT_EQ(m_client.Send("monitor@example.com", {"ops@example.com", "gone@example.com"},
                            "Subject: x\r\n\r\nbody\r\n"),
              550);
    EXPECT_EQ(m_client.LastReply(), "550 5.1.1 <gone@example.com>: recipient address rejected");
    m_client.Quit();
    // RSET and QUIT were both answered after the refusal, and neither answer may hide the reply
    // that explains it.
    EXPECT_EQ(m_client.LastReply(), "550 5.1.1 <gone@example.com>: recipient address rejected");
    EXPECT_TRUE(server.ReceivedLine("RSET"));
    EXPECT_FALSE(server.ReceivedLine("DATA"));
}

TEST_F(SmtpClientTest, DataIsDotStuffedAndEnded) {
    std::string received;  // written by the server's thread, read once it has ended
    // Held by pointer so that the test can destroy the server, and with it the thread that writes
    // received, before the test ends.
    auto server = std::make_unique<ScriptedServer>([&received](ScriptedSession& s, int) {
        Greet(s, {});
        for (;;) {
            const std::string line = s.ReadLine();
            if (s.Closed()) return;
            if (line == "DATA") {
                s.Send("354 go ahead");
                received = s.ReadData();
                s.Send("250 2.0.0 queued");
            } else {
                s.Send(line == "QUIT" ? "221 bye" : "250 ok");
            }
        }
    });
    ASSERT_EQ(ConnectTo(*server), 0);
    EXPECT_EQ(
        m_client.Send("a@example.com", {"b@example.com"}, "Subject: dots\r\n\r\n.\r\n..two\nend"),
        0);
    EXPECT_EQ(m_client.LastReply(), "250 2.0.0 queued");
    m_client.Quit();
    EXPECT_TRUE(server->ReceivedLine("MAIL FROM:<a@example.com>"));
    EXPECT_TRUE(server->ReceivedLine("RCPT TO:<b@example.com>"));
    // Must come before the comparison: it ends the server's thread, so the string is no longer
    // being written when it is read.
    server.reset();
    // The line "." goes out as ".." and "..two" as "...two", since a dot is put before each line
    // that begins with one. The bare LF after "two" has become CRLF, and "end" has got the line
    // end it lacked, so the closing dot stands on a line of its own.
    EXPECT_EQ(received, "Subject: dots\r\n\r\n..\r\n...two\r\nend\r\n");
}

TEST_F(SmtpClientTest, EnvelopeRefusedBeforeTheWire) {
    ScriptedServer server([](ScriptedSession& s, int) {
        Greet(s, {});
        AcceptRest(s);
    });
    // Comes before ConnectTo, as the state of the connection is what is tested; the later calls
    // have a session and fail for their arguments.
    EXPECT_EQ(m_client.Send("a@example.com", {"b@example.com"}, "x"), kSmtpErrNotConnected);
    ASSERT_EQ(ConnectTo(server), 0);
    EXPECT_EQ(m_client.Send("", {"b@example.com"}, "x"), kSmtpErrNoSender);
    EXPECT_EQ(m_client.Send("a@example.com", {}, "x"), kSmtpErrNoRecipients);
    // The line break inside the address would turn one RCPT command into two. The client refuses
    // the address instead of cutting it.
    EXPECT_EQ(m_client.Send("a@example.com", {"b@example.com>\r\nRCPT TO:<c@example.com"}, "x"),
              kSmtpErrInvalidAddress);
    m_client.Quit();
    // Shows that sender, recipients and addresses are checked before the first command, so a bad
    // recipient leaves no half-open transaction.
    EXPECT_FALSE(server.ReceivedLine("MAIL"));
}

TEST_F(SmtpClientTest, SilentServerTimesOut) {
    ScriptedServer server([](ScriptedSession& s, int) { s.WaitClosed(); });
    // The server never greets, so Connect waits for this whole time; 200 ms keeps the test short.
    m_client.Options().ReplyTimeoutMs = 200;
    EXPECT_EQ(ConnectTo(server), kSmtpErrNoResponse);
    EXPECT_FALSE(m_client.IsConnected());
}

TEST_F(SmtpClientTest, ClosedPortAndBadArguments) {
    // The port stays a usable number until the last check, and the host is a good one there, so
    // each of the argument errors has a single cause.
    m_client.Options().Port = tw::test::FreeLoopbackPort();
    EXPECT_EQ(m_client.Connect("127.0.0.1", "", ""), kSmtpErrConnect);
    EXPECT_NE(m_client.Detail().find("connect"), std::string::npos);
    EXPECT_EQ(m_client.Connect("", "", ""), kSmtpErrInvalidHost);
    EXPECT_EQ(m_client.Connect("bad host", "", ""), kSmtpErrInvalidHost);
    m_client.Options().Port = 0;
    EXPECT_EQ(m_client.Connect("127.0.0.1", "", ""), kSmtpErrInvalidPort);
}

// The lines the client sent on a connection after its TLS handshake failed there: the session
// log's lines from a certificate or handshake note up to the next connection.
std::vector<std::string> SentAfterFailedHandshake(const std::string& log, const char* protocol) {
    // Goes through the log line by line with one flag: a failed handshake sets it, the next
    // connection clears it, and lines sent while it is set are collected. An empty result means
    // the client kept silent on the failed connection.
    std::vector<std::string> sent;
    bool failed = false;
    size_t pos = 0;
    while (pos < log.size()) {
        // The last line may lack its line end. Then find gives npos, the size is used instead, and
        // pos ends up past the end, which stops the loop.
        const size_t end = std::min(log.find('\n', pos), log.size());
        const std::string line = log.substr(pos, end - pos);
        pos = end + 1;
        // Marks the client's own notes, "SMTP * " for SMTP, as distinct from the lines it sent,
        // which are marked "SMTP > ".
        const std::string note = std::string(protocol) + " * ";
        if (line.find(note + "connecting to") != std::string::npos) failed = false;
        if (line.find(note + "certificate:") != std::string::npos ||
            line.find(note + "SSL_connect") != std::string::npos) {
            failed = true;
        }
        if (failed && line.find(std::string(protocol) + " > ") != std::string::npos) {
            sent.push_back(line);
        }
    }
    return sent;
}

TEST_F(SmtpClientTest, CertificatesAreCheckedAsConfigured) {
    tw::test::Certificate other;
    // Made for a name that does not match 127.0.0.1. The cases that serve it also name it as
    // CaFile, so the name is the only thing wrong with it.
    ASSERT_TRUE(tw::test::MakeCertificate(m_folder.Path(), "other", "DNS:other.invalid", other));
    // The two security modes treat the same bad certificate differently. Plain connects again and
    // goes on without TLS, whether trust or name is at fault. Implicit fails, with a separate code
    // for each of the two reasons.
    struct Case {
        const char* name;
        SmtpSecurity security;
        tw::test::Certificate served;
        std::string caFile;
        int32_t result;
        bool tls;         // the session runs under TLS
        int connections;  // a plain session that met a bad certificate starts again
    } cases[] = {
        {"plain, trusted and matching", SmtpSecurity::Plain, m_cert, m_cert.Cert, 0, true, 1},
        {"plain, not trusted: goes on plain", SmtpSecurity::Plain, m_cert, "", 0, false, 2},
        {"plain, issued for another name: goes on plain", SmtpSecurity::Plain, other, other.Cert, 0,
         false, 2},
        {"TLS, trusted and matching", SmtpSecurity::Implicit, m_cert, m_cert.Cert, 0, true, 1},
        {"TLS, not trusted", SmtpSecurity::Implicit, m_cert, "", kSmtpErrCertUntrusted, false, 1},
        {"TLS, issued for another name", SmtpSecurity::Implicit, other, other.Cert,
         kSmtpErrCertName, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script gets its own copies, so it does not refer to the table while it runs on the
        // server's side.
        const tw::test::Certificate served = c.served;
        const bool implicit = c.security == SmtpSecurity::Implicit;
        ScriptedServer server([served, implicit](ScriptedSession& s, int) {
            // In implicit mode the handshake comes before the greeting; if it fails, the client
            // never sees a 220.
            if (implicit && !s.StartTls(served)) return;
            Greet(s, {"STARTTLS", "8BITMIME"});
            const std::string line = s.ReadLine();
            if (line == "STARTTLS") {
                s.Send("220 ready");
                if (!s.StartTls(served)) return;
                // The EHLO that the client has to repeat after the handshake.
                s.ReadLine();
                s.Send("250 scripted.test");
            } else if (line == "QUIT") {
                s.Send("221 bye");
                s.WaitClosed();
                // QUIT has already been read and answered here, so handing over to AcceptRest
                // would wait for a command that does not come.
                return;
            }
            AcceptRest(s);
        });
        // Each pass looks at its own log only; a failed handshake of an earlier case would
        // otherwise be found again.
        std::filesystem::remove(m_folder / "session.log");
        m_client.Options().Security = c.security;
        m_client.Options().Tls.CaFile = c.caFile;
        EXPECT_EQ(ConnectTo(server), c.result) << m_client.Detail();
        EXPECT_EQ(m_client.IsConnected(), c.result == 0);
        EXPECT_EQ(m_client.IsTls(), c.tls);
        m_client.Quit();
        EXPECT_EQ(server.Connections(), c.connections);
        const std::string log = Log();
        // Compared with an empty list rather than tested for emptiness, so a failure prints the
        // lines that were sent.
        EXPECT_EQ(SentAfterFailedHandshake(log, "SMTP"), std::vector<std::string>()) << log;
        if (c.connections == 2) {
            EXPECT_NE(log.find("the server's certificate cannot be verified (certificate: "),
                      std::string::npos)
                << log;
            // The second connection says EHLO and QUIT, and no STARTTLS.
            std::vector<std::string> received = server.Received();
            EXPECT_EQ(std::count(received.begin(), received.end(), "STARTTLS"), 1) << log;
        }
    }
}

TEST_F(SmtpClientTest, SecurePortThatSpeaksPlainTextRequiresStartTls) {
    const tw::test::Certificate cert = m_cert;
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "STARTTLS offered" : "no STARTTLS");
        ScriptedServer server([cert, offered](ScriptedSession& s, int n) {
            s.Send("220 submission.test ESMTP");
            // n counts the connections from 0. On the first one the client begins a TLS handshake
            // and meets a plain 220 line; it then connects again and speaks plain text up to
            // STARTTLS.
            if (n == 0) {
                // The TLS greeting of the client is no command.
                s.WaitClosed();
                return;
            }
            s.ReadLine();
            s.Send("250-submission.test");
            s.Send(offered ? "250 STARTTLS" : "250 8BITMIME");
            if (s.ReadLine() != "STARTTLS") {
                s.Send("221 bye");
                s.WaitClosed();
                return;
            }
            s.Send("220 ready");
            if (!s.StartTls(cert)) return;
            s.ReadLine();
            s.Send("250 submission.test");
            AcceptRest(s);
        });
        m_client.Options().Security = SmtpSecurity::Implicit;
        m_client.Options().Tls.CaFile = m_cert.Cert;
        if (offered) {
            EXPECT_EQ(ConnectTo(server), 0) << m_client.Detail();
            EXPECT_TRUE(m_client.IsTls());
        } else {
            // Implicit never falls back to a session without TLS: if the second connection offers
            // no STARTTLS, Connect fails. With SmtpSecurity::Plain the same lack of an offer is
            // accepted.
            EXPECT_EQ(ConnectTo(server), kSmtpErrStartTlsMissing);
        }
        m_client.Quit();
        // Both cases need the second connection, since only there does the client learn whether
        // STARTTLS is offered.
        EXPECT_EQ(server.Connections(), 2);
    }
}

TEST_F(SmtpClientTest, SessionLogHoldsNoCredential) {
    ScriptedServer server([](ScriptedSession& s, int n) {
        // The first connection offers PLAIN and the second LOGIN, so both ways of sending the
        // password end up in one log.
        Greet(s, {n == 0 ? "AUTH PLAIN" : "AUTH LOGIN"});
        const std::string auth = s.ReadLine();
        // LOGIN takes two more lines, the account and the password, before the 235; PLAIN has sent
        // both with the command.
        if (auth == "AUTH LOGIN") {
            s.Send("334 VXNlcm5hbWU6");
            s.ReadLine();
            s.Send("334 UGFzc3dvcmQ6");
            s.ReadLine();
        }
        s.Send("235 ok");
        AcceptRest(s);
    });
    ASSERT_EQ(ConnectTo(server, kUser, kPassword), 0);  // PLAIN
    // Connects again without a Quit in between, so Connect has to cope with a client that still
    // holds a session.
    ASSERT_EQ(ConnectTo(server, kUser, kPassword), 0);  // LOGIN
    m_client.Quit();

    const std::string log = Log();
    // Proves that the log was written and the command masked. Without this, the searches below
    // would also succeed on an empty file.
    EXPECT_NE(log.find("SMTP > AUTH PLAIN ****"), std::string::npos) << log;
    EXPECT_NE(log.find("SMTP > AUTH LOGIN"), std::string::npos);
    EXPECT_NE(log.find("SMTP < 235 ok"), std::string::npos);
    // Covers each form in which the password can be sent: PLAIN encodes account and password
    // together, LOGIN each on its own line. The plain text is added in case it was logged before
    // encoding.
    for (const std::string& secret :
         {std::string(kPassword), MailBase64Encode(kPassword), MailBase64Encode(kUser),
          MailBase64Encode(std::string("\0alice\0s3cret-Pa55", 18))}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(log.find(secret), std::string::npos);
    }
}

// ---- A real server ----------------------------------------------------------------------------

class SmtpSinkTest : public ::testing::Test {
protected:
    // Starts the sink once for the suite. A failed start leaves s_sink empty and the reason in
    // s_why, which SetUp uses to decide on a skip.
    static void SetUpTestSuite() {
        s_folder = std::make_unique<tw::test::TempFolder>("sink");
        s_sink = std::make_unique<tw::test::SmtpSink>();
        if (!s_sink->Start(s_folder->Path(), s_why)) s_sink.reset();
    }
    static void TearDownTestSuite() {
        // The sink goes before the folder it was started with, so that it is not left running in a
        // deleted one.
        s_sink.reset();
        s_folder.reset();
    }
    void SetUp() override {
        if (!s_sink && tw::test::MissingPeer(s_why)) GTEST_SKIP() << s_why;
        m_client.Options().ConnectTimeoutMs = 10000;
        m_client.Options().ReplyTimeoutMs = 10000;
        // Trusts the sink's certificate by default; a test about an untrusted one clears this.
        m_client.Options().Tls.CaFile = s_sink->Cert.Cert;
    }

    // Sends one message and returns what the sink stored.
    std::string SendOne(const std::string& subject) {
        MailMessage m;
        m.FromAddress = "monitor@example.com";
        m.FromName = "Monitor";
        m.To.push_back({"ops@example.com", "Ops"});
        m.Subject = subject;
        // The line with a single dot would end the message early if it were not doubled on the
        // way. The text after it shows whether the rest arrived.
        m.PlainBody = "Check [Ping] failed\r\n.\r\nline after a dot";
        std::string text;
        std::string detail;
        EXPECT_EQ(MailBuildMessage(m, ::time(nullptr), text, detail), 0);
        // The sink is shared by the suite and keeps earlier messages, so the test counts from here
        // and takes the last one as its own. It relies on the message being stored once Send has
        // returned.
        const size_t before = s_sink->Messages().size();
        EXPECT_EQ(m_client.Send(m.FromAddress, m.Recipients(), text), 0) << m_client.LastReply();
        const std::vector<std::string> messages = s_sink->Messages();
        EXPECT_EQ(messages.size(), before + 1);
        return messages.empty() ? "" : messages.back();
    }

    static std::unique_ptr<tw::test::TempFolder> s_folder;
    static std::unique_ptr<tw::test::SmtpSink> s_sink;
    static std::string s_why;
    SmtpClient m_client;
};

std::unique_ptr<tw::test::TempFolder> SmtpSinkTest::s_folder;
std::unique_ptr<tw::test::SmtpSink> SmtpSinkTest::s_sink;
std::string SmtpSinkTest::s_why;

TEST_F(SmtpSinkTest, AuthenticatedOverStartTls) {
    m_client.Options().Port = s_sink->PlainPort;
    ASSERT_EQ(
        m_client.Connect("127.0.0.1", tw::test::SmtpSink::kUser, tw::test::SmtpSink::kPassword), 0)
        << m_client.Detail() << " " << m_client.LastReply();
    // The test sets no security mode and uses the plain port, so TLS here can only come from
    // STARTTLS.
    EXPECT_TRUE(m_client.IsTls());
    EXPECT_TRUE(m_client.IsAuthenticated());
    const std::string stored = SendOne("Alert: \xC3\xA9l\xC3\xA9ment down");
    m_client.Quit();

    const MailHeaders headers = MailParseHeaders(stored);
    // The subject has bytes outside ASCII. Getting the same bytes back covers both their encoding
    // when the message is built and their decoding here.
    EXPECT_EQ(headers.Get("Subject"), "Alert: \xC3\xA9l\xC3\xA9ment down");
    EXPECT_EQ(headers.Get("From"), "Monitor <monitor@example.com>");
    EXPECT_EQ(headers.Get("To"), "Ops <ops@example.com>");
    // SendOne sets no such header. Its value is the bare address given to Send, not the form with
    // a name that the To header shows.
    EXPECT_EQ(headers.Get("X-RcptTo"), "ops@example.com");
    // The dot line arrives as it was written (the sink stores LF line ends).
    EXPECT_EQ(BodyOf(stored), "Check [Ping] failed\n.\nline after a dot");
}

TEST_F(SmtpSinkTest, ImplicitTls) {
    m_client.Options().Port = s_sink->TlsPort;
    m_client.Options().Security = SmtpSecurity::Implicit;
    ASSERT_EQ(
        m_client.Connect("127.0.0.1", tw::test::SmtpSink::kUser, tw::test::SmtpSink::kPassword), 0)
        << m_client.Detail();
    EXPECT_TRUE(m_client.IsTls());
    const std::string stored = SendOne("over TLS");
    m_client.Quit();
    EXPECT_EQ(MailParseHeaders(stored).Get("Subject"), "over TLS");
}

TEST_F(SmtpSinkTest, ServerAnswersTheFailures) {
    m_client.Options().Port = s_sink->PlainPort;
    // The server's own code comes back from Connect, and the same client can connect again right
    // after it.
    EXPECT_EQ(m_client.Connect("127.0.0.1", tw::test::SmtpSink::kUser, "wrong"), 535);

    // Without an account the server refuses the sender.
    ASSERT_EQ(m_client.Connect("127.0.0.1", "", ""), 0);
    EXPECT_EQ(m_client.Send("monitor@example.com", {"ops@example.com"}, "Subject: x\r\n\r\nx"),
              530);
    m_client.Quit();

    // Not trusted: a plain session goes on without TLS, a secure one fails.
    m_client.Options().Tls.CaFile.clear();
    EXPECT_EQ(
        m_client.Connect("127.0.0.1", tw::test::SmtpSink::kUser, tw::test::SmtpSink::kPassword), 0);
    // Connect returned 0 with the account given, so the session went on in plain text once the
    // certificate was not accepted.
    EXPECT_FALSE(m_client.IsTls());
    m_client.Quit();
    m_client.Options().Security = SmtpSecurity::Implicit;
    EXPECT_EQ(
        m_client.Connect("127.0.0.1", tw::test::SmtpSink::kUser, tw::test::SmtpSink::kPassword),
        kSmtpErrCertUntrusted);
}

// ---- exim: another real server, configured otherwise ------------------------------------------

class SmtpEximTest : public ::testing::Test {
protected:
    // The outcome of the start is not checked here; s_exim keeps it, and SetUp asks for it before
    // each test.
    static void SetUpTestSuite() { s_exim.Start("exim"); }
    static void TearDownTestSuite() { s_exim.Stop(); }
    void SetUp() override {
        if (s_exim.Missing()) GTEST_SKIP() << s_exim.Why();
        m_client.Options().ConnectTimeoutMs = 10000;
        m_client.Options().ReplyTimeoutMs = 10000;
    }

    static tw::test::SuiteEximServer s_exim;
    SmtpClient m_client;
};

tw::test::SuiteEximServer SmtpEximTest::s_exim;

TEST_F(SmtpEximTest, LogonsAsConfigured) {
    using tw::test::EximServer;
    // The cases combine port, security mode, trust and credentials. A wrong account and a wrong
    // password both give 535. Lack of trust is harmless in Plain mode, which goes on without TLS,
    // but ends an Implicit session, also on the plain port where that mode requires STARTTLS.
    const struct {
        const char* behaviour;
        int port;
        SmtpSecurity security;
        bool trusted;
        const char* account;
        const char* password;
        int32_t code;
        // The state after Connect, as is the field below. Both are false after any failure, even
        // for a wrong password that was sent under TLS, because Connect closes the session it
        // could not complete.
        bool tls;
        bool authenticated;
    } cases[] = {
        {"STARTTLS offered and trusted, AUTH PLAIN", s_exim->PlainPort, SmtpSecurity::Plain, true,
         EximServer::kUser, EximServer::kPassword, 0, true, true},
        {"STARTTLS offered, not trusted: the same session in plain text", s_exim->PlainPort,
         SmtpSecurity::Plain, false, EximServer::kUser, EximServer::kPassword, 0, false, true},
        {"no account: no AUTH", s_exim->PlainPort, SmtpSecurity::Plain, true, "", "", 0, true,
         false},
        {"a wrong password over AUTH PLAIN", s_exim->PlainPort, SmtpSecurity::Plain, true,
         EximServer::kUser, "wrong", 535, false, false},
        {"a wrong account over AUTH PLAIN", s_exim->PlainPort, SmtpSecurity::Plain, true, "nobody",
         EximServer::kPassword, 535, false, false},
        {"AUTH LOGIN only", s_exim->LoginPort, SmtpSecurity::Plain, true, EximServer::kUser,
         EximServer::kPassword, 0, true, true},
        {"a wrong password over AUTH LOGIN", s_exim->LoginPort, SmtpSecurity::Plain, true,
         EximServer::kUser, "wrong", 535, false, false},
        {"TLS from the first byte", s_exim->TlsPort, SmtpSecurity::Implicit, true,
         EximServer::kUser, EximServer::kPassword, 0, true, true},
        {"TLS from the first byte, not trusted", s_exim->TlsPort, SmtpSecurity::Implicit, false,
         EximServer::kUser, EximServer::kPassword, kSmtpErrCertUntrusted, false, false},
        {"secure on the plain port: STARTTLS required", s_exim->PlainPort, SmtpSecurity::Implicit,
         true, EximServer::kUser, EximServer::kPassword, 0, true, true},
        {"secure on the plain port, not trusted", s_exim->PlainPort, SmtpSecurity::Implicit, false,
         EximServer::kUser, EximServer::kPassword, kSmtpErrCertUntrusted, false, false},
        {"a 451 greeting", s_exim->BusyPort, SmtpSecurity::Plain, true, EximServer::kUser,
         EximServer::kPassword, 451, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // One client serves all the cases, so port, security and CaFile are all set in each pass;
        // one left out would carry over from the case before.
        m_client.Options().Port = c.port;
        m_client.Options().Security = c.security;
        m_client.Options().Tls.CaFile = c.trusted ? s_exim->Cert.Cert : "";
        EXPECT_EQ(m_client.Connect("127.0.0.1", c.account, c.password), c.code)
            << m_client.Detail() << " " << m_client.LastReply();
        EXPECT_EQ(m_client.IsConnected(), c.code == 0);
        EXPECT_EQ(m_client.IsTls(), c.tls);
        EXPECT_EQ(m_client.IsAuthenticated(), c.authenticated);
        // A busy server's code is returned like any other refusal, and its text has to be
        // available as the last reply.
        if (c.code == 451) {
            EXPECT_NE(m_client.LastReply().find(EximServer::kBusyText), std::string::npos)
                << m_client.LastReply();
        }
        // Confirms that this port offers LOGIN alone. Without that, the case could pass by way of
        // PLAIN and say nothing about LOGIN.
        if (c.port == s_exim->LoginPort && c.code == 0) {
            EXPECT_EQ(m_client.Extensions().at("AUTH"), "LOGIN");
        }
        m_client.Quit();
    }
}

TEST_F(SmtpEximTest, ARefusedRecipientSendsNothingAndTheSessionGoesOn) {
    using tw::test::EximServer;
    m_client.Options().Port = s_exim->PlainPort;
    m_client.Options().Tls.CaFile = s_exim->Cert.Cert;
    ASSERT_EQ(m_client.Connect("127.0.0.1", EximServer::kUser, EximServer::kPassword), 0)
        << m_client.Detail() << " " << m_client.LastReply();
    MailMessage m;
    m.FromAddress = "monitor@example.com";
    m.FromName = "Monitor";
    // The first recipient exists and the second does not, so the server accepts one and refuses
    // the other within the same transaction.
    m.To.push_back({EximServer::kRecipient, "Ops"});
    m.To.push_back({"nobody@test.lan", "Nobody"});
    m.Subject = "Check [Ping] failed";
    m.PlainBody = "first line\r\n.\r\nline after a dot";
    std::string text;
    std::string detail;
    ASSERT_EQ(MailBuildMessage(m, ::time(nullptr), text, detail), 0);
    // The server is shared by the suite, so the deliveries are counted from this point.
    const size_t before = s_exim->Messages().size();

    // The 550 for the second recipient also stops delivery to the first, which the count at the
    // end confirms.
    EXPECT_EQ(m_client.Send(m.FromAddress, m.Recipients(), text), 550);
    EXPECT_NE(m_client.LastReply().find("unknown user"), std::string::npos) << m_client.LastReply();
    EXPECT_EQ(m_client.Send(m.FromAddress, {"ops@elsewhere.test"}, text), 550)
        << "no relay for another domain";
    // The dropped transaction leaves the session usable.
    EXPECT_EQ(m_client.Send(m.FromAddress, {EximServer::kRecipient}, text), 0)
        << m_client.LastReply();
    m_client.Quit();

    // Asks for one message more than before the three calls to Send. An exact count then shows
    // that the two refused ones delivered nothing, not even to the valid recipient of the first.
    const std::vector<std::string> delivered = s_exim->Delivered(before + 1);
    ASSERT_EQ(delivered.size(), before + 1) << s_exim->Log();
    const MailHeaders headers = MailParseHeaders(delivered.back());
    EXPECT_EQ(headers.Get("Subject"), "Check [Ping] failed");
    // The To header still names both people, since the same text was sent again. This header shows
    // whom the envelope named.
    EXPECT_EQ(headers.Get("Envelope-to"), EximServer::kRecipient);
    EXPECT_EQ(BodyOf(delivered.back()), "first line\n.\nline after a dot");
}

}  // namespace
