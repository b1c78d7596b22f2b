/*
 * Turns a check node's generic fields into one settings value for each kind of socket check. The
 * same field means different things from check to check: Text7 is a port for TCP and RADIUS, the
 * community for SNMP and the name to look up for DNS. The option characters of Text6 are likewise
 * read by each check's own positions. Every FromNode only reads the node and returns a new value,
 * so the calls need no order.
 */
#include "kernel/checks/IpSocketCheckSettings.h"

#include "config/TwSettingsText.h"
#include "kernel/checks/CheckOptions.h"

namespace {

// Option character positions.
constexpr int kTcpOptionSend = 0;
// The positions overlap between the checks, so a constant is valid only for the check in its name.
constexpr int kTcpOptionRead = 1;
constexpr int kSnmpOptionVersion1 = 0;
constexpr int kSnmpOptionBoth = 1;
constexpr int kSnmpOptionEither = 2;
constexpr int kDnsOptionAnyMatch = 1;
constexpr int kTraceRouteOptionTimes = 0;
constexpr int kTraceRouteOptionHops = 1;
constexpr int kTraceRouteOptionNames = 2;

int32_t Number(const CKvcString& text) { return TwKeyValueToInt(text.c_str()); }

}  // namespace

int32_t DnsRecordTypeOfOptions(const char* options) {
    // Only the first character decides, so "MX" and "m0" both read as mail exchanger.
    const char letter = options != nullptr ? options[0] : '\0';
    // The results are DNS record type numbers: 1 is A, 5 CNAME, 15 MX and 255 ANY. No options at
    // all means A, while an unknown letter asks for ANY.
    switch (letter) {
        case '\0':
        case 'A':
        case 'a':
            return 1;
        case 'C':
        case 'c':
            return 5;
        case 'M':
        case 'm':
            return 15;
        default:
            return 255;
    }
}

TcpCheckSettings TcpCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    TcpCheckSettings settings;
    settings.Host = function.Text5;
    settings.Port = Number(function.Text7);
    settings.Send = CheckOptionSetWhenOne(function.Text6, kTcpOptionSend);
    settings.Read = CheckOptionSetWhenOne(function.Text6, kTcpOptionRead);
    settings.SendText = function.Text8;
    settings.Expected = function.Text9;
    // A time-out below the minimum is replaced by the default, not raised to the minimum.
    const int32_t timeout = Number(function.Text10);
    settings.ReadTimeoutMs = static_cast<uint32_t>(
        timeout < kCheckTcpMinTimeoutMs ? kCheckTcpDefaultTimeoutMs : timeout);
    return settings;
}

RshCheckSettings RshCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    RshCheckSettings settings;
    settings.Host = function.Text5;
    settings.User = function.Text1;
    settings.Command = function.Text8;
    settings.Timeout = Number(function.Text11);
    settings.ResultOptions = function.Text6;
    return settings;
}

NtpCheckSettings NtpCheckSettings::FromNode(const CTwNode& node) {
    NtpCheckSettings settings;
    settings.Server = node.Cfg.Function.Text5;
    return settings;
}

RadiusCheckSettings RadiusCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    RadiusCheckSettings settings;
    settings.Server = function.Text5;
    settings.User = function.Text1;
    // Still in its stored form; nothing is unscrambled here.
    settings.StoredPassword = function.Text3;
    settings.Secret = function.Text8;
    settings.Port = Number(function.Text7);
    settings.Option = Number(function.Text9);
    return settings;
}

SnmpGetCheckSettings SnmpGetCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    SnmpGetCheckSettings settings;
    settings.Host = function.Text5;
    settings.Community = function.Text7;
    settings.Oid = function.Text8;
    settings.Port = Number(function.Text12);
    // Anything but a '1', a missing character included, selects version 2.
    settings.ProtocolVersion = CheckOptionSetWhenOne(function.Text6, kSnmpOptionVersion1) ? 1 : 2;
    settings.WantedType = Number(function.Text11);
    settings.Values = function.Text9;
    settings.Operators = function.Text10;
    // Both and Either come from separate characters and may be set together; no precedence is
    // settled here.
    settings.Both = CheckOptionSetWhenOne(function.Text6, kSnmpOptionBoth);
    settings.Either = CheckOptionSetWhenOne(function.Text6, kSnmpOptionEither);
    return settings;
}

DnsCheckSettings DnsCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    DnsCheckSettings settings;
    settings.Server = function.Text5;
    settings.Name = function.Text7;
    // Text6 holds two things for this check: the record type letter at position 0 and the match
    // rule at position 1. "M0" asks for MX records that must all match.
    settings.RecordType = DnsRecordTypeOfOptions(function.Text6.c_str());
    settings.Expected = function.Text8;
    // Only an explicit '0' demands that all match; a text of one letter, such as "A", leaves this
    // false.
    settings.AllMustMatch = CheckOptionIs(function.Text6, kDnsOptionAnyMatch, '0');
    return settings;
}

TraceRouteCheckSettings TraceRouteCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    TraceRouteCheckSettings settings;
    settings.Host = function.Text5;
    settings.Option = Number(function.Text7);
    // True for a missing character too, so an empty option text turns on both name look-up and the
    // time test. CheckOptionSetUnlessZero would leave them off there, so it is no replacement.
    settings.LookUpNames = !CheckOptionIs(function.Text6, kTraceRouteOptionNames, '0');
    settings.LimitMs = Number(function.Text9);
    settings.TestTimes = !CheckOptionIs(function.Text6, kTraceRouteOptionTimes, '0');
    const char hops = CheckOptionAt(function.Text6, kTraceRouteOptionHops);
    // A missing character arrives as '\0' and falls through to Any, as does every character but
    // '1' and '2'.
    settings.HopsRule = hops == '1'   ? TraceRouteHops::Required
                        : hops == '2' ? TraceRouteHops::Forbidden
                                      : TraceRouteHops::Any;
    settings.Hops = function.Text8;
    return settings;
}
