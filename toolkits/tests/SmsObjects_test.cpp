// The real SMS and pager objects against their peers: the GSM client on a scripted modem, the
// HTTP client on a provider over TLS, the SNPP and SMPP clients on their servers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/support/ClockMover.h"
#include "tests/support/FreePort.h"
#include "tests/support/ScriptedModem.h"
#include "tests/support/SmppServer.h"
#include "tests/support/SmsProvider.h"
#include "tests/support/SnppServer.h"
#include "tests/support/TempFolder.h"
#include "toolkits/messaging/QvGsm.h"
#include "toolkits/messaging/QvSmpp.h"
#include "toolkits/messaging/QvSmsHttp.h"
#include "toolkits/messaging/QvSmsMessages.h"
#include "toolkits/messaging/QvSnpp.h"

namespace {

using tw::test::ScriptedModem;
using tw::test::TempFolder;

// Counts the lines that begin with the prefix; a match further inside a line does not count,
// because rfind is held to position 0.
size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : lines) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

QvSmsMessage Sms(const std::string& to, const std::string& text, const std::string& from = "") {
    QvSmsMessage sms;
    sms.SetRecipient(to);
    sms.SetData(text);
    sms.SetSender(from);
    return sms;
}

// ---- GSM --------------------------------------------------------------------------------------

TEST(QvGsm, SendsOnePinOnlyWhenAllowedAndNeverARefusedOne) {
    // A SIM locks itself after a few wrong PINs, so pinsSent matters as much as the result. A PIN
    // refused before is not sent again, even when it is the right one as in the third case, and a
    // SIM that is already ready or locked gets none.
    const struct {
        const char* name;
        const char* config;
        bool hasPin;
        const char* pin;
        bool refusedBefore;
        int32_t expected;
        size_t pinsSent;
    } cases[] = {
        {"right PIN", R"({"pin": "1234"})", true, "1234", false, 0, 1},
        {"wrong PIN", R"({"pin": "1234"})", true, "9999", false, kGsmErrWrongPin, 1},
        {"PIN refused before", R"({"pin": "1234"})", true, "1234", true, kGsmErrWrongPin, 0},
        {"PIN not to be sent", R"({"pin": "1234"})", false, "1234", false, kGsmErrPinRequired, 0},
        {"no PIN", R"({"pin": "1234"})", true, "", false, kGsmErrPinRequired, 0},
        {"SIM locked", R"({"puk": true})", true, "1234", false, kGsmErrSimLocked, 0},
        {"SIM ready", "{}", true, "1234", false, 0, 0},
        {"silent modem", R"({"silent": true})", true, "1234", false, kGsmErrSilent, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModem modem(c.config);
        // The return leaves the whole test, not just this case: without a modem the remaining
        // cases could not run either.
        if (!tw::test::ModemStarted(modem)) return;
        TempFolder work("gsm");
        // Declared before the client and the mover, which both work on it, so that it outlives
        // them.
        tw::platform::FakeClock clock;
        QvGsm gsm(clock);
        gsm.SetLogFile((work / "gsm.log").c_str());
        gsm.SetHasPinCode(c.hasPin);
        gsm.SetPinRefused(c.refusedBefore);
        {
            // Virtual time, so that a silent modem fails at once.
            tw::test::ClockMover mover(clock, 1000, [&] { return c.expected == kGsmErrSilent; });
            // Time moves just for the silent modem, whose wait has to run out. In the other cases
            // the clock stands still, so a result cannot come from a time-out. The block ends the
            // mover before the checks that follow.
            EXPECT_EQ(gsm.Open(modem.DevicePath(), c.pin, 0), c.expected)
                << gsm.GetErrorDescription(gsm.GetLastError());
        }
        EXPECT_EQ(CountPrefix(modem.Commands(), "AT+CPIN="), c.pinsSent);
        // An empty PIN has to be skipped: find with an empty text matches at position 0 in any log
        // and would fail the check.
        if (*c.pin != '\0') {
            EXPECT_EQ(tw::test::ReadAll(work / "gsm.log").find(c.pin), std::string::npos)
                << "the PIN reached the log";
        }
    }
}

TEST(QvGsm, SendsOneTextModeSmsPerNumber) {
    // The scripted modem is told to accept this extra command, which the client sends as its init
    // string.
    ScriptedModem modem(R"({"ok": ["AT+CSCS=\"GSM\""]})");
    if (!tw::test::ModemStarted(modem)) return;
    QvGsm gsm;
    gsm.SetInitString("AT+CSCS=\"GSM\"");
    ASSERT_EQ(gsm.Open(modem.DevicePath(), "", 9600), 0);
    // A Ctrl-Z inside the text would end it and hand the rest to the modem as a command.
    QvSmsMessage sms = Sms("+4917; 0171 ;+4917",
                           "Ping f\xC3\xA4iled\x1a"
                           "ATD1");
    // The recipient text is split at semicolons, trimmed, and repeats are dropped: "+4917; 0171
    // ;+4917" gives two messages, to +4917 and 0171. In the text, the two bytes of the \xC3\xA4
    // letter become one question mark, and so does the Ctrl-Z.
    EXPECT_EQ(gsm.Send(sms, 1, 15000), 0) << gsm.GetErrorDescription(gsm.GetLastError());
    EXPECT_EQ(gsm.Close(), 0);
    EXPECT_EQ(modem.Messages(),
              (std::vector<std::string>{"+4917\tPing f?iled?ATD1", "0171\tPing f?iled?ATD1"}));
    // The init string follows the reset and the echo-off command, since a reset after it would
    // undo it. The PIN state is queried but no PIN is sent. Text mode is chosen once, and then
    // each number gets its own CMGS.
    EXPECT_EQ(modem.Commands(),
              (std::vector<std::string>{"ATZ", "ATE0", "AT+CSCS=\"GSM\"", "AT+CPIN?", "AT+CMGF=1",
                                        "AT+CMGS=\"+4917\"", "AT+CMGS=\"0171\""}));
}

TEST(QvGsm, ReportsWhatStopsAMessage) {
    // The last two cases fail on the recipient itself. A quote in the number would end the quoted
    // argument of AT+CMGS, and " ; " holds nothing but a separator and blanks. An empty described
    // matches any text, so the silence case leaves the wording open.
    const struct {
        const char* name;
        const char* config;
        const char* recipient;
        int32_t expected;
        const char* described;  // in the description of the failure
    } cases[] = {
        {"no text mode", R"({"text_mode": false})", "+4917", kGsmErrNoTextMode, "AT+CMGF=1"},
        {"network refuses", R"({"cmgs": "+CMS ERROR: 500"})", "+4917", kGsmErrSendFailed,
         "+CMS ERROR: 500"},
        {"silence after the text", R"({"cmgs": "silent"})", "+4917", kGsmErrSilence, ""},
        {"number with a quote", "{}", "+49\"17", kGsmErrSendFailed, "invalid number"},
        {"no number", "{}", " ; ", kGsmErrSendFailed, "no recipient"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModem modem(c.config);
        if (!tw::test::ModemStarted(modem)) return;
        tw::platform::FakeClock clock;
        QvGsm gsm(clock);
        ASSERT_EQ(gsm.Open(modem.DevicePath(), "", 0), 0);
        QvSmsMessage sms = Sms(c.recipient, "down");
        uint32_t elapsed;
        {
            // Virtual time moves once the text is with the modem.
            tw::test::ClockMover mover(clock, 1000, [&] { return !modem.Messages().empty(); });
            const uint32_t start = clock.Tick();
            EXPECT_EQ(gsm.Send(sms, 1, 15000), c.expected);
            // Measured on the virtual clock, inside the block while the mover still lives. In the
            // silence case the clock advances in steps of 1000 past the limit of 15000; where the
            // text never reaches the modem it does not move at all.
            elapsed = clock.Tick() - start;
        }
        EXPECT_LT(elapsed, 20000u);  // the limit and a few steps of the mover
        CKvcString text;
        // The description is more than a fixed text per code: it must carry the detail of the last
        // failure, such as the modem's "+CMS ERROR: 500", so that a user can see why it failed.
        const std::string description = gsm.GetErrorDescription(c.expected);
        EXPECT_NE(description.find(c.described), std::string::npos) << description;
    }
}

// ---- HTTP provider ----------------------------------------------------------------------------

class QvSmsHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_provider.Port() == 0) GTEST_SKIP() << "the provider did not start";
        // The provider's certificate comes from a private CA, so the client is created with that
        // CA file. A new client for each test also keeps status codes and accounts from carrying
        // over.
        m_http = std::make_unique<QvSmsHttp>(m_provider.CaFile());
        m_http->SetLogFile((m_work / "http.log").c_str());
        m_http->SetWebAccount("smsuser");
        m_http->SetWebPassword("smspass");
    }

    // Declared first because the provider is constructed with it and needs it to exist for as long
    // as it runs.
    TempFolder m_work{"smshttp"};
    tw::test::SmsProvider m_provider{m_work, "OK: Message QUEUED\nid=17", true};
    std::unique_ptr<QvSmsHttp> m_http;
};

TEST_F(QvSmsHttpTest, FillsTheMarkersEncodedAndGivesTheAnswer) {
    // The markers are written in mixed case, and one has blanks inside the percent signs. All of
    // them must still be found, since users type these URLs by hand.
    m_http->SetProviderUrl(m_provider.Url(
        "send?to=<%Recipient%>&text=<% MESSAGE %>&from=<%sender%>&u=<%ACCOUNT%>&p=<%PASSWORD%>"));
    QvSmsMessage sms = Sms("+4917;0171", "A&B = 5\xE2\x82\xAC", "Tarrow");
    std::string answer;
    // The environment's proxy is never taken.
    setenv("https_proxy", "http://127.0.0.1:9", 1);
    const int32_t result = m_http->Send(sms, 0, answer);
    // Removed before the first assertion that can leave the test, so a failure here does not pass
    // the dead proxy on to later tests.
    unsetenv("https_proxy");
    ASSERT_EQ(result, 0) << m_provider.Log();
    EXPECT_EQ(m_http->GetLastResponseCode(), 200);
    EXPECT_EQ(answer, "OK: Message QUEUED\nid=17");
    // Each value is percent-encoded before it goes into the URL. In "A&B = 5" plus the euro sign,
    // & becomes %26, the blank %20, = %3D and the euro sign its three bytes. The plus of the
    // number becomes %2B, as a bare plus may be read as a blank. Two recipients make two requests.
    const std::string query = "&text=A%26B%20%3D%205%E2%82%AC&from=Tarrow&u=smsuser&p=smspass";
    EXPECT_EQ(m_provider.Requests(),
              (std::vector<std::string>{"/send?to=%2B4917" + query, "/send?to=0171" + query}));
    // The password is part of the requested URL, so logging that URL as it is would give it away.
    EXPECT_EQ(tw::test::ReadAll(m_work / "http.log").find("smspass"), std::string::npos);
}

TEST_F(QvSmsHttpTest, MapsFailuresToTheProvidersCodes) {
    // A port that was free a moment ago, so that a connection to it is refused.
    const int closed = tw::test::FreeLoopbackPort();
    // Status 0 stands for "no HTTP reply at all". The provider's error pages are still handed out
    // as the answer, as with 404 and 401. The basic/send URL has no account markers, so the client
    // must offer the account as Basic authentication instead.
    const struct {
        const char* name;
        std::string url;
        const char* password;
        int32_t expected;
        int32_t status;
        const char* answer;
    } cases[] = {
        {"not found", m_provider.Url("status/404?to=<%RECIPIENT%>"), "smspass", kSmsHttpErrStatus,
         404, "status page"},
        {"account as Basic", m_provider.Url("basic/send"), "smspass", 0, 200,
         "OK: Message QUEUED\nid=17"},
        {"wrong password", m_provider.Url("basic/send"), "wrong", kSmsHttpErrCredentials, 401,
         "denied"},
        {"local file", "file:///etc/hostname?<%RECIPIENT%>", "smspass", kSmsHttpErrBadUrl, 0, ""},
        {"other scheme", "ftp://127.0.0.1/send", "smspass", kSmsHttpErrBadUrl, 0, ""},
        {"closed port", "http://127.0.0.1:" + std::to_string(closed) + "/send", "smspass",
         kSmsHttpErrConnect, 0, ""},
        {"no URL", "  ", "smspass", kSmsHttpErrNoUrl, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same client runs through all the cases, so each also checks the clean-up after the
        // one before: the 401 and "denied" of the wrong password must not show up again for the
        // file URL, which expects 0 and an empty answer.
        m_http->SetProviderUrl(c.url);
        m_http->SetWebPassword(c.password);
        QvSmsMessage sms = Sms("+4917", "down");
        std::string answer = "stale";
        EXPECT_EQ(m_http->Send(sms, 0, answer), c.expected);
        EXPECT_EQ(m_http->GetLastResponseCode(), c.status);
        EXPECT_EQ(answer, c.answer);
    }
}

// ---- SNPP -------------------------------------------------------------------------------------

TEST(QvSnpp, PagesAndReportsTheServersAnswer) {
    TempFolder work("snpp");
    const int closed = tw::test::FreeLoopbackPort();
    // The answer is the last reply the server gave. When it falls silent after PAGE, that is still
    // the greeting, and with a closed port there is none.
    const struct {
        const char* name;
        const char* config;
        bool closedPort;
        int32_t timeout;
        int32_t expected;
        const char* answer;
    } cases[] = {
        {"sent", "{}", false, 0, 0, "250 Message Sent Successfully"},
        {"PAGE refused", R"({"refuse_page": true})", false, 0, kSnppErrPage,
         "550 Error, Invalid Pager ID"},
        {"silent after PAGE", R"({"silent_after": "PAGE"})", false, 1, kSnppErrNoReply,
         "220 SNPP Gateway Ready"},
        {"closed port", "{}", true, 0, kSnppErrConnect, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tw::test::SnppServer server(work, c.config);
        ASSERT_NE(server.Port(), 0);
        QvSnpp snpp;
        snpp.SetLogFile((work / "snpp-client.log").c_str());
        snpp.SetServer("127.0.0.1");
        // The server is started in the closed-port case too, but the client is pointed at a
        // different port where nothing listens.
        snpp.SetPort(c.closedPort ? closed : server.Port());
        snpp.SetPassword("pw1");
        snpp.SetTimeout(c.timeout);
        QvPagerMessage page;
        page.SetRecipient("4711");
        // The "||" in the message stands for a line break. MESS takes a single line, so it arrives
        // as one blank: "Ping failed on host".
        page.SetData("Ping failed||on host");
        EXPECT_EQ(snpp.Send(page), c.expected);
        EXPECT_EQ(snpp.GetServerResponse(), c.answer);
        if (c.expected == 0) {
            // The server notes lines on its own schedule, and the QUIT may arrive after Send has
            // returned. Waiting for four lines keeps the comparison from running too early.
            ASSERT_TRUE(server.AwaitLines(4));
            EXPECT_EQ(server.Lines(),
                      (std::vector<std::string>{"PAGE 4711 pw1", "MESS Ping failed on host", "SEND",
                                                "QUIT"}));
        }
    }
    // Checked after the loop. The password is sent as part of the PAGE command, so the log must
    // mask that line rather than copy it.
    EXPECT_EQ(tw::test::ReadAll(work / "snpp-client.log").find("pw1"), std::string::npos);
}

// ---- SMPP -------------------------------------------------------------------------------------

TEST(QvSmpp, BindsAndMapsTheStatus) {
    TempFolder work("smpp");
    // The last three cases are each one character over what SMPP allows: 9 against 8 for the
    // password, 16 against 15 for the system id and 13 against 12 for the system type. They are
    // refused before anything is sent, hence bindSent is false. Status 2457 has no code of its own
    // and falls back to the general bind failure.
    const struct {
        const char* name;
        const char* config;
        const char* systemId;
        const char* password;
        const char* systemType;
        int32_t expected;
        bool bindSent;
    } cases[] = {
        {"bound", "{}", "tarrow", "secret", "VMA", 0, true},
        {"wrong password", "{}", "tarrow", "wrong", "", kSmppErrPassword, true},
        {"bind failed", R"({"status": 13})", "tarrow", "secret", "", kSmppErrBindFailed, true},
        {"last status of the table", R"({"status": 100})", "tarrow", "secret", "", 36207, true},
        {"unknown status", R"({"status": 2457})", "tarrow", "secret", "", kSmppErrBindFailed, true},
        {"password too long", "{}", "tarrow", "secret123", "", kSmppErrPassword, false},
        {"system id too long", "{}", "tarrow-tarrow-ta", "secret", "", kSmppErrSystemId, false},
        {"system type too long", "{}", "tarrow", "secret", "ABCDEFGHIJKLM", kSmppErrSystemType,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tw::test::SmppServer server(work, c.config);
        ASSERT_NE(server.Port(), 0);
        QvSmpp smpp;
        ASSERT_EQ(smpp.Connect("127.0.0.1", server.Port(), 3000), 0);
        EXPECT_EQ(smpp.Bind(1, c.systemId, c.password, c.systemType, 0x34, 0, 0, "", 3000),
                  c.expected);
        // Disconnect must succeed whatever became of the bind, because the connection itself is
        // open in every case.
        EXPECT_EQ(smpp.Disconnect(), 0);
        if (c.bindSent) {
            ASSERT_TRUE(server.AwaitLines(1));
            // The server writes down what it received: the bind with the first argument 1 arrives
            // as "bind 2", and the interface version 0x34 appears in decimal as 52.
            EXPECT_EQ(server.Lines()[0], std::string("bind 2 ") + c.systemId + " " + c.password +
                                             " " + c.systemType + " 52");
            // An unbind is expected just after a successful bind, when there is a session to end.
            if (c.expected == 0) {
                ASSERT_TRUE(server.AwaitLines(2));
                EXPECT_EQ(server.Lines()[1], "unbind");
            }
        } else {
            EXPECT_TRUE(server.Lines().empty());
        }
    }
}

TEST(QvSmpp, ConnectFailuresKeepTheSocketCodes) {
    QvSmpp smpp;
    // 10061 is the Winsock code for a refused connection. Callers get this number as it is, not
    // one of the client's own codes.
    EXPECT_EQ(smpp.Connect("127.0.0.1", tw::test::FreeLoopbackPort(), 3000), 10061);
    // The failed Connect must leave no half-open state behind: Bind reports that there is no
    // connection instead of trying to use the socket.
    EXPECT_EQ(smpp.Bind(1, "a", "b", "", 0x34, 0, 0, "", 1000), kSmppErrNotConnected);
    CKvcString version;
    EXPECT_STREQ(smpp.GetVersion(version).c_str(), kQvSmsBuild);
}

}  // namespace
