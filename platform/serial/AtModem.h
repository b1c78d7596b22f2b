// AT commands over an open serial port: each command goes out with CR and its answer is read
// to the final result code (OK, ERROR, +CME/+CMS ERROR, CONNECT, BUSY, NO DIALTONE, NO CARRIER,
// NO ANSWER) or to the "> " prompt of text entry, within a time limit on the port's clock. The
// modem's echo of a command is dropped. Borrows the port; one owner, not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/SerialPort.h"

namespace tw::platform::serial {

enum class AtFinal {
    Ok,
    Error,
    CmeError,  // Number holds n of "+CME ERROR: n"
    CmsError,  // Number holds n of "+CMS ERROR: n"
    Prompt,    // "> ": the modem waits for the text
    Connect,
    Busy,
    NoDialtone,
    NoCarrier,
    NoAnswer,
    Silence,      // nothing final within the limit
    LineFailure,  // the port failed; Code holds its code
};

struct AtReply {
    AtFinal Final = AtFinal::Silence;
    int Number = -1;
    int Code = 0;
    std::string FinalLine;
    // The information lines before the final one ("+CPIN: READY", "+CMGS: 12").
    std::vector<std::string> Lines;

    // The first line that begins with prefix, without the prefix and leading blanks; "" none.
    std::string Value(std::string_view prefix) const;
};

class AtModem {
public:
    explicit AtModem(SerialPort& port) : m_port(port) {}

    // Gets every line read and every command sent (in its shown form) for the trace.
    void SetTrace(std::function<void(const std::string&)> trace) { m_trace = std::move(trace); }

    // Sends command and CR. shown stands for the command in the trace (a PIN masked);
    // empty: the command itself.
    AtReply Command(std::string_view command, uint32_t timeoutMs, std::string_view shown = {});
    // Sends bytes as they stand (a text and Ctrl-Z) and reads the answer. shown as above.
    AtReply Send(std::string_view bytes, uint32_t timeoutMs, std::string_view shown);
    // Reads and drops whatever the line holds now (late answers, unsolicited lines).
    void Drain();

private:
    AtReply ReadAnswer(std::string_view echo, uint32_t timeoutMs);
    void Trace(const std::string& line) const {
        if (m_trace) m_trace(line);
    }

    SerialPort& m_port;
    std::function<void(const std::string&)> m_trace;
};

}  // namespace tw::platform::serial
