// The messaging toolkit's real GSM client: a modem on a serial port (platform/serial), opened
// with its reset, echo off, the configured initialisation and the SIM's PIN state, then SMS in
// text mode, one per number. The PIN never reaches the log. Waits go by the clock handed in;
// the object belongs to the thread that uses it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock/Clock.h"
#include "platform/serial/AtModem.h"
#include "platform/serial/SerialPort.h"
#include "toolkits/messaging/MessagingToolkit.h"

// Codes of the GSM client.
inline constexpr int32_t kGsmErrNotOpen = 33036;
inline constexpr int32_t kGsmErrSilent = 33050;
inline constexpr int32_t kGsmErrModemError = 33051;
inline constexpr int32_t kGsmErrUnexpected = 33052;
inline constexpr int32_t kGsmErrPinRequired = 33060;
inline constexpr int32_t kGsmErrWrongPin = 33061;
inline constexpr int32_t kGsmErrNoSim = 33070;
inline constexpr int32_t kGsmErrSimLocked = 33071;
inline constexpr int32_t kGsmErrSendFailed = 33140;
inline constexpr int32_t kGsmErrNoTextMode = 33170;
inline constexpr int32_t kGsmErrSilence = 30112;  // the port's time-out

// The longest wait for the answer of a set-up command.
inline constexpr uint32_t kGsmCommandTimeoutMs = 5000;
// The most characters of one SMS in text mode.
inline constexpr size_t kGsmMaxTextLength = 160;

class QvGsm final : public QvGsmObject {
public:
    explicit QvGsm(tw::platform::Clock& clock = tw::platform::SystemClock());

    void SetLogFile(const char* path) override { m_logFile = path != nullptr ? path : ""; }
    int32_t GetLastError() const override { return m_lastError; }
    int32_t Clear() override;
    void SetFlowControl(int32_t mode) override { m_flowControl = mode; }
    void SetInitString(std::string_view command) override { m_initString = command; }
    void SetHasPinCode(bool has) override { m_hasPinCode = has; }
    void SetPinRefused(bool refused) override { m_pinRefused = refused; }
    int32_t Open(std::string_view device, std::string_view pin, int32_t speed) override;
    int32_t Send(QvSmsMessageObject& message, int32_t flags, int32_t timeoutMs) override;
    int32_t Close() override;
    // The catalogue's text; for the last failure also what the modem said ("+CMS ERROR: 500").
    std::string GetErrorDescription(int32_t code) const override;

private:
    int32_t Done(int32_t code, std::string detail = {});
    int32_t Unlock(tw::platform::serial::AtModem& modem, std::string_view pin);
    int32_t SendOne(tw::platform::serial::AtModem& modem, const std::string& number,
                    const std::string& text, uint32_t timeoutMs);
    void Log(const std::string& line) const;

    tw::platform::Clock& m_clock;
    tw::platform::serial::SerialPort m_port;
    std::string m_logFile;  // "" none
    int32_t m_flowControl = 0;
    std::string m_initString;
    bool m_hasPinCode = false;
    bool m_pinRefused = false;
    int32_t m_lastError = 0;
    std::string m_detail;  // the modem's words for m_lastError
};
