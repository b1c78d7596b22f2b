// The wrappers of the messaging toolkit's mail objects: CEMailMessage, CSmtp and CPop3. Each
// holds one toolkit object (toolkits/messaging/MessagingToolkit.h), null when it could not be
// created: actions then answer -1, setters do nothing and getters give "". An action returns the
// object's last result (0 success; SMTP reply codes and the catalogue's client codes
// otherwise). The default constructor creates the object through the calling thread's factory
// and owns it; a wrapper may also take over an object or borrow one (the thread's loaded
// objects), which must then outlive it. A wrapper is used on the thread that made its object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "toolkits/messaging/MessagingToolkit.h"
#include "toolkits/messaging/QvString.h"

class CEMailMessage {
public:
    // A new message object from the thread's factory, cleared.
    CEMailMessage();
    // Takes over a message object (CPop3::GetEmailHeader); not cleared.
    explicit CEMailMessage(std::unique_ptr<QuorvelEMailMessage> object);
    // Borrows a message object; not cleared.
    explicit CEMailMessage(QuorvelEMailMessage* object);
    CEMailMessage(CEMailMessage&&) noexcept = default;
    CEMailMessage& operator=(CEMailMessage&&) noexcept = default;
    virtual ~CEMailMessage();

    bool HasObject() const { return m_object.get() != nullptr; }
    QvEMailMessageObject* Object() const { return m_object.get(); }

    int32_t Clear();
    void SetFromAddress(const char* address);
    void SetFromName(const char* name);
    void SetSubject(const char* subject);
    // A code page number: 65001 UTF-8, 1252, 28591 (ISO-8859-1) and the other common ones.
    void SetCharSet(int32_t codePage);
    void SetBodyPlainText(const char* text);
    void SetBodyHtml(const char* html);
    int32_t AddTo(const char* address, const char* name);
    int32_t AddCc(const char* address, const char* name);
    int32_t AddBcc(const char* address, const char* name);
    int32_t AddAttachment(const char* path);
    CQvString& GetSubject(CQvString& out) const;

private:
    QvObjectHolder<QvEMailMessageObject, QuorvelEMailMessage> m_object;
};

class CSmtp {
public:
    CSmtp();
    explicit CSmtp(std::unique_ptr<QuorvelSmtp> object);
    explicit CSmtp(QuorvelSmtp* object);
    CSmtp(CSmtp&&) noexcept = default;
    CSmtp& operator=(CSmtp&&) noexcept = default;
    virtual ~CSmtp();

    bool HasObject() const { return m_object.get() != nullptr; }

    int32_t Clear();
    // The session log: every command and reply, AUTH payloads and passwords masked.
    void SetLogFile(const char* path);
    void SetPort(int32_t port);
    int32_t SetSecurePort(int32_t port);
    // 0: authenticate when an account is given and the server offers AUTH; 1: always
    // authenticate when an account is given.
    void SetAuthentication(int32_t mode);
    // Until the next Clear, every session ends within timeoutMs from now (0 or less: one reply
    // time-out), and each wait once stopRequested answers true (QvSmtpObject::LimitSession).
    void LimitSession(int32_t timeoutMs, std::function<bool()> stopRequested);
    int32_t Connect(const char* host, const char* account, const char* password);
    // -1 also when the message has no object.
    int32_t Send(CEMailMessage& message);
    int32_t Disconnect();
    CQvString& GetLastSmtpResponse(CQvString& out) const;
    CQvString& GetErrorDescription(int32_t code, CQvString& out) const;
    CQvString& GetVersion(CQvString& out) const;

private:
    QvObjectHolder<QvSmtpObject, QuorvelSmtp> m_object;
};

class CPop3 {
public:
    CPop3();
    explicit CPop3(std::unique_ptr<QuorvelPop3> object);
    explicit CPop3(QuorvelPop3* object);
    CPop3(CPop3&&) noexcept = default;
    CPop3& operator=(CPop3&&) noexcept = default;
    virtual ~CPop3();

    bool HasObject() const { return m_object.get() != nullptr; }

    int32_t Clear();
    void SetLogFile(const char* path);
    void SetPort(int32_t port);
    int32_t SetSecurePort(int32_t port);
    // 0: USER and PASS; 1: AUTH PLAIN.
    void SetAuthentication(int32_t mode);
    // As CSmtp::LimitSession.
    void LimitSession(int32_t timeoutMs, std::function<bool()> stopRequested);
    int32_t Connect(const char* host, const char* account, const char* password);
    int32_t CountMessages(int32_t& count);
    // The headers of message index (from 1) as a new message owned by the caller; out is null
    // unless the result is 0 (-1 when the object gave no message).
    int32_t GetEmailHeader(int32_t index, std::unique_ptr<CEMailMessage>& out);
    int32_t DeleteMessage(int32_t index);
    int32_t Disconnect();
    CQvString& GetErrorDescription(int32_t code, CQvString& out) const;

private:
    QvObjectHolder<QvPop3Object, QuorvelPop3> m_object;
};
