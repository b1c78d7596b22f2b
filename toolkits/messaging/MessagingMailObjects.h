// The messaging toolkit's real mail objects, which the messaging factory creates: the e-mail
// message (MIME text of platform/mail), the SMTP client and the POP3 client (the mail clients
// of platform/mail). Their build lies inside the loader's window for the mail group. Each
// object belongs to the thread that uses it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock/Clock.h"
#include "platform/mail/MailMessage.h"
#include "platform/mail/Pop3Client.h"
#include "platform/mail/SmtpClient.h"
#include "toolkits/messaging/MessagingToolkit.h"

// The build every real messaging object reports.
inline constexpr const char* kQvMailBuild = "6.0.4.1";

class QvMailMessage final : public QvEMailMessageObject {
public:
    QvMailMessage();
    // A received message's headers: subject, sender and the first To address.
    explicit QvMailMessage(const tw::platform::MailHeaders& headers);

    int32_t GetLastError() const override { return m_lastError; }
    int32_t Clear() override;
    void SetFromAddress(std::string_view address) override;
    void SetFromName(std::string_view name) override;
    void SetSubject(std::string_view subject) override;
    void SetCharSet(int32_t codePage) override;
    void SetBodyPlainText(std::string_view text) override;
    void SetBodyHtml(std::string_view html) override;
    int32_t AddTo(std::string_view address, std::string_view name) override;
    int32_t AddCc(std::string_view address, std::string_view name) override;
    int32_t AddBcc(std::string_view address, std::string_view name) override;
    int32_t AddAttachment(std::string_view path) override;
    std::string GetSubject() const override { return m_message.Subject; }
    int32_t Compose(std::string& from, std::vector<std::string>& recipients,
                    std::string& text) const override;

    const tw::platform::MailMessage& Content() const { return m_message; }
    // The wall clock of the Date header (tests fix it); borrowed, outlives the message.
    void SetClock(const tw::platform::Clock& clock) { m_clock = &clock; }

private:
    int32_t Add(std::vector<tw::platform::MailAddress>& list, std::string_view address,
                std::string_view name);

    tw::platform::MailMessage m_message;
    int32_t m_codePage = 0;
    int32_t m_lastError = 0;
    const tw::platform::Clock* m_clock = &tw::platform::SystemClock();
};

class QvMailSmtp final : public QvSmtpObject {
public:
    QvMailSmtp();

    void SetLogFile(const char* path) override;
    CKvcString& GetVersion(CKvcString& out) const override;
    int32_t GetLastError() const override { return m_lastError; }
    int32_t Clear() override;
    void SetPort(int32_t port) override;
    int32_t SetSecurePort(int32_t port) override;
    void SetAuthentication(int32_t mode) override;
    void LimitSession(int32_t timeoutMs, std::function<bool()> stopRequested) override;
    int32_t Connect(std::string_view host, std::string_view account,
                    std::string_view password) override;
    int32_t Send(QvEMailMessageObject& message) override;
    int32_t Disconnect() override;
    std::string GetLastSmtpResponse() const override { return m_client.LastReply(); }
    std::string GetErrorDescription(int32_t code) const override;

    // Beyond the toolkit's properties, kept by Clear: a CA file trusted besides the system's
    // store, and the time-outs (the whole session's too: alert and report e-mail).
    void SetCaFile(std::string path) { m_caFile = std::move(path); }
    void SetTimeouts(int connectMs, int replyMs,
                     int sessionMs = tw::platform::kMailSessionTimeoutMs);
    tw::platform::SmtpClient& Client() { return m_client; }

private:
    int32_t Done(int32_t result) { return m_lastError = result; }

    tw::platform::SmtpClient m_client;
    std::string m_caFile;
    int m_connectTimeoutMs;
    int m_replyTimeoutMs;
    int m_sessionTimeoutMs;
    int32_t m_lastError = 0;
};

class QvMailPop3 final : public QvPop3Object {
public:
    QvMailPop3();

    void SetLogFile(const char* path) override;
    int32_t GetLastError() const override { return m_lastError; }
    int32_t Clear() override;
    void SetPort(int32_t port) override;
    int32_t SetSecurePort(int32_t port) override;
    void SetAuthentication(int32_t mode) override;
    void LimitSession(int32_t timeoutMs, std::function<bool()> stopRequested) override;
    int32_t Connect(std::string_view host, std::string_view account,
                    std::string_view password) override;
    int32_t CountMessages(int32_t& count) override;
    int32_t GetEmailHeader(int32_t index, std::unique_ptr<QvEMailMessageObject>& out) override;
    int32_t DeleteMessage(int32_t index) override;
    int32_t Disconnect() override;
    std::string GetErrorDescription(int32_t code) const override;

    void SetCaFile(std::string path) { m_caFile = std::move(path); }
    void SetTimeouts(int connectMs, int replyMs,
                     int sessionMs = tw::platform::kMailSessionTimeoutMs);
    tw::platform::Pop3Client& Client() { return m_client; }

private:
    int32_t Done(int32_t result) { return m_lastError = result; }

    tw::platform::Pop3Client m_client;
    std::string m_caFile;
    int m_connectTimeoutMs;
    int m_replyTimeoutMs;
    int m_sessionTimeoutMs;
    int32_t m_lastError = 0;
};
