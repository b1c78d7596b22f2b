#include "kernel/checks/MailServerCheckSettings.h"

#include "kernel/checks/CheckOptions.h"
#include "kernel/checks/MailLogon.h"

namespace {

// Option character positions.
constexpr int kOptionSecure = 2;
constexpr int kOptionMatchResponse = 3;

void ReadLogOn(const CTwNodeCfgFunction& function, int32_t plainPort, int32_t securePort,
               MailServerLogOnSettings& settings) {
    settings.Server = function.Text5;
    settings.Secure = CheckOptionSetUnlessZero(function.Text6, kOptionSecure);
    settings.Port =
        MailPortOrDefault(function.Text7.c_str(), settings.Secure, plainPort, securePort);
    settings.Account = function.Text1;
    settings.StoredPassword = function.Text3;
}

}  // namespace

SmtpCheckSettings SmtpCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    SmtpCheckSettings settings;
    ReadLogOn(function, kMailSmtpPort, kMailSmtpsPort, settings);
    settings.LogOn = function.Number3 != 0;
    settings.MatchResponse = CheckOptionSetUnlessZero(function.Text6, kOptionMatchResponse);
    settings.Expected = function.Text9;
    return settings;
}

Pop3CheckSettings Pop3CheckSettings::FromNode(const CTwNode& node) {
    Pop3CheckSettings settings;
    ReadLogOn(node.Cfg.Function, kMailPop3Port, kMailPop3sPort, settings);
    return settings;
}
