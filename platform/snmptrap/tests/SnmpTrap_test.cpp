/*
 * Tests the sending side of the trap code from the parser up to delivery. Text OIDs go through
 * ParseNumericOid alone. Traps with one bad field go to SendTrap, which must turn them down with a
 * code and a reason. Good traps go over loopback UDP to a real snmptrapd, whose log lines are then
 * searched for the expected text. As traps are not acknowledged, a return code of SendTrap says
 * nothing about acceptance, so the delivery tests wait on that log.
 */
#include "platform/snmptrap/SnmpTrap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/MappedLibrary.h"
#include "tests/support/SnmpTrapReceiver.h"

namespace tw::platform::snmptrap {
namespace {

using namespace std::chrono_literals;

TEST(SnmpTrapOidTest, NumericOidsOnly) {
    struct Case {
        const char* name;
        const char* text;
        bool valid;
        // Compared for valid rows alone; the 0 in the refused rows is a filler.
        size_t parts;
    };
    const Case cases[] = {
        {"leading dot", ".1.3.6.1.4.1.99999", true, 7},
        {"no leading dot", "1.3.6.1", true, 4},
        {"largest component", "1.4294967295", true, 2},
        {"component too large", "1.4294967296", false, 0},
        {"single component", "1", false, 0},
        {"empty", "", false, 0},
        {"dot only", ".", false, 0},
        {"empty component", "1..3", false, 0},
        {"trailing dot", "1.3.", false, 0},
        {"name instead of number", "sysUpTime.0", false, 0},
        {"sign", "1.-3", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> parts;
        EXPECT_EQ(c.valid, ParseNumericOid(c.text, parts));
        if (c.valid) {
            EXPECT_EQ(c.parts, parts.size());
        }
    }
    // The first 1 and 128 further parts make 129 components, one more than the 128 an SNMP OID may
    // have.
    std::string longOid = "1";
    for (int i = 0; i < 128; ++i) longOid += ".1";
    std::vector<uint32_t> parts;
    EXPECT_FALSE(ParseNumericOid(longOid, parts)) << "129 components";
}

// Gives a v1/v2c trap that is valid as it stands, so a test changes just what it is about.
// Version, trap numbers and bindings keep the defaults of Trap.
Trap BaseTrap(int port) {
    Trap trap;
    trap.Host = "127.0.0.1";
    trap.Port = static_cast<uint16_t>(port);
    trap.Community = "public";
    trap.Enterprise = "1.3.6.1.4.1.99999";
    return trap;
}

// Each row spoils one thing in a valid trap, so the returned code can come from that thing alone.
TEST(SnmpTrapTest, RefusedBeforeSending) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*change)(Trap&);
        int32_t code;
    };
    const Case cases[] = {
        {"version 3", [](Trap& t) { t.Version = 3; }, kSnmpErrVersion},
        {"no host", [](Trap& t) { t.Host = ""; }, kSnmpErrAgentAddress},
        {"host with blank", [](Trap& t) { t.Host = "a b"; }, kSnmpErrAgentAddress},
        {"port 0", [](Trap& t) { t.Port = 0; }, kSnmpErrAgentAddress},
        {"no community", [](Trap& t) { t.Community = ""; }, kSnmpErrCommunity},
        {"enterprise not numeric", [](Trap& t) { t.Enterprise = "enterprises"; }, kSnmpErrOid},
        {"variable OID not numeric",
         [](Trap& t) {
             // The type and value are good here, so the error must be the one for the binding's
             // OID.
             t.Variables.push_back({"ifIndex.1", 2, "1"});
         },
         kSnmpErrOid},
        {"integer value not a number",
         [](Trap& t) {
             // Tag 2 is INTEGER, whose text must be a number.
             t.Variables.push_back({"1.3.6.1.4.1.99999.1", 2, "forty"});
         },
         kSnmpErrValue},
        {"address value not an address",
         [](Trap& t) {
             // Tag 64 is IpAddress; a host name is refused as a value, not looked up.
             t.Variables.push_back({"1.3.6.1.4.1.99999.1", 64, "host.example"});
         },
         kSnmpErrValue},
        {"OID value not numeric",
         [](Trap& t) {
             // A bad OID in the value is kSnmpErrValue; kSnmpErrOid is for the enterprise and the
             // binding's own name.
             t.Variables.push_back({"1.3.6.1.4.1.99999.1", 6, "system"});
         },
         kSnmpErrValue},
        {"sequence type",
         [](Trap& t) {
             // Tag 48 is a SEQUENCE, which holds other elements and is no plain value, so the type
             // is refused whatever the text.
             t.Variables.push_back({"1.3.6.1.4.1.99999.1", 48, "x"});
         },
         kSnmpErrValueType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InitSnmpLibrary("tarrowind-tests");
        Trap trap = BaseTrap(9);
        // A word that is easy to find, so the check below notices an error text that quotes the
        // community.
        trap.Community = c.code == kSnmpErrCommunity ? "" : "secret-community";
        c.change(trap);
        std::string error;
        EXPECT_EQ(c.code, SendTrap(trap, error));
        EXPECT_FALSE(error.empty());
        // In v1 and v2c the community works as a password, so it must not reach a message that may
        // be logged.
        EXPECT_EQ(std::string::npos, error.find("secret-community"));
    }
}

// Naming the library's user loads nothing; the first trap sent loads net-snmp.
TEST(SnmpTrapTest, TheLibraryIsLoadedByTheFirstSendAlone) {
    tw::test::ExpectLoadedByFirstUse(
        "libnetsnmp.so.40",
        [] {
            InitSnmpLibrary("tarrowind-tests");
            // Must be read before SendTrap, which maps the library and would hide an earlier load.
            const bool mappedByInit = tw::test::LibraryMapped("libnetsnmp.so.40");
            std::string error;
            // Nobody has to listen on this port: a UDP trap gets no answer, so the send still
            // returns 0 with an empty error.
            const int32_t code = SendTrap(BaseTrap(tw::test::FreeLoopbackPort(SOCK_DGRAM)), error);
            return std::string(mappedByInit ? "naming maps it" : "naming does not") + ", sent " +
                   std::to_string(code) + " [" + error + "]";
        },
        "naming does not, sent 0 \\[\\]");
}

class SnmpTrapReceiverTest : public ::testing::Test {
protected:
    // The check for the program comes before Start, so a machine without snmptrapd skips the test
    // instead of failing it; under CI, MissingPeer adds a failure before the skip.
    void SetUp() override {
        if (::access(tw::test::kSnmptrapd, X_OK) != 0) {
            tw::test::MissingPeer("snmptrapd");
            GTEST_SKIP() << "snmptrapd is not installed";
        }
        InitSnmpLibrary("tarrowind-tests");
        ASSERT_TRUE(m_receiver.Start("public")) << m_receiver.Log();
    }

    // A new daemon with an empty log for each test, so counts start at zero. Its destructor ends
    // the process even when an assertion has left the test early.
    tw::test::SnmpTrapReceiver m_receiver;
};

TEST_F(SnmpTrapReceiverTest, DeliversV1AndV2cTrapsWithTypedBindings) {
    struct Case {
        const char* name;
        int32_t version;
        int32_t generic;
        Variable variable;
        // Only a part of the line is compared.
        const char* expected;  // in the received line
    };
    // The v1 rows show the generic number as it was sent. In v2c it becomes the snmpTrapOID.0
    // value: generic 6 with specific 0 gives 99999.0.0 under the enterprise, and generic 0 gives
    // snmpTraps.1. Type 5 drops its text, type 0 goes out as a string, and the opaque AB arrives
    // as its bytes 41 42.
    const Case cases[] = {
        {"v1 enterprise-specific integer",
         1,
         6,
         {"1.3.6.1.4.1.99999.1.1.0", 2, "42"},
         "enterprise .1.3.6.1.4.1.99999 generic 6 specific .0: "
         ".1.3.6.1.4.1.99999.1.1.0 = INTEGER: 42"},
        {"v1 link down string",
         1,
         2,
         {".1.3.6.1.4.1.99999.1.2.0", 4, "disk full"},
         "generic 2 specific 0: .1.3.6.1.4.1.99999.1.2.0 = STRING: \"disk full\""},
        {"v2c enterprise-specific string",
         2,
         6,
         {"1.3.6.1.4.1.99999.1.3.0", 4, "hello trap"},
         ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.99999.0.0| "
         ".1.3.6.1.4.1.99999.1.3.0 = STRING: \"hello trap\""},
        {"v2c cold start counter",
         2,
         0,
         {"1.3.6.1.4.1.99999.1.4.0", 65, "7"},
         ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.1| "
         ".1.3.6.1.4.1.99999.1.4.0 = Counter32: 7"},
        {"v2c gauge", 2, 6, {"1.3.6.1.4.1.99999.1.5.0", 66, "12"}, "= Gauge32: 12"},
        {"v2c time ticks",
         2,
         6,
         {"1.3.6.1.4.1.99999.1.6.0", 67, "360000"},
         "= Timeticks: (360000)"},
        {"v2c address", 2, 6, {"1.3.6.1.4.1.99999.1.7.0", 64, "10.1.2.3"}, "= IpAddress: 10.1.2.3"},
        {"v2c OID value",
         2,
         6,
         {"1.3.6.1.4.1.99999.1.8.0", 6, "1.3.6.1.2.1.1"},
         "= OID: .1.3.6.1.2.1.1"},
        {"v2c null", 2, 6, {"1.3.6.1.4.1.99999.1.9.0", 5, "ignored"}, "= NULL"},
        {"v2c any type as string",
         2,
         6,
         {"1.3.6.1.4.1.99999.1.10.0", 0, "plain"},
         "= STRING: \"plain\""},
        {"v2c opaque", 2, 6, {"1.3.6.1.4.1.99999.1.11.0", 68, "AB"}, "= OPAQUE: 41 42"},
    };
    // Runs on through all cases, because the log keeps the lines of earlier ones.
    size_t received = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trap trap = BaseTrap(m_receiver.Port());
        trap.Version = c.version;
        trap.GenericTrap = c.generic;
        trap.Variables.push_back(c.variable);
        std::string error;
        ASSERT_EQ(kSnmpTrapOk, SendTrap(trap, error)) << error;
        // Waiting here before the next send makes the last line surely the one of this case.
        ASSERT_TRUE(m_receiver.WaitForTraps(++received, 5s)) << m_receiver.Log();
        const std::string line = m_receiver.Traps().back();
        EXPECT_NE(std::string::npos, line.find(c.expected)) << line;
        // Checks that the version chose the right kind of PDU, TRAP or TRAP2, and that the
        // community arrived with it.
        EXPECT_NE(std::string::npos,
                  line.find(c.version == 1 ? "TRAPv1 [TRAP, SNMP v1, community public]"
                                           : "TRAPv2 [TRAP2, SNMP v2c, community public]"))
            << line;
    }
}

// A missing line proves nothing by itself, so a second, accepted trap follows the first to the
// same socket. Once its OID is in the log, the first trap has had its turn.
TEST_F(SnmpTrapReceiverTest, WrongCommunityIsSentButNotAccepted) {
    Trap trap = BaseTrap(m_receiver.Port());
    trap.Community = "private";
    trap.Variables.push_back({"1.3.6.1.4.1.99999.2.1.0", 2, "1"});
    std::string error;
    EXPECT_EQ(kSnmpTrapOk, SendTrap(trap, error)) << "traps are not acknowledged";
    trap.Community = "public";
    // Another OID, so that the two traps can be told apart in the log.
    trap.Variables[0].Oid = "1.3.6.1.4.1.99999.2.2.0";
    ASSERT_EQ(kSnmpTrapOk, SendTrap(trap, error));
    ASSERT_TRUE(m_receiver.WaitForText("99999.2.2.0", 5s));
    EXPECT_EQ(std::string::npos, m_receiver.Log().find("99999.2.1.0"));
}

}  // namespace
}  // namespace tw::platform::snmptrap
