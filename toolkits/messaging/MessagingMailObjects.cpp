/*
 * Builds e-mail messages and runs SMTP and POP3 sessions for the messaging toolkit by handing the
 * work to the platform mail code. A message object collects addresses, bodies and attachment
 * paths, and becomes text when the SMTP object's Send calls Compose. Port and security settings go
 * into the client's options, so they belong before Connect. Clear replaces those options and
 * therefore has to come before the settings, not after them. Client calls that give a result store
 * it through Done for GetLastError, while plain setters leave the last result alone.
 */
#include "toolkits/messaging/MessagingMailObjects.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/KvcErrorCatalogue.h"
#include "platform/mail/MailText.h"

using namespace tw::platform;

namespace {

// Cuts blanks and line ends at both ends and keeps those inside: for " a b\r\n" first is 1 and
// last is 3, so three characters, "a b", remain. Blank or empty text must return early, because
// substr throws when it starts at npos.
std::string Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Shared by both clients, so a code reads the same from either. The code is the caller's choice
// and need not be the last result.
std::string Describe(int32_t code) {
    CKvcString text;
    KvcDescribeError(code, text);
    return text.str();
}

}  // namespace

// ---- QvMailMessage ----------------------------------------------------------------------------

QvMailMessage::QvMailMessage() = default;

// Received text passes through MailHeaderSafe just as the setters' text does. A To header that
// yields no address leaves the recipient list empty instead of adding a blank entry.
QvMailMessage::QvMailMessage(const MailHeaders& headers) : QvMailMessage() {
    m_message.Subject = MailHeaderSafe(headers.Get("Subject"));
    const MailAddress from = MailParseAddress(headers.Get("From"));
    m_message.FromAddress = from.Address;
    m_message.FromName = MailHeaderSafe(from.Name);
    const MailAddress to = MailParseAddress(headers.Get("To"));
    if (!to.Address.empty()) m_message.To.push_back(to);
}

// The clock is not reset, so one given through SetClock stays in use for later messages.
int32_t QvMailMessage::Clear() {
    m_message.Clear();
    m_codePage = 0;
    return m_lastError = 0;
}

// Stored without a validity check and without an error code; only the recipients are checked, in
// Add.
void QvMailMessage::SetFromAddress(std::string_view address) {
    m_message.FromAddress = Trimmed(address);
}

void QvMailMessage::SetFromName(std::string_view name) {
    m_message.FromName = MailHeaderSafe(Trimmed(name));
}

void QvMailMessage::SetSubject(std::string_view subject) {
    // Kept to one line here already, so that what GetSubject gives is what goes out.
    m_message.Subject = MailHeaderSafe(subject);
}

void QvMailMessage::SetCharSet(int32_t codePage) {
    m_codePage = codePage;
    const std::string name = MailCharsetOfCodePage(codePage);
    // A code page with no known charset name falls back to utf-8 and reports no error.
    m_message.Charset = name.empty() ? "utf-8" : name;
}

void QvMailMessage::SetBodyPlainText(std::string_view text) { m_message.PlainBody = text; }

void QvMailMessage::SetBodyHtml(std::string_view html) { m_message.HtmlBody = html; }

// Common path of To, Cc and Bcc. The trimmed address is what gets checked and stored; a refused
// one leaves the list unchanged. Duplicates are kept. A later good address sets the last error
// back to 0, so callers adding several must look at each result.
int32_t QvMailMessage::Add(std::vector<MailAddress>& list, std::string_view address,
                           std::string_view name) {
    const std::string trimmed = Trimmed(address);
    if (!MailIsValidAddress(trimmed)) return m_lastError = kMailErrInvalidAddress;
    list.push_back({trimmed, MailHeaderSafe(Trimmed(name))});
    return m_lastError = 0;
}

int32_t QvMailMessage::AddTo(std::string_view address, std::string_view name) {
    return Add(m_message.To, address, name);
}

int32_t QvMailMessage::AddCc(std::string_view address, std::string_view name) {
    return Add(m_message.Cc, address, name);
}

int32_t QvMailMessage::AddBcc(std::string_view address, std::string_view name) {
    return Add(m_message.Bcc, address, name);
}

int32_t QvMailMessage::AddAttachment(std::string_view path) {
    const std::string file(path);
    struct stat info {};
    // The order matters: info may be read only after stat has succeeded. stat follows symbolic
    // links, so a link to a regular file passes, while a directory does not. Only the path is
    // stored below; the content is not read here.
    if (file.empty() || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(file.c_str(), R_OK) != 0) {
        return m_lastError = kMailErrAttachmentMissing;
    }
    m_message.Attachments.push_back(file);
    return m_lastError = 0;
}

// The result goes straight to the caller and the message's own last error stays as it was, since
// the method is const. Sender and recipients are filled before the text is built, so they are set
// even when building fails.
int32_t QvMailMessage::Compose(std::string& from, std::vector<std::string>& recipients,
                               std::string& text) const {
    from = m_message.FromAddress;
    recipients = m_message.Recipients();
    std::string detail;
    return MailBuildMessage(m_message, m_clock->Now(), text, detail);
}

// ---- QvMailSmtp -------------------------------------------------------------------------------

QvMailSmtp::QvMailSmtp()
    : m_connectTimeoutMs(m_client.Options().ConnectTimeoutMs),
      m_replyTimeoutMs(m_client.Options().ReplyTimeoutMs),
      m_sessionTimeoutMs(m_client.Options().SessionTimeoutMs) {
    // The initialisers have already read the client's default time-outs, which works because
    // m_client is declared before them. Clear writes these members back into fresh options, so
    // they must hold values by now.
    Clear();
}

void QvMailSmtp::SetLogFile(const char* path) {
    m_client.Log().SetPath(path != nullptr ? path : "");
}

CKvcString& QvMailSmtp::GetVersion(CKvcString& out) const {
    out.Set(kQvMailBuild);
    return out;
}

// Each value is written twice: to the options for use now, and to the members so that Clear can
// restore it.
void QvMailSmtp::SetTimeouts(int connectMs, int replyMs, int sessionMs) {
    m_connectTimeoutMs = connectMs;
    m_replyTimeoutMs = replyMs;
    m_sessionTimeoutMs = sessionMs;
    m_client.Options().ConnectTimeoutMs = connectMs;
    m_client.Options().ReplyTimeoutMs = replyMs;
    m_client.Options().SessionTimeoutMs = sessionMs;
}

// Starts from a new limit, so a second call replaces the first. With a reply time-out of 20000, a
// timeoutMs of 0 gives 20000 and one of 5000 gives 5000.
void QvMailSmtp::LimitSession(int32_t timeoutMs, std::function<bool()> stopRequested) {
    MailSessionLimit limit;
    limit.Interrupted = std::move(stopRequested);
    m_client.Options().Limit =
        MailSessionLimitFrom(limit, timeoutMs > 0 ? timeoutMs : m_replyTimeoutMs);
}

// Port, security, authentication and session limit return to their defaults by replacing the whole
// options object; the time-outs and CA file are then put back. The connection itself is not closed
// here.
int32_t QvMailSmtp::Clear() {
    SmtpOptions& options = m_client.Options();
    options = SmtpOptions();
    options.ConnectTimeoutMs = m_connectTimeoutMs;
    options.ReplyTimeoutMs = m_replyTimeoutMs;
    options.SessionTimeoutMs = m_sessionTimeoutMs;
    options.Tls.CaFile = m_caFile;
    m_client.Log().SetPath("");
    return Done(0);
}

// Also switches security to plain, so whichever of SetPort and SetSecurePort is called last
// decides both values.
void QvMailSmtp::SetPort(int32_t port) {
    m_client.Options().Port = port;
    m_client.Options().Security = SmtpSecurity::Plain;
}

// The result reports the range check: 465 gives 0, while 0 or 65536 gives kSmtpErrInvalidPort. The
// options take the port before the check.
int32_t QvMailSmtp::SetSecurePort(int32_t port) {
    m_client.Options().Port = port;
    m_client.Options().Security = SmtpSecurity::Implicit;
    return Done(port >= 1 && port <= 65535 ? 0 : kSmtpErrInvalidPort);
}

void QvMailSmtp::SetAuthentication(int32_t mode) {
    m_client.Options().Auth = mode != 0 ? SmtpAuthMode::Required : SmtpAuthMode::Auto;
}

int32_t QvMailSmtp::Connect(std::string_view host, std::string_view account,
                            std::string_view password) {
    // Copied at each connect, so a CA file set after the last Clear still counts. Only the host is
    // trimmed below, as blanks may be part of a password.
    m_client.Options().Tls.CaFile = m_caFile;
    return Done(m_client.Connect(Trimmed(host), std::string(account), std::string(password)));
}

// The connection is checked first, so no message is built without one. If composing fails, its
// code becomes this object's last result and nothing is handed to the client.
int32_t QvMailSmtp::Send(QvEMailMessageObject& message) {
    if (!m_client.IsConnected()) return Done(kSmtpErrNotConnected);
    std::string from;
    std::vector<std::string> recipients;
    std::string text;
    if (const int32_t composed = message.Compose(from, recipients, text); composed != 0) {
        return Done(composed);
    }
    return Done(m_client.Send(from, recipients, text));
}

int32_t QvMailSmtp::Disconnect() { return Done(m_client.Quit()); }

std::string QvMailSmtp::GetErrorDescription(int32_t code) const { return Describe(code); }

// ---- QvMailPop3 -------------------------------------------------------------------------------

QvMailPop3::QvMailPop3()
    : m_connectTimeoutMs(m_client.Options().ConnectTimeoutMs),
      m_replyTimeoutMs(m_client.Options().ReplyTimeoutMs),
      m_sessionTimeoutMs(m_client.Options().SessionTimeoutMs) {
    // As in the SMTP object, the time-outs must be captured before Clear replaces the options.
    Clear();
}

void QvMailPop3::SetLogFile(const char* path) {
    m_client.Log().SetPath(path != nullptr ? path : "");
}

void QvMailPop3::SetTimeouts(int connectMs, int replyMs, int sessionMs) {
    m_connectTimeoutMs = connectMs;
    m_replyTimeoutMs = replyMs;
    m_sessionTimeoutMs = sessionMs;
    m_client.Options().ConnectTimeoutMs = connectMs;
    m_client.Options().ReplyTimeoutMs = replyMs;
    m_client.Options().SessionTimeoutMs = sessionMs;
}

void QvMailPop3::LimitSession(int32_t timeoutMs, std::function<bool()> stopRequested) {
    MailSessionLimit limit;
    limit.Interrupted = std::move(stopRequested);
    m_client.Options().Limit =
        MailSessionLimitFrom(limit, timeoutMs > 0 ? timeoutMs : m_replyTimeoutMs);
}

// The CA file is not put back here; Connect copies it into the options before each session.
int32_t QvMailPop3::Clear() {
    Pop3Options& options = m_client.Options();
    options = Pop3Options();
    options.ConnectTimeoutMs = m_connectTimeoutMs;
    options.ReplyTimeoutMs = m_replyTimeoutMs;
    options.SessionTimeoutMs = m_sessionTimeoutMs;
    m_client.Log().SetPath("");
    return Done(0);
}

void QvMailPop3::SetPort(int32_t port) {
    m_client.Options().Port = port;
    m_client.Options().ImplicitTls = false;
}

// Selects TLS from the start of the connection; a later SetPort turns it off again. Port 995 gives
// 0, port 70000 kPop3ErrInvalidPort.
int32_t QvMailPop3::SetSecurePort(int32_t port) {
    m_client.Options().Port = port;
    m_client.Options().ImplicitTls = true;
    return Done(port >= 1 && port <= 65535 ? 0 : kPop3ErrInvalidPort);
}

void QvMailPop3::SetAuthentication(int32_t mode) {
    m_client.Options().Auth = mode != 0 ? Pop3AuthMode::SaslPlain : Pop3AuthMode::UserPass;
}

int32_t QvMailPop3::Connect(std::string_view host, std::string_view account,
                            std::string_view password) {
    m_client.Options().Tls.CaFile = m_caFile;
    return Done(m_client.Connect(Trimmed(host), std::string(account), std::string(password)));
}

// Stat also fills a byte total, which is dropped here.
int32_t QvMailPop3::CountMessages(int32_t& count) {
    int64_t bytes = 0;
    return Done(m_client.Stat(count, bytes));
}

// Emptied first, so a failed call cannot leave an earlier message in out. Asking Top for 0 body
// lines fetches the headers without the body, and the new message holds only what its constructor
// takes from them.
int32_t QvMailPop3::GetEmailHeader(int32_t index, std::unique_ptr<QvEMailMessageObject>& out) {
    out.reset();
    std::string text;
    const int32_t result = m_client.Top(index, 0, text);
    if (result == 0) out = std::make_unique<QvMailMessage>(MailParseHeaders(text));
    return Done(result);
}

int32_t QvMailPop3::DeleteMessage(int32_t index) { return Done(m_client.Dele(index)); }

int32_t QvMailPop3::Disconnect() { return Done(m_client.Quit()); }

std::string QvMailPop3::GetErrorDescription(int32_t code) const { return Describe(code); }
