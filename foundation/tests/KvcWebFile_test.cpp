/*
 * Checks the XML and HTML writers by writing into a temporary folder and comparing the resulting
 * bytes as a whole. A typical test runs Create, some writes and Close before it reads the file,
 * since text may still sit in a buffer until Close. Writes without an open file are ignored, and
 * lost output is reported by Close. Text is expected as UTF-8 whether it came in as UTF-8 or as
 * Windows-1252.
 */
#include "foundation/KvcWebFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class WebFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/tw_webfile_XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // memory, and pattern holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_out = m_dir + "/out.xml";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Write(const std::string& name, const std::string& content) {
        std::string path = m_dir + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out. Binary mode keeps \r\n as given.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string m_dir;
    std::string m_out;
};

TEST_F(WebFileTest, NestedElementsAreIndentedAndEscaped) {
    CKvcXmlFile file("test");
    ASSERT_EQ(file.Create(m_out.c_str()), 0);
    file.OpenTag("Checks");
    file.WriteElement("Name", "a<b");
    file.OpenTag("check");
    file.WriteElementLong("id", -42);
    file.WriteElementLong("max", LONG_MAX);
    // An ampersand that already begins an entity is left alone: "c&amp;d" stays as it is, while
    // the one in "R&D" is escaped.
    file.WriteElement("note", "\"R&D\" & c&amp;d");
    file.WriteElement("empty", nullptr);
    file.CloseTag("check");
    file.CloseTag("Checks");
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(Read(m_out),
              "<Checks>\n"
              "  <Name>a&lt;b</Name>\n"
              "  <check>\n"
              "    <id>-42</id>\n"
              "    <max>9223372036854775807</max>\n"
              "    <note>&quot;R&amp;D&quot; &amp; c&amp;d</note>\n"
              "    <empty></empty>\n"
              "  </check>\n"
              "</Checks>\n");
}

// Each open tag adds two blanks, so two levels give four. The level stops at zero; if it went
// negative, an extra CloseTag would upset the indentation of later lines.
TEST_F(WebFileTest, IndentFollowsTheLevel) {
    CKvcXmlFile file;
    ASSERT_EQ(file.Create(m_out.c_str()), 0);
    CKvcString indent;
    EXPECT_EQ(file.GetIndent(indent), "");
    file.OpenTag("a");
    file.OpenTag("b");
    EXPECT_EQ(file.GetIndent(indent), "    ");
    file.CloseTag("b");
    file.CloseTag("a");
    file.CloseTag("extra");  // unbalanced: stays at the margin
    EXPECT_EQ(file.GetIndent(indent), "");
}

TEST_F(WebFileTest, TextIsWrittenAsUtf8WithoutByteOrderMark) {
    // Valid UTF-8 sequences pass unchanged, and a byte that is not part of one is read as
    // Windows-1252. In "a\xE2\x82" the sequence lacks its third byte, so E2 becomes U+00E2 and 82
    // becomes U+201A, written as C3 A2 and E2 80 9A.
    struct Case {
        const char* behaviour;
        std::string text;
        std::string bytes;
    } cases[] = {
        {"e acute in UTF-8 stays", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"e acute as a Windows-1252 byte", "caf\xE9", "caf\xC3\xA9"},
        {"euro sign in UTF-8 stays", "5 \xE2\x82\xAC", "5 \xE2\x82\xAC"},
        {"euro sign as a Windows-1252 byte", "5 \x80", "5 \xE2\x82\xAC"},
        {"a character beyond 16 bits stays one sequence", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"an unassigned Windows-1252 byte", "\x81", "\xC2\x81"},
        {"a cut sequence at the end", "a\xE2\x82", "a\xC3\xA2\xE2\x80\x9A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcXmlFile file;
        ASSERT_EQ(file.Create(m_out.c_str()), 0);
        file.WriteElement("v", c.text.c_str());
        file.Close();
        EXPECT_EQ(Read(m_out), "<v>" + c.bytes + "</v>\n");
    }
}

TEST_F(WebFileTest, KvcWriteUtf8WritesOnlyTheGivenLength) {
    FILE* stream = std::fopen(m_out.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    // The length counts bytes, not characters: 2 covers just the two bytes of the accented e.
    KvcWriteUtf8("\xC3\xA9tendu", 2, stream);
    KvcWriteUtf8("ignored", 0, stream);
    KvcWriteUtf8("ignored", -1, stream);
    KvcWriteUtf8(nullptr, 4, stream);
    KvcWriteUtf8("x", 1, nullptr);
    std::fclose(stream);
    EXPECT_EQ(Read(m_out), "\xC3\xA9");
}

TEST_F(WebFileTest, ControlCharactersCannotBreakTheXml) {
    CKvcXmlFile file;
    ASSERT_EQ(file.Create(m_out.c_str()), 0);
    // Below U+0020, XML 1.0 allows only tab, line feed and carriage return, so a parser would
    // reject the file for the bytes 1B and 01. Both are replaced with U+FFFD, which is EF BF BD in
    // UTF-8.
    file.WriteElement("data", "a\x1b[0m\tb\r\nc\x01");
    file.Close();
    EXPECT_EQ(Read(m_out), "<data>a\xEF\xBF\xBD[0m\tb\r\nc\xEF\xBF\xBD</data>\n");
}

TEST_F(WebFileTest, HeaderWithAndWithoutStylesheet) {
    struct Case {
        const char* behaviour;
        const char* href;
        std::string bytes;
    } cases[] = {
        {"empty href: declaration only", "", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
        {"null href: declaration only", nullptr, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
        {"href: stylesheet line follows", "stylesheets\\view.xsl",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<?xml-stylesheet type=\"text/xsl\" href=\"stylesheets\\view.xsl\"?>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcWebFile file;
        ASSERT_EQ(file.Create(m_out.c_str()), 0);
        file.WriteHeader(c.href);
        file.Close();
        EXPECT_EQ(Read(m_out), c.bytes);
    }
}

TEST_F(WebFileTest, NothingIsWrittenWithoutAnOpenFile) {
    CKvcXmlFile xml;
    xml.OpenTag("a");  // no file yet
    ASSERT_EQ(xml.Create(m_out.c_str()), 0);
    // This tag is expected at the margin, so the OpenTag made before Create must not count as a
    // level.
    xml.OpenTag("b");
    EXPECT_EQ(xml.Close(), 0);
    EXPECT_EQ(xml.Close(), 0) << "closing twice is harmless";
    xml.WriteHeader("x.xsl");
    xml.WriteElement("c", "d");
    xml.CloseTag("b");
    EXPECT_EQ(Read(m_out), "<b>\n");

    CKvcHtmlFile html;
    html.Printf("%s", "lost");
    EXPECT_FALSE(html.IsOpen());
}

TEST_F(WebFileTest, CreateTruncatesAndReportsFailure) {
    // The old text is longer than "old" alone needs to be, so that its tail would show if Create
    // did not truncate the file.
    Write("out.xml", "old content that is longer");
    CKvcWebFile file;
    ASSERT_EQ(file.Create(m_out.c_str()), 0);
    file.WriteHeader("");
    EXPECT_EQ(file.Create((m_dir + "/missing/x.xml").c_str()), -1);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Create(""), -1);
    EXPECT_EQ(Read(m_out), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")
        << "a failed Create closed the previous file with its text";
}

TEST_F(WebFileTest, CloseReportsALostWrite) {
    // On Linux a write to /dev/full fails for lack of space; systems without that device skip the
    // test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    CKvcHtmlFile file;
    ASSERT_EQ(file.Create("/dev/full"), 0);
    // Part of a text this long may be written out before Close is called, and the error must still
    // reach the result of Close.
    file.Printf("%s", std::string(70000, 'x').c_str());
    EXPECT_EQ(file.Close(), -1);
}

TEST_F(WebFileTest, PrintfWritesPercentAndLongTexts) {
    const std::string longText(3 * CKvcHtmlFile::kBufferSize, 'y');
    // The two lengths test both sides of the buffer limit: kBufferSize - 1 characters just fit
    // together with the NUL, and three times kBufferSize must still come out uncut.
    const std::string edge(CKvcHtmlFile::kBufferSize - 1, 'z');  // the buffer and its NUL
    CKvcHtmlFile file;
    ASSERT_EQ(file.Create(m_out.c_str()), 0);
    file.Printf("width=100%%\n");
    file.Printf("<td>%s</td><td>%d</td>\n", "caf\xE9", 7);
    file.Printf("%s|\n", longText.c_str());
    file.Printf("%s", edge.c_str());
    file.Printf("%s", "");
    file.Close();
    EXPECT_EQ(Read(m_out),
              "width=100%\n<td>caf\xC3\xA9</td><td>7</td>\n" + longText + "|\n" + edge);
}

TEST_F(WebFileTest, AppendFileCopiesTemplatesUnchanged) {
    // The template is data, not a format: "%s %d %n" has to come out literally, since a
    // printf-style call would look for arguments that do not exist. Line ends become \n, a
    // Windows-1252 byte becomes UTF-8, and a last line without a line end gets none added.
    const std::string longLine(10000, 'w');
    std::string path = Write("top.htm",
                             "<table width=\"100%\">\r\n"
                             "<td>%s %d %n</td>\n" +
                                 longLine + "\n" +
                                 "na\xEFve\n"
                                 "last line without end");
    CKvcHtmlFile file;
    ASSERT_EQ(file.Create(m_out.c_str()), 0);
    file.Printf("<html>\n");
    EXPECT_EQ(file.AppendFile(path.c_str()), 0);
    EXPECT_EQ(file.AppendFile((m_dir + "/missing.htm").c_str()), -1);
    // On Linux fopen can open a folder for reading, and the failure then appears only at the first
    // read.
    EXPECT_EQ(file.AppendFile(m_dir.c_str()), -1) << "a folder cannot be read";
    file.Close();
    EXPECT_EQ(Read(m_out),
              "<html>\n"
              "<table width=\"100%\">\n"
              "<td>%s %d %n</td>\n" +
                  longLine + "\n" +
                  "na\xC3\xAFve\n"
                  "last line without end");
}

TEST_F(WebFileTest, MissingTemplateWritesNothing) {
    CKvcHtmlFile file;
    ASSERT_EQ(file.Create(m_out.c_str()), 0);
    EXPECT_EQ(file.AppendFile((m_dir + "/missing.htm").c_str()), -1);
    file.Close();
    EXPECT_EQ(Read(m_out), "");
}

}  // namespace
