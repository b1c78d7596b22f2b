// The real serial port object against a scripted modem on a pseudo-terminal pair: port names,
// reading and writing, and the paging call with the modem's answers.
#include "toolkits/serial/ComPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ClockMover.h"
#include "tests/support/ScriptedModem.h"

namespace {

using tw::test::ScriptedModem;

// Runs a real port object against a scripted modem and checks both the numbers the port returns
// and the AT commands the modem logged. A test returns early when the modem did not start. Objects
// follow one order: create the port on a clock, give it the modem's device path, then open it or
// dial. The last two tests put the port on a fake clock, so a wait of a minute costs no real
// minute; they act only after the modem has logged the call.
TEST(SerrantComPortObject, MapsComNamesToSerialDevices) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com3", "/dev/ttyS2"},
        {"Com12", "/dev/ttyS11"},
        {"COM0", "COM0"},
        {"COM", "COM"},
        {"COMx", "COMx"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"COM1 ", "COM1 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComPortDevicePath(c.name), c.path);
    }
}

TEST(SerrantComPortObject, WritesAndReadsWhatArrived) {
    // The answer to PING comes as "po" and "ng" with a gap of 50 ms, so one read cannot be relied
    // on to give it whole.
    ScriptedModem modem(R"({"echo": false, "replies": {"PING": ["po", "ng"]}, "gap_ms": 50})");
    if (!tw::test::ModemStarted(modem)) return;
    tw::platform::RealClock clock;
    std::unique_ptr<SerrantComPort> port = CreateSerrantComPortObject(clock);
    port->Clear();
    EXPECT_EQ(port->WriteString("x"), 30105);  // not open yet
    port->SetDevice(modem.DevicePath().c_str());
    port->SetModeOption(1);
    port->SetNumericOption(0);  // keeps 9600
    ASSERT_EQ(port->Open(), 0);
    EXPECT_EQ(port->WriteString("PING\r"), 0);
    std::string got;
    CKvcString piece;
    // Gathers the pieces until they make "pong". Fifty rounds of 20 ms bound the wait to about a
    // second, so a lost answer fails the check below instead of hanging the test.
    for (int i = 0; i < 50 && got != "pong"; ++i) {
        port->Pause(20);
        got += port->ReadString(piece).str();
    }
    EXPECT_EQ(got, "pong");
    EXPECT_EQ(port->Close(), 0);
    // The setter's call is followed by a refusal from Open, which is where a rate that cannot be
    // used comes to light, as 30106.
    port->SetNumericOption(14400);
    EXPECT_EQ(port->Open(), 30106);
    CKvcString text;
    EXPECT_STREQ(port->GetErrorDescription(30106, text).c_str(), "Invalid baud rate");
}

TEST(SerrantComPortObject, DialsAndReportsTheModemsAnswer) {
    // Each Dial uses up one "dial" answer in order: six for the loop below and the last "OK" for
    // the pulse call after it.
    ScriptedModem modem(
        R"({"dial": ["OK", "BUSY", "NO DIALTONE", "NO CARRIER", "NO ANSWER", "ERROR", "OK"],
            "ok": ["AT&F&D2"]})");
    if (!tw::test::ModemStarted(modem)) return;
    tw::platform::RealClock clock;
    std::unique_ptr<SerrantComPort> port = CreateSerrantComPortObject(clock);
    port->SetDevice(modem.DevicePath().c_str());
    const struct {
        const char* name;
        int32_t expected;
    } answers[] = {
        {"answered", 0},       {"busy", 33806},      {"no dial tone", 33833},
        {"no carrier", 33834}, {"no answer", 33805}, {"error", 33804},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.name);
        // Each of these calls sends four commands: reset, the given setup string, the dial command
        // and the hang-up. The hang-up follows a failed call too.
        EXPECT_EQ(port->Dial("AT&F&D2", "0171,234#", 0), a.expected);
        EXPECT_EQ(port->GetLastError(), a.expected);
    }
    // An empty setup string sends no command of its own, and -1 in the last argument dials with
    // ATDP where 0 gave ATDT.
    EXPECT_EQ(port->Dial("", "5551", -1), 0);
    const std::vector<std::string> commands = modem.Commands();
    // Six calls of four commands and one of three make 27.
    ASSERT_EQ(commands.size(), 6u * 4 + 3);
    EXPECT_EQ((std::vector<std::string>(commands.begin(), commands.begin() + 4)),
              (std::vector<std::string>{"ATZ", "AT&F&D2", "ATDT0171,234#;", "ATH"}));
    EXPECT_EQ((std::vector<std::string>(commands.end() - 3, commands.end())),
              (std::vector<std::string>{"ATZ", "ATDP5551;", "ATH"}));
}

TEST(SerrantComPortObject, RefusesDialStringsBeforeOpening) {
    ScriptedModem modem;
    if (!tw::test::ModemStarted(modem)) return;
    tw::platform::RealClock clock;
    std::unique_ptr<SerrantComPort> port = CreateSerrantComPortObject(clock);
    port->SetDevice(modem.DevicePath().c_str());
    // None of these may reach the modem: no digits, a hyphen, text after a semicolon, and a
    // carriage return. The comma and the # of the test above are accepted.
    for (const char* number : {"", "555-1234", "5551;ATH", "12\r"}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(port->Dial("", number, 0), 33801);
    }
    // An empty log shows that the refusal comes before even the ATZ that starts other calls.
    EXPECT_TRUE(modem.Commands().empty());
}

TEST(SerrantComPortObject, ASilentPagingCallEndsAtItsLimit) {
    ScriptedModem modem(R"({"dial": ["silent"]})");
    if (!tw::test::ModemStarted(modem)) return;
    tw::platform::FakeClock clock;
    std::unique_ptr<SerrantComPort> port = CreateSerrantComPortObject(clock);
    port->SetDevice(modem.DevicePath().c_str());
    const uint32_t start = clock.Tick();
    int32_t result;
    {
        // Virtual time moves once the modem holds the call, so the reset before it never times
        // out.
        tw::test::ClockMover mover(clock, 1000, [&] { return modem.Commands().size() >= 2; });
        // With an empty setup string the first two commands are ATZ and the dial command, which is
        // why the mover waits for two.
        result = port->Dial("", "5551", 0);
    }
    EXPECT_EQ(result, 33838);
    EXPECT_GE(clock.Tick() - start, kComPortDialTimeoutMs);
}

TEST(SerrantComPortObject, AStopEndsTheCallAtOnce) {
    ScriptedModem modem(R"({"dial": ["silent"]})");
    if (!tw::test::ModemStarted(modem)) return;
    tw::platform::FakeClock clock;
    std::unique_ptr<SerrantComPort> port = CreateSerrantComPortObject(clock);
    port->SetDevice(modem.DevicePath().c_str());
    // Atomic because the stopper thread sets it while Dial reads it through the stop test on this
    // thread.
    std::atomic<bool> stopping{false};
    port->SetStopTest([&] { return stopping.load(); });
    // The stop comes once the modem holds the call.
    std::thread stopper([&] {
        tw::test::WaitFor([&] { return modem.Commands().size() >= 2; });
        stopping = true;
    });
    const uint32_t start = clock.Tick();
    EXPECT_EQ(port->Dial("", "5551", 0), 33838);
    // The thread holds references to the modem and the flag, so it must end before they go out of
    // scope.
    stopper.join();
    // A stop gives the same 33838 as a timeout; only the elapsed time tells the two apart.
    EXPECT_LT(clock.Tick() - start, kComPortDialTimeoutMs);
}

}  // namespace
