/*
 * Wraps libxml2 trees for reading. The parse methods hand a read step to one shared routine, which
 * takes the finished tree into the document and removes blank text, or records an error code and
 * message and leaves the document empty. Node views are plain pointers into that tree, so
 * navigation and XPath queries copy nothing but the strings they return. Clearing, re-parsing or
 * destroying the document frees the tree and ends the use of its views.
 */
#include "platform/xml/XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace tw::platform {

namespace {

// No network, no DTD loading and no entity substitution (XML_PARSE_NOENT, XML_PARSE_DTDLOAD,
// XML_PARSE_DTDATTR and XML_PARSE_DTDVALID stay off, which also keeps external entities
// unread). Errors are collected from the context instead of going to stderr.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Runs from the XmlDocument constructor, so libxml2 is set up before a parse; call_once makes the
// first construction on several threads at once initialise it a single time.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Swallows the parser's messages; the context keeps the last one for ErrorText.
void IgnoreStructuredError(void*, xmlErrorPtr) {}

// Takes ownership of a string libxml2 allocated: it is copied and then released with xmlFree, so
// the caller must not use the pointer afterwards. Null gives "".
std::string TakeXmlString(xmlChar* text) {
    if (text == nullptr) return {};
    std::string out(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return out;
}

std::string QualifiedName(const xmlChar* prefix, const xmlChar* name) {
    std::string out;
    if (prefix != nullptr) {
        out = reinterpret_cast<const char*>(prefix);
        out += ':';
    }
    if (name != nullptr) out += reinterpret_cast<const char*>(name);
    return out;
}

// Only the four XML whitespace characters count as blank; a no-break space, for one, is content.
// Null and empty text are blank too.
bool IsBlank(const xmlChar* text) {
    if (text == nullptr) return true;
    for (; *text != 0; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
    }
    return true;
}

// Drops whitespace-only text nodes below the document element, except where xml:space
// says "preserve". Entity references are not entered: their children belong to the entity.
void DropBlankText(xmlNodePtr root) {
    // Nodes are gathered first and freed after the walk, because the walk still needs their next
    // and parent links. For "<a> <b/> </a>" it visits a, the first blank, b and the second blank,
    // then climbs back to a and stops with two nodes to free.
    std::vector<xmlNodePtr> blanks;
    xmlNodePtr node = root;
    while (node != nullptr) {
        // Whitespace in a CDATA section has another node type and stays. The value 1 means the
        // nearest xml:space in scope is "preserve".
        if (node->type == XML_TEXT_NODE && IsBlank(node->content) &&
            xmlNodeGetSpacePreserve(node->parent) != 1)
            blanks.push_back(node);
        // Only elements are descended into: from an entity's nodes the parent links would not lead
        // the climb below back to root.
        if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
            continue;
        }
        while (node != root && node->next == nullptr) node = node->parent;
        if (node == root) break;
        node = node->next;
    }
    for (xmlNodePtr blank : blanks) {
        xmlUnlinkNode(blank);
        xmlFreeNode(blank);
    }
}

}  // namespace

// ---- XmlNode ----------------------------------------------------------------------------

XmlNodeKind XmlNode::Kind() const {
    if (m_node == nullptr) return XmlNodeKind::Other;
    switch (m_node->type) {
        case XML_ELEMENT_NODE:
            return XmlNodeKind::Element;
        case XML_TEXT_NODE:
            return XmlNodeKind::Text;
        case XML_CDATA_SECTION_NODE:
            return XmlNodeKind::CData;
        case XML_COMMENT_NODE:
            return XmlNodeKind::Comment;
        default:
            return XmlNodeKind::Other;
    }
}

std::string XmlNode::Name() const {
    if (m_node == nullptr || m_node->type != XML_ELEMENT_NODE) return {};
    // An element in a default namespace has a namespace without a prefix, so its name comes out
    // bare: "a" for <a xmlns="u">.
    return QualifiedName(m_node->ns != nullptr ? m_node->ns->prefix : nullptr, m_node->name);
}

std::string XmlNode::Text() const {
    if (m_node == nullptr) return {};
    switch (m_node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
            return m_node->content != nullptr
                       ? std::string(reinterpret_cast<const char*>(m_node->content))
                       : std::string();
        case XML_ELEMENT_NODE:
            return TakeXmlString(xmlNodeGetContent(m_node));
        default:
            return {};
    }
}

XmlNode XmlNode::FirstChild() const {
    // An entity reference's children are the entity's own nodes, shared by every reference.
    if (m_node == nullptr || m_node->type != XML_ELEMENT_NODE) return XmlNode();
    // A childless element gives a null view, as NextSibling does after the last node, so a loop
    // over children can simply test the view.
    return XmlNode(m_node->children);
}

XmlNode XmlNode::NextSibling() const {
    return m_node != nullptr ? XmlNode(m_node->next) : XmlNode();
}

XmlNode XmlNode::Parent() const {
    // The document element's parent is the document node, which is not an element, so climbing
    // ends there with a null view.
    if (m_node == nullptr || m_node->parent == nullptr || m_node->parent->type != XML_ELEMENT_NODE)
        return XmlNode();
    return XmlNode(m_node->parent);
}

std::vector<std::pair<std::string, std::string>> XmlNode::Attributes() const {
    std::vector<std::pair<std::string, std::string>> out;
    if (m_node == nullptr || m_node->type != XML_ELEMENT_NODE) return out;
    // libxml2 keeps namespace declarations apart from the attributes, hence two loops. <a x="1"
    // xmlns:p="u"> gives ("xmlns:p", "u"), then ("x", "1").
    for (xmlNsPtr ns = m_node->nsDef; ns != nullptr; ns = ns->next) {
        std::string name = "xmlns";
        if (ns->prefix != nullptr) {
            name += ':';
            name += reinterpret_cast<const char*>(ns->prefix);
        }
        out.emplace_back(std::move(name),
                         ns->href != nullptr ? reinterpret_cast<const char*>(ns->href) : "");
    }
    for (xmlAttrPtr attr = m_node->properties; attr != nullptr; attr = attr->next) {
        out.emplace_back(
            QualifiedName(attr->ns != nullptr ? attr->ns->prefix : nullptr, attr->name),
            TakeXmlString(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr))));
    }
    return out;
}

// Builds the whole attribute list on each call; to read many attributes of one element, call
// Attributes once. The name is compared as written, prefix included, not by namespace.
bool XmlNode::GetAttribute(std::string_view name, std::string& value) const {
    value.clear();
    for (auto& [attrName, attrValue] : Attributes()) {
        if (attrName == name) {
            value = std::move(attrValue);
            return true;
        }
    }
    return false;
}

// ---- XmlDocument ------------------------------------------------------------------------

void XmlDocument::DocFree::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

XmlDocument::XmlDocument() { InitLibrary(); }
XmlDocument::~XmlDocument() = default;
// The tree itself does not move, so existing views stay valid under the new owner; assignment
// frees the tree the target held before.
XmlDocument::XmlDocument(XmlDocument&& other) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept = default;

void XmlDocument::Clear() {
    m_doc.reset();
    m_errorCode = 0;
    m_errorText.clear();
}

template <typename Read>
int XmlDocument::Parse(Read read) {
    // Clearing first means a failed parse never leaves the previous document in place.
    Clear();
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) {
        m_errorCode = XML_ERR_NO_MEMORY;
        m_errorText = "out of memory";
        return -1;
    }
    // Set on this context's own handler table, so other libxml2 users in the process keep theirs.
    if (context->sax != nullptr) context->sax->serror = IgnoreStructuredError;
    xmlDocPtr doc = read(context);
    // The error lives inside the context, so its text must be copied before the context is freed.
    const xmlError* error = xmlCtxtGetLastError(context);
    bool wellFormed = doc != nullptr && context->wellFormed;
    if (wellFormed && xmlDocGetRootElement(doc) != nullptr) {
        xmlFreeParserCtxt(context);
        // The document takes the tree before blanks are dropped, so it is freed even if collecting
        // them throws.
        m_doc.reset(doc);
        DropBlankText(xmlDocGetRootElement(doc));
        return 0;
    }
    if (error != nullptr && error->code != XML_ERR_OK) {
        m_errorCode = error->code;
        std::string message = error->message != nullptr ? error->message : "";
        // libxml2 ends its messages with a newline, which would otherwise end up in ErrorText.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
            message.pop_back();
        m_errorText = "line " + std::to_string(error->line) + ": " + message;
    } else {
        m_errorCode = XML_ERR_DOCUMENT_EMPTY;
        m_errorText = "no document element";
    }
    if (doc != nullptr) xmlFreeDoc(doc);
    xmlFreeParserCtxt(context);
    return -1;
}

int XmlDocument::ParseText(std::string_view text, bool forceUtf8) {
    return ParseText(text, forceUtf8, std::string());
}

int XmlDocument::ParseText(std::string_view text, bool forceUtf8, const std::string& baseUrl) {
    // libxml2 takes the length as an int; a larger size would not survive the cast. This path
    // never reaches Parse, so it clears the old document itself.
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        Clear();
        m_errorCode = XML_ERR_DOCUMENT_END;
        m_errorText = "text too long";
        return -1;
    }
    return Parse([&](xmlParserCtxtPtr context) {
        // Decoded text keeps its bytes: a declaration naming another encoding is ignored.
        return xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()),
                                 baseUrl.empty() ? nullptr : baseUrl.c_str(),
                                 forceUtf8 ? "UTF-8" : nullptr,
                                 forceUtf8 ? kParseOptions | XML_PARSE_IGNORE_ENC : kParseOptions);
    });
}

int XmlDocument::ParseFile(const std::string& path) {
    return Parse([&](xmlParserCtxtPtr context) {
        return xmlCtxtReadFile(context, path.c_str(), nullptr, kParseOptions);
    });
}

XmlNode XmlDocument::Root() const {
    return m_doc ? XmlNode(xmlDocGetRootElement(m_doc.get())) : XmlNode();
}

std::vector<XmlNode> XmlDocument::SelectNodes(const std::string& xpath, XmlNode context) const {
    std::vector<XmlNode> out;
    if (!m_doc) return out;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> xpathContext(
        xmlXPathNewContext(m_doc.get()), xmlXPathFreeContext);
    if (!xpathContext) return out;
    xpathContext->error = IgnoreStructuredError;
    // Relative paths start here. The document struct begins with the same fields as a node, which
    // is what allows the cast. A context view must belong to this document.
    xpathContext->node = context ? context.Handle() : reinterpret_cast<xmlNodePtr>(m_doc.get());
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), xpathContext.get()),
        xmlXPathFreeObject);
    // No namespace prefixes are registered, so an expression such as "p:item" fails to evaluate
    // and ends here with an empty list.
    if (!result || result->type != XPATH_NODESET || result->nodesetval == nullptr) return out;
    // Freeing the result releases the set, not the tree nodes in it. A selected attribute becomes
    // a view of kind Other with empty Name and Text.
    for (int i = 0; i < result->nodesetval->nodeNr; ++i)
        out.emplace_back(result->nodesetval->nodeTab[i]);
    return out;
}

// Evaluates the full expression and keeps the first hit, so it costs as much as SelectNodes.
XmlNode XmlDocument::SelectSingle(const std::string& xpath) const {
    std::vector<XmlNode> nodes = SelectNodes(xpath);
    return nodes.empty() ? XmlNode() : nodes.front();
}

}  // namespace tw::platform
