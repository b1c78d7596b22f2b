/*
 * Parses small XML texts and files with XmlDocument and compares the nodes, attributes and errors
 * that come back with what each test expects. Whole trees are compared through Flatten, which
 * turns the nodes into a list of short strings, so that one comparison covers kind, name, text and
 * order. Tests that need a file take the TempFolder fixture, which makes a folder for the test and
 * removes it afterwards. The failure tests also look at the state of the document after the call,
 * since a failed parse must leave neither a tree nor an unexplained error.
 */
#include "platform/xml/XmlDocument.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tw::platform {
namespace {

// Every node below the document element as "kind:name=text", depth first.
void Flatten(XmlNode node, std::vector<std::string>& out) {
    // The loop takes the siblings and the recursion the children, so the call stack grows with
    // nesting depth only. A null node ends the loop, which makes the call for a leaf return at
    // once.
    for (; node; node = node.NextSibling()) {
        switch (node.Kind()) {
            case XmlNodeKind::Element:
                out.push_back("E:" + node.Name());
                break;
            case XmlNodeKind::Text:
                out.push_back("T:" + node.Text());
                break;
            case XmlNodeKind::CData:
                out.push_back("C:" + node.Text());
                break;
            case XmlNodeKind::Comment:
                out.push_back("#:" + node.Text());
                break;
            case XmlNodeKind::Other:
                out.push_back("O");
                break;
        }
        Flatten(node.FirstChild(), out);
    }
}

// Starts at the children of the document element, which is itself not listed: "<a><b/></a>" gives
// just "E:b". Attributes are not listed either.
std::vector<std::string> Flatten(const XmlDocument& doc) {
    std::vector<std::string> out;
    Flatten(doc.Root().FirstChild(), out);
    return out;
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp replaces the six X in place, hence the writable string; afterwards pattern holds
        // the real name.
        std::string pattern =
            std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/tw_xml_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        // The error_code overload does not throw on a file system error, so a failed clean-up does
        // not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Write(const std::string& name, const std::string& content) {
        std::string path = m_dir + "/" + name;
        // The temporary stream is closed at the end of the statement, so the content is on file
        // before the path is returned for parsing. An older file of that name is replaced.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string m_dir;
};

TEST(XmlDocumentTest, NodesInDocumentOrderWithoutIndentation) {
    XmlDocument doc;
    ASSERT_EQ(doc.ParseText("<?xml version=\"1.0\"?>\n"
                            "<root>\n"
                            "  <!-- probes -->\n"
                            "  <sensor id=\"1\">\n"
                            "    <name>Temp &amp; Hum</name>\n"
                            "    <value><![CDATA[<23.5>]]></value>\n"
                            "  </sensor>\n"
                            "  <keep xml:space=\"preserve\">  </keep>\n"
                            "  <empty>   </empty>\n"
                            "</root>\n"),
              0);
    EXPECT_EQ(doc.Root().Name(), "root");
    // The indentation and the three blanks in <empty> give no text node, while
    // xml:space="preserve" keeps the two blanks in <keep>. CDATA stays a kind of its own, with its
    // angle brackets as plain characters.
    std::vector<std::string> expected = {"#: probes ",   "E:sensor", "E:name",
                                         "T:Temp & Hum", "E:value",  "C:<23.5>",
                                         "E:keep",       "T:  ",     "E:empty"};
    EXPECT_EQ(Flatten(doc), expected);
    EXPECT_EQ(doc.ErrorCode(), 0);
}

TEST(XmlDocumentTest, AttributesInOrderWithNamespacesAndEntities) {
    XmlDocument doc;
    ASSERT_EQ(
        doc.ParseText("<r xmlns:p=\"urn:p\"><p:item ID=\"7\" p:kind=\"a&lt;b\" id=\"x\"/></r>"), 0);
    XmlNode root = doc.Root();
    auto rootAttributes = root.Attributes();
    ASSERT_EQ(rootAttributes.size(), 1u);
    // A namespace declaration is listed like an attribute, under its prefixed name.
    EXPECT_EQ(rootAttributes[0].first, "xmlns:p");
    EXPECT_EQ(rootAttributes[0].second, "urn:p");

    XmlNode item = root.FirstChild();
    EXPECT_EQ(item.Name(), "p:item");
    auto attributes = item.Attributes();
    ASSERT_EQ(attributes.size(), 3u);
    // "ID" and "id" differ only in case and must stay two attributes, in the order written.
    EXPECT_EQ(attributes[0], (std::pair<std::string, std::string>{"ID", "7"}));
    EXPECT_EQ(attributes[1], (std::pair<std::string, std::string>{"p:kind", "a<b"}));
    EXPECT_EQ(attributes[2], (std::pair<std::string, std::string>{"id", "x"}));
    std::string value;
    EXPECT_TRUE(item.GetAttribute("id", value));
    EXPECT_EQ(value, "x");
    EXPECT_FALSE(item.GetAttribute("missing", value));
    // value still held "x" from the look-up before, so this shows that a failed look-up empties
    // it.
    EXPECT_EQ(value, "");
    EXPECT_EQ(item.Parent().Name(), "r");
}

TEST(XmlDocumentTest, FailuresLeaveNoDocumentAndSayWhy) {
    struct Case {
        const char* behaviour;
        const char* text;
    } cases[] = {
        {"unclosed element", "<a><b></a>"},
        {"empty text", ""},
        {"only a declaration", "<?xml version=\"1.0\"?>"},
        {"text after the document element", "<a/>junk"},
        {"two document elements", "<a/><b/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        XmlDocument doc;
        // A good parse comes first, so that the failing one has a document to drop: IsLoaded()
        // must turn false, not just stay false.
        ASSERT_EQ(doc.ParseText("<ok/>"), 0);
        EXPECT_EQ(doc.ParseText(c.text), -1);
        EXPECT_FALSE(doc.IsLoaded());
        EXPECT_FALSE(doc.Root());
        EXPECT_NE(doc.ErrorCode(), 0);
        EXPECT_FALSE(doc.ErrorText().empty());
    }
}

TEST(XmlDocumentTest, ErrorTextNamesTheLine) {
    XmlDocument doc;
    EXPECT_EQ(doc.ParseText("<a>\n<b>\n</a>"), -1);
    // rfind with position 0 matches only at the start, so this asks for a prefix. The mismatch
    // shows at "</a>", which stands on the third line.
    EXPECT_EQ(doc.ErrorText().rfind("line 3: ", 0), 0u) << doc.ErrorText();
}

TEST(XmlDocumentTest, DecodedTextIgnoresItsDeclaredEncoding) {
    // "°C" as UTF-8 in a text that claims ISO-8859-1 stays "°C".
    XmlDocument doc;
    // The literal is split before "C" because C is a hex digit and would otherwise be read as part
    // of the escape \xB0.
    ASSERT_EQ(doc.ParseText("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
                            "<u>\xC2\xB0"
                            "C</u>"),
              0);
    EXPECT_EQ(doc.Root().Text(),
              "\xC2\xB0"
              "C");
    EXPECT_EQ(doc.ParseText("\xEF\xBB\xBF<u>x</u>"), 0) << "a byte-order mark is accepted";
    EXPECT_EQ(doc.Root().Text(), "x");
}

TEST_F(TempFolder, FileHonoursItsDeclaredEncoding) {
    // Here the degree sign is the single byte B0, which ISO-8859-1 defines and UTF-8 does not
    // allow alone. It must come back as the two bytes C2 B0.
    std::string path = Write("latin1.xml",
                             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><u>\xB0"
                             "C</u>");
    XmlDocument doc;
    ASSERT_EQ(doc.ParseFile(path), 0) << doc.ErrorText();
    EXPECT_EQ(doc.Root().Text(),
              "\xC2\xB0"
              "C");
    EXPECT_EQ(doc.ParseFile(m_dir + "/missing.xml"), -1);
    EXPECT_FALSE(doc.ErrorText().empty());
}

TEST_F(TempFolder, ExternalEntitiesAreNeverRead) {
    const std::string secret = "TOPSECRET-4711";
    std::string secretPath = Write("secret.txt", secret);
    // This file declares the entity leak itself, so a parser that loaded it would put the marker
    // text wherever &leak; stands.
    std::string declPath = Write("secret.ent", "<!ENTITY leak \"" + secret + "\">");
    struct Case {
        const char* behaviour;
        std::string text;
    } cases[] = {
        {"general entity in content",
         "<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file://" + secretPath + "\">]><r>a&xxe;b</r>"},
        {"parameter entity in the internal subset",
         "<!DOCTYPE r [<!ENTITY % pe SYSTEM \"file://" + declPath + "\"> %pe;]><r>&leak;</r>"},
        {"external DTD", "<!DOCTYPE r SYSTEM \"file://" + declPath + "\"><r>&leak;</r>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        for (int fromFile = 0; fromFile < 2; ++fromFile) {
            SCOPED_TRACE(fromFile ? "from a file" : "from a text");
            XmlDocument doc;
            int result = fromFile ? doc.ParseFile(Write("doc.xml", c.text)) : doc.ParseText(c.text);
            EXPECT_EQ(doc.ErrorText().find(secret), std::string::npos);
            // Refusing the document and accepting it without the entity are both fine; what counts
            // is that the marker shows up nowhere, the error text checked above included.
            if (result != 0) continue;
            EXPECT_EQ(doc.Root().Text().find(secret), std::string::npos) << doc.Root().Text();
            for (const std::string& node : Flatten(doc))
                EXPECT_EQ(node.find(secret), std::string::npos) << node;
        }
    }
}

TEST(XmlDocumentTest, ExcessiveNestingFailsCleanly) {
    std::string text;
    // The tags are balanced, so the depth of 5000 is the only thing the parser can object to.
    for (int i = 0; i < 5000; ++i) text += "<a>";
    for (int i = 0; i < 5000; ++i) text += "</a>";
    XmlDocument doc;
    EXPECT_EQ(doc.ParseText(text), -1);
    EXPECT_FALSE(doc.IsLoaded());
}

TEST(XmlDocumentTest, NullViewsAnswerEmpty) {
    // A default-made node stands for "nothing there". Callers such as Flatten rely on its answers
    // being empty instead of testing before each step.
    XmlNode none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Kind(), XmlNodeKind::Other);
    EXPECT_EQ(none.Name(), "");
    EXPECT_EQ(none.Text(), "");
    EXPECT_FALSE(none.FirstChild());
    EXPECT_FALSE(none.NextSibling());
    EXPECT_TRUE(none.Attributes().empty());
    XmlDocument empty;
    EXPECT_FALSE(empty.Root());
}

}  // namespace
}  // namespace tw::platform
