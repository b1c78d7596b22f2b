/*
 * Sends one marked e-mail by SMTP and then looks for its subject in a POP3 mailbox, over and over,
 * until it is found or the time is up. The settings come from "||"-separated texts of the node,
 * the subject carries the current time as its mark, and the SMTP session is closed before the
 * polling starts. Each poll is a POP3 session of its own, and a failed log-on ends the check
 * instead of waiting for the next poll. The e-mail object is made in OnStart, reused by each check
 * and released in OnStop. The helpers that return false have already written the result or
 * abandoned the check, so their caller just returns.
 */
#include "kernel/checks/WThreadCheckMailRoundRobin.h"

#include <cctype>

#include "config/TwNames.h"
#include "config/TwSettingsText.h"
#include "kernel/checks/MailLogon.h"

namespace {

// Index counts from 0 and blanks around the field are dropped: index 1 of "box || Probe " gives
// "Probe".
CKvcString Field(const CKvcString& text, int index) {
    CKvcString out;
    text.GetToken("||", "", out, index);
    out.Trim();
    return out;
}

// A field of minutes or a count; below 1 or not a number gives the default.
int32_t PositiveField(const CKvcString& text, int index, int32_t defaultValue) {
    // "15" gives 15, while "0" and "-5" give the default. Callers can therefore rely on at least
    // 1, which keeps the poll loop from spinning without a wait.
    const int32_t value = TwKeyValueToInt(Field(text, index).c_str());
    return value >= 1 ? value : defaultValue;
}

// The check's own SMTP server from its nine fields; the password stays scrambled.
void ReadOwnServer(const CKvcString& text, CTwSmtpServerSettings& server) {
    // Reset comes first so that nothing from an earlier use of the structure survives in members
    // not set below. Field 4 is not read.
    server.Reset();
    server.Enabled = 1;
    server.Server = Field(text, 0);
    server.Port = TwKeyValueToInt(Field(text, 1).c_str());
    server.Login = Field(text, 2);
    server.Password = Field(text, 3);
    server.Authenticate = TwKeyValueToInt(Field(text, 5).c_str()) > 0 ? 1 : 0;
    server.SenderAddress = Field(text, 6);
    server.SenderName = Field(text, 7);
    // Only the exact text "1" turns this on, whereas authentication above accepts any number over
    // 0.
    server.Secure = Field(text, 8) == "1" ? 1 : 0;
}

}  // namespace

std::unique_ptr<CWThread> CreateCWThreadCheckMailRoundRobin(int index, const char* name) {
    return std::make_unique<CWThreadCheckMailRoundRobin>(index, name);
}

CWThreadCheckMailRoundRobin::CWThreadCheckMailRoundRobin(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::MailRoundRobin), index, name) {}

CWThreadCheckMailRoundRobin::~CWThreadCheckMailRoundRobin() = default;

bool CWThreadCheckMailRoundRobin::IsOwnSubject(const CKvcString& subject,
                                               const CKvcString& prefix) {
    // This answer decides which messages are deleted. With an empty prefix the head would be just
    // " [#", which could fit mail of another origin.
    if (prefix.IsEmpty()) return false;
    const std::string& text = subject.str();
    const std::string head = prefix.str() + " [#";
    // The 2 stands for at least one digit and the closing bracket. For the prefix "Probe" the head
    // "Probe [#" has 8 characters, so "Probe [#]" with 9 is refused and "Probe [#7]" with 10 can
    // pass.
    if (text.size() < head.size() + 2 || text.compare(0, head.size(), head) != 0) return false;
    if (text.back() != ']') return false;
    // Stops before the closing bracket, so "Probe [#12a]" fails at the "a". The cast is needed
    // because isdigit is undefined for negative char values.
    for (size_t i = head.size(); i + 1 < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// A thread that is already running keeps its message object. A message that cannot be made does
// not fail the start: the pointer stays null and PrepareCheck reports it for each check.
int CWThreadCheckMailRoundRobin::OnStart() {
    const int running = IsRunning();
    if (running) return running;
    const int result = CWThreadCheck::OnStart();
    auto message = std::make_unique<CEMailMessage>(GetToolkitFactory().CreateQuorvelEMailMessage());
    if (message->HasObject()) {
        message->Clear();
        m_pMessage = std::move(message);
    }
    return result;
}

// Undoes OnStart in reverse: the message goes first, then the base class stops.
int CWThreadCheckMailRoundRobin::OnStop() {
    if (!IsRunning()) return 0;
    m_pMessage.reset();
    return CWThreadCheck::OnStop();
}

void CWThreadCheckMailRoundRobin::DoCheck(CTwNode& node) {
    // Maps the check type to its method; a further type of this kind needs a row here.
    static constexpr CheckTableRow<CWThreadCheckMailRoundRobin> kRows[] = {
        {TW_CHECK_SMTP_TO_POP3, &CWThreadCheckMailRoundRobin::CheckRoundTrip},
    };
    static constexpr CheckTable<CWThreadCheckMailRoundRobin> kTable = {
        kCheckMailRoundRobinSourceName, kCheckStateNone, {ToolkitGroup::MessagingMail}, kRows};
    RunCheckTable(node, kTable);
}

bool CWThreadCheckMailRoundRobin::PrepareCheck(CTwNode& node) {
    // SmtpSend uses m_pMessage without testing it, so the round trip may run only after this has
    // returned true.
    if (m_pMessage) return true;
    WriteResult(node, kCheckStateUncertain, "", kCheckMailTextNoMessage);
    return false;
}

bool CWThreadCheckMailRoundRobin::GetSmtpServer(CTwNode& node, CTwSmtpServerSettings& server) {
    const CKvcString& options = node.Cfg.Function.Text6;
    // The first option character picks the server: '0' the global primary, '1' the global
    // secondary, anything else the check's own. An empty text counts as '0'.
    const char which = options.IsEmpty() ? '0' : options.c_str()[0];
    if (which != '0' && which != '1') {
        ReadOwnServer(node.Cfg.Function.Text10, server);
        return true;
    }
    CTwSmtpSettings settings;
    // A missing configuration object is given the code -1, so it shares the error path with a
    // failed read.
    const int32_t result = GetCfg() != nullptr ? GetCfg()->GetSmtpSettings(settings) : -1;
    if (result != 0) {
        WriteResultF(node, kCheckStateUncertain, "",
                     "Unable to load global nofication settings; Error %d: %s", result,
                     MailErrorText(result).c_str());
        return false;
    }
    server = which == '0' ? settings.Primary : settings.Secondary;
    return true;
}

bool CWThreadCheckMailRoundRobin::SmtpSend(CTwNode& node, CSmtp& smtp,
                                           const CTwSmtpServerSettings& server,
                                           const CKvcString& to, const CKvcString& subject) {
    const bool authenticate = server.Authenticate != 0;
    CKvcString password;
    // The password is unscrambled in a local copy and only when it will be used; without
    // authentication both login and password go out empty.
    if (authenticate) {
        password = server.Password;
        password.Unscramble();
    }
    CKvcString logFile;
    GetTraceFile(logFile);
    SmtpLogonParams params;
    params.Server = server.Server.c_str();
    params.Secure = server.Secure != 0;
    params.Port = MailPortOrDefault(server.Port, params.Secure, kMailSmtpPort, kMailSmtpsPort);
    params.Login = authenticate ? server.Login.c_str() : "";
    params.Password = password.c_str();
    params.LogFile = logFile.c_str();
    params.RetryWithAuthentication = authenticate;
    params.TimeoutMs = kCheckMailSessionTimeoutMs;
    params.StopRequested = [this] { return IsStopRequested() != 0; };
    int32_t result = SmtpLogon(smtp, params);
    Trace(1, "SMTP: Connect [%s], result:[%d]\n", server.Server.c_str(), result);
    // A failure during a stop says nothing reliable about the server, so the check is abandoned
    // without a result. A log-on that succeeded is carried on with even if a stop has been asked
    // for.
    if (result != 0 && IsStopRequested()) {
        AbandonCheck();
        return false;
    }
    if (result != 0) {
        WriteResultF(node, kCheckStateError, "",
                     "Unable to connect to SMTP server [%s]; Error %d: %s", server.Server.c_str(),
                     result, MailErrorText(result).c_str());
        return false;
    }

    CEMailMessage& message = *m_pMessage;
    // The message is shared by all checks of the thread. Without the Clear, AddTo would add this
    // recipient to the one of the previous check.
    message.Clear();
    message.SetFromAddress(server.SenderAddress.c_str());
    message.SetFromName(server.SenderName.c_str());
    message.SetSubject(subject.c_str());
    message.SetBodyPlainText(subject.c_str());
    result = message.AddTo(to.c_str(), to.c_str());
    // A refused recipient skips the sending, and its code falls through to the same error handling
    // as a failed Send.
    if (result == 0) result = smtp.Send(message);
    Trace(1, "SMTP: Send, result:[%d]\n", result);
    if (result != 0 && IsStopRequested()) {
        AbandonCheck();
        return false;
    }
    if (result != 0) {
        WriteResultF(node, kCheckStateError, "",
                     "Connect to SMTP server [%s] was successful, but failed to send to [%s]; "
                     "Error %d: %s",
                     server.Server.c_str(), to.c_str(), result, MailErrorText(result).c_str());
        return false;
    }
    return true;
}

void CWThreadCheckMailRoundRobin::CheckRoundTrip(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const CKvcString& options = function.Text6;
    // Both wrappers borrow the thread's toolkit objects. They must be declared before sessions:
    // locals are destroyed in reverse order, and its destructor still calls both.
    CSmtp smtp(m_pSmtp.get());
    CPop3 pop3(m_pPop3.get());
    // Both sessions end on every way out; a session already ended answers at once.
    struct Sessions {
        CSmtp& smtp;
        CPop3& pop3;
        ~Sessions() {
            smtp.Disconnect();
            pop3.Disconnect();
        }
    } sessions{smtp, pop3};

    // ---- What to send and where to look
    const CKvcString to = Field(function.Text7, 0);
    const CKvcString prefix = Field(function.Text7, 1);
    CKvcString subject;
    // The time makes the subject differ from those of earlier runs: "Probe" at second 1700000000
    // gives "Probe [#1700000000]". IsOwnSubject must accept this same format, so change the two
    // together.
    subject.Format("%s [#%d]", prefix.c_str(), NowSeconds());
    const CKvcString pop3Server = Field(function.Text8, 0);
    const CKvcString account = Field(function.Text8, 1);
    CKvcString pop3Password;
    // Read without Field because blanks at either end may belong to the password.
    function.Text8.GetToken("||", "", pop3Password, 2);
    const int32_t pollMinutes = PositiveField(function.Text9, 0, kCheckMailDefaultPollMinutes);
    const int32_t timeoutMinutes =
        PositiveField(function.Text9, 1, kCheckMailDefaultTimeoutMinutes);
    const int32_t newest = PositiveField(function.Text9, 2, kCheckMailDefaultNewest);
    const bool deleteOwn = MailOptionOn(options, 1);
    const bool newestOnly = MailOptionOn(options, 3);
    CKvcString logFile;
    GetTraceFile(logFile);
    Pop3LogonParams pop3Params;
    pop3Params.Server = pop3Server.c_str();
    pop3Params.Secure = MailOptionOn(options, 2);
    pop3Params.Port = MailPortOrDefault(function.Text11.c_str(), pop3Params.Secure, kMailPop3Port,
                                        kMailPop3sPort);
    pop3Params.Account = account.c_str();
    pop3Params.Password = pop3Password.c_str();
    pop3Params.LogFile = logFile.c_str();
    pop3Params.TimeoutMs = kCheckMailSessionTimeoutMs;
    pop3Params.StopRequested = [this] { return IsStopRequested() != 0; };

    CKvcString sentSubject(subject);
    sentSubject.Trim();

    // ---- Send
    CTwSmtpServerSettings server;
    if (!GetSmtpServer(node, server)) return;
    if (!SmtpSend(node, smtp, server, to, subject)) return;
    // Ended here and not left to the guard, since the polling can go on for many minutes and needs
    // no SMTP session.
    smtp.Disconnect();
    Trace(1, "SMTP: Disconnect\n");

    // ---- Poll until it arrives or the time is up
    const int32_t start = NowSeconds();
    bool timedOut = false;
    bool received = false;
    int32_t count = 0;
    // The time-out is noticed after a wait but reported at the top of the next turn, so the
    // mailbox gets one last look. With a poll interval of 2 and a time-out of 5 minutes, the looks
    // come after about 2, 4 and 6 minutes; the third is past the limit and the last one.
    for (;;) {
        if (timedOut) {
            if (!received) {
                WriteResultF(node, kCheckStateError, "",
                             "E-mail not received within time frame. Elapsed time: %d seconds "
                             "(total messages in mailbox=[%d])",
                             NowSeconds() - start, count);
            }
            return;
        }
        // The wait comes before the first look, so even an e-mail that arrives at once is found
        // only after one full interval. Non-zero means that a stop cut the wait short.
        if (WaitMs(static_cast<uint32_t>(pollMinutes) * 60000u) != 0) {
            AbandonCheck();
            return;
        }
        // Reaching the limit exactly is not enough: with a time-out of 1 minute, 60 elapsed
        // seconds allow another round and 61 do not.
        if (NowSeconds() > start + timeoutMinutes * 60) {
            Trace(1, "Timeout occured!\n");
            timedOut = true;
        }

        Pop3LogonStep step = Pop3LogonStep::Connect;
        const int32_t result = Pop3Logon(pop3, pop3Params, count, step);
        Trace(1, "POP3: Connect [%s], result:[%d]\n", pop3Server.c_str(), result);
        // Only an unfinished log-on is given up here. Once logged on, the mailbox is still
        // searched during a stop, so an e-mail that has arrived gets its result.
        if (step != Pop3LogonStep::LoggedOn && IsStopRequested()) {
            AbandonCheck();
            return;
        }
        if (step == Pop3LogonStep::Connect) {
            WriteResultF(node, kCheckStateError, "",
                         "Unable to logon to POP3 server [%s]; Error %d: %s", pop3Server.c_str(),
                         result, MailErrorText(result).c_str());
            return;
        }
        if (step == Pop3LogonStep::Count) {
            WriteResultF(node, kCheckStateError, "",
                         "Successfully logged on to POP3 server [%s], but count failed; Error "
                         "%d: %s",
                         pop3Server.c_str(), result, MailErrorText(result).c_str());
            return;
        }
        Trace(1, "POP3: Number of messages in mailbox:[%d]\n", count);

        // With 25 messages and newest 10, numbers 25 down to 16 are read; with 4 messages, all of
        // them. An empty mailbox gives lowest 1 and count 0, so the loop does not run.
        const int32_t lowest = newestOnly && count >= newest ? count - newest + 1 : 1;
        Trace(1, "POP3: Iterating over messages #%d down to #%d\n", count, lowest);
        for (int32_t i = count; i >= lowest; --i) {
            std::unique_ptr<CEMailMessage> header;
            const int32_t read = pop3.GetEmailHeader(i, header);
            Trace(1, "POP3: GetEmailHeader( %d ), result:[%d]\n", i, read);
            // One unreadable header does not fail the check; the message is tried again at the
            // next poll if there is one.
            if (read != 0 || !header) continue;
            CQvString text;
            CKvcString found(header->GetSubject(text).c_str());
            Trace(1, "  Subject:[%s]\n", found.c_str());
            // The header's own blanks around the text do not count (an empty prefix sends a
            // subject that begins with one).
            found.Trim();
            // The result is written for the first match only. The loop goes on after it, so that
            // older test e-mails further down can still be deleted.
            if (!received && found == sentSubject.c_str()) {
                received = true;
                CKvcString data;
                data.Format("%d", NowSeconds() - start);
                WriteResultF(node, kCheckStateSuccess, data.c_str(),
                             "E-mail successfully received on POP3 account [%s] via SMTP server "
                             "[%s] (total messages in mailbox=[%d])",
                             account.c_str(), server.Server.c_str(), count);
            }
            // This covers the e-mail just found as well as those of earlier runs. POP3 keeps the
            // message numbers unchanged until the session ends, so a deletion does not shift i.
            if (deleteOwn && IsOwnSubject(found, prefix)) {
                Trace(1, "POP3: Deleting #%d\n", i);
                const int32_t deleted = pop3.DeleteMessage(i);
                Trace(1, "POP3: DeleteMessage( %d ), result:[%d]\n", i, deleted);
            }
        }
        // A POP3 session shows the mailbox as it was at log-on and carries out deletions when it
        // ends properly, so each poll needs a new session.
        pop3.Disconnect();
        Trace(1, "POP3: Disconnect\n");
        // Tested before the stop request: a result already written stands and the check is not
        // abandoned.
        if (received) return;
        if (IsStopRequested()) {
            AbandonCheck();
            return;
        }
    }
}
