// The serial device and SMPP checks: a scripted device on a pseudo-terminal pair through the
// real serial port object, and the SMPP server of the tests through the real SMPP client and
// TCP object.
#include "kernel/checks/WThreadCheckSerialDev.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "tests/support/FreePort.h"
#include "tests/support/ScriptedModem.h"
#include "tests/support/SmppServer.h"
#include "tests/support/TempFolder.h"
#include "toolkits/all/RealToolkitFactory.h"
#include "toolkits/messaging/QvSmpp.h"
#include "toolkits/messaging/QvSmsMessages.h"
#include "toolkits/network/TcpObject.h"
#include "toolkits/serial/ComPort.h"
#include "toolkits/tests/FakeToolkitFactory.h"

namespace {

using checktest::MakeCheck;
using tw::test::ScriptedModem;

// The real serial port, SMPP and TCP objects; fakes for the rest of their groups.
class SerialFactory : public FakeToolkitFactory {
public:
    // Each override returns a new object that belongs to the caller, so no port or connection
    // object is shared between checks through this factory.
    std::unique_ptr<SerrantComPort> CreateSerrantComPort() override {
        return CreateSerrantComPortObject(tw::platform::SystemClock());
    }
    std::unique_ptr<QuorvelSmsMessage> CreateQuorvelSmsMessage() override {
        return std::make_unique<QvSmsMessage>();
    }
    std::unique_ptr<QuorvelPagerMessage> CreateQuorvelPagerMessage() override {
        return std::make_unique<QvPagerMessage>();
    }
    // This object, like those for HTTP and SNPP, is taken from the shared real factory instead of
    // being built here.
    std::unique_ptr<QuorvelGsm> CreateQuorvelGsm() override {
        return SystemRealToolkitFactory().CreateQuorvelGsm();
    }
    std::unique_ptr<QuorvelHttp> CreateQuorvelHttp() override {
        return SystemRealToolkitFactory().CreateQuorvelHttp();
    }
    std::unique_ptr<QuorvelSnpp> CreateQuorvelSnpp() override {
        return SystemRealToolkitFactory().CreateQuorvelSnpp();
    }
    std::unique_ptr<QuorvelSmpp> CreateQuorvelSmpp() override { return std::make_unique<QvSmpp>(); }
    std::unique_ptr<BrennixTcp> CreateBrennixTcp() override { return CreateBrennixTcpObject(); }
};

class SerialThread : public CWThreadCheckSerialDev {
public:
    SerialThread() : CWThreadCheckSerialDev(0, "CWThreadCheckSerialDev000") {}
    // Stops the thread while the object is still whole. In the base destructor the derived part
    // would already be gone.
    ~SerialThread() override { Stop(checktest::kLongWaitMs); }
};

class SerialDevTest : public checktest::CheckThreadTest {
protected:
    // The factory and the trace file are set before the thread runs, which happens only in the
    // first Run. The trace goes into the temporary folder, where a test reads it back.
    void SetUp() override {
        CheckThreadTest::SetUp();
        m_thread.SetToolkitFactory(&m_factory);
        m_thread.SetTraceFile((m_work / "trace.txt").c_str());
    }
    // The device answers in real time: the thread runs on the real clock unless a test asks
    // for the virtual one (at its first run).
    std::unique_ptr<CTwNode> Run(const CTwNode& node, bool virtualTime = false) {
        // The thread starts once per test, so only the first call chooses the clock; virtualTime
        // has no effect in later calls.
        if (!m_started) {
            StartThread(m_thread, true, virtualTime ? nullptr : &m_realClock);
            m_started = true;
        }
        return HandOff(m_thread, node);
    }

    tw::test::TempFolder m_work{"serialdev"};
    tw::platform::RealClock m_realClock;
    SerialFactory m_factory;
    // Declared after the folder, the clock and the factory. Members are destroyed in reverse
    // order, so the thread stops before the things it uses are gone.
    SerialThread m_thread;
    bool m_started = false;
};

// The first option character asks for a write and the second for a read: "00" only opens the
// device, "10" writes, "01" reads and "11" does both. The time-out is text in milliseconds.
CTwNode SerialNode(const std::string& device, const char* options, const char* command = "",
                   const char* expected = "", const char* timeout = "") {
    CTwNode node = MakeCheck(19, TW_CHECK_SERIAL_DEVICE);
    node.Cfg.Function.Text5.Set(device.c_str());
    node.Cfg.Function.Text6.Set(options);
    node.Cfg.Function.Text9.Set(command);
    node.Cfg.Function.Text10.Set(expected);
    node.Cfg.Function.Text11.Set(timeout);
    return node;
}

TEST_F(SerialDevTest, OpensWritesReadsAndMatchesADevice) {
    // Longer than the explanation shows: of these 80 characters the first 45 appear, followed by
    // "...".
    const std::string longReply(80, 'r');
    // The device leaves 300 ms between pieces. PING is answered in two pieces and the expected
    // text is in the second, so the read has to go on after the first one. STATUS gets no answer,
    // which a case that only writes must not mind.
    ScriptedModem device(
        R"({"echo": false, "gap_ms": 300, "replies": {"STATUS": [], "PING": ["Pong-A\r\n",
        "Pong-B\r\n"], "LONG": [")" +
        longReply + R"("]}})");
    // The test ends here without a failure when the device did not start.
    if (!tw::test::ModemStarted(device)) return;
    const std::string path = device.DevicePath();
    const struct {
        const char* name;
        const char* options;
        const char* command;
        const char* expected;
        const char* timeout;
        int32_t state;
        bool timed;  // the data is the elapsed time, else ""
        std::string explanation;
    } cases[] = {
        {"open only", "00", "", "", "", 1, true, "Device [" + path + "] is accessible"},
        {"write only", "10", "STATUS\r", "", "", 1, true,
         "Device [" + path + "] accessible, write command [STATUS\r] succeeded"},
        {"two pieces", "11", "PING\r", " POnG-b ", "3000", 1, true,
         "Device [" + path + "] accessible, response matched, response=[[Pong-A] [Pong-B]]"},
        {"long reply", "11", "LONG\r", "zzz", "1000", 2, true,
         "Device [" + path + "] accessible, response did not match, response=[[" +
             longReply.substr(0, 45) + "...]]"},
        {"no time to read", "11", "PING\r", "pong", "0", 2, true,
         "Device [" + path + "] accessible, response did not match, response=[]"},
    };
    // The match ignores case and outer blanks: " POnG-b " is found in "Pong-B". With a time-out of
    // "0" nothing is read, so the response is empty and the state is 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<CTwNode> result =
            Run(SerialNode(path, c.options, c.command, c.expected, c.timeout));
        ASSERT_NE(result, nullptr);
        const CTwNodeSrvcResult& r = result->Srvc.Result;
        EXPECT_EQ(r.Result, c.state);
        EXPECT_EQ(r.Explanation.str(), c.explanation);
        if (c.timed) {
            EXPECT_FALSE(r.Data.IsEmpty());
            // No character outside the digits means that the data is a plain number. The value
            // itself varies from run to run and is not compared.
            EXPECT_EQ(r.Data.str().find_first_not_of("0123456789"), std::string::npos);
        }
    }
    const std::vector<std::string> commands = device.Commands();
    // The first three commands are compared, without the carriage return they were sent with. The
    // PING of the last case is left out of the comparison.
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 3),
              (std::vector<std::string>{"STATUS", "PING", "LONG"}));
}

// The node asks for 3600000 ms, an hour, from a device that never answers. The read must still end
// at 60000 ms, and the virtual clock spares the test that minute.
TEST_F(SerialDevTest, AReadEndsAfterAMinuteWhateverTheTimeOut) {
    ScriptedModem device(R"({"silent": true})");
    if (!tw::test::ModemStarted(device)) return;
    const std::unique_ptr<CTwNode> result =
        Run(SerialNode(device.DevicePath(), "01", "", "ok", "3600000"), true);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, 2);
    // An empty text converts to 0, so missing data fails the lower bound.
    const long elapsed = std::atol(result->Srvc.Result.Data.c_str());
    // The upper bound leaves one second beyond the limit for the steps of the read loop.
    EXPECT_GE(elapsed, 60000);
    EXPECT_LT(elapsed, 61000);
}

TEST_F(SerialDevTest, OpensNothingButTerminals) {
    const std::string file = m_work / "data.bin";
    // Known content, so that a write to the file would show at the end.
    tw::test::WriteAll(file, "keep");
    const struct {
        const char* name;
        std::string device;
        const char* mode;
        const char* speed;
        std::string explanation;
    } cases[] = {
        {"regular file", file, "", "",
         "Unable to open [" + file + "], error 30101: Invalid port name"},
        {"memory device", "/dev/zero", "", "",
         "Unable to open [/dev/zero], error 30101: Invalid port name"},
        {"missing device", m_work / "ttyQ", "", "",
         "Unable to open [" + (m_work / "ttyQ") + "], error 30102: Port does not exist"},
    };
    // A path that exists but is no terminal gives error 30101, and a path that does not exist
    // gives 30102. /dev/zero is a character device, so that property alone is not enough to be
    // accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The node asks for a write, so a device opened by mistake would receive "ATZ".
        CTwNode node = SerialNode(c.device, "10", "ATZ\r");
        const std::unique_ptr<CTwNode> result = Run(node);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, 2);
        EXPECT_EQ(result->Srvc.Result.Explanation.str(), c.explanation);
        // The data stays empty when the open fails; there is no elapsed time to report.
        EXPECT_STREQ(result->Srvc.Result.Data.c_str(), "");
    }
    // The file still holds its first content, so the command was not written to it.
    EXPECT_EQ(tw::test::ReadAll(file), "keep");
}

TEST_F(SerialDevTest, PortSettingsApplyToEveryDeviceName) {
    ScriptedModem device(R"({"echo": false})");
    if (!tw::test::ModemStarted(device)) return;
    // Only the speed differs between the next two runs: 14400 is refused with error 30106, and
    // 115200 opens the same device. A failed open must not stop the next one from working.
    CTwNode speed = SerialNode(device.DevicePath(), "00");
    speed.Cfg.Function.Text7.Set("3");
    speed.Cfg.Function.Text8.Set("14400");
    std::unique_ptr<CTwNode> result = Run(speed);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Explanation.str(),
              "Unable to open [" + device.DevicePath() + "], error 30106: Invalid baud rate");
    speed.Cfg.Function.Text8.Set("115200");
    result = Run(speed);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Srvc.Result.Result, 1) << result->Srvc.Result.Explanation.c_str();
    // A COM name in any case is the serial device of that number.
    result = Run(SerialNode("com1", "00"));
    // Only the arrival of a result is checked, because a machine need not have a usable first
    // serial port. The trace shows which device was tried.
    ASSERT_NE(result, nullptr);
    const std::string trace = tw::test::ReadAll(m_work / "trace.txt");
    // COM numbers start at 1 and the device names at 0, so "com1" becomes /dev/ttyS0.
    EXPECT_NE(trace.find("open [/dev/ttyS0]"), std::string::npos) << trace;
    // The speed and the flow control of the second run both appear in the trace, which shows that
    // the settings reach a device given by its path too.
    EXPECT_NE(trace.find("open [" + device.DevicePath() + "] at 115200 xon/xoff"),
              std::string::npos)
        << trace;
}

// ---- SMPP -------------------------------------------------------------------------------------

CTwNode SmppNode(int port, const char* options, const char* systemId, const char* password) {
    CTwNode node = MakeCheck(34, TW_CHECK_SMPP);
    node.Cfg.Function.Text5.Set("127.0.0.1");
    // The port is stored as text, like the other fields of the node.
    node.Cfg.Function.Text7.Format("%d", port);
    // Option "1" logs on with the system ID and password; "0" only tests whether the port answers.
    node.Cfg.Function.Text6.Set(options);
    node.Cfg.Function.Text1.Set(systemId);
    // The node holds the password in scrambled form, so the check has to turn it back before it
    // can log on.
    node.Cfg.Function.Text3.Set(TwScramblePassword(password).c_str());
    node.Cfg.Function.Text8.Set("");
    return node;
}

TEST_F(SerialDevTest, SmppLogsOnOrTestsThePort) {
    tw::test::SmppServer server(m_work);
    ASSERT_NE(server.Port(), 0);
    // A port number that was free when asked for, so that a connection to it is refused.
    const int closed = tw::test::FreeLoopbackPort();
    const std::string at = "127.0.0.1:" + std::to_string(server.Port());
    const std::string atClosed = "127.0.0.1:" + std::to_string(closed);
    const struct {
        const char* name;
        int port;
        const char* options;
        const char* password;
        int32_t state;
        std::string explanation;
    } cases[] = {
        {"log on", server.Port(), "1", "secret", 1,
         "Login to SMPP host [" + at + "] was successfull using System ID [tarrow]"},
        {"wrong password", server.Port(), "1", "wrong", 2,
         "Failed to bind to SMPP host [" + at +
             "] using credentials [tarrow]; Error 36183: SMPP: invalid password"},
        // Refused here, not by the server: the text says so.
        {"password too long", server.Port(), "1", "secret123", 2,
         "Failed to bind to SMPP host [" + at +
             "] using credentials [tarrow]; the password is longer than the 8 characters SMPP "
             "allows, not sent"},
        {"port test", server.Port(), "0", "", 1, "Server is available"},
        {"closed port", closed, "1", "secret", 2,
         "Failed to connect to SMPP host [" + atClosed +
             "]; Error 10061: No connection could be made because the target machine actively "
             "refused it"},
        {"closed port test", closed, "0", "", 2, "Failed to connect to host [" + atClosed + "]"},
    };
    // The expected states pair each option with a reachable and a closed port. "secret123" has 9
    // characters, one more than the limit of 8, and fails with a text that has no error number
    // because no server was asked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<CTwNode> result =
            Run(SmppNode(c.port, c.options, "tarrow", c.password));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->Srvc.Result.Result, c.state);
        EXPECT_EQ(result->Srvc.Result.Explanation.str(), c.explanation);
        // A port test reports no data, whether the port answers or not.
        if (c.options[0] == '0') {
            EXPECT_STREQ(result->Srvc.Result.Data.c_str(), "");
        }
    }
    // Two binds reached the server: the refused password never left.
    size_t binds = 0;
    // Counts the lines that start with "bind ". Four cases use the port of the server: the log on
    // and the wrong password each send a bind, the password that is too long stops before that,
    // and the port test sends none, which makes two.
    for (const std::string& line : server.Lines()) binds += line.rfind("bind ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(binds, 2u);
}

}  // namespace
