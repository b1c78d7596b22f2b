/*
 * Checks that CKvcXmlDoc loads XML text and gathers the elements at a given path, with their
 * attributes and inner texts, into a list of records. The calls need a fixed order: Init, LoadXml,
 * then Parse with a CKvcXmlElements that carries the path and receives the result. Paths leave out
 * the document element, so "/sensor" finds a sensor directly under root. Describe flattens each
 * record into one text, which lets a test compare whole results, order included.
 */
#include "foundation/KvcXmlDoc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// An element as "path|attr=value,...|text=value,...", for comparing whole results.
std::string Describe(CKvcXmlElement& element) {
    // Both walks below use positions kept inside the element, so calling this in the middle of
    // another walk over the same element would disturb that walk.
    std::string out = element.GetPath().str() + "|";
    CKvcString name, value;
    for (int more = element.GetFirstAttribute(name, value); more;
         more = element.GetNextAttribute(name, value))
        out += name.str() + "=" + value.str() + ",";
    out += "|";
    for (CKvcXmlTextElement* text = element.GetFirst(); text; text = element.GetNext())
        out += text->Name().str() + "=" + text->Value().str() + ",";
    return out;
}

std::vector<std::string> Describe(CKvcXmlElements& elements) {
    std::vector<std::string> out;
    for (CKvcXmlElement* element = elements.GetFirst(); element; element = elements.GetNext())
        out.push_back(Describe(*element));
    return out;
}

class XmlDocTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_doc.Init(nullptr), 0); }

    // Loads the text and collects the elements at path.
    std::vector<std::string> Collect(const char* text, const char* path) {
        CKvcXmlElements elements(path);
        EXPECT_EQ(m_doc.LoadXml(text), 0) << m_doc.GetParseErrorText().c_str();
        EXPECT_EQ(m_doc.Parse(elements), 0);
        return Describe(elements);
    }

    CKvcXmlDoc m_doc{"test"};
};

constexpr char kSensors[] =
    "<?xml version=\"1.0\"?>\n"
    "<root>\n"
    "  <!-- two probes -->\n"
    "  <sensor id=\"1\" Kind=\"t\">\n"
    "    <name>Temp</name>\n"
    "    <value>21.5</value>\n"
    "  </sensor>\n"
    "  <sensor id=\"2\">\n"
    "    <name>Hum</name>\n"
    "    <value>40</value>\n"
    "  </sensor>\n"
    "</root>\n";

TEST_F(XmlDocTest, EachElementAtThePathBecomesOneRecord) {
    EXPECT_EQ(Collect(kSensors, "/sensor"),
              (std::vector<std::string>{"/sensor|id=1,Kind=t,|name=Temp,value=21.5,",
                                        "/sensor|id=2,|name=Hum,value=40,"}));
}

TEST_F(XmlDocTest, LookupsIgnoreCaseButPathsDoNot) {
    // Parse still returns 0 here, as Collect checks: a path without a match gives an empty list,
    // not an error.
    EXPECT_TRUE(Collect(kSensors, "/Sensor").empty());

    // The document loaded by Collect is still held by m_doc, so Parse can run again with another
    // list.
    CKvcXmlElements elements("/sensor");
    ASSERT_EQ(m_doc.Parse(elements), 0);
    CKvcXmlElement* first = elements.GetFirst();
    ASSERT_NE(first, nullptr);
    CKvcString value;
    EXPECT_EQ(first->GetAttribute("ID", value), 1);
    EXPECT_EQ(value, "1");
    EXPECT_EQ(first->GetAttribute("kind", value), 1);
    EXPECT_EQ(value, "t");
    EXPECT_EQ(first->GetText("NAME", value), 1);
    EXPECT_EQ(value, "Temp");
    // A lookup that finds nothing also clears the value, so "Temp" from the lookup before does not
    // survive.
    EXPECT_EQ(first->GetText("missing", value), 0);
    EXPECT_EQ(value, "");
    EXPECT_EQ(first->GetAttribute("missing", value), 0);
    EXPECT_EQ(value, "");
}

// Each text node becomes its own entry, named after the element that directly holds it. So
// "top<name>n</name>tail" inside s gives s=top, name=n, s=tail, and a comment in the middle of a
// name splits its text into two entries. Texts made up only of blanks are dropped, while " padded
// " keeps its blanks.
TEST_F(XmlDocTest, WhatIsCollectedInsideAnElement) {
    struct Case {
        const char* behaviour;
        const char* text;
        const char* path;
        std::vector<std::string> expected;
    } cases[] = {
        {"texts at two levels, named by their direct parents",
         "<r><s>top<name>n</name>tail</s></r>",
         "/s",
         {"/s||s=top,name=n,s=tail,"}},
        {"texts of deeper elements are collected too",
         "<r><s><a><b>deep</b></a></s></r>",
         "/s",
         {"/s||b=deep,"}},
        {"comments are ignored",
         "<r><s><!-- no --><name>n<!-- no -->m</name></s></r>",
         "/s",
         {"/s||name=n,name=m,"}},
        {"CDATA is text",
         "<r><s><name><![CDATA[a < b & c]]></name></s></r>",
         "/s",
         {"/s||name=a < b & c,"}},
        {"entities are resolved",
         "<r><s v=\"x&quot;y\"><n>&lt;&#233;&amp;</n></s></r>",
         "/s",
         {"/s|v=x\"y,|n=<\xC3\xA9&,"}},
        {"repeated names are all kept in order",
         "<r><s><n>1</n><n>2</n></s></r>",
         "/s",
         {"/s||n=1,n=2,"}},
        {"attribute names differing in case are both kept",
         "<r><s id=\"a\" ID=\"b\"/></r>",
         "/s",
         {"/s|id=a,ID=b,|"}},
        {"indentation inside values is kept, blank texts are not",
         "<r>\n <s>\n  <n> padded </n>\n  <e>   </e>\n </s>\n</r>",
         "/s",
         {"/s||n= padded ,"}},
        {"a two-level path",
         "<r><unit><sensor id=\"9\"><v>1</v></sensor></unit><sensor/></r>",
         "/unit/sensor",
         {"/unit/sensor|id=9,|v=1,"}},
        {"qualified names",
         "<r xmlns:p=\"urn:p\"><p:s p:id=\"4\">x</p:s></r>",
         "/p:s",
         {"/p:s|p:id=4,|p:s=x,"}},
        {"no element at the path", "<r><a>1</a></r>", "/b", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(Collect(c.text, c.path), c.expected);
    }
}

// The path has to match from its beginning and by whole segments. "/group/sensor" contains
// "/sensor" and "/sensors" begins with it, so a substring search or a plain prefix comparison
// would collect too much.
TEST_F(XmlDocTest, TextsOutsideTheCollectedElementsAreNotCollected) {
    struct Case {
        const char* behaviour;
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        // Its path "/group/sensor" holds "/sensor", and no element has been collected yet.
        {"a matching text before any element",
         "<r><group><sensor>early</sensor></group><sensor id=\"1\"><n>A</n></sensor></r>",
         {"/sensor|id=1,|n=A,"}},
        {"a sibling whose name begins with the path",
         "<r><sensor id=\"1\"><n>A</n></sensor><sensors>junk</sensors>"
         "<sensorX><n>B</n></sensorX></r>",
         {"/sensor|id=1,|n=A,"}},
        {"a deeper path that holds the path later on",
         "<r><sensor id=\"1\"/><x><sensor><n>C</n></sensor></x></r>",
         {"/sensor|id=1,|"}},
        {"text directly in the document element",
         "<r>top<sensor id=\"1\"/>after</r>",
         {"/sensor|id=1,|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(Collect(c.text, "/sensor"), c.expected);
    }
}

TEST_F(XmlDocTest, FailedLoadKeepsThePreviousDocument) {
    ASSERT_EQ(m_doc.LoadXml(kSensors), 0);
    // The sensor tag is still open when root closes, so the text is malformed. The document loaded
    // before must stay usable, as the later count of 2 shows.
    EXPECT_EQ(m_doc.LoadXml("<root><sensor id=\"3\"></root>"), -1);
    EXPECT_NE(m_doc.GetParseErrorCode(), 0);
    EXPECT_FALSE(m_doc.GetParseErrorText().IsEmpty());
    EXPECT_EQ(m_doc.LoadXml(nullptr), -1);
    CKvcXmlElements elements("/sensor");
    EXPECT_EQ(m_doc.Parse(elements), 0);
    EXPECT_EQ(elements.GetCount(), 2);

    // A successful load also resets the error code that the failed one left behind.
    ASSERT_EQ(m_doc.LoadXml("<root><sensor id=\"5\"/></root>"), 0);
    EXPECT_EQ(m_doc.GetParseErrorCode(), 0);
    EXPECT_EQ(m_doc.Parse(elements), 0) << "the list is emptied first";
    EXPECT_EQ(Describe(elements), (std::vector<std::string>{"/sensor|id=5,|"}));
}

TEST_F(XmlDocTest, ParseNeedsALoadedDocumentWithChildren) {
    CKvcXmlElements elements("/sensor");
    EXPECT_EQ(m_doc.Parse(elements), -1) << "nothing loaded";
    ASSERT_EQ(m_doc.LoadXml("<root>\n  \n</root>"), 0);
    // Blank text alone leaves the document element without a child, which is an error. A comment
    // does count as a child, so the next document parses successfully and merely yields no
    // element.
    EXPECT_EQ(m_doc.Parse(elements), -1) << "the document element has no child";
    ASSERT_EQ(m_doc.LoadXml("<root><!-- only a comment --></root>"), 0);
    EXPECT_EQ(m_doc.Parse(elements), 0);
    EXPECT_EQ(elements.GetCount(), 0);
}

// Uses no fixture, because XmlDocTest would already have called Init. Uninit drops the document,
// and loads fail from then on until Init runs again.
TEST(XmlDocLifecycleTest, NothingLoadsWithoutInit) {
    CKvcXmlDoc doc("test");
    CKvcXmlElements elements("/s");
    EXPECT_EQ(doc.IsInitialized(), 0);
    EXPECT_EQ(doc.LoadXml("<r><s/></r>"), -1);
    EXPECT_EQ(doc.Parse(elements), -1);
    ASSERT_EQ(doc.Init(nullptr), 0);
    EXPECT_EQ(doc.Init(nullptr), 0) << "a second Init is harmless";
    ASSERT_EQ(doc.LoadXml("<r><s/></r>"), 0);
    doc.Uninit();
    EXPECT_EQ(doc.Parse(elements), -1) << "Uninit releases the document";
    EXPECT_EQ(doc.LoadXml("<r><s/></r>"), -1);
    ASSERT_EQ(doc.Init(nullptr), 0);
    EXPECT_EQ(doc.LoadXml("<r><s/></r>"), 0);
}

// The bytes decide, not the declaration: C2 B0 is a valid UTF-8 degree sign and stays one,
// although ISO-8859-1 would read it as two characters. Bytes that do not form UTF-8, such as E9,
// are read as Windows-1252.
TEST_F(XmlDocTest, TextEncodings) {
    struct Case {
        const char* behaviour;
        const char* text;
        // Some literals below are split because a hex escape takes in all hex digits that follow:
        // "\xB0F" would be one escape, not a degree sign and an F.
        std::vector<std::string> expected;
    } cases[] = {
        {"UTF-8 text that claims ISO-8859-1 keeps its characters",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<r><s><u>\xC2\xB0"
         "C</u></s></r>",
         {"/s||u=\xC2\xB0"
          "C,"}},
        {"a Windows-1252 byte reads as its character",
         "<r><s n=\"caf\xE9\"><u>\xB0"
         "F \x80</u></s></r>",
         {"/s|n=caf\xC3\xA9,|u=\xC2\xB0"
          "F \xE2\x82\xAC,"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(Collect(c.text, "/s"), c.expected);
    }
}

TEST_F(XmlDocTest, LookupsInsideAnIterationDoNotDisturbIt) {
    ASSERT_EQ(m_doc.LoadXml("<r><s a=\"1\" b=\"2\" c=\"3\"><x>1</x><y>2</y><z>3</z></s></r>"), 0);
    CKvcXmlElements elements("/s");
    ASSERT_EQ(m_doc.Parse(elements), 0);
    CKvcXmlElement* element = elements.GetFirst();
    ASSERT_NE(element, nullptr);
    std::string seen;
    CKvcString name, value, other;
    for (int more = element->GetFirstAttribute(name, value); more;
         more = element->GetNextAttribute(name, value)) {
        // Looks up the last attribute in the middle of the walk. If the lookup moved the walk's
        // position to c, the walk would end early and b would be missing from "abc".
        element->GetAttribute("c", other);
        seen += name.str();
    }
    EXPECT_EQ(seen, "abc");
    // At the end the walk empties both outputs, so the last attribute does not linger in them.
    EXPECT_EQ(name, "");
    EXPECT_EQ(value, "");
    EXPECT_EQ(element->GetNextAttribute(name, value), 0) << "stays at the end";

    seen.clear();
    for (CKvcXmlTextElement* text = element->GetFirst(); text; text = element->GetNext()) {
        element->GetText("z", other);
        seen += text->Name().str();
    }
    EXPECT_EQ(seen, "xyz");
    EXPECT_EQ(element->GetNext(), nullptr);
    ASSERT_NE(element->GetLast(), nullptr);
    EXPECT_EQ(element->GetLast()->Name(), "z");
}

TEST(XmlElementTest, AddTextElementNamesByTheLastSegment) {
    // The name is whatever follows the last slash: "/s/a/b" gives b, "plain" has no slash and
    // stays whole, and "/s/" leaves an empty name.
    CKvcXmlElement element("/s");
    element.AddTextElement("/s/a/b", "1");
    element.AddTextElement("plain", "2");
    element.AddTextElement("/s/", "3");
    element.GetAttributes().Add("k", "v");
    EXPECT_EQ(Describe(element), "/s|k=v,|b=1,plain=2,=3,");
    // GetName returns the name of the class, while Name returns that of the XML item.
    EXPECT_EQ(element.GetAttributes().GetFirst()->GetName(), "CKvcXmlAttribute");
    EXPECT_EQ(element.GetFirst()->GetName(), "CKvcXmlTextElement");
    // Clone hands back a new object through a base pointer, and the caller owns it. The cast shows
    // that the copy kept its full type.
    std::unique_ptr<CKvcBase> copy(element.GetFirst()->Clone());
    auto* text = dynamic_cast<CKvcXmlTextElement*>(copy.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Name(), "b");
    EXPECT_EQ(text->Value(), "1");
}

TEST_F(XmlDocTest, ExternalEntityIsNeverRead) {
    const char* base = std::getenv("TMPDIR");
    std::string dir =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/tw_xmldoc_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string secret = "root-password-4711";
    const std::string secretPath = dir + "/secret.txt";
    std::ofstream(secretPath) << secret;

    // The entity xxe refers to a file on disk, and a parser that resolved it would put the file's
    // content between a and b.
    const std::string text = "<!DOCTYPE root [<!ENTITY xxe SYSTEM \"file://" + secretPath +
                             "\">]>\n<root><sensor id=\"1\"><name>a&xxe;b</name></sensor></root>";
    CKvcXmlElements elements("/sensor");
    // Refusing the text and loading it without the file's content are both accepted, so the result
    // itself is not asserted. What counts is that the content appears neither in the error text
    // nor in a record.
    int loaded = m_doc.LoadXml(text.c_str());
    EXPECT_EQ(m_doc.GetParseErrorText().str().find(secret), std::string::npos);
    if (loaded == 0) {
        ASSERT_EQ(m_doc.Parse(elements), 0);
        for (const std::string& element : Describe(elements))
            EXPECT_EQ(element.find(secret), std::string::npos) << element;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
