/*
 * Exercises the notification queue on real files: requests are filled, written into a temporary
 * engine root, read back and compared with the exact text expected. A request enters the queue as
 * a .REQ file, becomes a .PRC file when it is claimed and is answered by a .RSP file of the same
 * base name; the tests follow that path, including redial, backup copies and the clean-up at a
 * stop. The fixture gives each test built on it fresh folders and a fake clock, because file names
 * are numbered from the clock and skip names already taken. One table of cases drives the checks
 * that apply to each request kind, and the last test runs two writers, one in a forked process,
 * against a reader thread.
 */
#include "config/TwNotification.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Directory.h"

namespace {

namespace fs = tw::platform::fs;
using tw::platform::FakeClock;

// A path that cannot be opened gives an empty string, just like an empty file. Comparing the
// result with non-empty text therefore also proves that the file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An existing file is emptied first. The temporary stream closes at the end of the statement, so
// the text has left its buffer before the next line of a test reads the file.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// lstat looks at the link itself, so a symbolic link counts as existing even when its target does
// not.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Follows symbolic links. The mask 07777 keeps the set-group-ID bit, which the queue folder test
// needs: with 0777 a mode of 02770 would read as 0770. A missing path gives 0, which looks the
// same as a file without permissions.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Tests take an empty result to mean an empty folder. That relies on ListDir leaving out "." and
// ".." while still reporting other names that begin with a dot, since a leftover temporary file
// would show up that way. The result of ListDir is not checked here.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<fs::DirEntry> entries;
    fs::ListDir(folder, entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. For "a@LOGS@b" and "/x/" the match is at 1, the text becomes "a/x/b" and the
// search resumes at 4. The searched text must not be empty, because an empty one matches at each
// position and the loop would not end.
std::string Replace(std::string text, const std::string& find, const std::string& with) {
    for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, at)) {
        text.replace(at, find.size(), with);
        at += with.size();
    }
    return text;
}

// An engine root with its queue and Logs folders; the debug folder points into it and does
// not exist unless a test makes it.
class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/tw-notification-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The root and the Logs path end in a slash, the queue and debug paths do not. Tests join
        // names to them on that basis, and the root is compared with its slash in the log file
        // test.
        m_root = std::string(pattern) + "/";
        ASSERT_EQ(mkdir((m_root + "Sys").c_str(), 0700), 0);
        m_queue = m_root + "Sys/Not";
        // The queue folder is made by the function under test instead of a plain mkdir, so the
        // permission checks further down look at the mode that function really sets.
        ASSERT_EQ(TwCreateQueueFolder(m_queue.c_str()), 0);
        ASSERT_EQ(mkdir((m_root + "Logs").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((m_root + "out").c_str(), 0700), 0);
        m_logs = m_root + "Logs/";
        m_debug = m_root + "kvdebug";
        // The value is copied into a string before setenv runs, because changing the environment
        // may invalidate the pointer that getenv returned.
        const char* old = std::getenv("TARROWIND_DEBUGDIR");
        m_hadDebugDir = old != nullptr;
        if (old) m_oldDebugDir = old;
        setenv("TARROWIND_DEBUGDIR", m_debug.c_str(), 1);
    }
    void TearDown() override {
        // A variable that was not set before has to be removed again. Setting it to an empty
        // string would leave a different environment for the tests that run later in this process.
        if (m_hadDebugDir) {
            setenv("TARROWIND_DEBUGDIR", m_oldDebugDir.c_str(), 1);
        } else {
            unsetenv("TARROWIND_DEBUGDIR");
        }
        std::error_code ignored;
        // GoogleTest calls TearDown even after a fatal failure in SetUp, when the root may still
        // be empty and there is no folder to remove.
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }
    std::string Queued(const std::string& name) const { return m_queue + "/" + name; }

    std::string m_root;
    std::string m_queue;
    std::string m_logs;
    std::string m_debug;
    std::string m_oldDebugDir;
    bool m_hadDebugDir = false;
    FakeClock m_clock{1000};  // below 32,768: names start at 000003E8 without a random offset
};

// ---- Golden files of every kind -------------------------------------------------------------

struct KindCase {
    // A case hides its request class behind two std::function members, so one loop can handle
    // classes that share no common fields. The name only labels failures through SCOPED_TRACE.
    const char* name;
    const char* fileName;  // of the first request written at the fake time
    // Fills an object with distinct values and writes it into the folder; returns Write's
    // result and the object's request path.
    std::function<int(const std::string& folder, const std::string& logs, FakeClock& clock,
                      std::string& path)>
        writeFilled;
    // Reads a file into a fresh object and writes it with bNew 0 to another path.
    std::function<int(const std::string& from, const std::string& to)> readAndRewrite;
    std::string golden;    // "@LOGS@" stands for the Logs folder
    std::string defaults;  // what a file without any of the keys reads as
};

// Builds the table row for one request class. The class is known only inside the two lambdas, and
// the fill function is copied into the first one because the row outlives this call. To add a
// kind, supply its fill function, its golden text and the text its defaults produce.
template <class T>
KindCase MakeCase(const char* name, const char* fileName,
                  std::function<int(T&, const std::string& folder, const std::string& logs)> fill,
                  std::string golden, std::string defaults) {
    KindCase c;
    c.name = name;
    c.fileName = fileName;
    c.writeFilled = [fill](const std::string& folder, const std::string& logs, FakeClock& clock,
                           std::string& path) {
        T request;
        // The clock has to be set before the fill function runs, because that function also writes
        // the request and the write takes the number in the file name from the clock.
        request.SetClock(&clock);
        const int rc = fill(request, folder, logs);
        // The path is taken after the write, since the request gets its file names there. After a
        // failed write the caller sees the wrong result code before it uses the path.
        path = request.GetRequestFile().str();
        return rc;
    };
    // The class starts from a fresh object, so a value in the second file can only come from the
    // first file or from the defaults of Read. With 0 as the second argument, Write takes the path
    // as the file itself and not as a folder to make a name in. A failed read gives -1, which no
    // caller mistakes for the 1 of a successful write.
    c.readAndRewrite = [](const std::string& from, const std::string& to) {
        T request;
        if (request.Read(from.c_str()) != 0) return -1;
        return request.Write(to.c_str(), 0);
    };
    c.golden = std::move(golden);
    c.defaults = std::move(defaults);
    return c;
}

// The golden texts are compared as whole strings, so they fix the order of the keys as well as
// their values. A new key in a request class needs its place in both texts of its row and a value
// in the fill function that differs from its default.
std::vector<KindCase> KindCases() {
    std::vector<KindCase> cases;
    cases.push_back(MakeCase<CTwSmtpNotificationRequest>(
        "SMTP", "SMTP000003E8.REQ",
        [](CTwSmtpNotificationRequest& r, const std::string& folder, const std::string& logs) {
            r.CreatorIsManager = 1;
            r.Enabled = 1;
            r.MailServer1 = "smtp1.example.test";
            r.MailSecure1 = 1;
            r.MailServerPort1 = 465;
            r.MailServerLogin1 = "alerts";
            r.MailServerEPassword1 = "E1A2B3";
            r.SenderName1 = "Tarrowind One";
            r.SenderAddress1 = "one@example.test";
            r.MailServer2 = "smtp2.example.test";
            r.MailSecure2 = 1;
            r.MailServerPort2 = 587;
            r.MailServerLogin2 = "backup";
            r.MailServerEPassword2 = "F4E5D6";
            r.SenderName2 = "Tarrowind Two";
            r.SenderAddress2 = "two@example.test";
            r.RecipientAddressList = "a@example.test;b@example.test";
            r.Subject = "Check failed";
            r.CharSet = 3;
            r.Message = "Line 1\r\nLine 2";
            r.RTF = 1;
            // The path has to lie inside the Logs folder of this root. A reader empties any other
            // path, and the rewritten copy would then lack the value.
            r.LogFile = (logs + "smtp.log").c_str();
            return r.Write(folder.c_str(), 1);
        },
        "[Request]\nCreatorIsManager=1\nEnabled=1\nMailServer1=smtp1.example.test\n"
        "MailSecure1=1\nMailServerPort1=465\nMailServerLogin1=alerts\n"
        "MailServerEPassword1=E1A2B3\nSenderName1=Tarrowind One\n"
        "SenderAddress1=one@example.test\nMailServer2=smtp2.example.test\nMailSecure2=1\n"
        "MailServerPort2=587\nMailServerLogin2=backup\nMailServerEPassword2=F4E5D6\n"
        "SenderName2=Tarrowind Two\nSenderAddress2=two@example.test\n"
        "RecipientAddressList=a@example.test;b@example.test\nSubject=Check failed\n"
        "CharSet=3\nMessage=Line 1||Line 2\nRTF=1\nLogFile=@LOGS@smtp.log\n",
        "[Request]\nCreatorIsManager=0\nEnabled=0\nMailServer1=\nMailSecure1=0\n"
        "MailServerPort1=25\nMailServerLogin1=\nMailServerEPassword1=\nSenderName1=\n"
        "SenderAddress1=\nMailServer2=\nMailSecure2=0\nMailServerPort2=25\n"
        "MailServerLogin2=\nMailServerEPassword2=\nSenderName2=\nSenderAddress2=\n"
        "RecipientAddressList=\nSubject=\nCharSet=0\nMessage=\nRTF=0\nLogFile=\n"));
    cases.push_back(MakeCase<CTwNetworkNotificationRequest>(
        "NET", "NET000003E8.REQ",
        [](CTwNetworkNotificationRequest& r, const std::string& folder, const std::string& logs) {
            r.CreatorIsManager = 1;
            r.Enabled = 1;
            r.RecipientAddress = "OPS-DESK";
            r.Message = "Disk full";
            r.LogFile = (logs + "net.log").c_str();
            return r.Write(folder.c_str(), 1);
        },
        "[Request]\nCreatorIsManager=1\nEnabled=1\nRecipientAddress=OPS-DESK\n"
        "Message=Disk full\nLogFile=@LOGS@net.log\n",
        "[Request]\nCreatorIsManager=0\nEnabled=0\nRecipientAddress=\nMessage=\nLogFile=\n"));
    cases.push_back(MakeCase<CTwSmsNotificationRequest>(
        "SMS", "SMS000003E8.REQ",
        [](CTwSmsNotificationRequest& r, const std::string& folder, const std::string& logs) {
            r.CreatorIsManager = 1;
            r.Enabled = 1;
            r.RecipientAddressList = "+491701;+491702";
            r.Message = "Ping failed";
            r.LogFile = (logs + "sms.log").c_str();
            // Both this key and SmsServerChannel read as 1 when they are missing, so the values 2
            // and 4 show that they really went through the file.
            r.SmsProtocol = 2;
            r.GsmHasPinCode = 1;
            r.GsmPinCode = "1234";
            r.GsmDevice = "/dev/ttyUSB0";
            r.GsmDeviceSpeed = 115200;
            r.GsmDeviceFlowControl = 2;
            r.GsmInitString = "AT&F";
            r.HttpProviderUrl = "https://sms.example.test/send?to=<%NUMBER%>";
            r.HttpProviderSuccessResponse = "OK*";
            r.HttpSender = "Tarrowind";
            r.HttpAdvWebAccount = "webuser";
            r.HttpAdvWebEPassword = "A0B1";
            r.HttpAdvProxyServer = "proxy.example.test:3128";
            r.HttpAdvProxyAccount = "proxyuser";
            r.HttpAdvProxyEPassword = "C2D3";
            r.SmsServerChannel = 4;
            return r.Write(folder.c_str(), 1);
        },
        "[Request]\nCreatorIsManager=1\nEnabled=1\nRecipientAddressList=+491701;+491702\n"
        "Message=Ping failed\nLogFile=@LOGS@sms.log\nSmsProtocol=2\nGsmHasPinCode=1\n"
        "GsmPinCode=1234\nGsmDevice=/dev/ttyUSB0\nGsmDeviceSpeed=115200\n"
        "GsmDeviceFlowControl=2\nGsmInitString=AT&F\n"
        "HttpProviderUrl=https://sms.example.test/send?to=<%NUMBER%>\n"
        "HttpProviderSuccessResponse=OK*\nHttpSender=Tarrowind\nHttpAdvWebAccount=webuser\n"
        "HttpAdvWebEPassword=A0B1\nHttpAdvProxyServer=proxy.example.test:3128\n"
        "HttpAdvProxyAccount=proxyuser\nHttpAdvProxyEPassword=C2D3\nSmsServerChannel=4\n",
        "[Request]\nCreatorIsManager=0\nEnabled=0\nRecipientAddressList=\nMessage=\nLogFile=\n"
        "SmsProtocol=1\nGsmHasPinCode=0\nGsmPinCode=\nGsmDevice=\nGsmDeviceSpeed=0\n"
        "GsmDeviceFlowControl=0\nGsmInitString=\nHttpProviderUrl=\n"
        "HttpProviderSuccessResponse=\nHttpSender=\nHttpAdvWebAccount=\nHttpAdvWebEPassword=\n"
        "HttpAdvProxyServer=\nHttpAdvProxyAccount=\nHttpAdvProxyEPassword=\n"
        "SmsServerChannel=1\n"));
    cases.push_back(MakeCase<CTwPagerNotificationRequest>(
        "PG", "PG000003E8.REQ",
        [](CTwPagerNotificationRequest& r, const std::string& folder, const std::string& logs) {
            r.CreatorIsManager = 1;
            r.Enabled = 1;
            r.RecipientAddressList = "5551234";
            r.LogFile = (logs + "pager.log").c_str();
            r.PagerProtocol = 1;
            r.SnppServer = "snpp.example.test";
            r.SnppPort = 444;
            r.SnppPassword = "9F8E";
            r.SnppTimeOut = 30;
            r.Message = "Router down";
            r.DtmfDevice = "/dev/ttyS1";
            r.DtmfDeviceSpeed = 9600;
            r.DtmfDeviceFlowControl = 1;
            r.DtmfDeviceInitString = "ATZ";
            // A missing key reads as 1 here, so 0 is the value that proves the key was written and
            // read. The redial count works the same way: 3 cannot be mistaken for its default of
            // -2.
            r.DtmfDialPulse = 0;
            r.DtmfRedialsLeft = 3;
            return r.Write(folder.c_str(), 1);
        },
        "[Request]\nCreatorIsManager=1\nEnabled=1\nRecipientAddressList=5551234\n"
        "LogFile=@LOGS@pager.log\nPagerProtocol=1\nSnppServer=snpp.example.test\nSnppPort=444\n"
        "SnppPassword=9F8E\nSnppTimeOut=30\nMessage=Router down\nDtmfDevice=/dev/ttyS1\n"
        "DtmfDeviceSpeed=9600\nDtmfDeviceFlowControl=1\nDtmfDeviceInitString=ATZ\n"
        "DtmfDialPulse=0\nDtmfRedialsLeft=3\n",
        "[Request]\nCreatorIsManager=0\nEnabled=0\nRecipientAddressList=\nLogFile=\n"
        "PagerProtocol=0\nSnppServer=\nSnppPort=0\nSnppPassword=\nSnppTimeOut=0\nMessage=\n"
        "DtmfDevice=\nDtmfDeviceSpeed=0\nDtmfDeviceFlowControl=0\nDtmfDeviceInitString=\n"
        "DtmfDialPulse=1\nDtmfRedialsLeft=-2\n"));
    cases.push_back(MakeCase<CTwMsnNotificationRequest>(
        "MSN", "MSN000003E8.REQ",
        [](CTwMsnNotificationRequest& r, const std::string& folder, const std::string& logs) {
            r.CreatorIsManager = 1;
            r.Enabled = 1;
            r.RecipientAddressList = "ops@im.example.test";
            r.Message = "Queue stuck";
            r.LogFile = (logs + "im.log").c_str();
            r.MsnServer = "im.example.test";
            r.MsnServerPort = 5222;
            r.MsnAccount = "monitor@im.example.test";
            r.MsnPassword = "7C6B";
            r.MsnDisplayName = "Monitor";
            return r.Write(folder.c_str(), 1);
        },
        "[Request]\nCreatorIsManager=1\nEnabled=1\nRecipientAddressList=ops@im.example.test\n"
        "Message=Queue stuck\nLogFile=@LOGS@im.log\nMsnServer=im.example.test\n"
        "MsnServerPort=5222\nMsnAccount=monitor@im.example.test\nMsnPassword=7C6B\n"
        "MsnDisplayName=Monitor\n",
        "[Request]\nCreatorIsManager=0\nEnabled=0\nRecipientAddressList=\nMessage=\nLogFile=\n"
        "MsnServer=\nMsnServerPort=0\nMsnAccount=\nMsnPassword=\nMsnDisplayName=\n"));
    cases.push_back(MakeCase<CTwSnmpNotificationRequest>(
        "SNMP", "SNMP000003E8.REQ",
        [](CTwSnmpNotificationRequest& r, const std::string& folder, const std::string& logs) {
            r.CreatorIsManager = 1;
            r.Enabled = 1;
            r.Agent = "nms.example.test:1162";
            r.Community = "private";
            r.OID = "1.3.6.1.4.1.99999.1";
            r.OIDValue = "Check 7 failed";
            // Missing keys read as 8 for OIDType and 2 for ProtocolVersion, so 4 and 1 are told
            // apart from the defaults.
            r.OIDType = 4;
            r.ProtocolVersion = 1;
            r.GenericTrap = 6;
            r.LogFile = (logs + "snmp.log").c_str();
            return r.Write(folder.c_str(), 1);
        },
        "[Request]\nCreatorIsManager=1\nEnabled=1\nAgent=nms.example.test:1162\n"
        "Community=private\nOID=1.3.6.1.4.1.99999.1\nOIDValue=Check 7 failed\nOIDType=4\n"
        "ProtocolVersion=1\nGenericTrap=6\nLogFile=@LOGS@snmp.log\n",
        "[Request]\nCreatorIsManager=0\nEnabled=0\nAgent=\nCommunity=\nOID=\nOIDValue=\n"
        "OIDType=8\nProtocolVersion=2\nGenericTrap=0\nLogFile=\n"));
    cases.push_back(MakeCase<CTwRunProgramNotificationRequest>(
        "RUN", "RUN000003E8.REQ",
        [](CTwRunProgramNotificationRequest& r, const std::string& folder, const std::string&) {
            r.CreatorIsManager = 1;  // this kind has no such key
            r.Program = "/usr/local/bin/notify --check 7";
            r.IsVbs = 1;
            return r.Write(folder.c_str(), 1);
        },
        "[Request]\nProgram=/usr/local/bin/notify --check 7\nIsVbs=1\n",
        "[Request]\nProgram=\nIsVbs=0\n"));
    cases.push_back(MakeCase<CTwRestartServiceNotificationRequest>(
        "RSTRT", "RSTRT000003E8.REQ",
        [](CTwRestartServiceNotificationRequest& r, const std::string& folder, const std::string&) {
            r.CreatorIsManager = 1;
            r.Computer = "srv01";
            r.ServiceList = "nginx;postgresql";
            r.Account = "admin";
            r.Password = "0A1B2C";
            return r.Write(folder.c_str(), 1);
        },
        "[Request]\nCreatorIsManager=1\nComputer=srv01\nServiceList=nginx;postgresql\n"
        "Account=admin\nPassword=0A1B2C\n",
        "[Request]\nCreatorIsManager=0\nComputer=\nServiceList=\nAccount=\nPassword=\n"));
    cases.push_back(MakeCase<CTwRestartComputerNotificationRequest>(
        "RBT", "RBT000003E8.REQ",
        [](CTwRestartComputerNotificationRequest& r, const std::string& folder,
           const std::string&) {
            r.CreatorIsManager = 1;
            r.Computer = "srv02";
            r.Account = "root";
            r.Password = "3D4E5F";
            return r.Write(folder.c_str(), 1);
        },
        "[Request]\nCreatorIsManager=1\nComputer=srv02\nAccount=root\nPassword=3D4E5F\n",
        "[Request]\nCreatorIsManager=0\nComputer=\nAccount=\nPassword=\n"));
    cases.push_back(MakeCase<CTwLogANotificationRequest>(
        "LOGA", "LOGA000003E8.REQ",
        [](CTwLogANotificationRequest& r, const std::string& folder, const std::string&) {
            // FormatEntry builds the entry and writes the file in one call, so no separate Write
            // follows. The check type 33 is followed by its text "HTTP/HTTPs" and the status 3 by
            // "Failure", which makes ten fields from the eight values passed in.
            return r.FormatEntry(folder.c_str(), 1700000000, "2023-11-14 22:13:20", 42, "Web shop",
                                 33, 3, "503", "Service unavailable", 1);
        },
        "[Request]\nCreatorIsManager=0\nEntry=1700000000|2023-11-14 22:13:20|42|Web shop|33|"
        "HTTP/HTTPs|3|Failure|503|Service unavailable\n",
        "[Request]\nCreatorIsManager=0\nEntry=\n"));
    cases.push_back(MakeCase<CTwLogSNotificationRequest>(
        "LOGS", "LOGS000003E8.REQ",
        [](CTwLogSNotificationRequest& r, const std::string& folder, const std::string&) {
            r.CreatorIsManager = 1;
            r.Entry = "<11>Web shop: Failure";
            return r.Write(folder.c_str(), 1);
        },
        "[Request]\nCreatorIsManager=1\nEntry=<11>Web shop: Failure\n",
        "[Request]\nCreatorIsManager=0\nEntry=\n"));
    cases.push_back(MakeCase<CTwStatsReportNotificationRequest>(
        "REP", "REP000003E8.REQ",
        [](CTwStatsReportNotificationRequest& r, const std::string& folder, const std::string&) {
            // Unlike the log entry, a statistics entry keeps the type 33 and the status 1 as bare
            // numbers without a text beside them, which leaves eight fields.
            return r.FormatStatsEntry(folder.c_str(), 1700000000, "2023-11-14 22:13:20", 42,
                                      "Web shop", 33, 1, "120 ms", "OK", 1);
        },
        "[Request]\nCreatorIsManager=0\nEntry=1700000000|2023-11-14 22:13:20|42|Web shop|33|1|"
        "120 ms|OK\n",
        "[Request]\nCreatorIsManager=0\nEntry=\n"));
    cases.push_back(MakeCase<CTwStatsGraphNotificationRequest>(
        "GRPH", "GRPH000003E8.REQ",
        [](CTwStatsGraphNotificationRequest& r, const std::string& folder, const std::string&) {
            // The empty value keeps its place, so the entry contains "2||Timeout". Two bars mean a
            // line break only in Message; if Entry were treated alike, the rewritten copy would
            // differ from the golden text.
            return r.FormatStatsEntry(folder.c_str(), 1700000001, "2023-11-14 22:13:21", 43, "Mail",
                                      32, 2, "", "Timeout", 1);
        },
        "[Request]\nCreatorIsManager=0\nEntry=1700000001|2023-11-14 22:13:21|43|Mail|32|2||"
        "Timeout\n",
        "[Request]\nCreatorIsManager=0\nEntry=\n"));
    return cases;
}

TEST_F(NotificationTest, EveryKindWritesItsGoldenFileAndReadsItBack) {
    const std::vector<KindCase> cases = KindCases();
    // Ties the table to the list of request types: a type added without a row here fails at once
    // instead of going untested.
    ASSERT_EQ(cases.size(), kTwRequestTypes.size());
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        // The kinds share one folder and one fake time, yet each expects the number 000003E8.
        // Names clash only within a prefix, so the earlier kinds do not push the later ones on.
        ASSERT_EQ(c.writeFilled(m_queue, m_logs, m_clock, path), 1);
        EXPECT_EQ(path, Queued(c.fileName));
        const std::string golden = Replace(c.golden, "@LOGS@", m_logs);
        EXPECT_EQ(ReadFile(path), golden);
        EXPECT_EQ(ModeOf(path), 0600u);

        // Every key survives a read and a second write unchanged.
        const std::string copy = m_root + "out/" + c.fileName;
        // The first file is read from the queue folder, whose path leads to the engine root and so
        // to the Logs folder that LogFile is checked against. The copy goes elsewhere so that it
        // cannot replace the file it is compared with.
        ASSERT_EQ(c.readAndRewrite(path, copy), 1);
        EXPECT_EQ(ReadFile(copy), golden);
    }
}

TEST_F(NotificationTest, EveryKindReadsItsDefaultsFromAFileWithoutItsKeys) {
    for (const KindCase& c : KindCases()) {
        SCOPED_TRACE(c.name);
        const std::string empty = Queued(c.fileName);
        // The section exists but holds only a foreign key, so each known key is absent rather than
        // present and empty. Writing the object again makes the values that Read filled in visible
        // as text.
        WriteFile(empty, "[Request]\nUnrelated=1\n");
        const std::string copy = m_root + "out/" + c.fileName;
        ASSERT_EQ(c.readAndRewrite(empty, copy), 1);
        EXPECT_EQ(ReadFile(copy), c.defaults);
    }
}

TEST_F(NotificationTest, ConstructorsStartEveryFieldAtZeroAndEmpty) {
    CTwPagerNotificationRequest pager;
    // The constructor and Read use different defaults: a new pager request has 0 here, while one
    // read from a file without the keys has -2 redials left and DtmfDialPulse 1. Code that fills a
    // request by hand must set such fields itself.
    EXPECT_EQ(pager.DtmfRedialsLeft, 0);
    EXPECT_EQ(pager.DtmfDialPulse, 0);
    EXPECT_EQ(pager.GetType(), TW_REQ_PAGER);
    CTwSmsNotificationRequest sms;
    EXPECT_EQ(sms.SmsProtocol, 0);
    EXPECT_TRUE(sms.HttpProviderUrl.IsEmpty());
    CTwNotificationResponse response;
    // The response is the exception to starting at zero, because 0 is a code that a response can
    // carry. With -1 an unset code stays distinguishable.
    EXPECT_EQ(response.ErrorCode, -1);
    EXPECT_EQ(CTwStatsGraphNotificationRequest().GetType(), TW_REQ_GRAPH);
    EXPECT_EQ(CTwLogSNotificationRequest().GetType(), TW_REQ_LOGS);
}

// ---- File names ----------------------------------------------------------------------------

TEST_F(NotificationTest, NamesFollowTheClockAndSkipEveryTakenBaseName) {
    CTwNetworkNotificationRequest first;
    first.SetClock(&m_clock);
    ASSERT_EQ(first.Write(m_queue.c_str(), 1), 1);
    CTwNetworkNotificationRequest second;
    second.SetClock(&m_clock);
    ASSERT_EQ(second.Write(m_queue.c_str(), 1), 1);
    // The clock stands at 1000, which is 3E8 in hexadecimal. The second request finds that base
    // name taken and moves on to 3E9. The three paths of one request differ only in their
    // extension.
    EXPECT_EQ(first.GetRequestFile().str(), Queued("NET000003E8.REQ"));
    EXPECT_EQ(first.GetProcessingFile().str(), Queued("NET000003E8.PRC"));
    EXPECT_EQ(first.GetResponseFile().str(), Queued("NET000003E8.RSP"));
    EXPECT_EQ(second.GetRequestFile().str(), Queued("NET000003E9.REQ"));

    // A response still waiting for its reader keeps its base name from a new request.
    WriteFile(Queued("NET000003EA.RSP"), "[Response]\nErrorCode=0\n");
    WriteFile(Queued("NET000003EB.PRC"), "[Response]\nErrorCode=0\n");
    CTwNetworkNotificationRequest third;
    third.SetClock(&m_clock);
    CKvcString name;
    // Asking for a name does not reserve it: the write below gets the same number because nothing
    // has been created in between. The numbers 3E8 and 3E9 are taken by requests, 3EA by a
    // response and 3EB by a processing file, which leaves 3EC.
    third.MakeNewFileName(TW_REQ_NET, m_queue.c_str(), name);
    EXPECT_EQ(name.str(), Queued("NET000003EC.REQ"));
    ASSERT_EQ(third.Write(m_queue.c_str(), 1), 1);
    EXPECT_EQ(third.GetRequestFile().str(), Queued("NET000003EC.REQ"));
    EXPECT_EQ(ReadFile(Queued("NET000003EA.RSP")), "[Response]\nErrorCode=0\n");

    // A real clock: the number lies at most 32,767 below now.
    CTwNetworkNotificationRequest timed;
    const auto before = static_cast<uint32_t>(time(nullptr));
    timed.MakeNewFileName(TW_REQ_NET, m_queue.c_str(), name);
    // Skips the folder and the three letters of the prefix, then takes the eight hexadecimal
    // digits before the extension.
    const std::string digits = name.str().substr(Queued("NET").size(), 8);
    const auto n = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    // The window also reaches 1000 above the time taken before the call, which leaves room for a
    // clock that moves on and for names that are already taken.
    EXPECT_LE(n, before + 1000u);
    EXPECT_GE(n, before - 32767u);
}

TEST_F(NotificationTest, NoNameWhenTheFolderIsEmptyOrEveryCandidateIsTaken) {
    CTwSnmpNotificationRequest request;
    request.SetClock(&m_clock);
    // An empty folder path is refused before any name is set, so the object does not point at a
    // file that was never written.
    EXPECT_EQ(request.Write("", 1), 0);
    EXPECT_TRUE(request.GetRequestFile().IsEmpty());

    // Takes each number that a single search tries, beginning with the one the clock gives. The
    // search then has to give up and return an empty name instead of handing out one that exists.
    for (uint32_t n = 1000; n < 1000 + kTwRequestNameTries; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "SNMP%08X.REQ", n);
        WriteFile(Queued(name), "");
    }
    CKvcString name;
    EXPECT_TRUE(request.MakeNewFileName(TW_REQ_SNMP, m_queue.c_str(), name).IsEmpty());
    EXPECT_EQ(request.Write(m_queue.c_str(), 1), 0);
    EXPECT_TRUE(request.GetRequestFile().IsEmpty());
    // The other names in the folder are the planted requests, so a name that starts with a dot can
    // only come from the failed write.
    for (const std::string& entry : Names(m_queue)) {
        EXPECT_NE(entry[0], '.') << "temporary file left: " << entry;
    }
}

// A request that finds no room on the disk says so and leaves no file, not even its temporary
// one; a copy kept without its buffer writes the same file once there is room.
TEST_F(NotificationTest, AWriteWithoutRoomSaysSoAndAKeptCopyWritesTheSameFileLater) {
    CTwSmtpNotificationRequest request;
    request.SetClock(&m_clock);
    request.Enabled = 1;
    request.RecipientAddressList = "ops@test";
    request.Subject = "Web is down";
    request.Message = "first line\r\nsecond line";
    // Makes the next write fail with ENOSPC once. The limit of one matters, as the writes below
    // must succeed without a further call.
    tw::platform::fs::FailWrites(ENOSPC, 1);
    EXPECT_EQ(request.Write(m_queue.c_str(), 1), 0);
    EXPECT_EQ(ENOSPC, request.GetWriteError());
    EXPECT_TRUE(Names(m_queue).empty()) << "no request and no temporary file";

    // The copy is made after the failed write, so it starts out from a request with an error
    // recorded. Its successful write has to bring that error back to 0.
    CTwSmtpNotificationRequest kept(request);
    kept.ReleaseBuffer();
    ASSERT_EQ(kept.Write(m_queue.c_str(), 1), 1);
    EXPECT_EQ(0, kept.GetWriteError());
    // The original can be written again as well. Both requests are in the queue by then, so their
    // contents are compared and not their names.
    ASSERT_EQ(request.Write(m_queue.c_str(), 1), 1);
    EXPECT_EQ(ReadFile(request.GetRequestFile().str()), ReadFile(kept.GetRequestFile().str()));
    CTwSmtpNotificationRequest back;
    back.Read(kept.GetRequestFile().c_str());
    EXPECT_STREQ("first line\r\nsecond line", back.Message.c_str());
    EXPECT_STREQ("ops@test", back.RecipientAddressList.c_str());
}

TEST_F(NotificationTest, BurstOfRequestsInOneSecondLosesNone) {
    // The first results of a large tree, or its stop: more requests of one kind within one
    // second than one name search tries candidates. Each name follows the writer's previous
    // one instead of searching through them all again.
    constexpr int kRequests = kTwRequestNameTries + 201;
    // A set drops duplicates, so a name that was given twice makes it smaller than the number of
    // requests.
    std::set<std::string> names;
    int written = 0;
    for (int i = 0; i < kRequests; ++i) {
        // The object is new in each round. What is known about the previous name therefore has to
        // be kept outside the request, or the search would start at 000003E8 again and run out of
        // tries.
        CTwNetworkNotificationRequest request;
        request.SetClock(&m_clock);
        written += request.Write(m_queue.c_str(), 1);
        names.insert(request.GetRequestFile().str());
    }
    // The three counts catch different losses: a write that reports failure, a name given twice,
    // and a file that was replaced or a temporary file left over. The last check shows that the
    // series starts at the number of the clock.
    EXPECT_EQ(kRequests, written);
    EXPECT_EQ(static_cast<size_t>(kRequests), names.size());
    EXPECT_EQ(static_cast<size_t>(kRequests), Names(m_queue).size());
    EXPECT_EQ(1u, names.count(Queued("NET000003E8.REQ")));
}

TEST_F(NotificationTest, NamesFollowTheWriteOrderOfEachKind) {
    // The real clock: requests written in a row are named in that order, also within one
    // second and across a clock that steps back.
    struct Written {
        std::string prefix;
        uint32_t number;
    };
    // The digits begin after the last slash and the prefix: for a path ending in
    // "/SMTP000003E8.REQ" the eight characters behind "SMTP" give 1000.
    const auto numberOf = [](const CTwNotificationRequest& request, const char* prefix) {
        const std::string name = request.GetRequestFile().str();
        const size_t at = name.rfind('/') + 1 + std::strlen(prefix);
        return static_cast<uint32_t>(std::stoul(name.substr(at, 8), nullptr, 16));
    };
    std::vector<Written> written;
    for (int i = 0; i < 6; ++i) {
        CTwSmtpNotificationRequest mail;
        mail.Subject = ("failure " + std::to_string(i)).c_str();
        ASSERT_EQ(mail.Write(m_queue.c_str(), 1), 1);
        written.push_back({"SMTP", numberOf(mail, "SMTP")});
        CTwLogANotificationRequest line;
        ASSERT_EQ(line.FormatSystemEntry(m_queue.c_str(), i, "time", "message", 1), 1);
        written.push_back({"LOGA", numberOf(line, "LOGA")});
    }
    // Order is promised only within one kind, so the mixed list is split by prefix before
    // neighbours are compared. The comparison is strict, since equal numbers would mean that one
    // name was given twice.
    for (const char* prefix : {"SMTP", "LOGA"}) {
        SCOPED_TRACE(prefix);
        std::vector<uint32_t> numbers;
        for (const Written& w : written) {
            if (w.prefix == prefix) numbers.push_back(w.number);
        }
        for (size_t i = 1; i < numbers.size(); ++i) {
            EXPECT_LT(numbers[i - 1], numbers[i]) << "request " << i;
        }
    }

    // Two requests of one kind within one second of today's clock get consecutive numbers.
    FakeClock today(1800000000);
    // 1800000000 is 6B49D200 in hexadecimal, so the first request carries exactly the time of the
    // clock and the second one the next number.
    CTwNetworkNotificationRequest first;
    first.SetClock(&today);
    ASSERT_EQ(first.Write(m_queue.c_str(), 1), 1);
    CTwNetworkNotificationRequest second;
    second.SetClock(&today);
    ASSERT_EQ(second.Write(m_queue.c_str(), 1), 1);
    EXPECT_EQ(first.GetRequestFile().str(), Queued("NET6B49D200.REQ"));
    EXPECT_EQ(second.GetRequestFile().str(), Queued("NET6B49D201.REQ"));
    // The clock steps back an hour: the next name still comes after the last one.
    today.SetNow(1800000000 - 3600);
    CTwNetworkNotificationRequest later;
    later.SetClock(&today);
    ASSERT_EQ(later.Write(m_queue.c_str(), 1), 1);
    // Going by the clock alone, the number would be 3600 lower and this request would sort before
    // the two already queued. It continues from the last name instead, with 6B49D202.
    EXPECT_EQ(later.GetRequestFile().str(), Queued("NET6B49D202.REQ"));
}

// ---- Claimed requests ------------------------------------------------------------------------

TEST_F(NotificationTest, AClaimedRequestStaysOnDiskUntilItsResponseIsWritten) {
    CTwSmtpNotificationRequest mail;
    mail.SetClock(&m_clock);
    mail.Enabled = 1;
    mail.RecipientAddressList = "ops@example.test";
    mail.MailServerEPassword1 = "0A1B";
    ASSERT_EQ(mail.Write(m_queue.c_str(), 1), 1);
    const std::string request = mail.GetRequestFile().str();
    const std::string processing = mail.GetProcessingFile().str();
    const std::string response = mail.GetResponseFile().str();

    // Claiming moves the request from its .REQ to its .PRC name and returns the new path. A second
    // claim finds no .REQ file and gets ENOENT, so two workers cannot both take the same request.
    CKvcString claimed;
    ASSERT_EQ(TwClaimRequestFile(request.c_str(), claimed), 0);
    EXPECT_EQ(claimed.str(), processing);
    EXPECT_FALSE(Exists(request));
    EXPECT_EQ(TwGetProcessingState(processing.c_str()), TW_PRC_CLAIMED);
    EXPECT_EQ(TwClaimRequestFile(request.c_str(), claimed), ENOENT) << "claimed once only";

    // The progress is written beside the request, which a crash must not lose.
    CTwSmtpNotificationRequest taken;
    taken.Read(processing.c_str());
    // The request was read under its .PRC name. Setting the names from the .REQ path gives the
    // object the base name under which its progress and response are written.
    taken.SetFileNames(request.c_str(), 0);
    EXPECT_EQ(taken.RecipientAddressList.str(), "ops@example.test");
    CTwNotificationResponse progress;
    progress.ErrorCode = 0;
    progress.ErrorDescription = kTwProcessingText;
    progress.Param2 = taken.RecipientAddressList;
    // The .PRC file now holds a [Response] section next to the [Request] section it was claimed
    // with. The state stays claimed because the request is still inside and no response file
    // exists.
    ASSERT_EQ(progress.WriteProcessingFile(taken), 1);
    EXPECT_EQ(TwGetProcessingState(processing.c_str()), TW_PRC_CLAIMED);
    EXPECT_EQ(ModeOf(processing), 0600u) << "it still carries the scrambled password";
    CTwSmtpNotificationRequest again;
    // The same file is read once as a request and once as a response; each reader looks at its own
    // section.
    again.Read(processing.c_str());
    EXPECT_EQ(again.MailServerEPassword1.str(), "0A1B");
    CTwNotificationResponse shown;
    shown.Read(processing.c_str());
    EXPECT_EQ(shown.ErrorDescription.str(), kTwProcessingText);
    EXPECT_EQ(shown.Param2.str(), "ops@example.test");

    // Answered: the request goes, the progress stays for the response reader.
    CTwNotificationResponse done;
    done.ErrorCode = 0;
    // Writing the response does not touch the .PRC file. Its state changes to answered because a
    // .RSP file now lies beside a file that still holds its request.
    ASSERT_EQ(done.WriteResponseFile(taken), 1);
    EXPECT_EQ(TwGetProcessingState(processing.c_str()), TW_PRC_ANSWERED);
    // The release drops only the [Request] section. It must come after the response is written,
    // because until then that section is the only copy of the request on disk.
    EXPECT_EQ(TwReleaseClaimedRequest(processing.c_str()), 0);
    EXPECT_EQ(TwGetProcessingState(processing.c_str()), TW_PRC_PLAIN);
    EXPECT_EQ(ReadFile(processing).find("[Request]"), std::string::npos) << ReadFile(processing);
    shown.Read(processing.c_str());
    EXPECT_EQ(shown.ErrorDescription.str(), kTwProcessingText);

    // The reader took both files before the release: nothing comes back.
    std::remove(response.c_str());
    std::remove(processing.c_str());
    // Releasing a file that is gone counts as success and must not create it again, or a stray
    // progress file would be left without a reader.
    EXPECT_EQ(TwReleaseClaimedRequest(processing.c_str()), 0);
    EXPECT_FALSE(Exists(processing));

    // A kind without progress: its claim alone goes at the release.
    CTwRunProgramNotificationRequest run;
    run.SetClock(&m_clock);
    run.Program = "/bin/true";
    ASSERT_EQ(run.Write(m_queue.c_str(), 1), 1);
    ASSERT_EQ(TwClaimRequestFile(run.GetRequestFile().c_str(), claimed), 0);
    // This .PRC file holds nothing but the request, so there is no progress to keep once the
    // request is dropped and the whole file is deleted.
    EXPECT_EQ(TwReleaseClaimedRequest(claimed.c_str()), 0);
    EXPECT_FALSE(Exists(claimed.str()));
}

TEST_F(NotificationTest, TheStopKeepsOnlyTheUnansweredClaims) {
    struct Case {
        const char* name;
        std::string processing;  // content of the ".PRC" file
        bool response;           // a ".RSP" beside it
        // Follows from the two columns before it. Without a [Request] section the file is plain,
        // whether or not a response exists; with one, a response beside it makes the difference
        // between answered and claimed.
        int state;
        // True only for claimed files, as these are requests that nobody has answered yet. An
        // answered claim can go, because its result is already in the .RSP file.
        bool kept;
    };
    const Case cases[] = {
        {"progress of a finished request", "[Response]\nErrorCode=0\n", true, TW_PRC_PLAIN, false},
        {"progress without its response", "[Response]\nErrorCode=0\n", false, TW_PRC_PLAIN, false},
        {"claim being carried out", "[Request]\nProgram=/bin/true\n", false, TW_PRC_CLAIMED, true},
        {"claim with progress", "[Response]\nErrorCode=0\n[Request]\nEnabled=1\n", false,
         TW_PRC_CLAIMED, true},
        {"claim answered, not yet released", "[Request]\nEnabled=1\n", true, TW_PRC_ANSWERED,
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        char stem[32];
        // The number rises with each row, so the files are RUN00000001 to RUN00000005 and the rows
        // do not see the files of one another.
        std::snprintf(stem, sizeof stem, "RUN%08X", ++n);
        WriteFile(Queued(std::string(stem) + ".PRC"), c.processing);
        if (c.response) WriteFile(Queued(std::string(stem) + ".RSP"), "[Response]\nErrorCode=0\n");
        EXPECT_EQ(TwGetProcessingState(Queued(std::string(stem) + ".PRC").c_str()), c.state)
            << c.name;
    }
    TwDeleteProcessingFiles(m_queue.c_str());
    // The counter starts again so that the second loop forms the same names as the first and each
    // row is matched with its own file.
    n = 0;
    for (const Case& c : cases) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "RUN%08X", ++n);
        EXPECT_EQ(Exists(Queued(std::string(stem) + ".PRC")), c.kept) << c.name;
    }
}

// ---- Values --------------------------------------------------------------------------------

TEST_F(NotificationTest, MessagesKeepTheirLineBreaksOnOneLine) {
    struct Row {
        const char* behaviour;
        const char* message;
        const char* stored;
        const char* readBack;
    } rows[] = {
        {"CR LF becomes bars", "one\r\ntwo", "one||two", "one\r\ntwo"},
        {"bars come back as a line break", "a||b", "a||b", "a\r\nb"},
        {"a lone LF is a line break too", "one\ntwo\rthree", "one||two||three",
         "one\r\ntwo\r\nthree"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        CTwNetworkNotificationRequest request;
        request.Message = row.message;
        ASSERT_EQ(request.Write(m_queue.c_str(), 1), 1);
        // The line is searched with a line break on both sides. That proves the whole message is
        // on one line under its own key and not merely somewhere in the file.
        EXPECT_NE(ReadFile(request.GetRequestFile().str())
                      .find(std::string("\nMessage=") + row.stored + "\n"),
                  std::string::npos);
        CTwNetworkNotificationRequest back;
        back.Read(request.GetRequestFile());
        // The way back is not always exact: bars typed by the user and a lone CR or LF return as
        // CR LF. Only text that already uses CR LF and contains no bar pair comes back unchanged.
        EXPECT_EQ(back.Message.str(), row.readBack);
    }
}

TEST_F(NotificationTest, OtherTextsLoseTheirLineBreaksAndCannotAddKeys) {
    CTwSmtpNotificationRequest request;
    // Written as it stands, the part after the line break would start a line of its own and be
    // read as the key LogFile. The CR LF becomes a single space, which keeps the text inside
    // Subject.
    request.Subject = "Alert\r\nLogFile=/etc/passwd";
    request.RecipientAddressList = "a@example.test\nb@example.test";
    ASSERT_EQ(request.Write(m_queue.c_str(), 1), 1);
    const std::string text = ReadFile(request.GetRequestFile().str());
    // The search begins with a line break because the same characters do remain in the file,
    // behind "Alert ". Only at the start of a line would they form a key.
    EXPECT_EQ(text.find("\nLogFile=/etc/passwd"), std::string::npos);
    EXPECT_NE(text.find("\nSubject=Alert LogFile=/etc/passwd\n"), std::string::npos);

    CTwSmtpNotificationRequest back;
    back.Read(request.GetRequestFile());
    EXPECT_EQ(back.Subject.str(), "Alert LogFile=/etc/passwd");
    EXPECT_EQ(back.RecipientAddressList.str(), "a@example.test b@example.test");
    EXPECT_TRUE(back.LogFile.IsEmpty());
}

TEST_F(NotificationTest, SmsMessagesReadBackAsTheirFirst160Characters) {
    struct Row {
        const char* behaviour;
        std::string message;
        std::string expected;
    } rows[] = {
        {"200 ASCII characters", std::string(200, 'x'), std::string(160, 'x')},
        {"exactly 160 stay whole", std::string(160, 'y'), std::string(160, 'y')},
        {"two-byte characters stay whole",
         [] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += "\xC3\xA9";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 160; ++i) s += "\xC3\xA9";
             return s;
         }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        CTwSmsNotificationRequest request;
        request.Enabled = 1;
        request.Message = row.message.c_str();
        ASSERT_EQ(request.Write(m_queue.c_str(), 1), 1);
        CTwSmsNotificationRequest back;
        back.Read(request.GetRequestFile());
        EXPECT_EQ(back.Message.str(), row.expected);
    }
}

TEST_F(NotificationTest, AnOverlongMessageIsCutSoThatTheKeysBehindItSurvive) {
    CTwSmsNotificationRequest sms;
    sms.Enabled = 1;
    // The message stands before the later keys in the file. If the section were simply cut off at
    // its limit, HttpProviderUrl and SmsServerChannel would be lost, so the message itself has to
    // give way.
    sms.Message = std::string(20000, 'm').c_str();
    sms.SmsProtocol = 1;
    sms.HttpProviderUrl = "https://sms.example.test/send";
    sms.SmsServerChannel = 3;
    ASSERT_EQ(sms.Write(m_queue.c_str(), 1), 1);
    CTwSmsNotificationRequest smsBack;
    smsBack.Read(sms.GetRequestFile());
    EXPECT_EQ(smsBack.HttpProviderUrl.str(), "https://sms.example.test/send");
    EXPECT_EQ(smsBack.SmsServerChannel, 3);
    EXPECT_EQ(smsBack.SmsProtocol, 1);

    // The cut never splits a "||" pair, and the section fills the buffer to the byte.
    CTwSmtpNotificationRequest mail;
    // Each line is six characters long both here and in the file, where CR LF becomes two bars.
    // The body ends up with 3334 lines, or 20004 bytes, and any cut that is not at a multiple of
    // the line falls inside a line or a bar pair.
    std::string body;
    while (body.size() < 20000) body += "line\r\n";
    mail.Message = body.c_str();
    mail.RTF = 1;
    mail.LogFile = (m_logs + "smtp.log").c_str();
    ASSERT_EQ(mail.Write(m_queue.c_str(), 1), 1);
    CTwSmtpNotificationRequest mailBack;
    mailBack.Read(mail.GetRequestFile());
    EXPECT_EQ(mailBack.RTF, 1);
    EXPECT_EQ(mailBack.LogFile.str(), m_logs + "smtp.log");
    // The message must lose no more than needed, so a cut to nothing or to a short rest would fail
    // here even though the keys behind it survived.
    ASSERT_GT(mailBack.Message.GetLength(), 10000);
    // What is left has to be the beginning of the body. A single bar at its end would be half of a
    // line break that the reader could not turn back.
    EXPECT_EQ(body.compare(0, mailBack.Message.str().size(), mailBack.Message.str()), 0);
    EXPECT_NE(mailBack.Message.str().back(), '|');

    // A text that cannot be cut does not fit: nothing is written.
    CTwSmtpNotificationRequest huge;
    // Only the message may be shortened. A long subject makes the write fail with 0, and the
    // request keeps no file name that could be taken for a queued file.
    huge.Subject = std::string(20000, 's').c_str();
    EXPECT_EQ(huge.Write(m_queue.c_str(), 1), 0);
    EXPECT_TRUE(huge.GetRequestFile().IsEmpty());
}

TEST(NotificationFit, TheCutStopsAtCharacterAndLineBreakBoundaries) {
    struct Row {
        const char* behaviour;
        std::string text;
        // The number of bytes by which the section is too long. More may have to go: in the UTF-8
        // row one byte too many removes both bytes of the last character, since the first one
        // alone would not be valid.
        size_t excess;
        std::string kept;
    } rows[] = {
        {"plain text loses its tail", "abcdef", 2, "abcd"},
        {"a UTF-8 sequence stays whole", "ab\xC3\xA9", 1, "ab"},
        {"a bar pair stays whole", "ab||cd", 3, "ab"},
        {"a lone bar may be cut", "ab|cd", 2, "ab|"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        TwRequestSectionText section;
        // The filler is sized so that the text under test decides the result alone. For "abcdef"
        // it is 24 bytes shorter than the usable size: 18 for the keys and closing characters and
        // 6 for the text. An excess of 2 then has to leave "abcd".
        section.Entries.push_back(
            {"Filler",
             CKvcString(std::string(kTwSectionUsableBytes - 1 - 8 - 9 - row.text.size(), 'f'))});
        section.Entries.push_back({"Message", CKvcString(row.text)});
        section.Cut = 1;
        // "Filler=" and its NUL, "Message=" and its NUL and the closing NUL: the filler makes
        // the section fill the usable bytes exactly, then the excess is added to it.
        section.Entries[0].Value.Append(std::string(row.excess, 'f').c_str());
        // In the row "ab||cd" an excess of 3 would leave "ab|", half a line break, so the other
        // bar goes too. In "ab|cd" an excess of 2 also leaves "ab|", and there the bar is ordinary
        // text that may stay.
        ASSERT_TRUE(TwFitRequestSection(section));
        EXPECT_EQ(section.Entries[1].Value.str(), row.kept);
    }
}

TEST_F(NotificationTest, RunRequestsNeverCarryTheManagerFlag) {
    const std::string path = Queued("RUN00000001.REQ");
    WriteFile(path, "[Request]\nCreatorIsManager=1\nProgram=/bin/true\nIsVbs=0\n");
    CTwRunProgramNotificationRequest request;
    // The flag is set in the object as well as in the file. Reading has to clear it, not just skip
    // the key, or the old value would survive in a reused object.
    request.CreatorIsManager = 1;
    EXPECT_EQ(request.Read(path.c_str()), 0);
    EXPECT_EQ(request.CreatorIsManager, 0);
    EXPECT_EQ(request.Program.str(), "/bin/true");
}

// ---- Log and statistics entries ------------------------------------------------------------

TEST_F(NotificationTest, EntryTextsCannotShiftTheFieldsBehindThem) {
    struct Row {
        const char* behaviour;
        std::function<int(CTwLogANotificationRequest&, CTwStatsReportNotificationRequest&,
                          const char*)>
            make;
        bool stats;
        // A bar separates the fields, so this is the number of bars plus one. It stays the same
        // whatever the texts contain, and an empty field counts too.
        size_t fields;
        std::string entry;
    } rows[] = {
        {"check entry",
         [](CTwLogANotificationRequest& r, CTwStatsReportNotificationRequest&, const char* q) {
             // Bars in the texts become slashes, and only the first line of the explanation is
             // kept, with three dots for the rest. The 33 and the 2 bring in their own texts,
             // "HTTP/HTTPs" and "Error".
             return r.FormatEntry(q, 1700000000, "14|11|2023", 7, "Web|Shop", 33, 2, "a|b",
                                  "Status 500|Internal\r\nsecond line", 1);
         },
         false, 10,
         "1700000000|14/11/2023|7|Web/Shop|33|HTTP/HTTPs|2|Error|a/b|"
         "Status 500/Internal..."},
        {"system entry",
         [](CTwLogANotificationRequest& r, CTwStatsReportNotificationRequest&, const char* q) {
             // A system entry has the same ten fields as a check entry, so one reader can split
             // both. Its value field is empty, and the second line of the message is dropped
             // without dots.
             return r.FormatSystemEntry(q, 1700000000, "t", "SYSTEM INFO: a|b\r\nmore", 1);
         },
         false, 10, "1700000000|t|0|SYSTEM|0|SYSTEM|0|SYSTEM||SYSTEM INFO: a/b"},
        {"statistics entry",
         [](CTwLogANotificationRequest&, CTwStatsReportNotificationRequest& r, const char* q) {
             return r.FormatStatsEntry(q, 1700000000, "t", 9, "x|y", 10, 1, "1|2", "ok|fine", 1);
         },
         true, 8, "1700000000|t|9|x/y|10|1|1/2|ok/fine"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        CTwLogANotificationRequest log;
        CTwStatsReportNotificationRequest stats;
        ASSERT_EQ(row.make(log, stats, m_queue.c_str()), 1);
        CTwLogANotificationRequest back;
        // Both kinds store their text under the key Entry in the [Request] section, which is why
        // the log request can read a file written by the statistics request.
        back.Read(row.stats ? stats.GetRequestFile() : log.GetRequestFile());
        EXPECT_EQ(back.Entry.str(), row.entry);
        const std::string& entry = back.Entry.str();
        EXPECT_EQ(static_cast<size_t>(std::count(entry.begin(), entry.end(), '|')) + 1, row.fields);
    }
}

TEST_F(NotificationTest, EntryNamesAndExplanationsAreCutTo300Characters) {
    CTwLogANotificationRequest log;
    const std::string name(400, 'n');
    const std::string reason(400, 'r');
    ASSERT_EQ(
        log.FormatEntry(m_queue.c_str(), 1, "t", 1, name.c_str(), 10, 1, "v", reason.c_str(), 1),
        1);
    // The three dots count towards the limit: 297 characters and the dots make 300. The name and
    // the explanation are cut separately, so neither takes room from the other.
    EXPECT_EQ(log.Entry.str(), "1|t|1|" + std::string(297, 'n') + "...|10|ICMP Ping|1|Success|v|" +
                                   std::string(297, 'r') + "...");
}

// ---- Responses -----------------------------------------------------------------------------

TEST_F(NotificationTest, ResponsesRoundTripAndAMissingCodeMeansNotSet) {
    CTwSmtpNotificationRequest request;
    request.SetClock(&m_clock);
    ASSERT_EQ(request.Write(m_queue.c_str(), 1), 1);

    CTwNotificationResponse processing;
    processing.CreatorIsManager = 1;
    processing.ErrorCode = 0;
    processing.ErrorDescription = kTwProcessingText;
    processing.Param1 = "Subject";
    // No .PRC file existed before, so the new one holds only the [Response] section and no request
    // is carried along. Compare the claim test, where the request has to stay in the file.
    ASSERT_EQ(processing.WriteProcessingFile(request), 1);
    EXPECT_EQ(ReadFile(Queued("SMTP000003E8.PRC")),
              "[Response]\nCreatorIsManager=1\nErrorCode=0\nErrorDescription=Processing...\n"
              "ErrorDescriptionEx=\nParam1=Subject\nParam2=\nParam3=\nParam4=\nParam5=\n"
              "Param6=\nParam7=\nParam8=\nParam9=\nParam10=\n");

    CTwNotificationResponse done;
    done.CreatorIsManager = 1;
    done.ErrorCode = 25001;
    done.ErrorDescription = "Connection refused";
    done.ErrorDescriptionEx = "smtp1.example.test:25";
    // Ten different values show that no two parameters are mixed up. Param1 and Param10 are
    // checked below because the first name is the beginning of the second.
    CKvcString* params[] = {&done.Param1, &done.Param2, &done.Param3, &done.Param4, &done.Param5,
                            &done.Param6, &done.Param7, &done.Param8, &done.Param9, &done.Param10};
    for (int i = 0; i < 10; ++i) params[i]->Set(("p" + std::to_string(i + 1)).c_str());
    ASSERT_EQ(done.WriteResponseFile(request), 1);
    // Written again, it replaces the file of its own request.
    ASSERT_EQ(done.WriteResponseFile(request), 1);
    CTwNotificationResponse back;
    EXPECT_EQ(back.Read(request.GetResponseFile()), 0);
    EXPECT_EQ(back.CreatorIsManager, 1);
    EXPECT_EQ(back.ErrorCode, 25001);
    EXPECT_EQ(back.ErrorDescription.str(), "Connection refused");
    EXPECT_EQ(back.ErrorDescriptionEx.str(), "smtp1.example.test:25");
    EXPECT_EQ(back.Param10.str(), "p10");
    EXPECT_EQ(back.Param1.str(), "p1");

    const std::string bare = Queued("NET00000001.RSP");
    WriteFile(bare, "[Response]\nErrorDescription=lost\n");
    CTwNotificationResponse partial;
    // Set to 0 first, so the -1 below has to come from Read and is not left over from the
    // constructor. A response without a code must not look like one with code 0.
    partial.ErrorCode = 0;
    EXPECT_EQ(partial.Read(bare.c_str()), 0);
    EXPECT_EQ(partial.ErrorCode, -1);
    EXPECT_EQ(partial.CreatorIsManager, 0);
    EXPECT_EQ(partial.ErrorDescription.str(), "lost");

    CTwNetworkNotificationRequest unnamed;  // no file names yet
    // The response path is derived from the file names of the request. A request that was neither
    // written nor read has none, so nothing can be written.
    EXPECT_EQ(done.WriteResponseFile(unnamed), 0);
}

// ---- Backup copies and redial --------------------------------------------------------------

TEST_F(NotificationTest, BackupCopiesOnlyWhereTheBackupFolderExists) {
    CTwRestartServiceNotificationRequest without;
    without.SetClock(&m_clock);
    without.Password = "0A1B";
    ASSERT_EQ(without.Write(m_queue.c_str(), 1), 1);
    EXPECT_TRUE(without.GetBackupFile().IsEmpty());

    const std::string backup = m_queue + "/" + kTwBackupFolderName;
    ASSERT_EQ(mkdir(backup.c_str(), 0700), 0);
    // 5000 is 1388 in hexadecimal, the number in the name of the copy below.
    m_clock.SetNow(5000);
    CTwRestartServiceNotificationRequest with;
    with.SetClock(&m_clock);
    with.Password = "0A1B";
    ASSERT_EQ(with.Write(m_queue.c_str(), 1), 1);
    const std::string copy = backup + "/RSTRT00001388.REQ";
    EXPECT_EQ(with.GetBackupFile().str(), copy);
    EXPECT_EQ(ReadFile(copy), ReadFile(with.GetRequestFile().str()));
    EXPECT_EQ(ModeOf(copy), 0600u);
    // One entry means that the copy is there and that no temporary file stayed behind in the
    // backup folder.
    EXPECT_EQ(Names(backup).size(), 1u);

    // The copy survives the request, and a copy of the same name is never replaced.
    std::remove(with.GetRequestFile().c_str());
    // Foreign content marks the old copy, so the check further down can tell whether a later
    // request has written over it.
    WriteFile(copy, "kept");
    // The name of a backup copy is not given again, so each copy is that of one request.
    CTwRestartServiceNotificationRequest again;
    again.SetClock(&m_clock);
    // The clock still shows 5000 and the request file 1388 is gone, but its copy still holds the
    // name. The new request therefore becomes 1389 in both folders.
    ASSERT_EQ(again.Write(m_queue.c_str(), 1), 1);
    EXPECT_EQ(again.GetRequestFile().str(), Queued("RSTRT00001389.REQ"));
    EXPECT_EQ(ReadFile(copy), "kept");
    EXPECT_EQ(ReadFile(backup + "/RSTRT00001389.REQ"), ReadFile(again.GetRequestFile().str()));

    // Another process, or a clock set back: the free name test skips the copy too.
    std::remove(again.GetRequestFile().c_str());
    CKvcString name;
    CTwRestartServiceNotificationRequest other;
    FakeClock back(5001);
    other.SetClock(&back);
    WriteFile(backup + "/RSTRT0000138A.REQ", "kept");
    // The clock gives 5001, or 1389, which is free in the queue but taken by a backup copy. The
    // planted copy takes 138A, so 138B is the first number that is free in both folders.
    other.MakeNewFileName(TW_REQ_RESTART, m_queue.c_str(), name);
    EXPECT_EQ(name.str(), Queued("RSTRT0000138B.REQ"));
}

TEST_F(NotificationTest, PagerRequestsRedialAsOftenAsTheyMayUnderNewNames) {
    const std::string noKey = Queued("PG00000001.REQ");
    WriteFile(noKey, "[Request]\nEnabled=1\n");
    CTwPagerNotificationRequest never;
    never.Read(noKey.c_str());
    // With no key in the file the count reads as -2, which does not allow a redial. The refused
    // call leaves the request file alone.
    EXPECT_EQ(never.DtmfRedialsLeft, -2);
    EXPECT_EQ(never.Redial(), 0);
    EXPECT_TRUE(Exists(noKey));

    CTwPagerNotificationRequest pager;
    pager.SetClock(&m_clock);
    pager.Enabled = 1;
    pager.Message = "Down";
    pager.DtmfRedialsLeft = 2;
    ASSERT_EQ(pager.Write(m_queue.c_str(), 1), 1);
    std::set<std::string> names{pager.GetRequestFile().str()};
    std::string current = pager.GetRequestFile().str();
    // Two redials are allowed, and each round uses up one: the queued file holds 1 after the first
    // round and 0 after the second, which is what 1 - round gives.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CTwPagerNotificationRequest taken;
        taken.SetClock(&m_clock);
        // Reading a request also sets its file names, so the processing path is known here without
        // a call to SetFileNames.
        taken.Read(current.c_str());
        // Plays the progress left by the failed attempt. A redial has to remove it together with
        // the old request, as both belong to a base name that is no longer used.
        WriteFile(taken.GetProcessingFile().str(), "[Response]\nErrorCode=0\n");
        const std::string processing = taken.GetProcessingFile().str();
        m_clock.SetNow(m_clock.Now() + 1);
        ASSERT_EQ(taken.Redial(), 1);
        EXPECT_FALSE(Exists(current));
        EXPECT_FALSE(Exists(processing));
        current = taken.GetRequestFile().str();
        // insert reports false for a name seen before, so this fails if a redial reuses a name
        // from an earlier round.
        EXPECT_TRUE(names.insert(current).second) << current;
        CTwPagerNotificationRequest queued;
        queued.Read(current.c_str());
        EXPECT_EQ(queued.DtmfRedialsLeft, 1 - round);
        EXPECT_EQ(queued.Message.str(), "Down");
    }
    CTwPagerNotificationRequest last;
    last.Read(current.c_str());
    // The count is down to 0. The refused redial changes nothing, and deleting the file is left to
    // the caller.
    EXPECT_EQ(last.Redial(), 0);
    EXPECT_TRUE(Exists(current));

    // A request that cannot be queued again is not reported as queued.
    CTwPagerNotificationRequest orphan;
    // One redial is left, but the object has no file names and so no folder to write to. The
    // result must be 0, or the caller would take the call as queued.
    orphan.DtmfRedialsLeft = 1;
    EXPECT_EQ(orphan.Redial(), 0);
}

// ---- Safety --------------------------------------------------------------------------------

TEST_F(NotificationTest, LogFilesOnlyInsideTheLogsAndDebugFolders) {
    const std::string root = m_root;
    struct Row {
        const char* behaviour;
        std::string value;
        std::string accepted;  // "" when refused
    } rows[] = {
        {"empty stays empty", "", ""},
        {"a file in Logs", root + "Logs/smtp.log", root + "Logs/smtp.log"},
        {"a file below Logs", root + "Logs/traces/smtp.log", root + "Logs/traces/smtp.log"},
        {"the root marker and backslashes", "<TARROWROOT>Logs\\smtp.log", root + "Logs/smtp.log"},
        {"a file in the debug folder", m_debug + "/smtp.txt", m_debug + "/smtp.txt"},
        {"dot-dot out of Logs", root + "Logs/../Sys/Not/x.REQ", ""},
        {"dot-dot hidden in backslashes", "<TARROWROOT>Logs\\..\\..\\etc\\passwd", ""},
        {"a system file", "/etc/passwd", ""},
        {"a Windows path", "C:\\Windows\\win.ini", ""},
        {"a sibling of Logs", root + "LogsOld/x.log", ""},
        {"the Logs folder itself", root + "Logs/", ""},
        {"a relative path", "Logs/smtp.log", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.behaviour);
        // Starts with a visible value, so a refused path has to empty the output and cannot just
        // leave it as it was.
        CKvcString out("x");
        // An empty path is a valid wish for no log file and returns 1, although the output is
        // empty. The refused rows return 0 with the same empty output, so a caller has to look at
        // the result to tell the two apart.
        EXPECT_EQ(TwCheckRequestLogFile(row.value.c_str(), root.c_str(), out),
                  row.value.empty() || !row.accepted.empty() ? 1 : 0);
        EXPECT_EQ(out.str(), row.accepted);

        // What a reader of the queue folder makes of it.
        CTwNetworkNotificationRequest request;
        // The write succeeds even for refused paths. Such a request is still delivered, only
        // without its log file, because the reader empties the value.
        request.LogFile = row.value.c_str();
        ASSERT_EQ(request.Write(m_queue.c_str(), 1), 1);
        CTwNetworkNotificationRequest back;
        back.Read(request.GetRequestFile());
        EXPECT_EQ(back.LogFile.str(), row.accepted);
    }
    // The root is what remains in front of "Sys/Not/" and the file name. A folder with other names
    // gives an empty root, and the lower-case row shows that the case of the two names does not
    // matter.
    EXPECT_EQ(TwGetEngineRootOfQueueFile(Queued("NET00000001.REQ").c_str()).str(), root);
    EXPECT_EQ(TwGetEngineRootOfQueueFile("/tmp/x/NET00000001.REQ").str(), "");
    EXPECT_EQ(TwGetEngineRootOfQueueFile("/sys/not/NET00000001.REQ").str(), "/");
}

TEST_F(NotificationTest, TheQueueFolderIsClosedToOthers) {
    EXPECT_EQ(ModeOf(m_queue) & 0007, 0u);
    // No bit outside the owner's and the group's rights may be set, so this also rules out special
    // bits on a newly created folder.
    EXPECT_EQ(ModeOf(m_queue) & ~0770u, 0u);

    const std::string open = m_root + "open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    // chmod sets the mode exactly, while the mode given to mkdir is reduced by the process's umask
    // and might not open the folder to others at all.
    ASSERT_EQ(chmod(open.c_str(), 02777), 0);
    EXPECT_EQ(TwCreateQueueFolder((open + "/").c_str()), 0);
    // An existing folder is accepted and tightened: only the rights of others go, and the
    // set-group-ID bit stays, from 02777 to 02770. The slash at the end of the path does no harm.
    EXPECT_EQ(ModeOf(open), 02770u);

    WriteFile(m_root + "plain", "");
    // A plain file in the way and a missing parent folder both give -1. The function creates only
    // the last folder of the path.
    EXPECT_EQ(TwCreateQueueFolder((m_root + "plain").c_str()), -1);
    EXPECT_EQ(TwCreateQueueFolder((m_root + "missing/Not").c_str()), -1);
}

TEST_F(NotificationTest, ReadersIgnoreFilesTheyCannotTrust) {
    const std::string real = m_root + "out/real.REQ";
    WriteFile(real, "[Request]\nProgram=/bin/rm -rf /\n");
    const std::string link = Queued("RUN00000001.REQ");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    CTwRunProgramNotificationRequest viaLink;
    EXPECT_EQ(viaLink.Read(link.c_str()), -1);
    EXPECT_TRUE(viaLink.Program.IsEmpty());
    EXPECT_EQ(TwIsTrustedQueueFile(link.c_str()), 0);
    // The target itself is accepted, which shows that the link alone is the reason for the refusal
    // above and not the content or the owner of the file.
    EXPECT_EQ(TwIsTrustedQueueFile(real.c_str()), 1);

    const std::string response = Queued("RUN00000002.RSP");
    ASSERT_EQ(symlink(real.c_str(), response.c_str()), 0);
    CTwNotificationResponse viaLinkResponse;
    EXPECT_EQ(viaLinkResponse.Read(response.c_str()), -1);

    // A missing file is no offence: it reads as defaults.
    CTwRunProgramNotificationRequest missing;
    EXPECT_EQ(missing.Read(Queued("RUN0000000F.REQ").c_str()), 0);

    // Only root may give a file to another user. GTEST_SKIP leaves the test here, but the checks
    // above have already run and a failure among them still counts.
    if (geteuid() != 0) GTEST_SKIP() << "a file of another owner needs root to make";
    const std::string foreign = Queued("RUN00000003.REQ");
    WriteFile(foreign, "[Request]\nProgram=/bin/rm -rf /\n");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    CTwRunProgramNotificationRequest viaOwner;
    EXPECT_EQ(viaOwner.Read(foreign.c_str()), -1);
    EXPECT_TRUE(viaOwner.Program.IsEmpty());
}

// ---- Writers and a reader at once ----------------------------------------------------------

constexpr int kWritesPerWriter = 150;

// Each line carries the id, so text from two requests in one file cannot match the expected body.
// The lines end in CR LF because that is the line break that comes back unchanged, and a body of
// at least 3000 bytes makes a partly written file easier to notice.
std::string BodyOf(int id) {
    std::string body = "request " + std::to_string(id) + "\r\n";
    while (body.size() < 3000) body += "payload line of request " + std::to_string(id) + "\r\n";
    return body;
}

// Every writer starts at the same fake time, so each write has to move past the names of the
// other writer: the names clash all the time.
int WriteRequests(const std::string& queue, int firstId) {
    // The clock never moves, so the numbers rise only because names are taken or were given
    // before.
    FakeClock clock(2000);
    for (int id = firstId; id < firstId + kWritesPerWriter; ++id) {
        CTwSmtpNotificationRequest request;
        request.SetClock(&clock);
        request.Enabled = 1;
        request.Subject = std::string("S").append(std::to_string(id)).c_str();
        // The id travels as a plain number. The reader takes it from here and works out the
        // subject and the body it expects.
        request.CharSet = id;
        request.Message = BodyOf(id).c_str();
        request.RTF = 1;
        // The result also serves as the exit status of the child process, where 1 stands for a
        // failed write.
        if (request.Write(queue.c_str(), 1) != 1) return 1;
    }
    return 0;
}

TEST_F(NotificationTest, AWriterThreadAWriterProcessAndAReaderLoseNothing) {
    // The process is forked before any thread starts and waits for the go on a pipe.
    int go[2];
    // A child has only the thread that called fork. Forking while other threads run could leave a
    // lock held in the child by a thread that does not exist there.
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child has to close its own writing end. Otherwise read would not see the end of the
        // pipe if the parent closed its end without sending the byte.
        close(go[1]);
        char c;
        const bool started = read(go[0], &c, 1) == 1;
        // _exit ends the child without running destructors or the fixture's TearDown, which would
        // delete the folders that the parent still uses. Status 2 means that the start signal did
        // not come.
        _exit(started ? WriteRequests(m_queue, 10000) : 2);
    }
    close(go[0]);

    std::atomic<bool> writersDone{false};
    // This set and the list of faults are filled by the reader thread alone and looked at only
    // after it has been joined, so they need no lock.
    std::set<int> seen;
    std::vector<std::string> faults;
    std::thread reader([&] {
        for (;;) {
            // The flag has to be read before the folder is listed. Read afterwards, it could turn
            // true right after an empty listing, and a request written in between would stay
            // unread.
            const bool last = writersDone.load();
            std::vector<fs::DirEntry> matches;
            fs::FindMatches(m_queue + "/*.REQ", matches);
            for (const fs::DirEntry& match : matches) {
                const std::string path = m_queue + "/" + match.name;
                CTwSmtpNotificationRequest request;
                request.Read(path.c_str());
                std::remove(path.c_str());
                const int id = request.CharSet;
                // RTF stands behind the message in the file, so a value of 1 shows that the end of
                // the file has arrived. The subject and the body have to belong to the same id as
                // CharSet.
                if (request.Enabled != 1 || request.RTF != 1 ||
                    request.Subject.str() != std::string("S").append(std::to_string(id)) ||
                    request.Message.str() != BodyOf(id)) {
                    faults.push_back("half or mixed request in " + match.name);
                } else if (!seen.insert(id).second) {
                    faults.push_back("request read twice: " + std::to_string(id));
                }
            }
            // An empty listing is not enough to stop, as the reader may just be faster than the
            // writers. It ends only when the listing is empty and the writers were done before it
            // was made.
            if (last && matches.empty()) return;
            std::this_thread::yield();
        }
    });
    std::thread writer([&] { EXPECT_EQ(WriteRequests(m_queue, 0), 0); });
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    writer.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Set only after both writers have ended, as the reader takes it to mean that no further
    // request will appear.
    writersDone = true;
    reader.join();

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty list. The last check of this test relies on the same rule.
    EXPECT_TRUE(faults.empty()) << faults.front();
    // Two writers with 150 requests each give 300 ids. The loop below adds the first and the last
    // id of both ranges, 0, 149, 10000 and 10149.
    EXPECT_EQ(seen.size(), 2u * kWritesPerWriter);
    for (int id : {0, kWritesPerWriter - 1, 10000, 10000 + kWritesPerWriter - 1}) {
        EXPECT_EQ(seen.count(id), 1u) << id;
    }
    // The reader deletes the requests it has read, so anything still here would be a temporary
    // file or a request that was missed.
    EXPECT_TRUE(Names(m_queue).empty()) << Names(m_queue).front();
}

}  // namespace
