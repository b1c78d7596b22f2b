// The settings of the SMTP and POP3 server checks, read once from a check node's
// configuration by their FromNode: the server, its port for the session's security, the
// account and what the SMTP check matches; and the ports every mail check falls back to.
// Plain values and pure functions, safe from any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

// What both checks log on with.
inline constexpr int32_t kMailSmtpPort = 25;
inline constexpr int32_t kMailSmtpsPort = 465;
inline constexpr int32_t kMailPop3Port = 110;
inline constexpr int32_t kMailPop3sPort = 995;

// The port of a decimal text; an empty, non-numeric or out-of-range one gives the default for
// the session's security.
int32_t MailPortOrDefault(const char* text, bool secure, int32_t plainPort, int32_t securePort);
// The same for a port already read as a number.
int32_t MailPortOrDefault(int32_t port, bool secure, int32_t plainPort, int32_t securePort);

struct MailServerLogOnSettings {
    CKvcString Server;
    bool Secure = false;
    int32_t Port = 0;  // the configured one, else the plain or secure default
    CKvcString Account;
    CKvcString StoredPassword;  // scrambled, as the configuration keeps it
};

struct SmtpCheckSettings : MailServerLogOnSettings {
    bool LogOn = false;  // log on with Account, else without an account
    bool MatchResponse = false;
    CKvcString Expected;

    static SmtpCheckSettings FromNode(const CTwNode& node);
};

struct Pop3CheckSettings : MailServerLogOnSettings {
    static Pop3CheckSettings FromNode(const CTwNode& node);
};
