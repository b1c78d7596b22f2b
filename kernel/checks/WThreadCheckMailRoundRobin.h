// CWThreadCheckMailRoundRobin: the check thread of kind 17. The round trip (type 240) sends a
// uniquely marked e-mail through an SMTP server (the global primary or secondary one, or the
// check's own) and polls a POP3 mailbox every few minutes until the e-mail is there or the time
// is up, deleting the check's own earlier test e-mails when asked. The waits between polls end
// at once when the thread is asked to stop; the check then leaves no result. The thread owns
// its e-mail message; everything but construction runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>

#include "config/TwSettings.h"
#include "kernel/checks/WThreadCheck.h"
#include "toolkits/messaging/MessagingMail.h"

inline constexpr const char* kCheckMailRoundRobinSourceName = "ThreadCheckMailRoundRobin";
inline constexpr const char* kCheckMailTextNoMessage = "OSTRANE:SMTPMAIL module not loaded";
// Poll interval and time-out in minutes and the number of newest messages examined, when the
// check gives none that is usable.
inline constexpr int32_t kCheckMailDefaultPollMinutes = 1;
inline constexpr int32_t kCheckMailDefaultTimeoutMinutes = 1;
inline constexpr int32_t kCheckMailDefaultNewest = 10;

class CWThreadCheckMailRoundRobin : public CWThreadCheck {
public:
    CWThreadCheckMailRoundRobin(int32_t index, const char* name);
    ~CWThreadCheckMailRoundRobin() override;

    // Whether subject is one this check sends with prefix: prefix, " [#", digits, "]". An empty
    // prefix owns nothing.
    static bool IsOwnSubject(const CKvcString& subject, const CKvcString& prefix);

protected:
    int OnStart() override;
    int OnStop() override;
    void DoCheck(CTwNode& node) override;
    // Without the thread's e-mail message the check is uncertain (kCheckMailTextNoMessage).
    bool PrepareCheck(CTwNode& node) override;
    void CheckRoundTrip(CTwNode& node);

private:
    // The SMTP server of the check into server; false when the global settings could not be
    // read (the result is written then).
    bool GetSmtpServer(CTwNode& node, CTwSmtpServerSettings& server);
    // Logs on and sends the test e-mail; false when either failed (the result is written).
    bool SmtpSend(CTwNode& node, CSmtp& smtp, const CTwSmtpServerSettings& server,
                  const CKvcString& to, const CKvcString& subject);

    std::unique_ptr<CEMailMessage> m_pMessage;  // null when the toolkit could not make one
};

// The kernel's factory of kind 17.
std::unique_ptr<CWThread> CreateCWThreadCheckMailRoundRobin(int index, const char* name);
