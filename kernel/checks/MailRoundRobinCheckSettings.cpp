/*
 * Unpacks the settings of the mail round trip from a node's function texts, which hold either "||"
 * lists or option characters read by position. FromNode settles the SMTP server choice first,
 * because the nine fields of an own server are parsed only when that choice asks for them;
 * otherwise OwnServer keeps its defaults. Option tests and the POP3 port rule come from the
 * helpers shared with other checks.
 */
#include "kernel/checks/MailRoundRobinCheckSettings.h"

#include "config/TwSettingsText.h"
#include "kernel/checks/CheckOptions.h"
#include "kernel/checks/MailServerCheckSettings.h"

namespace {

// Option character positions; the first chooses the SMTP server.
constexpr int kOptionSmtpServer = 0;
constexpr int kOptionDeleteOwn = 1;
constexpr int kOptionPop3Secure = 2;
constexpr int kOptionNewestOnly = 3;

CKvcString Field(const CKvcString& text, int index) {
    CKvcString out;
    text.GetToken("||", "", out, index);
    out.Trim();
    return out;
}

// A field of minutes or a count; below 1 or not a number gives the default.
int32_t PositiveField(const CKvcString& text, int index, int32_t defaultValue) {
    const int32_t value = TwKeyValueToInt(Field(text, index).c_str());
    return value >= 1 ? value : defaultValue;
}

// The check's own SMTP server from its nine fields; the password stays scrambled.
void ReadOwnServer(const CKvcString& text, CTwSmtpServerSettings& server) {
    server.Reset();
    server.Enabled = 1;
    server.Server = Field(text, 0);
    server.Port = TwKeyValueToInt(Field(text, 1).c_str());
    server.Login = Field(text, 2);
    server.Password = Field(text, 3);
    // The two switches are read differently: any number above 0 turns Authenticate on, while
    // Secure needs exactly "1", so a "2" sets the first and not the second. Field 4 is not read.
    server.Authenticate = TwKeyValueToInt(Field(text, 5).c_str()) > 0 ? 1 : 0;
    server.SenderAddress = Field(text, 6);
    server.SenderName = Field(text, 7);
    server.Secure = Field(text, 8) == "1" ? 1 : 0;
}

// '0' (also no character) the global primary server, '1' the secondary, else the check's own.
MailSmtpServerChoice SmtpServerOf(const CKvcString& options) {
    switch (CheckOptionAt(options, kOptionSmtpServer)) {
        case '\0':
        case '0':
            return MailSmtpServerChoice::Primary;
        case '1':
            return MailSmtpServerChoice::Secondary;
        default:
            return MailSmtpServerChoice::Own;
    }
}

}  // namespace

MailRoundRobinCheckSettings MailRoundRobinCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    MailRoundRobinCheckSettings settings;
    settings.SmtpServer = SmtpServerOf(function.Text6);
    if (settings.SmtpServer == MailSmtpServerChoice::Own) {
        ReadOwnServer(function.Text10, settings.OwnServer);
    }
    settings.To = Field(function.Text7, 0);
    settings.SubjectPrefix = Field(function.Text7, 1);
    settings.Pop3Server = Field(function.Text8, 0);
    settings.Account = Field(function.Text8, 1);
    // Read without Field, whose Trim would strip blanks that belong to the password.
    function.Text8.GetToken("||", "", settings.Pop3Password, 2);
    settings.Pop3Secure = CheckOptionSetUnlessZero(function.Text6, kOptionPop3Secure);
    // Needs Pop3Secure set before it, as that picks the default: an unusable Text11 gives 995 when
    // secure, else 110.
    settings.Pop3Port = MailPortOrDefault(function.Text11.c_str(), settings.Pop3Secure,
                                          kMailPop3Port, kMailPop3sPort);
    // With Text9 "5||0||20" the poll interval is 5, the time-out falls back to 1 and Newest is 20.
    settings.PollMinutes = PositiveField(function.Text9, 0, kCheckMailDefaultPollMinutes);
    settings.TimeoutMinutes = PositiveField(function.Text9, 1, kCheckMailDefaultTimeoutMinutes);
    settings.Newest = PositiveField(function.Text9, 2, kCheckMailDefaultNewest);
    settings.DeleteOwn = CheckOptionSetUnlessZero(function.Text6, kOptionDeleteOwn);
    settings.NewestOnly = CheckOptionSetUnlessZero(function.Text6, kOptionNewestOnly);
    return settings;
}
