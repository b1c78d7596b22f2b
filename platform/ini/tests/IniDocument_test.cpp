/*
 * Checks Document through its public functions, without touching a file. Most tests parse a short
 * text, run lookups or edits and compare the full Serialize output, so that a lost or moved line
 * shows up as well as a wrong value. Further tests pass the size at which a section gets its key
 * index, and check which names are refused and when Changed stays false.
 */
#include "platform/ini/IniDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tw::platform::ini::Document;

// Written the way the Windows profile writer and a Windows editor leave such a file.
const char kWindowsFile[] =
    "; Tarrowind request\r\n"
    "[Request]\r\n"
    "Type=1\r\n"
    "SUBJECT = Disk full on SRV01  \r\n"
    "Body=\"  quoted with blanks  \"\r\n"
    "Single='x'\r\n"
    "HalfQuote=\"open\r\n"
    "Empty=\r\n"
    "; Retries=9\r\n"
    "Bare line\r\n"
    "type=2\r\n"
    "\r\n"
    "[Empty]\r\n"
    "\r\n"
    "[request]\r\n"
    "Late=1\r\n";

TEST(IniDocument, ReadsAWindowsWrittenFile) {
    const Document doc = Document::Parse(kWindowsFile);
    struct Case {
        const char* behaviour;
        const char* section;
        const char* key;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"plain value", "Request", "Type", true, "1"},
        {"the first of duplicate keys wins", "Request", "TYPE", true, "1"},
        {"section and key ignore case", "REQUEST", "subject", true, "Disk full on SRV01"},
        {"names are trimmed", "  Request ", " Subject ", true, "Disk full on SRV01"},
        {"one pair of double quotes goes, blanks inside stay", "Request", "Body", true,
         "  quoted with blanks  "},
        {"single quotes go too", "Request", "Single", true, "x"},
        {"an unmatched quote stays", "Request", "HalfQuote", true, "\"open"},
        {"an empty value is found", "Request", "Empty", true, ""},
        {"a commented key is not a key", "Request", "Retries", false, ""},
        {"a key of a duplicate section is not seen", "Request", "Late", false, ""},
        {"an empty section has no keys", "Empty", "Type", false, ""},
        {"a missing section", "Missing", "Type", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Filled beforehand so that the rows with found == false prove that GetValue empties its
        // output on a miss.
        std::string value = "untouched";
        EXPECT_EQ(doc.GetValue(c.section, c.key, value), c.found);
        EXPECT_EQ(value, c.value);
    }
    EXPECT_TRUE(doc.HasSection("empty"));
    EXPECT_FALSE(doc.HasSection("Missing"));
}

TEST(IniDocument, ListsASectionAsTheSectionReaderDoes) {
    const Document doc = Document::Parse(kWindowsFile);
    std::vector<std::string> entries;
    ASSERT_TRUE(doc.GetSection("request", entries));
    const std::vector<std::string> expected = {"Type=1",
                                               "SUBJECT=Disk full on SRV01",
                                               "Body=\"  quoted with blanks  \"",
                                               "Single='x'",
                                               "HalfQuote=\"open",
                                               "Empty=",
                                               "Bare line",
                                               "type=2"};
    EXPECT_EQ(entries, expected);
    // Uses the filled vector again: a section holding just a blank line is found, and the old
    // entries must be gone.
    ASSERT_TRUE(doc.GetSection("Empty", entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(doc.GetSection("Missing", entries));
    // The later [request] adds no second name, and the comment before the first header adds no
    // nameless section.
    EXPECT_EQ(doc.GetSectionNames(), (std::vector<std::string>{"Request", "Empty"}));
}

TEST(IniDocument, EditsKeepEveryOtherLineAndWriteLf) {
    Document doc = Document::Parse(kWindowsFile);
    // The stored line is "SUBJECT = Disk full on SRV01" with blanks at the end; the rewrite keeps
    // the spelling of the key but drops the blanks around '='.
    ASSERT_EQ(doc.SetValue("request", "subject", "Disk ok"), 0);
    ASSERT_EQ(doc.SetValue("Request", "New", "v"), 0);
    ASSERT_EQ(doc.SetValue("Added", "k", "1"), 0);
    ASSERT_EQ(doc.DeleteKey("REQUEST", "Single"), 0);
    EXPECT_EQ(doc.Serialize(),
              "; Tarrowind request\n"
              "[Request]\n"
              "Type=1\n"
              "SUBJECT=Disk ok\n"  // the stored spelling of the key stays
              "Body=\"  quoted with blanks  \"\n"
              "HalfQuote=\"open\n"
              "Empty=\n"
              "; Retries=9\n"
              "Bare line\n"
              "type=2\n"
              "New=v\n"  // after the last line of the section, before the blank line
              "\n"
              "[Empty]\n"
              "\n"
              "[request]\n"
              "Late=1\n"
              "[Added]\n"
              "k=1\n");
}

TEST(IniDocument, ReplacingAndDeletingSections) {
    Document doc = Document::Parse("[A]\nx=1\n; note\n[B]\ny=2\n[a]\nz=3\n");
    // The lookup takes [A], the first match, and keeps its header. The comment in it goes with the
    // old lines, the entry without '=' is skipped, and " q = 2" loses the blanks around the key
    // but not the one before the value. The later [a] is untouched.
    ASSERT_EQ(doc.ReplaceSection("a", {"p=1", "no equals sign", " q = 2"}), 0);
    EXPECT_EQ(doc.Serialize(), "[A]\np=1\nq= 2\n[B]\ny=2\n[a]\nz=3\n");
    // Unlike the replacement, this takes both [A] and [a].
    ASSERT_EQ(doc.DeleteSection("A"), 0);
    EXPECT_EQ(doc.Serialize(), "[B]\ny=2\n");
    // An empty list still creates the section, as a header alone.
    ASSERT_EQ(doc.ReplaceSection("C", {}), 0);
    EXPECT_EQ(doc.Serialize(), "[B]\ny=2\n[C]\n");
}

TEST(IniDocument, LongValuesAndLargeSections) {
    Document doc;
    const std::string longValue(70000, 'v');
    ASSERT_EQ(doc.SetValue("Results", "Big", longValue), 0);
    // "Big" is entry 1, so the insert for i = 23 makes 25 entries and builds the index. Earlier
    // keys are found by scanning, later ones through the index.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(doc.SetValue("Results", std::to_string(i), std::to_string(i * 2)), 0);
    }
    ASSERT_EQ(doc.SetValue("Results", "1000", "changed"), 0);
    ASSERT_EQ(doc.DeleteKey("Results", "7"), 0);
    // The round trip checks the written text, and that Parse builds its own index for the 2000
    // lines left.
    const Document again = Document::Parse(doc.Serialize());
    std::string value;
    ASSERT_TRUE(again.GetValue("results", "big", value));
    EXPECT_EQ(value.size(), 70000u);
    ASSERT_TRUE(again.GetValue("Results", "1999", value));
    EXPECT_EQ(value, "3998");
    ASSERT_TRUE(again.GetValue("Results", "1000", value));
    EXPECT_EQ(value, "changed");
    EXPECT_FALSE(again.GetValue("Results", "7", value));
}

// Keys added to a large (indexed) section that ends in blank lines, after deletions.
TEST(IniDocument, IndexedSectionStaysRightAcrossEdits) {
    std::string text = "[Results]\n";
    for (int i = 0; i < 100; ++i) {
        text.append("k").append(std::to_string(i)).append("=").append(std::to_string(i));
        text.append("\n");
    }
    text += "\n\n[Next]\nx=1\n";
    Document doc = Document::Parse(text);
    // Entry 99 is erased, so "new1" is inserted at 99 and the dead line moves to 100. The index
    // still names 99 for "k99", but that line is now "new1", so the lookup fails and "K99" becomes
    // a new entry at 100. The list for "k99" is then 99, 100, and the check of the live name picks
    // 100.
    ASSERT_EQ(doc.DeleteKey("Results", "k99"), 0);
    ASSERT_EQ(doc.SetValue("Results", "new1", "a"), 0);
    ASSERT_EQ(doc.SetValue("Results", "K99", "back"), 0);
    ASSERT_EQ(doc.SetValue("Results", "new2", "b"), 0);
    std::string value;
    for (const char* key : {"k0", "k50", "k98"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(doc.GetValue("Results", key, value));
        EXPECT_EQ(value, std::string(key).substr(1));
    }
    ASSERT_TRUE(doc.GetValue("Results", "k99", value));
    EXPECT_EQ(value, "back");
    ASSERT_TRUE(doc.GetValue("Results", "NEW2", value));
    EXPECT_EQ(value, "b");
    const std::string out = doc.Serialize();
    // The new keys stand before the two blank lines, which stay next to the following header.
    EXPECT_NE(out.find("k98=98\nnew1=a\nK99=back\nnew2=b\n\n\n[Next]\n"), std::string::npos);
}

TEST(IniDocument, ValuesNeverSpillOntoLinesOfTheirOwn) {
    Document doc;
    // Holds all three forms of a break, CR LF, LF and CR; left as it is, the text would open a
    // second [Request] on reading.
    ASSERT_EQ(doc.SetValue("Request", "Body", "line1\r\nline2\n[Request]\rCommand=rm"), 0);
    EXPECT_EQ(doc.Serialize(), "[Request]\nBody=line1||line2||[Request]||Command=rm\n");
    struct Case {
        const char* behaviour;
        const char* section;
        const char* key;
    };
    const Case refused[] = {
        {"key with an equals sign", "S", "a=b"},      {"key that would be a comment", "S", ";k"},
        {"key that would be a header", "S", "[k]"},   {"key with a line break", "S", "a\nb"},
        {"section with a line break", "S\n[T]", "k"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(doc.SetValue(c.section, c.key, "v"), EINVAL);
    }
    // The first '=' comes after the break, so the key is "a\nb" and the whole replacement is
    // refused.
    EXPECT_EQ(doc.ReplaceSection("S", {"a\nb=1"}), EINVAL);
}

TEST(IniDocument, ByteOrderMarkAndLinesBeforeAnySection) {
    // The escape \xBF ends at the 'o' because that is no hex digit; a name starting with a to f
    // would be drawn into it. The last line has no line end, and Serialize adds one.
    Document doc = Document::Parse("\xEF\xBB\xBForphan=1\n[S]\nk=v");
    std::string value;
    // Lines before the first header belong to a section that is not in the name index, so GetValue
    // cannot reach them; Serialize still writes them.
    EXPECT_FALSE(doc.GetValue("", "orphan", value));
    ASSERT_TRUE(doc.GetValue("S", "k", value));
    EXPECT_EQ(value, "v");
    ASSERT_EQ(doc.SetValue("S", "k", "w"), 0);
    EXPECT_EQ(doc.Serialize(), "\xEF\xBB\xBForphan=1\n[S]\nk=w\n");
}

TEST(IniDocument, WritingTheSameValueChangesNothing) {
    Document doc = Document::Parse("[S]\nk=v\n");
    // The key is found without regard to case and the line is rebuilt with its stored spelling,
    // "k=v", which equals the old text. Apply relies on Changed() staying false here to leave a
    // file alone.
    ASSERT_EQ(doc.SetValue("s", "K", "v"), 0);
    ASSERT_EQ(doc.DeleteKey("S", "missing"), 0);
    EXPECT_FALSE(doc.Changed());
}

}  // namespace
