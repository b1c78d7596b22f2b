// The SMS and pager queue: SMS through a scripted GSM modem and an HTTP provider over TLS,
// pages through an SNPP server and a scripted dial-up modem with its redials in virtual time,
// and the channels that cannot run here.
#include "kernel/queues/WThreadMQSmsPager.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "config/TwScramble.h"
#include "kernel/queues/tests/WThreadMQTestFixture.h"
#include "platform/clock/Clock.h"
#include "tests/support/ScriptedModem.h"
#include "tests/support/SmsProvider.h"
#include "tests/support/SnppServer.h"
#include "toolkits/all/RealToolkitFactory.h"
#include "toolkits/messaging/QvSmsHttp.h"

namespace {

using namespace std::chrono_literals;
using mqtest::QueueFolderTest;
using tw::test::ScriptedModem;

// The real SMS, pager and serial objects; the HTTP client trusts the test provider.
class SmsFactory : public ToolkitFactory {
public:
    // Handed to each HTTP client at its creation, so a test sets it before the first request that
    // needs one. The GSM, SNPP and modem tests leave it empty because they create no HTTP client.
    std::string CaFile;
    RealToolkitFactory& Real() { return SystemRealToolkitFactory(); }
    std::unique_ptr<QuorvelSmsMessage> CreateQuorvelSmsMessage() override {
        return Real().CreateQuorvelSmsMessage();
    }
    std::unique_ptr<QuorvelPagerMessage> CreateQuorvelPagerMessage() override {
        return Real().CreateQuorvelPagerMessage();
    }
    std::unique_ptr<QuorvelGsm> CreateQuorvelGsm() override { return Real().CreateQuorvelGsm(); }
    std::unique_ptr<QuorvelSmpp> CreateQuorvelSmpp() override { return Real().CreateQuorvelSmpp(); }
    std::unique_ptr<QuorvelHttp> CreateQuorvelHttp() override {
        return std::make_unique<QvSmsHttp>(CaFile);
    }
    std::unique_ptr<QuorvelSnpp> CreateQuorvelSnpp() override { return Real().CreateQuorvelSnpp(); }
    std::unique_ptr<SerrantComPort> CreateSerrantComPort() override {
        return Real().CreateSerrantComPort();
    }
};

using SmsPagerThread = mqtest::TestThread<CWThreadMQSmsPager>;

// The path comes from the request, which has one once it was written to the queue folder; Run
// therefore writes before it reads. The result of Read is not looked at, so callers that care
// whether a response exists ask the file system instead.
CTwNotificationResponse ReadResponse(const CTwNotificationRequest& request) {
    CTwNotificationResponse response;
    response.Read(request.GetResponseFile().c_str());
    return response;
}

// Searching backwards from position 0 can match at the start of the line alone, so this is a
// starts-with test. The prefix AT+CPIN= counts a PIN entry whatever the PIN, while a prefix with
// the PIN in it counts that one PIN.
size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : lines) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

class SmsPagerTest : public QueueFolderTest {
protected:
    // The thread is stopped and destroyed while its queue folder, trace file and environment still
    // exist; the base class then restores the environment and deletes the folder. A test that
    // never called Thread() has nothing to stop here.
    void TearDown() override {
        if (m_thread) m_thread->End();
        m_thread.reset();
        QueueFolderTest::TearDown();
    }
    // Created at the first use and kept for the rest of the test, so what the thread remembers,
    // such as a refused PIN, carries over from one Run to the next. Factory, folder, clock and
    // trace file are set before Begin, which runs the thread's start on the test thread.
    SmsPagerThread& Thread() {
        if (!m_thread) {
            m_thread = std::make_unique<SmsPagerThread>();
            m_thread->SetToolkitFactory(&m_factory);
            m_thread->SetQueueFolder(m_queue.c_str());
            m_thread->SetClock(m_clock);
            m_thread->SetTraceFile((m_dir + "/sms-trace.txt").c_str());
            m_thread->Begin();
        }
        return *m_thread;
    }
    // A request for the GSM channel, which protocol 0 selects. The PIN is scrambled here because
    // the request carries it in that form; the modem must still receive the plain digits. Callers
    // change single fields afterwards, before the request is written.
    CTwSmsNotificationRequest GsmRequest(const ScriptedModem& modem, const std::string& pin) {
        CTwSmsNotificationRequest request;
        request.Enabled = 1;
        request.RecipientAddressList = "+491701234567";
        request.Message = "Ping of gateway failed";
        request.SmsProtocol = 0;
        request.GsmHasPinCode = 1;
        request.GsmPinCode = TwScramblePassword(pin).c_str();
        request.GsmDevice = modem.DevicePath().c_str();
        request.GsmDeviceSpeed = 0;
        return request;
    }
    // Writes the request as a new file and hands it to handler: its response.
    template <class Request, class Handler>
    CTwNotificationResponse Run(Request& request, Handler handler) {
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this method
        // has one to return.
        EXPECT_EQ(request.Write(m_queue.c_str(), 1), 1);
        (Thread().*handler)(request.GetRequestFile());
        return ReadResponse(request);
    }

    SmsFactory m_factory;
    tw::platform::FakeClock m_clock;
    // Declared after the factory and the clock it was given, so it is destroyed before them even
    // if TearDown did not reset it.
    std::unique_ptr<SmsPagerThread> m_thread;
};

// ---- GSM --------------------------------------------------------------------------------------

TEST_F(SmsPagerTest, GsmSendsThePlainPinOnceAndTheFirst159Characters) {
    ScriptedModem modem(R"({"pin": "1234"})");
    if (!tw::test::ModemStarted(modem)) return;
    CTwSmsNotificationRequest request = GsmRequest(modem, "1234");
    std::string text;
    // The alphabet repeated up to 200 characters, so a cut at a wrong place shows in the text.
    // Index 158 gives 158 % 26 = 2, the letter c, as the last of the 159 characters kept; the d at
    // index 159 must be gone.
    for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
    request.Message = text.c_str();
    const CTwNotificationResponse response = Run(request, &CWThreadMQSmsPager::HandleSmsRequest);
    EXPECT_EQ(response.ErrorCode, 0) << response.ErrorDescription.c_str();
    EXPECT_STREQ(response.Param2.c_str(), "+491701234567");
    // The count is taken with the digits in the prefix: it proves both that the scrambled form was
    // not sent and that the plain PIN went out a single time.
    EXPECT_EQ(CountPrefix(modem.Commands(), "AT+CPIN=\"1234\""), 1u);
    EXPECT_EQ(modem.Messages(), std::vector<std::string>{"+491701234567\t" + text.substr(0, 159)});
    // The search includes the closing quote of the AT command. The digits alone would also be
    // found in the recipient's number +491701234567, which the trace may show.
    EXPECT_EQ(mqtest::ReadAll(m_dir + "/sms-trace.txt").find("1234\""), std::string::npos);
}

TEST_F(SmsPagerTest, GsmNeverSendsARefusedPinAgainUntilTheSettingChanges) {
    ScriptedModem modem(R"({"pin": "1234"})");
    if (!tw::test::ModemStarted(modem)) return;
    // The steps run in this order on one thread and one modem. The last column is a running total:
    // the first step sends 9999, the next two answer 33061 without sending it again, and the
    // changed setting sends 1234, which makes two.
    const struct {
        const char* name;
        const char* pin;
        int32_t expected;
        size_t pinsSentSoFar;
    } steps[] = {
        {"wrong PIN", "9999", 33061, 1},
        {"same wrong PIN again", "9999", 33061, 1},
        {"and again", "9999", 33061, 1},
        {"PIN setting changed", "1234", 0, 2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        CTwSmsNotificationRequest request = GsmRequest(modem, s.pin);
        const CTwNotificationResponse response =
            Run(request, &CWThreadMQSmsPager::HandleSmsRequest);
        EXPECT_EQ(response.ErrorCode, s.expected) << response.ErrorDescription.c_str();
        EXPECT_EQ(CountPrefix(modem.Commands(), "AT+CPIN="), s.pinsSentSoFar);
    }
    // The three refused steps sent no text; the one message belongs to the step with the right
    // PIN.
    EXPECT_EQ(modem.Messages().size(), 1u);
}

TEST_F(SmsPagerTest, GsmWithoutPinSwitchSendsNone) {
    ScriptedModem modem(R"({"pin": "1234"})");
    if (!tw::test::ModemStarted(modem)) return;
    CTwSmsNotificationRequest request = GsmRequest(modem, "1234");
    // The PIN itself stays in the request, so the test shows that the switch decides. The result
    // is 33060, while a PIN that the modem refused gives 33061.
    request.GsmHasPinCode = 0;
    const CTwNotificationResponse response = Run(request, &CWThreadMQSmsPager::HandleSmsRequest);
    EXPECT_EQ(response.ErrorCode, 33060);
    EXPECT_EQ(CountPrefix(modem.Commands(), "AT+CPIN="), 0u);
}

// ---- HTTP provider ----------------------------------------------------------------------------

TEST_F(SmsPagerTest, HttpProviderAnswerIsMatchedAndShown) {
    tw::test::TempFolder work("sms-provider");
    const std::string longTail(100, 'x');
    tw::test::SmsProvider provider(work, "Status: QUEUED\r\nid=17 " + longTail, true);
    ASSERT_NE(provider.Port(), 0);
    m_factory.CaFile = provider.CaFile();
    // The answer as the log shows it: its first 80 characters, with dots for carriage return and
    // line feed, then three dots. Counted out: 14 for the status, 2 for the line end, 6 for the id
    // with its blank and 58 of the 100 x make 80.
    const std::string shown = "Status: QUEUED..id=17 " + std::string(58, 'x') + "...";
    // Each case reaches a different outcome: a match that ignores case, an empty pattern that
    // matches nothing, an HTTP error that is reported before the pattern matters, and a URL that
    // is refused without a transfer and so leaves the extended text empty.
    const struct {
        const char* name;
        std::string path;
        const char* pattern;
        int32_t expected;
        std::string ex;
        // What the activity log shows: never the transfer's "Success" for a refused message.
        std::string description;
    } cases[] = {
        {"pattern in other case", "send?to=<%RECIPIENT%>&m=<%MESSAGE%>", "status: queued", 0,
         "SYSTEM ALERT: SMS message successfully submitted with response code [200], provider "
         "response [" +
             shown + "] matched pattern [status: queued].",
         "Success"},
        {"empty pattern", "send?to=<%RECIPIENT%>", "", -1,
         "SYSTEM ERROR: SMS message submitted with response code [200], but provider response [" +
             shown + "] does not match pattern [].",
         "Provider response does not match pattern [], response code [200], provider response [" +
             shown + "]"},
        {"not found", "status/404?to=<%RECIPIENT%>", "QUEUED", 33205, "status page",
         "Provider HTTP: provider returned an HTTP error, response code [404], provider response "
         "[status page]"},
        {"local file", "file:///etc/hostname", "QUEUED", 33202, "",
         "Provider HTTP: invalid provider URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTwSmsNotificationRequest request;
        request.Enabled = 1;
        request.RecipientAddressList = "+4917";
        request.Message = "down";
        request.SmsProtocol = 1;
        request.HttpProviderUrl =
            (c.path.rfind("file:", 0) == 0 ? c.path : provider.Url(c.path)).c_str();
        request.HttpProviderSuccessResponse = c.pattern;
        request.HttpAdvWebAccount = "smsuser";
        request.HttpAdvWebEPassword = TwScramblePassword("smspass").c_str();
        const CTwNotificationResponse response =
            Run(request, &CWThreadMQSmsPager::HandleSmsRequest);
        EXPECT_EQ(response.ErrorCode, c.expected) << response.ErrorDescription.c_str();
        EXPECT_EQ(response.ErrorDescriptionEx.str(), c.ex);
        EXPECT_EQ(response.ErrorDescription.str(), c.description);
        EXPECT_STREQ(response.Param2.c_str(), "+4917");
    }
    // Together with error 33202 this shows that the file URL was turned down before anything
    // reached the provider.
    EXPECT_EQ(provider.Log().find("file:"), std::string::npos);
}

TEST_F(SmsPagerTest, ChannelsThatCannotRun) {
    // Protocol 2 is a channel the thread knows but cannot serve here. The request is still
    // answered, with -1 and a reason, and the recipient field of the response stays empty.
    CTwSmsNotificationRequest server;
    server.Enabled = 1;
    server.RecipientAddressList = "+4917";
    server.SmsProtocol = 2;
    const CTwNotificationResponse response = Run(server, &CWThreadMQSmsPager::HandleSmsRequest);
    EXPECT_EQ(response.ErrorCode, -1);
    EXPECT_STREQ(response.ErrorDescription.c_str(),
                 "Cannot bind to one or more Halcyra API objects");
    EXPECT_STREQ(response.Param2.c_str(), "");

    // The copy differs in its protocol number alone and is written as a request of its own. The
    // handler is called directly instead of through Run, since for an unknown protocol there is no
    // response to read.
    CTwSmsNotificationRequest unknown = server;
    unknown.SmsProtocol = 7;
    ASSERT_EQ(unknown.Write(m_queue.c_str(), 1), 1);
    Thread().HandleSmsRequest(unknown.GetRequestFile());
    // Claimed, and no response.
    EXPECT_FALSE(mqtest::fs::exists(unknown.GetRequestFile().str()));
    EXPECT_FALSE(mqtest::fs::exists(unknown.GetProcessingFile().str()));
    EXPECT_FALSE(mqtest::fs::exists(unknown.GetResponseFile().str()));
}

// ---- Pages ------------------------------------------------------------------------------------

TEST_F(SmsPagerTest, SnppPageWithThePlainPassword) {
    tw::test::TempFolder work("snpp-queue");
    tw::test::SnppServer server(work);
    ASSERT_NE(server.Port(), 0);
    CTwPagerNotificationRequest request;
    request.Enabled = 1;
    request.RecipientAddressList = "4711";
    request.PagerProtocol = 0;
    request.SnppServer = "127.0.0.1";
    request.SnppPort = server.Port();
    request.SnppPassword = TwScramblePassword("pw1").c_str();
    // The double bar stands for a line break in the message; the page is a single line, so the
    // server must see one blank in its place.
    request.Message = "Ping failed||at noon";
    const CTwNotificationResponse response = Run(request, &CWThreadMQSmsPager::HandlePagerRequest);
    EXPECT_EQ(response.ErrorCode, 0) << response.ErrorDescription.c_str();
    EXPECT_STREQ(response.ErrorDescriptionEx.c_str(), "250 Message Sent Successfully");
    // The server notes its lines on its own time. Waiting for two of them makes the indexes 0 and
    // 1 below valid.
    ASSERT_TRUE(server.AwaitLines(2));
    EXPECT_EQ(server.Lines()[0], "PAGE 4711 pw1");
    EXPECT_EQ(server.Lines()[1], "MESS Ping failed at noon");
}

// A request for the dial-up channel, which protocol 1 selects. The comma in the number is the
// pause of the modem's dial string and must arrive unchanged. With redials at 0 the first failure
// is final; a higher value lets a busy call be queued again.
CTwPagerNotificationRequest ModemPage(const ScriptedModem& modem, int32_t pulse, int32_t redials) {
    CTwPagerNotificationRequest request;
    request.Enabled = 1;
    request.RecipientAddressList = "0,5551234";
    request.PagerProtocol = 1;
    request.DtmfDevice = modem.DevicePath().c_str();
    request.DtmfDeviceInitString = "AT&F";
    request.DtmfDialPulse = pulse;
    request.DtmfRedialsLeft = redials;
    return request;
}

TEST_F(SmsPagerTest, ModemPageDialsToneOrPulse) {
    const struct {
        const char* name;
        const char* config;
        int32_t pulse;
        int32_t expected;
        const char* dial;
    } cases[] = {
        {"tone, answered", R"({"ok": ["AT&F"]})", 0, 0, "ATDT0,5551234;"},
        {"pulse, answered", R"({"ok": ["AT&F"]})", 1, 0, "ATDP0,5551234;"},
        {"no carrier", R"({"ok": ["AT&F"], "dial": ["NO CARRIER"]})", 0, 33834, "ATDT0,5551234;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new modem for each case, so its list of commands starts empty and can be compared as a
        // whole: reset, the init string of the request, the dial command and the hang-up. The
        // hang-up is expected after NO CARRIER too, which frees the line after a failed call.
        ScriptedModem modem(c.config);
        if (!tw::test::ModemStarted(modem)) return;
        CTwPagerNotificationRequest request = ModemPage(modem, c.pulse, 0);
        const CTwNotificationResponse response =
            Run(request, &CWThreadMQSmsPager::HandlePagerRequest);
        EXPECT_EQ(response.ErrorCode, c.expected) << response.ErrorDescription.c_str();
        EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"ATZ", "AT&F", c.dial, "ATH"}));
    }
}

TEST_F(SmsPagerTest, ABusyModemPageIsDialledAgainThirtySecondsLater) {
    ScriptedModem modem(R"({"ok": ["AT&F"], "dial": ["BUSY"]})");
    if (!tw::test::ModemStarted(modem)) return;
    CTwPagerNotificationRequest request = ModemPage(modem, 0, 2);
    ASSERT_EQ(request.Write(m_queue.c_str(), 1), 1);
    // A thread of its own instead of Thread(), because this test scans on a running worker thread,
    // as the kernel does. Each ScanOnThread waits until the scan is over, so the checks after it
    // see its result.
    SmsPagerThread thread;
    thread.SetToolkitFactory(&m_factory);
    thread.SetQueueFolder(m_queue.c_str());
    thread.SetClock(m_clock);
    ASSERT_EQ(thread.Start(5000), 0);
    ASSERT_TRUE(thread.WaitForState(STARTED, 5000));
    auto dials = [&] { return CountPrefix(modem.Commands(), "ATDT"); };
    // The files of the page alone, picked by the start of their names. The page stays one file
    // while it waits: a busy call with redials left turns it back into a request.
    auto pages = [&] {
        std::vector<std::string> files;
        for (const std::string& name : QueueFiles()) {
            if (name.rfind("PG", 0) == 0) files.push_back(name);
        }
        return files;
    };

    ASSERT_TRUE(thread.ScanOnThread());
    EXPECT_EQ(dials(), 1u);
    ASSERT_EQ(pages().size(), 1u) << ::testing::PrintToString(QueueFiles());  // queued again
    EXPECT_EQ(pages()[0].substr(pages()[0].size() - 4), ".REQ");
    // Held: the line was busy a moment ago.
    m_clock.AdvanceMs(29000);
    ASSERT_TRUE(thread.ScanOnThread());
    EXPECT_EQ(dials(), 1u);
    // 29000 + 1000 ms is exactly the 30 seconds of the hold, so the limit itself already allows
    // the next call. The scan one second earlier must leave the request alone.
    m_clock.AdvanceMs(1000);
    ASSERT_TRUE(thread.ScanOnThread());
    EXPECT_EQ(dials(), 2u);
    m_clock.AdvanceMs(30000);
    ASSERT_TRUE(thread.ScanOnThread());
    // Two redials make three calls in all. With none left, the busy line of the third call becomes
    // the final error, and the scan writes a response instead of a new request.
    EXPECT_EQ(dials(), 3u);
    EXPECT_EQ(thread.Stop(5000), 0);
    // The last try answers; no request is left.
    std::string answered;
    for (const std::string& name : pages()) {
        EXPECT_EQ(name.find(".REQ"), std::string::npos) << name;
        if (name.find(".RSP") != std::string::npos) answered = name;
    }
    ASSERT_FALSE(answered.empty());
    CTwNotificationResponse response;
    response.Read(QueuePath(answered).c_str());
    EXPECT_EQ(response.ErrorCode, 33806);
    EXPECT_STREQ(response.Param2.c_str(), "0,5551234");
}

TEST_F(SmsPagerTest, APageThatTheStopCutShortIsMadeAtTheNextStart) {
    // The first call is never answered; the kernel stops during it.
    ScriptedModem modem(R"({"ok": ["AT&F"], "dial": ["silent", "OK"]})");
    if (!tw::test::ModemStarted(modem)) return;
    // No redials are allowed, so a second call can come only from the request being taken up again
    // after the stop, not from a busy retry.
    CTwPagerNotificationRequest request = ModemPage(modem, 0, 0);
    ASSERT_EQ(request.Write(m_queue.c_str(), 1), 1);
    auto dials = [&] { return CountPrefix(modem.Commands(), "ATDT"); };
    const auto startThread = [&](SmsPagerThread& thread) {
        thread.SetToolkitFactory(&m_factory);
        thread.SetQueueFolder(m_queue.c_str());
        thread.SetClock(m_clock);
        ASSERT_EQ(thread.Start(5000), 0);
        ASSERT_TRUE(thread.WaitForState(STARTED, 5000));
    };
    {
        SmsPagerThread stopping;
        startThread(stopping);
        // The scan runs from another thread because ScanOnThread blocks until it ends, and the
        // silent call keeps it going. The test thread waits until the dial command is out, so the
        // stop hits the call and not the time before it.
        std::future<bool> scanned =
            std::async(std::launch::async, [&] { return stopping.ScanOnThread(); });
        ASSERT_TRUE(mqtest::WaitFor([&] { return dials() == 1; }));
        EXPECT_EQ(stopping.Stop(5000), 0);
        // Collecting the result also makes sure that the scan is over before the thread object
        // goes out of scope. True means that the stop ended the silent call within the 30 seconds
        // of ScanOnThread.
        EXPECT_TRUE(scanned.get());
    }
    EXPECT_FALSE(std::filesystem::exists(request.GetResponseFile().str())) << "no failure told";
    // The claimed state is what the next start needs: the processing file is still there, without
    // a response, and marks a page that was begun and not finished.
    EXPECT_EQ(TW_PRC_CLAIMED, TwGetProcessingState(request.GetProcessingFile().c_str()));

    SmsPagerThread next;
    startThread(next);
    ASSERT_TRUE(next.ScanOnThread());
    // The modem is still the same, so its count goes on from 1, and its second scripted answer,
    // OK, is the one this call gets.
    EXPECT_EQ(dials(), 2u);
    EXPECT_EQ(ReadResponse(request).ErrorCode, 0) << ReadResponse(request).ErrorDescription.str();
    EXPECT_EQ(next.Stop(5000), 0);
}

}  // namespace
