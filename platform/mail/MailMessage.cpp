/*
 * Builds the complete text of an outgoing e-mail from its parts and, separately, takes received
 * headers and mailbox values apart. Building runs in a fixed order: addresses are checked, one
 * character set is settled for all texts, attachments are read and encoded, and only then are
 * header lines and the body appended. Body pieces are strings that start with their own
 * Content-Type header, so the same piece can end the message directly or be nested in a multipart.
 * Parsing keeps header values raw, and decoding waits until a value is asked for. The functions
 * share no mutable state; results travel through return values and output parameters.
 */
#include "platform/mail/MailMessage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/mail/MailText.h"
#include "platform/openssl/OpenSsl.h"
#include "platform/text/AsciiCase.h"

namespace tw::platform {

namespace {

using text::EqualsNoCase;

// The result is a view into the caller's text, so that text must outlive it. Only spaces and tabs
// are cut; input made of nothing else gives an empty view.
std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Two lower-case digits come out per byte, high half first, so RandomHex(12) yields 24 characters.
std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> data(bytes);
    // Without libcrypto, or its random bytes, the system's random device gives them.
    std::string unloaded;
    const openssl::CryptoApi* crypto = openssl::LoadCrypto(unloaded);
    if (crypto == nullptr || crypto->RandBytes(data.data(), static_cast<int>(bytes)) != 1) {
        std::random_device device;
        for (unsigned char& b : data) b = static_cast<unsigned char>(device());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : data) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// The domain of an address for the Message-ID, kept to the characters of host names.
std::string IdDomain(std::string_view address) {
    // The last '@' separates the domain, since a quoted local part may contain one itself.
    const size_t at = address.rfind('@');
    std::string domain;
    if (at != std::string_view::npos) {
        for (const char c : address.substr(at + 1)) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') domain += c;
        }
    }
    return domain.empty() ? "localhost" : domain;
}

// The address is copied as it stands, so it must have been validated before; MailBuildMessage does
// that for the sender and all recipients. A blank name yields the bare address without angle
// brackets.
std::string Mailbox(const MailAddress& who, std::string_view charset) {
    const std::string name = MailHeaderSafe(who.Name);
    if (Trim(name).empty()) return who.Address;
    return MailEncodeDisplayName(Trim(name), charset) + " <" + who.Address + ">";
}

std::string AddressList(const std::vector<MailAddress>& list, std::string_view charset) {
    std::string out;
    for (const MailAddress& who : list) {
        // The space after the line break makes the next mailbox a continuation of the same header
        // field; without it the line would be read as a new field.
        if (!out.empty()) out += ",\r\n ";
        out += Mailbox(who, charset);
    }
    return out;
}

// Whether every text of the message has a form in charset.
bool Converts(const MailMessage& m, std::string_view charset) {
    std::string scratch;
    auto ok = [&](std::string_view text) { return MailFromUtf8(text, charset, scratch); };
    if (!ok(m.Subject) || !ok(m.FromName) || !ok(m.PlainBody) || !ok(m.HtmlBody)) return false;
    // Bcc names are not tested because they are never written, so they cannot force another
    // character set on the message.
    for (const auto* list : {&m.To, &m.Cc}) {
        for (const MailAddress& who : *list) {
            if (!ok(who.Name)) return false;
        }
    }
    return true;
}

// Returns headers, a blank line and the encoded content in one string, the form that Multipart
// expects of a part and that MailBuildMessage can append directly.
std::string TextPart(std::string_view text, std::string_view subtype, std::string_view charset) {
    std::string converted;
    if (!MailFromUtf8(text, charset, converted)) converted.assign(text);
    std::string part = "Content-Type: text/";
    part += subtype;
    part += "; charset=\"";
    part += charset;
    part += "\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    part += MailQuotedPrintableEncode(converted);
    return part;
}

// A multipart body of the parts (each its headers, a blank line and its content).
std::string Multipart(std::string_view subtype, const std::vector<std::string>& parts,
                      std::string_view boundary) {
    std::string out = "Content-Type: multipart/";
    out += subtype;
    out += "; boundary=\"";
    out += boundary;
    out += "\"\r\n\r\n";
    for (const std::string& part : parts) {
        out += "--";
        out += boundary;
        out += "\r\n";
        out += part;
        // This line break belongs to the delimiter that follows, not to the part, so a part's
        // content need not end in one.
        out += "\r\n";
    }
    out += "--";
    out += boundary;
    out += "--\r\n";
    return out;
}

// Both kinds of slash separate directories. A path that ends in one gives an empty name, which
// AttachmentPart replaces.
std::string BaseName(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Works byte by byte, so one UTF-8 character may become several escapes: "é" is C3 A9 and turns
// into "%C3%A9".
std::string PercentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c) != nullptr) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string AttachmentPart(const std::string& path, const std::string& content) {
    std::string name = MailHeaderSafe(BaseName(path));
    // Quotes and backslashes would need escaping inside the quoted name and filename parameters,
    // so they are removed instead.
    name.erase(
        std::remove_if(name.begin(), name.end(), [](char c) { return c == '"' || c == '\\'; }),
        name.end());
    if (name.empty()) name = "attachment";
    // A printable ASCII name goes out as a plain quoted string in both parameters. Any other name
    // is sent as encoded header text in name and percent-encoded in filename*, which states its
    // character set.
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
    std::string part = "Content-Type: " + MailContentTypeOf(name) + ";\r\n name=";
    if (ascii) {
        part += "\"" + name + "\"";
    } else {
        part += "\"" + MailEncodeHeaderText(name, "utf-8", 6) + "\"";
    }
    part += "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n ";
    part += ascii ? "filename=\"" + name + "\"" : "filename*=utf-8''" + PercentEncoded(name);
    part += "\r\n\r\n";
    part += MailBase64Encode(content, 76);
    return part;
}

int32_t ReadFile(const std::string& path, std::string& content, std::string& detail) {
    // Cleared first so that an error left by an earlier call is not taken for the reason this open
    // failed.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        detail = path + ": " + std::strerror(error != 0 ? error : ENOENT);
        // A failed open that leaves errno at 0 counts as a missing file, matching the ENOENT text
        // in detail. Other causes, such as EACCES, give the read error.
        return error == ENOENT || error == 0 ? kMailErrAttachmentMissing : kMailErrAttachmentRead;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        detail = path + ": read failed";
        return kMailErrAttachmentRead;
    }
    content = std::move(buffer).str();
    return 0;
}

}  // namespace

// Names are dropped and duplicates kept: an address in both To and Cc appears twice.
std::vector<std::string> MailMessage::Recipients() const {
    std::vector<std::string> out;
    for (const auto* list : {&To, &Cc, &Bcc}) {
        for (const MailAddress& who : *list) out.push_back(who.Address);
    }
    return out;
}

// On any error out stays empty, because nothing is appended until the last check has passed.
// detail names the bad address or file; it stays empty when the sender or all recipients are
// missing.
int32_t MailBuildMessage(const MailMessage& message, time_t when, std::string& out,
                         std::string& detail) {
    out.clear();
    detail.clear();
    if (message.FromAddress.empty()) return kMailErrNoSender;
    if (!MailIsValidAddress(message.FromAddress)) {
        detail = "sender " + MailHeaderSafe(message.FromAddress);
        return kMailErrInvalidAddress;
    }
    const std::vector<std::string> recipients = message.Recipients();
    if (recipients.empty()) return kMailErrNoRecipients;
    for (const std::string& address : recipients) {
        if (!MailIsValidAddress(address)) {
            detail = "recipient " + MailHeaderSafe(address);
            return kMailErrInvalidAddress;
        }
    }

    std::string charset = message.Charset.empty() ? "utf-8" : message.Charset;
    // One character set serves headers and bodies alike, so a single display name that does not
    // convert moves the whole message to UTF-8.
    if (!Converts(message, charset)) charset = "utf-8";

    // Attachments are read before the first header is written, so an unreadable file ends the
    // build with no partial text. Their encoded contents are all held in memory together.
    std::vector<std::string> attachments;
    for (const std::string& path : message.Attachments) {
        std::string content;
        if (const int32_t read = ReadFile(path, content, detail); read != 0) return read;
        attachments.push_back(AttachmentPart(path, content));
    }

    // ---- Headers
    out += "Date: " + MailFormatDate(when) + "\r\n";
    out += "From: " + Mailbox({message.FromAddress, message.FromName}, charset) + "\r\n";
    // With only Cc or Bcc recipients, an empty group takes the place of the To list, and Bcc
    // addresses are not disclosed.
    out += message.To.empty() ? std::string("To: undisclosed-recipients:;\r\n")
                              : "To: " + AddressList(message.To, charset) + "\r\n";
    if (!message.Cc.empty()) out += "Cc: " + AddressList(message.Cc, charset) + "\r\n";
    out += "Subject: " + MailEncodeHeaderText(MailHeaderSafe(message.Subject), charset, 9) + "\r\n";
    // The random digits keep the identifiers of messages built within the same second apart.
    out += "Message-ID: <" + RandomHex(12) + "." + std::to_string(static_cast<long long>(when)) +
           "@" + IdDomain(message.FromAddress) + ">\r\n";
    out += "MIME-Version: 1.0\r\n";

    // ---- Body. Quoted-printable and Base64 never produce "=_", so no boundary can occur
    // inside a part.
    std::string body;
    // The plain text comes first because readers of multipart/alternative prefer the last form
    // they can show, here the HTML.
    if (!message.PlainBody.empty() && !message.HtmlBody.empty()) {
        body = Multipart("alternative",
                         {TextPart(message.PlainBody, "plain", charset),
                          TextPart(message.HtmlBody, "html", charset)},
                         "=_tw_alt_" + RandomHex(12));
    } else if (!message.HtmlBody.empty()) {
        body = TextPart(message.HtmlBody, "html", charset);
    } else {
        // Also taken when both bodies are empty, so the message still has a text part.
        body = TextPart(message.PlainBody, "plain", charset);
    }
    if (!attachments.empty()) {
        std::vector<std::string> parts;
        // The finished body, itself possibly a multipart/alternative, becomes the first part,
        // ahead of the files.
        parts.push_back(std::move(body));
        for (std::string& part : attachments) parts.push_back(std::move(part));
        body = Multipart("mixed", parts, "=_tw_mix_" + RandomHex(12));
    }
    // The body's leading Content-Type lines continue the message headers, and its first blank line
    // ends them. A blank line added before it would turn those headers into visible text.
    out += body;
    return 0;
}

// Only the text from the last dot counts, in any case: "A.PDF" is application/pdf, while
// "x.tar.gz" is looked up as ".gz" and falls to the default.
std::string MailContentTypeOf(std::string_view path) {
    static constexpr std::pair<const char*, const char*> kTypes[] = {
        {".htm", "text/html"},       {".html", "text/html"},      {".xml", "text/xml"},
        {".xsl", "text/xsl"},        {".xslt", "text/xsl"},       {".csv", "text/csv"},
        {".txt", "text/plain"},      {".log", "text/plain"},      {".css", "text/css"},
        {".pdf", "application/pdf"}, {".zip", "application/zip"}, {".png", "image/png"},
        {".gif", "image/gif"},       {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
    };
    const size_t dot = path.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = path.substr(dot);
        for (const auto& [ext, type] : kTypes) {
            if (EqualsNoCase(extension, ext)) return type;
        }
    }
    return "application/octet-stream";
}

std::string MailHeaders::Get(std::string_view name) const {
    for (const auto& [field, value] : Fields) {
        // Trim returns a view into the temporary decoded string, so the copy has to be made within
        // this same expression.
        if (EqualsNoCase(field, name)) return std::string(Trim(MailDecodeHeaderText(value)));
    }
    return "";
}

MailHeaders MailParseHeaders(std::string_view text) {
    MailHeaders headers;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // When the last line has no line feed, this steps past the end of text and the loop stops.
        pos = end + 1;
        if (line.empty()) break;
        // A folded line keeps its leading blank as the separator: "Subject: a" followed by " b"
        // gives "a b". A line of blanks alone is also a continuation, not the end of the headers.
        if ((line.front() == ' ' || line.front() == '\t') && !headers.Fields.empty()) {
            headers.Fields.back().second += line;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // Only the first colon splits, so "Subject: Re: x" keeps "Re: x" as its value.
        headers.Fields.emplace_back(std::string(Trim(line.substr(0, colon))),
                                    std::string(Trim(line.substr(colon + 1))));
    }
    return headers;
}

MailAddress MailParseAddress(std::string_view value) {
    // The first mailbox of a list: up to a comma outside quotes and angle brackets.
    bool quoted = false;
    int angle = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Skips the escaped character, so \" inside a quoted name does not end the quotes.
        if (c == '\\' && quoted) {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '<') {
            ++angle;
        } else if (!quoted && c == '>') {
            --angle;
        } else if (!quoted && angle == 0 && c == ',') {
            value = value.substr(0, i);
            break;
        }
    }
    MailAddress out;
    // A quoted name loses its quotes and escaping backslashes and is otherwise taken literally; an
    // unquoted one is decoded as header text.
    auto unquote = [](std::string_view text) {
        text = Trim(text);
        std::string name;
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
            text = text.substr(1, text.size() - 2);
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                name += text[i];
            }
            return name;
        }
        return MailDecodeHeaderText(text);
    };
    // Searching from the right finds the address bracket even if the quoted name before it
    // contains '<'. Without a complete pair, the other two forms are tried.
    const size_t open = value.rfind('<');
    const size_t close = open == std::string_view::npos ? open : value.find('>', open);
    if (close != std::string_view::npos) {
        out.Address = std::string(Trim(value.substr(open + 1, close - open - 1)));
        out.Name = unquote(value.substr(0, open));
        return out;
    }
    const size_t paren = value.find('(');
    if (paren != std::string_view::npos) {
        const size_t end = value.find(')', paren);
        out.Address = std::string(Trim(value.substr(0, paren)));
        // For "a@b (Ann)" paren is 4 and end is 8, so 8 - 4 - 1 = 3 characters, "Ann", are taken.
        // If ')' is missing, the name runs to the end of the value.
        out.Name = std::string(Trim(value.substr(
            paren + 1, (end == std::string_view::npos ? value.size() : end) - paren - 1)));
        return out;
    }
    // The remaining text is returned without validation, so the address may be empty or lack an
    // '@'.
    out.Address = std::string(Trim(value));
    return out;
}

}  // namespace tw::platform
