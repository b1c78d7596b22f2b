// The SNMP GET check through the real manager against a private snmpd with fixed values: the
// comparisons, the types, the agent's refusals; the outputs and exit codes of the agent's
// extend scripts and counters, gauges and time ticks beyond 31 bits; and, with a scripted
// manager, the order of the manager's calls and an answer without a value.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "config/TwNames.h"
#include "kernel/checks/tests/SocketCheckFixture.h"
#include "platform/snmptrap/SnmpTrap.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SnmpdServer.h"
#include "tests/support/TempFolder.h"

namespace {

using checktest::MakeCheck;
using checktest::SocketCheckTest;

// SetUpTestSuite repeats this OID and the next two as literals in its override lines, so a change
// here must be made there as well.
constexpr const char* kInteger150 = ".1.3.6.1.4.1.99999.1.1.0";
constexpr const char* kText = ".1.3.6.1.4.1.99999.1.2.0";
constexpr const char* kBinary = ".1.3.6.1.4.1.99999.1.3.0";
// No override line defines this OID, which is what makes the agent refuse it.
constexpr const char* kMissing = ".1.3.6.1.4.1.99999.1.9.0";
// ifHCInOctets of the loopback interface.
constexpr const char* kCounter64 = ".1.3.6.1.2.1.31.1.1.1.6.1";
// The override lines are built from this constant and the two below it, so these OIDs are written
// only once. Their fixed values all lie above 999999, and the first two also exceed the signed
// 32-bit maximum of 2147483647.
constexpr const char* kCounter32 = ".1.3.6.1.4.1.99999.2.1.0";
constexpr const char* kGauge32 = ".1.3.6.1.4.1.99999.2.2.0";
constexpr const char* kTimeTicks = ".1.3.6.1.4.1.99999.2.3.0";

// A column of the agent's table of extend scripts (1 the first output line, 2 the whole
// output, 3 the number of lines, 4 the exit code), indexed by the script's name.
std::string ExtendOid(int column, const std::string& name) {
    // The index is the length of the name followed by one number per byte. ExtendOid(4, "ok")
    // gives .1.3.6.1.4.1.8072.1.3.2.3.1.4.2.111.107: column 4, length 2, then 'o' and 'k'. The
    // cast to unsigned char keeps a byte above 127 from being printed as a negative number where
    // char is signed.
    std::string oid =
        ".1.3.6.1.4.1.8072.1.3.2.3.1." + std::to_string(column) + "." + std::to_string(name.size());
    for (const char c : name) oid += "." + std::to_string(static_cast<unsigned char>(c));
    return oid;
}

// The extend scripts: their output and exit code.
const struct {
    // Also the last part of the OID: the tests pass the same name to ExtendOid, so renaming a
    // script here without changing it there makes the agent answer that the object is unknown.
    const char* name;
    // The body only; SetUpTestSuite puts the interpreter line in front. In the "crit" script the
    // shell's printf turns the octal escapes 302 and 260 into the two UTF-8 bytes of the degree
    // sign.
    const char* script;
} kExtendScripts[] = {
    {"ok", "echo 'disk ok: 42% used'\nexit 0\n"},
    {"warn", "echo 'WARNING - load 7.5'\necho 'second line'\nexit 1\n"},
    {"crit", "printf 'temp \\302\\260C 81\\n'\nexit 2\n"},
    {"quiet", "exit 3\n"},
};

// An aggregate with defaults for its last members, so a case lists only what it needs: {oid, "0",
// "150", "1"} leaves the type open and uses the community "public". It holds bare pointers, so the
// strings behind them must live until the node has been built.
struct SnmpGetNode {
    const char* oid;
    // The first character picks the protocol, "0" for version 2c and "1" for version 1. A "1" in
    // second place joins two comparisons with AND, and a "1" in third place joins them with OR.
    const char* options;    // Text6
    // Two values are separated by "||" and pair by position with the operators: "100||200" with
    // "5||3" asks for more than 100 and less than 200.
    const char* values;     // Text9
    // 1 equal, 2 not equal, 3 less, 4 less or equal, 5 greater, 6 greater or equal; an empty text
    // counts as equal.
    const char* operators;  // Text10
    const char* type = "";  // Text11
    const char* community = "public";
    const char* port = nullptr;  // Text12; null: the agent's
};

// One agent serves the whole suite, since its values are fixed and the checks only read them. The
// agent and the scripts it runs are therefore static, and a test must not change them.
class SnmpGetCheckTest : public SocketCheckTest {
protected:
    // Without an installed snmpd this leaves both pointers null and s_ready false; SetUp then
    // skips each test before touching them.
    static void SetUpTestSuite() {
        if (!tw::test::SnmpdServer::Installed()) return;
        tw::platform::snmptrap::InitSnmpLibrary("tarrowind-tests");
        s_server = new tw::test::SnmpdServer();
        s_scripts = new tw::test::TempFolder("snmp-extend");
        std::vector<std::string> lines = {
            "override .1.3.6.1.4.1.99999.1.1.0 integer 150",
            "override .1.3.6.1.4.1.99999.1.2.0 octet_str \"fixed-string\"",
            "override .1.3.6.1.4.1.99999.1.3.0 octet_str 0x0A1B00FF",
            std::string("override ") + kCounter32 + " counter 4000000000",
            std::string("override ") + kGauge32 + " uinteger 4294967295",
            std::string("override ") + kTimeTicks + " timeticks 8640000",
        };
        // The scripts must exist and be executable before the agent is asked to run them, so they
        // are written here, ahead of Start. Each adds one configuration line that ties its name to
        // its path.
        for (const auto& extend : kExtendScripts) {
            const std::string path = *s_scripts / (std::string(extend.name) + ".sh");
            tw::test::WriteAll(path, std::string("#!/bin/sh\n") + extend.script);
            ::chmod(path.c_str(), 0755);
            lines.push_back(std::string("extend ") + extend.name + " " + path);
        }
        // Only remembered here; SetUp asserts it for each test and prints the agent's log when the
        // start failed.
        s_ready = s_server->Start(lines);
    }
    // The agent goes first because its configuration points at scripts in the folder. Deleting
    // null pointers does nothing, so this also holds when snmpd was not installed.
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
        delete s_scripts;
        s_scripts = nullptr;
    }
    // The skip has to come before the assertion: without snmpd, s_ready is false and the failure
    // message would call Log through a null s_server.
    void SetUp() override {
        SocketCheckTest::SetUp();
        if (!tw::test::SnmpdServer::Installed()) {
            tw::test::MissingPeer("snmpd");
            GTEST_SKIP() << "snmpd is not installed";
        }
        ASSERT_TRUE(s_ready) << s_server->Log();
    }

    // Fills a check node from the short description. The agent's port is known only after it has
    // started, so a node without a port of its own can be built only while s_server exists.
    static CTwNode Node(const SnmpGetNode& n) {
        CTwNode node = MakeCheck(37, TW_CHECK_SNMP_GET);
        CTwNodeCfgFunction& f = node.Cfg.Function;
        f.Text5.Set("127.0.0.1");
        f.Text7.Set(n.community);
        // Both branches make a temporary string whose buffer lives until the end of this whole
        // statement, long enough for Set to read it.
        f.Text12.Set(n.port != nullptr ? std::string(n.port).c_str()
                                       : std::to_string(s_server->Port()).c_str());
        f.Text8.Set(n.oid);
        f.Text6.Set(n.options);
        f.Text9.Set(n.values);
        f.Text10.Set(n.operators);
        f.Text11.Set(n.type);
        return node;
    }

    static inline tw::test::SnmpdServer* s_server = nullptr;
    static inline tw::test::TempFolder* s_scripts = nullptr;
    static inline bool s_ready = false;
};

// The expected texts come from kExtendScripts and the override lines in SetUpTestSuite; a change
// to either must be carried over into this table.
TEST_F(SnmpGetCheckTest, ExtendScriptsAndWideNumbersAreRead) {
    // These are named variables because SnmpGetNode keeps only pointers: a temporary from
    // ExtendOid would be gone before the loop below reads the table.
    const std::string okLine = ExtendOid(1, "ok");
    const std::string okCode = ExtendOid(4, "ok");
    const std::string warnLine = ExtendOid(1, "warn");
    const std::string warnLines = ExtendOid(3, "warn");
    const std::string warnCode = ExtendOid(4, "warn");
    const std::string critLine = ExtendOid(1, "crit");
    const std::string critCode = ExtendOid(4, "crit");
    const std::string quietLine = ExtendOid(1, "quiet");
    const std::string quietCode = ExtendOid(4, "quiet");
    // The wide values are chosen so that a wrong reading changes the outcome. Read as a signed
    // 32-bit number, 4000000000 would be -294967296 and fail "greater than 3999999999". 8640000
    // ticks, a day in hundredths of a second, exceed 999999 as numbers but would sort below it as
    // text. "2||2" with "6||4" demands at least 2 and at most 2, which only exit code 2 meets.
    const struct {
        const char* name;
        SnmpGetNode node;
        int32_t state;
        // Null where the value changes from run to run; the loop then checks only that the data
        // consists of digits.
        const char* data;
        const char* explanation;  // null: the data's own "matched" text for state 1
    } cases[] = {
        {"an output line as a string",
         {okLine.c_str(), "0", "disk ok: 42% used", "1", "8"},
         1,
         "disk ok: 42% used",
         nullptr},
        {"exit code 0", {okCode.c_str(), "0", "0", "1", "4"}, 1, "0", nullptr},
        {"exit code 1 where 0 is wanted",
         {warnCode.c_str(), "0", "0", "1", "4"},
         2,
         "1",
         "Response not matched, response=[1]"},
        {"the first of two output lines",
         {warnLine.c_str(), "0", "warning - LOAD 7.5", "1"},
         1,
         "WARNING - load 7.5",
         nullptr},
        {"the number of output lines", {warnLines.c_str(), "0", "1", "5"}, 1, "2", nullptr},
        {"an output line in UTF-8",
         {critLine.c_str(), "0", "temp \u00b0C 81", "1", "8"},
         1,
         "temp \u00b0C 81",
         nullptr},
        {"exit code 2 between 2 and 2", {critCode.c_str(), "01", "2||2", "6||4"}, 1, "2", nullptr},
        {"exit code 3, version 1", {quietCode.c_str(), "1", "3", "1"}, 1, "3", nullptr},
        {"no output: an empty string", {quietLine.c_str(), "0", "", "1", "8"}, 1, "", nullptr},
        {"Counter32 above 2^31",
         {kCounter32, "0", "3999999999", "5", "3"},
         1,
         "4000000000",
         nullptr},
        {"Counter32 below a larger value",
         {kCounter32, "0", "10000000000", "3"},
         1,
         "4000000000",
         nullptr},
        {"Gauge32 at its top", {kGauge32, "0", "4294967295", "6", "10"}, 1, "4294967295", nullptr},
        {"Gauge32 not above itself",
         {kGauge32, "0", "4294967295", "5"},
         2,
         "4294967295",
         "Response not matched, response=[4294967295]"},
        {"TimeTicks of a day, more digits",
         {kTimeTicks, "0", "999999", "5", "9"},
         1,
         "8640000",
         nullptr},
        {"TimeTicks below", {kTimeTicks, "0", "8640001", "3"}, 1, "8640000", nullptr},
        {"Counter64 below the top of 64 bits",
         {kCounter64, "0", "18446744073709551615", "3", "3"},
         1,
         nullptr,
         nullptr},
        {"Counter64 in version 1: no such name",
         {kCounter64, "1", "0", "6"},
         8,
         "",
         "SNMP: no such name (noSuchName)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CTwNode> result = Run(Node(c.node));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result) << result->Srvc.Result.Explanation.c_str();
        const std::string data = result->Srvc.Result.Data.c_str();
        if (c.data != nullptr) {
            EXPECT_EQ(c.data, data);
        } else {
            // The loopback's octets are not fixed.
            EXPECT_EQ(std::string::npos, data.find_first_not_of("0123456789")) << data;
        }
        // Built from the data actually returned, so the text can be compared in full even for a
        // counter whose value is unknown beforehand.
        const std::string explanation =
            c.explanation != nullptr ? c.explanation
                                     : "Response matched successfully, response=[" + data + "]";
        EXPECT_EQ(explanation, result->Srvc.Result.Explanation.c_str());
    }
}

TEST_F(SnmpGetCheckTest, ValuesAreComparedAsTheAgentTypesThem) {
    // Operand 80 shows that numbers are compared: 150 is greater than 80, but "150" sorts before
    // "80" as text. Of the pairs, "100||120" with "5||3" fails under AND because 150 is not less
    // than 120, and "200||120" with "5||5" passes under OR because 150 exceeds 120. A wrong type
    // or an operand that is no number gives state 8, not 2, and still reports the value read. The
    // same missing OID is refused in different words by version 1 and version 2c.
    const struct {
        const char* name;
        SnmpGetNode node;
        int32_t state;
        const char* data;
        const char* explanation;  // null: the data's own "matched" text for state 1
    } cases[] = {
        {"1 equal", {kInteger150, "0", "150", "1"}, 1, "150", nullptr},
        {"2 not equal", {kInteger150, "0", "100", "2"}, 1, "150", nullptr},
        {"3 less", {kInteger150, "0", "1000", "3"}, 1, "150", nullptr},
        {"4 less or equal", {kInteger150, "0", "150", "4"}, 1, "150", nullptr},
        {"5 greater, as numbers", {kInteger150, "0", "80", "5"}, 1, "150", nullptr},
        {"6 greater or equal fails",
         {kInteger150, "0", "151", "6"},
         2,
         "150",
         "Response not matched, response=[150]"},
        {"an empty operator text means equal", {kInteger150, "0", "150", ""}, 1, "150", nullptr},
        {"version 1", {kInteger150, "1", "150", "1"}, 1, "150", nullptr},
        {"AND with the second failing",
         {kInteger150, "01", "100||120", "5||3"},
         2,
         "150",
         "Response not matched, response=[150]"},
        {"AND with both", {kInteger150, "01", "100||200", "5||3"}, 1, "150", nullptr},
        {"OR with the second", {kInteger150, "001", "200||120", "5||5"}, 1, "150", nullptr},
        {"type 2 required, a string returned",
         {kText, "0", "fixed-string", "1", "2"},
         8,
         "fixed-string",
         "Data Type not matched, returned type=[String  (ASN_OCTETSTRING)], "
         "response=[fixed-string]"},
        {"the string type required",
         {kText, "0", "FIXED-string", "1", "8"},
         1,
         "fixed-string",
         nullptr},
        {"letters against an integer",
         {kInteger150, "0", "abc", "1"},
         8,
         "150",
         "Unable to compare data, returned type=[Integer  (ASN_INTEGER, ASN_INTEGER32)], "
         "response=[150]"},
        {"a binary string in hex", {kBinary, "0", "0a 1b 00 ff", "1"}, 1, "0A 1B 00 FF", nullptr},
        {"missing OID, version 1",
         {kMissing, "1", "1", "1"},
         8,
         "",
         "SNMP: no such name (noSuchName)"},
        {"missing OID, version 2c",
         {kMissing, "0", "1", "1"},
         8,
         "",
         "SNMP: no such object on the agent (noSuchObject)"},
        {"a name is no OID",
         {"sysUpTime.0", "0", "1", "1"},
         8,
         "",
         "SNMP: invalid object identifier (OID)"},
        {"wrong community: no answer",
         {kInteger150, "0", "150", "1", "", "private"},
         8,
         "",
         "SNMP: no response from agent (timeout)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CTwNode> result = Run(Node(c.node));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c.state, result->Srvc.Result.Result);
        EXPECT_STREQ(c.data, result->Srvc.Result.Data.c_str());
        // The data is known in each of these cases, so the default text is built from the table
        // and not from the result.
        const std::string explanation =
            c.explanation != nullptr
                ? c.explanation
                : "Response matched successfully, response=[" + std::string(c.data) + "]";
        EXPECT_EQ(explanation, result->Srvc.Result.Explanation.c_str());
        // Exact equality works because the fixture's clock is virtual and does not run on by
        // itself between the check and this line.
        EXPECT_EQ(result->Srvc.Result.EndTime, static_cast<int32_t>(m_clock.Now()));
    }
}

// "At least 0" holds for whatever the counter shows, so the case turns on the required type "3":
// an answer of another type would give state 8, as type 2 does for the string above.
TEST_F(SnmpGetCheckTest, ACounter64AboveThirtyTwoBitsComparesAsACounter) {
    // The loopback's octets are not fixed: at least 0, and the counter type.
    std::unique_ptr<CTwNode> result = Run(Node({kCounter64, "0", "0", "6", "3"}));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(1, result->Srvc.Result.Result) << result->Srvc.Result.Explanation.c_str();
    const std::string data = result->Srvc.Result.Data.c_str();
    // Checked first, because a search for non-digits finds none in an empty text either.
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(std::string::npos, data.find_first_not_of("0123456789"));
    EXPECT_EQ("Response matched successfully, response=[" + data + "]",
              result->Srvc.Result.Explanation.c_str());
}

// ---- The manager's calls -----------------------------------------------------------------------

// Answers Open with openCode and Get with the value (none: null with getCode); records calls.
class ScriptedSnmpManager final : public FakeToolkitFactory::FakeManager<BrennixSnmpManager> {
public:
    // Keeps a reference to the caller's list, which must therefore outlive the manager. The test
    // declares the list before the thread, so the thread is destroyed first.
    ScriptedSnmpManager(FakeToolkitFactory& factory, std::vector<std::string>& calls)
        : FakeManager(factory, "BrennixSnmpManager"), m_calls(calls) {}

    void Clear() override { m_calls.push_back("clear"); }
    // Gives the code of the latest Open or Get and is not recorded, so the check may ask for it as
    // often as it likes without changing the expected list.
    int32_t GetLastError() const override { return m_lastError; }
    void SetProtocolVersion(int32_t version) override {
        m_calls.push_back("version " + std::to_string(version));
    }
    int32_t Open(const char* host, const char* community, int32_t port) override {
        m_calls.push_back("open " + std::string(host) + " " + community + " " +
                          std::to_string(port));
        return m_lastError = openCode;
    }
    // The null result alone does not say why there is no value; the check has to tell the cases
    // apart through GetLastError.
    std::unique_ptr<BrennixSnmpObject> Get(const char* oid) override {
        m_calls.push_back("get " + std::string(oid));
        m_lastError = getCode;
        return nullptr;
    }
    // Leaves m_lastError as it is, so the code of a failed Open or Get can still be read after
    // closing.
    int32_t Close() override {
        m_calls.push_back("close");
        return 0;
    }

    int32_t openCode = 0;
    int32_t getCode = 0;

private:
    std::vector<std::string>& m_calls;
    int32_t m_lastError = 0;
};

TEST_F(SocketCheckTest, SnmpGetClosesOnEveryOutcomeAndNamesAMissingValue) {
    // An empty port and "0" both reach Open as 0, and "1161" is passed on unchanged. After a
    // failed Open no Get may follow, yet Close must. With code 0 there is no error text to show,
    // so the explanation names the OID instead; any other code is explained by the manager's own
    // text.
    const struct {
        const char* name;
        const char* options;
        const char* port;
        int32_t openCode;
        int32_t getCode;
        const char* explanation;
        std::vector<std::string> calls;
    } cases[] = {
        {"no value with code 0",
         "0",
         "",
         0,
         0,
         "No value returned for OID [.1.3.6.1.4.1.99999.1.1.0]",
         {"clear", "version 2", "open 10.0.0.1 public 0", "get .1.3.6.1.4.1.99999.1.1.0", "close"}},
        {"no value with a code, version 1, port 0",
         "1",
         "0",
         0,
         22203,
         "fake error 22203",
         {"clear", "version 1", "open 10.0.0.1 public 0", "get .1.3.6.1.4.1.99999.1.1.0", "close"}},
        {"the agent not opened, own port",
         "01",
         "1161",
         22230,
         0,
         "fake error 22230",
         {"clear", "version 2", "open 10.0.0.1 public 1161", "close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls;
        // Must be set before the thread starts, since loading the toolkit calls it. It captures
        // the case and the list by reference, so it is valid only within this round and the next
        // round replaces it.
        m_factory.snmpManager = [&] {
            auto manager = std::make_unique<ScriptedSnmpManager>(m_factory, calls);
            manager->openCode = c.openCode;
            manager->getCode = c.getCode;
            return manager;
        };
        // A thread of its own per case: the manager is made when the toolkit loads.
        checktest::SocketThread thread;
        thread.SetToolkitFactory(&m_factory);
        StartThread(thread);
        CTwNode node = MakeCheck(37, TW_CHECK_SNMP_GET);
        node.Cfg.Function.Text5.Set("10.0.0.1");
        node.Cfg.Function.Text7.Set("public");
        node.Cfg.Function.Text12.Set(c.port);
        node.Cfg.Function.Text8.Set(".1.3.6.1.4.1.99999.1.1.0");
        node.Cfg.Function.Text6.Set(c.options);
        std::unique_ptr<CTwNode> result = HandOff(thread, node);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(8, result->Srvc.Result.Result);
        EXPECT_STREQ("", result->Srvc.Result.Data.c_str());
        EXPECT_STREQ(c.explanation, result->Srvc.Result.Explanation.c_str());
        // The list has no lock and the manager fills it on the checking thread, so the thread is
        // stopped before the list is compared.
        thread.Stop(checktest::kLongWaitMs);
        EXPECT_EQ(c.calls, calls);
    }
}

}  // namespace
