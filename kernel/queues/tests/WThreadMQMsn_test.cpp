// The instant-messenger queue: requests without work leave no files, a messenger that cannot be
// bound is answered with the loader's text, and real requests go through prosody to slixmpp
// receivers with their result and recipients in the response.
#include "kernel/queues/WThreadMQMsn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/TwScramble.h"
#include "foundation/KvcErrorCatalogue.h"
#include "kernel/queues/tests/WThreadMQTestFixture.h"
#include "platform/clock/Clock.h"
#include "tests/support/EjabberdServer.h"
#include "tests/support/ProsodyServer.h"
#include "toolkits/network/XmppMsn.h"
#include "toolkits/tests/FakeToolkitFactory.h"

namespace {

using mqtest::QueueFolderTest;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using tw::test::ProsodyServer;

namespace fs = std::filesystem;

// Fakes for the rest of the network group, the real messenger trusting the test's CA.
class MsnFactory : public FakeToolkitFactory {
public:
    // Handed to the messenger when it is created, so a test must set it before its first Handle
    // call; the requests without work leave it empty.
    std::string CaFile;
    std::unique_ptr<BrennixMsn> CreateBrennixMsn() override {
        // A null messenger is how the fixture plays the "cannot be bound" case.
        if (!MsnBindable) return nullptr;
        return CreateXmppMsn(CaFile, 10000);
    }
    bool MsnBindable = true;
};

// Opens up the start and stop hooks so that the fixture can run them itself, around direct calls
// to HandleMsnRequest.
class MsnThread : public CWThreadMQMsn {
public:
    void Begin() { OnStart(); }
    void End() { OnStop(); }
};

class MsnQueueTest : public QueueFolderTest {
protected:
    // The queue thread is stopped first, while the fixture it was set up from is still whole.
    void TearDown() override {
        EndThread();
        QueueFolderTest::TearDown();
    }
    // Does nothing when no thread was made, so it can be called before the first request and again
    // from TearDown. The next Thread() call then builds a fresh one.
    void EndThread() {
        if (m_thread) m_thread->End();
        m_thread.reset();
    }
    // Builds the thread on first use and returns the same one until EndThread. Factory, folder,
    // clock and trace file are all set before Begin, so OnStart already finds them in place.
    MsnThread& Thread() {
        if (!m_thread) {
            m_thread = std::make_unique<MsnThread>();
            m_thread->SetToolkitFactory(&m_factory);
            m_thread->SetQueueFolder(m_queue.c_str());
            m_thread->SetClock(m_clock);
            m_thread->SetTraceFile((m_dir + "/msn-trace.txt").c_str());
            m_thread->Begin();
        }
        return *m_thread;
    }
    // A complete, enabled request for two recipients, separated by a semicolon. Tests alter single
    // fields of it to make their case.
    CTwMsnNotificationRequest Request(int port, const char* password) const {
        CTwMsnNotificationRequest request;
        request.Enabled = 1;
        request.RecipientAddressList = "bob@test.lan;carol@test.lan";
        request.Message = "Check [web] failed";
        request.LogFile = (m_root + "Logs/msn-request.log").c_str();
        request.MsnServer = "127.0.0.1";
        request.MsnServerPort = port;
        request.MsnAccount = ProsodyServer::kAlice;
        // The request carries the password scrambled, so callers pass it in plain form.
        request.MsnPassword = TwScramblePassword(password).c_str();
        return request;
    }
    // Writes the request, lets the thread handle it and reads the response ("" fields when
    // there is none).
    CTwNotificationResponse Handle(const CTwMsnNotificationRequest& written, bool& answered) {
        // The written copy is also the one asked for the request, processing and response file
        // names below.
        CTwMsnNotificationRequest request = written;
        EXPECT_EQ(1, request.Write(m_queue.c_str(), 1));
        // Called directly instead of waiting for the queue to be polled, so the files can be
        // checked as soon as it returns.
        Thread().HandleMsnRequest(request.GetRequestFile());
        // Holds for every request, answered or not: neither the request file nor its processing
        // file may stay behind.
        EXPECT_FALSE(fs::exists(request.GetRequestFile().str()));
        EXPECT_FALSE(fs::exists(request.GetProcessingFile().str()));
        answered = fs::exists(request.GetResponseFile().str());
        CTwNotificationResponse response;
        if (answered) response.Read(request.GetResponseFile().c_str());
        return response;
    }

    MsnFactory m_factory;
    tw::platform::FakeClock m_clock{::time(nullptr)};
    // Declared after the factory and the clock it is given, and so destroyed before them.
    std::unique_ptr<MsnThread> m_thread;
};

TEST_F(MsnQueueTest, RequestsWithoutWorkOrWithoutMessenger) {
    const struct {
        const char* name;
        // The lambdas below capture nothing, which lets them convert to this plain function
        // pointer.
        void (*change)(CTwMsnNotificationRequest&);
        bool bindable;
        bool answered;
    } cases[] = {
        {"disabled", [](CTwMsnNotificationRequest& r) { r.Enabled = 0; }, true, false},
        {"blank recipients", [](CTwMsnNotificationRequest& r) { r.RecipientAddressList = " "; },
         true, false},
        {"messenger cannot be bound", [](CTwMsnNotificationRequest&) {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new thread, started with that case's MsnBindable value and not with
        // what an earlier case left.
        EndThread();
        m_factory.MsnBindable = c.bindable;
        // Port and password are mere fillers, as no case here is expected to reach a server.
        CTwMsnNotificationRequest request = Request(9, "x");
        c.change(request);
        bool answered = false;
        const CTwNotificationResponse response = Handle(request, answered);
        EXPECT_EQ(c.answered, answered);
        if (answered) {
            EXPECT_EQ(-1, response.ErrorCode);
            EXPECT_EQ("Cannot bind to one or more Brennix objects", response.ErrorDescription);
            // The recipients come back even though nothing was sent.
            EXPECT_EQ("bob@test.lan;carol@test.lan", response.Param2);
        }
    }
}

TEST_F(MsnQueueTest, RequestsReachEveryRecipientThroughProsody) {
    std::string why;
    ProsodyServer server;
    if (!server.Start(m_dir, why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    tw::test::XmppReceiver receiver;
    // Both receivers are started before the request is sent, each from an "account:password"
    // entry.
    if (!receiver.Start(m_dir, server,
                        {std::string(ProsodyServer::kBob) + ":" + ProsodyServer::kBobPassword,
                         std::string(ProsodyServer::kCarol) + ":" + ProsodyServer::kCarolPassword},
                        why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    // The server's own certificate serves as the CA file, and has to be set before Handle creates
    // the thread.
    m_factory.CaFile = server.Cert.Cert;

    bool answered = false;
    CTwNotificationResponse response =
        Handle(Request(server.Port, ProsodyServer::kAlicePassword), answered);
    ASSERT_TRUE(answered);
    EXPECT_EQ(0, response.ErrorCode);
    EXPECT_EQ("bob@test.lan;carol@test.lan", response.Param2);
    // Each entry is recipient, sender and text, parted by tabs. Two recipients may report in
    // either order, hence the unordered match.
    EXPECT_THAT(receiver.Messages(2),
                UnorderedElementsAre("bob@test.lan\talice@test.lan\tCheck [web] failed",
                                     "carol@test.lan\talice@test.lan\tCheck [web] failed"));

    // Runs on the same thread as the delivered request, so a refused login is also tried after a
    // successful one.
    response = Handle(Request(server.Port, "wrong"), answered);
    ASSERT_TRUE(answered);
    EXPECT_EQ(kXmppErrLogin, response.ErrorCode);
    // The expected text is taken from the error catalogue, so rewording an entry there does not
    // break the test.
    CKvcString text;
    KvcDescribeError(kXmppErrLogin, text);
    EXPECT_EQ(text.str(), response.ErrorDescription.str());
    // The session went to the request's log, without its secrets.
    const std::string log = mqtest::ReadAll(m_root + "Logs/msn-request.log");
    // Shows that the login exchange was logged at all; without it, the password check below would
    // pass on an empty log too.
    EXPECT_THAT(log, HasSubstr("<auth"));
    EXPECT_THAT(log, Not(HasSubstr(ProsodyServer::kAlicePassword)));
}

// ejabberd requires STARTTLS and offers SCRAM only; carol is off line, her message kept for
// later. Each refusal comes back as its own code and text.
TEST_F(MsnQueueTest, RequestsThroughEjabberd) {
    using tw::test::EjabberdServer;
    std::string why;
    EjabberdServer server;
    tw::test::XmppReceiver receiver;
    // The receiver is only started once the server is up, so the reason in why belongs to the step
    // that failed.
    if (!server.Start(m_dir, why) ||
        !receiver.Start(m_dir, server.Port, server.Cert.Cert,
                        {std::string(EjabberdServer::kBob) + ":" + EjabberdServer::kBobPassword},
                        why)) {
        if (tw::test::MissingPeer(why)) GTEST_SKIP() << why;
    }
    m_factory.CaFile = server.Cert.Cert;
    const struct {
        const char* behaviour;
        const char* recipients;
        const char* password;
        int32_t code;
        // What the receiver should hold after the case. Only bob is logged in there, so the first
        // case lists one message although it names two recipients.
        std::vector<std::string> received;
    } cases[] = {
        {"one on line, one off line",
         "bob@test.lan;carol@test.lan",
         EjabberdServer::kAlicePassword,
         0,
         {"bob@test.lan\talice@test.lan\tCheck [web] failed"}},
        {"an unknown recipient",
         "nobody@test.lan",
         EjabberdServer::kAlicePassword,
         kXmppErrRecipient,
         {}},
        {"a wrong password", "bob@test.lan", "wrong", kXmppErrLogin, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Drops what earlier cases delivered; otherwise bob's message from the first case would
        // still count in the two that expect none.
        receiver.Forget();
        CTwMsnNotificationRequest request = Request(server.Port, c.password);
        request.RecipientAddressList = c.recipients;
        bool answered = false;
        const CTwNotificationResponse response = Handle(request, answered);
        ASSERT_TRUE(answered);
        EXPECT_EQ(c.code, response.ErrorCode);
        CKvcString text;
        KvcDescribeError(c.code, text);
        // A successful request has only its code checked, not its description.
        if (c.code != 0) {
            EXPECT_EQ(text.str(), response.ErrorDescription.str());
        }
        EXPECT_EQ(c.recipients, response.Param2);
        // The expected size is also the number of messages asked for: 1 in the first case, 0 in
        // the refused ones. With at most one entry, order plays no part.
        EXPECT_EQ(c.received, receiver.Messages(c.received.size()));
    }
    // All three cases name this log file. The SCRAM mechanism name proves that the login was
    // recorded, which gives the missing password its meaning.
    const std::string log = mqtest::ReadAll(m_root + "Logs/msn-request.log");
    EXPECT_THAT(log, HasSubstr("SCRAM-SHA-1"));
    EXPECT_THAT(log, Not(HasSubstr(EjabberdServer::kAlicePassword)));
}

}  // namespace
