// The messaging toolkit's real SMS and pager message objects: plain holders of the recipient,
// the sender, the text and the send mode that the GSM, HTTP and SNPP clients read. Each object
// belongs to the thread that uses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkits/messaging/MessagingToolkit.h"

// The build every real SMS and pager object reports.
inline constexpr const char* kQvSmsBuild = "6.0.4.1";

class QvSmsMessage final : public QvSmsMessageObject {
public:
    int32_t GetLastError() const override { return 0; }
    int32_t Clear() override;
    void SetRecipient(std::string_view number) override { m_recipient = number; }
    void SetSender(std::string_view sender) override { m_sender = sender; }
    void SetData(std::string_view text) override { m_data = text; }
    void SetSendMode(int32_t mode) override { m_sendMode = mode; }
    std::string GetRecipient() const override { return m_recipient; }
    std::string GetSender() const override { return m_sender; }
    std::string GetData() const override { return m_data; }

private:
    std::string m_recipient;
    std::string m_sender;
    std::string m_data;
    int32_t m_sendMode = 0;
};

class QvPagerMessage final : public QvPagerMessageObject {
public:
    void Clear() override;
    void SetRecipient(std::string_view pagerId) override { m_recipient = pagerId; }
    void SetData(std::string_view text) override { m_data = text; }
    std::string GetRecipient() const override { return m_recipient; }
    std::string GetData() const override { return m_data; }

private:
    std::string m_recipient;
    std::string m_data;
};
