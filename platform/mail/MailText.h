// The text forms of Internet mail: Base64, quoted-printable, RFC 2047 encoded words in headers,
// header values kept to one line, dot-stuffing of the DATA stream, e-mail address syntax,
// RFC 5322 dates and the character sets named by code page numbers. Pure functions on UTF-8
// text (iconv converts to and from other sets), safe from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// Base64; lineLength 0 gives one line, else lines of that many characters ended by CR LF.
std::string MailBase64Encode(std::string_view data, size_t lineLength = 0);
// Ignores line breaks and other bytes outside the alphabet; nullopt for a broken tail.
std::optional<std::string> MailBase64Decode(std::string_view text);

// Quoted-printable body text: lines ended by CR LF (a lone CR or LF in text counts as one),
// lines of at most 76 characters with soft breaks, trailing blanks encoded.
std::string MailQuotedPrintableEncode(std::string_view text);

// Any CR, LF or other control character (TAB included) becomes one blank, a run of them one
// blank: what a header may carry without starting another header.
std::string MailHeaderSafe(std::string_view text);

// A header value (UTF-8 text) as it stands when it is printable ASCII without "=?" (folded at
// blanks when long), else as RFC 2047 "B" words in charset, each holding whole characters and
// fitting a line of 76, joined by CR LF and a blank. firstLineUsed is what the line holds
// before the value ("Subject: " is 9). The text must convert to charset (MailFromUtf8).
std::string MailEncodeHeaderText(std::string_view text, std::string_view charset,
                                 size_t firstLineUsed = 0);
// A display name (UTF-8) for From, To and Cc: as it stands, quoted when it holds specials, or
// encoded in charset.
std::string MailEncodeDisplayName(std::string_view name, std::string_view charset);
// The UTF-8 text of a header value: unfolded, RFC 2047 words ("B" and "Q") decoded from their
// character sets, blanks between adjacent words dropped.
std::string MailDecodeHeaderText(std::string_view value);

// The DATA stream of a message: every line ended by CR LF, a line beginning with "." given one
// more, the text ended by CR LF; the terminating "." line is not included.
std::string MailDotStuff(std::string_view message);
// The reverse, for lines received in a multi-line answer: one leading "." removed.
std::string_view MailDotUnstuffLine(std::string_view line);

// An address that can stand in an SMTP envelope and a header: printable ASCII without blanks,
// quotes, angle brackets, parentheses, commas, semicolons or backslashes, at most 254 bytes,
// "@" not first or last.
bool MailIsValidAddress(std::string_view address);

// "Tue, 16 Dec 2026 03:20:39 +0000" in local time with its UTC offset.
std::string MailFormatDate(time_t when);

// The MIME name of a Windows code page number ("utf-8" for 65001, "windows-1252" for 1252,
// "iso-8859-1" for 28591 ...), "" for a number without one.
std::string MailCharsetOfCodePage(int32_t codePage);
// UTF-8 text in charset; false when a character has no form there (out is then undefined).
bool MailFromUtf8(std::string_view text, std::string_view charset, std::string& out);
// Text of charset as UTF-8; bytes that do not convert become U+FFFD.
std::string MailToUtf8(std::string_view text, std::string_view charset);

}  // namespace tw::platform
