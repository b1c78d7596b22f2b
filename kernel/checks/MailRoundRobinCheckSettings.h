// The settings of the mail round trip, read once from a check node's configuration by
// FromNode: which SMTP server sends, where the test e-mail goes and where it is looked for,
// how often and how long. A plain value; FromNode is a pure function, safe from any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "config/TwSettings.h"
#include "foundation/KvcString.h"

// Poll interval and time-out in minutes and the number of newest messages examined, when the
// check gives none that is usable.
inline constexpr int32_t kCheckMailDefaultPollMinutes = 1;
inline constexpr int32_t kCheckMailDefaultTimeoutMinutes = 1;
inline constexpr int32_t kCheckMailDefaultNewest = 10;

// The SMTP server that sends the test e-mail.
enum class MailSmtpServerChoice { Primary, Secondary, Own };

struct MailRoundRobinCheckSettings {
    MailSmtpServerChoice SmtpServer = MailSmtpServerChoice::Primary;
    // The check's own server from its nine fields, the password scrambled; used with Own.
    CTwSmtpServerSettings OwnServer;
    CKvcString To;
    CKvcString SubjectPrefix;
    CKvcString Pop3Server;
    CKvcString Account;
    CKvcString Pop3Password;  // as the field holds it, blanks included
    bool Pop3Secure = false;
    int32_t Pop3Port = 0;  // the configured one, else the plain or secure default
    // Each below 1 or not a number gives its kCheckMailDefault... value.
    int32_t PollMinutes = 0;
    int32_t TimeoutMinutes = 0;
    int32_t Newest = 0;
    bool DeleteOwn = false;   // delete the check's own test e-mails found
    bool NewestOnly = false;  // examine only the Newest messages

    static MailRoundRobinCheckSettings FromNode(const CTwNode& node);
};
