// What every action handler of the miscellaneous, messenger and SMS/pager queues does before
// its work, kind by kind and channel by channel: a request with nothing to do is claimed and
// dropped unanswered, and a request whose objects cannot be had (a factory that binds none, a
// missing script or service control library) is answered at once with -1 and the creator of
// the request, without a processing file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kernel/queues/WThreadMQMisc.h"
#include "kernel/queues/WThreadMQMsn.h"
#include "kernel/queues/WThreadMQSmsPager.h"
#include "kernel/queues/tests/WThreadMQTestFixture.h"
#include "platform/clock/Clock.h"
#include "toolkits/ToolkitFactory.h"

namespace {

namespace fs = std::filesystem;
using mqtest::QueueFolderTest;

// The files of one request after its handler ran.
struct HandledFiles {
    // Paths, not contents: a file named here may never have existed, and the test reads from its
    // presence or absence what the handler did.
    std::string Request;
    std::string Processing;
    std::string Response;
};

// Runs the three threads without their loops and calls the handlers directly, so everything a
// handler does to its files is finished when the call returns. All three share one queue folder,
// one empty factory and one clock.
class HandlerOpeningTest : public QueueFolderTest {
protected:
    void SetUp() override {
        QueueFolderTest::SetUp();
        // The library path points into a folder that is not there, so the restart and reboot cases
        // find no service control library whatever the machine has installed. It is set before
        // Begin, like the other settings.
        m_misc.SetWmiLibraryPath((m_dir + "/missing/libkvstwwmi.so").c_str());
        Begin(m_misc, "misc");
        Begin(m_msn, "msn");
        Begin(m_smsPager, "sms");
    }
    // The threads end before the base class tears down, while the queue folder and the trace files
    // they were given still belong to the running test.
    void TearDown() override {
        m_misc.End();
        m_msn.End();
        m_smsPager.End();
        QueueFolderTest::TearDown();
    }

    // The request from the Manager written as a new file and handed to handle.
    template <class Request>
    HandledFiles Handle(Request request, const std::function<void(const CKvcString&)>& handle) {
        // Every request is marked as the Manager's, so an answer with 1 shows that the handler
        // carried the mark over from the request. The run-program answer is expected with 0 in
        // spite of this mark.
        request.CreatorIsManager = 1;
        // EXPECT, not ASSERT: a function that returns a value cannot use ASSERT, which leaves by a
        // plain return. A failed write therefore still reaches the handler.
        EXPECT_EQ(1, request.Write(m_queue.c_str(), 1));
        handle(request.GetRequestFile());
        // The processing and response paths come from the request object itself. The handler got
        // only the request path, so the test passes only if both sides derive the same names.
        return {request.GetRequestFile().str(), request.GetProcessingFile().str(),
                request.GetResponseFile().str()};
    }

    // Binds no toolkit object at all.
    ToolkitFactory m_factory;
    // The factory and the clock are declared before the threads that keep using them. Members are
    // destroyed in reverse order, so both outlive the threads; keep this order when adding
    // members.
    tw::platform::FakeClock m_clock{::time(nullptr)};
    mqtest::TestThread<CWThreadMQMisc> m_misc;
    mqtest::TestThread<CWThreadMQMsn> m_msn;
    mqtest::TestThread<CWThreadMQSmsPager> m_smsPager;

private:
    // A template because the three threads have different types but the same setters. The factory,
    // folder, clock and trace file are all in place before thread.Begin(), and the name gives each
    // thread a trace file of its own.
    template <class Thread>
    void Begin(Thread& thread, const std::string& name) {
        thread.SetToolkitFactory(&m_factory);
        thread.SetQueueFolder(m_queue.c_str());
        thread.SetClock(m_clock);
        thread.SetTraceFile((m_dir + "/" + name + "-trace.txt").c_str());
        thread.Begin();
    }
};

// Requests of each kind and channel, with work to do and, where the kind has such a request,
// with nothing to do.
CTwSmtpNotificationRequest SmtpRequest(int32_t enabled, const char* recipients) {
    // The two parameters are what the cases vary: 0 for enabled or a blank list leaves nothing to
    // do, while 1 with a real address gets as far as the missing mail objects.
    CTwSmtpNotificationRequest request;
    request.Enabled = enabled;
    request.MailServer1 = "127.0.0.1";
    request.RecipientAddressList = recipients;
    request.Subject = "Check [web] failed";
    return request;
}
CTwNetworkNotificationRequest PopupRequest(int32_t enabled, const char* recipient) {
    CTwNetworkNotificationRequest request;
    request.Enabled = enabled;
    request.RecipientAddress = recipient;
    return request;
}
CTwSnmpNotificationRequest TrapRequest(int32_t enabled) {
    CTwSnmpNotificationRequest request;
    request.Enabled = enabled;
    request.Agent = "127.0.0.1:9";
    request.OID = "1.3.6.1.2.1.1.5.0";
    return request;
}
CTwRunProgramNotificationRequest RunRequest(const std::string& program) {
    CTwRunProgramNotificationRequest request;
    request.Program = program.c_str();
    // Marks the program as a script, which leads the case with a missing file to the script check.
    // This kind is built without an enabled flag, so only a blank program stands for nothing to
    // do.
    request.IsVbs = 1;
    return request;
}
CTwMsnNotificationRequest MsnRequest(int32_t enabled, const char* recipients) {
    CTwMsnNotificationRequest request;
    request.Enabled = enabled;
    request.RecipientAddressList = recipients;
    request.MsnServer = "127.0.0.1";
    return request;
}
CTwSmsNotificationRequest SmsRequest(int32_t enabled, const char* recipients, int32_t protocol) {
    CTwSmsNotificationRequest request;
    request.Enabled = enabled;
    request.RecipientAddressList = recipients;
    request.Message = "Ping of gateway failed";
    // The cases use 0 for GSM, 1 for HTTP and 2 for the SMS server. With 3, which names no
    // channel, the request is dropped without an answer, just like a disabled one.
    request.SmsProtocol = protocol;
    return request;
}
CTwPagerNotificationRequest PageRequest(int32_t enabled, const char* recipients, int32_t protocol) {
    CTwPagerNotificationRequest request;
    request.Enabled = enabled;
    request.RecipientAddressList = recipients;
    // The cases use 0 for SNPP and 1 for a modem. Each fails for a reason of its own, the missing
    // pager objects or the missing serial port, but the answer has the same form.
    request.PagerProtocol = protocol;
    return request;
}

// One table covers all nine handlers. Each row builds a request, runs its handler and states
// whether an answer is expected; the loop below then checks the same three files for every row.
TEST_F(HandlerOpeningTest, EveryHandlerDropsRequestsWithNothingToDoAndAnswersWhatCannotStart) {
    const auto misc = [this](void (CWThreadMQMisc::*handler)(const CKvcString&)) {
        // The member pointer is captured by value because the returned lambda outlives the call of
        // misc that holds the parameter.
        return [this, handler](const CKvcString& path) { (m_misc.*handler)(path); };
    };
    const auto smtp = misc(&CWThreadMQMisc::HandleSmtpRequest);
    const auto popup = misc(&CWThreadMQMisc::HandleNetRequest);
    const auto trap = misc(&CWThreadMQMisc::HandleSnmpRequest);
    const auto run = misc(&CWThreadMQMisc::HandleRunRequest);
    const auto restart = misc(&CWThreadMQMisc::HandleRestartRequest);
    const auto reboot = misc(&CWThreadMQMisc::HandleRebootRequest);
    const auto msn = [this](const CKvcString& path) { m_msn.HandleMsnRequest(path); };
    const auto sms = [this](const CKvcString& path) { m_smsPager.HandleSmsRequest(path); };
    const auto page = [this](const CKvcString& path) { m_smsPager.HandlePagerRequest(path); };
    // The path is quoted and followed by an argument, so the handler has to separate the script
    // from the rest before it can find the file missing.
    const std::string missingScript = "\"" + m_dir + "/missing.vbs\" arg";

    struct Case {
        const char* name;
        // Called only in the loop, so each request file is written just before its own check and
        // no row sees the files of another.
        std::function<HandledFiles()> handle;
        bool answered;
        int32_t creator;  // in the answer: the run-program kind carries none
    };
    // The lambdas capture the handlers and missingScript by reference. That holds because the
    // table is used up inside this function; moving it out would leave the references dangling.
    const std::vector<Case> cases = {
        {"e-mail, disabled", [&] { return Handle(SmtpRequest(0, "ops@example.test"), smtp); },
         false, 0},
        {"e-mail, blank recipients", [&] { return Handle(SmtpRequest(1, " "), smtp); }, false, 0},
        {"e-mail, no mail objects",
         [&] { return Handle(SmtpRequest(1, "ops@example.test"), smtp); }, true, 1},
        {"pop-up, disabled", [&] { return Handle(PopupRequest(0, "operator"), popup); }, false, 0},
        {"pop-up, blank recipient", [&] { return Handle(PopupRequest(1, " "), popup); }, false, 0},
        {"pop-up, no pop-up object", [&] { return Handle(PopupRequest(1, "operator"), popup); },
         true, 1},
        {"trap, disabled", [&] { return Handle(TrapRequest(0), trap); }, false, 0},
        {"trap, no network toolkit", [&] { return Handle(TrapRequest(1), trap); }, true, 1},
        {"run, blank program", [&] { return Handle(RunRequest("  "), run); }, false, 0},
        {"run, missing script", [&] { return Handle(RunRequest(missingScript), run); }, true, 0},
        {"restart, no service control library",
         [&] {
             CTwRestartServiceNotificationRequest request;
             request.Computer = "db01";
             request.ServiceList = "nginx";
             return Handle(request, restart);
         },
         true, 1},
        {"reboot, no service control library",
         [&] {
             CTwRestartComputerNotificationRequest request;
             request.Computer = "db01";
             return Handle(request, reboot);
         },
         true, 1},
        {"messenger, disabled", [&] { return Handle(MsnRequest(0, "bob@test.lan"), msn); }, false,
         0},
        {"messenger, blank recipients", [&] { return Handle(MsnRequest(1, " "), msn); }, false, 0},
        {"messenger, no messenger object",
         [&] { return Handle(MsnRequest(1, "bob@test.lan"), msn); }, true, 1},
        {"SMS, disabled", [&] { return Handle(SmsRequest(0, "+4917", 0), sms); }, false, 0},
        {"SMS, blank recipients", [&] { return Handle(SmsRequest(1, " ", 0), sms); }, false, 0},
        {"SMS, unknown channel", [&] { return Handle(SmsRequest(1, "+4917", 3), sms); }, false, 0},
        {"SMS over GSM, no SMS objects", [&] { return Handle(SmsRequest(1, "+4917", 0), sms); },
         true, 1},
        {"SMS over HTTP, no SMS objects", [&] { return Handle(SmsRequest(1, "+4917", 1), sms); },
         true, 1},
        {"SMS server, no server interface", [&] { return Handle(SmsRequest(1, "+4917", 2), sms); },
         true, 1},
        {"page, disabled", [&] { return Handle(PageRequest(0, "5551234", 0), page); }, false, 0},
        {"page, blank recipients", [&] { return Handle(PageRequest(1, " ", 1), page); }, false, 0},
        {"page over SNPP, no pager objects",
         [&] { return Handle(PageRequest(1, "5551234", 0), page); }, true, 1},
        {"page over a modem, no serial port",
         [&] { return Handle(PageRequest(1, "5551234", 1), page); }, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HandledFiles files = c.handle();
        // Holds for dropped and answered requests alike: a request file left behind would be
        // picked up again.
        EXPECT_FALSE(fs::exists(files.Request)) << "claimed";
        EXPECT_FALSE(fs::exists(files.Processing)) << "no progress before the work";
        // ASSERT ends the whole test, not only this row, because the lines below would otherwise
        // read a response file that is not there.
        ASSERT_EQ(c.answered, fs::exists(files.Response));
        if (!c.answered) continue;
        CTwNotificationResponse response;
        ASSERT_EQ(0, response.Read(files.Response.c_str()));
        EXPECT_EQ(-1, response.ErrorCode);
        // Only the presence of a text is checked, as its wording differs from kind to kind.
        EXPECT_FALSE(response.ErrorDescription.IsEmpty());
        EXPECT_EQ(c.creator, response.CreatorIsManager);
    }
}

}  // namespace
