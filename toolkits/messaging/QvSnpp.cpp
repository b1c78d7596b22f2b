/*
 * Delivers a page over SNPP in one connection per Send. Send runs Session, which checks the input,
 * connects and issues the commands in order, and then closes the stream whatever the result. Each
 * command goes through Exchange, which writes one line and lets ReadReply wait for one reply line.
 * ReadReply leaves the reply in m_lastReply and, on failure, tells through m_replyMissing whether
 * the server stayed silent; Session picks its error code from that.
 */
#include "toolkits/messaging/QvSnpp.h"

#include <algorithm>

#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcString.h"
#include "platform/net/Deadline.h"

namespace net = tw::platform::net;

namespace {

constexpr int kConnectTimeoutMs = 10000;
constexpr size_t kMaxReplyBytes = 4096;

// One protocol line: a line break (CR LF, or "||" as it is stored) and any other control
// character become one blank each.
std::string OneLine(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A single bar is kept; only a pair counts as a line break. "a||b|c" becomes "a b|c".
        const bool bars = text[i] == '|' && i + 1 < text.size() && text[i + 1] == '|';
        const bool crLf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        if (bars || crLf) {
            out += ' ';
            ++i;
        } else {
            // Compared as unsigned, because UTF-8 bytes from 0x80 up can be negative as char and
            // would be blanked as control characters.
            out += static_cast<unsigned char>(text[i]) < 0x20 ? ' ' : text[i];
        }
    }
    return out;
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

void QvSnpp::Log(const std::string& line) const {
    if (!m_logFile.empty()) KvcTraceToFile(m_logFile.c_str(), "SNPP: %s", line.c_str());
}

int32_t QvSnpp::Clear() {
    m_stream.Close();
    m_server.clear();
    m_port = kSnppDefaultPort;
    m_password.clear();
    m_timeoutS = kSnppDefaultTimeoutS;
    m_lastReply.clear();
    return Done(0);
}

int32_t QvSnpp::Send(QvPagerMessageObject& message) {
    m_lastReply.clear();
    const int32_t code = Session(message);
    if (m_stream.IsOpen()) {
        // QUIT is sent only after success; a failed session is simply closed. The saved reply is
        // put back because Exchange overwrites m_lastReply, and callers should see the answer to
        // SEND.
        if (code == 0) {
            // The page is sent: what QUIT gets does not change the result.
            const std::string reply = m_lastReply;
            Exchange("QUIT", "QUIT");
            m_lastReply = reply;
        }
        m_stream.Close();
    }
    return Done(code);
}

int32_t QvSnpp::Session(const QvPagerMessageObject& message) {
    const std::vector<std::string> ids = QvSplitRecipients(message.GetRecipient());
    // Checked before connecting: a blank would split the ID into two arguments of PAGE, and a line
    // break would start another command. The password is held to the same rule.
    if (ids.empty() || std::any_of(ids.begin(), ids.end(), [](const std::string& id) {
            return HasControl(id) || id.find(' ') != std::string::npos;
        })) {
        Log("no valid pager ID");
        return kSnppErrPage;
    }
    if (HasControl(m_password) || m_password.find(' ') != std::string::npos) {
        Log("the password cannot go in a PAGE command");
        return kSnppErrPage;
    }
    const int port = m_port > 0 ? m_port : kSnppDefaultPort;
    net::TcpError error;
    // Bytes left over from an earlier connection would otherwise be read as this server's
    // greeting.
    m_buffer.clear();
    if (!m_stream.Connect(m_server, port, kConnectTimeoutMs, error)) {
        Log("connect [" + m_server + ":" + std::to_string(port) + "]: " + error.Text);
        return kSnppErrConnect;
    }
    // The server speaks first, and its greeting must be a 2xx reply before any command goes out.
    if (!ReadReply()) return m_replyMissing ? kSnppErrNoReply : kSnppErrConnect;
    for (const std::string& id : ids) {
        const std::string page = "PAGE " + id;
        // One refused ID ends the session before SEND. The second argument is the text for the
        // log, with the password masked.
        if (!Exchange(m_password.empty() ? page : page + " " + m_password,
                      m_password.empty() ? page : page + " ****")) {
            return m_replyMissing ? kSnppErrNoReply : kSnppErrPage;
        }
    }
    const std::string mess = "MESS " + OneLine(message.GetData());
    if (!Exchange(mess, mess) || !Exchange("SEND", "SEND")) {
        return m_replyMissing ? kSnppErrNoReply : kSnppErrMessage;
    }
    return 0;
}

bool QvSnpp::Exchange(const std::string& line, const std::string& shown) {
    Log(">> " + shown);
    const int timeoutMs =
        std::clamp(m_timeoutS <= 0 ? kSnppDefaultTimeoutS : m_timeoutS, 1, kSnppMaxTimeoutS) * 1000;
    if (m_stream.SendAll(line + "\r\n", timeoutMs) != net::StreamResult::Data) {
        // A failed send is not a missing reply, so Session reports the error of the command
        // itself.
        m_replyMissing = false;
        return false;
    }
    return ReadReply();
}

bool QvSnpp::ReadReply() {
    m_replyMissing = false;
    const int timeoutMs =
        std::clamp(m_timeoutS <= 0 ? kSnppDefaultTimeoutS : m_timeoutS, 1, kSnppMaxTimeoutS) * 1000;
    // One deadline covers the whole reply, so a server sending it byte by byte cannot stretch the
    // wait.
    const auto deadline = net::DeadlineIn(timeoutMs);
    for (;;) {
        // The buffer is searched before receiving, since an earlier read may already have brought
        // this line.
        const size_t newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            std::string reply = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            if (!reply.empty() && reply.back() == '\r') reply.pop_back();
            m_lastReply = reply;
            Log("<< " + reply);
            // Success needs at least three characters and a leading 2: "250 OK" passes, "550
            // Error" and "25" do not.
            return reply.size() >= 3 && reply[0] == '2';
        }
        const int left = net::RemainingMs(deadline);
        const net::StreamResult got = left > 0 ? m_stream.Receive(m_buffer, kMaxReplyBytes, left)
                                               : net::StreamResult::Timeout;
        if (got == net::StreamResult::Data && m_buffer.size() <= kMaxReplyBytes) continue;
        // A time-out or a closed connection counts as no reply. A receive error or more than 4096
        // buffered bytes leaves the flag false.
        m_replyMissing = got == net::StreamResult::Timeout || got == net::StreamResult::Closed;
        Log(m_replyMissing ? "no reply" : "the reply failed");
        return false;
    }
}

std::string QvSnpp::GetErrorDescription(int32_t code) const {
    CKvcString text;
    KvcDescribeError(code, text);
    return text.str();
}
