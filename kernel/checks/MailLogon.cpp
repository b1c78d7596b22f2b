#include "kernel/checks/MailLogon.h"

#include <string_view>

#include "config/TwSettingsText.h"
#include "foundation/KvcErrorCatalogue.h"

namespace {

// What the client answers when the server says something it does not understand.
constexpr int32_t kPop3Unexpected = 703;

}  // namespace

int32_t SmtpLogon(CSmtp& smtp, const SmtpLogonParams& params) {
    smtp.Clear();
    smtp.SetLogFile(params.LogFile);
    if (params.TimeoutMs >= 0) smtp.LimitSession(params.TimeoutMs, params.StopRequested);
    if (params.Secure) {
        smtp.SetSecurePort(params.Port);
    } else {
        smtp.SetPort(params.Port);
    }
    smtp.SetAuthentication(0);
    int32_t result = smtp.Connect(params.Server, params.Login, params.Password);
    const bool hasLogin = params.Login != nullptr && params.Login[0] != '\0';
    bool retry = result == kMailSmtpAuthRequired && params.RetryWithAuthentication;
    if (result == 0 && params.RequireLogOn) {
        CQvString reply;
        retry = std::string_view(smtp.GetLastSmtpResponse(reply).c_str()).substr(0, 3) !=
                kMailSmtpAuthSucceeded;
    }
    if (retry && hasLogin) {
        smtp.SetAuthentication(1);
        result = smtp.Connect(params.Server, params.Login, params.Password);
    }
    return result;
}

int32_t Pop3Logon(CPop3& pop3, const Pop3LogonParams& params, int32_t& count, Pop3LogonStep& step) {
    count = 0;
    pop3.Clear();
    if (params.LogFile != nullptr) pop3.SetLogFile(params.LogFile);
    if (params.TimeoutMs >= 0) pop3.LimitSession(params.TimeoutMs, params.StopRequested);
    if (params.Secure) {
        pop3.SetSecurePort(params.Port);
    } else {
        pop3.SetPort(params.Port);
    }
    int32_t result = pop3.Connect(params.Server, params.Account, params.Password);
    // Only an answer out of the protocol is tried again, with AUTH PLAIN: a refused USER or
    // PASS (704, 705) is final, as a second try with the same password only doubles the
    // server's penalty delay.
    if (result == kPop3Unexpected) {
        pop3.SetAuthentication(1);
        result = pop3.Connect(params.Server, params.Account, params.Password);
    }
    if (result != 0) {
        step = Pop3LogonStep::Connect;
        return result;
    }
    result = pop3.CountMessages(count);
    step = result == 0 ? Pop3LogonStep::LoggedOn : Pop3LogonStep::Count;
    return result;
}

CKvcString MailErrorText(int32_t code) {
    CKvcString text;
    KvcDescribeError(code, text);
    return text;
}
