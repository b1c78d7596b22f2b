/*
 * Drives a GSM modem with AT commands to send text-mode SMS. Open resets and configures the modem,
 * then lets Unlock settle the SIM's PIN state; Send needs that open port and passes one number at
 * a time to SendOne. Results are recorded through Done, which keeps the last code and its detail
 * together for GetLastError and GetErrorDescription. Flow control, the initialisation command and
 * the PIN rules take effect only if set before Open.
 */
#include "toolkits/messaging/QvGsm.h"

#include <cctype>

#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcString.h"
#include "platform/serial/AtModem.h"
#include "platform/text/Utf8.h"
#include "toolkits/serial/ComPort.h"

namespace serial = tw::platform::serial;
using serial::AtFinal;
using serial::AtReply;

namespace {

// Characters that would end or cancel the text entry and leave the rest to the modem as
// commands.
std::string SafeText(std::string_view text) {
    std::string ascii = tw::platform::Utf8ToAscii(text);
    for (char& c : ascii) {
        if (c == '\x1a' || c == '\x1b') c = '?';
    }
    // Cutting after the conversion counts whole characters and cannot split a UTF-8 sequence: 200
    // converted characters lose their last 40.
    return ascii.substr(0, kGsmMaxTextLength);
}

// "+" and digits only: the number goes inside the quotes of a command.
bool IsPhoneNumber(const std::string& number) {
    size_t digits = 0;
    for (size_t i = 0; i < number.size(); ++i) {
        // A plus counts only in first place and is no digit: "+49170" passes with five digits,
        // "49+170" fails, and "+" alone fails at the end.
        if (number[i] == '+' && i == 0) continue;
        if (std::isdigit(static_cast<unsigned char>(number[i])) == 0) return false;
        ++digits;
    }
    return digits > 0;
}

std::string Said(const AtReply& reply) {
    return reply.FinalLine.empty() ? std::string("no answer") : reply.FinalLine;
}

}  // namespace

QvGsm::QvGsm(tw::platform::Clock& clock) : m_clock(clock), m_port(clock) {}

// A call without detail empties the old one, so a success never keeps the words of an earlier
// failure.
int32_t QvGsm::Done(int32_t code, std::string detail) {
    m_lastError = code;
    m_detail = std::move(detail);
    return code;
}

void QvGsm::Log(const std::string& line) const {
    // The line goes in as an argument, so a percent sign in a modem's reply is not read as a
    // format.
    if (!m_logFile.empty()) KvcTraceToFile(m_logFile.c_str(), "GSM: %s", line.c_str());
}

int32_t QvGsm::Clear() {
    // Clearing also ends the session: Send answers kGsmErrNotOpen until the next Open. The log
    // file stays set.
    m_port.Close();
    m_flowControl = 0;
    m_initString.clear();
    m_hasPinCode = false;
    m_pinRefused = false;
    return Done(0);
}

int32_t QvGsm::Open(std::string_view device, std::string_view pin, int32_t speed) {
    m_port.Close();
    const bool rtsCts = m_flowControl == 2 || m_flowControl == 3;
    const bool xonXoff = m_flowControl == 3;
    const std::string path = ComPortDevicePath(std::string(device));
    const int opened =
        m_port.Open(path, speed == 0 ? serial::kSerialDefaultSpeed : speed, rtsCts, xonXoff);
    Log("open [" + path + "]: " + std::to_string(opened) +
        (opened == 0 ? "" : " " + m_port.ErrorText()));
    if (opened != 0) return Done(opened, m_port.ErrorText());

    serial::AtModem modem(m_port);
    modem.SetTrace([this](const std::string& line) { Log(line); });
    int32_t code = 0;
    // The order matters: ATZ may turn echo back on and would undo the configured command, so it
    // goes first. An empty initialisation command is skipped.
    for (const std::string& command : {std::string("ATZ"), std::string("ATE0"), m_initString}) {
        if (command.empty()) continue;
        const AtReply reply = modem.Command(command, kGsmCommandTimeoutMs);
        if (reply.Final == AtFinal::Ok) continue;
        code = Done(reply.Final == AtFinal::Silence       ? kGsmErrSilent
                    : reply.Final == AtFinal::LineFailure ? reply.Code
                                                          : kGsmErrModemError,
                    command + ": " + Said(reply));
        break;
    }
    if (code == 0) code = Unlock(modem, pin);
    // A modem that is only half set up is not left open for Send.
    if (code != 0) {
        m_port.Close();
        return code;
    }
    return Done(0);
}

int32_t QvGsm::Unlock(serial::AtModem& modem, std::string_view pin) {
    const AtReply state = modem.Command("AT+CPIN?", kGsmCommandTimeoutMs);
    if (state.Final == AtFinal::Silence) return Done(kGsmErrSilent, "AT+CPIN?: no answer");
    // Error 10 is the GSM standard's code for a SIM that is not inserted.
    if (state.Final == AtFinal::CmeError && state.Number == 10) {
        return Done(kGsmErrNoSim, state.FinalLine);
    }
    if (state.Final != AtFinal::Ok) return Done(kGsmErrModemError, "AT+CPIN?: " + Said(state));
    const std::string sim = state.Value("+CPIN:");
    if (sim == "READY") return 0;
    if (sim == "SIM PUK" || sim == "SIM PUK2") return Done(kGsmErrSimLocked, sim);
    if (sim != "SIM PIN") return Done(kGsmErrUnexpected, "+CPIN: " + sim);
    // One try only: a SIM locks after three wrong PINs, and a refused PIN stays refused.
    if (m_pinRefused) return Done(kGsmErrWrongPin, "the PIN was refused before");
    // Without permission or with an empty PIN nothing is sent, so none of the SIM's tries is used
    // up.
    if (!m_hasPinCode || pin.empty()) return Done(kGsmErrPinRequired, sim);
    const std::string command = "AT+CPIN=\"" + std::string(pin) + "\"";
    // The last argument is what the trace shows instead of the command, which keeps the PIN out of
    // the log.
    const AtReply entered = modem.Command(command, kGsmCommandTimeoutMs, "AT+CPIN=\"****\"");
    if (entered.Final == AtFinal::Ok) return 0;
    if (entered.Final == AtFinal::Silence) return Done(kGsmErrSilent, "AT+CPIN: no answer");
    return Done(kGsmErrWrongPin, Said(entered));
}

int32_t QvGsm::Send(QvSmsMessageObject& message, int32_t flags, int32_t timeoutMs) {
    static_cast<void>(flags);
    if (!m_port.IsOpen()) return Done(kGsmErrNotOpen);
    const std::vector<std::string> numbers = QvSplitRecipients(message.GetRecipient());
    if (numbers.empty()) return Done(kGsmErrSendFailed, "no recipient");
    serial::AtModem modem(m_port);
    modem.SetTrace([this](const std::string& line) { Log(line); });
    // In PDU mode the modem would expect hex-coded data, so text mode is selected on every Send.
    const AtReply mode = modem.Command("AT+CMGF=1", kGsmCommandTimeoutMs);
    if (mode.Final == AtFinal::Silence) return Done(kGsmErrSilence, "AT+CMGF=1: no answer");
    if (mode.Final != AtFinal::Ok) return Done(kGsmErrNoTextMode, "AT+CMGF=1: " + Said(mode));
    const std::string text = SafeText(message.GetData());
    // The limit applies to each number separately: three numbers at 10000 ms may take about 30
    // seconds.
    const uint32_t limit = timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : kGsmCommandTimeoutMs;
    for (const std::string& number : numbers) {
        // Numbers before the failing one have already been served. With "111;222;333" and a
        // failure at 222, 333 is not tried, and repeating the whole call sends to 111 again.
        if (const int32_t code = SendOne(modem, number, text, limit); code != 0) return code;
    }
    return Done(0);
}

int32_t QvGsm::SendOne(serial::AtModem& modem, const std::string& number, const std::string& text,
                       uint32_t timeoutMs) {
    if (!IsPhoneNumber(number)) return Done(kGsmErrSendFailed, "invalid number [" + number + "]");
    // One deadline covers both the prompt and the text: of 10000 ms, a prompt after 3000 leaves
    // 7000.
    const uint32_t deadline = m_clock.Tick() + timeoutMs;
    const AtReply prompt = modem.Command("AT+CMGS=\"" + number + "\"", timeoutMs);
    if (prompt.Final != AtFinal::Prompt) {
        if (prompt.Final == AtFinal::Silence) return Done(kGsmErrSilence, "AT+CMGS: no answer");
        if (prompt.Final == AtFinal::LineFailure) return Done(prompt.Code, m_port.ErrorText());
        return Done(kGsmErrSendFailed, Said(prompt));
    }
    const uint32_t now = m_clock.Tick();
    // Without the check a passed deadline would wrap to a huge wait: 100 - 150 gives 4294967246.
    const uint32_t left = tw::platform::TickReached(now, deadline) ? 0 : deadline - now;
    // Ctrl-Z ends the entry and makes the modem send; the trace gets a label, not the message
    // text.
    const AtReply sent = modem.Send(text + "\x1a", left, "<text> ^Z");
    switch (sent.Final) {
        case AtFinal::Ok:
            Log("sent to [" + number + "], reference " + sent.Value("+CMGS:"));
            return 0;
        case AtFinal::Silence:
            // Cancel the entry, so that the next command is not taken for text.
            m_port.Write("\x1b", kGsmCommandTimeoutMs);
            return Done(kGsmErrSilence, "no answer to the text");
        case AtFinal::LineFailure:
            return Done(sent.Code, m_port.ErrorText());
        default:
            return Done(kGsmErrSendFailed, Said(sent));
    }
}

int32_t QvGsm::Close() {
    // Done(0) replaces the last failure, so its detail must be fetched before closing.
    m_port.Close();
    return Done(0);
}

std::string QvGsm::GetErrorDescription(int32_t code) const {
    CKvcString text;
    KvcDescribeError(code, text);
    std::string out = text.str();
    // The detail belongs to the last failure only; another code gets the catalogue text alone.
    if (code == m_lastError && code != 0 && !m_detail.empty()) out += " (" + m_detail + ")";
    return out;
}
