/*
 * Drives a CMQClient against a temporary engine folder and checks what it leaves there: request
 * files in the queue, the result file, the activity log and the counts it reports. The base
 * fixture wires settings, a fake clock and one node into the client's context; a test adjusts
 * these, starts the client, delivers results and reads the files back through the request classes.
 * The activity list and the TARROWIND_REGISTRY variable belong to the whole process, so the
 * fixture resets the first before a test and puts the second back after it. A second fixture makes
 * file writes fail with ENOSPC and also watches the order of publication, the event log and
 * standard error. Registry limits and the context's own values are set before the client is
 * created.
 */
#include "kernel/dispatch/MQClient.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/TwCredentials.h"
#include "config/TwIPC.h"
#include "config/TwNames.h"
#include "config/TwNode.h"
#include "config/TwNotification.h"
#include "config/TwSettings.h"
#include "kernel/KernelEvents.h"
#include "kernel/dispatch/CommandLine.h"
#include "platform/eventlog/EventLog.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Directory.h"
#include "platform/registry/Registry.h"
#include "tests/support/FileReplacements.h"
#include "tests/support/TmpfsMount.h"

namespace {

namespace sfs = std::filesystem;
namespace fs = tw::platform::fs;
namespace reg = tw::platform::reg;

// File name prefixes of the notification and action requests. LOGA, LOGS, REP and GRPH are left
// out on purpose, because a node that is marked as not running may still be logged while none of
// these kinds may appear.
const char* const kActionPrefixes[] = {"NET",  "SMTP",  "SMS", "PG", "MSN",
                                       "SNMP", "RSTRT", "RBT", "RUN"};

// A private engine root (queue, result, activity and control folders), a private registry
// file and settings with every channel on; the client under test is created by each test.
class MQClientTest : public ::testing::Test {
protected:
    // Builds the surroundings in the order they depend on each other: folder, registry variable,
    // IPC object, settings, context, node. No client is created here, so that a test can still
    // change what the client takes in at its start.
    void SetUp() override {
        // mkdtemp writes the generated name over the six X characters, so the pattern has to be a
        // writable array and not a pointer to a literal. The slash added to m_root lets paths be
        // formed by plain concatenation, as in m_root + "Sys/Not".
        char pattern[] = "/tmp/tw_mqclient_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = std::string(pattern) + "/";
        for (const char* folder : {"Sys/Not", "Sys/Res", "Sys/Act", "Sys/Ctrl", "Logs"}) {
            sfs::create_directories(m_root + folder);
        }
        // The old value is copied before setenv runs, since the pointer from getenv need not
        // survive a change of the variable. The flag keeps "was not set" apart from "was set to an
        // empty text", so TearDown can restore either.
        if (const char* old = std::getenv("TARROWIND_REGISTRY")) {
            m_hadRegistry = true;
            m_oldRegistry = old;
        }
        setenv("TARROWIND_REGISTRY", (m_root + "registry.reg").c_str(), 1);
        // The list is static and outlives a client. Without the reset a line of an earlier test
        // could satisfy ActivityHas, and the numbering of entries would not begin at 0.
        CMQClient::ResetActivityList();

        // The IPC object shares the fake clock with the client, so times move when a test advances
        // m_clock. The queue folder is asked from it and not spelled out, which keeps the helpers
        // on the folder the client really uses.
        m_ipc = std::make_unique<CTwIPC>(m_root.c_str(), "ipc", &m_clock);
        m_queue = m_ipc->GetQueueFolder().str();

        m_log.Enabled = 1;
        m_report.Enabled = 1;
        m_report.DbConnection = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb";
        m_smtp.Primary.Enabled = 1;
        m_smtp.Primary.Server = "mail.test";
        m_smtp.Primary.Port = 25;
        m_smtp.Primary.Login = "monitor";
        m_smtp.Primary.Password = "SCRAMBLED";
        m_smtp.Primary.Authenticate = 1;
        m_smtp.Primary.SenderAddress = "monitor@test";
        // The secondary server gets a login but no Authenticate flag. The e-mail test relies on
        // this: the login "unused" must not turn up in the request.
        m_smtp.Secondary.Server = "backup.test";
        m_smtp.Secondary.Login = "unused";
        m_popup.Enabled = 1;
        m_sms.Enabled = 1;
        m_pager.Enabled = 1;
        m_msn.Enabled = 1;
        m_traps.Enabled = 1;
        m_emailTemplate.Subject = "<%DISPLAYNAME%> is <%RESULT%>";
        m_emailTemplate.Body = "<%EXPLANATION%>";
        m_popupTemplate.Body = "<%DISPLAYNAME%>: <%RESULT%>";
        m_smsTemplate.Body = "<%DISPLAYNAME%> <%RESULT%>";
        m_pagerTemplate.Body = "<%ID%>";
        m_msnTemplate.Body = "<%DISPLAYNAME%>";

        // The context refers to the fixture's settings by address. A test can therefore change a
        // setting after the start and the next delivery works with it, as the trap test does with
        // m_traps.Destinations between two failures.
        m_context.Ipc = m_ipc.get();
        m_context.RootFolder = m_root.c_str();
        m_context.EngineName = "\\\\ENGINE";
        m_context.Log = &m_log;
        m_context.Report = &m_report;
        m_context.DateTime = &m_dateTime;
        m_context.Smtp = &m_smtp;
        m_context.NetPopup = &m_popup;
        m_context.Sms = &m_sms;
        m_context.Pager = &m_pager;
        m_context.Msn = &m_msn;
        m_context.SnmpTraps = &m_traps;
        m_context.Credentials = &m_credentials;
        m_context.EmailTemplate = &m_emailTemplate;
        m_context.NetPopupTemplate = &m_popupTemplate;
        m_context.SmsTemplate = &m_smsTemplate;
        m_context.PagerTemplate = &m_pagerTemplate;
        m_context.MsnTemplate = &m_msnTemplate;
        m_context.Clock = &m_clock;

        // The node stands at a success that has already been seen. Delivering another success is
        // thus no change, and delivering a failure is a new failure, without any preparation in
        // the test.
        m_node.Cfg.ID = 100;
        m_node.Cfg.Name = "Web";
        m_node.Cfg.Function.Type = TW_CHECK_ICMP_PING;
        m_node.Cfg.Function.Text5 = "127.0.0.1";
        m_node.Result.State = TW_STATE_SUCCESS;
        m_node.Result.Explanation = "Reply in 1 ms";
        m_node.Srvc.History.State = TW_STATE_SUCCESS;
        m_node.Srvc.ResultSeen = 1;
    }

    void TearDown() override {
        // The client goes first, because its stop still writes messages and files and its context
        // points to the IPC object. Only then may the IPC object, the registry variable and the
        // folder follow.
        m_client.reset();
        m_ipc.reset();
        if (m_hadRegistry) {
            setenv("TARROWIND_REGISTRY", m_oldRegistry.c_str(), 1);
        } else {
            unsetenv("TARROWIND_REGISTRY");
        }
        std::error_code ec;
        // The overload with an error code does not throw for a file system error, so a leftover
        // that cannot be deleted does not turn into a test failure.
        sfs::remove_all(m_root, ec);
    }

    void StartClient() {
        // When a client already exists, the new one is constructed before the assignment destroys
        // the old one, so a start and a stop message can both be queued. Clearing the queue
        // afterwards removes them, and the counts of a test begin at zero. The activity list keeps
        // its lines.
        m_client = std::make_unique<CMQClient>(m_context, "Dispatcher");
        ClearQueue();
    }

    // Every action of the check on, with distinct failure and recovery recipients.
    void ConfigureAllActions() {
        CTwNodeCfgAction& a = m_node.Cfg.Action;
        // The five channels share one entry type, so a loop over their addresses can fill them.
        // The recipient differs between failure and recovery, which lets a test tell from the
        // request which of the two entries was used.
        for (auto* entry : {&a.PopupOnFailure, &a.EmailOnFailure, &a.SmsOnFailure,
                            &a.PagerOnFailure, &a.MessengerOnFailure}) {
            entry->Enabled = 1;
            entry->Recipients = "fail@test";
        }
        for (auto* entry : {&a.PopupOnRecovery, &a.EmailOnRecovery, &a.SmsOnRecovery,
                            &a.PagerOnRecovery, &a.MessengerOnRecovery}) {
            entry->Enabled = 1;
            entry->Recipients = "ok@test";
        }
        a.TrapOnFailure.Enabled = 1;
        // Seven fields separated by "~~": agent, community, OID, OID type, value, protocol version
        // and generic trap number. TrapListIsSplitBeforeItsFieldsAreExpanded reads them back from
        // a request. Failure and recovery differ in the OID.
        a.TrapOnFailure.Text = "trap.test~~public~~1.3.6.1.4.1.1~~2~~<%ID%>~~1~~6";
        a.TrapOnRecovery.Enabled = 1;
        a.TrapOnRecovery.Text = "trap.test~~public~~1.3.6.1.4.1.2~~2~~<%ID%>~~1~~6";
        a.Restart.RestartServices = 1;
        a.Restart.Reboot = 1;
        // A restart needs both a computer and a service, a reboot only the computer. Leaving
        // either text empty would quietly suppress requests that the transition table counts.
        a.Restart.Computer = "srv1";
        a.Restart.Services = "spooler";
        // Program and script are separate requests, so a failure gives two RUN files. The recovery
        // below has only a program and gives one.
        a.RunOnFailure.ProgramEnabled = 1;
        a.RunOnFailure.Program = "c:\\tools\\alert.exe <%DISPLAYNAME%>";
        a.RunOnFailure.ScriptEnabled = 1;
        a.RunOnFailure.Script = "<TARROWROOT>scripts\\fail.vbs";
        a.RunOnRecovery.ProgramEnabled = 1;
        a.RunOnRecovery.Program = "c:\\tools\\ok.exe";
    }

    // What the dispatcher does around the client: the new state published, the client
    // called, then the history moved on.
    void Deliver(int32_t state, int notify = 1, uint32_t afterMs = 60000) {
        // The clock moves before the result is stamped, so successive results carry different
        // times: with the default they lie 60 seconds apart. The scan time is set to the same
        // second as the result.
        m_clock.AdvanceMs(afterMs);
        m_node.Result.State = state;
        m_node.Result.Time = static_cast<int32_t>(m_clock.Now());
        m_node.Srvc.ScanInfo.LastScanTime = m_node.Result.Time;
        // History must still hold the previous state during this call, because the client finds a
        // change by comparing it with Result.State. Moving the history on first would make each
        // delivery look unchanged.
        m_client->OnNodeResult(m_node, notify);
        m_node.Srvc.History.State = state;
        // An error does not count as a result seen. After a start, error followed by success
        // therefore still gives a first result, in line with IsFirstResult, which answers 0 for an
        // error.
        if (state != TW_STATE_ERROR) m_node.Srvc.ResultSeen = 1;
    }

    // Full paths of the queue files with a given prefix; without a second argument these are the
    // waiting requests. An empty prefix matches each kind. The order of the paths is not promised,
    // so tests with several files sort them, map them or look at only one.
    std::vector<std::string> Files(const std::string& prefix,
                                   const char* extension = kTwRequestExtension) const {
        std::vector<fs::DirEntry> entries;
        fs::FindMatches(fs::JoinPath(m_queue, prefix + "*" + extension), entries);
        std::vector<std::string> out;
        for (const fs::DirEntry& entry : entries) out.push_back(fs::JoinPath(m_queue, entry.name));
        return out;
    }
    size_t Count(const std::string& prefix) const { return Files(prefix).size(); }

    // Removes waiting, claimed and answered files alike, since the extension is not looked at. The
    // client is not told: what it has counted stays as it was until CountQueuedRequests runs
    // again.
    void ClearQueue() const {
        std::error_code ec;
        for (const auto& entry : sfs::directory_iterator(m_queue, ec)) {
            if (entry.is_regular_file()) sfs::remove(entry.path(), ec);
        }
    }

    void WriteFile(const std::string& name, const std::string& content) const {
        // The stream is a temporary that is flushed and closed at the end of the statement, so the
        // file is complete before the client is called next.
        std::ofstream(fs::JoinPath(m_queue, name)) << content;
    }

    std::vector<std::string> ActivityTexts() const {
        std::vector<std::string> out;
        // The buffer holds zero-terminated entries one after the other, and an empty entry ends
        // it. Adding strlen + 1 steps over the text and its terminator to the next one.
        for (const char* entry = CMQClient::GetActivityList().GetBuffer(); *entry;
             entry += std::strlen(entry) + 1) {
            const std::string line(entry);
            // An entry reads number||time||text. For "00000006||1700000000||SYSTEM INFO: 5" the
            // first separator is at 8, the second at 20, and the text starts at 22. Only two
            // separators are searched for, so a "||" inside the text stays part of it.
            const size_t second = line.find("||", line.find("||") + 2);
            out.push_back(line.substr(second + 2));
        }
        return out;
    }
    // Compares the whole text of a line, not a part of it, so a line with an unexpected ending
    // does not count as found.
    bool ActivityHas(const std::string& text) const {
        for (const std::string& line : ActivityTexts()) {
            if (line == text) return true;
        }
        return false;
    }

    // The starting second is also the time written into entries made before the first advance; the
    // test that continues an activity log compares against 1700000000.
    tw::platform::FakeClock m_clock{1700000000};
    std::string m_root;
    std::string m_queue;
    std::unique_ptr<CTwIPC> m_ipc;
    CTwLogSettings m_log;
    CTwReportSettings m_report;
    CTwDateTimeSettings m_dateTime;
    CTwSmtpSettings m_smtp;
    CTwNetPopupSettings m_popup;
    CTwSmsSettings m_sms;
    CTwPagerSettings m_pager;
    CTwMsnSettings m_msn;
    CTwSnmpTrapSettings m_traps;
    CTwCfgServerCredentials m_credentials;
    CTwMessageTemplateSettings m_emailTemplate;
    CTwMessageTemplateSettings m_popupTemplate;
    CTwMessageTemplateSettings m_smsTemplate;
    CTwMessageTemplateSettings m_pagerTemplate;
    CTwMessageTemplateSettings m_msnTemplate;
    CMQClientContext m_context;
    CTwNode m_node;
    // Declared after the settings, the context and the IPC object, so it is destroyed before them
    // even where TearDown did not get to release it.
    std::unique_ptr<CMQClient> m_client;

private:
    bool m_hadRegistry = false;
    std::string m_oldRegistry;
};

// ---- Start and stop ----------------------------------------------------------------------

TEST_F(MQClientTest, StartReplacesTheResultFileWholeAndStopCleansTheQueue) {
    // The leftover file has one key that this run will publish again, 100, and one that it will
    // not, 101. Together they show that the first publication replaces the file and does not merge
    // into it.
    const std::string resultFile = m_ipc->GetResultFile().str();
    const std::string lastRun = "[Results]\n100=old\n101=gone\n";
    std::ofstream(resultFile) << lastRun;
    auto content = [&resultFile] {
        std::ifstream file(resultFile);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    // Created directly and not by StartClient, which would delete the LOGA request of the start
    // message that is counted below.
    m_client = std::make_unique<CMQClient>(m_context, "Dispatcher");
    // Never deleted: a reader finds the last run's whole file until the first publication.
    EXPECT_EQ(lastRun, content());
    EXPECT_TRUE(ActivityHas(kMQServiceStarted));
    ASSERT_EQ(1u, Count("LOGA"));  // the start message is logged too
    // The first publication holds what this run staged, and nothing of the last run.
    m_client->StageResults({&m_node, nullptr});
    // No batch is open, so staging writes the file at once. A null is staged beside the node, and
    // the publication must still carry the node's entry. An entry begins with the state, hence
    // "100=1||" for a success.
    EXPECT_EQ(std::string::npos, content().find("old"));
    EXPECT_EQ(std::string::npos, content().find("101="));
    EXPECT_NE(std::string::npos, content().find("100=1||")) << content();

    // One file of each stage: a claim without a request in it, an answer and a waiting request.
    // The stop may delete the first two but has to leave the third, which nobody has worked on
    // yet.
    WriteFile("SMTP00000001.PRC", "[Response]\n");
    WriteFile("SMTP00000002.RSP", "[Response]\nErrorCode=0\n");
    WriteFile("NET00000001.REQ", "[Request]\n");
    m_client.reset();
    EXPECT_TRUE(Files("", kTwProcessingExtension).empty());
    EXPECT_TRUE(Files("", kTwResponseExtension).empty());
    EXPECT_EQ(1u, Count("NET"));  // waiting requests stay for the queue threads
    EXPECT_TRUE(ActivityHas(kMQServiceStopped));
}

TEST_F(MQClientTest, StopKeepsTheRequestsStillBeingCarriedOut) {
    m_client = std::make_unique<CMQClient>(m_context, "Dispatcher");
    // Claimed by a queue thread, not yet answered: the next start carries it out.
    WriteFile("RUN00000001.PRC", "[Request]\nProgram=/bin/true\n");
    // The [Request] section is what makes the claim worth keeping, even with a [Response] section
    // beside it. The claim in the test before has only [Response] and is deleted at the stop.
    WriteFile("SMTP00000002.PRC", "[Response]\nErrorCode=0\n[Request]\nEnabled=1\n");
    // Answered before its claim was released: done.
    WriteFile("SMTP00000003.PRC", "[Request]\nEnabled=1\n");
    WriteFile("SMTP00000003.RSP", "[Response]\nErrorCode=0\n");
    m_client.reset();
    EXPECT_EQ(1u, Files("RUN", kTwProcessingExtension).size());
    // Of the two SMTP claims only number 2 is left. Number 3 also holds a request, but its .RSP
    // file shows that the work was done, and carrying it out again would send the mail twice.
    EXPECT_EQ(1u, Files("SMTP", kTwProcessingExtension).size());
    EXPECT_TRUE(sfs::exists(m_queue + "/SMTP00000002.PRC"));
}

TEST_F(MQClientTest, StartContinuesTheActivityLogOfTheLastRun) {
    m_log.Enabled = 0;  // the activity log alone
    const std::string file = m_ipc->GetActivityLogFile().str();
    // Numbering goes on from the last entry in the file. Three entries from 1F0 end at 1F2, so the
    // start message gets 1F3. A full log of 200 ends at 2B7; the start message becomes 2B8 and
    // pushes out 1F0, leaving 1F1 as the oldest.
    const struct {
        const char* behaviour;
        int kept;                 // entries the last run left, numbered from 0x1F0 on
        const char* firstKept;    // the oldest entry after the start
        const char* startNumber;  // the number of the start message
    } kRuns[] = {
        {"no activity log yet", 0, "00000000||", "00000000||"},
        {"a few entries, one holding \" = \"", 3, "000001F0||", "000001F3||"},
        {"a full log loses its oldest", kTwMaxActLogEntries, "000001F1||", "000002B8||"},
    };
    for (const auto& run : kRuns) {
        SCOPED_TRACE(run.behaviour);
        // The old client has to be gone before the list is reset and the file removed, because its
        // stop adds a line to the activity log. In another order that line would appear in the
        // next run's starting state.
        m_client.reset();
        CMQClient::ResetActivityList();  // a new process
        std::error_code ec;
        sfs::remove(file, ec);
        if (run.kept > 0) {
            std::ofstream out(file);
            // The foreign [Viewer] section has to survive the rewrite of the log, which is checked
            // through its Width key.
            out << "[Viewer]\nWidth=800\n[ActLog]\n";
            for (int i = 0; i < run.kept; ++i) {
                char entry[64];
                std::snprintf(entry, sizeof entry, "%08X||%d||", 0x1F0 + i, 1600000000 + i);
                // Entry 1 contains " = " in its text. Read as an ordinary key and value it could
                // lose its form, so the test expects the line to come back unchanged.
                out << entry << (i == 1 ? "[Web] : a = b" : "SYSTEM INFO: " + std::to_string(i))
                    << "\n";
            }
        }
        StartClient();
        const CKvcSectionString& list = CMQClient::GetActivityList();
        // The start message adds one entry up to the limit: 0 becomes 1, 3 becomes 4, and 200
        // stays 200.
        ASSERT_EQ(std::min(run.kept + 1, static_cast<int>(kTwMaxActLogEntries)), list.GetCount());
        EXPECT_EQ(0, std::strncmp(list.GetBuffer(), run.firstKept, 10)) << list.GetBuffer();
        std::ifstream in(file);
        const std::string written((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(std::string::npos,
                  written.find(std::string(run.startNumber) + "1700000000||" + kMQServiceStarted))
            << written;
        if (run.kept >= 3) {
            EXPECT_NE(std::string::npos, written.find("||[Web] : a = b\n")) << "kept as it was";
            EXPECT_NE(std::string::npos, written.find("Width=800"));
        }
    }
}

TEST_F(MQClientTest, RestartSaysReinitialized) {
    // Set before the client is created, since the start message is chosen and written during
    // construction.
    m_context.Restart = 1;
    m_client = std::make_unique<CMQClient>(m_context, "Dispatcher");
    EXPECT_TRUE(ActivityHas(kMQServiceReinitialized));
    EXPECT_FALSE(ActivityHas(kMQServiceStarted));
}

// ---- Change tests and logging ------------------------------------------------------------

TEST_F(MQClientTest, ErrorsInBetweenAreNoChangeOnlyFailureAndRecoveryAreLogged) {
    StartClient();
    // The check stands at success; then error, error, failure, success.
    const int32_t states[] = {TW_STATE_ERROR, TW_STATE_ERROR, TW_STATE_FAILURE, TW_STATE_SUCCESS};
    // Running totals, as the queue is not cleared in between. The failure after two errors brings
    // the count to 1 and the return to success brings it to 2; the errors themselves add nothing.
    const size_t logsAfter[] = {0, 0, 1, 2};
    for (size_t i = 0; i < std::size(states); ++i) {
        SCOPED_TRACE("result " + std::to_string(i) + " state " + std::to_string(states[i]));
        Deliver(states[i]);
        EXPECT_EQ(logsAfter[i], Count("LOGA"));
    }
}

TEST_F(MQClientTest, StateChangeTests) {
    // The inputs are the fields the tests look at: whether a result was seen, the previous state
    // and the new one. The expected columns follow the order of the calls below: IsFirstResult,
    // BecameFailure, BackFromFailure, HasChanged.
    struct Row {
        const char* name;
        int32_t seen, previous, state;
        int first, became, back, changed;
    };
    // In these rows 1 is success, 2 error, 3 failure, 5 on hold and 8 uncertain. The rule is not
    // symmetric: a failure after an error is a change, a success after an error is not. Without a
    // result seen, the same state twice still counts as changed.
    const Row rows[] = {
        {"first result equal to the previous one", 0, 1, 1, 1, 0, 0, 1},
        {"first result that is an error is not one", 0, 0, 2, 0, 0, 0, 0},
        {"success to failure", 1, 1, 3, 0, 1, 0, 1},
        {"error to failure", 1, 2, 3, 0, 1, 0, 1},
        {"failure stays", 1, 3, 3, 0, 0, 0, 0},
        {"failure to success", 1, 3, 1, 0, 0, 1, 1},
        {"error to success", 1, 2, 1, 0, 0, 0, 0},
        {"success to error", 1, 1, 2, 0, 0, 0, 0},
        {"success to uncertain", 1, 1, 8, 0, 0, 0, 1},
        {"success to on hold", 1, 1, 5, 0, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh node for each row, and no client at all: the tests of change are static and
        // depend on nothing but the node.
        CTwNode node;
        node.Srvc.ResultSeen = row.seen;
        node.Srvc.History.State = row.previous;
        node.Result.State = row.state;
        EXPECT_EQ(row.first, CMQClient::IsFirstResult(node));
        EXPECT_EQ(row.became, CMQClient::BecameFailure(node));
        EXPECT_EQ(row.back, CMQClient::BackFromFailure(node));
        EXPECT_EQ(row.changed, CMQClient::HasChanged(node));
    }
}

TEST_F(MQClientTest, FirstResultAfterStartIsLoggedEvenWhenUnchanged) {
    m_log.Syslog.Enabled = 1;
    // Syslog packs both numbers into one priority, facility times 8 plus severity. Here that is 3
    // * 8 + 6 = 30, the "<30>" at the head of the expected entry. The format's second line is cut
    // off and replaced by "...".
    m_log.Syslog.Facility = 3;
    m_log.Syslog.SeveritySuccess = 6;
    m_log.Syslog.MessageFormat = "<%DISPLAYNAME%> <%RESULT%>\nsecond line";
    StartClient();
    // Success after success would be no change; clearing the flag makes it a first result. Deliver
    // sets the flag again, so the second delivery below is unchanged and the log count stays at 1.
    m_node.Srvc.ResultSeen = 0;
    Deliver(TW_STATE_SUCCESS);
    ASSERT_EQ(1u, Count("LOGA"));
    CTwLogANotificationRequest log;
    ASSERT_EQ(0, log.Read(Files("LOGA")[0].c_str()));
    EXPECT_NE(std::string::npos, log.Entry.str().find("|100|Web|10|"));

    ASSERT_EQ(1u, Count("LOGS"));
    CTwLogSNotificationRequest syslog;
    ASSERT_EQ(0, syslog.Read(Files("LOGS")[0].c_str()));
    EXPECT_STREQ("<30>Web Success...", syslog.Entry.c_str());

    Deliver(TW_STATE_SUCCESS);
    EXPECT_EQ(1u, Count("LOGA"));
}

TEST_F(MQClientTest, NoResultLoggingKeepsOnlySystemMessages) {
    // Success to failure would normally be logged. With this switch the result makes no LOGA
    // request, while a system message still makes one of the very same kind.
    m_log.NoResultLogging = 1;
    StartClient();
    Deliver(TW_STATE_FAILURE);
    EXPECT_EQ(0u, Count("LOGA"));
    m_client->AddSystemMessage("SYSTEM INFO: hello");
    EXPECT_EQ(1u, Count("LOGA"));
}

TEST_F(MQClientTest, ActivityLineCarriesNameExplanationAndRemark) {
    StartClient();
    // The activity line takes the explanation up to its first line break, marks the cut with "..."
    // and adds the remark after a comma: "Timed out\nafter 3 tries" becomes "Timed out..., in
    // maintenance soon".
    m_node.Result.Explanation = "Timed out\nafter 3 tries";
    m_node.Result.Remark = "in maintenance soon";
    Deliver(TW_STATE_FAILURE);
    EXPECT_TRUE(ActivityHas("[Web] : Timed out..., in maintenance soon")) << ActivityTexts().back();

    m_node.Result.Remark = "";
    m_node.Result.Explanation = "held";
    // Going on hold is a change by HasChanged, and still the activity list gets no line for it.
    Deliver(TW_STATE_ON_HOLD);
    EXPECT_FALSE(ActivityHas("[Web] : held"));

    std::ifstream file(m_ipc->GetActivityLogFile().str());
    const std::string content((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(std::string::npos, content.find("||[Web] : Timed out..., in maintenance soon"));
}

TEST_F(MQClientTest, ActivityLogKeepsTheLastEntriesWithRunningNumbers) {
    m_log.Enabled = 0;  // the activity log alone
    StartClient();
    // The start message has number 0 and the loop adds numbers 1 to 205. Of these 206 entries the
    // last 200 are kept, so 0 to 5 drop out.
    for (int i = 0; i < kTwMaxActLogEntries + 5; ++i) {
        m_client->AddSystemMessage(("SYSTEM INFO: " + std::to_string(i)).c_str());
    }
    EXPECT_EQ(kTwMaxActLogEntries, CMQClient::GetActivityList().GetCount());
    // One start message, then 205 more: the oldest kept is number 6.
    EXPECT_EQ(0, std::strncmp(CMQClient::GetActivityList().GetBuffer(), "00000006||", 10));
}

// The rewrite of the activity log waits while another process holds the file's lock (up to
// seconds, with retries): meanwhile the list stays open to every other writer and reader.
TEST_F(MQClientTest, AnActivityWriteThatWaitsForTheFileHoldsNobodyBack) {
    m_log.Enabled = 0;
    StartClient();
    const std::string path = m_ipc->GetActivityLogFile().str();
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // With everything else zero, the lock runs from the start of the file to its end whatever its
    // size. A process id of zero is also required for this kind of lock.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // An OFD lock belongs to the open file and not to the process. It therefore holds up the
    // client in this same process, where a classic record lock taken here would not block another
    // classic lock of the process.
    ASSERT_EQ(0, fcntl(fd, F_OFD_SETLK, &lock));

    // The call can last as long as the lock is held, so it runs on its own thread and the test
    // thread is left to watch the list.
    std::thread writer([this] { m_client->AddSystemMessage("SYSTEM INFO: waits for the file"); });
    // Each look at the list must come back at once, also once the line is in and the writer
    // waits for the file.
    bool seen = false;
    bool heldBack = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen && !heldBack && std::chrono::steady_clock::now() < end) {
        // launch::async gives the look a thread of its own; a deferred look would never become
        // ready in wait_for. The future's destructor waits for the task, so even after the break
        // the look has ended before the test goes on.
        auto look = std::async(std::launch::async, [] { return CMQClient::CopyActivityList(); });
        if (look.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
            heldBack = true;
            break;
        }
        // A copy is walked, not the shared list, because the writer thread may be changing that
        // list at the same moment.
        const CKvcSectionString list = look.get();
        for (const char* entry = list.GetBuffer(); *entry; entry += std::strlen(entry) + 1) {
            if (std::strstr(entry, "waits for the file") != nullptr) seen = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Closing the descriptor gives up the lock and lets the writer finish. It has to come before
    // the join, or the test would sit through the writer's waiting and retries.
    close(fd);
    writer.join();
    EXPECT_FALSE(heldBack);
    EXPECT_TRUE(seen);
}

TEST_F(MQClientTest, BusyNodeWritesOnlyItsResultEntry) {
    StartClient();
    ConfigureAllActions();
    // Success to failure with each action switched on would produce the full set of requests, so
    // an empty queue shows that the Busy flag alone holds them back. The result file is still
    // updated, which lets a reader see the node as busy.
    m_node.Result.Busy = 1;
    const int before = CMQClient::GetActivityList().GetCount();
    Deliver(TW_STATE_FAILURE);
    EXPECT_EQ(before, CMQClient::GetActivityList().GetCount());
    EXPECT_TRUE(Files("").empty());
    std::ifstream file(m_ipc->GetResultFile().str());
    const std::string content((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(std::string::npos, content.find("100="));
}

TEST_F(MQClientTest, MarkNodeNotRunningReportsWithoutNotifying) {
    StartClient();
    ConfigureAllActions();
    m_node.Result.Busy = 1;
    m_node.Srvc.History.State = TW_STATE_SUCCESS;
    // The states make this a genuine new failure with all actions configured. One log request
    // appears and no notification or action, so the holding back comes from MarkNodeNotRunning and
    // not from the data.
    m_node.Result.State = TW_STATE_FAILURE;
    m_node.Result.Time = static_cast<int32_t>(m_clock.Now());
    m_client->MarkNodeNotRunning(m_node);
    EXPECT_EQ(0, m_node.Result.Busy);
    EXPECT_EQ(1u, Count("LOGA"));
    for (const char* prefix : kActionPrefixes) EXPECT_EQ(0u, Count(prefix)) << prefix;

    CTwNode folder;
    // A folder is passed over: its Busy flag stays at 1, whereas that of the check above was
    // cleared.
    folder.Cfg.Function.Type = TW_NODE_FOLDER;
    folder.Result.Busy = 1;
    m_client->MarkNodeNotRunning(folder);
    EXPECT_EQ(1, folder.Result.Busy);
}

TEST_F(MQClientTest, BatchWritesTheResultFileAndActivityLogOnceAtItsEnd) {
    StartClient();
    const std::string resultFile = m_ipc->GetResultFile().str();
    const std::string activityFile = m_ipc->GetActivityLogFile().str();
    auto content = [](const std::string& path) {
        std::ifstream file(path);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    std::vector<CTwNode> nodes(3);
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].Cfg.ID = 200 + static_cast<int32_t>(i);
        nodes[i].Cfg.Name = ("Batched " + std::to_string(i)).c_str();
        nodes[i].Cfg.Function.Type = TW_CHECK_ICMP_PING;
        nodes[i].Result.Time = static_cast<int32_t>(m_clock.Now());
        nodes[i].Result.Explanation = "Not running";
    }
    const std::string activityBefore = content(activityFile);

    // Between the two calls results collect without touching either file, which spares a rewrite
    // per node when many are reported in a row. The checks in between read the files themselves,
    // because the lines in memory would not show the delay.
    m_client->BeginBatch();
    for (CTwNode& node : nodes) m_client->MarkNodeNotRunning(node);
    EXPECT_EQ(std::string::npos, content(resultFile).find("200=")) << "held back until the end";
    EXPECT_EQ(activityBefore, content(activityFile));
    m_client->EndBatch();

    const std::string results = content(resultFile);
    for (const char* key : {"200=", "201=", "202="}) {
        EXPECT_NE(std::string::npos, results.find(key)) << key << "\n" << results;
    }
    const std::string activity = content(activityFile);
    EXPECT_NE(std::string::npos, activity.find("[Batched 2] : Not running")) << activity;

    // Outside a batch every result is written at once again.
    m_client->MarkNodeNotRunning(m_node);
    EXPECT_NE(std::string::npos, content(resultFile).find("100="));
}

// ---- Statistics rows ---------------------------------------------------------------------

TEST_F(MQClientTest, ScheduledCheckGetsAClosingRowOneSecondLater) {
    StartClient();
    // Mode 1 makes it a scheduled check. Besides the row of its result it gets one a second later
    // with state 0 and "n/a", so the result does not seem to last until the next run.
    m_node.Cfg.ScanFrequency.Mode = 1;
    Deliver(TW_STATE_FAILURE);
    const std::vector<std::string> rows = Files("REP");
    ASSERT_EQ(2u, rows.size());
    std::vector<std::string> entries;
    for (const std::string& path : rows) {
        CTwStatsReportNotificationRequest row;
        ASSERT_EQ(0, row.Read(path.c_str()));
        entries.push_back(row.Entry.str());
    }
    // Both rows begin with a time of equal length, so sorting the texts puts the result's row
    // first and the closing row second, whatever order the files were found in.
    std::sort(entries.begin(), entries.end());
    const std::string t = std::to_string(m_node.Result.Time);
    const std::string t1 = std::to_string(m_node.Result.Time + 1);
    EXPECT_EQ(0u, entries[0].rfind(t + "|", 0));
    EXPECT_NE(std::string::npos, entries[0].find("|100|Web|10|3|"));
    EXPECT_EQ(0u, entries[1].rfind(t1 + "|", 0));
    EXPECT_NE(std::string::npos, entries[1].find("|100|Web|10|0||n/a"));
    // The time remembered for the next row is that of the scan, not the closing row's, which lies
    // one second later.
    EXPECT_EQ(m_node.Srvc.ScanInfo.LastScanTime, m_node.Srvc.StatsReport.LastTime);
}

TEST_F(MQClientTest, UnchangedRowsWaitForTheirFrequency) {
    StartClient();
    m_node.Cfg.GraphData = 1;
    // The context built in SetUp names no statistics settings, so a default object supplies the
    // two frequencies the rows are measured against.
    const CTwStatsSettings stats;
    const int32_t now = static_cast<int32_t>(m_clock.Now());
    m_node.Result.Time = now;
    m_node.Srvc.ScanInfo.LastScanTime = now;
    struct Row {
        const char* name;
        int32_t reportLast, graphLast;
        size_t rows;  // of each kind
    };
    // The frequency has to be exceeded: exactly that many seconds ago gives no row, one second
    // more does. A last row in the future is also due; otherwise a clock set back by an hour would
    // stop the rows until that hour had passed again.
    const Row rows[] = {
        {"just written", now, now, 0},
        {"exactly the frequency ago", now - stats.RpLogFrequencySecs,
         now - stats.GrLogFrequencySecs, 0},
        {"longer than the frequency ago", now - stats.RpLogFrequencySecs - 1,
         now - stats.GrLogFrequencySecs - 1, 1},
        {"wall clock stepped back: last row in the future", now + 3600, now + 3600, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearQueue();
        m_node.Srvc.StatsReport.LastTime = row.reportLast;
        m_node.Srvc.StatsGraph.LastTime = row.graphLast;
        // Called directly and not by Deliver, which would move the clock and overwrite the times
        // each row has set up.
        m_client->OnNodeResult(m_node, 1);  // success after success: unchanged
        EXPECT_EQ(row.rows, Count("REP"));
        EXPECT_EQ(row.rows, Count("GRPH"));
        if (row.rows) {
            EXPECT_EQ(now, m_node.Srvc.StatsReport.LastTime);
            EXPECT_EQ(now, m_node.Srvc.StatsGraph.LastTime);
        }
    }

    // An unchanged error writes no report row at all.
    ClearQueue();
    m_node.Srvc.History.State = TW_STATE_ERROR;
    m_node.Result.State = TW_STATE_ERROR;
    // A last time of 0 makes the row long overdue, so only the error state can be the reason that
    // none is written.
    m_node.Srvc.StatsReport.LastTime = 0;
    m_client->OnNodeResult(m_node, 1);
    EXPECT_EQ(0u, Count("REP"));
}

// ---- Notifications and actions -----------------------------------------------------------

TEST_F(MQClientTest, RequestKindsFiredPerTransition) {
    // Each row is one transition and what it should leave in the queue. States are 1 success, 2
    // error, 3 failure and 0 for none yet; mode 0 is a check by interval, the others run by
    // schedule.
    struct Row {
        const char* name;
        int32_t mode, seen, previous, state, reNotify, reRun;
        int notifications;    // one each of NET, SMTP, SMS, PG, MSN, SNMP
        int restartReboot;    // one each of RSTRT and RBT
        size_t runs;          // RUN files
        const char* popupTo;  // recipient of the NET request
    };
    // Notifications and actions follow separate rules. By interval both need a transition, and
    // each has its own flag to be repeated. By schedule every run shown notifies, but restart,
    // reboot and programs still wait for a new failure: a failure that stays gives notifications
    // 1, actions 0.
    const Row rows[] = {
        {"interval: success to failure fires everything", 0, 1, 1, 3, 0, 0, 1, 1, 2, "fail@test"},
        {"interval: error to failure is a new failure", 0, 1, 2, 3, 0, 0, 1, 1, 2, "fail@test"},
        {"interval: first result a failure", 0, 0, 0, 3, 0, 0, 1, 1, 2, "fail@test"},
        {"interval: failure that stays sends nothing", 0, 1, 3, 3, 0, 0, 0, 0, 0, nullptr},
        {"interval: re-notify due repeats notifications", 0, 1, 3, 3, 1, 0, 1, 0, 0, "fail@test"},
        {"interval: re-run due repeats actions", 0, 1, 3, 3, 0, 1, 0, 1, 2, nullptr},
        {"interval: back from failure recovers", 0, 1, 3, 1, 0, 0, 1, 0, 1, "ok@test"},
        {"interval: success to error sends nothing", 0, 1, 1, 2, 0, 0, 0, 0, 0, nullptr},
        {"interval: error to success is no recovery", 0, 1, 2, 1, 0, 0, 0, 0, 0, nullptr},
        {"schedule: each failing run notifies", 1, 1, 3, 3, 0, 0, 1, 0, 0, "fail@test"},
        {"schedule: each succeeding run recovers", 1, 1, 1, 1, 0, 0, 1, 0, 0, "ok@test"},
        {"schedule: a new failure also acts", 2, 1, 1, 3, 0, 0, 1, 1, 2, "fail@test"},
    };
    StartClient();
    ConfigureAllActions();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearQueue();
        m_node.Cfg.ScanFrequency.Mode = row.mode;
        m_node.Srvc.ResultSeen = row.seen;
        m_node.Srvc.History.State = row.previous;
        // Both flags are written in each row, also with 0, so a row does not depend on what the
        // one before it left behind.
        m_node.Srvc.ReNotify.Due = row.reNotify;
        m_node.Srvc.ReRun.Due = row.reRun;
        Deliver(row.state);
        for (const char* prefix : {"NET", "SMTP", "SMS", "PG", "MSN", "SNMP"}) {
            EXPECT_EQ(static_cast<size_t>(row.notifications), Count(prefix)) << prefix;
        }
        EXPECT_EQ(static_cast<size_t>(row.restartReboot), Count("RSTRT"));
        EXPECT_EQ(static_cast<size_t>(row.restartReboot), Count("RBT"));
        EXPECT_EQ(row.runs, Count("RUN"));
        // The recipient tells whether the failure or the recovery entry was used. It is read only
        // if there is exactly one popup, as the counts above have already reported anything else.
        if (row.popupTo != nullptr && Count("NET") == 1) {
            CTwNetworkNotificationRequest net;
            ASSERT_EQ(0, net.Read(Files("NET")[0].c_str()));
            EXPECT_STREQ(row.popupTo, net.RecipientAddress.c_str());
        }
    }
}

TEST_F(MQClientTest, GroupsExpandToOneFilePerPopupAndOneEmail) {
    // Popups and e-mail have separate group lists, so the group is added to each. A recipient "~7"
    // stands for the members of group 7: three popups with one recipient each, but a single mail
    // with all three addresses.
    m_popup.Groups.Add(7, "Ops", "a@test;b@test;c@test");
    m_smtp.Groups.Add(7, "Ops", "a@test;b@test;c@test");
    m_node.Cfg.Action.PopupOnFailure.Enabled = 1;
    m_node.Cfg.Action.PopupOnFailure.Recipients = "~7";
    m_node.Cfg.Action.EmailOnFailure.Enabled = 1;
    m_node.Cfg.Action.EmailOnFailure.Recipients = "~7";
    StartClient();
    Deliver(TW_STATE_FAILURE);
    EXPECT_EQ(3u, Count("NET"));
    ASSERT_EQ(1u, Count("SMTP"));
    CTwSmtpNotificationRequest mail;
    ASSERT_EQ(0, mail.Read(Files("SMTP")[0].c_str()));
    EXPECT_STREQ("a@test;b@test;c@test", mail.RecipientAddressList.c_str());
    EXPECT_STREQ("mail.test", mail.MailServer1.c_str());
    EXPECT_STREQ("monitor", mail.MailServerLogin1.c_str());
    EXPECT_STREQ("SCRAMBLED", mail.MailServerEPassword1.c_str());
    EXPECT_STREQ("", mail.MailServerLogin2.c_str());  // no authentication on the second
    EXPECT_EQ(0, mail.CreatorIsManager);

    // A group that does not exist expands to nobody: no request at all.
    ClearQueue();
    m_node.Cfg.Action.PopupOnFailure.Recipients = "~8";
    // Puts the node back to success so that the next failure is new again. Without it the failure
    // would merely continue, and the count of 0 would say nothing about the unknown group.
    m_node.Srvc.History.State = TW_STATE_SUCCESS;
    Deliver(TW_STATE_FAILURE);
    EXPECT_EQ(0u, Count("NET"));
}

// What a failure's e-mail cannot be sent to is named in the activity log, not lost in
// silence: recipients of an entry that ActionFlags leaves off, and values that are no e-mail
// address ("1" meant as the switch would be mailed as "<1>").
TEST_F(MQClientTest, RecipientsThatAreNotMailedAreNamedInTheLog) {
    // The expected warnings are the complete list in order, compared as a whole, so a missing,
    // surplus or swapped warning fails the row.
    struct Row {
        const char* name;
        int enabled;
        const char* recipients;
        const char* mailedTo;  // nullptr: no request
        std::vector<std::string> warnings;
    };
    const std::string prefix = "SYSTEM WARNING: E-mail notification of [Web] not sent";
    const Row rows[] = {
        {"recipients without the switch",
         0,
         "ops@test",
         nullptr,
         {prefix + ": it is not switched on in ActionFlags, recipients=[ops@test]"}},
        {"neither switch nor recipients", 0, "  ", nullptr, {}},
        {"the switch as the recipient",
         1,
         "1",
         nullptr,
         {prefix + " to [1]: not an e-mail address"}},
        {"only the addresses are mailed",
         1,
         "1;ops@test;root;@test;a b@test",
         "ops@test",
         {prefix + " to [1]: not an e-mail address", prefix + " to [root]: not an e-mail address",
          prefix + " to [@test]: not an e-mail address",
          prefix + " to [a b@test]: not an e-mail address"}},
        {"a group's member that is no address",
         1,
         "~7;ops@test",
         "ops@test",
         {prefix + " to [pager-only]: not an e-mail address"}},
    };
    // The group and the direct entry both contain ops@test. The last row expects the address once
    // in the mail, so duplicates are merged after the group has been expanded.
    m_smtp.Groups.Add(7, "Ops", "pager-only;ops@test");
    StartClient();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearQueue();
        // Clears the warnings of the row before; the list is compared in full at the end of each
        // row.
        CMQClient::ResetActivityList();
        m_node.Cfg.Action.EmailOnFailure.Enabled = row.enabled;
        m_node.Cfg.Action.EmailOnFailure.Recipients = row.recipients;
        m_node.Srvc.History.State = TW_STATE_SUCCESS;
        Deliver(TW_STATE_FAILURE);
        ASSERT_EQ(row.mailedTo ? 1u : 0u, Count("SMTP"));
        if (row.mailedTo != nullptr) {
            CTwSmtpNotificationRequest mail;
            ASSERT_EQ(0, mail.Read(Files("SMTP")[0].c_str()));
            EXPECT_STREQ(row.mailedTo, mail.RecipientAddressList.c_str());
        }
        std::vector<std::string> warnings;
        for (const std::string& text : ActivityTexts()) {
            if (text.rfind("SYSTEM WARNING: ", 0) == 0) warnings.push_back(text);
        }
        EXPECT_EQ(row.warnings, warnings);
    }
}

TEST_F(MQClientTest, SubjectKeepsItsFirstLineAndNoFileCarriesARawLineBreak) {
    // The explanation brings line breaks into both texts. The subject ends at the first one, so
    // "Injected: header" cannot become a mail header of its own, while the body keeps all lines.
    m_emailTemplate.Subject = "<%DISPLAYNAME%>: <%EXPLANATION%>";
    m_emailTemplate.Body = "Check <%DISPLAYNAME%>\r\n<%EXPLANATION%>";
    m_node.Result.Explanation = "first\nInjected: header\r\nthird";
    ConfigureAllActions();
    StartClient();
    Deliver(TW_STATE_FAILURE);

    ASSERT_EQ(1u, Count("SMTP"));
    CTwSmtpNotificationRequest mail;
    ASSERT_EQ(0, mail.Read(Files("SMTP")[0].c_str()));
    EXPECT_STREQ("Web: first", mail.Subject.c_str());
    EXPECT_NE(std::string::npos, mail.Message.str().find("Injected: header"));

    // A request file is made of section heads and key=value lines. An unescaped break inside a
    // value would leave a line such as "third" with no equals sign, and the check would catch it.
    for (const std::string& path : Files("")) {
        std::ifstream file(path);
        std::string line;
        while (std::getline(file, line)) {
            SCOPED_TRACE(path + ": " + line);
            const bool header = line.empty() || line[0] == '[';
            EXPECT_TRUE(header || line.find('=') != std::string::npos);
            EXPECT_EQ(std::string::npos, line.find('\r'));
        }
    }
}

TEST_F(MQClientTest, SmsAndPagerFollowTheirProtocols) {
    m_node.Cfg.Action.SmsOnFailure.Enabled = 1;
    // Two numbers make two SMS requests, in contrast to e-mail, where the recipients share one.
    m_node.Cfg.Action.SmsOnFailure.Recipients = "+100;+200";
    m_node.Cfg.Action.PagerOnFailure.Enabled = 1;
    m_node.Cfg.Action.PagerOnFailure.Recipients = "555";
    m_sms.Protocol = kTwSmsProtocolHttp;
    m_sms.Http.ProviderUrl = "https://sms.test/send";
    m_sms.Http.Advanced.UseProxy = 1;
    m_sms.Http.Advanced.ProxyServer = "proxy.test";
    // Both accounts are filled in, but neither authentication is switched on. The request must
    // leave them empty, although the proxy server itself is passed on.
    m_sms.Http.Advanced.ProxyAccount = "p";
    m_sms.Http.Advanced.WebAccount = "w";
    m_pager.Protocol = kTwPagerProtocolDtmf;
    // The prefix is put in front of the number, "0," and "555" giving "0,555". Tone dialling comes
    // out as pulse 0, and the message stays empty although the pager template has a text, since
    // DTMF dialling carries no text here.
    m_pager.Dtmf.DialPrefix = "0,";
    m_pager.Dtmf.ToneDialing = 1;
    m_pager.Dtmf.Redials = 3;
    StartClient();
    Deliver(TW_STATE_FAILURE);

    ASSERT_EQ(2u, Count("SMS"));
    CTwSmsNotificationRequest sms;
    ASSERT_EQ(0, sms.Read(Files("SMS")[0].c_str()));
    EXPECT_EQ(kTwSmsProtocolHttp, sms.SmsProtocol);
    EXPECT_STREQ("https://sms.test/send", sms.HttpProviderUrl.c_str());
    EXPECT_STREQ("proxy.test", sms.HttpAdvProxyServer.c_str());
    EXPECT_STREQ("", sms.HttpAdvProxyAccount.c_str());  // proxy without authentication
    EXPECT_STREQ("", sms.HttpAdvWebAccount.c_str());
    EXPECT_STREQ("Web Failure", sms.Message.c_str());

    ASSERT_EQ(1u, Count("PG"));
    CTwPagerNotificationRequest pager;
    ASSERT_EQ(0, pager.Read(Files("PG")[0].c_str()));
    EXPECT_EQ(1, pager.PagerProtocol);
    EXPECT_STREQ("0,555", pager.RecipientAddressList.c_str());
    EXPECT_EQ(0, pager.DtmfDialPulse);
    EXPECT_EQ(3, pager.DtmfRedialsLeft);
    EXPECT_STREQ("", pager.Message.c_str());
}

TEST_F(MQClientTest, TrapListIsSplitBeforeItsFieldsAreExpanded) {
    m_node.Cfg.Action.TrapOnFailure.Enabled = 1;
    m_node.Cfg.Action.TrapOnFailure.Text =
        "a.test~~public~~1.3.6.1.4.1.9~~4~~<%EXPLANATION%>~~2~~6";
    // A value that looks like two more traps and extra fields.
    m_node.Result.Explanation = "down||evil.test~~private~~1.2~~2~~x~~1~~0~~extra";
    StartClient();
    Deliver(TW_STATE_FAILURE);
    // Filling in the explanation before splitting would let its "||" start a second trap and its
    // "~~" move the fields behind it. One request whose OIDValue equals the whole explanation
    // shows that the split came first.
    ASSERT_EQ(1u, Count("SNMP"));
    CTwSnmpNotificationRequest trap;
    ASSERT_EQ(0, trap.Read(Files("SNMP")[0].c_str()));
    EXPECT_STREQ("a.test", trap.Agent.c_str());
    EXPECT_STREQ("1.3.6.1.4.1.9", trap.OID.c_str());
    EXPECT_EQ(4, trap.OIDType);
    EXPECT_STREQ(m_node.Result.Explanation.c_str(), trap.OIDValue.c_str());
    EXPECT_EQ(2, trap.ProtocolVersion);
    EXPECT_EQ(6, trap.GenericTrap);
}

TEST_F(MQClientTest, EmptyTrapTextUsesTheGlobalListOfAtMostSixteen) {
    std::string list;
    // Twenty destinations are offered, four more than are used, so the expected 16 can only come
    // from the bound.
    for (int i = 0; i < 20; ++i) {
        if (i) list += "||";
        list += "host" + std::to_string(i) + "~~public~~1.3.6~~2~~<%ID%>~~1~~6";
    }
    m_traps.Destinations = list.c_str();
    m_node.Cfg.Action.TrapOnFailure.Enabled = 1;
    StartClient();
    Deliver(TW_STATE_FAILURE);
    EXPECT_EQ(16u, Count("SNMP"));

    ClearQueue();
    // An action text whose first item is just "1" is answered by the global list as well. The 16
    // requests come from there and the item after the separator is ignored.
    m_node.Cfg.Action.TrapOnFailure.Text = "1||ignored~~x~~y~~2~~z~~1~~6";
    m_node.Srvc.History.State = TW_STATE_SUCCESS;
    Deliver(TW_STATE_FAILURE);
    EXPECT_EQ(16u, Count("SNMP"));

    ClearQueue();
    // Of three items the middle one is blank. Reading stops there, so the complete third item
    // gives no request. The action text still begins with "1", which keeps the global list in use.
    m_traps.Destinations = "a~~b~~c~~2~~d~~1~~6||  ||e~~f~~g~~2~~h~~1~~6";
    m_node.Srvc.History.State = TW_STATE_SUCCESS;
    Deliver(TW_STATE_FAILURE);
    EXPECT_EQ(1u, Count("SNMP"));  // the first empty item ends the list
}

TEST_F(MQClientTest, RunProgramValuesNeverAddArguments) {
    // The name holds quotes, something that looks like an option, and a backslash at the end that
    // could swallow a closing quote. It still has to arrive as one argument, with the ID as the
    // next.
    m_node.Cfg.Name = "Web \"x\" --force \\";
    m_node.Cfg.Action.RunOnFailure.ProgramEnabled = 1;
    m_node.Cfg.Action.RunOnFailure.Program = "c:\\tools\\alert.exe <%DISPLAYNAME%> <%ID%>";
    m_node.Cfg.Action.RunOnFailure.ScriptEnabled = 1;
    // The placeholder is recognised in lower case too, and the quotes keep a path with a blank in
    // one piece. The script runs through the same splitter and has to come out as a single
    // argument.
    m_node.Cfg.Action.RunOnFailure.Script = "\"<tarrowroot>scripts\\on fail.vbs\"";
    StartClient();
    Deliver(TW_STATE_FAILURE);
    ASSERT_EQ(2u, Count("RUN"));
    std::map<int32_t, std::vector<std::string>> byKind;
    for (const std::string& path : Files("RUN")) {
        CTwRunProgramNotificationRequest run;
        ASSERT_EQ(0, run.Read(path.c_str()));
        // Program and script are told apart by IsVbs, 0 and 1, because the order in which the two
        // files are found is not fixed.
        byKind[run.IsVbs] = TwSplitCommandLine(run.Program);
    }
    const std::vector<std::string> program = {"c:\\tools\\alert.exe", "Web \"x\" --force \\",
                                              "100"};
    EXPECT_EQ(program, byKind[0]);
    const std::vector<std::string> script = {m_root + "scripts\\on fail.vbs"};
    EXPECT_EQ(script, byKind[1]);
}

// The arguments the run handler starts: the request's command line split as it splits it.
TEST_F(MQClientTest, RunProgramTextIsSplitFirstAndEachValueStaysInItsArgument) {
    // A form pairs a program text with a function that says which arguments it must give for a
    // value v. That way each value can be tried in each position without writing out the
    // combinations.
    struct Form {
        const char* name;
        const char* text;
        std::function<std::vector<std::string>(const std::string&)> args;
    };
    // Only double quotes group words. In the form with single quotes these stay in the argument
    // around the value, and the blanks in the value still do not split it.
    const std::vector<Form> forms = {
        {"quoted by the administrator", "/usr/local/bin/notify \"<%EXPLANATION%>\"",
         [](const std::string& v) {
             return std::vector<std::string>{"/usr/local/bin/notify", v};
         }},
        {"alone", "/usr/local/bin/notify <%EXPLANATION%>",
         [](const std::string& v) {
             return std::vector<std::string>{"/usr/local/bin/notify", v};
         }},
        {"behind literal arguments", "/bin/logger -t tw <%EXPLANATION%>",
         [](const std::string& v) {
             return std::vector<std::string>{"/bin/logger", "-t", "tw", v};
         }},
        {"inside a quoted run with other variables",
         "/bin/notify \"--text=Check <%DISPLAYNAME%>: <%EXPLANATION%>\" <%ID%>",
         [](const std::string& v) {
             return std::vector<std::string>{"/bin/notify", "--text=Check Web: " + v, "100"};
         }},
        {"inside a word", "/bin/notify tw-<%EXPLANATION%>-end",
         [](const std::string& v) {
             return std::vector<std::string>{"/bin/notify", "tw-" + v + "-end"};
         }},
        {"program path with blanks quoted", "\"/opt/my tools/notify\" '<%EXPLANATION%>'",
         [](const std::string& v) {
             return std::vector<std::string>{"/opt/my tools/notify", "'" + v + "'"};
         }},
        {"root folder and a Windows path", "<TARROWROOT>scripts\\notify.sh <%EXPLANATION%>",
         [this](const std::string& v) {
             return std::vector<std::string>{m_root + "scripts\\notify.sh", v};
         }},
    };
    // Each value and the argument it gives; a request file stores each run of line breaks
    // as one blank.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"x\" --evil \"y", "x\" --evil \"y"},
        {"q'uote; rm -rf /", "q'uote; rm -rf /"},
        {"$(id) `id` | & > < %PATH%", "$(id) `id` | & > < %PATH%"},
        {"C:\\dir\\", "C:\\dir\\"},
        {"back\\\"slash \\\\\"", "back\\\"slash \\\\\""},
        {"two  blanks\tand a tab", "two  blanks\tand a tab"},
        {"line one\nline two\r\n\r\nline three", "line one line two line three"},
        {"\"\"", "\"\""},
        {"<%ID%> stays", "<%ID%> stays"},
        {"", ""},
    };
    m_node.Cfg.Action.RunOnFailure.ProgramEnabled = 1;
    StartClient();
    // Seven forms times ten values, each sent as a new failure. An empty value must still give an
    // argument, so the ones after it keep their places, and a value like "<%ID%> stays" is not
    // expanded a second time.
    for (const Form& form : forms) {
        for (const auto& [value, argument] : values) {
            SCOPED_TRACE(std::string(form.name) + ", value [" + value + "]");
            ClearQueue();
            m_node.Cfg.Action.RunOnFailure.Program = form.text;
            m_node.Result.Explanation = value.c_str();
            m_node.Srvc.History.State = TW_STATE_SUCCESS;
            Deliver(TW_STATE_FAILURE);
            ASSERT_EQ(1u, Count("RUN"));
            CTwRunProgramNotificationRequest run;
            ASSERT_EQ(0, run.Read(Files("RUN")[0].c_str()));
            EXPECT_EQ(form.args(argument), TwSplitCommandLine(run.Program));
            EXPECT_EQ(0, run.IsVbs);
        }
    }

    // A root folder with blanks stays inside the path it begins.
    m_context.RootFolder = "/srv/tw root/";
    // Another client is needed because the root folder is part of the context given at
    // construction. The blank in the new folder must not split the program path either.
    StartClient();
    m_node.Cfg.Action.RunOnFailure.Program = "<tarrowroot>bin/notify <%ID%>";
    m_node.Srvc.History.State = TW_STATE_SUCCESS;
    Deliver(TW_STATE_FAILURE);
    ASSERT_EQ(1u, Count("RUN"));
    CTwRunProgramNotificationRequest run;
    ASSERT_EQ(0, run.Read(Files("RUN")[0].c_str()));
    EXPECT_EQ((std::vector<std::string>{"/srv/tw root/bin/notify", "100"}),
              TwSplitCommandLine(run.Program));
}

TEST_F(MQClientTest, RestartAndRebootNeedATargetAndLookUpCredentials) {
    // Stored in capitals and looked up as "srv1", so the search for credentials ignores case. The
    // password goes into the request in its scrambled form.
    m_credentials.Add("SRV1", "admin", "SCRAMBLED");
    CTwNodeCfgActionRestart& restart = m_node.Cfg.Action.Restart;
    restart.RestartServices = 1;
    restart.Reboot = 1;
    restart.Computer = "srv1";
    restart.Services = "spooler;w3svc";
    restart.UseCredentials = 1;
    restart.CredentialsServer = "srv1";
    StartClient();
    Deliver(TW_STATE_FAILURE);
    ASSERT_EQ(1u, Count("RSTRT"));
    CTwRestartServiceNotificationRequest service;
    ASSERT_EQ(0, service.Read(Files("RSTRT")[0].c_str()));
    EXPECT_STREQ("srv1", service.Computer.c_str());
    EXPECT_STREQ("spooler;w3svc", service.ServiceList.c_str());
    EXPECT_STREQ("admin", service.Account.c_str());
    EXPECT_STREQ("SCRAMBLED", service.Password.c_str());
    ASSERT_EQ(1u, Count("RBT"));

    struct Row {
        const char* name;
        const char* computer;
        const char* services;
        size_t restarts, reboots;
    };
    // A text that is empty or begins with a blank counts as no target. A bad computer name stops
    // restart and reboot alike, a bad service list only the restart, because a reboot does not
    // need it.
    const Row rows[] = {
        {"empty computer", "", "spooler", 0, 0},
        {"computer begins with a blank", " srv1", "spooler", 0, 0},
        {"services begin with a blank", "srv1", " spooler", 0, 1},
        {"no services", "srv1", "", 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearQueue();
        restart.Computer = row.computer;
        restart.Services = row.services;
        m_node.Srvc.History.State = TW_STATE_SUCCESS;
        Deliver(TW_STATE_FAILURE);
        EXPECT_EQ(row.restarts, Count("RSTRT"));
        EXPECT_EQ(row.reboots, Count("RBT"));
    }
}

// ---- Queue limits ------------------------------------------------------------------------

TEST_F(MQClientTest, CountsCoverRequestProcessingAndResponseFiles) {
    StartClient();
    WriteFile("NET00000001.REQ", "");
    WriteFile("NET00000002.PRC", "");
    WriteFile("net00000003.RSP", "");
    WriteFile("SMS00000001.REQ", "");
    WriteFile("LOGA00000001.REQ", "");
    // The counts come from the folder and change with this call, not as files appear. The
    // lower-case "net" file belongs to NET as well, which makes 3, and the LOGA file is not taken
    // for LOGS.
    m_client->CountQueuedRequests();
    EXPECT_EQ(3, m_client->GetPendingCount(TW_REQ_NET));
    EXPECT_EQ(1, m_client->GetPendingCount(TW_REQ_SMS));
    EXPECT_EQ(0, m_client->GetPendingCount(TW_REQ_SMTP));
    EXPECT_EQ(1, m_client->GetPendingCount(TW_REQ_LOGA));
    EXPECT_EQ(0, m_client->GetPendingCount(TW_REQ_LOGS));
    // The fixture's registry file sets none of these values, so the numbers are the built-in
    // limits.
    EXPECT_EQ(1000, m_client->GetPendingLimit(TW_REQ_SMTP));
    EXPECT_EQ(5000, m_client->GetPendingLimit(TW_REQ_LOGA));
    EXPECT_EQ(500, m_client->GetPendingLimit(TW_REQ_LOGS));
}

TEST_F(MQClientTest, FullEmailQueueHoldsBackOnlyEmail) {
    ConfigureAllActions();
    StartClient();
    // Fills the e-mail queue exactly to its limit of 1000. Reaching it is enough: the next mail is
    // refused, the count stays at 1000 and the warning names that number.
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "SMTP%08X.REQ", i);
        WriteFile(name, "");
    }
    m_client->CountQueuedRequests();
    Deliver(TW_STATE_FAILURE);
    EXPECT_EQ(1000u, Count("SMTP"));
    EXPECT_TRUE(
        ActivityHas("SYSTEM WARNING: Too many (1000) outstanding e-mail requests. "
                    "Reconfigure or disable E-mail notifications."));
    for (const char* prefix : {"NET", "SMS", "PG", "MSN", "SNMP", "RSTRT", "RBT", "RUN", "LOGA"}) {
        // At least one and not exactly one, since the failure starts both a program and a script
        // and so leaves two RUN files.
        EXPECT_LE(1u, Count(prefix)) << prefix;
    }
}

TEST_F(MQClientTest, FullLogQueueHoldsSystemMessagesBackSilently) {
    ASSERT_EQ(0, reg::CreateKey(HKEY_LOCAL_MACHINE, kTwQueueKey));
    // Written before the start, and the limit is in force right after it. The test further down
    // does the same for report requests.
    ASSERT_EQ(0, reg::SetValue(HKEY_LOCAL_MACHINE, kTwQueueKey, "MaxPendingLogRequests",
                               reg::Value::Dword(2)));
    StartClient();
    EXPECT_EQ(2, m_client->GetPendingLimit(TW_REQ_LOGA));
    m_client->AddSystemMessage("SYSTEM INFO: one");  // counts lag until the next count
    EXPECT_EQ(1u, Count("LOGA"));
    // One waiting request and one claimed file make two, the limit set above, once they are
    // counted. The next system message still enters the activity list but gets no log request. A
    // warning would itself be a system message for the same full queue.
    WriteFile("LOGA00000099.PRC", "");
    m_client->CountQueuedRequests();
    const int before = CMQClient::GetActivityList().GetCount();
    m_client->AddSystemMessage("SYSTEM INFO: two");
    EXPECT_EQ(1u, Count("LOGA"));
    EXPECT_EQ(before + 1, CMQClient::GetActivityList().GetCount());  // no warning line

    // A result is held back too, and that is reported.
    Deliver(TW_STATE_FAILURE);
    EXPECT_EQ(1u, Count("LOGA"));
    EXPECT_TRUE(
        ActivityHas("SYSTEM WARNING: Too many (2) outstanding log requests. "
                    "Reconfigure or disable logging."));
}

// ---- Responses ---------------------------------------------------------------------------

TEST_F(MQClientTest, ResponsesBecomeSystemMessagesAndAreRemoved) {
    struct Row {
        const char* file;
        int32_t errorCode;
        const char* message;  // null: none
    };
    // Each kind of request picks its own numbered parameters for the message: mail uses 1 and 2, a
    // trap 3 to 6, a program 7, a restart 8 and 9, a reboot 10. An answered log request gives no
    // message, or logging would go on creating more of it.
    const Row rows[] = {
        {"SMTP00000001", 0,
         "SYSTEM ALERT: E-mail notification successfully sent, recipient(s)=[p2], subject=[p1]"},
        {"SMTP00000002", 5,
         "SYSTEM ERROR: E-mail notification failed, error=[bad], recipients=[p2], subject=[p1]"},
        {"NET00000001", 0,
         "SYSTEM ALERT: Network notification message successfully sent, recipient=[p2]"},
        {"NET00000002", -1,
         "SYSTEM ERROR: Network notification message failed, error=[bad], recipients=[p2]"},
        {"SMS00000001", 0,
         "SYSTEM ALERT: SMS notification message successfully sent, recipient=[p2]"},
        {"SMS00000002", 1,
         "SYSTEM ERROR: SMS notification message failed, error=[bad], recipients=[p2]"},
        {"PG00000001", 0, "SYSTEM ALERT: Pager notification message successfully sent, pager=[p2]"},
        {"PG00000002", 1,
         "SYSTEM ERROR: Pager notification message failed, error=[bad], pager=[p2]"},
        {"MSN00000001", 0,
         "SYSTEM ALERT: Live Messenger notification message successfully sent, recipient=[p2]"},
        {"MSN00000002", 1,
         "SYSTEM ERROR: Live Messenger message failed, error=[bad], recipients=[p2]"},
        {"SNMP00000001", 0,
         "SYSTEM ALERT: SNMP Trap notification successfully sent, agent=[p3], community=[p4], "
         "OID=[p5], value=[p6]"},
        {"SNMP00000002", 1,
         "SYSTEM ERROR: SNMP Trap notification failed, error=[bad], agent=[p3], community=[p4], "
         "OID=[p5], value=[p6]"},
        {"run00000001", 0, "SYSTEM ALERT: Program launched successfully, program=[p7]"},
        {"RUN00000002", 1, "SYSTEM WARNING: Program launch failed, error=[bad], program=[p7]"},
        {"RSTRT00000001", 0,
         "SYSTEM ALERT: Restart Service command is sent, server=[p8], services=[p9]"},
        {"RSTRT00000002", 1,
         "SYSTEM ERROR: Restart Service command failed, error=[bad], server=[p8], services=[p9]"},
        {"RBT00000001", 0,
         "SYSTEM ALERT: Reboot Server command is sent to the following computer/server: [p10]"},
        {"RBT00000002", 1,
         "SYSTEM ERROR: Reboot Server command failed, error=[bad], computer=[p10]"},
        {"LOGA00000001", 0, nullptr},
    };
    StartClient();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        ClearQueue();
        std::string content = "[Response]\nCreatorIsManager=0\n";
        // With -1 the ErrorCode line is left out altogether. The row using it expects the failure
        // message, so an answer without a code counts as failed and not as the 0 that means
        // success.
        if (row.errorCode != -1) content += "ErrorCode=" + std::to_string(row.errorCode) + "\n";
        content += "ErrorDescription=bad\n";
        for (int i = 1; i <= 10; ++i) {
            content += "Param" + std::to_string(i) + "=p" + std::to_string(i) + "\n";
        }
        WriteFile(std::string(row.file) + ".RSP", content);
        // The claim beside the answer has to disappear with it; left behind, it would still be
        // counted as an outstanding request.
        WriteFile(std::string(row.file) + ".PRC", "[Response]\n");
        const int before = CMQClient::GetActivityList().GetCount();
        m_client->ProcessResponses();
        if (row.message != nullptr) {
            EXPECT_EQ(row.message, ActivityTexts().back());
        } else {
            EXPECT_EQ(before, CMQClient::GetActivityList().GetCount());
        }
        EXPECT_TRUE(Files("", kTwResponseExtension).empty());
        EXPECT_TRUE(Files("", kTwProcessingExtension).empty());
    }
}

TEST_F(MQClientTest, ManagerResponsesStayWithTheirProcessingFile) {
    StartClient();
    // The same pair of files with CreatorIsManager=0 is reported and deleted in the test before.
    // With 1 the client leaves both in place and adds no message, so the answer remains for the
    // manager to collect.
    WriteFile("SMTP00000001.RSP", "[Response]\nCreatorIsManager=1\nErrorCode=0\n");
    WriteFile("SMTP00000001.PRC", "[Response]\n");
    const int before = CMQClient::GetActivityList().GetCount();
    m_client->ProcessResponses();
    EXPECT_EQ(before, CMQClient::GetActivityList().GetCount());
    EXPECT_EQ(1u, Files("SMTP", kTwResponseExtension).size());
    EXPECT_EQ(1u, Files("SMTP", kTwProcessingExtension).size());
}

// ---- A disk without room ----------------------------------------------------------------

// The engine's disk runs out of room on demand: while NoRoom lasts every write of the file
// layer fails with ENOSPC, as on a full file system (earlier files stay as they were). The
// fixture records the event log, standard error and the order in which request files are
// published into the queue folder.
class MQClientNoRoomTest : public MQClientTest {
protected:
    void SetUp() override {
        MQClientTest::SetUp();
        KernelRegisterEventTexts();
        // Events are collected instead of reaching the previous sink, which is kept for TearDown.
        // The function refers to the fixture, so it must be taken out again before the fixture is
        // destroyed. The mutex covers events reported from another thread.
        m_previousSink = tw::platform::SetEventSink([this](const tw::platform::EventRecord& r) {
            std::lock_guard<std::mutex> guard(m_eventsMutex);
            m_events.push_back(r);
            return 0;
        });
        WatchQueue();
        testing::internal::CaptureStderr();
        m_capturing = true;
    }
    void TearDown() override {
        // The failure of writes is switched for the whole file layer, so it is lifted before
        // anything else. The client then stops while sink and capture are still in place, and the
        // base class removes the folder last.
        tw::platform::fs::FailWrites(0, 0);
        m_client.reset();
        if (m_capturing) testing::internal::GetCapturedStderr();
        tw::platform::SetEventSink(m_previousSink);
        MQClientTest::TearDown();
    }

    void WatchQueue() {
        m_moves = std::make_unique<tw::test::FileReplacements>(m_queue);
        ASSERT_TRUE(m_moves->Watching());
    }
    // The count of -1 keeps writes failing until RoomAgain is called, however many are tried; a
    // count of 0 ends it.
    static void NoRoom() { tw::platform::fs::FailWrites(ENOSPC, -1); }
    static void RoomAgain() { tw::platform::fs::FailWrites(0, 0); }

    // The lines written to standard error since the last call.
    std::vector<std::string> TakeStderr() {
        std::vector<std::string> lines;
        // Fetching the captured text also ends the capture, so a new one is started before
        // returning. Each call thus yields only what was written since the one before.
        std::istringstream text(testing::internal::GetCapturedStderr());
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        testing::internal::CaptureStderr();
        return lines;
    }
    std::vector<tw::platform::EventRecord> Events() {
        // Returns a copy made under the lock, so the caller can go through it while further events
        // arrive.
        std::lock_guard<std::mutex> guard(m_eventsMutex);
        return m_events;
    }
    // The names published into the queue folder since the last call, in their order.
    std::vector<std::string> Published() { return m_moves->TakeOrder(); }
    std::string EntryOf(const std::string& name) const {
        CTwLogANotificationRequest request;
        // The log request class is also used to read syslog and statistics files for their entry.
        // The result of Read is not checked; a file that cannot be read shows up as a text that
        // does not match.
        request.Read(fs::JoinPath(m_queue, name).c_str());
        return request.Entry.str();
    }
    static size_t CountStarting(const std::vector<std::string>& lines, const std::string& start) {
        // rfind with position 0 can only match at the very start, which makes it a test for the
        // beginning of the line and not for a text somewhere in it.
        return static_cast<size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(start, 0) == 0; }));
    }
    size_t CountEvents(tw::platform::EventSeverity severity, const std::string& start) {
        size_t count = 0;
        for (const auto& event : Events()) {
            if (event.source == kKernelEventSource && event.severity == severity &&
                event.message.rfind(start, 0) == 0) {
                ++count;
            }
        }
        return count;
    }
    std::string ResultFile() const {
        std::ifstream file(m_ipc->GetResultFile().str());
        return std::string((std::istreambuf_iterator<char>(file)), {});
    }

private:
    std::unique_ptr<tw::test::FileReplacements> m_moves;
    std::mutex m_eventsMutex;
    std::vector<tw::platform::EventRecord> m_events;
    tw::platform::EventSink m_previousSink;
    bool m_capturing = false;
};

// Standard error puts the program's name before the message. The event log has the bare message,
// so events are searched for from "SYSTEM ERROR" on.
constexpr const char* kFullLine = "kvstwkrn: SYSTEM ERROR: No room to write the engine's files";
constexpr const char* kAgainLine = "kvstwkrn: SYSTEM INFO: The engine's files in ";

// 100 seconds of a port that goes down and up every 20 seconds on a disk without room, as the
// dispatcher drives the client (one publication per round): nothing is written meanwhile, the
// outage is said once, and once there is room every state change reaches the log, syslog and
// statistics requests, in the order the changes happened, with the actions after them.
TEST_F(MQClientNoRoomTest, StateChangesOfAnOutageAreWrittenInTheirOrderWhenRoomReturns) {
    m_log.Syslog.Enabled = 1;
    m_log.Syslog.MessageFormat = "<%DISPLAYNAME%> <%RESULT%>";
    m_node.Cfg.GraphData = 1;
    ConfigureAllActions();
    StartClient();
    // The batch stays open for the whole test, and each Publish closes one round of the
    // dispatcher. The first round sets a known result file with the node at success before the
    // room runs out.
    m_client->BeginBatch();
    Deliver(TW_STATE_SUCCESS);
    m_client->Publish();
    const std::string resultsBefore = ResultFile();
    ASSERT_NE(std::string::npos, resultsBefore.find("100=1||")) << resultsBefore;
    // Throws away the names published so far, and the next line does the same for standard error,
    // so what follows belongs to the outage alone.
    Published();
    TakeStderr();

    NoRoom();
    std::vector<int32_t> times;
    const int32_t states[] = {TW_STATE_FAILURE, TW_STATE_SUCCESS, TW_STATE_FAILURE,
                              TW_STATE_SUCCESS, TW_STATE_FAILURE};
    for (int32_t state : states) {
        Deliver(state, 1, 20000);
        times.push_back(m_node.Result.Time);
        m_client->Publish();
    }
    EXPECT_TRUE(Published().empty()) << "no room, no file";
    EXPECT_EQ(resultsBefore, ResultFile()) << "the earlier result file stays whole";
    EXPECT_TRUE(m_client->IsOutOfRoom());
    // Each of the five changes brings at least a log line, a syslog message, a report row and a
    // graph row, which is 20 requests. The notifications and actions and the outage's own line
    // come on top.
    EXPECT_GT(m_client->GetKeptCount(), 5u * 4u);
    std::vector<std::string> lines = TakeStderr();
    EXPECT_EQ(1u, CountStarting(lines, kFullLine)) << ::testing::PrintToString(lines);
    EXPECT_EQ(1u, CountStarting(lines, std::string(kFullLine) + " in " + m_root +
                                           " (No space left on device). Requests are kept in "
                                           "memory (at most 10000)"));
    EXPECT_EQ(1u, CountEvents(tw::platform::EventSeverity::Error, "SYSTEM ERROR: No room"));

    RoomAgain();
    m_clock.AdvanceMs(1000);
    m_client->Publish();
    EXPECT_EQ(0u, m_client->GetKeptCount());
    EXPECT_FALSE(m_client->IsOutOfRoom());
    // The result file holds only the latest state, so one entry with 3 is expected. The states in
    // between have to be found in the requests.
    EXPECT_NE(std::string::npos, ResultFile().find("100=3||")) << ResultFile();
    lines = TakeStderr();
    EXPECT_EQ(1u, CountStarting(lines, kAgainLine)) << ::testing::PrintToString(lines);
    EXPECT_EQ(0u, CountStarting(lines, kFullLine));
    EXPECT_EQ(1u, CountEvents(tw::platform::EventSeverity::Information, "SYSTEM INFO: The engine"));

    // The check's log lines, syslog messages and statistics rows, in the order of publication.
    std::map<std::string, std::vector<std::string>> entries;
    std::vector<std::string> kinds;
    for (const std::string& name : Published()) {
        for (const char* prefix : {"LOGA", "LOGS", "REP", "GRPH", "SMTP"}) {
            if (name.rfind(prefix, 0) == 0) {
                entries[prefix].push_back(EntryOf(name));
                kinds.push_back(prefix);
            }
        }
    }
    std::vector<std::string> checkLines;
    // The LOGA files also carry the system messages about the outage, so the lines of the check
    // are picked out by its ID and name before they are counted and compared.
    for (const std::string& entry : entries["LOGA"]) {
        if (entry.find("|100|Web|") != std::string::npos) checkLines.push_back(entry);
    }
    ASSERT_EQ(std::size(states), checkLines.size()) << ::testing::PrintToString(entries["LOGA"]);
    ASSERT_EQ(std::size(states), entries["REP"].size());
    ASSERT_EQ(std::size(states), entries["GRPH"].size());
    // Three failures and two recoveries are five transitions, each of which sends one mail.
    EXPECT_EQ(std::size(states), entries["SMTP"].size());
    for (size_t i = 0; i < std::size(states); ++i) {
        SCOPED_TRACE("change " + std::to_string(i));
        const std::string time = std::to_string(times[i]) + "|";
        EXPECT_EQ(0u, checkLines[i].rfind(time, 0)) << checkLines[i];
        EXPECT_EQ(0u, entries["REP"][i].rfind(time, 0)) << entries["REP"][i];
        EXPECT_NE(std::string::npos, entries["REP"][i].find("|" + std::to_string(states[i]) + "|"));
    }
    // The outage's own line is logged in its place, the end of it after everything kept.
    const auto& logLines = entries["LOGA"];
    // Five changes and the two lines for the start and end of the outage make seven. The first
    // change is the write that fails, so the outage's line comes directly behind it, at index 1.
    ASSERT_GE(logLines.size(), 7u);
    EXPECT_NE(std::string::npos, logLines.back().find("SYSTEM INFO: The engine"));
    EXPECT_NE(std::string::npos, logLines[1].find("SYSTEM ERROR: No room")) << logLines[1];
    EXPECT_EQ("LOGA", kinds.front());
}

// A request made while earlier ones wait never overtakes them: in a round it waits with them
// for the publication, outside a round it writes them first.
TEST_F(MQClientNoRoomTest, ALaterRequestWaitsBehindTheKeptOnes) {
    for (bool batch : {true, false}) {
        SCOPED_TRACE(batch ? "in a round" : "outside a round");
        StartClient();
        if (batch) m_client->BeginBatch();
        Published();
        NoRoom();
        m_client->AddSystemMessage("SYSTEM INFO: first");
        const size_t kept = m_client->GetKeptCount();
        EXPECT_GE(kept, 2u) << "the message and the outage's own line";
        RoomAgain();
        m_client->AddSystemMessage("SYSTEM INFO: second");
        if (batch) {
            EXPECT_TRUE(Published().empty());
            // Room is back, but inside a round only Publish writes, so the second message joins
            // the queue in memory and the count rises by exactly one.
            EXPECT_EQ(kept + 1, m_client->GetKeptCount());
            m_client->Publish();
        }
        std::vector<std::string> order;
        for (const std::string& name : Published()) {
            const std::string entry = EntryOf(name);
            for (const char* text : {"SYSTEM INFO: first", "SYSTEM ERROR: No room",
                                     "SYSTEM INFO: second", "SYSTEM INFO: The engine"}) {
                if (entry.find(text) != std::string::npos) order.push_back(text);
            }
        }
        const std::vector<std::string> expected = {"SYSTEM INFO: first", "SYSTEM ERROR: No room",
                                                   "SYSTEM INFO: second",
                                                   "SYSTEM INFO: The engine"};
        EXPECT_EQ(expected, order);
        EXPECT_EQ(0u, m_client->GetKeptCount());
        // Stops the client and empties both the queue and the record of names, so the second pass
        // does not find files of the first.
        m_client.reset();
        ClearQueue();
        Published();
    }
}

// Beyond the bound requests are dropped, and the message of the room's return counts them.
TEST_F(MQClientNoRoomTest, KeptRequestsAreBoundedAndTheDroppedCounted) {
    m_context.MaxKeptRequests = 3;
    StartClient();
    NoRoom();
    // Ten messages and the outage's own line make eleven requests for three places, which leaves
    // eight to drop.
    for (int i = 0; i < 10; ++i) m_client->AddSystemMessage("SYSTEM INFO: one of ten");
    EXPECT_EQ(3u, m_client->GetKeptCount());
    // The length of the outage is measured with the fake clock, so this step is where the "42 s"
    // in the message comes from.
    m_clock.AdvanceMs(42000);
    RoomAgain();
    m_client->AddSystemMessage("SYSTEM INFO: after");
    CKvcString expected;
    // Kept: the first two messages and the outage's line; the other eight are dropped.
    expected.FormatAny(kMQDiskWritableFormat, m_root.c_str(), 42LL, 3L, 8L, size_t{3});
    EXPECT_NE(std::string::npos,
              expected.str().find(
                  "after 42 s without room: 3 kept requests written, 8 dropped beyond the 3 kept"))
        << expected.str();
    EXPECT_TRUE(ActivityHas(expected.str())) << expected.str();
    EXPECT_EQ(1u, CountEvents(tw::platform::EventSeverity::Information, expected.str()));
}

// Kept requests wait like files in the queue: a kind's limit holds back what would exceed it,
// with the kind's warning, and the other kinds go on being kept.
TEST_F(MQClientNoRoomTest, KeptRequestsCountTowardTheirKindsLimit) {
    ASSERT_EQ(0, reg::CreateKey(HKEY_LOCAL_MACHINE, kTwQueueKey));
    ASSERT_EQ(0, reg::SetValue(HKEY_LOCAL_MACHINE, kTwQueueKey, "MaxPendingReportRequests",
                               reg::Value::Dword(2)));
    StartClient();
    NoRoom();
    const int32_t states[] = {TW_STATE_FAILURE, TW_STATE_SUCCESS, TW_STATE_FAILURE};
    // The third change would need a third report row, but two are already waiting in memory and
    // the limit is 2. It is refused with the warning, while its log line is kept, which gives 2
    // rows and 3 lines at the end.
    for (int32_t state : states) Deliver(state);
    EXPECT_TRUE(
        ActivityHas("SYSTEM WARNING: Too many (2) outstanding report requests. "
                    "Reconfigure or disable reporting using the Tallyboard."));
    RoomAgain();
    Published();
    // Outside a round any new request first writes what is waiting, so one message is enough to
    // bring the kept ones to the disk.
    m_client->AddSystemMessage("SYSTEM INFO: room");
    size_t reports = 0;
    size_t checkLines = 0;
    for (const std::string& name : Published()) {
        if (name.rfind("REP", 0) == 0) ++reports;
        if (name.rfind("LOGA", 0) == 0 && EntryOf(name).find("|100|Web|") != std::string::npos) {
            ++checkLines;
        }
    }
    EXPECT_EQ(2u, reports);
    EXPECT_EQ(std::size(states), checkLines);
}

// At the stop the kept requests get their last chance; what still finds no room is reported
// as lost.
TEST_F(MQClientNoRoomTest, TheStopWritesWhatItCanAndReportsTheLost) {
    StartClient();
    m_client->BeginBatch();
    NoRoom();
    Deliver(TW_STATE_FAILURE);
    m_client->Publish();
    RoomAgain();
    Published();
    // The batch is still open and nothing was published after the room returned. The log line can
    // only come from the stop, and no loss may be reported.
    m_client.reset();  // no publication since the room returned: the stop writes them
    size_t checkLines = 0;
    for (const std::string& name : Published()) {
        if (name.rfind("LOGA", 0) == 0 && EntryOf(name).find("|100|Web|") != std::string::npos) {
            ++checkLines;
        }
    }
    EXPECT_EQ(1u, checkLines);
    EXPECT_EQ(0u,
              CountEvents(tw::platform::EventSeverity::Error, "SYSTEM ERROR: The engine stops"));

    StartClient();
    m_client->BeginBatch();
    NoRoom();
    Deliver(TW_STATE_SUCCESS);
    m_client->Publish();
    // Read while the client still exists. The number is needed afterwards, when the loss message
    // is compared with it plus one.
    const size_t kept = m_client->GetKeptCount();
    // Drops the line about the missing room, so that only what the stop itself says is left for
    // the comparison.
    TakeStderr();
    m_client.reset();
    const std::vector<std::string> lines = TakeStderr();
    // The "service stopped" message is kept, and lost, too.
    CKvcString lost;
    lost.FormatAny(kMQRequestsLostFormat, m_root.c_str(), std::strerror(ENOSPC),
                   static_cast<long>(kept + 1), 0L, kMQMaxKeptRequests);
    EXPECT_EQ(1u, CountStarting(lines, std::string("kvstwkrn: ") + lost.str()))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(1u, CountEvents(tw::platform::EventSeverity::Error, lost.str()));
}

// The result file alone (nothing logged, no statistics) makes an outage too, and its end.
TEST_F(MQClientNoRoomTest, AResultFileWithoutRoomIsReportedAndWrittenLater) {
    m_log.Enabled = 0;
    m_report.Enabled = 0;
    StartClient();
    Deliver(TW_STATE_SUCCESS);
    NoRoom();
    Deliver(TW_STATE_FAILURE);
    EXPECT_TRUE(m_client->IsOutOfRoom());
    EXPECT_EQ(std::string::npos, ResultFile().find("100=3||"));
    EXPECT_EQ(1u, CountEvents(tw::platform::EventSeverity::Error, "SYSTEM ERROR: No room"));
    RoomAgain();
    // The state is the same as before, so there is no change to log. Writing the result file again
    // is what finds the room and ends the outage.
    Deliver(TW_STATE_FAILURE);
    EXPECT_FALSE(m_client->IsOutOfRoom());
    EXPECT_NE(std::string::npos, ResultFile().find("100=3||"));
    EXPECT_EQ(1u, CountEvents(tw::platform::EventSeverity::Information, "SYSTEM INFO: The engine"));
}

// The same on a real file system that is full: the engine's "Sys" folder on a small tmpfs
// filled up by another file, which is then removed.
TEST_F(MQClientNoRoomTest, AFullFileSystemLosesNoStateChange) {
    // The mount hides the folders that SetUp made below Sys, so they are created once more on the
    // new file system. Where mounting is not possible, for lack of rights for example, the test is
    // skipped and does not fail.
    tw::test::TmpfsMount mount(m_root + "Sys", 1);
    if (!mount.Error().empty()) GTEST_SKIP() << mount.Error();
    for (const char* folder : {"Sys/Not", "Sys/Res", "Sys/Act", "Sys/Ctrl"}) {
        sfs::create_directories(m_root + folder);
    }
    // The first watch was set on the folder that the mount now covers, so it has to be set again
    // on the new one.
    WatchQueue();
    StartClient();
    m_client->BeginBatch();
    Deliver(TW_STATE_SUCCESS);
    m_client->Publish();
    Published();

    const std::string filler = m_root + "Sys/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(64 * 1024, 'x');
        // Up to 64 blocks of 64 KiB, 4 MiB in all, are offered, and the loop ends when the file
        // system takes no more. The flush hands each block over at once; otherwise the stream
        // could hold data back and notice the full disk late.
        for (int i = 0; i < 64 && out.write(block.data(), block.size()); ++i) out.flush();
    }
    std::vector<int32_t> times;
    for (int32_t state : {TW_STATE_FAILURE, TW_STATE_SUCCESS, TW_STATE_FAILURE}) {
        Deliver(state, 1, 20000);
        times.push_back(m_node.Result.Time);
        m_client->Publish();
    }
    EXPECT_TRUE(m_client->IsOutOfRoom());
    EXPECT_TRUE(Published().empty());
    EXPECT_EQ(1u, CountStarting(TakeStderr(), kFullLine));

    ASSERT_TRUE(sfs::remove(filler));
    // No new result is delivered: publishing alone has to write what was kept and end the outage.
    m_client->Publish();
    EXPECT_FALSE(m_client->IsOutOfRoom());
    std::vector<std::string> checkLines;
    for (const std::string& name : Published()) {
        const std::string entry = EntryOf(name);
        if (name.rfind("LOGA", 0) == 0 && entry.find("|100|Web|") != std::string::npos) {
            // Only the time in front of the first "|" is kept. The three times differ, so
            // comparing them shows that each change arrived once and in its order.
            checkLines.push_back(entry.substr(0, entry.find('|')));
        }
    }
    const std::vector<std::string> expected = {std::to_string(times[0]), std::to_string(times[1]),
                                               std::to_string(times[2])};
    EXPECT_EQ(expected, checkLines);
    EXPECT_NE(std::string::npos, ResultFile().find("100=3||"));
    // The client's stop still writes below Sys, and the mount ends with this function, earlier
    // than TearDown would release the client.
    m_client.reset();  // before the file system goes
}

}  // namespace
