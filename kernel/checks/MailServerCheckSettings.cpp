/*
 * Reads the SMTP and POP3 server checks' settings from a node's function fields. Both go through
 * ReadLogOn, which fills their common base and differs between them only in the default ports
 * passed in; the SMTP check then adds its log-on switch and response match.
 */
#include "kernel/checks/MailServerCheckSettings.h"

#include "config/TwSettingsText.h"
#include "kernel/checks/CheckOptions.h"

namespace {

// Option character positions.
constexpr int kOptionSecure = 2;
constexpr int kOptionMatchResponse = 3;

void ReadLogOn(const CTwNodeCfgFunction& function, int32_t plainPort, int32_t securePort,
               MailServerLogOnSettings& settings) {
    settings.Server = function.Text5;
    settings.Secure = CheckOptionSetUnlessZero(function.Text6, kOptionSecure);
    // Secure must be set by now, since it chooses the default port.
    settings.Port =
        MailPortOrDefault(function.Text7.c_str(), settings.Secure, plainPort, securePort);
    settings.Account = function.Text1;
    settings.StoredPassword = function.Text3;
}

}  // namespace

int32_t MailPortOrDefault(int32_t port, bool secure, int32_t plainPort, int32_t securePort) {
    // For example, 70000 or 0 gives 465 for a secure SMTP session and 25 for a plain one.
    if (port >= 1 && port <= 65535) return port;
    return secure ? securePort : plainPort;
}

int32_t MailPortOrDefault(const char* text, bool secure, int32_t plainPort, int32_t securePort) {
    CKvcString trimmed(text != nullptr ? text : "");
    // Blanks around the number are dropped before parsing, and a null text counts as empty.
    trimmed.Trim();
    return MailPortOrDefault(TwKeyValueToInt(trimmed.c_str()), secure, plainPort, securePort);
}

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
