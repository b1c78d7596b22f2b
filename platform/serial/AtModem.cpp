/*
 * Sends AT commands and sorts what comes back into information lines and one final result. Command
 * empties the input first, so that a late answer is not taken for the new one; Send leaves the
 * input alone. Both then write and hand over to ReadAnswer, which cuts the bytes into lines and
 * stops at the first one FinalOf recognises, at the text prompt, at the time limit or at a port
 * failure. Failures of the port come back inside the reply, as LineFailure with the port's code.
 */
#include "platform/serial/AtModem.h"

#include <cstdlib>
#include <cstring>

namespace tw::platform::serial {

namespace {

std::string Trimmed(std::string_view text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The final result a line stands for; false for an information line.
bool FinalOf(const std::string& line, AtReply& reply) {
    struct Word {
        const char* text;
        AtFinal final;
    };
    static constexpr Word kWords[] = {
        {"OK", AtFinal::Ok},
        {"ERROR", AtFinal::Error},
        {"BUSY", AtFinal::Busy},
        {"NO DIALTONE", AtFinal::NoDialtone},
        {"NO DIAL TONE", AtFinal::NoDialtone},
        {"NO CARRIER", AtFinal::NoCarrier},
        {"NO ANSWER", AtFinal::NoAnswer},
    };
    // The whole line must match, so an information line that merely begins with OK is not taken
    // for the end.
    for (const Word& word : kWords) {
        if (line == word.text) {
            reply.Final = word.final;
            return true;
        }
    }
    // Only the beginning counts, since a modem may add the speed, as in "CONNECT 9600".
    if (StartsWith(line, "CONNECT")) {
        reply.Final = AtFinal::Connect;
        return true;
    }
    for (const auto& [prefix, final] : {std::pair{"+CME ERROR:", AtFinal::CmeError},
                                        std::pair{"+CMS ERROR:", AtFinal::CmsError}}) {
        if (StartsWith(line, prefix)) {
            reply.Final = final;
            const std::string number = Trimmed(std::string_view(line).substr(std::strlen(prefix)));
            char* end = nullptr;
            const long value = std::strtol(number.c_str(), &end, 10);
            // "+CME ERROR: 10" gives 10. If words follow instead of digits, strtol stops where it
            // began and Number becomes -1.
            reply.Number = end != number.c_str() ? static_cast<int>(value) : -1;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string AtReply::Value(std::string_view prefix) const {
    for (const std::string& line : Lines) {
        if (StartsWith(line, prefix)) return Trimmed(std::string_view(line).substr(prefix.size()));
    }
    return {};
}

AtReply AtModem::Command(std::string_view command, uint32_t timeoutMs, std::string_view shown) {
    Drain();
    Trace(">> " + std::string(shown.empty() ? command : shown));
    std::string bytes(command);
    bytes += '\r';
    if (const int code = m_port.Write(bytes, timeoutMs); code != kSerialOk) {
        AtReply reply;
        reply.Final = AtFinal::LineFailure;
        reply.Code = code;
        return reply;
    }
    return ReadAnswer(command, timeoutMs);
}

AtReply AtModem::Send(std::string_view bytes, uint32_t timeoutMs, std::string_view shown) {
    Trace(">> " + std::string(shown));
    if (const int code = m_port.Write(bytes, timeoutMs); code != kSerialOk) {
        AtReply reply;
        reply.Final = AtFinal::LineFailure;
        reply.Code = code;
        return reply;
    }
    return ReadAnswer({}, timeoutMs);
}

// A wait of 0 takes only what has already arrived. The result is ignored: in Command, the write
// that follows reports a port that is not open.
void AtModem::Drain() {
    std::string dropped;
    m_port.Read(dropped, 0);
}

AtReply AtModem::ReadAnswer(std::string_view echo, uint32_t timeoutMs) {
    AtReply reply;
    Clock& clock = m_port.GetClock();
    // One limit for the whole answer: lines that trickle in do not extend it.
    const uint32_t deadline = clock.Tick() + timeoutMs;
    const std::string echoLine = Trimmed(echo);
    std::string pending;
    for (;;) {
        // Complete lines first.
        size_t end;
        while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
            const std::string line = Trimmed(std::string_view(pending).substr(0, end));
            // Removes one end character only. After "OK\r\n" is cut at CR, the LF would form an
            // empty line, which the next test skips.
            pending.erase(0, end + 1);
            if (line.empty() || (!echoLine.empty() && line == echoLine)) continue;
            Trace("<< " + line);
            if (FinalOf(line, reply)) {
                reply.FinalLine = line;
                return reply;
            }
            reply.Lines.push_back(line);
        }
        // The prompt comes without a line end, so it has to be looked for in the unfinished rest,
        // after the complete lines are used up.
        if (StartsWith(Trimmed(pending), ">")) {
            Trace("<< >");
            reply.Final = AtFinal::Prompt;
            reply.FinalLine.assign(1, '>');  // not = ">": g++ 12 warns wrongly at -O3
            return reply;
        }
        const uint32_t now = clock.Tick();
        // Tested before the read, so that deadline - now below cannot wrap round. A stop request
        // also ends as Silence, with the lines gathered so far.
        if (TickReached(now, deadline) || m_port.StopRequested()) {
            reply.Final = AtFinal::Silence;
            return reply;
        }
        // Appends to pending, so a line split over two reads is joined. Success may bring no bytes
        // at all; the loop then checks the time again.
        const int code = m_port.Read(pending, deadline - now);
        if (code != kSerialOk) {
            reply.Final = AtFinal::LineFailure;
            reply.Code = code;
            return reply;
        }
    }
}

}  // namespace tw::platform::serial
