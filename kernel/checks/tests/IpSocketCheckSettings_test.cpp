// The socket thread's checks read their settings from a node: which text holds what, the
// numbers and their defaults, and how each option character reads.
#include "kernel/checks/IpSocketCheckSettings.h"

#include <gtest/gtest.h>

#include "kernel/checks/tests/CheckSettingsCases.h"

namespace {

// One node feeds the settings of all the checks here, because the meaning of a text depends on the
// check that reads it. Text8, for example, is the text to send for TCP, the command for the remote
// shell, the secret for RADIUS, the OID for SNMP, the expected answers for DNS and the hops for a
// trace route. A new meaning for a text in one check must leave the others as they are.
TEST(IpSocketCheckSettingsTest, ReadTheirTexts) {
    CTwNode node = NodeWithNamedTexts();
    const TcpCheckSettings tcp = TcpCheckSettings::FromNode(node);
    const RshCheckSettings rsh = RshCheckSettings::FromNode(node);
    const RadiusCheckSettings radius = RadiusCheckSettings::FromNode(node);
    const SnmpGetCheckSettings snmp = SnmpGetCheckSettings::FromNode(node);
    const DnsCheckSettings dns = DnsCheckSettings::FromNode(node);
    const TraceRouteCheckSettings route = TraceRouteCheckSettings::FromNode(node);
    ExpectFields({
        {"TCP host", tcp.Host.str(), "text5"},
        {"TCP text to send", tcp.SendText.str(), "text8"},
        {"TCP expected response", tcp.Expected.str(), "text9"},
        {"remote shell host", rsh.Host.str(), "text5"},
        {"remote shell user", rsh.User.str(), "text1"},
        {"remote shell command", rsh.Command.str(), "text8"},
        {"remote shell result options", rsh.ResultOptions.str(), "text6"},
        {"time server", NtpCheckSettings::FromNode(node).Server.str(), "text5"},
        {"RADIUS server", radius.Server.str(), "text5"},
        {"RADIUS user", radius.User.str(), "text1"},
        {"RADIUS stored password", radius.StoredPassword.str(), "text3"},
        {"RADIUS secret", radius.Secret.str(), "text8"},
        {"SNMP host", snmp.Host.str(), "text5"},
        {"SNMP community", snmp.Community.str(), "text7"},
        {"SNMP OID", snmp.Oid.str(), "text8"},
        {"SNMP values", snmp.Values.str(), "text9"},
        {"SNMP operators", snmp.Operators.str(), "text10"},
        {"DNS server", dns.Server.str(), "text5"},
        {"DNS name", dns.Name.str(), "text7"},
        {"DNS expected answers", dns.Expected.str(), "text8"},
        {"trace route host", route.Host.str(), "text5"},
        {"trace route hops", route.Hops.str(), "text8"},
    });
}

// The TCP read time-out has a lower limit of 1000: "1000" is kept, while "999", an empty text and
// "soon" all give the default. A value that is too small is thus replaced and not accepted as it
// stands. The DNS letters become the record type numbers of the DNS protocol: A is 1, CNAME 5 and
// MX 15. An empty text counts as A, and an unknown letter such as x asks for 255, any type. The
// letter's case does not matter, as the lower-case c shows.
TEST(IpSocketCheckSettingsTest, ReadTheirNumbers) {
    using F = CTwNodeCfgFunction;
    // These two helpers are captured by reference in the rows, so they have to stay alive until
    // ExpectNumbers returns.
    const auto tcp = [](const CTwNode& n) { return TcpCheckSettings::FromNode(n); };
    const auto radius = [](const CTwNode& n) { return RadiusCheckSettings::FromNode(n); };
    ExpectNumbers({
        {"TCP port", &F::Text7, "2121", [&](const CTwNode& n) { return tcp(n).Port; }, 2121},
        {"TCP read time-out", &F::Text10, "1500",
         [&](const CTwNode& n) { return tcp(n).ReadTimeoutMs; }, 1500},
        {"TCP read time-out, none", &F::Text10, "",
         [&](const CTwNode& n) { return tcp(n).ReadTimeoutMs; }, kCheckTcpDefaultTimeoutMs},
        {"TCP read time-out, not a number", &F::Text10, "soon",
         [&](const CTwNode& n) { return tcp(n).ReadTimeoutMs; }, kCheckTcpDefaultTimeoutMs},
        {"TCP read time-out, below the minimum", &F::Text10, "999",
         [&](const CTwNode& n) { return tcp(n).ReadTimeoutMs; }, kCheckTcpDefaultTimeoutMs},
        {"TCP read time-out, the minimum", &F::Text10, "1000",
         [&](const CTwNode& n) { return tcp(n).ReadTimeoutMs; }, 1000},
        {"remote shell time-out", &F::Text11, "40",
         [](const CTwNode& n) { return RshCheckSettings::FromNode(n).Timeout; }, 40},
        {"RADIUS port", &F::Text7, "1813", [&](const CTwNode& n) { return radius(n).Port; }, 1813},
        {"RADIUS option", &F::Text9, "3", [&](const CTwNode& n) { return radius(n).Option; }, 3},
        {"SNMP port", &F::Text12, "1161",
         [](const CTwNode& n) { return SnmpGetCheckSettings::FromNode(n).Port; }, 1161},
        {"SNMP wanted type", &F::Text11, "2",
         [](const CTwNode& n) { return SnmpGetCheckSettings::FromNode(n).WantedType; }, 2},
        {"trace route limit", &F::Text9, "250",
         [](const CTwNode& n) { return TraceRouteCheckSettings::FromNode(n).LimitMs; }, 250},
        {"trace route option", &F::Text7, "4",
         [](const CTwNode& n) { return TraceRouteCheckSettings::FromNode(n).Option; }, 4},
        {"DNS record type, none", &F::Text6, "",
         [](const CTwNode& n) { return DnsCheckSettings::FromNode(n).RecordType; }, 1},
        {"DNS record type, A", &F::Text6, "A",
         [](const CTwNode& n) { return DnsCheckSettings::FromNode(n).RecordType; }, 1},
        {"DNS record type, CNAME", &F::Text6, "c",
         [](const CTwNode& n) { return DnsCheckSettings::FromNode(n).RecordType; }, 5},
        {"DNS record type, MX", &F::Text6, "M",
         [](const CTwNode& n) { return DnsCheckSettings::FromNode(n).RecordType; }, 15},
        {"DNS record type, other", &F::Text6, "x",
         [](const CTwNode& n) { return DnsCheckSettings::FromNode(n).RecordType; }, 255},
    });
}

// The DNS option sits at position 1 because position 0 of the same text holds the letter of the
// record type. It is read as IsZero, so a 0 there asks for every answer to match. The trace route
// options use NotZero, where the other checks want a 1. Position 1 of the trace route is left out
// here because it has more than two outcomes; the next test covers it. The SNMP version is turned
// into a yes or no by comparing it with 1.
TEST(IpSocketCheckSettingsTest, Options) {
    ExpectOptionReadings({
        {"TCP send", 0, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return TcpCheckSettings::FromNode(n).Send; }},
        {"TCP read", 1, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return TcpCheckSettings::FromNode(n).Read; }},
        {"SNMP version 1", 0, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return SnmpGetCheckSettings::FromNode(n).ProtocolVersion == 1; }},
        {"SNMP both conditions", 1, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return SnmpGetCheckSettings::FromNode(n).Both; }},
        {"SNMP either condition", 2, OptionReading::SetWhenOne,
         [](const CTwNode& n) { return SnmpGetCheckSettings::FromNode(n).Either; }},
        {"DNS every answer must match", 1, OptionReading::IsZero,
         [](const CTwNode& n) { return DnsCheckSettings::FromNode(n).AllMustMatch; }},
        {"trace route times tested", 0, OptionReading::NotZero,
         [](const CTwNode& n) { return TraceRouteCheckSettings::FromNode(n).TestTimes; }},
        {"trace route names", 2, OptionReading::NotZero,
         [](const CTwNode& n) { return TraceRouteCheckSettings::FromNode(n).LookUpNames; }},
    });
}

// Only the second character decides: 1 makes the listed hops required and 2 makes them forbidden.
// An empty text has no second character and gives Any, and so does an unknown one such as 3, so a
// wrong option makes the check ignore the list instead of failing on it.
TEST(IpSocketCheckSettingsTest, TraceRouteHopsRuleOfTheSecondOption) {
    ExpectOfOptions<TraceRouteHops>(
        {{"", TraceRouteHops::Any},
         {"00", TraceRouteHops::Any},
         {"01", TraceRouteHops::Required},
         {"02", TraceRouteHops::Forbidden},
         {"03", TraceRouteHops::Any}},
        [](const CTwNode& n) { return TraceRouteCheckSettings::FromNode(n).HopsRule; });
}

}  // namespace
