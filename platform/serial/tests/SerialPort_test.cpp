/*
 * Drives SerialPort, and AtModem on top of it, against pseudo-terminals instead of real hardware.
 * Two kinds of far end are used: PtyPair, where the test itself writes the master side, and
 * ScriptedModem, which is configured by a JSON text and records the commands and messages it
 * receives. Tests that need the modem return early when ModemStarted says no, so they check
 * nothing on such a machine. The first half covers opening, stale input, pending output and
 * settings; the second half covers AT dialogues, with a fake clock where a long silence or a stop
 * has to end a wait.
 */
#include "platform/serial/SerialPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial/AtModem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ClockMover.h"
#include "tests/support/ScriptedModem.h"
#include "tests/support/TempFolder.h"

namespace serial = tw::platform::serial;
using tw::test::ScriptedModem;

namespace {

// A pseudo-terminal pair of the test's own: the port opens the slave by name, the test reads
// and writes the master.
struct PtyPair {
    // A failed openpty shows only as an empty path, which a test has to assert on before using the
    // pair. The slave descriptor stays open for the life of the pair, next to the one the port
    // opens by name.
    PtyPair() {
        char name[128] = "";
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
        // Raw, so that what crosses is the bytes as written.
        termios tio{};
        if (slave >= 0 && ::tcgetattr(slave, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(slave, TCSANOW, &tio);
        }
    }
    // The descriptors start at -1, so a pair that never opened closes nothing here.
    ~PtyPair() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    // What the master can read now.
    std::string Drain() const {
        std::string got;
        char buffer[256];
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
        return got;
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

}  // namespace

// Each row opens one path on a fresh port, so no state of an earlier row can affect the next.
// Existing things that are no terminal must give kSerialInvalidName, and names that lead nowhere
// kSerialNoSuchPort.
TEST(SerialPort, OpensOnlyTerminalDevices) {
    tw::test::TempFolder work("serial");
    const std::string file = work / "plain.txt";
    tw::test::WriteAll(file, "keep me");
    ScriptedModem modem;
    // The only row that expects success depends on the modem; without it the refusals are still
    // checked.
    const bool haveModem = modem.Missing().empty() && !modem.DevicePath().empty();

    struct Case {
        const char* name;
        std::string path;
        int expected;
    };
    std::vector<Case> cases = {
        {"regular file", file, serial::kSerialInvalidName},
        {"memory device", "/dev/zero", serial::kSerialInvalidName},
        {"null device", "/dev/null", serial::kSerialInvalidName},
        {"folder", work.Path(), serial::kSerialInvalidName},
        {"missing path", work / "ttyS99", serial::kSerialNoSuchPort},
        {"empty name", "", serial::kSerialNoSuchPort},
    };
    if (haveModem) cases.push_back({"pseudo-terminal", modem.DevicePath(), serial::kSerialOk});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serial::SerialPort port;
        EXPECT_EQ(port.Open(c.path, 9600, false, false), c.expected) << port.ErrorText();
        // A refused Open has to leave the port closed, not just return a code.
        EXPECT_EQ(port.IsOpen(), c.expected == serial::kSerialOk);
        if (port.IsOpen()) {
            EXPECT_EQ(port.Write("ATZ\r", 1000), serial::kSerialOk);
        }
    }
    // The refused Open must have neither truncated nor written to the regular file.
    EXPECT_EQ(tw::test::ReadAll(file), "keep me");
}

// The order carries the test: "stale" is written before Open and "fresh" after it. If Open did not
// discard waiting input, Read would append "stalefresh" or just "stale".
TEST(SerialPort, AnOpenDiscardsStaleInput) {
    PtyPair pty;
    ASSERT_FALSE(pty.path.empty());
    // An old answer waits in the line when the next holder opens it.
    ASSERT_EQ(::write(pty.master, "stale", 5), 5);
    ::tcdrain(pty.master);
    serial::SerialPort port;
    ASSERT_EQ(port.Open(pty.path, 9600, false, false), serial::kSerialOk) << port.ErrorText();
    ASSERT_EQ(::write(pty.master, "fresh", 5), 5);
    // Read appends to its argument, so the string must start empty for the comparison to hold.
    std::string got;
    EXPECT_EQ(port.Read(got, 1000), serial::kSerialOk) << port.ErrorText();
    EXPECT_EQ(got, "fresh");
}

// A command written just before the port closes still reaches the device when the port is
// opened again at once (a write-only check followed by the next check of the same device).
TEST(SerialPort, AnOpenKeepsWhatTheLastHolderWrote) {
    // With echo off and no answers, the modem only records, so nothing comes back that the
    // short-lived ports would have to read.
    ScriptedModem modem(R"({"echo": false, "silent": true})");
    if (!tw::test::ModemStarted(modem)) return;
    std::vector<std::string> sent;
    // Twenty rounds repeat the close and reopen, because output lost on an open would depend on
    // timing. The port of a round is destroyed at the end of the loop body, and the next round
    // opens the device at once.
    for (int i = 0; i < 20; ++i) {
        serial::SerialPort port;
        ASSERT_EQ(port.Open(modem.DevicePath(), 9600, false, false), serial::kSerialOk)
            << port.ErrorText();
        // Stored without the carriage return, the form in which modem.Commands() gives it back.
        sent.push_back("STATUS" + std::to_string(i));
        ASSERT_EQ(port.Write(sent.back() + "\r", 1000), serial::kSerialOk);
    }
    // This open follows the twentieth write, so that write too is followed by a new open, and the
    // device stays held while the modem catches up.
    serial::SerialPort last;
    ASSERT_EQ(last.Open(modem.DevicePath(), 9600, false, false), serial::kSerialOk);
    // The modem receives on its own time, so the test waits for the count first. If the five
    // seconds run out, the comparison below fails and shows which commands are missing.
    tw::test::WaitFor([&] { return modem.Commands().size() >= sent.size(); },
                      std::chrono::seconds(5));
    EXPECT_EQ(modem.Commands(), sent);
}

// An odd speed is refused both by Open and by SetSpeed. The same port object must open properly
// after the first refusal, and the calls after the second one show that a refused speed leaves the
// port open and usable.
TEST(SerialPort, RefusesSpeedsWithoutRate) {
    ScriptedModem modem;
    if (!tw::test::ModemStarted(modem)) return;
    serial::SerialPort port;
    EXPECT_EQ(port.Open(modem.DevicePath(), 12345, false, false), serial::kSerialBadSpeed);
    ASSERT_EQ(port.Open(modem.DevicePath(), 115200, true, false), serial::kSerialOk);
    EXPECT_EQ(port.SetSpeed(7), serial::kSerialBadSpeed);
    EXPECT_EQ(port.SetFlowControl(false, true), serial::kSerialOk);
    EXPECT_EQ(port.DropDtr(1), serial::kSerialOk);
}

// The rows are one dialogue with one modem and depend on their order: the first runs with echo on,
// ATE0 turns it off, the right PIN follows the wrong one, and AT+CMGS comes last because it leaves
// the modem waiting for the message text.
TEST(AtModem, ReadsToTheFinalResult) {
    ScriptedModem modem(R"({"pin": "1234"})");
    if (!tw::test::ModemStarted(modem)) return;
    serial::SerialPort port;
    ASSERT_EQ(port.Open(modem.DevicePath(), 9600, false, false), serial::kSerialOk);
    serial::AtModem at(port);
    std::vector<std::string> trace;
    at.SetTrace([&](const std::string& line) { trace.push_back(line); });

    struct Case {
        const char* command;
        serial::AtFinal final;
        // -1 where the final result carries no number; the wrong PIN "0000" must give 16.
        int number;
        const char* line;  // an information line that must be there, "" none
    };
    const Case cases[] = {
        {"ATZ", serial::AtFinal::Ok, -1, ""},  // echo on: the echo is dropped
        {"AT+CPIN?", serial::AtFinal::Ok, -1, "+CPIN: SIM PIN"},
        {"AT+CPIN=\"0000\"", serial::AtFinal::CmeError, 16, ""},
        {"AT+NOSUCH", serial::AtFinal::Error, -1, ""},
        {"ATE0", serial::AtFinal::Ok, -1, ""},
        {"AT+CMGF=1", serial::AtFinal::Ok, -1, ""},
        {"AT+CPIN=\"1234\"", serial::AtFinal::Ok, -1, ""},
        {"AT+CMGS=\"+4917\"", serial::AtFinal::Prompt, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The third argument is the text the trace gets in place of the command, which the check
        // at the end of the test relies on.
        const serial::AtReply reply = at.Command(c.command, 5000, "shown");
        EXPECT_EQ(reply.Final, c.final) << reply.FinalLine;
        EXPECT_EQ(reply.Number, c.number);
        if (*c.line != '\0') {
            ASSERT_EQ(reply.Lines.size(), 1u);
            EXPECT_EQ(reply.Lines[0], c.line);
        } else {
            EXPECT_TRUE(reply.Lines.empty());
        }
    }
    // Answers the prompt left by the last row. The byte 0x1a (Ctrl-Z) ends the text and is not
    // part of the message, which the modem records as number, tab and "hello".
    const serial::AtReply sent = at.Send("hello\x1a", 5000, "text");
    EXPECT_EQ(sent.Final, serial::AtFinal::Ok);
    EXPECT_EQ(sent.Value("+CMGS:"), "1");
    EXPECT_EQ(modem.Messages(), std::vector<std::string>{"+4917\thello"});
    // The trace shows the shown form of a command, never the command.
    for (const std::string& line : trace) EXPECT_EQ(line.find("1234"), std::string::npos) << line;
}

// A limit of 60000 ms is waited out on the fake clock, so the test need not take a real minute.
TEST(AtModem, SilenceEndsAtTheLimitInVirtualTime) {
    ScriptedModem modem(R"({"silent": true})");
    if (!tw::test::ModemStarted(modem)) return;
    tw::platform::FakeClock clock;
    serial::SerialPort port(clock);
    ASSERT_EQ(port.Open(modem.DevicePath(), 9600, false, false), serial::kSerialOk);
    serial::AtModem at(port);
    // Taken after Open, so any time spent opening is not counted towards the limit.
    const uint32_t start = clock.Tick();
    serial::AtReply reply;
    {
        // The mover lives only in this block, so it is gone before the clock is read below.
        tw::test::ClockMover mover(clock, 500);
        reply = at.Command("AT", 60000);
    }
    EXPECT_EQ(reply.Final, serial::AtFinal::Silence);
    // At least, not exactly, 60000: the clock moves in steps and may pass the limit. The unsigned
    // difference stays right even if the tick wraps round.
    EXPECT_GE(clock.Tick() - start, 60000u);
    EXPECT_EQ(modem.Commands(), std::vector<std::string>{"AT"});
}

// The stop test is true from the start and no ClockMover runs, so the command must end through the
// stop and not through its 60000 ms limit. The caller sees the same Silence as for a time-out.
TEST(AtModem, AStopEndsTheWait) {
    ScriptedModem modem(R"({"silent": true})");
    if (!tw::test::ModemStarted(modem)) return;
    tw::platform::FakeClock clock;
    serial::SerialPort port(clock);
    ASSERT_EQ(port.Open(modem.DevicePath(), 9600, false, false), serial::kSerialOk);
    port.SetStopTest([] { return true; });
    serial::AtModem at(port);
    EXPECT_EQ(at.Command("AT", 60000).Final, serial::AtFinal::Silence);
    EXPECT_EQ(clock.Tick(), 1000u);
}
