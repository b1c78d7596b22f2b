// MailMessage: one e-mail as its parts (sender, recipients, subject, plain and HTML bodies,
// attached files, character set) and its MIME text: multipart/alternative for two bodies,
// multipart/mixed with Base64 attachments, quoted-printable bodies, RFC 2047 headers. No header
// value can carry a line break. MailParseHeaders reads the headers of a received message. A
// value belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// Result codes of building a message (the error catalogue's).
inline constexpr int32_t kMailErrNoSender = 37414;
inline constexpr int32_t kMailErrNoRecipients = 36416;
inline constexpr int32_t kMailErrInvalidAddress = 36417;
inline constexpr int32_t kMailErrAttachmentMissing = 37611;
inline constexpr int32_t kMailErrAttachmentRead = 36419;

struct MailAddress {
    std::string Address;
    std::string Name;  // UTF-8; "" none
};

struct MailMessage {
    std::string FromAddress;
    std::string FromName;
    std::vector<MailAddress> To;
    std::vector<MailAddress> Cc;
    std::vector<MailAddress> Bcc;          // envelope only, never a header
    std::string Subject;                   // UTF-8
    std::string PlainBody;                 // UTF-8
    std::string HtmlBody;                  // UTF-8
    std::vector<std::string> Attachments;  // file paths, read when the text is built
    std::string Charset = "utf-8";         // MIME name; "" is UTF-8

    // Every envelope recipient: To, Cc and Bcc in that order.
    std::vector<std::string> Recipients() const;
    void Clear() { *this = MailMessage(); }
};

// The message's RFC 5322 text with CR LF line ends, dated when. The texts go out in the
// message's character set when all of them convert to it, else in UTF-8.
int32_t MailBuildMessage(const MailMessage& message, time_t when, std::string& out,
                         std::string& detail);

// The content type of a file by its extension ("application/octet-stream" for the rest).
std::string MailContentTypeOf(std::string_view path);

struct MailHeaders {
    std::vector<std::pair<std::string, std::string>> Fields;  // name and raw unfolded value
    // The first field of that name (any case), decoded to UTF-8; "" when missing.
    std::string Get(std::string_view name) const;
};

// The header block of a message (up to the first empty line, or all of text).
MailHeaders MailParseHeaders(std::string_view text);
// The address and the display name of a From or To value ("Name <a@b>", "a@b (Name)", "a@b").
MailAddress MailParseAddress(std::string_view value);

}  // namespace tw::platform
