#include "platform/mail/Pop3Client.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "platform/mail/MailText.h"
#include "platform/text/AsciiCase.h"

namespace tw::platform {

namespace {

constexpr int kQuitTimeoutMs = 5000;

using text::StartsWithNoCase;

}  // namespace

Pop3Client::Pop3Client() = default;

Pop3Client::~Pop3Client() { Quit(); }

int32_t Pop3Client::NetError(MailNetError error, bool connecting) {
    m_detail = m_connection.Detail();
    m_log.Note(m_detail);
    switch (error) {
        case MailNetError::None:
            return kPop3Ok;
        case MailNetError::Resolve:
            return kPop3ErrResolve;
        case MailNetError::Connect:
            return kPop3ErrConnect;
        case MailNetError::Timeout:
        case MailNetError::Stopped:
            return connecting ? kPop3ErrConnect : kPop3ErrTimeout;
        case MailNetError::Closed:
            return kPop3ErrClosed;
        case MailNetError::LineTooLong:
            return kPop3ErrUnexpected;
        case MailNetError::Io:
            return connecting ? kPop3ErrConnect : kPop3ErrReceive;
        case MailNetError::Tls:
        case MailNetError::TlsNotTls:
            return kPop3ErrTls;
        case MailNetError::CertUntrusted:
            return kPop3ErrCertUntrusted;
        case MailNetError::CertExpired:
            return kPop3ErrCertExpired;
        case MailNetError::CertName:
            return kPop3ErrCertName;
    }
    return kPop3ErrUnexpected;
}

int32_t Pop3Client::ReadStatus(bool& ok) {
    ok = false;
    std::string line;
    const MailNetError read = m_connection.ReadLine(line, m_options.ReplyTimeoutMs);
    if (read != MailNetError::None) return NetError(read, false);
    m_log.Received(line);
    m_lastReply = line;
    if (StartsWithNoCase(line, "+OK")) {
        ok = true;
        return kPop3Ok;
    }
    if (StartsWithNoCase(line, "-ERR")) return kPop3Ok;
    return kPop3ErrUnexpected;
}

int32_t Pop3Client::Command(const std::string& line, bool& ok, bool secret,
                            const std::string& shown) {
    if (secret) {
        m_log.SentSecret(shown);
    } else {
        m_log.Sent(line);
    }
    const MailNetError written = m_connection.Write(line + "\r\n", m_options.ReplyTimeoutMs);
    if (written != MailNetError::None) {
        const int32_t result = NetError(written, false);
        return result == kPop3ErrReceive ? kPop3ErrSend : result;
    }
    return ReadStatus(ok);
}

int32_t Pop3Client::ReadMultiLine(std::string& text, size_t limit) {
    text.clear();
    size_t lines = 0;
    for (;;) {
        std::string line;
        const MailNetError read = m_connection.ReadLine(line, m_options.ReplyTimeoutMs);
        if (read != MailNetError::None) return NetError(read, false);
        if (line == ".") break;
        // Reading goes on past the limit so that the session stays in step.
        if (text.size() <= limit) {
            text += MailDotUnstuffLine(line);
            text += "\r\n";
        }
        ++lines;
    }
    m_log.Note("multi-line answer, " + std::to_string(lines) + " lines");
    return text.size() > limit ? kPop3ErrTooLarge : kPop3Ok;
}

int32_t Pop3Client::Abort(int32_t result) {
    // Without QUIT the server forgets this session's deletions.
    m_connection.Close();
    return result;
}

int32_t Pop3Client::Capa() {
    m_capabilities.clear();
    bool ok = false;
    const int32_t result = Command("CAPA", ok);
    if (result != kPop3Ok || !ok) return result;
    std::string text;
    if (const int32_t read = ReadMultiLine(text, 64 * 1024); read != kPop3Ok) return read;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        std::string line = text.substr(pos, end - pos);
        text::UpperInPlace(line);
        m_capabilities.push_back(std::move(line));
        pos = end + 2;
    }
    return kPop3Ok;
}

int32_t Pop3Client::Connect(const std::string& host, const std::string& account,
                            const std::string& password) {
    Quit();
    // The fall-back's second connection and every later step share this one deadline.
    m_connection.SetLimit(MailSessionLimitFrom(m_options.Limit, m_options.SessionTimeoutMs));
    m_lastReply.clear();
    m_detail.clear();
    if (host.empty() || host.find_first_of(" \t\r\n") != std::string::npos) {
        return kPop3ErrInvalidHost;
    }
    if (m_options.Port < 1 || m_options.Port > 65535) return kPop3ErrInvalidPort;

    bool certificateRefused = false;
    const int32_t result = Attempt(host, account, password, true, certificateRefused);
    if (!certificateRefused) return result;
    // A plain session only took up the server's STLS offer: a certificate that cannot be
    // verified leaves it as plain as it was asked to be. The handshake's state is unknown, so
    // the session starts again on a new connection, without STLS.
    m_log.Note("the server's certificate cannot be verified (" + m_detail +
               "); the session goes on in plain text as configured, without STLS");
    return Attempt(host, account, password, false, certificateRefused);
}

int32_t Pop3Client::Handshake(const std::string& host) {
    const MailNetError net = m_connection.StartTls(host, m_options.Tls, m_options.ConnectTimeoutMs);
    if (net == MailNetError::None) {
        m_log.Note("TLS " + m_connection.TlsText());
        return kPop3Ok;
    }
    // Nothing more is said on a connection whose handshake failed.
    return Abort(NetError(net, false));
}

int32_t Pop3Client::Attempt(const std::string& host, const std::string& account,
                            const std::string& password, bool useStls, bool& certificateRefused) {
    certificateRefused = false;
    m_log.Note("connecting to " + host + ":" + std::to_string(m_options.Port) +
               (m_options.ImplicitTls ? " (TLS)" : ""));
    MailNetError net = m_connection.Open(host, m_options.Port, m_options.ConnectTimeoutMs);
    if (net != MailNetError::None) return NetError(net, true);
    if (m_options.ImplicitTls) {
        if (const int32_t handshake = Handshake(host); handshake != kPop3Ok) return handshake;
    }

    bool ok = false;
    int32_t result = ReadStatus(ok);
    if (result == kPop3ErrTimeout || result == kPop3ErrClosed) return Abort(kPop3ErrNoWelcome);
    if (result != kPop3Ok) return Abort(result);
    if (!ok) return Abort(kPop3ErrNoWelcome);

    if ((result = Capa()) != kPop3Ok) return Abort(result);
    const auto offers = [this](std::string_view capability) {
        return std::any_of(m_capabilities.begin(), m_capabilities.end(),
                           [&](const std::string& c) { return c.rfind(capability, 0) == 0; });
    };
    if (!m_connection.IsTls() && useStls && offers("STLS")) {
        if ((result = Command("STLS", ok)) != kPop3Ok) return Abort(result);
        if (!ok) return Abort(kPop3ErrTls);
        if ((result = Handshake(host)) != kPop3Ok) {
            certificateRefused = result == kPop3ErrCertUntrusted || result == kPop3ErrCertExpired ||
                                 result == kPop3ErrCertName;
            return result;
        }
        if ((result = Capa()) != kPop3Ok) return Abort(result);
    }

    if (m_options.Auth == Pop3AuthMode::SaslPlain) {
        const std::string token =
            MailBase64Encode(std::string(1, '\0') + account + '\0' + password);
        if ((result = Command("AUTH PLAIN " + token, ok, true, "AUTH PLAIN ")) != kPop3Ok) {
            return Abort(result);
        }
        return ok ? kPop3Ok : Abort(kPop3ErrLogin);
    }
    if ((result = Command("USER " + account, ok)) != kPop3Ok) return Abort(result);
    if (!ok) return Abort(kPop3ErrUserRejected);
    if ((result = Command("PASS " + password, ok, true, "PASS ")) != kPop3Ok) return Abort(result);
    return ok ? kPop3Ok : Abort(kPop3ErrPassRejected);
}

int32_t Pop3Client::Stat(int32_t& count, int64_t& bytes) {
    count = 0;
    bytes = 0;
    if (!m_connection.IsOpen()) return kPop3ErrNotConnected;
    bool ok = false;
    const int32_t result = Command("STAT", ok);
    if (result != kPop3Ok) return Abort(result);
    if (!ok) return kPop3ErrStat;
    // "+OK count bytes"
    const char* text = m_lastReply.c_str() + 3;
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    if (end == text || n < 0 || n > INT32_MAX) return kPop3ErrUnexpected;
    count = static_cast<int32_t>(n);
    bytes = std::strtoll(end, nullptr, 10);
    return kPop3Ok;
}

int32_t Pop3Client::Multi(const std::string& command, int32_t failure, std::string& text) {
    text.clear();
    if (!m_connection.IsOpen()) return kPop3ErrNotConnected;
    bool ok = false;
    const int32_t result = Command(command, ok);
    if (result != kPop3Ok) return Abort(result);
    if (!ok) return failure;
    const int32_t read = ReadMultiLine(text, m_options.MaxMessageBytes);
    if (read == kPop3ErrTooLarge) text.clear();
    if (read != kPop3Ok && read != kPop3ErrTooLarge) return Abort(read);
    return read;
}

int32_t Pop3Client::Top(int32_t index, int32_t lines, std::string& text) {
    text.clear();
    if (index < 1 || lines < 0) return kPop3ErrInvalidNumber;
    return Multi("TOP " + std::to_string(index) + " " + std::to_string(lines), kPop3ErrTop, text);
}

int32_t Pop3Client::Retr(int32_t index, std::string& text) {
    text.clear();
    if (index < 1) return kPop3ErrInvalidNumber;
    return Multi("RETR " + std::to_string(index), kPop3ErrRetr, text);
}

int32_t Pop3Client::Dele(int32_t index) {
    if (!m_connection.IsOpen()) return kPop3ErrNotConnected;
    if (index < 1) return kPop3ErrInvalidNumber;
    bool ok = false;
    const int32_t result = Command("DELE " + std::to_string(index), ok);
    if (result != kPop3Ok) return Abort(result);
    return ok ? kPop3Ok : kPop3ErrDele;
}

int32_t Pop3Client::Quit() {
    if (!m_connection.IsOpen()) return kPop3Ok;
    m_log.Sent("QUIT");
    if (m_connection.Write("QUIT\r\n", kQuitTimeoutMs) == MailNetError::None) {
        std::string line;
        if (m_connection.ReadLine(line, kQuitTimeoutMs) == MailNetError::None) {
            m_log.Received(line);
        }
    }
    m_connection.Close();
    return kPop3Ok;
}

}  // namespace tw::platform
