// The messaging toolkit's real SMPP 3.4 client over a TCP stream of platform/net: a bind as
// transmitter, receiver or transceiver and its answer, and an unbind before the close. SMPP
// 3.4 has no TLS: the password crosses the network in clear, and is refused before sending
// when the protocol would cut it. The object belongs to the thread that uses it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/net/TcpStream.h"
#include "toolkits/messaging/MessagingToolkit.h"

// Codes of the SMPP client beyond the connection's (10061, 10060, 11001 ...).
inline constexpr int32_t kSmppErrBindFailed = 36182;  // also any status not in SMPP 3.4's table
inline constexpr int32_t kSmppErrPassword = 36183;
inline constexpr int32_t kSmppErrSystemId = 36184;
inline constexpr int32_t kSmppErrSystemType = 36200;
inline constexpr int32_t kSmppErrTimedOut = 10060;
inline constexpr int32_t kSmppErrClosed = 10054;
inline constexpr int32_t kSmppErrNotConnected = 10057;

// The longest fields SMPP 3.4 carries, without their terminating NUL.
inline constexpr size_t kSmppMaxSystemId = 15;
inline constexpr size_t kSmppMaxPassword = 8;
inline constexpr size_t kSmppMaxSystemType = 12;
inline constexpr size_t kSmppMaxAddressRange = 40;

inline constexpr int kSmppUnbindWaitMs = 1000;

// The catalogue's code of a bind_resp status (0 for 0).
int32_t SmppStatusCode(uint32_t status);

class QvSmpp final : public QvSmppObject {
public:
    void SetLogFile(const char* path) override { m_logFile = path != nullptr ? path : ""; }
    CKvcString& GetVersion(CKvcString& out) const override;
    int32_t GetLastError() const override { return m_lastError; }
    int32_t Connect(std::string_view host, int32_t port, int32_t timeoutMs) override;
    // mode 1 transmitter, 2 receiver, 3 transceiver.
    int32_t Bind(int32_t mode, std::string_view account, std::string_view password,
                 std::string_view systemType, int32_t interfaceVersion, int32_t ton, int32_t npi,
                 std::string_view addressRange, int32_t timeoutMs) override;
    int32_t Disconnect() override;

private:
    // Sends one PDU and reads the answer to it into body; 0 or a code.
    int32_t Call(uint32_t commandId, const std::string& body, int timeoutMs, uint32_t& status);
    int32_t Done(int32_t code) { return m_lastError = code; }
    void Log(const std::string& line) const;

    std::string m_logFile;  // "" none
    tw::platform::net::TcpStream m_stream;
    bool m_bound = false;
    uint32_t m_sequence = 0;
    int32_t m_lastError = 0;
};
