// The messaging toolkit's real SNPP client (RFC 1861, level 1) over a TCP stream of
// platform/net: the greeting, PAGE for each pager ID (with the password in the PIN slot),
// MESS, SEND and QUIT, each reply within the time-out. The password never reaches the log. The
// object belongs to the thread that uses it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/net/TcpStream.h"
#include "toolkits/messaging/MessagingToolkit.h"

// Codes of the SNPP client.
inline constexpr int32_t kSnppErrConnect = 33460;
inline constexpr int32_t kSnppErrNoReply = 33461;
inline constexpr int32_t kSnppErrPage = 33462;
inline constexpr int32_t kSnppErrMessage = 33463;

inline constexpr int32_t kSnppDefaultPort = 444;
inline constexpr int32_t kSnppDefaultTimeoutS = 30;
inline constexpr int32_t kSnppMaxTimeoutS = 300;

class QvSnpp final : public QvSnppObject {
public:
    void SetLogFile(const char* path) override { m_logFile = path != nullptr ? path : ""; }
    int32_t GetLastError() const override { return m_lastError; }
    int32_t Clear() override;
    void SetServer(std::string_view host) override { m_server = host; }
    void SetPort(int32_t port) override { m_port = port; }
    void SetPassword(std::string_view password) override { m_password = password; }
    // Seconds per reply: 0 or less gives 30, at most 300.
    void SetTimeout(int32_t timeout) override { m_timeoutS = timeout; }
    int32_t Send(QvPagerMessageObject& message) override;
    std::string GetServerResponse() const override { return m_lastReply; }
    std::string GetErrorDescription(int32_t code) const override;

private:
    int32_t Session(const QvPagerMessageObject& message);
    // Sends line (shown in the log as shown) and reads the reply; true for a 2xx reply, false
    // with m_replyMissing set when none came.
    bool Exchange(const std::string& line, const std::string& shown);
    bool ReadReply();
    int32_t Done(int32_t code) { return m_lastError = code; }
    void Log(const std::string& line) const;

    std::string m_logFile;  // "" none
    std::string m_server;
    int32_t m_port = kSnppDefaultPort;
    std::string m_password;
    int32_t m_timeoutS = kSnppDefaultTimeoutS;
    tw::platform::net::TcpStream m_stream;
    std::string m_buffer;  // bytes after the last reply line
    std::string m_lastReply;
    bool m_replyMissing = false;
    int32_t m_lastError = 0;
};
