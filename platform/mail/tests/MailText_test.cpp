/*
 * Checks the text helpers behind mail messages: transfer encodings, header words, display names,
 * dot-stuffing, address syntax, character sets and the date. Short inputs are compared with exact
 * results in tables, whose loops name the failing row through SCOPED_TRACE. Long inputs are
 * checked by their properties instead, such as line lengths and a round trip, with Lines cutting
 * the encoded text at its CR LF pairs. The tests share no state and can run in any order.
 */
#include "platform/mail/MailText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TextShape.h"

using namespace tw::platform;

namespace {

// Every line of a CR LF text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    // The comparison includes the end of the text, so a final CR LF yields one more, empty line:
    // "a\r\n" gives "a" and "". A break left at the end of an encoding therefore shows up in the
    // line count.
    while (pos <= text.size()) {
        const size_t end = text.find("\r\n", pos);
        lines.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) break;
        pos = end + 2;
    }
    return lines;
}

TEST(MailTextTest, Base64KnownValuesAndRoundTrip) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(MailBase64Encode(c.plain), c.encoded);
        // The fallback "?" is no expected value in the table, so a failed decode cannot pass for
        // the empty string of the first row.
        EXPECT_EQ(MailBase64Decode(c.encoded).value_or("?"), c.plain);
    }
    // The length is given because the text starts with a NUL, at which a plain literal would end.
    const std::string binary("\0\x01\xFF\xFEtext\r\n", 10);
    // Ten bytes make 16 characters, broken here after every 4, so the decoder has to skip the line
    // breaks.
    EXPECT_EQ(MailBase64Decode(MailBase64Encode(binary, 4)).value_or("?"), binary);
    // Line breaks every 76 characters, none at the end.
    const std::string wrapped = MailBase64Encode(std::string(100, 'x'), 76);
    // 100 bytes make 34 groups of 4, or 136 characters: one line of 76 and one of 60.
    EXPECT_EQ(Lines(wrapped).size(), 2u);
    EXPECT_EQ(Lines(wrapped)[0].size(), 76u);
    EXPECT_FALSE(MailBase64Decode("Zm9vY").has_value());  // a lone sextet cannot be a byte
}

TEST(MailTextTest, QuotedPrintableKeepsLinesShortAndSafe) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain text stays", "Hello world", "Hello world"},
        {"equals sign encoded", "a=b", "a=3Db"},
        {"trailing blank encoded", "end \r\nnext", "end=20\r\nnext"},
        {"trailing tab at the very end", "tab\t", "tab=09"},
        {"lone LF becomes CR LF", "one\ntwo", "one\r\ntwo"},
        {"lone CR becomes CR LF", "one\rtwo", "one\r\ntwo"},
        {"UTF-8 bytes encoded", "\xC3\xA9t\xC3\xA9", "=C3=A9t=C3=A9"},
        {"control byte encoded", std::string("a\x01z"), "a=01z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MailQuotedPrintableEncode(c.text), c.expected);
    }

    const std::string encoded = MailQuotedPrintableEncode(std::string(200, 'a') + "\xC3\xA9");
    // Lines also cuts at soft breaks, so the "=" that ends such a line counts towards its 76
    // characters.
    for (const std::string& line : Lines(encoded)) EXPECT_LE(line.size(), 76u) << line;
    // Index 75 means 75 letters and then the "=", which together fill the 76 characters.
    EXPECT_EQ(encoded.find("=\r\n"), 75u);  // a soft break right at the limit
}

TEST(MailTextTest, HeaderSafeValuesHoldNoLineBreak) {
    struct Case {
        const char* name;
        // A std::string because one row holds a NUL, which a const char* would cut off.
        std::string text;
        std::string expected;
    } cases[] = {
        {"CR LF injection", "Alert\r\nBcc: victim@example.com", "Alert Bcc: victim@example.com"},
        {"lone LF", "a\nb", "a b"},
        {"run of breaks is one blank", "a\r\n\r\n\tb", "a b"},
        {"NUL and DEL", std::string("a\0b\x7F", 4), "a b "},
        {"text without controls stays", "Disk C: 95% full", "Disk C: 95% full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MailHeaderSafe(c.text), c.expected);
    }
}

TEST(MailTextTest, HeaderTextEncodedInWordsThatFitTheirLines) {
    // The last argument is the room already taken on the first line: "Subject: " has 9 characters.
    EXPECT_EQ(MailEncodeHeaderText("Server down", "utf-8", 9), "Server down");

    // Long text of three-byte characters: every word at most 75 characters, every line at
    // most 76 with "Subject: " in front, no character split, and the words decode back.
    std::string subject;
    // 80 characters of three bytes are 240 bytes, or 320 in base64, so a single line cannot hold
    // them.
    for (int i = 0; i < 40; ++i) subject += "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
    const std::string encoded = MailEncodeHeaderText(subject, "utf-8", 9);
    const std::vector<std::string> lines = Lines("Subject: " + encoded);
    ASSERT_GT(lines.size(), 1u);
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 76u) << line;
        // Lines has removed the CR LF pairs, so a CR found here would be a stray one.
        EXPECT_EQ(line.find('\r'), std::string::npos);
    }
    EXPECT_EQ(MailDecodeHeaderText(encoded), subject);

    // A text that looks like an encoded word is encoded itself.
    EXPECT_NE(MailEncodeHeaderText("=?utf-8?B?eA==?=", "utf-8").rfind("=?utf-8?B?", 0),
              std::string::npos);

    // Another set: the word holds the converted bytes.
    const std::string latin = MailEncodeHeaderText("caf\xC3\xA9", "iso-8859-1");
    // In this set the accented letter is the single byte E9 instead of the two bytes C3 A9, so the
    // word carries four bytes.
    EXPECT_EQ(latin, "=?iso-8859-1?B?" + MailBase64Encode("caf\xE9") + "?=");
    EXPECT_EQ(MailDecodeHeaderText(latin), "caf\xC3\xA9");

    // Long ASCII text folds at blanks.
    std::string words;
    // The words add up to 200 characters, enough to need folding more than once.
    for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
    for (const std::string& line : Lines("Subject: " + MailEncodeHeaderText(words, "utf-8", 9))) {
        // Folded plain text may use 78 characters; the stricter 76 above applies to lines with
        // encoded words.
        EXPECT_LE(line.size(), 78u) << line;
    }
}

TEST(MailTextTest, DecodesReceivedHeaders) {
    struct Case {
        const char* name;
        const char* value;
        const char* expected;
    } cases[] = {
        {"Q word", "=?iso-8859-1?Q?caf=E9_noir?=", "caf\xC3\xA9 noir"},
        {"B word lower case", "=?UTF-8?b?w6k=?=", "\xC3\xA9"},
        {"blanks between words dropped", "=?utf-8?Q?a?= =?utf-8?Q?b?=", "ab"},
        {"text around words kept", "Re: =?utf-8?Q?x?= done", "Re: x done"},
        {"folded value", "first\r\n second", "first second"},
        {"language suffix ignored", "=?utf-8*en?Q?hi?=", "hi"},
        {"broken word kept as it stands", "=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In a Q word "_" stands for a blank and "=E9" for a byte of the named set. Blanks vanish
        // only between two encoded words, and a word with an unknown encoding letter comes back
        // unchanged.
        EXPECT_EQ(MailDecodeHeaderText(c.value), c.expected);
    }
}

TEST(MailTextTest, DisplayNamesQuotedOrEncoded) {
    EXPECT_EQ(MailEncodeDisplayName("Ops Team", "utf-8"), "Ops Team");
    EXPECT_EQ(MailEncodeDisplayName("Smith, John", "utf-8"), "\"Smith, John\"");
    EXPECT_EQ(MailEncodeDisplayName("say \"hi\"", "utf-8"), "\"say \\\"hi\\\"\"");
    // Quotes are enough for a comma but not for bytes outside ASCII, so this name has to become an
    // encoded word.
    EXPECT_EQ(MailEncodeDisplayName("J\xC3\xBCrgen", "utf-8").rfind("=?utf-8?B?", 0), 0u);
}

TEST(MailTextTest, DotStuffingOfTheDataStream) {
    struct Case {
        const char* name;
        std::string message;
        std::string expected;
    } cases[] = {
        {"leading dot doubled", "a\r\n.b\r\n", "a\r\n..b\r\n"},
        {"lone dot line doubled", "x\n.\ny", "x\r\n..\r\ny\r\n"},
        {"first line dot", ".start", "..start\r\n"},
        {"dot inside a line stays", "a.b", "a.b\r\n"},
        {"lone LF made CR LF", "a\nb\n", "a\r\nb\r\n"},
        {"empty message", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A last line without a break gets one, so that the closing "." of DATA can stand on its
        // own line; an empty message stays empty.
        EXPECT_EQ(MailDotStuff(c.message), c.expected);
    }
    // The receiving side takes off exactly one dot, the reverse of the doubling above.
    EXPECT_EQ(MailDotUnstuffLine("..x"), ".x");
    EXPECT_EQ(MailDotUnstuffLine("x"), "x");
}

TEST(MailTextTest, AddressSyntax) {
    struct Case {
        const char* address;
        bool valid;
    } cases[] = {
        {"ops@example.com", true},
        {"first.last+tag@sub.example.org", true},
        {"root", true},
        {"user@[127.0.0.1]", true},
        {"", false},
        {"a b@example.com", false},
        {"a@example.com\r\nRCPT TO:<x@y>", false},
        {"<a@example.com>", false},
        {"a@example.com,b@example.com", false},
        {"\"quoted\"@example.com", false},
        {"@example.com", false},
        {"user@", false},
        {"j\xC3\xBC@example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // A name without a domain, such as "root", is accepted, but an "@" needs text on both
        // sides. The row with CR LF would otherwise put a second command into the SMTP dialogue.
        EXPECT_EQ(MailIsValidAddress(c.address), c.valid);
    }
}

TEST(MailTextTest, CodePagesAndConversion) {
    EXPECT_EQ(MailCharsetOfCodePage(65001), "utf-8");
    EXPECT_EQ(MailCharsetOfCodePage(1252), "windows-1252");
    EXPECT_EQ(MailCharsetOfCodePage(28591), "iso-8859-1");
    // An empty name is the answer for a code page without a known character set.
    EXPECT_EQ(MailCharsetOfCodePage(0), "");
    EXPECT_EQ(MailCharsetOfCodePage(12345), "");

    std::string out;
    // ASSERT because the comparison of out below means something only after a successful
    // conversion.
    ASSERT_TRUE(MailFromUtf8("\xE2\x82\xAC 5", "windows-1252", out));
    EXPECT_EQ(out, "\x80 5");
    EXPECT_FALSE(MailFromUtf8("\xE6\x97\xA5", "iso-8859-1", out));  // no form there
    EXPECT_EQ(MailToUtf8("\x80", "windows-1252"), "\xE2\x82\xAC");
    // Neither byte can occur in UTF-8, and each becomes its own replacement character, EF BF BD.
    EXPECT_EQ(MailToUtf8("\xFF\xFE", "utf-8"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(MailTextTest, DateInRfc5322Form) {
    const std::string date = MailFormatDate(1765855239);
    // "Tue, 16 Dec 2025 03:20:39 +0000" in whatever zone the test runs (the 15th to the 17th:
    // always two digits of day).
    EXPECT_TRUE(tw::test::HasShape(date, "Aaa, 99 Aaa 9999 99:99:99 ?9999")) << date;
    // Weekday, date and time with their blanks take 26 characters, so index 26 is the sign of the
    // zone offset, which the shape leaves open.
    EXPECT_NE(std::string::npos, std::string("+-").find(date.at(26))) << date;
}

}  // namespace
