// The messaging toolkit's real HTTP SMS client: one GET per number to the provider's URL
// template, whose markers <%RECIPIENT%>, <%MESSAGE%>, <%SENDER%>, <%ACCOUNT%> and <%PASSWORD%>
// (any case) take the percent-encoded values, over the curl session of platform/curl (http and
// https only, no proxy from the environment, certificates verified). Passwords never reach the
// log. The object belongs to the thread that uses it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/curl/CurlSession.h"
#include "toolkits/messaging/MessagingToolkit.h"

// Codes of the HTTP SMS client.
inline constexpr int32_t kSmsHttpErrNoUrl = 33201;
inline constexpr int32_t kSmsHttpErrBadUrl = 33202;
inline constexpr int32_t kSmsHttpErrConnect = 33203;
inline constexpr int32_t kSmsHttpErrStatus = 33205;
inline constexpr int32_t kSmsHttpErrCredentials = 33206;
inline constexpr int32_t kSmsHttpErrTimeout = 33211;
inline constexpr int32_t kSmsHttpErrProxyAuth = 33216;
inline constexpr int32_t kSmsHttpErrTls = 33217;

inline constexpr uint32_t kSmsHttpTimeoutMs = 15000;
inline constexpr int kSmsHttpMaxRedirects = 3;
inline constexpr size_t kSmsHttpMaxAnswer = 64 * 1024;

// The template with its markers replaced by the values, percent-encoded (RFC 3986's
// unreserved characters stay); other markers stay as they are.
struct SmsHttpValues {
    std::string Recipient, Message, Sender, Account, Password;
};
std::string SmsHttpExpandUrl(const std::string& urlTemplate, const SmsHttpValues& values);

class QvSmsHttp final : public QvHttpObject {
public:
    // caFile: trusted besides the system's store ("" none).
    explicit QvSmsHttp(std::string caFile = "") : m_caFile(std::move(caFile)) {}

    void SetLogFile(const char* path) override { m_logFile = path != nullptr ? path : ""; }
    int32_t GetLastError() const override { return m_lastError; }
    int32_t Clear() override;
    void SetProviderUrl(std::string_view urlTemplate) override { m_url = urlTemplate; }
    void SetWebAccount(std::string_view account) override { m_web.User = account; }
    void SetWebPassword(std::string_view password) override { m_web.Password = password; }
    void SetProxyServer(std::string_view server) override { m_proxy = server; }
    void SetProxyAccount(std::string_view account) override { m_proxyAccount.User = account; }
    void SetProxyPassword(std::string_view password) override {
        m_proxyAccount.Password = password;
    }
    int32_t Send(QvSmsMessageObject& message, int32_t flags, std::string& answer) override;
    int32_t GetLastResponseCode() const override { return m_status; }
    std::string GetErrorDescription(int32_t code) const override;

private:
    int32_t SendOne(const std::string& number, const QvSmsMessageObject& message,
                    std::string& answer);
    int32_t Done(int32_t code) { return m_lastError = code; }
    void Log(const std::string& line) const;

    std::string m_caFile;
    std::string m_logFile;  // "" none
    std::string m_url;
    tw::platform::CurlAccount m_web;
    std::string m_proxy;
    tw::platform::CurlAccount m_proxyAccount;
    tw::platform::CurlSession m_session;
    int32_t m_status = 0;
    int32_t m_lastError = 0;
};
