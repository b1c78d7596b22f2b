// MailSessionLog: the protocol log of one mail client session, appended line by line to a file
// ("[hh:mm:ss] SMTP > EHLO host"), created 0600 when missing. Secret lines (AUTH payloads,
// passwords) are written with their secret part replaced by "****". Without a path it writes
// nothing. Owned by its client and used on the client's thread.
#pragma once

#include <string>
#include <string_view>

namespace tw::platform {

class MailSessionLog {
public:
    explicit MailSessionLog(std::string protocol) : m_protocol(std::move(protocol)) {}

    void SetPath(std::string path) { m_path = std::move(path); }
    const std::string& Path() const { return m_path; }

    void Sent(std::string_view line) { Write(">", line); }
    // A command whose text after shown is secret: "AUTH PLAIN " + "****".
    void SentSecret(std::string_view shown) { Write(">", std::string(shown) + "****"); }
    void Received(std::string_view line) { Write("<", line); }
    void Note(std::string_view text) { Write("*", text); }

    static constexpr const char* kMask = "****";

private:
    void Write(const char* direction, std::string_view text) const;

    std::string m_protocol;
    std::string m_path;
};

}  // namespace tw::platform
