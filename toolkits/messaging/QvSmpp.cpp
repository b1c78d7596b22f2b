/*
 * Opens a TCP stream, logs on with an SMPP bind and turns the server's status into a catalogue
 * code. Bind and Disconnect hand their commands to Call, which frames and numbers each one and
 * blocks until the answer with the same number arrives or the time runs out. Connect has to come
 * before Bind, which refuses a stream that is not open. m_bound, set from the bind's status,
 * decides whether Disconnect sends an unbind before closing. The results of these three methods
 * pass through Done, so GetLastError gives the latest one.
 */
#include "toolkits/messaging/QvSmpp.h"

#include "foundation/KvcBase.h"
#include "platform/net/Deadline.h"
#include "toolkits/messaging/QvSmsMessages.h"

namespace net = tw::platform::net;

namespace {

constexpr uint32_t kBindReceiver = 0x00000001;
constexpr uint32_t kBindTransmitter = 0x00000002;
constexpr uint32_t kBindTransceiver = 0x00000009;
constexpr uint32_t kUnbind = 0x00000006;
constexpr uint32_t kGenericNack = 0x80000000;
// An answer carries its request's id with this bit set: 0x00000009 is answered by 0x80000009.
constexpr uint32_t kResponseBit = 0x80000000;
constexpr uint32_t kHeaderLength = 16;
constexpr uint32_t kMaxPduLength = 64 * 1024;

// SMPP 3.4's command statuses in the order of its table, the catalogue's codes from 36171.
constexpr uint32_t kStatuses[] = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
    0x0F, 0x11, 0x13, 0x14, 0x15, 0x33, 0x34, 0x40, 0x42, 0x43, 0x44, 0x45, 0x48,
    0x49, 0x50, 0x51, 0x53, 0x54, 0x55, 0x58, 0x61, 0x62, 0x63, 0x64,
};
// A status's index in kStatuses is its offset from this code, so inserting or moving an entry
// shifts the codes behind it. 0x0D at index 11 gives 36182, the value of kSmppErrBindFailed, and
// 0x53 at index 29 gives 36200, that of kSmppErrSystemType.
constexpr int32_t kFirstStatusCode = 36171;

void PutUint32(std::string& out, uint32_t value) {
    // Most significant byte first, as SMPP wants it: 16 goes out as the bytes 00 00 00 10.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

uint32_t GetUint32(const std::string& in, size_t at) {
    uint32_t value = 0;
    // Without the cast, a byte from 0x80 up could be sign-extended and overwrite the higher bits.
    // The caller must make sure that four bytes exist from at.
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
    return value;
}

void PutCString(std::string& out, std::string_view text) {
    out.append(text);
    out += '\0';
}

}  // namespace

int32_t SmppStatusCode(uint32_t status) {
    if (status == 0) return 0;
    for (size_t i = 0; i < std::size(kStatuses); ++i) {
        if (kStatuses[i] == status) return kFirstStatusCode + static_cast<int32_t>(i);
    }
    return kSmppErrBindFailed;
}

void QvSmpp::Log(const std::string& line) const {
    // The line is passed as an argument and not as the format, so a percent sign in it is
    // harmless.
    if (!m_logFile.empty()) KvcTraceToFile(m_logFile.c_str(), "SMPP: %s", line.c_str());
}

CKvcString& QvSmpp::GetVersion(CKvcString& out) const {
    out.Set(kQvSmsBuild);
    return out;
}

int32_t QvSmpp::Connect(std::string_view host, int32_t port, int32_t timeoutMs) {
    // An earlier connection is ended first, even if the port then proves to be out of range.
    Disconnect();
    const std::string target(host);
    if (port < 1 || port > 65535) return Done(10049);
    net::TcpError error;
    if (!m_stream.Connect(target, port, timeoutMs, error)) {
        const int32_t code = net::SocketErrorCode(error);
        Log("connect [" + target + ":" + std::to_string(port) + "]: " + std::to_string(code) + " " +
            error.Text);
        return Done(code);
    }
    Log("connected to [" + target + ":" + std::to_string(port) + "]");
    return Done(0);
}

int32_t QvSmpp::Bind(int32_t mode, std::string_view account, std::string_view password,
                     std::string_view systemType, int32_t interfaceVersion, int32_t ton,
                     int32_t npi, std::string_view addressRange, int32_t timeoutMs) {
    if (!m_stream.IsOpen()) return Done(kSmppErrNotConnected);
    // A field cut to its length would log on as another account, or fail for a reason the
    // server cannot tell: refuse it here.
    if (account.size() > kSmppMaxSystemId) return Done(kSmppErrSystemId);
    if (password.size() > kSmppMaxPassword) return Done(kSmppErrPassword);
    if (systemType.size() > kSmppMaxSystemType) return Done(kSmppErrSystemType);
    if (addressRange.size() > kSmppMaxAddressRange) return Done(kSmppErrBindFailed);
    // Any mode other than 2 or 3 binds as transmitter.
    const uint32_t command = mode == 2   ? kBindReceiver
                             : mode == 3 ? kBindTransceiver
                                         : kBindTransmitter;
    std::string body;
    PutCString(body, account);
    PutCString(body, password);
    PutCString(body, systemType);
    body += static_cast<char>(interfaceVersion & 0xFF);
    body += static_cast<char>(ton & 0xFF);
    body += static_cast<char>(npi & 0xFF);
    PutCString(body, addressRange);
    Log("bind mode " + std::to_string(mode) + " as [" + std::string(account) + "]");
    uint32_t status = 0;
    // The returned code tells whether an answer came at all; status holds what the server said and
    // counts only when the code is 0.
    const int32_t code = Call(command, body, timeoutMs, status);
    if (code != 0) return Done(code);
    m_bound = status == 0;
    Log("bind_resp status " + std::to_string(status));
    return Done(SmppStatusCode(status));
}

int32_t QvSmpp::Call(uint32_t commandId, const std::string& body, int timeoutMs, uint32_t& status) {
    std::string pdu;
    PutUint32(pdu, kHeaderLength + static_cast<uint32_t>(body.size()));
    PutUint32(pdu, commandId);
    PutUint32(pdu, 0);
    const uint32_t sequence = ++m_sequence;
    PutUint32(pdu, sequence);
    pdu += body;
    // Fixed before the send, so the time spent sending is taken off the wait for the answer.
    const auto deadline = net::DeadlineIn(timeoutMs);
    switch (m_stream.SendAll(pdu, timeoutMs)) {
        case net::StreamResult::Data:
            break;
        case net::StreamResult::Timeout:
            return kSmppErrTimedOut;
        case net::StreamResult::Closed:
            return kSmppErrNotConnected;
        case net::StreamResult::Failed:
            return net::SocketErrorCode(m_stream.LastErrno());
    }
    std::string in;
    for (;;) {
        // Whole PDUs first; anything but the answer (an enquire_link, an outbind) is skipped.
        while (in.size() >= kHeaderLength) {
            const uint32_t length = GetUint32(in, 0);
            // The stream cannot be resynchronised after a bad length. A length of 0 would also
            // erase nothing below and loop forever.
            if (length < kHeaderLength || length > kMaxPduLength) return kSmppErrBindFailed;
            // Only part of this PDU has arrived: keep it and receive more.
            if (in.size() < length) break;
            const uint32_t id = GetUint32(in, 4);
            const uint32_t seq = GetUint32(in, 12);
            // The sequence number ties the answer to this call, so a late answer to an earlier,
            // timed-out command is skipped. A generic_nack with our number also ends the wait, and
            // its status is passed on.
            if ((id == (commandId | kResponseBit) || id == kGenericNack) && seq == sequence) {
                status = GetUint32(in, 8);
                return 0;
            }
            in.erase(0, length);
        }
        const int left = net::RemainingMs(deadline);
        if (left <= 0) return kSmppErrTimedOut;
        switch (m_stream.Receive(in, kMaxPduLength, left)) {
            case net::StreamResult::Data:
                break;
            case net::StreamResult::Timeout:
                return kSmppErrTimedOut;
            case net::StreamResult::Closed:
                return kSmppErrClosed;
            case net::StreamResult::Failed:
                return net::SocketErrorCode(m_stream.LastErrno());
        }
    }
}

int32_t QvSmpp::Disconnect() {
    // The unbind has to go out while the stream is still open. Its outcome is only logged: after
    // at most about a second of waiting the stream is closed and the result is 0 regardless.
    if (m_stream.IsOpen() && m_bound) {
        uint32_t status = 0;
        const int32_t code = Call(kUnbind, {}, kSmppUnbindWaitMs, status);
        Log("unbind: " + std::to_string(code));
    }
    m_bound = false;
    m_stream.Close();
    return Done(0);
}
