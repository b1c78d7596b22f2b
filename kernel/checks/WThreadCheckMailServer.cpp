#include "kernel/checks/WThreadCheckMailServer.h"

#include <string>

#include "config/TwNames.h"
#include "kernel/checks/MailLogon.h"
#include "kernel/checks/MailServerCheckSettings.h"
#include "toolkits/messaging/MessagingMail.h"

namespace {

CKvcString Unscrambled(const CKvcString& scrambled) {
    CKvcString password(scrambled);
    password.Unscramble();
    return password;
}

}  // namespace

std::unique_ptr<CWThread> CreateCWThreadCheckMailServer(int index, const char* name) {
    return std::make_unique<CWThreadCheckMailServer>(index, name);
}

CWThreadCheckMailServer::CWThreadCheckMailServer(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::Mail), index, name) {}

CWThreadCheckMailServer::~CWThreadCheckMailServer() = default;

void CWThreadCheckMailServer::DoCheck(CTwNode& node) {
    static constexpr CheckTableRow<CWThreadCheckMailServer> kRows[] = {
        {TW_CHECK_SMTP, &CWThreadCheckMailServer::CheckSmtp},
        {TW_CHECK_POP3, &CWThreadCheckMailServer::CheckPop3},
    };
    static constexpr CheckTable<CWThreadCheckMailServer> kTable = {
        kCheckMailServerSourceName, kCheckStateNone, {ToolkitGroup::MessagingMail}, kRows};
    RunCheckTable(node, kTable);
}

void CWThreadCheckMailServer::CheckSmtp(CTwNode& node) {
    const SmtpCheckSettings settings = SmtpCheckSettings::FromNode(node);
    const char* server = settings.Server.c_str();
    // Borrowed: the object stays with the thread for the next check.
    CSmtp smtp(m_pSmtp.get());
    struct Quit {
        CSmtp& smtp;
        ~Quit() { smtp.Disconnect(); }
    } quit{smtp};

    const bool logOn = settings.LogOn;
    const CKvcString password = logOn ? Unscrambled(settings.StoredPassword) : CKvcString();
    CKvcString logFile;
    GetTraceFile(logFile);
    SmtpLogonParams params;
    params.Server = server;
    params.Secure = settings.Secure;
    params.Port = settings.Port;
    params.Login = logOn ? settings.Account.c_str() : "";
    params.Password = password.c_str();
    params.LogFile = logFile.c_str();
    // The check answers whether the server accepts the log-on: one it was not asked for is no
    // answer.
    params.RequireLogOn = logOn;
    params.TimeoutMs = kCheckMailSessionTimeoutMs;
    params.StopRequested = [this] { return IsStopRequested() != 0; };
    const int32_t result = SmtpLogon(smtp, params);
    if (result != 0 && IsStopRequested()) {
        AbandonCheck();
        return;
    }
    if (result != 0) {
        WriteResultF(node, kCheckStateError, "",
                     "Unable to connect to SMTP server [%s]; Error %d: %s", server, result,
                     MailErrorText(result).c_str());
        return;
    }

    CQvString reply;
    smtp.GetLastSmtpResponse(reply);
    CKvcString response(reply.c_str());
    CKvcString explanation;
    CKvcString data;
    int32_t state = kCheckStateSuccess;
    if (!settings.MatchResponse) {
        explanation.Format("SMTP server [%s] is available", server);
    } else {
        CKvcString expected(settings.Expected);
        expected.MakeLower();
        CKvcString lowered(response);
        lowered.MakeLower();
        if (lowered.str().find(expected.str()) != std::string::npos) {
            explanation.Format("SMTP server [%s] is available, response [%s] matched", server,
                               expected.c_str());
        } else {
            state = kCheckStateError;
            explanation.Format("SMTP server [%s] is available, but response [%s] did not match",
                               server, expected.c_str());
        }
        data.Format("%u", GetElapsedMs());
    }
    response.Trim();
    if (!response.IsEmpty()) {
        response.Truncate(kCheckMailResponseShown, "...");
        explanation.Append("; LastResponse:[");
        explanation.Append(response);
        explanation.Append("]");
    }
    WriteResult(node, state, data.c_str(), explanation.c_str());
}

void CWThreadCheckMailServer::CheckPop3(CTwNode& node) {
    const Pop3CheckSettings settings = Pop3CheckSettings::FromNode(node);
    const char* server = settings.Server.c_str();
    CPop3 pop3(m_pPop3.get());
    struct Quit {
        CPop3& pop3;
        ~Quit() { pop3.Disconnect(); }
    } quit{pop3};

    const CKvcString password = Unscrambled(settings.StoredPassword);
    Pop3LogonParams params;
    params.Server = server;
    params.Secure = settings.Secure;
    params.Port = settings.Port;
    params.Account = settings.Account.c_str();
    params.Password = password.c_str();
    params.TimeoutMs = kCheckMailSessionTimeoutMs;
    params.StopRequested = [this] { return IsStopRequested() != 0; };
    int32_t count = 0;
    Pop3LogonStep step = Pop3LogonStep::Connect;
    const int32_t result = Pop3Logon(pop3, params, count, step);
    if (result != 0 && IsStopRequested()) {
        AbandonCheck();
        return;
    }
    if (result != 0) {
        WriteResultF(node, kCheckStateError, "",
                     "Unable to logon to POP3 server [%s]; Error %d: %s", server, result,
                     MailErrorText(result).c_str());
        return;
    }
    CKvcString data;
    data.Format("%u", GetElapsedMs());
    WriteResultF(node, kCheckStateSuccess, data.c_str(),
                 "POP3 server [%s] is available, there are [%d] messages in mailbox [%s]", server,
                 count, settings.Account.c_str());
}
