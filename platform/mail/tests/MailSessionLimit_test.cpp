// One deadline bounds a whole SMTP or POP3 session and a stop predicate ends its waits: peers
// that accept and never speak, send half a line, or answer a multi-line reply that never ends,
// each with a reply time-out far beyond the session's; and the plain fall-back after an
// unverifiable certificate, whose second connection meets a silent peer.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "platform/mail/Pop3Client.h"
#include "platform/mail/SmtpClient.h"
#include "tests/support/Certificate.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempFolder.h"

using namespace tw::platform;
using tw::test::ScriptedServer;
using tw::test::ScriptedSession;

namespace {

// Far beyond any session below: a wait that ends did so at the session's bound.
constexpr int kLongMs = 120000;
constexpr int kSessionMs = 400;
// Only a guard against a hang; a passing run ends long before it.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Sends bytes, then nothing, until the client closes.
ScriptedServer::Handler HalfLine(std::string bytes) {
    return [bytes](ScriptedSession& s, int) {
        s.SendRaw(bytes);
        s.WaitClosed();
    };
}

// A POP3 server whose CAPA answer goes on one line at a time until over is set (or 20 s).
ScriptedServer::Handler EndlessCapa(const std::atomic<bool>& over) {
    return [&over](ScriptedSession& s, int) {
        s.Send("+OK POP3 ready");
        s.ReadLine();  // CAPA
        s.Send("+OK");
        for (int i = 0; i < 400 && !over; ++i) {
            s.Send("X-LINE " + std::to_string(i));
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 50);
        }
    };
}

// A call of the client on its own thread, so that a hang fails the test instead of stalling it.
int32_t Guarded(const std::function<int32_t()>& call) {
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(kHangGuard) != std::future_status::ready) {
        ADD_FAILURE() << "the session did not end";
        std::abort();
    }
    return result.get();
}

class MailSessionLimitTest : public ::testing::Test {
protected:
    void SetUp() override {
        Pop3Options& p = m_pop3.Options();
        p.ConnectTimeoutMs = kLongMs;
        p.ReplyTimeoutMs = kLongMs;
        p.SessionTimeoutMs = kSessionMs;
        SmtpOptions& s = m_smtp.Options();
        s.ConnectTimeoutMs = kLongMs;
        s.ReplyTimeoutMs = kLongMs;
        s.SessionTimeoutMs = kSessionMs;
    }

    int32_t Pop3(int port) {
        m_pop3.Options().Port = port;
        return Guarded([&] { return m_pop3.Connect("127.0.0.1", "bob", "secret"); });
    }
    int32_t Smtp(int port) {
        m_smtp.Options().Port = port;
        return Guarded([&] { return m_smtp.Connect("127.0.0.1", "", ""); });
    }

    Pop3Client m_pop3;
    SmtpClient m_smtp;
};

TEST_F(MailSessionLimitTest, PeersThatNeverFinishEndAtTheSessionsDeadline) {
    tw::test::SilentListener silent(8);
    ASSERT_NE(silent.Port(), 0);
    ScriptedServer pop3Half(HalfLine("+OK POP3 rea"));
    ScriptedServer smtpHalf(HalfLine("220 scripted.test ES"));
    std::atomic<bool> over{false};
    ScriptedServer endless(EndlessCapa(over));
    const struct {
        const char* behaviour;
        bool pop3;
        int port;
        int32_t result;
    } cases[] = {
        {"POP3: accepted, never greeted", true, silent.Port(), kPop3ErrNoWelcome},
        {"POP3: half a greeting", true, pop3Half.Port(), kPop3ErrNoWelcome},
        {"POP3: a CAPA answer that never ends", true, endless.Port(), kPop3ErrTimeout},
        {"SMTP: accepted, never greeted", false, silent.Port(), kSmtpErrNoResponse},
        {"SMTP: half a greeting", false, smtpHalf.Port(), kSmtpErrNoResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        if (c.pop3) {
            EXPECT_EQ(c.result, Pop3(c.port));
            EXPECT_EQ("poll: session timed out", m_pop3.Detail());
            EXPECT_FALSE(m_pop3.IsConnected());
        } else {
            EXPECT_EQ(c.result, Smtp(c.port));
            EXPECT_EQ("poll: session timed out", m_smtp.Detail());
            EXPECT_FALSE(m_smtp.IsConnected());
        }
    }
    over = true;
}

TEST_F(MailSessionLimitTest, ThePlainFallBackSharesTheDeadline) {
    tw::test::TempFolder folder("mailsession");
    tw::test::Certificate cert;
    ASSERT_TRUE(
        tw::test::MakeCertificate(folder.Path(), "localhost", "DNS:localhost,IP:127.0.0.1", cert));
    // The first connection offers STARTTLS with a certificate the client does not trust; the
    // second, without STARTTLS, meets a server that says nothing more after its greeting.
    ScriptedServer server([&cert](ScriptedSession& s, int n) {
        if (n > 0) {
            s.Send("220 scripted.test ESMTP");
            s.WaitClosed();
            return;
        }
        tw::test::Greet(s, {"STARTTLS"});
        s.ReadLine();  // STARTTLS
        s.Send("220 go ahead");
        s.StartTls(cert);
    });
    // Room for a TLS handshake on a loaded machine before the deadline.
    m_smtp.Options().SessionTimeoutMs = 3000;
    EXPECT_EQ(kSmtpErrNoResponse, Smtp(server.Port()));
    EXPECT_EQ("poll: session timed out", m_smtp.Detail());
    EXPECT_EQ(2, server.Connections());
}

TEST_F(MailSessionLimitTest, AStopEndsTheWaitsOfASessionOnASilentPeer) {
    tw::test::SilentListener silent(8);
    ASSERT_NE(silent.Port(), 0);
    for (const bool pop3 : {true, false}) {
        SCOPED_TRACE(pop3 ? "POP3" : "SMTP");
        // No bound but the caller's stop, which comes after a few steps of the greeting's wait.
        std::atomic<int> asked{0};
        MailSessionLimit limit;
        limit.Interrupted = [&asked] { return ++asked > 5; };
        if (pop3) {
            m_pop3.Options().SessionTimeoutMs = 0;
            m_pop3.Options().Limit = limit;
            EXPECT_EQ(kPop3ErrNoWelcome, Pop3(silent.Port()));
            EXPECT_EQ("poll: stopped", m_pop3.Detail());
            m_pop3.Options().Limit = MailSessionLimit();
        } else {
            m_smtp.Options().SessionTimeoutMs = 0;
            m_smtp.Options().Limit = limit;
            EXPECT_EQ(kSmtpErrNoResponse, Smtp(silent.Port()));
            EXPECT_EQ("poll: stopped", m_smtp.Detail());
            m_smtp.Options().Limit = MailSessionLimit();
        }
    }
}

TEST_F(MailSessionLimitTest, ACallersDeadlineComesFirstWhenItIsEarlier) {
    MailSessionLimit caller;
    caller.Deadline = MailSessionLimit::Steady::now() + std::chrono::milliseconds(kSessionMs);
    const MailSessionLimit later = MailSessionLimitFrom(caller, kLongMs);
    EXPECT_EQ(caller.Deadline, later.Deadline);
    const MailSessionLimit none = MailSessionLimitFrom(MailSessionLimit(), 0);
    EXPECT_EQ(MailSessionLimit::Steady::time_point::max(), none.Deadline);
    const MailSessionLimit own = MailSessionLimitFrom(MailSessionLimit(), kSessionMs);
    EXPECT_LT(own.Deadline, caller.Deadline + std::chrono::milliseconds(kLongMs));
}

}  // namespace
