// The environmental probe check through the thread and the real HTTP object against a fake
// sensor unit (the python3 test web server on loopback): bounds, scales, unknown probes, values
// that measure nothing, HTTP failures; and the probe log, as a text file shared by threads and
// as a table of an SQLite file.
#include "kernel/checks/WThreadCheckHttpSensatronics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcRegistry.h"
#include "kernel/checks/tests/CheckThreadFixture.h"
#include "kernel/checks/tests/SensatrUnit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"
#include "toolkits/all/RealToolkitFactory.h"

namespace {

using checktest::CheckThreadTest;
using checktest::MakeCheck;
using sensatrtest::SensatrUnit;
using tw::test::TempFolder;

constexpr const char* kThreadName = "CWThreadCheckHttpSensatronics000";
// Registry value under the trace key that SetUp points at the trace file; the cases that search
// the trace depend on it.
constexpr const char* kTraceValue = "ThreadHttpSensatronics000";

// Takes the expected wording from the engine's error catalogue, so a case names a code and does
// not repeat its text.
std::string Description(int32_t code) {
    CKvcString text;
    KvcDescribeError(code, text);
    return text.str();
}

// What a case sets on the node.
struct Probe {
    // Either TW_CHECK_TEMPERATURE or TW_CHECK_HUMIDITY; it decides the unit handling and the
    // wording of the explanation.
    int32_t type;
    std::string host;     // Text5
    std::string model;    // Text7
    std::string probe;    // Text8
    // Lower and upper bound as "low|high", both inclusive: a value of 25 passes "25|30". A single
    // number or letters make the check end with state 8.
    std::string bounds;   // Text9
    // A string of digits read by position. The sixth picks the temperature unit: 0 or an empty
    // string Fahrenheit, 1 Celsius, 2 Kelvin, 3 Rankine. The seventh set to 1 asks for the value
    // to be logged.
    std::string options;  // Text6
    // Five fields split by "||": 1 for a text file or 0 for a table, the connection string, the
    // table name, the file path, and the column separator. So "1||||||/x.txt||;" is a text log at
    // /x.txt with semicolons.
    std::string log;      // Text11
};

CTwNode MakeProbeCheck(const Probe& p) {
    CTwNode node = MakeCheck(41, p.type);
    CTwNodeCfgFunction& f = node.Cfg.Function;
    f.Text5.Set(p.host.c_str());
    f.Text7.Set(p.model.c_str());
    f.Text8.Set(p.probe.c_str());
    f.Text9.Set(p.bounds.c_str());
    f.Text6.Set(p.options.c_str());
    f.Text11.Set(p.log.c_str());
    return node;
}

// The thread with its probe log at hand.
class SensatrThread : public CWThreadCheckHttpSensatronics {
public:
    // LogProbeValue is made public here so that the log tests can call it directly on an object
    // whose thread was not started.
    SensatrThread() : CWThreadCheckHttpSensatronics(0, kThreadName) {}
    using CWThreadCheckHttpSensatronics::LogProbeValue;
};

// The lines of a text file probe log.
std::vector<std::string> Lines(const std::string& path) {
    return tw::test::SplitLines(tw::test::ReadAll(path));
}

// Holds what the thread needs while it runs. SetUp writes the trace setting first, a test then
// starts its fake unit and calls StartSensatr, and TearDown stops the thread before any member is
// destroyed.
class SensatrCheckTest : public CheckThreadTest {
protected:
    void SetUp() override {
        CheckThreadTest::SetUp();
        KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwTraceKey, 1);
        // A failed write ends the setup here, because the trace searches later on would otherwise
        // look into a file that was not written.
        ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwTraceKey, kTraceValue,
                                       TracePath().c_str(), 1));
        // Without an engine root, text logs may be written in the debug folder only.
        std::filesystem::create_directories(KvcDebugFolder().str());
    }
    void TearDown() override {
        // The optional is empty in tests that were skipped or that call LogProbeValue on their own
        // objects, so it is tested before the stop.
        if (m_thread) m_thread->Stop(checktest::kLongWaitMs);
    }
    void StartSensatr() {
        m_thread.emplace();
        // The thread is handed the address of m_factory and has to have it before it starts.
        m_thread->SetToolkitFactory(&m_factory);
        StartThread(*m_thread);
    }
    std::string TracePath() const { return m_work / "trace.log"; }
    static std::string LogPath(const std::string& name) {
        return KvcDebugFolder().str() + "/" + name;
    }

    TempFolder m_work{"sensatrcheck"};
    RealToolkitFactory m_factory;
    // Declared after the factory so that it is destroyed first and does not outlive the objects it
    // works with.
    std::optional<SensatrThread> m_thread;
};

TEST_F(SensatrCheckTest, ProbesAgainstTheirBounds) {
    SensatrUnit unit(m_work);
    // Port 0 means that the fake unit did not come up. The test is then skipped, not failed, and
    // this happens before the thread is started.
    if (unit.Port() == 0) GTEST_SKIP() << tw::test::MissingPeer("python3 web server");
    StartSensatr();
    const std::string xml = unit.Host("xml");
    const std::string closed = "127.0.0.1:" + std::to_string(tw::test::FreeLoopbackPort());
    const std::string log = LogPath("probes.txt");
    // The folder "missing" is not created, so this log cannot be opened; the end of the test looks
    // for its path in the trace.
    const std::string noLog = "1||||||" + LogPath("missing/probes.txt") + "||;";
    constexpr int32_t T = TW_CHECK_TEMPERATURE;
    constexpr int32_t H = TW_CHECK_HUMIDITY;

    struct Case {
        const char* name;
        Probe probe;
        // 1 is a value within its bounds, 2 a value outside them, 8 a check that got no value to
        // judge.
        int32_t state;
        // The value as it was compared, after conversion to the wanted unit; empty whenever the
        // state is 8.
        std::string data;
        std::string explanation;
        // Set for the two cases with invalid bounds, whose result keeps an end time of 0. The
        // other state 8 cases do carry the time.
        bool endTimeZero = false;
    };
    const std::string humidityIn =
        "Probe [2-Air]: Current humidity value [25 % RH] is in [10 % RH] and [30 % RH] range";
    // Conversions can be followed by hand: 68.0 °F is (68 - 32) * 5 / 9 = 20.0 °C, 20 °C is 293.15
    // °K, expected here as 293.1, and 20 °C is 293.15 * 9 / 5 = 527.67, shown as 527.7 °R. The
    // unknown probe 13 reads 42, taken as Fahrenheit, which gives 5.6 °C. Humidity values are
    // compared and shown without conversion.
    const Case cases[] = {
        {"in range, the type name in lower case",
         {H, xml, "42", "2", "10|30", "", ""},
         1,
         "25",
         humidityIn},
        {"equal to a bound",
         {H, xml, "42", "2", "25|30", "", ""},
         1,
         "25",
         "Probe [2-Air]: Current humidity value [25 % RH] is in [25 % RH] and [30 % RH] range"},
        {"outside",
         {H, xml, "42", "2", "26|30", "", ""},
         2,
         "25",
         "Probe [2-Air]: Current humidity value [25 % RH] is not in [26 % RH] and [30 % RH] "
         "range"},
        {"lower bound only",
         {H, xml, "42", "2", "10", "", ""},
         8,
         "",
         "Probe [2-Air]: Invalid boundary values",
         true},
        {"letters as a bound",
         {H, xml, "42", "2", "ten|30", "", ""},
         8,
         "",
         "Probe [2-Air]: Invalid boundary values",
         true},
        {"Fahrenheit wanted in Celsius",
         {T, xml, "42", "1", "15|25", "0000010", ""},
         1,
         "20.0",
         "Probe [1-Rack F]: Current temperature value [20.0 °C] is in [15 °C] and [25 °C] range"},
        {"Fahrenheit by default",
         {T, xml, "42", "1", "60|70", "", ""},
         1,
         "68.0",
         "Probe [1-Rack F]: Current temperature value [68.0 °F] is in [60 °F] and [70 °F] range"},
        {"Kelvin wanted in Celsius",
         {T, xml, "42", "3", "15|25", "0000010", ""},
         1,
         "20.0",
         "Probe [3-Rack K]: Current temperature value [20.0 °C] is in [15 °C] and [25 °C] range"},
        {"Rankine wanted in Celsius",
         {T, xml, "42", "4", "15|25", "0000010", ""},
         1,
         "20.0",
         "Probe [4-Rack R]: Current temperature value [20.0 °C] is in [15 °C] and [25 °C] range"},
        {"Celsius wanted in Rankine",
         {T, xml, "42", "5", "500|600", "0000030", ""},
         1,
         "527.7",
         "Probe [5-Rack C]: Current temperature value [527.7 °R] is in [500 °R] and [600 °R] "
         "range"},
        {"Fahrenheit wanted in Kelvin",
         {T, xml, "42", "1", "290|300", "0000020", ""},
         1,
         "293.1",
         "Probe [1-Rack F]: Current temperature value [293.1 °K] is in [290 °K] and [300 °K] "
         "range"},
        {"unknown probe still has a value",
         {H, xml, "42", "13", "0|100", "", ""},
         1,
         "42",
         "Probe [13-unknown]: Current humidity value [42 unknown] is in [0 unknown] and "
         "[100 unknown] range"},
        {"unknown temperature probe: Fahrenheit",
         {T, xml, "42", "13", "0|10", "0000010", ""},
         1,
         "5.6",
         "Probe [13-unknown]: Current temperature value [5.6 °C] is in [0 °C] and [10 °C] range"},
        {"-99.9 measures nothing",
         {T, xml, "42", "10", "0|100", "", ""},
         8,
         "",
         "Probe [10-Off]: Temperature is not monitored on this probe (value read:[-99.9])"},
        {"-999.9 measures nothing",
         {T, xml, "42", "11", "0|100", "", ""},
         8,
         "",
         "Probe [11-Gone]: Temperature is not monitored on this probe (value read:[-999.9])"},
        {"letters are no value",
         {H, xml, "42", "12", "0|100", "", ""},
         8,
         "",
         "Probe [12-Broken]: Humidity is not monitored on this probe (value read:[abc])"},
        {"a Latin-1 unit",
         {T, unit.Host("latin1"), "42", "1", "15|25", "0000010", ""},
         1,
         "20.0",
         "Probe [1-Kessel]: Current temperature value [20.0 °C] is in [15 °C] and [25 °C] range"},
        {"no model: the plain pages",
         {H, " " + unit.Host("plain") + " ", "", "2", "30|40", "", ""},
         1,
         "33",
         "Probe [2-Front]: Current humidity value [33 % RH] is in [30 % RH] and "
         "[40 % RH] range"},
        {"old firmware",
         {H, xml, "81", "2", "10|30", "", ""},
         8,
         "",
         "Model E8: firmware does not support xml-based configuration."},
        {"missing page",
         {H, unit.Host("none"), "42", "2", "10|30", "", ""},
         8,
         "",
         "URL [http://" + unit.Host("none") + "/xmlconfig]: Error 404"},
        {"nothing listens",
         {H, closed, "42", "2", "10|30", "", ""},
         8,
         "",
         "Unable to connect to [http://" + closed + "/xmlconfig]: " + Description(22404)},
        {"a value logged",
         {H, xml, "42", "2", "10|30", "0000001", "1||||||" + log + "||;"},
         1,
         "25",
         humidityIn},
        {"a failing log leaves the result alone",
         {H, xml, "42", "2", "10|30", "0000001", noLog},
         1,
         "25",
         humidityIn},
    };
    // One running thread serves all cases in turn, so nothing of one check may leak into the next,
    // and the trace and log files collect the output of the whole table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CTwNode> result = HandOff(*m_thread, MakeProbeCheck(c.probe));
        // Leaves the whole test on a null node, since the lines below read through it.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result);
        EXPECT_EQ(c.data, result->Srvc.Result.Data.str());
        EXPECT_EQ(c.explanation, result->Srvc.Result.Explanation.str());
        if (c.endTimeZero) {
            EXPECT_EQ(0, result->Srvc.Result.EndTime);
        } else {
            // Exact equality works because the time comes from the fixture's clock, which nothing
            // moves between the end of the check and this comparison.
            EXPECT_EQ(m_clock.Now(), result->Srvc.Result.EndTime);
        }
    }
    // Only the logged check wrote a line: the header and one value.
    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(2u, lines.size()) << tw::test::ReadAll(log);
    EXPECT_EQ("Time;Time String;Device;ProbeID;ProbeName;ProbeUnits;Value", lines[0]);
    // Eleven characters are the ten digits of the time in seconds and the separator after them.
    EXPECT_EQ(std::to_string(m_clock.Now()) + ";", lines[1].substr(0, 11));
    // The search starts at the separator before the device, so the readable time string in the
    // second column is left unchecked.
    EXPECT_NE(lines[1].find(";" + xml + ";2;Air;% RH;25"), std::string::npos) << lines[1];
    // The failing log left the result at state 1, so the trace is where its failure has to show.
    EXPECT_NE(tw::test::ReadAll(TracePath()).find("Probe log [" + LogPath("missing/probes.txt")),
              std::string::npos);
}

TEST_F(SensatrCheckTest, ThreadsSharingATextLogWriteOneHeaderAndWholeLines) {
    const std::string log = LogPath("shared.txt");
    // Uses a comma as separator, unlike the other text log tests, so the header below is expected
    // with commas too.
    const std::string settings = "1||||||" + log + "||,";
    constexpr int kWriters = 4;
    constexpr int kValues = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Each writer has its own object, so whatever keeps the lines whole has to work across
            // objects and not just within one.
            SensatrThread thread;
            for (int i = 0; i < kValues; ++i) {
                // Makes every value unique as text, from "0.0" to "3.199"; "1.1" and "1.10" stay
                // different because they are compared as strings.
                const std::string value = std::to_string(w) + "." + std::to_string(i);
                // The last argument is the scrambled password of a table log; a text log is called
                // with an empty one.
                thread.LogProbeValue(1700000000 + i, "unit", w, "probe", "°C", value.c_str(),
                                     settings.c_str(), "");
            }
        });
    }
    // All writers have to finish before the file is read, and before the locals they capture by
    // reference go away.
    for (std::thread& writer : writers) writer.join();
    const std::vector<std::string> lines = Lines(log);
    // One header and 4 * 200 values make 801 lines; a second header or a lost line changes the
    // count.
    ASSERT_EQ(static_cast<size_t>(1 + kWriters * kValues), lines.size());
    EXPECT_EQ("Time,Time String,Device,ProbeID,ProbeName,ProbeUnits,Value", lines[0]);
    std::set<std::string> values;
    for (size_t i = 1; i < lines.size(); ++i) {
        // Splits the line with the engine's own token functions. A line torn by another writer
        // would not give exactly seven fields.
        const std::vector<std::string> fields = [&] {
            CKvcString line(lines[i]);
            std::vector<std::string> out;
            for (int f = 0; f < line.CountTokens(","); ++f) {
                CKvcString field;
                out.push_back(line.GetToken(",", "", field, f).str());
            }
            return out;
        }();
        ASSERT_EQ(7u, fields.size()) << lines[i];
        values.insert(fields[6]);
    }
    // The set drops duplicates, so 800 entries mean that each value arrived once and intact.
    EXPECT_EQ(static_cast<size_t>(kWriters * kValues), values.size());
}

TEST_F(SensatrCheckTest, TextLogFieldsStayOneLineAndOneColumn) {
    const std::string log = LogPath("fields.txt");
    SensatrThread thread;
    // Separators and line breaks are put inside the fields on purpose: a semicolon has to come out
    // as a space, and each carriage return or line feed as a dot. "unit;\r\n2" thus becomes "unit
    // ..2".
    thread.LogProbeValue(1700000000, "unit;\r\n2", 3, "Rack\nA;B", "°C", "20.0",
                         ("1||||||" + log + "||;").c_str(), "");
    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(2u, lines.size());
    const std::string line = lines[1];
    // Position 11 lies just past the ten-digit time and its separator, so the search finds the
    // separator that ends the time string, and the comparison covers the device and all later
    // columns.
    EXPECT_EQ(";unit ..2;3;Rack.A B;°C;20.0", line.substr(line.find(';', 11)));
}

TEST_F(SensatrCheckTest, TextLogOutsideTheAllowedFoldersIsNotWritten) {
    const std::string outside = m_work / "outside.txt";
    // Gives the file known content, so that an appended line shows as well as an overwrite.
    tw::test::WriteAll(outside, "kept\n");
    // The link's own path lies within the debug folder; only resolving it reveals the target
    // outside.
    std::filesystem::create_symlink(outside, LogPath("linked.txt"));
    struct Case {
        const char* behaviour;
        std::string path;
    } cases[] = {
        {"a path outside", m_work / "new.txt"},
        {"an existing file outside", outside},
        {"a link inside pointing outside", LogPath("linked.txt")},
        {"a climb out of the debug folder", LogPath("../new.txt")},
    };
    SensatrThread thread;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        thread.LogProbeValue(1700000000, "unit", 3, "probe", "°C", "20.0",
                             ("1||||||" + c.path + "||;").c_str(), "");
        // Both outside files are checked after every case, so a failure is reported under the case
        // that caused it.
        EXPECT_EQ("kept\n", tw::test::ReadAll(outside));
        EXPECT_FALSE(std::filesystem::exists(m_work / "new.txt"));
    }
    // The climbing path "../new.txt" would land beside the debug folder, not in m_work, and needs
    // its own check.
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::path(KvcDebugFolder().str()).parent_path() / "new.txt"));
}

TEST_F(SensatrCheckTest, TableLogInAnSqliteFile) {
    const std::string database = m_work / "probes.mdb";
    const std::string password = "s3cret-Pw";
    // The connection string carries a placeholder where the password belongs; the password itself
    // is passed apart from it, in scrambled form.
    const std::string connection = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + database +
                                   ";Jet OLEDB:Database Password=<%PASSWORD%>";
    const std::string scrambled = TwScramblePassword(password);
    {
        // The inner block destroys the writing object before the test opens the same database for
        // reading.
        SensatrThread thread;
        // Quotes in the device and probe names test how text gets into the INSERT statement: each
        // single quote is expected back as a double quote.
        thread.LogProbeValue(1700000000, "unit 'a'", 7, "Rack's top", "°C", "20.5",
                             ("0||" + connection + "||ProbeLog||||").c_str(), scrambled.c_str());
        // The table name goes into the statement as it is and cannot be quoted like a value, so a
        // name with more SQL in it has to be refused.
        thread.LogProbeValue(1700000060, "unit", 8, "x", "°C", "1.0",
                             ("0||" + connection + "||ProbeLog; DROP TABLE ProbeLog||||").c_str(),
                             scrambled.c_str());
    }
    CKvcAdo ado("check", 15, 0, 2, 1);
    ASSERT_EQ(0, ado.Init(""));
    ASSERT_EQ(0, ado.ConnectMdb(database.c_str(), 1)) << ado.GetLastError().c_str();
    // SQLite's typeof gives the storage class of each stored value, which shows that time and
    // probe number are kept as integers and the reading as text.
    ASSERT_EQ(1, ado.MoveFirst("SELECT DateTimeSecs, DeviceName, ProbeID, ProbeName, ProbeUnits, "
                               "ProbeValue, typeof(DateTimeSecs) AS t1, typeof(ProbeID) AS t2, "
                               "typeof(ProbeValue) AS t3 FROM ProbeLog"));
    struct Field {
        const char* name;
        const char* value;
    };
    const Field fields[] = {{"DeviceName", "unit \"a\""},
                            {"ProbeName", "Rack\"s top"},
                            {"ProbeUnits", "°C"},
                            {"ProbeValue", "20.5"},
                            {"t1", "integer"},
                            {"t2", "integer"},
                            {"t3", "text"}};
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        CKvcString text;
        ado.GetFieldString(f.name, text);
        EXPECT_EQ(f.value, text.str());
    }
    long number = 0;
    ado.GetFieldLong("DateTimeSecs", number);
    EXPECT_EQ(1700000000, number);
    ado.GetFieldLong("ProbeID", number);
    EXPECT_EQ(7, number);
    // The table name that is no identifier wrote nothing.
    EXPECT_EQ(0, ado.MoveNext());
    const std::string trace = tw::test::ReadAll(TracePath());
    // The accepted INSERT, the refused table name and the connection string must all be in the
    // trace, so the missing password below is not due to an empty file.
    EXPECT_NE(trace.find("Update database: [INSERT INTO ProbeLog"), std::string::npos) << trace;
    EXPECT_NE(trace.find("[ProbeLog; DROP TABLE ProbeLog] is not a plain identifier"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("Connect [Provider=Microsoft.Jet.OLEDB.4.0;"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(password), std::string::npos) << trace;
}

}  // namespace
