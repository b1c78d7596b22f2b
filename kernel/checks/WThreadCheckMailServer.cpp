/*
 * Tests whether a mail server answers: one check logs on to an SMTP server and can compare its
 * last response with an expected text, the other logs on to a POP3 mailbox and counts its
 * messages. Both fill a parameter block from the node, run the shared log-on helper and turn its
 * code into a state and an explanation. The toolkit objects are borrowed from the thread, and a
 * local guard ends the session on each way out. A log-on that fails while the thread is being
 * stopped leaves the check abandoned, not failed.
 */
#include "kernel/checks/WThreadCheckMailServer.h"

#include <string>

#include "config/TwNames.h"
#include "kernel/checks/MailLogon.h"
#include "toolkits/messaging/MessagingMail.h"

namespace {

// Works on a copy, so the node's configuration keeps the scrambled form.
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
    // Ties each check type to its method; a type of this kind without a row has no method to run.
    static constexpr CheckTableRow<CWThreadCheckMailServer> kRows[] = {
        {TW_CHECK_SMTP, &CWThreadCheckMailServer::CheckSmtp},
        {TW_CHECK_POP3, &CWThreadCheckMailServer::CheckPop3},
    };
    static constexpr CheckTable<CWThreadCheckMailServer> kTable = {
        kCheckMailServerSourceName, kCheckStateNone, {ToolkitGroup::MessagingMail}, kRows};
    RunCheckTable(node, kTable);
}

void CWThreadCheckMailServer::CheckSmtp(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    // Borrowed: the object stays with the thread for the next check.
    CSmtp smtp(m_pSmtp.get());
    // Declared after smtp and therefore destroyed before it, so the wrapper is still there when
    // Disconnect is called.
    struct Quit {
        CSmtp& smtp;
        ~Quit() { smtp.Disconnect(); }
    } quit{smtp};

    // Without a log-on the login and password are passed empty, and reaching the server is enough
    // for success.
    const bool logOn = function.Number3 != 0;
    const CKvcString password = logOn ? Unscrambled(function.Text3) : CKvcString();
    CKvcString logFile;
    GetTraceFile(logFile);
    SmtpLogonParams params;
    params.Server = function.Text5.c_str();
    // The secure option also decides which default port stands in when the configured one is not
    // usable.
    params.Secure = MailOptionOn(function.Text6, 2);
    params.Port =
        MailPortOrDefault(function.Text7.c_str(), params.Secure, kMailSmtpPort, kMailSmtpsPort);
    params.Login = logOn ? function.Text1.c_str() : "";
    params.Password = password.c_str();
    params.LogFile = logFile.c_str();
    // The check answers whether the server accepts the log-on: one it was not asked for is no
    // answer.
    params.RequireLogOn = logOn;
    params.TimeoutMs = kCheckMailSessionTimeoutMs;
    params.StopRequested = [this] { return IsStopRequested() != 0; };
    const int32_t result = SmtpLogon(smtp, params);
    // The failure may come from the stop itself, so it must not be recorded against the server.
    if (result != 0 && IsStopRequested()) {
        AbandonCheck();
        return;
    }
    if (result != 0) {
        WriteResultF(node, kCheckStateError, "",
                     "Unable to connect to SMTP server [%s]; Error %d: %s", function.Text5.c_str(),
                     result, MailErrorText(result).c_str());
        return;
    }

    CQvString reply;
    // Fetched while the session is open and before another command is sent, so the text belongs to
    // the log-on and not to the guard's disconnect.
    smtp.GetLastSmtpResponse(reply);
    CKvcString response(reply.c_str());
    CKvcString explanation;
    CKvcString data;
    int32_t state = kCheckStateSuccess;
    // Without the comparison the log-on alone decides and the data stays empty. With it, the
    // elapsed milliseconds are stored whether the text matched or not.
    if (!MailOptionOn(function.Text6, 3)) {
        explanation.Format("SMTP server [%s] is available", function.Text5.c_str());
    } else {
        CKvcString expected(function.Text9);
        expected.MakeLower();
        // Lowering a copy keeps the server's own spelling for the explanation.
        CKvcString lowered(response);
        lowered.MakeLower();
        // Finds the expected text anywhere and in any case: "Ready" matches "220 Mail READY". An
        // empty expected text is found in every response, so it always matches.
        if (lowered.str().find(expected.str()) != std::string::npos) {
            explanation.Format("SMTP server [%s] is available, response [%s] matched",
                               function.Text5.c_str(), expected.c_str());
        } else {
            state = kCheckStateError;
            explanation.Format("SMTP server [%s] is available, but response [%s] did not match",
                               function.Text5.c_str(), expected.c_str());
        }
        data.Format("%u", GetElapsedMs());
    }
    // Shortened only after the comparison, which must see the whole response. A blank response
    // adds nothing to the explanation.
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
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    CPop3 pop3(m_pPop3.get());
    // Ends the session on the error returns too, and before pop3 itself goes out of scope.
    struct Quit {
        CPop3& pop3;
        ~Quit() { pop3.Disconnect(); }
    } quit{pop3};

    // Unlike the SMTP check there is no switch for the log-on: counting messages needs an account,
    // so the password is always unscrambled.
    const CKvcString password = Unscrambled(function.Text3);
    Pop3LogonParams params;
    params.Server = function.Text5.c_str();
    params.Secure = MailOptionOn(function.Text6, 2);
    params.Port =
        MailPortOrDefault(function.Text7.c_str(), params.Secure, kMailPop3Port, kMailPop3sPort);
    params.Account = function.Text1.c_str();
    params.Password = password.c_str();
    params.TimeoutMs = kCheckMailSessionTimeoutMs;
    params.StopRequested = [this] { return IsStopRequested() != 0; };
    int32_t count = 0;
    Pop3LogonStep step = Pop3LogonStep::Connect;
    // Fills count and reports in step how far it got. The step is not looked at here: a failed
    // connection and a failed count give the same error text, told apart by the code.
    const int32_t result = Pop3Logon(pop3, params, count, step);
    if (result != 0 && IsStopRequested()) {
        AbandonCheck();
        return;
    }
    if (result != 0) {
        WriteResultF(node, kCheckStateError, "",
                     "Unable to logon to POP3 server [%s]; Error %d: %s", function.Text5.c_str(),
                     result, MailErrorText(result).c_str());
        return;
    }
    CKvcString data;
    // An empty mailbox is a success too; count appears only in the explanation, while the data
    // holds the elapsed milliseconds.
    data.Format("%u", GetElapsedMs());
    WriteResultF(node, kCheckStateSuccess, data.c_str(),
                 "POP3 server [%s] is available, there are [%d] messages in mailbox [%s]",
                 function.Text5.c_str(), count, function.Text1.c_str());
}
