// The operations of the messaging toolkit's objects, on top of their bare forms in
// toolkits/Toolkit.h (which the factory creates and the loaders bind). The wrappers of
// toolkits/messaging/MessagingMail.h and toolkits/messaging/MessagingSms.h call them; the real mail
// objects are in toolkits/messaging/MessagingMailObjects.cpp, and tests supply fakes. An object
// from the factory that does not offer these operations counts as one that could not be created.
// Every action returns its result code, which GetLastError gives afterwards (0 success); an object
// belongs to the thread that created it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkits/Toolkit.h"

// ---- Messages ---------------------------------------------------------------------------------

// Authentication modes of the SMTP and POP3 clients.
inline constexpr int32_t kQvAuthenticationAuto = 0;      // SMTP: when offered and an account given
inline constexpr int32_t kQvAuthenticationRequired = 1;  // SMTP: always with an account; POP3: SASL

// The e-mail character set is a code page number; 0 and numbers without a MIME name give UTF-8.
inline constexpr int32_t kQvCharSetUtf8 = 65001;

class QvEMailMessageObject : public QuorvelEMailMessage {
public:
    virtual int32_t GetLastError() const = 0;
    virtual int32_t Clear() = 0;
    virtual void SetFromAddress(std::string_view address) = 0;
    virtual void SetFromName(std::string_view name) = 0;
    // Line breaks and other control characters never reach a header: they become blanks.
    virtual void SetSubject(std::string_view subject) = 0;
    virtual void SetCharSet(int32_t codePage) = 0;
    virtual void SetBodyPlainText(std::string_view text) = 0;
    virtual void SetBodyHtml(std::string_view html) = 0;
    virtual int32_t AddTo(std::string_view address, std::string_view name) = 0;
    virtual int32_t AddCc(std::string_view address, std::string_view name) = 0;
    virtual int32_t AddBcc(std::string_view address, std::string_view name) = 0;
    // The file is read when the message is sent.
    virtual int32_t AddAttachment(std::string_view path) = 0;
    virtual std::string GetSubject() const = 0;
    // The envelope and the RFC 5322 text, as the SMTP client sends them; 0 or the reason the
    // message cannot go out (no sender, no recipient, an unreadable attachment ...).
    virtual int32_t Compose(std::string& from, std::vector<std::string>& recipients,
                            std::string& text) const = 0;
};

// The recipient may hold several numbers separated by ";": the clients send one message to
// each (QvSplitRecipients).
class QvSmsMessageObject : public QuorvelSmsMessage {
public:
    virtual int32_t GetLastError() const = 0;
    virtual int32_t Clear() = 0;
    virtual void SetRecipient(std::string_view number) = 0;
    virtual void SetSender(std::string_view sender) = 0;
    virtual void SetData(std::string_view text) = 0;
    virtual void SetSendMode(int32_t mode) = 0;
    virtual std::string GetRecipient() const { return {}; }
    virtual std::string GetSender() const { return {}; }
    virtual std::string GetData() const { return {}; }
};

// No last-result operation: the wrapper answers Clear with 0.
class QvPagerMessageObject : public QuorvelPagerMessage {
public:
    virtual void Clear() = 0;
    virtual void SetRecipient(std::string_view pagerId) = 0;
    virtual void SetData(std::string_view text) = 0;
    virtual std::string GetRecipient() const { return {}; }
    virtual std::string GetData() const { return {}; }
};

// The numbers of a recipient text: separated by ";", each trimmed, empty ones and repeats
// (ignoring case) left out, in their order.
std::vector<std::string> QvSplitRecipients(std::string_view recipients);

// ---- Mail clients -----------------------------------------------------------------------------

class QvSmtpObject : public QuorvelSmtp {
public:
    virtual int32_t GetLastError() const = 0;
    // Every property back to its default: port 25, plain, authentication 0, no log file.
    virtual int32_t Clear() = 0;
    virtual void SetPort(int32_t port) = 0;
    // The port of a server that speaks TLS from the first byte.
    virtual int32_t SetSecurePort(int32_t port) = 0;
    virtual void SetAuthentication(int32_t mode) = 0;
    // Until the next Clear, every session ends within timeoutMs from now (0 or less: one reply
    // time-out of the object), its fall-back and retried connects included, and each wait also
    // ends once stopRequested (when set) answers true: a check's bound. Without it a session
    // has the object's own session bound.
    virtual void LimitSession(int32_t /*timeoutMs*/, std::function<bool()> /*stopRequested*/) {}
    // Greeting, EHLO, STARTTLS when offered, AUTH (see the modes); the first step that fails
    // gives its reply code or a client code of the error catalogue.
    virtual int32_t Connect(std::string_view host, std::string_view account,
                            std::string_view password) = 0;
    // MAIL, one RCPT per recipient (To, Cc, Bcc), DATA. A refused recipient sends nothing.
    virtual int32_t Send(QvEMailMessageObject& message) = 0;
    virtual int32_t Disconnect() = 0;
    // The server's last reply line, "" before the first.
    virtual std::string GetLastSmtpResponse() const = 0;
    virtual std::string GetErrorDescription(int32_t code) const = 0;
};

class QvPop3Object : public QuorvelPop3 {
public:
    virtual int32_t GetLastError() const = 0;
    // Every property back to its default: port 110, plain, authentication 0, no log file.
    virtual int32_t Clear() = 0;
    virtual void SetPort(int32_t port) = 0;
    virtual int32_t SetSecurePort(int32_t port) = 0;
    // 0: USER and PASS; 1: AUTH PLAIN.
    virtual void SetAuthentication(int32_t mode) = 0;
    // Until the next Clear, every session ends within timeoutMs from now (0 or less: one reply
    // time-out of the object), its fall-back and retried connects included, and each wait also
    // ends once stopRequested (when set) answers true: a check's bound. Without it a session
    // has the object's own session bound.
    virtual void LimitSession(int32_t /*timeoutMs*/, std::function<bool()> /*stopRequested*/) {}
    virtual int32_t Connect(std::string_view host, std::string_view account,
                            std::string_view password) = 0;
    virtual int32_t CountMessages(int32_t& count) = 0;
    // The headers of message index (from 1) as a new message object; null when the result is
    // not 0.
    virtual int32_t GetEmailHeader(int32_t index, std::unique_ptr<QvEMailMessageObject>& out) = 0;
    // Marks the message; the server removes it when the session ends with Disconnect.
    virtual int32_t DeleteMessage(int32_t index) = 0;
    virtual int32_t Disconnect() = 0;
    virtual std::string GetErrorDescription(int32_t code) const = 0;
};

// ---- SMS and pager clients ------------------------------------------------------------------

// A GSM modem on a serial port. Beyond the toolkit's own properties, the modem's flow control,
// initialisation command and PIN rules are set before Open (the bases do nothing); Clear
// resets them.
class QvGsmObject : public QuorvelGsm {
public:
    virtual int32_t GetLastError() const = 0;
    virtual int32_t Clear() = 0;
    // 1 none, 2 RTS/CTS, 3 RTS/CTS and XON/XOFF; other values keep none.
    virtual void SetFlowControl(int32_t mode) { static_cast<void>(mode); }
    virtual void SetInitString(std::string_view command) { static_cast<void>(command); }
    // Whether a PIN may be sent to a SIM that asks for one.
    virtual void SetHasPinCode(bool has) { static_cast<void>(has); }
    // The PIN was refused before: a SIM that asks for one gets none (the SIM would lock).
    virtual void SetPinRefused(bool refused) { static_cast<void>(refused); }
    // device: "COMn" (any case) or a device path; speed 0: 9600.
    virtual int32_t Open(std::string_view device, std::string_view pin, int32_t speed) = 0;
    // One SMS to each number of the message's recipient, the first failure ends; flags is
    // the toolkit's call form and changes nothing here.
    virtual int32_t Send(QvSmsMessageObject& message, int32_t flags, int32_t timeoutMs) = 0;
    virtual int32_t Close() = 0;
    virtual std::string GetErrorDescription(int32_t code) const = 0;
};

class QvSmppObject : public QuorvelSmpp {
public:
    virtual int32_t GetLastError() const = 0;
    virtual int32_t Connect(std::string_view host, int32_t port, int32_t timeoutMs) = 0;
    virtual int32_t Bind(int32_t mode, std::string_view account, std::string_view password,
                         std::string_view systemType, int32_t interfaceVersion, int32_t ton,
                         int32_t npi, std::string_view addressRange, int32_t timeoutMs) = 0;
    virtual int32_t Disconnect() = 0;
};

class QvHttpObject : public QuorvelHttp {
public:
    virtual int32_t GetLastError() const = 0;
    virtual int32_t Clear() = 0;
    virtual void SetProviderUrl(std::string_view urlTemplate) = 0;
    virtual void SetWebAccount(std::string_view account) = 0;
    virtual void SetWebPassword(std::string_view password) = 0;
    virtual void SetProxyServer(std::string_view server) = 0;
    virtual void SetProxyAccount(std::string_view account) = 0;
    virtual void SetProxyPassword(std::string_view password) = 0;
    // One request per number of the message's recipient, the first failure ends; answer is
    // the last provider's body. flags as for the GSM modem.
    virtual int32_t Send(QvSmsMessageObject& message, int32_t flags, std::string& answer) = 0;
    virtual int32_t GetLastResponseCode() const = 0;
    virtual std::string GetErrorDescription(int32_t code) const = 0;
};

class QvSnppObject : public QuorvelSnpp {
public:
    virtual int32_t GetLastError() const = 0;
    virtual int32_t Clear() = 0;
    virtual void SetServer(std::string_view host) = 0;
    virtual void SetPort(int32_t port) = 0;
    virtual void SetPassword(std::string_view password) = 0;
    virtual void SetTimeout(int32_t timeout) = 0;
    virtual int32_t Send(QvPagerMessageObject& message) = 0;
    // The server's answer to the last page.
    virtual std::string GetServerResponse() const = 0;
    virtual std::string GetErrorDescription(int32_t code) const = 0;
};

// ---- Holding ----------------------------------------------------------------------------------

// Actions without an object answer this.
inline constexpr int32_t kQvNoObject = -1;

// Holds an owned or a borrowed toolkit object of one kind, typed by its operations.
template <class Ops, class Bare>
class QvObjectHolder {
public:
    QvObjectHolder() = default;
    // Takes over object; one that does not offer Ops is released at once.
    explicit QvObjectHolder(std::unique_ptr<Bare> object) {
        if (Ops* ops = dynamic_cast<Ops*>(object.get())) {
            object.release();
            m_owned.reset(ops);
            m_object = ops;
        }
    }
    // Borrows object (null: none).
    explicit QvObjectHolder(Bare* object) : m_object(dynamic_cast<Ops*>(object)) {}
    QvObjectHolder(QvObjectHolder&& other) noexcept
        : m_owned(std::move(other.m_owned)), m_object(std::exchange(other.m_object, nullptr)) {}
    QvObjectHolder& operator=(QvObjectHolder&& other) noexcept {
        if (this == &other) return *this;
        m_owned = std::move(other.m_owned);
        m_object = std::exchange(other.m_object, nullptr);
        return *this;
    }

    Ops* get() const { return m_object; }

private:
    std::unique_ptr<Ops> m_owned;
    Ops* m_object = nullptr;  // m_owned's object or the borrowed one
};
