/*
 * Drives a POP3 client over loopback and checks its result codes, the text it hands back, its
 * session log and its choice between TLS and plain text. In the fixture's tests a ScriptedServer
 * runs a small script for a connection, mostly Mailbox, and records the lines it received for
 * later checks. The fixture's client is reused within a test, so an option set for one case stays
 * until it is overwritten. The two dovecot tests repeat the main paths against a real server,
 * where a deletion shows only in the session that follows Quit.
 */
#include "platform/mail/Pop3Client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/mail/MailMessage.h"
#include "platform/mail/MailText.h"
#include "tests/support/Certificate.h"
#include "tests/support/Pop3Server.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempFolder.h"

using namespace tw::platform;
using tw::test::ScriptedServer;
using tw::test::ScriptedSession;

namespace {

constexpr const char* kPassword = "p0p-Secret";

// A POP3 server of two messages; the second holds a line that begins with a dot. With a
// certificate it offers STLS, or speaks TLS from the first byte when implicit.
void Mailbox(ScriptedSession& s, bool capaWithSasl, const tw::test::Certificate* served = nullptr,
             bool implicit = false) {
    // With implicit set, served must point to a certificate, since it is dereferenced here. A
    // failed handshake ends the script before the greeting, so the client gets no POP3 line on
    // that connection.
    if (implicit && !s.StartTls(*served)) return;
    // Follows the state of the connection. Once it is true, STLS is no longer advertised, and an
    // STLS sent anyway falls through to the last branch and gets -ERR.
    bool tls = implicit;
    s.Send("+OK POP3 ready");
    for (;;) {
        const std::string line = s.ReadLine();
        if (s.Closed()) return;
        if (line == "CAPA") {
            s.Send("+OK");
            s.Send("USER");
            // Governs only what is advertised: the AUTH PLAIN branch below answers whether or not
            // this line was sent.
            if (capaWithSasl) s.Send("SASL PLAIN");
            if (served != nullptr && !tls) s.Send("STLS");
            s.Send(".");
        } else if (line == "STLS" && served != nullptr && !tls) {
            s.Send("+OK begin TLS");
            if (!s.StartTls(*served)) return;
            tls = true;
        } else if (line == "USER bob") {
            // The exact match has to stand before the prefix test that follows, which would refuse
            // bob as well. "USER eve" misses this branch and gets -ERR there.
            s.Send("+OK");
        } else if (line.rfind("USER ", 0) == 0) {
            s.Send("-ERR no such user");
        } else if (line.rfind("PASS ", 0) == 0) {
            // Compares the whole line, and does not check that a USER came before it.
            s.Send(line == std::string("PASS ") + kPassword ? "+OK logged in" : "-ERR denied");
        } else if (line.rfind("AUTH PLAIN ", 0) == 0) {
            // PLAIN sends an empty authorization identity, a NUL, the account, a NUL and the
            // password as one Base64 value. The length 5 counts both NUL bytes and the three
            // letters of bob; without it the string would end at the first NUL and be empty.
            const bool ok =
                line == "AUTH PLAIN " + MailBase64Encode(std::string("\0bob\0", 5) + kPassword);
            s.Send(ok ? "+OK logged in" : "-ERR denied");
        } else if (line == "STAT") {
            s.Send("+OK 2 320");
        } else if (line == "TOP 2 0") {
            s.Send("+OK");
            // An encoded word in Q form: =C3=A9 stands for the two bytes C3 A9, so the parsed
            // subject has to read caf, those two bytes, then " [#17]".
            s.Send("Subject: =?utf-8?Q?caf=C3=A9?= [#17]");
            s.Send("From: Monitor <monitor@example.com>");
            s.Send("");
            // The empty line before ends the headers, and this single dot ends the multi-line
            // reply. TOP 2 0 asks for no body lines, so nothing stands between them.
            s.Send(".");
        } else if (line == "RETR 2") {
            s.Send("+OK 120 octets");
            s.Send("Subject: dots");
            s.Send("");
            // The message's own line is ".leading dot". It travels with a second dot in front so
            // that it cannot be taken for the end of the reply, and the client has to remove one.
            s.Send("..leading dot");
            s.Send("end");
            s.Send(".");
        } else if (line == "TOP 3 0" || line == "DELE 3") {
            s.Send("-ERR no such message");
        } else if (line == "DELE 2") {
            s.Send("+OK marked");
        } else if (line == "QUIT") {
            s.Send("+OK bye");
            s.WaitClosed();
            return;
        } else {
            s.Send("-ERR unknown");
        }
    }
}

// Gives each test a new client with a log in its own folder. The folder is declared before the
// client, so it is destroyed after it and the log's path stays valid for the client's whole life.
class Pop3ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_client.Options().ConnectTimeoutMs = 5000;
        m_client.Options().ReplyTimeoutMs = 5000;
        m_client.Log().SetPath(m_folder / "pop3.log");
    }

    // Returns the code of Connect unchanged, 0 for a completed log-on. The port is set anew on
    // each call because tests build a new server for each case.
    int32_t ConnectTo(const ScriptedServer& server, const std::string& account,
                      const std::string& password) {
        m_client.Options().Port = server.Port();
        return m_client.Connect("127.0.0.1", account, password);
    }

    tw::test::TempFolder m_folder{"pop3"};
    Pop3Client m_client;
};

TEST_F(Pop3ClientTest, MailboxSession) {
    ScriptedServer server([](ScriptedSession& s, int) { Mailbox(s, false); });
    ASSERT_EQ(ConnectTo(server, "bob", kPassword), 0);
    int32_t count = 0;
    int64_t bytes = 0;
    EXPECT_EQ(m_client.Stat(count, bytes), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(bytes, 320);

    std::string text;
    ASSERT_EQ(m_client.Top(2, 0, text), 0);
    EXPECT_EQ(MailParseHeaders(text).Get("Subject"), "caf\xC3\xA9 [#17]");
    ASSERT_EQ(m_client.Retr(2, text), 0);
    // An exact match: the headers that Top left in text are replaced, lines end in CRLF, the
    // doubled dot is single again and the closing dot is not part of the text.
    EXPECT_EQ(text, "Subject: dots\r\n\r\n.leading dot\r\nend\r\n");

    EXPECT_EQ(m_client.Top(3, 0, text), kPop3ErrTop);
    EXPECT_EQ(m_client.Dele(3), kPop3ErrDele);
    // POP3 numbers messages from 1, so 0 is reported as an invalid number and not as a refusal by
    // the server, unlike number 3 above.
    EXPECT_EQ(m_client.Top(0, 0, text), kPop3ErrInvalidNumber);
    EXPECT_EQ(m_client.Dele(2), 0);
    EXPECT_EQ(m_client.Quit(), 0);
    EXPECT_TRUE(server.ReceivedLine("QUIT"));
    // Quit ended the connection, so the same call that worked at the start now gives the
    // not-connected code.
    EXPECT_EQ(m_client.Stat(count, bytes), kPop3ErrNotConnected);
}

TEST_F(Pop3ClientTest, LogonFailures) {
    // With USER and PASS the failing step decides the code: eve is refused at USER although the
    // password is right, bob with "wrong" only at PASS. AUTH PLAIN sends both values in one
    // command, so its refusal has a single code.
    struct Case {
        const char* name;
        const char* account;
        const char* password;
        Pop3AuthMode mode;
        int32_t result;
    } cases[] = {
        {"unknown user", "eve", kPassword, Pop3AuthMode::UserPass, kPop3ErrUserRejected},
        {"wrong password", "bob", "wrong", Pop3AuthMode::UserPass, kPop3ErrPassRejected},
        {"AUTH PLAIN accepted", "bob", kPassword, Pop3AuthMode::SaslPlain, 0},
        {"AUTH PLAIN refused", "bob", "wrong", Pop3AuthMode::SaslPlain, kPop3ErrLogin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([](ScriptedSession& s, int) { Mailbox(s, true); });
        m_client.Options().Auth = c.mode;
        EXPECT_EQ(ConnectTo(server, c.account, c.password), c.result);
        m_client.Quit();
    }
}

TEST_F(Pop3ClientTest, NoWelcomeAndClosedPort) {
    ScriptedServer silent([](ScriptedSession& s, int) { s.WaitClosed(); });
    // This server accepts the connection and says nothing, so the wait for the greeting runs out
    // in full; 200 ms replaces the fixture's 5000.
    m_client.Options().ReplyTimeoutMs = 200;
    EXPECT_EQ(ConnectTo(silent, "bob", kPassword), kPop3ErrNoWelcome);

    // A greeting that begins with -ERR gives the same code as no greeting at all.
    ScriptedServer refusing([](ScriptedSession& s, int) { s.Send("-ERR go away"); });
    EXPECT_EQ(ConnectTo(refusing, "bob", kPassword), kPop3ErrNoWelcome);

    // Nothing is expected to listen on this port, so the failure comes before the greeting stage
    // and has a different code.
    m_client.Options().Port = tw::test::FreeLoopbackPort();
    EXPECT_EQ(m_client.Connect("127.0.0.1", "bob", kPassword), kPop3ErrConnect);
}

TEST_F(Pop3ClientTest, SessionLogHoldsNoPassword) {
    for (const Pop3AuthMode mode : {Pop3AuthMode::UserPass, Pop3AuthMode::SaslPlain}) {
        ScriptedServer server([](ScriptedSession& s, int) { Mailbox(s, true); });
        m_client.Options().Auth = mode;
        ASSERT_EQ(ConnectTo(server, "bob", kPassword), 0);
        m_client.Quit();
    }
    const std::string log = tw::test::ReadAll(m_folder / "pop3.log");
    // The masked lines have to be found first. Without them the searches for the password would
    // also succeed on an empty log.
    EXPECT_NE(log.find("POP3 > PASS ****"), std::string::npos) << log;
    EXPECT_NE(log.find("POP3 > AUTH PLAIN ****"), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    // AUTH PLAIN carries the password inside Base64, which a search for the plain text would miss.
    EXPECT_EQ(log.find(MailBase64Encode(std::string("\0bob\0", 5) + kPassword)), std::string::npos);
}

TEST_F(Pop3ClientTest, CertificatesAreCheckedAsConfigured) {
    tw::test::Certificate cert;
    ASSERT_TRUE(tw::test::MakeCertificate(m_folder.Path(), "localhost",
                                          "DNS:localhost,IP:127.0.0.1", cert));
    struct Case {
        const char* name;
        bool implicit;
        std::string caFile;
        int32_t result;
        bool tls;
        // Two means that the client left the connection with the failed handshake and opened
        // another one.
        int connections;
    } cases[] = {
        {"plain, trusted", false, cert.Cert, 0, true, 1},
        {"plain, not trusted: goes on plain without STLS", false, "", 0, false, 2},
        {"TLS, trusted", true, cert.Cert, 0, true, 1},
        {"TLS, not trusted", true, "", kPop3ErrCertUntrusted, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool implicit = c.implicit;
        // The script captures cert by reference. That holds because cert is declared outside the
        // loop and the server is destroyed at the end of each pass.
        ScriptedServer server(
            [&cert, implicit](ScriptedSession& s, int) { Mailbox(s, false, &cert, implicit); });
        // The searches below take the first match, so notes from the previous pass must not be in
        // the log.
        std::filesystem::remove(m_folder / "pop3.log");
        m_client.Options().ImplicitTls = c.implicit;
        m_client.Options().Tls.CaFile = c.caFile;
        EXPECT_EQ(ConnectTo(server, "bob", kPassword), c.result) << m_client.Detail();
        EXPECT_EQ(m_client.IsTls(), c.tls);
        m_client.Quit();
        EXPECT_EQ(server.Connections(), c.connections);
        const std::vector<std::string> received = server.Received();
        // In the case with two connections, a client that tried STLS again on the second would
        // bring this to 2.
        EXPECT_LE(std::count(received.begin(), received.end(), "STLS"), 1);
        // Nothing is said on a connection whose handshake failed.
        const std::string log = tw::test::ReadAll(m_folder / "pop3.log");
        const size_t failed = log.find("POP3 * certificate:");
        if (c.result != 0 || c.connections == 2) {
            ASSERT_NE(failed, std::string::npos) << log;
            // Cuts out the part from the certificate note to the next connection. If none follows,
            // next is npos and the length stays larger than the rest of the log, so substr runs to
            // its end.
            const size_t next = log.find("POP3 * connecting to", failed);
            EXPECT_EQ(log.substr(failed, next - failed).find("POP3 > "), std::string::npos) << log;
        }
        if (c.connections == 2) {
            EXPECT_NE(log.find("the server's certificate cannot be verified"), std::string::npos)
                << log;
            // The plain connection goes through to a full log-on, password included.
            EXPECT_TRUE(server.ReceivedLine("PASS "));
        }
    }
}

// ---- A real server ----------------------------------------------------------------------------

TEST(Pop3DovecotTest, StatTopRetrAndDeleteCommittedByQuit) {
    tw::test::TempFolder folder("dovecot");
    tw::test::Pop3Server server;
    std::string why;
    // Skips only when MissingPeer accepts the reason. After another failure to start, the test
    // goes on to Connect instead of passing over the problem.
    if (!server.Start(folder.Path(), why) && tw::test::MissingPeer(why)) GTEST_SKIP() << why;

    for (int i = 0; i < 3; ++i) {
        // Written with LF line ends and a line that begins with a dot; Retr has to return that
        // line with CRLF around it and a single dot.
        server.AddMessage("From: monitor@example.com\nTo: tuser@example.com\nSubject: Probe [#" +
                          std::to_string(i) + "]\n\nbody " + std::to_string(i) + "\n.hidden\n");
    }
    Pop3Client client;
    client.Options().Port = server.Port;
    ASSERT_EQ(
        client.Connect("127.0.0.1", tw::test::Pop3Server::kUser, tw::test::Pop3Server::kPassword),
        0)
        << client.LastReply() << client.Detail();
    int32_t count = 0;
    int64_t bytes = 0;
    ASSERT_EQ(client.Stat(count, bytes), 0);
    EXPECT_EQ(count, 3);
    EXPECT_GT(bytes, 0);

    std::vector<std::string> subjects;
    for (int32_t i = 1; i <= count; ++i) {
        std::string text;
        ASSERT_EQ(client.Top(i, 0, text), 0);
        subjects.push_back(MailParseHeaders(text).Get("Subject"));
    }
    // Sorted because the test does not rely on the order in which the server numbers the messages.
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Probe [#0]", "Probe [#1]", "Probe [#2]"}));

    std::string text;
    ASSERT_EQ(client.Retr(1, text), 0);
    EXPECT_NE(text.find("\r\n.hidden\r\n"), std::string::npos) << text;
    // DELE only marks the message and the server removes it on QUIT. The second session therefore
    // has to count 2 messages instead of 3.
    EXPECT_EQ(client.Dele(1), 0);
    EXPECT_EQ(client.Quit(), 0);

    ASSERT_EQ(
        client.Connect("127.0.0.1", tw::test::Pop3Server::kUser, tw::test::Pop3Server::kPassword),
        0);
    ASSERT_EQ(client.Stat(count, bytes), 0);
    EXPECT_EQ(count, 2);
    client.Quit();

    EXPECT_EQ(client.Connect("127.0.0.1", tw::test::Pop3Server::kUser, "wrong"),
              kPop3ErrPassRejected);
}

// dovecot that takes no log-on before TLS and offers only USER and AUTH PLAIN: an empty
// mailbox, then a full one, over STLS and over TLS from the first byte.
TEST(Pop3DovecotTest, TlsRequiredBeforeTheLogOn) {
    tw::test::TempFolder folder("dovecot-tls");
    tw::test::Certificate cert;
    ASSERT_TRUE(
        tw::test::MakeCertificate(folder.Path(), "localhost", "DNS:localhost,IP:127.0.0.1", cert));
    tw::test::Pop3Server server;
    tw::test::Pop3ServerOptions options;
    // The options hold a pointer, so cert has to outlive their use; it is declared before the
    // server and is destroyed after it.
    options.Tls = &cert;
    options.RequireTls = true;
    std::string why;
    if (!server.Start(folder.Path(), why, options) && tw::test::MissingPeer(why)) {
        GTEST_SKIP() << why;
    }
    const struct {
        const char* behaviour;
        bool implicit;
        bool trusted;
        Pop3AuthMode auth;
        const char* password;
        int32_t result;
        // The state after Connect returns. The wrong password is sent under TLS, yet false is
        // expected, since a failed Connect leaves no TLS session behind.
        bool tls;
    } cases[] = {
        {"STLS, USER and PASS", false, true, Pop3AuthMode::UserPass,
         tw::test::Pop3Server::kPassword, 0, true},
        {"STLS, AUTH PLAIN", false, true, Pop3AuthMode::SaslPlain, tw::test::Pop3Server::kPassword,
         0, true},
        {"TLS from the first byte", true, true, Pop3AuthMode::UserPass,
         tw::test::Pop3Server::kPassword, 0, true},
        {"TLS from the first byte, not trusted", true, false, Pop3AuthMode::UserPass,
         tw::test::Pop3Server::kPassword, kPop3ErrCertUntrusted, false},
        {"a wrong password over AUTH PLAIN", false, true, Pop3AuthMode::SaslPlain, "wrong",
         kPop3ErrLogin, false},
    };
    // The refusal last: dovecot delays every later log-on from the same address.
    const struct {
        // Messages are only added, so the empty mailbox comes first. The passes without refusals
        // run the first four cases, the last pass only the wrong password.
        size_t messages;
        bool refusals;
    } passes[] = {{0, false}, {40, false}, {40, true}};
    for (const auto& [messages, refusals] : passes) {
        // Adds just what is still lacking: none in the first pass, 40 in the second, and none in
        // the third, which finds those 40.
        for (size_t i = server.Delivered(); i < messages; ++i) {
            server.AddMessage("Subject: Probe [#" + std::to_string(i) + "]\n\nbody\n");
        }
        for (const auto& c : cases) {
            // An untrusted certificate does not count as a refusal here, because the handshake
            // fails before any log-on is sent. Only kPop3ErrLogin does.
            if ((c.result != 0 && c.result != kPop3ErrCertUntrusted) != refusals) continue;
            SCOPED_TRACE(std::string(c.behaviour) + ", " + std::to_string(messages) + " messages");
            Pop3Client client;
            client.Options().Port = c.implicit ? server.TlsPort : server.Port;
            client.Options().ImplicitTls = c.implicit;
            client.Options().Auth = c.auth;
            client.Options().Tls.CaFile = c.trusted ? cert.Cert : "";
            EXPECT_EQ(client.Connect("127.0.0.1", tw::test::Pop3Server::kUser, c.password),
                      c.result)
                << client.LastReply() << " " << client.Detail();
            EXPECT_EQ(client.IsTls(), c.tls);
            if (c.result != 0) continue;
            // Starts at -1, which no pass expects, so a Stat that returned 0 without setting the
            // count would be noticed even with an empty mailbox.
            int32_t count = -1;
            int64_t bytes = -1;
            EXPECT_EQ(client.Stat(count, bytes), 0);
            EXPECT_EQ(count, static_cast<int32_t>(messages));
            EXPECT_EQ(bytes > 0, messages > 0);
            if (messages > 0) {
                std::string text;
                // Reads the message with the highest number. Only the beginning of its subject is
                // compared, so the order of delivery does not matter.
                ASSERT_EQ(client.Top(count, 0, text), 0);
                EXPECT_EQ(MailParseHeaders(text).Get("Subject").rfind("Probe [#", 0), 0u) << text;
            }
            EXPECT_EQ(client.Quit(), 0);
        }
    }
}

}  // namespace
