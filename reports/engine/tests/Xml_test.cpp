/*
 * Runs CXml against small files written to a temporary folder, covering node selection, child
 * walks, load errors and stylesheet transforms. The fixture is built anew for each test, so no
 * document or current node carries over. Within a test the order of calls matters: Load supplies
 * the document, Select sets the current node, and the walks go on from there.
 */
#include "reports/engine/Xml.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempFolder.h"

namespace {

class XmlReader : public ::testing::Test {
protected:
    // Returns the full path, so a call can sit inside Load; the temporary string lives until that
    // whole statement ends.
    std::string Write(const std::string& name, const std::string& text) {
        tw::test::WriteAll(m_folder / name, text);
        return m_folder / name;
    }
    tw::test::TempFolder m_folder{"cxml"};
    CXml m_xml;
};

TEST_F(XmlReader, ChildWalksAndTheirEnds) {
    ASSERT_EQ(1, m_xml.Load(Write("a.xml",
                                  "<settings><mail><to>a</to><cc>c</cc><to>b</to>"
                                  "</mail><list><x>1</x><x>2</x></list></settings>")
                                .c_str()));
    ASSERT_EQ(1, m_xml.Select("//settings/list"));
    CKvcString text;
    m_xml.GetFirstText(text);
    EXPECT_EQ("1", text.str());
    m_xml.GetNextText(text);
    EXPECT_EQ("2", text.str());
    // Stepping past the last child empties the text instead of leaving "2" in it.
    m_xml.GetNextText(text);
    EXPECT_EQ("", text.str());
    m_xml.GetNextText(text);
    EXPECT_EQ("", text.str()) << "the end does not move";

    ASSERT_EQ(1, m_xml.Select("//settings/mail"));
    m_xml.SelectFirstChild("to", text);
    EXPECT_EQ("a", text.str());
    // Takes no name: the search for "to" goes on and passes over the "cc" between "a" and "b".
    m_xml.SelectNextChild(text);
    EXPECT_EQ("b", text.str());
    // The current node is now the second "to": a new child search looks below it.
    m_xml.SelectFirstChild("cc", text);
    EXPECT_EQ("", text.str());
    EXPECT_EQ(0, m_xml.Select("//settings/none"));
}

TEST_F(XmlReader, AFileThatIsNotWellFormedNamesItsLine) {
    const std::string path = Write("bad.xml", "<settings>\n<report>\n</settings>");
    EXPECT_EQ(0, m_xml.Load(path.c_str()));
    const std::string error = m_xml.GetLastError().str();
    EXPECT_EQ(0u, error.find("error #0x0000004D: [")) << error;
    EXPECT_NE(std::string::npos, error.find("], description: [" + path + ":3]")) << error;
}

TEST_F(XmlReader, TransformDeclaresUtf8AndAFailureLeavesNoFile) {
    ASSERT_EQ(1, m_xml.Load(Write("in.xml", "<monitor><id>7</id></monitor>").c_str()));
    const std::string sheet =
        Write("sheet.xsl",
              "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
              "<xsl:output method=\"html\"/><xsl:template match=\"/\"><html><head><meta "
              "http-equiv=\"Content-Type\" content=\"text/html; Charset=utf-16\"/></head><body>"
              "<xsl:value-of select=\"//id\"/></body></html></xsl:template></xsl:stylesheet>");
    const std::string out = m_folder / "out.htm";
    ASSERT_EQ(1, m_xml.Transform(sheet.c_str(), out.c_str())) << m_xml.GetLastError().c_str();
    const std::string html = tw::test::ReadAll(out);
    EXPECT_NE(std::string::npos, html.find("charset=UTF-8")) << html;
    // The sheet's own meta ends in utf-16 and a quote, so this match would reveal it surviving
    // beside the UTF-8 one.
    EXPECT_EQ(std::string::npos, html.find("16\"")) << html;
    EXPECT_NE(std::string::npos, html.find("<body>7</body>"));

    const std::string broken = Write("broken.xsl", "<xsl:stylesheet");
    EXPECT_EQ(0, m_xml.Transform(broken.c_str(), out.c_str()));
    // The earlier transform wrote this same path, so the failed one must also remove the old
    // result.
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
