// The XMPP messenger against prosody on loopback: STARTTLS and TLS from the first byte deliver
// to every recipient (python3-slixmpp receives); each way a session fails gives its own code,
// so that a change of libstrophe's reports shows here; the log keeps no secret. Then against
// ejabberd, which requires STARTTLS and offers SCRAM only.
#include "toolkits/network/XmppMsn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/EjabberdServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/MappedLibrary.h"
#include "tests/support/PrivateLoopback.h"
#include "tests/support/ProsodyServer.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempFolder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using tw::test::ProsodyServer;

// The defaults describe a send that succeeds against the fixture's prosody, so a case needs to set
// only what it makes different.
struct Message {
    std::string server = "127.0.0.1";
    int port = 0;  // 0: the server's STARTTLS port
    std::string account = ProsodyServer::kAlice;
    std::string password = ProsodyServer::kAlicePassword;
    std::vector<std::string> recipients = {ProsodyServer::kBob};
    // Counts only while caFile is empty; false then gives the messenger an empty CA file name.
    bool trusted = true;  // the test's certificate in the CA file
    std::string caFile;   // another CA file instead
};

// The server and the receiver are plain members, so each test gets a fresh pair and no message or
// log line carries over from another test.
class XmppMsnTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // Direct TLS uses a fixed port, so the server needs a loopback address on which that port
        // is free. Without one the STARTTLS tests still run, and the direct part is skipped by its
        // TlsPort of 0.
        std::string address =
            tw::test::PrivateLoopbackAddress(ProsodyServer::kDirectTlsPort, {SOCK_STREAM}, 52, why);
        // GTEST_SKIP returns from SetUp, so the receiver is not started without its server, and
        // googletest then leaves out the test's body.
        if (!m_server.Start(m_work.Path(), why, false, address)) {
            if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
        }
        // Bob and Carol both log in here, before a test sends, so that a message to either is
        // recorded when it arrives.
        if (!m_receiver.Start(
                m_work.Path(), m_server,
                {std::string(ProsodyServer::kBob) + ":" + ProsodyServer::kBobPassword,
                 std::string(ProsodyServer::kCarol) + ":" + ProsodyServer::kCarolPassword},
                why)) {
            if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
        }
    }

    // Makes a new messenger for each call, fills it from the message and returns the code of its
    // send. It also checks each time that GetLastError repeats the code that Send returned, so the
    // tests need not do so.
    int32_t Send(const Message& m, const std::string& text, uint32_t timeoutMs = 30000) {
        // The CA file is chosen in this order: the message's own file, then the server's
        // certificate if the message is trusted, else an empty name.
        std::unique_ptr<BrennixMsn> msn = CreateXmppMsn(!m.caFile.empty() ? m.caFile
                                                        : m.trusted       ? m_server.Cert.Cert
                                                                          : "",
                                                        timeoutMs);
        msn->Clear();
        msn->SetLogFile(LogPath().c_str());
        msn->SetServer(m.server.c_str());
        msn->SetPort(m.port != 0 ? m.port : m_server.Port);
        msn->SetAccount(m.account.c_str());
        msn->SetPassword(m.password.c_str());
        msn->SetMessage(text.c_str());
        for (const std::string& to : m.recipients) msn->AddRecipient(to.c_str());
        const int32_t result = msn->Send();
        EXPECT_EQ(result, msn->GetLastError());
        return result;
    }
    std::string LogPath() const { return m_work / "msn.log"; }

    // Members are destroyed in reverse order, so the folder must stay declared first: it then
    // outlives the server and the receiver, which were started with its path.
    tw::test::TempFolder m_work{"xmpp"};
    ProsodyServer m_server;
    tw::test::XmppReceiver m_receiver;
};

TEST_F(XmppMsnTest, StartTlsAndDirectTlsDeliverToEveryRecipient) {
    Message both;
    both.recipients = {ProsodyServer::kBob, ProsodyServer::kCarol};
    ASSERT_EQ(0, Send(both, "disk full on host1"));
    // Each entry is recipient, sender and text, parted by tabs. The order is left open because the
    // two recipients get their copies independently.
    EXPECT_THAT(m_receiver.Messages(2),
                UnorderedElementsAre("bob@test.lan\talice@test.lan\tdisk full on host1",
                                     "carol@test.lan\talice@test.lan\tdisk full on host1"));
    // The STARTTLS half has already been checked here; only the direct TLS half is left out when
    // the server has no such port.
    if (m_server.TlsPort == 0) GTEST_SKIP() << "no loopback address for port 5223";
    // Drops the two messages of the first half, so that the list below can hold only what came
    // over direct TLS.
    m_receiver.Forget();
    Message direct;
    direct.server = m_server.TlsAddress;
    direct.port = m_server.TlsPort;
    ASSERT_EQ(0, Send(direct, "over direct TLS"));
    EXPECT_THAT(m_receiver.Messages(1),
                UnorderedElementsAre("bob@test.lan\talice@test.lan\tover direct TLS"));
}

// Runs three groups: changed messages to the real prosody, scripted servers that misbehave, and a
// listener that never answers. The last line then checks that none of these sends reached a
// recipient.
TEST_F(XmppMsnTest, EachFailureHasItsCode) {
    tw::test::SilentListener silent(8);
    const int closed = tw::test::FreeLoopbackPort();
    struct Case {
        const char* behaviour;
        Message message;
        int32_t code;
    };
    std::vector<Case> cases;
    // Each case starts from the working defaults and changes one thing, so the code it gives can
    // be put down to that change.
    const auto add = [&](const char* behaviour, int32_t code, auto&& change) {
        Message m;
        change(m);
        cases.push_back({behaviour, m, code});
    };
    add("an unknown recipient", kXmppErrRecipient,
        [](Message& m) { m.recipients = {"nobody@test.lan"}; });
    // An address that cannot be parsed gives another code than a well-formed one that the server
    // does not know, as in the case above.
    add("a malformed recipient", kXmppErrSend, [](Message& m) { m.recipients = {"@@"}; });
    add("a wrong password", kXmppErrLogin, [](Message& m) { m.password = "wrong"; });
    // With an empty CA file name the server's own certificate has nothing to vouch for it, so the
    // session must end in the TLS step, before the login.
    add("a certificate of a CA not trusted", kXmppErrTls, [](Message& m) { m.trusted = false; });
    add("nothing listens", kXmppErrConnect, [&](Message& m) { m.port = closed; });
    add("an account without a domain", kXmppErrAccount, [](Message& m) { m.account = "alice"; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(c.code, Send(c.message, "not delivered"));
    }
    // Servers that go wrong in ways prosody does not.
    const std::string header =
        "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='test.lan' version='1.0'>";
    // A certificate the CA file trusts, made for another name than the account's domain.
    tw::test::Certificate other;
    ASSERT_TRUE(tw::test::MakeCertificate(m_work.Path(), "other.lan", "DNS:other.lan", other));
    // The certificate stands last and defaults to null, so the rows that use the server's own can
    // leave it out.
    const struct {
        const char* behaviour;
        std::string sent;  // at once, without reading; the session closes after it
        bool directTls;
        int32_t code;
        const tw::test::Certificate* certificate = nullptr;  // null: the server's own
    } scripted[] = {
        {"the server closes at once", "", false, kXmppErrClosed},
        {"a stream error",
         header + "<stream:error><host-unknown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                  "</stream:error></stream:stream>",
         false, kXmppErrRefused},
        {"no mechanism in common",
         header + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                  "<mechanism>X-UNKNOWN</mechanism></mechanisms></stream:features>",
         true, kXmppErrMechanism},
        {"a trusted certificate of another name",
         header + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                  "<mechanism>PLAIN</mechanism></mechanisms></stream:features>",
         true, kXmppErrTls, &other},
    };
    for (const auto& c : scripted) {
        SCOPED_TRACE(c.behaviour);
        std::string why;
        // The fixture's prosody may hold the direct TLS port on its own address, so these rows ask
        // for one with 53 where SetUp uses 52. Rows without TLS take plain loopback and let the
        // server choose a port.
        const std::string address = c.directTls
                                        ? tw::test::PrivateLoopbackAddress(
                                              ProsodyServer::kDirectTlsPort, {SOCK_STREAM}, 53, why)
                                        : "127.0.0.1";
        // Without an address for the fixed port the row cannot run and is passed over; the other
        // rows still count.
        if (address.empty()) continue;
        const tw::test::Certificate& certificate =
            c.certificate != nullptr ? *c.certificate : m_server.Cert;
        tw::test::ScriptedServer server(
            [&](tw::test::ScriptedSession& session, int) {
                // A client that rejects the certificate breaks off the handshake, and the script
                // has nothing more to do. That is the expected course for the certificate of
                // another name.
                if (c.directTls && !session.StartTls(certificate)) return;
                if (c.sent.empty()) return;
                session.SendRaw(c.sent);
                // Holds the connection open until the client leaves. Closing right after the send
                // could let the client report a closed connection in place of what it was sent.
                session.WaitClosed();
            },
            address.c_str(), c.directTls ? ProsodyServer::kDirectTlsPort : 0);
        Message m;
        m.server = address;
        m.port = server.Port();
        // The odd certificate is also made the CA file, so its issuer is trusted and only its name
        // is wrong. Otherwise the row would give the same TLS code for an untrusted CA and prove
        // nothing about names.
        if (c.certificate != nullptr) m.caFile = c.certificate->Cert;
        EXPECT_EQ(c.code, Send(m, "not delivered", 5000));
    }

    SCOPED_TRACE("a server that never answers");
    // The connection itself succeeds here, so only the messenger's own limit of 1000 ms can end
    // the wait. That is why the code differs from that of a closed port.
    Message m;
    m.port = silent.Port();
    EXPECT_EQ(kXmppErrNoResponse, Send(m, "not delivered", 1000));
    // All the sends above carried the text "not delivered"; the receiver, still logged in as Bob
    // and Carol, must hold none of them. The wait of zero takes the list as it stands.
    EXPECT_THAT(m_receiver.Messages(0, std::chrono::milliseconds(0)), testing::IsEmpty());
}

// The messenger must give up when the server offers no TLS and not go on to log in over an open
// connection. Both sides are checked: the code of the send, and the server's log, which must show
// no login.
TEST_F(XmppMsnTest, APlainServerGetsNoPassword) {
    ProsodyServer plain;
    std::string why;
    // This second server gets a folder of its own, so that its files do not mix with those of the
    // fixture's prosody.
    tw::test::TempFolder folder("xmpp-plain");
    // A failed start is an error here, not a reason to skip: SetUp has already skipped the test if
    // prosody is missing.
    ASSERT_TRUE(plain.Start(folder.Path(), why, true)) << why;
    Message m;
    m.port = plain.Port;
    EXPECT_EQ(kXmppErrTls, Send(m, "not delivered"));
    EXPECT_THAT(plain.Log(), Not(HasSubstr("authenticated")));
}

TEST_F(XmppMsnTest, TheLogHoldsNoPasswordNorSaslPayload) {
    ASSERT_EQ(0, Send(Message(), "logged"));
    const std::string log = tw::test::ReadAll(LogPath());
    // These two checks come first so that the later ones mean something: an empty log would hold
    // no password either.
    EXPECT_THAT(log, HasSubstr("<auth"));
    EXPECT_THAT(log, HasSubstr(">****</"));
    EXPECT_THAT(log, Not(HasSubstr(ProsodyServer::kAlicePassword)));
    for (const char* element : {"auth", "response", "challenge", "success"}) {
        // The space after the name keeps longer names out: "<auth " does not match
        // "<authenticate>".
        const std::string open = std::string("<") + element + " ";
        for (size_t at = log.find(open); at != std::string::npos; at = log.find(open, at + 1)) {
            const size_t end = log.find('>', at);
            ASSERT_NE(std::string::npos, end);
            // An element closed in its own tag, such as <success xmlns='x'/>, has no payload to
            // mask.
            if (log[end - 1] == '/') continue;
            // The text right after the tag must be the mask: in "<auth
            // mechanism='PLAIN'>****</auth>" the four characters after '>' are the stars.
            EXPECT_EQ("****", log.substr(end + 1, 4)) << log.substr(at, 120);
        }
    }
}

// A messenger made loads nothing; its first send, even one that reaches no server, loads
// libstrophe.
TEST(XmppLoadingTest, TheLibraryIsLoadedByTheFirstSendAlone) {
    // The function's result is compared with the text given last, so one string checks both the
    // state before the send and the code of the send.
    tw::test::ExpectLoadedByFirstUse(
        "libstrophe.so.0",
        [] {
            std::unique_ptr<BrennixMsn> msn = CreateXmppMsn("", 5000);
            // Read before the setters and the send, so it shows what making the object alone has
            // loaded.
            const bool mappedByObject = tw::test::LibraryMapped("libstrophe.so.0");
            msn->SetServer("127.0.0.1");
            // Nothing listens on this port, so the send ends with the connect code. It needs no
            // server, yet gets far enough to load the library.
            msn->SetPort(tw::test::FreeLoopbackPort());
            msn->SetAccount("alice@localhost");
            msn->AddRecipient("bob@localhost");
            return std::string(mappedByObject ? "the object maps it" : "the object does not") +
                   ", sent " + std::to_string(msn->Send());
        },
        "the object does not, sent " + std::to_string(kXmppErrConnect));
}

TEST(XmppMaskTest, SaslPayloadsAndThePasswordAreMasked) {
    // The rows also fix the limits of the masking. A payload cut off before its end tag is masked
    // to the end of the line, an empty element and <authenticate> stay as they are, and the
    // password is replaced wherever it stands, twice in the last row.
    const struct {
        const char* line;
        const char* masked;
    } cases[] = {
        {"SENT: <auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGFsaWNl</auth>",
         "SENT: <auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>****</auth>"},
        {"RECV: <challenge xmlns='x'>cj1hYmM=</challenge>",
         "RECV: <challenge xmlns='x'>****</challenge>"},
        {"SENT: <response xmlns='x'>Yz1i</response>", "SENT: <response xmlns='x'>****</response>"},
        {"RECV: <success xmlns='x'>dj1h</success>", "RECV: <success xmlns='x'>****</success>"},
        {"RECV: <success xmlns='x'/>", "RECV: <success xmlns='x'/>"},
        {"SENT: <authenticate>plain</authenticate>", "SENT: <authenticate>plain</authenticate>"},
        {"SENT: <auth mechanism='X'>cut off", "SENT: <auth mechanism='X'>****"},
        {"password is s3cret, twice s3cret", "password is ****, twice ****"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.masked, XmppMaskLogLine(c.line, "s3cret"));
    }
}

// ---- ejabberd: another server, configured otherwise ----------------------------------------

class XmppEjabberdTest : public ::testing::Test {
protected:
    // One node for the suite: the Erlang VM takes seconds to start.
    static void SetUpTestSuite() {
        // The folder comes first because the server and the receiver both keep their files in it.
        s_work = std::make_unique<tw::test::TempFolder>("ejabberd");
        s_server = std::make_unique<tw::test::EjabberdServer>();
        s_receiver = std::make_unique<tw::test::XmppReceiver>();
        using tw::test::EjabberdServer;
        // The receiver is started only if the server has started, since it needs the server's port
        // and certificate. If either fails, both are dropped, and the empty s_server then tells
        // SetUp that there is no node.
        if (!s_server->Start(s_work->Path(), s_why) ||
            !s_receiver->Start(
                s_work->Path(), s_server->Port, s_server->Cert.Cert,
                {std::string(EjabberdServer::kBob) + ":" + EjabberdServer::kBobPassword}, s_why)) {
            s_receiver.reset();
            s_server.reset();
        }
    }
    static void TearDownTestSuite() {
        // The receiver goes before the server it is connected to, and the folder last. Doing this
        // here ends the node with the suite and does not leave it to the destruction of statics at
        // exit.
        s_receiver.reset();
        s_server.reset();
        s_work.reset();
    }
    // The node is started once for the suite, but a skip belongs to a test, so the reason kept in
    // s_why is looked at again before each one.
    void SetUp() override {
        if (!s_server && tw::test::MissingPeer(s_why)) GTEST_SKIP() << s_why;
    }

    // Like the prosody fixture's Send, but the caller names the log, the limit is 10 seconds, and
    // the message's caFile is not used.
    static int32_t Send(const Message& m, const std::string& text, const std::string& log) {
        std::unique_ptr<BrennixMsn> msn =
            CreateXmppMsn(m.trusted ? s_server->Cert.Cert : "", 10000);
        msn->Clear();
        msn->SetLogFile(log.c_str());
        msn->SetServer(m.server.c_str());
        msn->SetPort(m.port != 0 ? m.port : s_server->Port);
        msn->SetAccount(m.account.c_str());
        msn->SetPassword(m.password.c_str());
        msn->SetMessage(text.c_str());
        for (const std::string& to : m.recipients) msn->AddRecipient(to.c_str());
        return msn->Send();
    }

    static std::unique_ptr<tw::test::TempFolder> s_work;
    static std::unique_ptr<tw::test::EjabberdServer> s_server;
    static std::unique_ptr<tw::test::XmppReceiver> s_receiver;
    static std::string s_why;
};

std::unique_ptr<tw::test::TempFolder> XmppEjabberdTest::s_work;
std::unique_ptr<tw::test::EjabberdServer> XmppEjabberdTest::s_server;
std::unique_ptr<tw::test::XmppReceiver> XmppEjabberdTest::s_receiver;
std::string XmppEjabberdTest::s_why;

TEST_F(XmppEjabberdTest, DeliversOverScramAndTellsEachRefusal) {
    using tw::test::EjabberdServer;
    struct Case {
        const char* behaviour;
        Message message;
        int32_t code;
        std::vector<std::string> received;  // what bob, who is on line, gets
    };
    std::vector<Case> cases;
    // Message's defaults belong to prosody, so the account, password and recipient are replaced by
    // ejabberd's before the case makes its own change.
    const auto add = [&](const char* behaviour, int32_t code, std::vector<std::string> received,
                         auto&& change) {
        Message m;
        m.account = EjabberdServer::kAlice;
        m.password = EjabberdServer::kAlicePassword;
        m.recipients = {EjabberdServer::kBob};
        change(m);
        cases.push_back({behaviour, m, code, std::move(received)});
    };
    // The description is also sent as the message's text, so the expected entry ends with it. Each
    // case thus has a text of its own, and a late delivery from another case would show.
    add("a recipient on line", 0, {"bob@test.lan\talice@test.lan\ta recipient on line"},
        [](Message&) {});
    // The server takes the message for a user who is not connected, so the send succeeds although
    // the receiver gets nothing.
    add("a recipient off line: kept for later", 0, {},
        [](Message& m) { m.recipients = {EjabberdServer::kCarol}; });
    add("one on line, one off line", 0, {"bob@test.lan\talice@test.lan\tone on line, one off line"},
        [](Message& m) {
            // Carol is off line; her stored copy must neither fail the send nor hold back Bob's.
            m.recipients = {EjabberdServer::kBob, EjabberdServer::kCarol};
        });
    add("an unknown recipient", kXmppErrRecipient, {},
        [](Message& m) { m.recipients = {"nobody@test.lan"}; });
    add("a wrong password", kXmppErrLogin, {}, [](Message& m) { m.password = "wrong"; });
    // The code is the same as for a wrong password: the login fails either way.
    add("an unknown account", kXmppErrLogin, {},
        [](Message& m) { m.account = "mallory@test.lan"; });
    add("a certificate of a CA not trusted", kXmppErrTls, {},
        [](Message& m) { m.trusted = false; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // The receiver serves all the cases and the log keeps one name, so both are emptied before
        // each send. What is read afterwards then belongs to this case alone.
        s_receiver->Forget();
        const std::string log = *s_work / "msn.log";
        std::filesystem::remove(log);
        EXPECT_EQ(c.code, Send(c.message, c.behaviour, log));
        // The ping's answer comes after every delivery: what bob got is there by now.
        EXPECT_EQ(c.received, s_receiver->Messages(c.received.size(), std::chrono::seconds(5)));
        const std::string text = tw::test::ReadAll(log);
        // Checked for the failed cases too, including the one whose password is "wrong".
        EXPECT_THAT(text, Not(HasSubstr(c.message.password)));
        // Only a send that succeeded is sure to have gone through the login, so the mechanisms are
        // looked for in those logs alone. The end tag in "PLAIN</mechanism>" limits the second
        // check to the server's offer.
        if (c.code == 0) {
            EXPECT_THAT(text, HasSubstr("SCRAM-SHA-1"));
            EXPECT_THAT(text, Not(HasSubstr("PLAIN</mechanism>")));
        }
    }
}

}  // namespace
