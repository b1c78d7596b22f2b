/*
 * Checks how a registry store's text is read, edited and written back. A text is parsed into a
 * document, values are looked up or changed through key paths, and the serialized result is
 * compared with the full expected file or parsed again to show that nothing was lost. The first
 * two tests share one sample export, so a change to that sample has to be carried into the
 * expectations of both. The others build their own input.
 */
#include "platform/registry/RegDocument.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tw::platform::reg::NormalizeKeyPath;
using tw::platform::reg::RegDocument;
using tw::platform::reg::Value;
namespace reg = tw::platform::reg;

// The sample ends its lines in CRLF, while the expected output further down has LF alone. Icmp
// stands twice, in different letter case and with the values 10 and 1, so that a lookup shows
// which one won. Software, Korvane and Server have no section of their own and exist only through
// the longer paths.
const char kExport[] =
    "REGEDIT4\r\n"
    "\r\n"
    "; edited by hand\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind]\r\n"
    "\"Engine0Root\"=\"/opt/tarrowind/\"\r\n"
    "\"Escaped\"=\"a\\\\b \\\"q\\\"\"\r\n"
    "\"HandWritten\"=\"C:\\Temp\"\r\n"
    "@=\"unnamed\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind\\Server\\Threading]\r\n"
    "\"Icmp\"=dword:0000000a\r\n"
    "\"icmp\"=dword:00000001\r\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "  03\r\n"
    "\"Expand\"=hex(2):25,54,4d,50,25,00\r\n"
    "\"Odd\"=something else\r\n"
    "\r\n";

TEST(RegDocument, ReadsAnExport) {
    const RegDocument doc = RegDocument::Parse(kExport);
    struct Case {
        const char* behaviour;
        const char* key;
        const char* name;
        bool found;
        uint32_t type;
        const char* text;
    };
    // The keys mix the short root, the full root and lower case on purpose, as all of them must
    // reach the same section. In a row with found false the type and text are not compared.
    const Case cases[] = {
        {"a string", "HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind", "Engine0Root", true,
         reg::kRegSz, "/opt/tarrowind/"},
        {"escapes", "HKLM\\software\\korvane\\tarrowind", "escaped", true, reg::kRegSz,
         "a\\b \"q\""},
        {"a lone backslash stays", "HKLM\\Software\\Korvane\\Tarrowind", "HandWritten", true,
         reg::kRegSz, "C:\\Temp"},
        {"the unnamed value", "HKLM\\Software\\Korvane\\Tarrowind", "", true, reg::kRegSz,
         "unnamed"},
        {"a dword; the first duplicate wins",
         "HKLM\\Software\\Korvane\\Tarrowind\\Server\\Threading", "ICMP", true, reg::kRegDword,
         "10"},
        {"hex over two lines", "HKLM\\Software\\Korvane\\Tarrowind\\Server\\Threading", "Blob",
         true, reg::kRegBinary, "\x01\x02\x03"},
        {"an expandable string", "HKLM\\Software\\Korvane\\Tarrowind\\Server\\Threading", "Expand",
         true, reg::kRegExpandSz, "%TMP%"},
        {"an unknown form is no value", "HKLM\\Software\\Korvane\\Tarrowind\\Server\\Threading",
         "Odd", false, 0, ""},
        {"a missing key", "HKLM\\Software\\Other", "x", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        Value v;
        ASSERT_EQ(doc.GetValue(c.key, c.name, v), c.found);
        if (!c.found) continue;
        EXPECT_EQ(v.type, c.type);
        // AsText stops a binary value at its first NUL, so Blob can be compared as text only
        // because 01,02,03 holds no zero byte.
        EXPECT_EQ(v.AsText(), c.text);
    }
    EXPECT_TRUE(doc.HasKey("HKLM\\Software\\Korvane"));  // only implied by a key below it
    EXPECT_TRUE(doc.HasKey("HKEY_LOCAL_MACHINE"));
    // Korvan is a prefix of Korvane in characters but not a whole path part, so it must not count
    // as a parent.
    EXPECT_FALSE(doc.HasKey("HKLM\\Software\\Korvan"));
    // The section below is Server\Threading; only its first part is a direct subkey.
    EXPECT_EQ(doc.SubkeyNames("HKLM\\Software\\Korvane\\Tarrowind"),
              (std::vector<std::string>{"Server"}));
}

TEST(RegDocument, EditsKeepTheRestAndWriteTheExportForm) {
    RegDocument doc = RegDocument::Parse(kExport);
    // The name is given in lower case, yet the expected line keeps the spelling Engine0Root and
    // its place in the section.
    doc.SetValue("HKLM\\Software\\Korvane\\Tarrowind", "engine0root", Value::String("/srv/tw/"));
    // Server already exists through Server\Threading, so only Trace gets a section and no header
    // for Server appears in the output.
    doc.CreateKey("HKLM\\Software\\Korvane\\Tarrowind\\Server\\Trace");
    doc.SetValue("HKLM\\Software\\Korvane\\Tarrowind\\Server\\Trace", "Dispatcher",
                 Value::String(""));
    doc.SetValue("HKLM\\Software\\Korvane\\Tarrowind\\Server\\Threading", "Ssh", Value::Dword(1));
    // A line break would cut a quoted value in two, so this string is written as hex(1):
    // 61,0d,0a,62 and a closing 00.
    doc.SetValue("HKLM\\Software\\Korvane\\Tarrowind\\Server\\Threading", "Multi",
                 Value::String("a\r\nb"));
    EXPECT_TRUE(doc.DeleteValue("HKLM\\Software\\Korvane\\Tarrowind", "HandWritten"));
    // New values go before the blank line that ends their section. The comment, the duplicate, the
    // continued hex lines and the unreadable Odd line must come through unchanged.
    EXPECT_EQ(doc.Serialize(),
              "REGEDIT4\n"
              "\n"
              "; edited by hand\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind]\n"
              "\"Engine0Root\"=\"/srv/tw/\"\n"
              "\"Escaped\"=\"a\\\\b \\\"q\\\"\"\n"
              "@=\"unnamed\"\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind\\Server\\Threading]\n"
              "\"Icmp\"=dword:0000000a\n"
              "\"icmp\"=dword:00000001\n"
              "\"Blob\"=hex:01,02,\\\n"
              "  03\n"
              "\"Expand\"=hex(2):25,54,4d,50,25,00\n"
              "\"Odd\"=something else\n"
              "\"Ssh\"=dword:00000001\n"
              "\"Multi\"=hex(1):61,0d,0a,62,00\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind\\Server\\Trace]\n"
              "\"Dispatcher\"=\"\"\n");
    const RegDocument again = RegDocument::Parse(doc.Serialize());
    Value v;
    ASSERT_TRUE(
        again.GetValue("HKLM\\Software\\Korvane\\Tarrowind\\Server\\Threading", "multi", v));
    EXPECT_EQ(v.AsText(), "a\r\nb");
}

TEST(RegDocument, NewStoreAndKeyDeletion) {
    RegDocument doc;
    doc.CreateKey("HKCU\\Software\\A\\B");
    // The largest DWORD shows that all eight hex digits are written, in lower case.
    doc.SetValue("HKCU\\Software\\A\\B", "n", Value::Dword(0xFFFFFFFF));
    EXPECT_EQ(doc.Serialize(),
              "REGEDIT4\n\n"
              "[HKEY_CURRENT_USER\\Software]\n\n"
              "[HKEY_CURRENT_USER\\Software\\A]\n\n"
              "[HKEY_CURRENT_USER\\Software\\A\\B]\n"
              "\"n\"=dword:ffffffff\n");
    // Deleting A takes B with it, while Software stays because CreateKey gave it a section of its
    // own.
    EXPECT_TRUE(doc.DeleteKey("HKCU\\Software\\a"));
    EXPECT_FALSE(doc.HasKey("HKCU\\Software\\A\\B"));
    EXPECT_TRUE(doc.HasKey("HKCU\\Software"));
}

// A hex value whose last line still ends in a continuation backslash (a hand edit or a cut
// export): what follows it is a value or key of its own, and a value set after it reads back.
TEST(RegDocument, DanglingContinuationEndsAtTheNextEntry) {
    struct Case {
        const char* behaviour;
        const char* text;
    };
    const Case cases[] = {
        {"last line of the file", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"Blob\"=hex:01,02,\\\n"},
        {"before a value",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"Blob\"=hex:01,02,\\\n\"Next\"=\"n\"\n"},
        {"before a key",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"Blob\"=hex:01,02,\\\n[HKEY_LOCAL_MACHINE\\K2]"
         "\n\"Next\"=\"n\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        RegDocument doc = RegDocument::Parse(c.text);
        Value v;
        ASSERT_TRUE(doc.GetValue("HKLM\\K", "Blob", v));
        EXPECT_EQ(v.data, "\x01\x02");
        // Next belongs to K2 when the text has that header, otherwise to K; the first case has no
        // Next at all.
        if (std::string(c.text).find("Next") != std::string::npos) {
            const char* key =
                std::string(c.text).find("K2") != std::string::npos ? "HKLM\\K2" : "HKLM\\K";
            ASSERT_TRUE(doc.GetValue(key, "Next", v));
            EXPECT_EQ(v.AsText(), "n");
        }
        // The first round adds the value and the second replaces it, with a write and a parse
        // after each. If the added line were taken as a continuation of Blob, the lookup would
        // fail or the second round would leave a duplicate.
        for (int round = 0; round < 2; ++round) {
            doc.SetValue("HKLM\\K", "Added", Value::String(round ? "second" : "first"));
            doc = RegDocument::Parse(doc.Serialize());
            ASSERT_TRUE(doc.GetValue("HKLM\\K", "Added", v));
            EXPECT_EQ(v.AsText(), round ? "second" : "first");
        }
        const std::string text = doc.Serialize();
        // The first and the last match are at the same position only when the name occurs once.
        EXPECT_EQ(text.find("\"Added\""), text.rfind("\"Added\"")) << text;  // no duplicate
        ASSERT_TRUE(doc.GetValue("HKLM\\K", "Blob", v));
        EXPECT_EQ(v.data, "\x01\x02");
    }
}

TEST(RegDocument, ValueConversions) {
    uint32_t n = 0;
    EXPECT_TRUE(Value::String(" 42 ").AsDword(n));
    EXPECT_EQ(n, 42u);
    // A negative number wraps to its 32-bit pattern, so -1 gives 0xFFFFFFFF.
    EXPECT_TRUE(Value::String("-1").AsDword(n));
    EXPECT_EQ(n, 0xFFFFFFFFu);
    // Trailing letters make the whole text no number; it is not read as 12.
    EXPECT_FALSE(Value::String("12abc").AsDword(n));
    EXPECT_FALSE(Value::String("").AsDword(n));
    EXPECT_EQ(Value::Dword(7).AsText(), "7");
    EXPECT_EQ(NormalizeKeyPath("hklm\\\\Software\\"), "HKEY_LOCAL_MACHINE\\Software");
    EXPECT_EQ(NormalizeKeyPath("HKEY_NOWHERE\\x"), "");
}

}  // namespace
