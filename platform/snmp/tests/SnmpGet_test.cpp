// GET requests against a real snmpd on loopback: the value texts by type, the agent's
// exceptions and error statuses, and the failures found before sending.
#include "platform/snmp/SnmpGet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "tests/support/FreePort.h"
#include "tests/support/SnmpdServer.h"

namespace tw::platform::snmp {
namespace {

// Runs every test against one snmpd, started once for the suite with fixed values under a test
// subtree, so that the expected texts are known in advance.
class SnmpGetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves s_server null when snmpd is missing; SetUp then skips each test before it touches
        // the pointer.
        if (!tw::test::SnmpdServer::Installed()) return;
        snmptrap::InitSnmpLibrary("tarrowind-tests");
        s_server = new tw::test::SnmpdServer();
        s_ready = s_server->Start({
            "override .1.3.6.1.4.1.99999.1.1.0 integer 42",
            "override .1.3.6.1.4.1.99999.1.2.0 octet_str \"fixed-string\"",
            "override .1.3.6.1.4.1.99999.1.3.0 octet_str 0x0A1B00FF",
            "override .1.3.6.1.4.1.99999.1.4.0 uinteger 4000000000",
            "override .1.3.6.1.4.1.99999.1.5.0 object_id .1.3.6.1.4.1.8072",
            "override .1.3.6.1.4.1.99999.1.6.0 counter 7",
        });
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    // The check for snmpd has to come before the assertion, whose message reads the server's log
    // through s_server.
    void SetUp() override {
        if (!tw::test::SnmpdServer::Installed()) {
            tw::test::MissingPeer("snmpd");
            GTEST_SKIP() << "snmpd is not installed";
        }
        ASSERT_TRUE(s_ready) << s_server->Log();
    }

    // Gives a request that should succeed for an existing OID; the failure cases change one aspect
    // of it. It reads the port from s_server, so the suite's server must exist.
    static GetRequest Request(const char* oid, int32_t version = 2) {
        GetRequest request;
        request.Host = "127.0.0.1";
        request.Port = static_cast<uint16_t>(s_server->Port());
        request.Community = "public";
        request.Version = version;
        request.Oid = oid;
        return request;
    }

    static inline tw::test::SnmpdServer* s_server = nullptr;
    static inline bool s_ready = false;
};

TEST_F(SnmpGetTest, ValuesByType) {
    // The tags are BER type bytes in decimal: 2 integer, 4 octet string, 6 object identifier, 65
    // counter, 66 unsigned, 67 time ticks, 70 Counter64. 4000000000 does not fit a signed 32-bit
    // integer, so reading it as signed would show. The binary string holds a zero byte, which
    // would cut short a text that ends at the first zero.
    struct Case {
        const char* name;
        const char* oid;
        int32_t version;
        int32_t tag;
        const char* value;  // null: any non-empty
    } cases[] = {
        {"integer, v1", ".1.3.6.1.4.1.99999.1.1.0", 1, 2, "42"},
        {"integer, v2c, no leading dot", "1.3.6.1.4.1.99999.1.1.0", 2, 2, "42"},
        {"printable string", ".1.3.6.1.4.1.99999.1.2.0", 2, 4, "fixed-string"},
        {"binary string in hex", ".1.3.6.1.4.1.99999.1.3.0", 2, 4, "0A 1B 00 FF"},
        {"unsigned above 2^31", ".1.3.6.1.4.1.99999.1.4.0", 2, 66, "4000000000"},
        {"object identifier dotted", ".1.3.6.1.4.1.99999.1.5.0", 2, 6, "1.3.6.1.4.1.8072"},
        {"counter", ".1.3.6.1.4.1.99999.1.6.0", 2, 65, "7"},
        {"time ticks of sysUpTime", ".1.3.6.1.2.1.1.3.0", 2, 67, nullptr},
        // ifHCInOctets of the loopback interface.
        {"Counter64", ".1.3.6.1.2.1.31.1.1.1.6.1", 2, 70, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snmptrap::Variable variable;
        std::string error;
        ASSERT_EQ(0, Get(Request(c.oid, c.version), variable, error)) << error;
        EXPECT_EQ(c.tag, variable.BerTag);
        if (c.value != nullptr) {
            EXPECT_EQ(c.value, variable.Value);
        } else {
            // These values change while the agent runs, so only their form is checked: digits and
            // nothing else, which also rules out a time written as days and hours.
            EXPECT_FALSE(variable.Value.empty());
            EXPECT_EQ(std::string::npos, variable.Value.find_first_not_of("0123456789"));
        }
    }
}

TEST_F(SnmpGetTest, FailuresHaveTheirCodes) {
    struct Case {
        const char* name;
        GetRequest request;
        int32_t code;
    };
    // The short time-out without retries keeps the cases that end in silence quick, compared with
    // the defaults of 2000 ms and two retries.
    GetRequest wrongCommunity = Request(".1.3.6.1.2.1.1.3.0");
    wrongCommunity.Community = "secret-wrong";
    wrongCommunity.TimeoutMs = 300;
    wrongCommunity.Retries = 0;
    GetRequest closed = Request(".1.3.6.1.2.1.1.3.0");
    // Asks for a free UDP port, so that no agent answers there; the result is the same code as for
    // a wrong community.
    closed.Port = static_cast<uint16_t>(tw::test::FreeLoopbackPort(SOCK_DGRAM));
    closed.TimeoutMs = 300;
    closed.Retries = 0;
    GetRequest noHost = Request(".1.3.6.1.2.1.1.3.0");
    noHost.Host = "";
    GetRequest version3 = Request(".1.3.6.1.2.1.1.3.0", 3);
    // The same missing OID gives two codes: v1 answers with error-status 2, so 22210 + 2 - 1 =
    // 22211, while v2c marks the variable itself, 22240. For 22241 the object sysUpTime exists but
    // its instance 7 does not.
    const Case cases[] = {
        {"missing OID, v1: noSuchName", Request(".1.3.6.1.4.1.99999.9.9.0", 1), 22211},
        {"missing OID, v2c: noSuchObject", Request(".1.3.6.1.4.1.99999.9.9.0", 2), 22240},
        {"missing instance, v2c", Request(".1.3.6.1.2.1.1.3.7", 2), 22241},
        {"a name instead of numbers", Request("sysUpTime.0"), 22243},
        {"wrong community: no answer", wrongCommunity, 22203},
        {"nobody listening", closed, 22203},
        {"no host", noHost, 22201},
        {"version 3", version3, 22205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snmptrap::Variable variable;
        std::string error;
        EXPECT_EQ(c.code, Get(c.request, variable, error));
        EXPECT_FALSE(error.empty());
        // Error texts are meant for the log, so the community must not appear in them; the
        // wrong-community case is the one that would show it.
        EXPECT_EQ(std::string::npos, error.find("secret-wrong"));
    }
}

}  // namespace
}  // namespace tw::platform::snmp
