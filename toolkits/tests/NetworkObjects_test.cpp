// The real SNMP GET, DNS and trace route objects against real peers: snmpd and dnsmasq on
// loopback, and the route to the loopback address.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/snmptrap/SnmpTrap.h"
#include "tests/support/DnsmasqServer.h"
#include "tests/support/SnmpdServer.h"
#include "toolkits/all/RealToolkitFactory.h"

namespace {

TEST(SnmpManagerObjectTest, ReadsThroughOpenGetAndClose) {
    if (!tw::test::SnmpdServer::Installed()) {
        tw::test::MissingPeer("snmpd");
        GTEST_SKIP() << "snmpd is not installed";
    }
    // The SNMP library is set up once, before the manager that relies on it is created.
    tw::platform::snmptrap::InitSnmpLibrary("tarrowind-tests");
    tw::test::SnmpdServer server;
    // The override line makes snmpd answer this OID with a fixed integer 42, so the expected value
    // does not depend on the machine.
    ASSERT_TRUE(server.Start({"override .1.3.6.1.4.1.99999.1.1.0 integer 42"})) << server.Log();
    RealToolkitFactory factory;
    std::unique_ptr<BrennixSnmpManager> manager = factory.CreateBrennixSnmpManager();
    ASSERT_EQ(0, manager->Initialize());
    // The same missing OID gives 22211 over v1 and 22240 over v2c, because the protocols report it
    // differently: v1 with an error status for the whole reply, v2c with an exception in place of
    // the value.
    struct Case {
        const char* name;
        int32_t version;
        const char* community;
        const char* oid;
        int32_t code;
    } cases[] = {
        {"v1 value", 1, "public", ".1.3.6.1.4.1.99999.1.1.0", 0},
        {"v2c value", 2, "public", ".1.3.6.1.4.1.99999.1.1.0", 0},
        {"v1 missing", 1, "public", ".1.3.6.1.4.1.99999.2.0", 22211},
        {"v2c missing", 2, "public", ".1.3.6.1.4.1.99999.2.0", 22240},
        {"wrong community", 2, "nobody", ".1.3.6.1.4.1.99999.1.1.0", 22203},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One manager serves all the cases, so each starts with Clear, sets its version before
        // Open and ends with Close. An error left over from the case before would show up in
        // GetLastError.
        manager->Clear();
        manager->SetProtocolVersion(c.version);
        ASSERT_EQ(0, manager->Open("127.0.0.1", c.community, server.Port()));
        std::unique_ptr<BrennixSnmpObject> value = manager->Get(c.oid);
        EXPECT_EQ(c.code, manager->GetLastError());
        EXPECT_EQ(c.code == 0, value != nullptr) << "a value comes with 0 and only with 0";
        if (value) {
            EXPECT_EQ("42", value->GetValue());
            EXPECT_EQ(2, value->GetType());
            // The OID comes back without the leading dot it was asked with, so a caller must not
            // compare the two texts directly.
            EXPECT_EQ("1.3.6.1.4.1.99999.1.1.0", value->GetOid());
        }
        EXPECT_EQ(0, manager->Close());
    }
    EXPECT_EQ(0, manager->Shutdown());
}

TEST(DnsObjectTest, WalksTheAnswersOfAQuery) {
    if (!tw::test::DnsmasqServer::Installed()) {
        tw::test::MissingPeer("dnsmasq");
        GTEST_SKIP() << "dnsmasq is not installed";
    }
    if (geteuid() != 0) GTEST_SKIP() << "dnsmasq on port 53 needs root";
    tw::test::DnsmasqServer server;
    // The records form a chain: www is an alias for host1, which has the address. The mail record
    // stands apart, with preference 10.
    ASSERT_TRUE(
        server.Start({"host-record=host1.test.lan,192.0.2.10", "cname=www.test.lan,host1.test.lan",
                      "mx-host=test.lan,mail.test.lan,10"}))
        << server.Log();
    RealToolkitFactory factory;
    std::unique_ptr<BrennixDns> dns = factory.CreateBrennixDns();
    dns->Clear();
    dns->SetServer(server.Address().c_str());
    // Query takes the DNS record type as a number: 1 is an address and 15 a mail exchanger. Asking
    // for the address of an alias also returns the alias record itself, type 5, ahead of the
    // address, so the walk sees two records.
    ASSERT_EQ(0, dns->Query("www.test.lan", 1));
    std::string seen;
    for (const BrennixDnsRecord* r = dns->GetFirstRecord(); r != nullptr;
         r = dns->GetNextRecord()) {
        seen += r->GetName() + " " + std::to_string(r->GetType()) + " " + r->GetValue() + ";";
    }
    // A null record can mean the end or a failure, and the last error tells them apart. It has to
    // be read before the next Query changes it.
    EXPECT_EQ(kToolkitNoMoreItems, dns->GetLastError());
    EXPECT_EQ("www.test.lan 5 host1.test.lan;host1.test.lan 1 192.0.2.10;", seen);

    ASSERT_EQ(0, dns->Query("test.lan", 15));
    const BrennixDnsRecord* mx = dns->GetFirstRecord();
    ASSERT_NE(nullptr, mx);
    EXPECT_EQ("mail.test.lan", mx->GetMailServer());
    EXPECT_EQ(10, mx->GetPreference());

    EXPECT_EQ(22353, dns->Query("nobody.test.lan", 1));
    dns->Clear();
    EXPECT_EQ(22320, dns->Query("host1.test.lan", 1)) << "no server after Clear";
}

TEST(TraceRouteObjectTest, TheLoopbackAddressIsOneHop) {
    RealToolkitFactory factory;
    std::unique_ptr<BrennixTraceRoute> route = factory.CreateBrennixTraceRoute();
    route->Clear();
    route->SetFlag(false);
    const BrennixTraceRouteHop* hop = route->FindFirstHop("127.0.0.1");
    // Just this one code means that the environment forbids the test. Any other failure goes on to
    // the assertion and counts as an error.
    if (hop == nullptr && route->GetLastError() == 22950) {
        GTEST_SKIP() << "no ICMP socket may be opened here";
    }
    ASSERT_NE(nullptr, hop) << route->GetLastError();
    EXPECT_EQ(1, hop->GetHopNumber());
    EXPECT_EQ("127.0.0.1", hop->GetAddress());
    EXPECT_EQ("", hop->GetName());
    // The first hop was already the destination, so the walk ends there with the code for "no more
    // items".
    EXPECT_EQ(nullptr, route->FindNextHop());
    EXPECT_EQ(kToolkitNoMoreItems, route->GetLastError());

    // An empty host must replace that harmless end-of-walk code with a real error.
    EXPECT_EQ(nullptr, route->FindFirstHop(""));
    EXPECT_EQ(22951, route->GetLastError());
}

}  // namespace
