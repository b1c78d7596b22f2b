/*
 * Tests how mail text is built and parsed. The building tests take the valid message from Alert,
 * as it is or changed, pass it to MailBuildMessage and check the result through MailParseHeaders,
 * Split and searches in the raw text. The parsing tests feed fixed strings to MailParseAddress and
 * MailParseHeaders. Tests with many inputs loop over a table and name the current row with
 * SCOPED_TRACE, so a failure shows which row it belongs to.
 */
#include "platform/mail/MailMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mail/MailText.h"
#include "tests/support/TempFolder.h"

using namespace tw::platform;

namespace {

// Handed to the builder as the message's time, so the tests do not depend on the clock.
constexpr time_t kWhen = 1765855239;

// A valid message with two traps: the recipient's name is itself an address, which forces quoting,
// and the body has a line with a lone dot. The body also ends without a line break, which must not
// be added.
MailMessage Alert() {
    MailMessage m;
    m.FromAddress = "monitor@example.com";
    m.FromName = "Tarrowind Monitor";
    m.To.push_back({"ops@example.com", "ops@example.com"});
    m.Subject = "Check failed";
    m.PlainBody = "Ping 127.0.0.1 failed.\r\n.\r\nEnd";
    return m;
}

std::string Build(const MailMessage& m) {
    std::string text;
    std::string detail;
    // The function returns a value, so ASSERT_EQ cannot be used here: after a failure the test
    // goes on with whatever text there is, and the detail is printed.
    EXPECT_EQ(MailBuildMessage(m, kWhen, text, detail), 0) << detail;
    return text;
}

// The header block and the rest.
std::pair<std::string, std::string> Split(const std::string& text) {
    // The first two characters of the match end the last header line and stay with the head; the
    // other two are the empty line and are dropped. "A: 1\r\n\r\nhi" has end 4, a head of 6
    // characters and the body "hi".
    const size_t end = text.find("\r\n\r\n");
    return {text.substr(0, end + 2), text.substr(end + 4)};
}

TEST(MailMessageTest, HeadersOfAPlainMessage) {
    const std::string text = Build(Alert());
    const auto [head, body] = Split(text);
    const MailHeaders headers = MailParseHeaders(text);
    EXPECT_EQ(headers.Get("From"), "Tarrowind Monitor <monitor@example.com>");
    // A name with "@" and "." must be quoted.
    EXPECT_EQ(headers.Get("To"), "\"ops@example.com\" <ops@example.com>");
    EXPECT_EQ(headers.Get("Subject"), "Check failed");
    EXPECT_EQ(headers.Get("MIME-Version"), "1.0");
    EXPECT_EQ(headers.Get("Content-Type"), "text/plain; charset=\"utf-8\"");
    EXPECT_EQ(headers.Get("Content-Transfer-Encoding"), "quoted-printable");
    EXPECT_NE(headers.Get("Date"), "");
    // Only the end of the identifier is compared: it carries the sender's domain.
    EXPECT_NE(headers.Get("Message-ID").find("@example.com>"), std::string::npos);
    // The body's lone dot is the client's to stuff, not the builder's.
    EXPECT_EQ(body, "Ping 127.0.0.1 failed.\r\n.\r\nEnd");
}

TEST(MailMessageTest, NoHeaderCanBeInjected) {
    MailMessage m = Alert();
    // Line breaks go into three different fields, as CRLF and as a bare LF, since either could
    // start a new header line.
    m.Subject = "Disk full\r\nBcc: victim@example.net\r\n\r\nforged body";
    m.FromName = "Monitor\nX-Evil: 1";
    m.To[0].Name = "Ops\r\nCc: other@example.net";
    m.Bcc.push_back({"hidden@example.com", ""});
    const std::string text = Build(m);
    const MailHeaders headers = MailParseHeaders(text);
    // Looks at the parsed field names and not at the raw text, because the words "Bcc:" may remain
    // harmlessly inside a value.
    for (const auto& [name, value] : headers.Fields) {
        SCOPED_TRACE(name);
        EXPECT_NE(name, "Bcc");
        EXPECT_NE(name, "X-Evil");
        EXPECT_NE(name, "Cc");
    }
    // Each run of line breaks has become one blank, the double one before "forged body" too.
    EXPECT_EQ(headers.Get("Subject"), "Disk full Bcc: victim@example.net forged body");
    EXPECT_EQ(text.find("hidden@example.com"), std::string::npos);  // Bcc stays in the envelope
    // The envelope list does include the Bcc address, after the To address.
    EXPECT_EQ(m.Recipients(), (std::vector<std::string>{"ops@example.com", "hidden@example.com"}));
}

TEST(MailMessageTest, RefusedContents) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain pointer, which lets each row carry its
        // own change.
        void (*change)(MailMessage&);
        int32_t result;
    } cases[] = {
        {"no sender", [](MailMessage& m) { m.FromAddress.clear(); }, kMailErrNoSender},
        {"sender with a line break",
         [](MailMessage& m) { m.FromAddress = "a@b.c\r\nRCPT TO:<x@y.z>"; },
         kMailErrInvalidAddress},
        {"no recipient", [](MailMessage& m) { m.To.clear(); }, kMailErrNoRecipients},
        {"recipient with a blank",
         [](MailMessage& m) {
             m.Cc.push_back({"a b@c.d", ""});
         },
         kMailErrInvalidAddress},
        {"missing attachment",
         [](MailMessage& m) { m.Attachments.push_back("/nonexistent/report.html"); },
         kMailErrAttachmentMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh valid message, so the expected code can come only from that
        // row's change.
        MailMessage m = Alert();
        c.change(m);
        std::string text;
        std::string detail;
        EXPECT_EQ(MailBuildMessage(m, kWhen, text, detail), c.result);
    }
}

TEST(MailMessageTest, TwoBodiesAndAttachments) {
    tw::test::TempFolder folder("mime");
    const std::string report = folder / "Availability report.html";
    // Contains lines that look like MIME boundaries. The test expects the file in base64, whose
    // alphabet has neither "_" nor "-", so they cannot break up the message.
    const std::string content = "<html><body>\r\n=_tw_ line\r\n--boundary\r\n</body></html>";
    tw::test::WriteAll(report, content);
    const std::string data = folder / "data.bin";
    // The length is given because the data starts with a NUL byte, at which a plain literal would
    // end.
    tw::test::WriteAll(data, std::string("\0\x01\x02\xFF", 4));

    MailMessage m = Alert();
    m.HtmlBody = "<p>Ping failed</p>";
    m.Attachments = {report, data};
    const std::string text = Build(m);
    const MailHeaders headers = MailParseHeaders(text);
    // rfind with position 0 tests for a prefix; the rest of the boundary is left open.
    EXPECT_EQ(headers.Get("Content-Type").rfind("multipart/mixed; boundary=\"=_tw_mix_", 0), 0u);
    EXPECT_NE(text.find("Content-Type: multipart/alternative"), std::string::npos);
    // In multipart/alternative the richer form comes last, and readers show the last one they
    // support.
    EXPECT_LT(text.find("Content-Type: text/plain"), text.find("Content-Type: text/html"));
    // The name parameter is expected on a folded line, which starts with a blank.
    EXPECT_NE(text.find("Content-Type: text/html;\r\n name=\"Availability report.html\""),
              std::string::npos);
    EXPECT_NE(text.find("filename=\"data.bin\""), std::string::npos);
    EXPECT_NE(text.find(MailBase64Encode(content, 76)), std::string::npos);
    // Shows that NUL and bytes above 127 survive the way from the file into the message.
    EXPECT_NE(text.find(MailBase64Encode(std::string("\0\x01\x02\xFF", 4), 76)), std::string::npos);
    // Every line within the limit of SMTP.
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        // Must stop the test: with npos, start would wrap round to 1 and the loop would not end.
        // It also demands that the message ends with a line break.
        ASSERT_NE(end, std::string::npos);
        // 998 characters is the limit without the CRLF, which end - start leaves out as well.
        EXPECT_LE(end - start, 998u);
        start = end + 2;
    }
}

TEST(MailMessageTest, CharacterSetOfTheMessage) {
    struct Case {
        const char* name;
        const char* charset;
        std::string body;
        const char* expectedCharset;
        const char* expectedBody;
    } cases[] = {
        {"converts to windows-1252", "windows-1252", "caf\xC3\xA9 \xE2\x82\xAC", "windows-1252",
         "caf=E9 =80"},
        {"falls back to UTF-8 when a character has no form", "iso-8859-1",
         "\xE6\x97\xA5 caf\xC3\xA9", "utf-8", "=E6=97=A5 caf=C3=A9"},
        {"UTF-8 as asked", "utf-8", "caf\xC3\xA9", "utf-8", "caf=C3=A9"},
    };
    // The inputs are UTF-8. In windows-1252 the accented letter is the single byte E9 and the euro
    // sign is 80. In the second row one character has no form in iso-8859-1, so the whole body
    // goes to UTF-8, and the accented letter takes two bytes, C3 A9.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessage m = Alert();
        m.Charset = c.charset;
        m.PlainBody = c.body;
        // The same text as subject sends the header through the chosen character set too.
        m.Subject = c.body;
        const std::string text = Build(m);
        const MailHeaders headers = MailParseHeaders(text);
        EXPECT_EQ(headers.Get("Content-Type"),
                  std::string("text/plain; charset=\"") + c.expectedCharset + "\"");
        EXPECT_EQ(Split(text).second, c.expectedBody);
        EXPECT_EQ(headers.Get("Subject"), c.body);  // decoded back to UTF-8
    }
}

TEST(MailMessageTest, ParsesReceivedAddresses) {
    struct Case {
        const char* value;
        const char* address;
        const char* name;
    } cases[] = {
        {"ops@example.com", "ops@example.com", ""},
        {"<ops@example.com>", "ops@example.com", ""},
        {"Ops Team <ops@example.com>", "ops@example.com", "Ops Team"},
        {"\"Smith, John\" <js@example.com>, other@example.com", "js@example.com", "Smith, John"},
        {"=?utf-8?Q?J=C3=BCrgen?= <j@example.com>", "j@example.com", "J\xC3\xBCrgen"},
        {"ops@example.com (Ops Team)", "ops@example.com", "Ops Team"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Of a list only the first address is returned, and the comma in "Smith, John" does not
        // split it because it is quoted. A comment in parentheses serves as the name when the
        // address stands bare.
        const MailAddress a = MailParseAddress(c.value);
        EXPECT_EQ(a.Address, c.address);
        EXPECT_EQ(a.Name, c.name);
    }
}

TEST(MailMessageTest, ParsesFoldedHeadersUpToTheBody) {
    const MailHeaders headers = MailParseHeaders(
        "Subject: =?utf-8?Q?first?=\r\n =?utf-8?Q?_second?=\r\nX-Other: 1\r\n\r\nSubject: "
        "body\r\n");
    // Blanks between two neighbouring encoded words are dropped, the fold included, so the blank
    // in the result comes from the "_" of the second word. The lookup in small letters shows that
    // case does not matter.
    EXPECT_EQ(headers.Get("subject"), "first second");
    // Subject and X-Other; the "Subject:" after the empty line belongs to the body and is not
    // counted.
    EXPECT_EQ(headers.Fields.size(), 2u);
    EXPECT_EQ(headers.Get("Missing"), "");
}

}  // namespace
