// The SMTP and POP3 log-ons that the mail server check and the mail round trip share, over the
// thread's borrowed messaging objects (the ports a check falls back to stand with the mail
// server check's settings). Plain functions on the calling check thread's objects.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/KvcString.h"
#include "kernel/checks/MailServerCheckSettings.h"
#include "toolkits/messaging/MessagingMail.h"

// The bound of a mail check's session: 0, one reply time-out of the thread's mail objects.
inline constexpr int32_t kCheckMailSessionTimeoutMs = 0;
// The SMTP reply that asks for authentication.
inline constexpr int32_t kMailSmtpAuthRequired = 535;
// The SMTP reply that ends a successful AUTH, the last step of a connect that authenticates.
inline constexpr const char* kMailSmtpAuthSucceeded = "235";

struct SmtpLogonParams {
    const char* Server = "";
    int32_t Port = kMailSmtpPort;
    bool Secure = false;
    const char* Login = "";     // "" logs on without an account
    const char* Password = "";  // in clear
    const char* LogFile = "";
    // A 535 with a login tries once more with authentication required.
    bool RetryWithAuthentication = true;
    // A log-on that the server let pass without AUTH (none offered, as in plain text where AUTH
    // waits for STARTTLS) tries once more with authentication required, so that a login that
    // was never checked cannot pass for a log-on.
    bool RequireLogOn = false;
    // The bound of the whole log-on and what follows until the next Clear, its second try
    // included (CSmtp::LimitSession); a negative time-out leaves the object's own bound.
    int32_t TimeoutMs = -1;
    std::function<bool()> StopRequested;
};

// Clear, log file, the session's bound, port, authentication 0, connect; once more with
// authentication on a 535, or on a session that did not authenticate when RequireLogOn asks for
// it. Returns the connect's result (0 logged on).
int32_t SmtpLogon(CSmtp& smtp, const SmtpLogonParams& params);

struct Pop3LogonParams {
    const char* Server = "";
    int32_t Port = kMailPop3Port;
    bool Secure = false;
    const char* Account = "";
    const char* Password = "";      // in clear
    const char* LogFile = nullptr;  // null: no session log
    // The bound of the whole log-on and what follows until the next Clear, its second try
    // included (CPop3::LimitSession); a negative time-out leaves the object's own bound.
    int32_t TimeoutMs = -1;
    std::function<bool()> StopRequested;
};

enum class Pop3LogonStep { LoggedOn, Connect, Count };

// Clear, log file, the session's bound, port, connect; an unexpected answer (703) tries once more
// with AUTH PLAIN, a refused USER or PASS does not; then the message count. step tells which step
// failed; the result is its code (0 with step LoggedOn).
int32_t Pop3Logon(CPop3& pop3, const Pop3LogonParams& params, int32_t& count, Pop3LogonStep& step);

// The catalogue's text of a code.
CKvcString MailErrorText(int32_t code);
