/*
 * Runs an SMTP session over one MailConnection. Connect makes one or two calls of Attempt, which
 * opens the connection, reads the greeting, says EHLO, may go over to TLS and authenticates, in
 * that order; Send and Quit then work on the connection it left open. Results come in two layers:
 * the returned int32_t of Command and ReadReply tells only whether a well-formed reply arrived,
 * and the caller must then look at reply.code to learn whether the server agreed. Attempt leaves
 * the reason for a failed TLS start in m_plainAnswer and m_certificateRefused, from which Connect
 * decides on a second connection.
 */
#include "platform/mail/SmtpClient.h"

#include <unistd.h>

#include <cctype>
#include <string_view>

#include "platform/mail/MailText.h"
#include "platform/text/AsciiCase.h"

namespace tw::platform {

namespace {

// The wait for the answer to QUIT, which changes nothing for the caller.
constexpr int kQuitTimeoutMs = 5000;

using text::ToUpper;

// Decides whether the machine's own name can be given in EHLO. A dot is required, so "localhost"
// is turned down and "mx.example.com" passes; 253 is the longest a DNS name can be in text form.
bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.find('.') == std::string_view::npos) {
        return false;
    }
    // The characters are taken as unsigned because isalnum is undefined for negative values.
    for (const unsigned char c : name) {
        if (!std::isalnum(c) && c != '-' && c != '.') return false;
    }
    return name.front() != '.' && name.front() != '-' && name.back() != '.';
}

// A handshake that fails for another reason, kSmtpErrTlsHandshake, is left out on purpose of the
// list: only these three results let Connect start again without STARTTLS.
bool IsCertificateError(int32_t result) {
    return result == kSmtpErrCertUntrusted || result == kSmtpErrCertExpired ||
           result == kSmtpErrCertName;
}

// Compares whole words, so "PLAIN" is not found in "XPLAIN". Only the list is put in capitals; the
// word must be passed in capitals already.
bool HasWord(std::string_view list, std::string_view word) {
    const std::string upper = ToUpper(list);
    size_t pos = 0;
    while (pos < upper.size()) {
        // The last word has no blank after it: find gives npos and min turns that into the length.
        // For "LOGIN PLAIN", end is 5 and then 11, pos becomes 12 and the loop stops.
        const size_t end = std::min(upper.find(' ', pos), upper.size());
        if (std::string_view(upper).substr(pos, end - pos) == word) return true;
        pos = end + 1;
    }
    return false;
}

}  // namespace

SmtpClient::SmtpClient() = default;

// Destroying a client with an open session can block, as Quit waits for the server's answer.
SmtpClient::~SmtpClient() { Quit(); }

// ---- Replies and commands ---------------------------------------------------------------------

int32_t SmtpClient::NetError(MailNetError error, bool connecting) {
    // Network failures of opening, TLS, reading and writing all come through here, so the detail
    // is stored and logged in one place. The flag connecting picks the code: a time-out gives 590
    // while the connection is being opened and 591 later.
    m_detail = m_connection.Detail();
    m_log.Note(m_detail);
    switch (error) {
        case MailNetError::None:
            return kSmtpOk;
        case MailNetError::Resolve:
            return kSmtpErrResolve;
        case MailNetError::Connect:
            return kSmtpErrConnect;
        case MailNetError::Timeout:
        case MailNetError::Stopped:
            return connecting ? kSmtpErrConnect : kSmtpErrNoResponse;
        case MailNetError::Closed:
            return kSmtpErrClosed;
        case MailNetError::LineTooLong:
            return kSmtpErrUnexpected;
        case MailNetError::Io:
            // The direction is not known here, so a failed transfer counts as receiving; Write
            // corrects it for its own failures.
            return connecting ? kSmtpErrConnect : kSmtpErrReceive;
        case MailNetError::Tls:
        case MailNetError::TlsNotTls:
            return kSmtpErrTlsHandshake;
        case MailNetError::CertUntrusted:
            return kSmtpErrCertUntrusted;
        case MailNetError::CertExpired:
            return kSmtpErrCertExpired;
        case MailNetError::CertName:
            return kSmtpErrCertName;
    }
    return kSmtpErrUnexpected;
}

// Collects one whole reply, which may span lines: "250-" goes on, "250 " or a bare "250" ends it.
// "250-mx", "250-SIZE 1000", "250 AUTH PLAIN" give code 250 and three texts. The time-out is
// passed anew for each line. With record false, the caller's last reply and code stay untouched.
int32_t SmtpClient::ReadReply(Reply& reply, bool record, int timeoutMs) {
    reply = Reply();
    for (;;) {
        std::string line;
        const MailNetError read =
            m_connection.ReadLine(line, timeoutMs < 0 ? m_options.ReplyTimeoutMs : timeoutMs);
        if (read != MailNetError::None) return NetError(read, false);
        m_log.Received(line);
        // The length is tested first, so the index accesses after it stay within the line.
        const bool wellFormed = line.size() >= 3 &&
                                std::isdigit(static_cast<unsigned char>(line[0])) &&
                                std::isdigit(static_cast<unsigned char>(line[1])) &&
                                std::isdigit(static_cast<unsigned char>(line[2])) &&
                                (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        if (!wellFormed) {
            if (record) m_lastReply = line;
            return kSmtpErrUnexpected;
        }
        // Cannot throw: three digits were checked above.
        const int code = std::stoi(line.substr(0, 3));
        // Code 0 marks that no line was taken yet. Later lines must repeat the first one's code,
        // otherwise the reply is given up.
        if (reply.code != 0 && code != reply.code) {
            if (record) m_lastReply = line;
            return kSmtpErrUnexpected;
        }
        reply.code = code;
        // A line without text still adds an entry, so positions stay true: Hello relies on index 0
        // being the greeting line.
        reply.lines.push_back(line.size() > 4 ? line.substr(4) : "");
        if (line.size() == 3 || line[3] == ' ') {
            if (record) {
                m_lastReply = line;
                m_lastCode = code;
            }
            return kSmtpOk;
        }
    }
}

// Sends the data as it is; the line break is the caller's part.
int32_t SmtpClient::Write(const std::string& data) {
    const MailNetError written = m_connection.Write(data, m_options.ReplyTimeoutMs);
    if (written == MailNetError::None) return kSmtpOk;
    const int32_t result = NetError(written, false);
    return result == kSmtpErrReceive ? kSmtpErrSend : result;
}

// kSmtpOk also comes back for a refusal such as 550, which is found only in reply.code.
int32_t SmtpClient::Command(const std::string& line, Reply& reply, bool record) {
    m_log.Sent(line);
    if (const int32_t written = Write(line + "\r\n"); written != kSmtpOk) return written;
    return ReadReply(reply, record);
}

// Works like Command, but only the shown part goes to the log. The two parts are joined without a
// separator, so "AUTH PLAIN " brings its own blank; an answer to a challenge has an empty shown
// part.
int32_t SmtpClient::SecretCommand(const std::string& shown, const std::string& secret,
                                  Reply& reply) {
    m_log.SentSecret(shown);
    if (const int32_t written = Write(shown + secret + "\r\n"); written != kSmtpOk) return written;
    return ReadReply(reply);
}

// Hands back the result it was given, so a failing step can end with a single return statement.
int32_t SmtpClient::Abort(int32_t result) {
    if (m_connection.IsOpen()) {
        // The session may still stand (a refused AUTH): end it politely, keeping the reply
        // that explains the failure.
        if (result != kSmtpErrClosed && result != kSmtpErrNoResponse && result != kSmtpErrSend &&
            result != kSmtpErrReceive) {
            Reply ignored;
            m_log.Sent("QUIT");
            if (Write("QUIT\r\n") == kSmtpOk) ReadReply(ignored, false, kQuitTimeoutMs);
        }
        m_connection.Close();
    }
    m_authenticated = false;
    return result;
}

std::string SmtpClient::HeloName() const {
    if (!m_options.HeloName.empty()) return m_options.HeloName;
    // The buffer is zeroed and its last byte held back from gethostname, so the name is terminated
    // even when it had to be cut.
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) == 0 && IsHostName(name)) return name;
    // Hello runs only after Open succeeded, so there is a connection to take the address from.
    return m_connection.LocalAddressLiteral();
}

// ---- Connect ----------------------------------------------------------------------------------

int32_t SmtpClient::Hello() {
    // Cleared before each greeting: offers made before STARTTLS must not survive into the
    // encrypted session, and after a plain HELO the map stays empty, which means no AUTH.
    m_extensions.clear();
    Reply reply;
    const std::string name = HeloName();
    int32_t result = Command("EHLO " + name, reply);
    if (result != kSmtpOk) return result;
    if (reply.code == 250) {
        // Every line after the first names one extension.
        for (size_t i = 1; i < reply.lines.size(); ++i) {
            const std::string& line = reply.lines[i];
            // "SIZE 1000" becomes SIZE with "1000". "STARTTLS" has no separator: split is npos,
            // substr takes the whole line and the parameters are empty.
            const size_t split = line.find_first_of(" =");
            const std::string keyword = ToUpper(line.substr(0, split));
            const std::string parameters = split == std::string::npos ? "" : line.substr(split + 1);
            // "AUTH=LOGIN" is the old form of the same offer: the lists are joined.
            std::string& known = m_extensions[keyword];
            // "AUTH PLAIN" followed by "AUTH=LOGIN" ends as "PLAIN LOGIN", which HasWord can
            // search.
            known = known.empty() ? parameters : known + " " + parameters;
        }
        return kSmtpOk;
    }
    // A server without ESMTP.
    if (reply.code == 500 || reply.code == 502 || reply.code == 504) {
        // Overwrites the EHLO reply, so a refusal reported below is the one given to HELO.
        result = Command("HELO " + name, reply);
        if (result != kSmtpOk) return result;
        if (reply.code == 250) return kSmtpOk;
    }
    // A code from 400 up is passed on as the result. A lower one, say 220, is no error code and
    // would mislead the caller, so it becomes kSmtpErrUnexpected; the other steps follow the same
    // rule.
    return reply.code >= 400 ? reply.code : kSmtpErrUnexpected;
}

// Prefers PLAIN, which needs one exchange, over LOGIN, which needs three. Both branches leave
// their final reply in the same variable, and the checks after them judge it.
int32_t SmtpClient::Authenticate(const std::string& account, const std::string& password) {
    const auto offered = m_extensions.find("AUTH");
    const std::string mechanisms = offered == m_extensions.end() ? "" : offered->second;
    const bool plain = HasWord(mechanisms, "PLAIN");
    const bool login = HasWord(mechanisms, "LOGIN");
    if (!plain && !login) {
        // Success without a login: m_authenticated stays false, and IsAuthenticated is how the
        // caller can tell.
        if (m_options.Auth == SmtpAuthMode::Auto) return kSmtpOk;
        m_log.Note("no AUTH mechanism of the server is supported (offered: " + mechanisms + ")");
        return kSmtpErrAuthMethod;
    }

    Reply reply;
    int32_t result = kSmtpOk;
    if (plain) {
        // The layout is an empty authorization identity, NUL, account, NUL, password; "bob" with
        // "pw" makes 7 bytes. The first NUL is built by count because a literal "\0" would be read
        // as an empty string.
        const std::string token =
            MailBase64Encode(std::string(1, '\0') + account + '\0' + password);
        result = SecretCommand("AUTH PLAIN ", token, reply);
        // A server that wants the response apart sends an empty challenge first.
        if (result == kSmtpOk && reply.code == 334) result = SecretCommand("", token, reply);
    } else {
        // Each part is sent only after another 334. If the account is refused, the password is not
        // sent and the refusal falls through to the checks below.
        result = Command("AUTH LOGIN", reply);
        if (result == kSmtpOk && reply.code == 334) {
            result = SecretCommand("", MailBase64Encode(account), reply);
        }
        if (result == kSmtpOk && reply.code == 334) {
            result = SecretCommand("", MailBase64Encode(password), reply);
        }
    }
    if (result != kSmtpOk) return result;
    if (reply.code == 235) {
        m_authenticated = true;
        return kSmtpOk;
    }
    if (reply.code == 334) {
        // Still asking: end the exchange before giving up.
        Reply ignored;
        // "*" cancels a SASL exchange. Without it the server would take the next command for an
        // answer to its challenge. The reply is not recorded, so the 334 line stays the last one.
        Command("*", ignored, false);
        return kSmtpErrUnexpected;
    }
    return reply.code >= 400 ? reply.code : kSmtpErrUnexpected;
}

// Serves both ways into TLS: straight after Open, and after the server's 220 to STARTTLS.
int32_t SmtpClient::Handshake(const std::string& host) {
    const MailNetError net = m_connection.StartTls(host, m_options.Tls, m_options.ConnectTimeoutMs);
    // NetError gives the same code for TlsNotTls and for other handshake failures, so this flag is
    // what tells Connect that the peer spoke no TLS.
    m_plainAnswer = net == MailNetError::TlsNotTls;
    if (net == MailNetError::None) {
        m_log.Note("TLS " + m_connection.TlsText());
        return kSmtpOk;
    }
    // Taken before Close, while the connection still holds the failure's detail.
    const int32_t result = NetError(net, false);
    // What the peer sent during a failed handshake is no reply, and nothing more may be said on
    // this connection in clear: it is closed without QUIT.
    m_connection.Close();
    m_authenticated = false;
    return result;
}

// Once Open has succeeded, a failing step closes the connection, through Abort or inside
// Handshake, so Connect can call this again at once.
int32_t SmtpClient::Attempt(const std::string& host, const std::string& account,
                            const std::string& password, SmtpTls tls) {
    // Both flags describe this attempt alone; a value left from an earlier one would send Connect
    // into a needless second connection.
    m_plainAnswer = false;
    m_certificateRefused = false;
    const bool implicitTls = tls == SmtpTls::Implicit;
    m_log.Note("connecting to " + host + ":" + std::to_string(m_options.Port) +
               (implicitTls ? " (TLS)" : ""));
    MailNetError net = m_connection.Open(host, m_options.Port, m_options.ConnectTimeoutMs);
    if (net != MailNetError::None) return NetError(net, true);
    if (implicitTls) {
        if (const int32_t handshake = Handshake(host); handshake != kSmtpOk) return handshake;
    }

    Reply reply;
    // With implicit TLS the greeting arrives encrypted, so it can be read only after the
    // handshake.
    int32_t result = ReadReply(reply);
    if (result != kSmtpOk) return Abort(result);
    if (reply.code != 220) return Abort(reply.code >= 400 ? reply.code : kSmtpErrUnexpected);
    if ((result = Hello()) != kSmtpOk) return Abort(result);

    if (!m_connection.IsTls() && tls != SmtpTls::None) {
        if (m_extensions.count("STARTTLS") != 0) {
            if ((result = Command("STARTTLS", reply)) != kSmtpOk) return Abort(result);
            if (reply.code != 220)
                return Abort(reply.code >= 400 ? reply.code : kSmtpErrUnexpected);
            if ((result = Handshake(host)) != kSmtpOk) {
                // Set on the STARTTLS path only: with implicit TLS a refused certificate is final.
                // Handshake has already closed the connection, hence no Abort.
                m_certificateRefused = IsCertificateError(result);
                return result;
            }
            // What the server offered in plain text counts no more.
            if ((result = Hello()) != kSmtpOk) return Abort(result);
        } else if (tls == SmtpTls::Required) {
            // Required stops here, before any credential is sent. Offered takes neither branch and
            // goes on in plain text.
            m_log.Note("the server offers no STARTTLS on a secure connection");
            return Abort(kSmtpErrStartTlsMissing);
        }
    }

    // Comes last so that, where TLS was started, the mechanisms are those offered under TLS and
    // the credentials travel encrypted.
    if (!account.empty()) {
        if ((result = Authenticate(account, password)) != kSmtpOk) return Abort(result);
    }
    return kSmtpOk;
}

int32_t SmtpClient::Connect(const std::string& host, const std::string& account,
                            const std::string& password) {
    // Runs before the new limit is set and the last reply is cleared, so the old session ends
    // under its own deadline.
    Quit();
    // The fall-back's second connection and every later step share this one deadline.
    m_connection.SetLimit(MailSessionLimitFrom(m_options.Limit, m_options.SessionTimeoutMs));
    // Cleared ahead of the argument checks, so an invalid host or port does not leave an earlier
    // session's reply behind.
    m_lastReply.clear();
    m_lastCode = 0;
    m_detail.clear();
    m_host = host;
    if (host.empty() || host.find_first_of(" \t\r\n") != std::string::npos) {
        return kSmtpErrInvalidHost;
    }
    if (m_options.Port < 1 || m_options.Port > 65535) return kSmtpErrInvalidPort;

    if (m_options.Security == SmtpSecurity::Implicit) {
        const int32_t result = Attempt(host, account, password, SmtpTls::Implicit);
        // Covers success as well as failures other than a plain-text answer.
        if (!m_plainAnswer) return result;
        // A secure connection to a port that speaks plain SMTP first (submission on 587):
        // the same port again, with STARTTLS required.
        m_log.Note("the server answered in plain text; STARTTLS required");
        // Required and not Offered: a caller who asked for TLS gets it or an error.
        return Attempt(host, account, password, SmtpTls::Required);
    }
    const int32_t result = Attempt(host, account, password, SmtpTls::Offered);
    if (!m_certificateRefused) return result;
    // A plain session only took up the server's offer: a certificate that cannot be verified
    // leaves it as plain as it was asked to be. The handshake's state is unknown, so the
    // session starts again on a new connection, without STARTTLS.
    m_log.Note("the server's certificate cannot be verified (" + m_detail +
               "); the session goes on in plain text as configured, without STARTTLS");
    return Attempt(host, account, password, SmtpTls::None);
}

// ---- Send and quit ----------------------------------------------------------------------------

int32_t SmtpClient::Send(const std::string& from, const std::vector<std::string>& recipients,
                         const std::string& message) {
    // The checks up to the first command are local: their errors start no transaction and leave
    // the session open.
    if (!m_connection.IsOpen()) return kSmtpErrNotConnected;
    if (from.empty()) return kSmtpErrNoSender;
    if (recipients.empty()) return kSmtpErrNoRecipients;
    if (!MailIsValidAddress(from)) return kSmtpErrInvalidAddress;
    for (const std::string& to : recipients) {
        if (!MailIsValidAddress(to)) return kSmtpErrInvalidAddress;
    }

    Reply reply;
    int32_t result = Command("MAIL FROM:<" + from + ">", reply);
    // A broken exchange closes the session through Abort. A refusal by the server, handled on the
    // next line, keeps it open for another Send.
    if (result != kSmtpOk) return Abort(result);
    if (reply.code != 250) return reply.code >= 400 ? reply.code : kSmtpErrUnexpected;
    for (const std::string& to : recipients) {
        if ((result = Command("RCPT TO:<" + to + ">", reply)) != kSmtpOk) return Abort(result);
        // 251 also accepts the recipient: the server will forward the mail.
        if (reply.code != 250 && reply.code != 251) {
            // One refused recipient: the transaction is dropped, nobody gets a part of it.
            const int32_t refused = reply.code >= 400 ? reply.code : kSmtpErrUnexpected;
            Reply ignored;
            // Makes the server forget the sender and the recipients already accepted, so a later
            // Send starts afresh. The refusal stays in LastReply.
            Command("RSET", ignored, false);
            return refused;
        }
    }
    if ((result = Command("DATA", reply)) != kSmtpOk) return Abort(result);
    // 354 alone invites the message text; sending it after another code would have its lines read
    // as commands.
    if (reply.code != 354) {
        const int32_t refused = reply.code >= 400 ? reply.code : kSmtpErrUnexpected;
        Reply ignored;
        Command("RSET", ignored, false);
        return refused;
    }
    const std::string data = MailDotStuff(message);
    m_log.Note("message data, " + std::to_string(data.size()) + " bytes");
    // The final dot must stand on a line of its own, so the stuffed text has to end with a line
    // break at this point.
    if ((result = Write(data + ".\r\n")) != kSmtpOk) return Abort(result);
    if ((result = ReadReply(reply)) != kSmtpOk) return Abort(result);
    // Only this 250 means that the server took the message. No RSET is needed after a refusal, as
    // the end of the data also ends the transaction.
    if (reply.code != 250) return reply.code >= 400 ? reply.code : kSmtpErrUnexpected;
    return kSmtpOk;
}

// Reports success even if QUIT fails, since the connection is closed either way. The last reply
// and the extensions stay readable afterwards.
int32_t SmtpClient::Quit() {
    if (!m_connection.IsOpen()) return kSmtpOk;
    Reply ignored;
    m_log.Sent("QUIT");
    if (Write("QUIT\r\n") == kSmtpOk) ReadReply(ignored, false, kQuitTimeoutMs);
    m_connection.Close();
    m_authenticated = false;
    return kSmtpOk;
}

}  // namespace tw::platform
