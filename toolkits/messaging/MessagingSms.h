// The wrappers of the messaging toolkit's SMS and pager objects: CSmsMessage, CPagerMessage,
// CGsm, CSmpp, CHttp and CSnpp, with the conventions of toolkits/messaging/MessagingMail.h: one
// toolkit object, owned (created through the calling thread's factory, or taken over) or borrowed;
// without it actions answer -1, setters do nothing and getters give "". Used on the thread
// that made the object.
#pragma once

#include <cstdint>
#include <memory>

#include "toolkits/messaging/MessagingMail.h"
#include "toolkits/messaging/MessagingToolkit.h"
#include "toolkits/messaging/QvString.h"

class CSmsMessage {
public:
    CSmsMessage();
    explicit CSmsMessage(std::unique_ptr<QuorvelSmsMessage> object);
    explicit CSmsMessage(QuorvelSmsMessage* object);
    CSmsMessage(CSmsMessage&&) noexcept = default;
    CSmsMessage& operator=(CSmsMessage&&) noexcept = default;
    virtual ~CSmsMessage();

    bool HasObject() const { return m_object.get() != nullptr; }
    QvSmsMessageObject* Object() const { return m_object.get(); }

    int32_t Clear();
    void SetRecipient(const char* number);
    void SetSender(const char* sender);
    void SetData(const char* text);
    void SetSendMode(int32_t mode);

private:
    QvObjectHolder<QvSmsMessageObject, QuorvelSmsMessage> m_object;
};

class CPagerMessage {
public:
    CPagerMessage();
    explicit CPagerMessage(std::unique_ptr<QuorvelPagerMessage> object);
    explicit CPagerMessage(QuorvelPagerMessage* object);
    CPagerMessage(CPagerMessage&&) noexcept = default;
    CPagerMessage& operator=(CPagerMessage&&) noexcept = default;
    virtual ~CPagerMessage();

    bool HasObject() const { return m_object.get() != nullptr; }
    QvPagerMessageObject* Object() const { return m_object.get(); }

    // 0 with an object (it keeps no last result), else -1.
    int32_t Clear();
    void SetRecipient(const char* pagerId);
    void SetData(const char* text);

private:
    QvObjectHolder<QvPagerMessageObject, QuorvelPagerMessage> m_object;
};

class CGsm {
public:
    CGsm();
    explicit CGsm(std::unique_ptr<QuorvelGsm> object);
    explicit CGsm(QuorvelGsm* object);
    CGsm(CGsm&&) noexcept = default;
    CGsm& operator=(CGsm&&) noexcept = default;
    virtual ~CGsm();

    bool HasObject() const { return m_object.get() != nullptr; }

    int32_t Clear();
    void SetLogFile(const char* path);
    void SetFlowControl(int32_t mode);
    void SetInitString(const char* command);
    void SetHasPinCode(bool has);
    void SetPinRefused(bool refused);
    int32_t Open(const char* device, const char* pin, int32_t speed);
    // The numbers come from the message's recipient; -1 also when the message has no object.
    int32_t Send(CSmsMessage& message, int32_t flags, int32_t timeoutMs);
    int32_t Close();
    CQvString& GetErrorDescription(int32_t code, CQvString& out) const;

private:
    QvObjectHolder<QvGsmObject, QuorvelGsm> m_object;
};

class CSmpp {
public:
    CSmpp();
    explicit CSmpp(std::unique_ptr<QuorvelSmpp> object);
    explicit CSmpp(QuorvelSmpp* object);
    CSmpp(CSmpp&&) noexcept = default;
    CSmpp& operator=(CSmpp&&) noexcept = default;
    virtual ~CSmpp();

    bool HasObject() const { return m_object.get() != nullptr; }

    void SetLogFile(const char* path);
    int32_t Connect(const char* host, int32_t port, int32_t timeoutMs);
    int32_t Bind(int32_t mode, const char* account, const char* password, const char* systemType,
                 int32_t interfaceVersion, int32_t ton, int32_t npi, const char* addressRange,
                 int32_t timeoutMs);
    int32_t Disconnect();
    CQvString& GetVersion(CQvString& out) const;

private:
    QvObjectHolder<QvSmppObject, QuorvelSmpp> m_object;
};

class CHttp {
public:
    CHttp();
    explicit CHttp(std::unique_ptr<QuorvelHttp> object);
    explicit CHttp(QuorvelHttp* object);
    CHttp(CHttp&&) noexcept = default;
    CHttp& operator=(CHttp&&) noexcept = default;
    virtual ~CHttp();

    bool HasObject() const { return m_object.get() != nullptr; }

    int32_t Clear();
    void SetLogFile(const char* path);
    void SetProviderUrl(const char* urlTemplate);
    void SetWebAccount(const char* account);
    void SetWebPassword(const char* password);
    void SetProxyServer(const char* server);
    void SetProxyAccount(const char* account);
    void SetProxyPassword(const char* password);
    // The provider's answer goes to answer ("" first); the numbers come from the message's
    // recipient; -1 also when the message has no object.
    int32_t Send(CSmsMessage& message, int32_t flags, CQvString& answer);
    // -1 without an object.
    int32_t GetLastResponseCode() const;
    CQvString& GetErrorDescription(int32_t code, CQvString& out) const;

private:
    QvObjectHolder<QvHttpObject, QuorvelHttp> m_object;
};

class CSnpp {
public:
    CSnpp();
    explicit CSnpp(std::unique_ptr<QuorvelSnpp> object);
    explicit CSnpp(QuorvelSnpp* object);
    CSnpp(CSnpp&&) noexcept = default;
    CSnpp& operator=(CSnpp&&) noexcept = default;
    virtual ~CSnpp();

    bool HasObject() const { return m_object.get() != nullptr; }

    int32_t Clear();
    void SetLogFile(const char* path);
    void SetServer(const char* host);
    void SetPort(int32_t port);
    void SetPassword(const char* password);
    void SetTimeout(int32_t timeout);
    // Sends the page, then reads the server's answer into answer ("" first); -1 also when the
    // message has no object.
    int32_t Send(CPagerMessage& message, CQvString& answer);
    CQvString& GetErrorDescription(int32_t code, CQvString& out) const;

private:
    QvObjectHolder<QvSnppObject, QuorvelSnpp> m_object;
};
