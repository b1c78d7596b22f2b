#include "kernel/checks/IpSocketCheckSettings.h"

#include "config/TwSettingsText.h"
#include "kernel/checks/CheckOptions.h"
#include "kernel/checks/IpSocketJudging.h"
#include "kernel/checks/WThreadCheckIpSocket.h"

namespace {

// Option character positions.
constexpr int kTcpOptionSend = 0;
constexpr int kTcpOptionRead = 1;
constexpr int kSnmpOptionVersion1 = 0;
constexpr int kTraceRouteOptionNames = 2;

int32_t Number(const CKvcString& text) { return TwKeyValueToInt(text.c_str()); }

}  // namespace

TcpCheckSettings TcpCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    TcpCheckSettings settings;
    settings.Host = function.Text5;
    settings.Port = Number(function.Text7);
    settings.Send = CheckOptionSetWhenOne(function.Text6, kTcpOptionSend);
    settings.Read = CheckOptionSetWhenOne(function.Text6, kTcpOptionRead);
    settings.SendText = function.Text8;
    settings.Expected = function.Text9;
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
    settings.ProtocolVersion = CheckOptionSetWhenOne(function.Text6, kSnmpOptionVersion1) ? 1 : 2;
    return settings;
}

DnsCheckSettings DnsCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    DnsCheckSettings settings;
    settings.Server = function.Text5;
    settings.Name = function.Text7;
    settings.RecordType = DnsRecordTypeOfOptions(function.Text6.c_str());
    return settings;
}

TraceRouteCheckSettings TraceRouteCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    TraceRouteCheckSettings settings;
    settings.Host = function.Text5;
    settings.Option = Number(function.Text7);
    settings.LookUpNames = !CheckOptionIs(function.Text6, kTraceRouteOptionNames, '0');
    return settings;
}
