// Pop3Client: a POP3 mailbox client. Connect reads the greeting, upgrades with STLS when CAPA
// offers it (a plain session whose upgrade meets an unverifiable certificate starts again
// without it) and logs on with USER and PASS or AUTH PLAIN; then STAT, TOP, RETR and DELE, whose
// deletions the server carries out when Quit ends the session. Results are the error catalogue's
// POP3 codes; the session log masks the password. One client per thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mail/MailConnection.h"
#include "platform/mail/MailSessionLog.h"

namespace tw::platform {

inline constexpr int32_t kPop3Ok = 0;
inline constexpr int32_t kPop3ErrNoWelcome = 700;
inline constexpr int32_t kPop3ErrConnect = 701;
inline constexpr int32_t kPop3ErrUnexpected = 703;
inline constexpr int32_t kPop3ErrUserRejected = 704;
inline constexpr int32_t kPop3ErrPassRejected = 705;
inline constexpr int32_t kPop3ErrLogin = 706;
inline constexpr int32_t kPop3ErrStat = 708;
inline constexpr int32_t kPop3ErrRetr = 710;
inline constexpr int32_t kPop3ErrDele = 711;
inline constexpr int32_t kPop3ErrTop = 712;
inline constexpr int32_t kPop3ErrInvalidNumber = 715;
inline constexpr int32_t kPop3ErrTooLarge = 717;
inline constexpr int32_t kPop3ErrNotConnected = 720;
inline constexpr int32_t kPop3ErrTimeout = 725;
inline constexpr int32_t kPop3ErrClosed = 730;
inline constexpr int32_t kPop3ErrSend = 731;
inline constexpr int32_t kPop3ErrReceive = 732;
inline constexpr int32_t kPop3ErrInvalidHost = 37500;
inline constexpr int32_t kPop3ErrInvalidPort = 37501;
inline constexpr int32_t kPop3ErrResolve = 37502;
inline constexpr int32_t kPop3ErrTls = 37517;
inline constexpr int32_t kPop3ErrCertUntrusted = 37703;
inline constexpr int32_t kPop3ErrCertExpired = 37704;
inline constexpr int32_t kPop3ErrCertName = 37705;

enum class Pop3AuthMode {
    UserPass,   // USER and PASS
    SaslPlain,  // AUTH PLAIN
};

struct Pop3Options {
    int Port = 110;
    // Else STLS when the server offers it; a certificate that cannot be verified then leaves
    // the session in plain text, on a new connection without STLS.
    bool ImplicitTls = false;
    Pop3AuthMode Auth = Pop3AuthMode::UserPass;
    int ConnectTimeoutMs = 30000;
    int ReplyTimeoutMs = 60000;
    // One deadline for the whole session from Connect (the plain fall-back's new connection
    // included) through Quit; 0 or less: none of its own.
    int SessionTimeoutMs = kMailSessionTimeoutMs;
    // A deadline and a stop predicate of the caller's, for every session until replaced.
    MailSessionLimit Limit;
    size_t MaxMessageBytes = 64u << 20;  // RETR and TOP answers beyond this fail with 717
    MailTlsOptions Tls;
};

class Pop3Client {
public:
    Pop3Client();
    ~Pop3Client();
    Pop3Client(const Pop3Client&) = delete;
    Pop3Client& operator=(const Pop3Client&) = delete;

    Pop3Options& Options() { return m_options; }
    MailSessionLog& Log() { return m_log; }

    // Ends an open session first (without committing its deletions only when it broke).
    int32_t Connect(const std::string& host, const std::string& account,
                    const std::string& password);
    int32_t Stat(int32_t& count, int64_t& bytes);
    // The headers and the first lines of the body of message index (from 1), lines ended by
    // CR LF, dot-stuffing undone.
    int32_t Top(int32_t index, int32_t lines, std::string& text);
    int32_t Retr(int32_t index, std::string& text);
    int32_t Dele(int32_t index);
    // QUIT (which commits the deletions) and close; 0 also when no session was open.
    int32_t Quit();

    bool IsConnected() const { return m_connection.IsOpen(); }
    bool IsTls() const { return m_connection.IsTls(); }
    const std::string& LastReply() const { return m_lastReply; }
    const std::vector<std::string>& Capabilities() const { return m_capabilities; }
    const std::string& Detail() const { return m_detail; }

private:
    // 0 with ok set from "+OK" or "-ERR"; else a code.
    int32_t Command(const std::string& line, bool& ok, bool secret = false,
                    const std::string& shown = "");
    int32_t ReadStatus(bool& ok);
    int32_t ReadMultiLine(std::string& text, size_t limit);
    int32_t NetError(MailNetError error, bool connecting);
    // One connection up to the log-on; useStls false leaves an offered STLS alone.
    int32_t Attempt(const std::string& host, const std::string& account,
                    const std::string& password, bool useStls, bool& certificateRefused);
    // TLS on the open connection; a failed handshake closes it without another word.
    int32_t Handshake(const std::string& host);
    int32_t Capa();
    int32_t Abort(int32_t result);
    int32_t Multi(const std::string& command, int32_t failure, std::string& text);

    Pop3Options m_options;
    MailSessionLog m_log{"POP3"};
    MailConnection m_connection;
    std::vector<std::string> m_capabilities;
    std::string m_lastReply;
    std::string m_detail;
};

}  // namespace tw::platform
