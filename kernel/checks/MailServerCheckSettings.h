// The settings of the SMTP and POP3 server checks, read once from a check node's
// configuration by their FromNode: the server, its port for the session's security, the
// account and what the SMTP check matches. Plain values; FromNode is a pure function, safe
// from any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

// What both checks log on with.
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
