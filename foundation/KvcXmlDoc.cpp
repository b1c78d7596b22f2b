/*
 * Loads an XML text into a parsed document and flattens the part at one path into records. Init
 * has to come first; LoadXml swaps in a new document only once it has parsed, and Parse then walks
 * the tree below the document element. Walk adds a record when it meets the list's path and gives
 * the text it finds later to the newest record. Paths start below the document element, so its own
 * name is not part of them.
 */
#include "foundation/KvcXmlDoc.h"

#include <cstring>
#include <string_view>

#include "platform/win/WinApi.h"

namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The cast matters where char is signed: byte 0xC3 would compare as -61 and pass for ASCII.
bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Whether a text inside parentPath belongs to the elements collected at listPath: the path
// itself or a path below it, never a path that merely shares its beginning ("/sensors" is
// not below "/sensor").
bool IsInListPath(const std::string& parentPath, const std::string& listPath) {
    // compare stops at the end of parentPath, so a shorter path simply differs. Past this line
    // parentPath is at least as long as listPath, which makes the index below valid.
    if (parentPath.compare(0, listPath.size(), listPath) != 0) return false;
    return parentPath.size() == listPath.size() || parentPath[listPath.size()] == '/';
}

}  // namespace

// ---- Items ----------------------------------------------------------------------------------

CKvcXmlAttribute::CKvcXmlAttribute(const char* name, const char* value)
    : CKvcBase("CKvcXmlAttribute"), m_attrName(OrEmpty(name)), m_value(OrEmpty(value)) {}

CKvcBase* CKvcXmlAttribute::Clone() const { return new CKvcXmlAttribute(m_attrName, m_value); }

CKvcXmlTextElement::CKvcXmlTextElement(const char* name, const char* value)
    : CKvcBase("CKvcXmlTextElement"), m_textName(OrEmpty(name)), m_value(OrEmpty(value)) {}

CKvcBase* CKvcXmlTextElement::Clone() const { return new CKvcXmlTextElement(m_textName, m_value); }

CKvcXmlAttributes::CKvcXmlAttributes() : CKvcList(1, "CKvcXmlAttributes") {}

int CKvcXmlAttributes::Add(const char* name, const char* value) {
    // No lookup comes first, so a repeated name becomes a second item.
    return CKvcList::Add(new CKvcXmlAttribute(name, value), 1);
}

// ---- CKvcXmlElement -------------------------------------------------------------------------

CKvcXmlElement::CKvcXmlElement(const char* path)
    : CKvcList(1, "CKvcXmlElement"), m_path(OrEmpty(path)) {}

// The search restarts the cursor of m_attributes, so a loop run directly on GetAttributes() with
// GetFirst and GetNext loses its place when this is called inside it.
int CKvcXmlElement::GetAttribute(const char* name, CKvcString& value) {
    for (CKvcBase* item = m_attributes.GetFirst(); item != nullptr; item = m_attributes.GetNext()) {
        auto* attribute = static_cast<CKvcXmlAttribute*>(item);
        if (attribute->Name().EqualsNoCase(OrEmpty(name))) {
            value.Set(attribute->Value());
            return 1;
        }
    }
    value.Set("");
    return 0;
}

int CKvcXmlElement::GetText(const char* name, CKvcString& value) {
    // The CKvcList:: prefix is needed: the plain names are this class's own GetFirst and GetNext,
    // which would reset m_textIndex and break the caller's iteration.
    for (CKvcBase* item = CKvcList::GetFirst(); item != nullptr; item = CKvcList::GetNext()) {
        auto* text = static_cast<CKvcXmlTextElement*>(item);
        if (text->Name().EqualsNoCase(OrEmpty(name))) {
            value.Set(text->Value());
            return 1;
        }
    }
    value.Set("");
    return 0;
}

// An index without an item, -1 included, is the end of the iteration; both outputs are then
// cleared so that no value of the previous attribute remains.
int CKvcXmlElement::AttributeAt(int index, CKvcString& name, CKvcString& value) {
    auto* attribute = static_cast<CKvcXmlAttribute*>(m_attributes.GetAt(index));
    name.Set(attribute != nullptr ? attribute->Name().c_str() : "");
    value.Set(attribute != nullptr ? attribute->Value().c_str() : "");
    return attribute != nullptr ? 1 : 0;
}

int CKvcXmlElement::GetFirstAttribute(CKvcString& name, CKvcString& value) {
    m_attributeIndex = 0;
    return AttributeAt(m_attributeIndex, name, value);
}

int CKvcXmlElement::GetNextAttribute(CKvcString& name, CKvcString& value) {
    // Before GetFirstAttribute the index is -1, and counting up from there would wrongly deliver
    // attribute 0 as a next one.
    if (m_attributeIndex < 0) return AttributeAt(-1, name, value);
    return AttributeAt(++m_attributeIndex, name, value);
}

CKvcXmlTextElement* CKvcXmlElement::GetFirst() {
    m_textIndex = 0;
    return static_cast<CKvcXmlTextElement*>(CKvcList::GetAt(m_textIndex));
}

CKvcXmlTextElement* CKvcXmlElement::GetNext() {
    if (m_textIndex < 0) return nullptr;
    return static_cast<CKvcXmlTextElement*>(CKvcList::GetAt(++m_textIndex));
}

CKvcXmlTextElement* CKvcXmlElement::GetLast() {
    return static_cast<CKvcXmlTextElement*>(CKvcList::GetLast());
}

// "/unit/sensor/name" gives the name "name"; a path that ends in a slash gives an empty name.
int CKvcXmlElement::AddTextElement(const char* path, const char* value) {
    const char* name = OrEmpty(path);
    if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
    return CKvcList::Add(new CKvcXmlTextElement(name, value), 1);
}

// ---- CKvcXmlElements ------------------------------------------------------------------------

CKvcXmlElements::CKvcXmlElements(const char* path)
    : CKvcList(1, "CKvcXmlElements"), m_path(OrEmpty(path)) {}

// ---- CKvcXmlDoc -----------------------------------------------------------------------------

CKvcXmlDoc::CKvcXmlDoc(const char* name) : CKvcBase(name) {}

// In a destructor the call cannot reach an override, so a derived class that extends Uninit has to
// call its own from its own destructor.
CKvcXmlDoc::~CKvcXmlDoc() { CKvcXmlDoc::Uninit(); }

int CKvcXmlDoc::Init(const char* traceFile) {
    // A repeated call also ignores traceFile; the first one stays in use.
    if (m_initialized) return 0;
    SetTraceFile(traceFile);
    m_initialized = true;
    Trace(1, "COM Interface initialized");
    return 0;
}

void CKvcXmlDoc::Uninit() {
    if (!m_initialized) return;
    // The node belongs to m_document, so it is dropped before the document is destroyed. The last
    // parse error is kept.
    m_root = tw::platform::XmlNode();
    m_document.reset();
    m_initialized = false;
}

int CKvcXmlDoc::LoadXml(const char* text) {
    if (!m_initialized) return -1;
    // The system's text is UTF-8; bytes that are not become the Windows-1252 characters they
    // stand for, so that a legacy 8-bit page still parses.
    std::string_view raw(OrEmpty(text));
    // raw may point into this string, so it has to live until ParseText has returned.
    std::string decoded;
    if (!IsAscii(raw)) {
        decoded = tw::platform::Utf16ToUtf8(tw::platform::Utf8ToUtf16(raw));
        raw = decoded;
    }
    auto document = std::make_unique<tw::platform::XmlDocument>();
    if (document->ParseText(raw, true) != 0) {
        // The error is copied now because the failed document is destroyed on return.
        m_parseErrorCode = document->ErrorCode();
        m_parseErrorText.Set(document->ErrorText());
        Trace(1, "XML text not loaded: %s", m_parseErrorText.c_str());
        return -1;
    }
    // The root is replaced first, so that it no longer refers to the old document when the
    // assignment below destroys that one. Moving the pointer leaves the new document in place, so
    // the node stays valid.
    m_root = document->Root();
    m_document = std::move(document);
    m_parseErrorCode = 0;
    m_parseErrorText.Set("");
    return 0;
}

int CKvcXmlDoc::Parse(CKvcXmlElements& elements) {
    // Emptying comes before the checks, so a failed call leaves no records of an earlier one.
    elements.RemoveAll();
    if (!m_initialized || !m_root) return -1;
    tw::platform::XmlNode first = m_root.FirstChild();
    if (!first) return -1;
    Walk(first, std::string(), elements, elements.GetPath().str());
    return 0;
}

// Depth first in document order; the parser bounds the depth of a document, and siblings
// are a loop, so the recursion stays shallow.
void CKvcXmlDoc::Walk(tw::platform::XmlNode node, const std::string& parentPath,
                      CKvcXmlElements& elements, const std::string& listPath) {
    using tw::platform::XmlNodeKind;
    for (; node; node = node.NextSibling()) {
        std::string path = parentPath;
        switch (node.Kind()) {
            case XmlNodeKind::Element: {
                path += '/';
                path += node.Name();
                // The record is added before the children are walked below, so their text finds it
                // as the last one. Elements at one path cannot contain each other, hence the last
                // record is the one around the text.
                if (path == listPath) {
                    auto element = std::make_unique<CKvcXmlElement>(path.c_str());
                    for (const auto& [name, value] : node.Attributes())
                        element->GetAttributes().Add(name.c_str(), value.c_str());
                    elements.Add(element.release(), 1);
                }
                break;
            }
            case XmlNodeKind::Text:
            case XmlNodeKind::CData:
                // A text outside every collected element has no element to go to.
                if (IsInListPath(parentPath, listPath)) {
                    // With an empty list path the test above passes for text anywhere, yet no
                    // element is ever collected, so the list has no last item.
                    if (CKvcXmlElement* last = elements.GetLast())
                        last->AddTextElement(parentPath.c_str(), node.Text().c_str());
                }
                break;
            case XmlNodeKind::Comment:
            case XmlNodeKind::Other:
                break;
        }
        Walk(node.FirstChild(), path, elements, listPath);
    }
}
