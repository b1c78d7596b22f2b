// SmtpClient: an SMTP submission client that reports each step's reply code. Connect reads the
// greeting, says EHLO (HELO when EHLO is unknown), upgrades with STARTTLS when the server
// offers it (a plain session whose upgrade meets an unverifiable certificate starts again
// without it) and authenticates with AUTH PLAIN or LOGIN; Send runs MAIL, RCPT and DATA with the
// message dot-stuffed. A step that fails gives the server's reply code (535, 550 ...) or a
// client code of the error catalogue; LastReply keeps the server's last reply line for the
// caller (QUIT and RSET do not replace it). The session log masks every credential. One client
// per thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/mail/MailConnection.h"
#include "platform/mail/MailSessionLog.h"

namespace tw::platform {

// Client codes of the error catalogue; every other non-zero result is a reply code.
inline constexpr int32_t kSmtpOk = 0;
inline constexpr int32_t kSmtpErrNotConnected = 441;
inline constexpr int32_t kSmtpErrConnect = 590;
inline constexpr int32_t kSmtpErrNoResponse = 591;
inline constexpr int32_t kSmtpErrUnexpected = 592;
inline constexpr int32_t kSmtpErrInvalidHost = 37400;
inline constexpr int32_t kSmtpErrInvalidPort = 37401;
inline constexpr int32_t kSmtpErrResolve = 37402;
inline constexpr int32_t kSmtpErrAuthMethod = 37408;
inline constexpr int32_t kSmtpErrNoSender = 37414;
inline constexpr int32_t kSmtpErrClosed = 37436;
inline constexpr int32_t kSmtpErrNoRecipients = 36416;
inline constexpr int32_t kSmtpErrInvalidAddress = 36417;
inline constexpr int32_t kSmtpErrStartTlsMissing = 36425;
inline constexpr int32_t kSmtpErrSend = 36429;
inline constexpr int32_t kSmtpErrReceive = 36430;
inline constexpr int32_t kSmtpErrTlsHandshake = 37702;
inline constexpr int32_t kSmtpErrCertUntrusted = 37703;
inline constexpr int32_t kSmtpErrCertExpired = 37704;
inline constexpr int32_t kSmtpErrCertName = 37705;

enum class SmtpSecurity {
    // STARTTLS when the server offers it; a certificate that cannot be verified then leaves
    // the session in plain text, on a new connection without STARTTLS
    Plain,
    Implicit,  // TLS from the first byte; a server that answers in plain text must offer STARTTLS
};

enum class SmtpAuthMode {
    Auto,      // with an account, when the server offers AUTH PLAIN or LOGIN
    Required,  // with an account, always; no usable mechanism fails with kSmtpErrAuthMethod
};

struct SmtpOptions {
    int Port = 25;
    SmtpSecurity Security = SmtpSecurity::Plain;
    SmtpAuthMode Auth = SmtpAuthMode::Auto;
    int ConnectTimeoutMs = 30000;
    int ReplyTimeoutMs = 60000;  // each reply; DATA's end too
    // One deadline for the whole session from Connect (the second connection of a fall-back
    // included) through Quit; 0 or less: none of its own.
    int SessionTimeoutMs = kMailSessionTimeoutMs;
    // A deadline and a stop predicate of the caller's, for every session until replaced.
    MailSessionLimit Limit;
    std::string HeloName;  // "" the host's name, else its address literal
    MailTlsOptions Tls;
};

class SmtpClient {
public:
    SmtpClient();
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    SmtpOptions& Options() { return m_options; }
    MailSessionLog& Log() { return m_log; }

    // Ends an open session first. account "" means no AUTH.
    int32_t Connect(const std::string& host, const std::string& account,
                    const std::string& password);
    // One message (its RFC 5322 text) to every recipient; a refused recipient sends nothing.
    int32_t Send(const std::string& from, const std::vector<std::string>& recipients,
                 const std::string& message);
    // QUIT and close; 0 also when no session was open.
    int32_t Quit();

    bool IsConnected() const { return m_connection.IsOpen(); }
    bool IsTls() const { return m_connection.IsTls(); }
    bool IsAuthenticated() const { return m_authenticated; }
    const std::string& LastReply() const { return m_lastReply; }
    int LastReplyCode() const { return m_lastCode; }
    // The EHLO keywords in capitals with their parameters.
    const std::map<std::string, std::string>& Extensions() const { return m_extensions; }
    // The last failure's system or TLS detail, "" when there is none.
    const std::string& Detail() const { return m_detail; }

private:
    struct Reply {
        int code = 0;
        std::vector<std::string> lines;  // texts after the code and its separator
    };

    // How one connection attempt uses TLS.
    enum class SmtpTls {
        Implicit,  // from the first byte
        Required,  // STARTTLS, which the server must offer
        Offered,   // STARTTLS when the server offers it
        None,      // no STARTTLS, also when offered
    };

    int32_t Attempt(const std::string& host, const std::string& account,
                    const std::string& password, SmtpTls tls);
    // TLS on the open connection; a failed handshake closes it without another word.
    int32_t Handshake(const std::string& host);
    int32_t Hello();
    int32_t Authenticate(const std::string& account, const std::string& password);
    int32_t Command(const std::string& line, Reply& reply, bool record = true);
    int32_t SecretCommand(const std::string& shown, const std::string& secret, Reply& reply);
    // timeoutMs below 0: the reply time-out of the options.
    int32_t ReadReply(Reply& reply, bool record = true, int timeoutMs = -1);
    int32_t Write(const std::string& data);
    int32_t NetError(MailNetError error, bool connecting);
    // Closes after a failed step, politely when the session still stands.
    int32_t Abort(int32_t result);
    std::string HeloName() const;

    SmtpOptions m_options;
    MailSessionLog m_log{"SMTP"};
    MailConnection m_connection;
    std::string m_host;
    std::map<std::string, std::string> m_extensions;
    bool m_authenticated = false;
    std::string m_lastReply;
    int m_lastCode = 0;
    std::string m_detail;
    bool m_plainAnswer = false;  // the last implicit-TLS attempt met a plain-text server
    // The last attempt's STARTTLS met a certificate that cannot be verified.
    bool m_certificateRefused = false;
};

}  // namespace tw::platform
