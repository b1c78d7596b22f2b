// XML documents on libxml2 for the readers of the system: a parsed document that owns its
// tree, and borrowed node views into it. Parsing never touches the network, never loads a DTD
// or an external entity and never expands entities; whitespace-only text nodes are dropped
// unless xml:space="preserve" applies. A document and its nodes are used by one thread at a
// time; different documents may be used on different threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace tw::platform {

enum class XmlNodeKind { Element, Text, CData, Comment, Other };

// A view of one node; valid while the document that holds it lives and is not re-parsed.
// A null view answers every question with an empty result.
class XmlNode {
public:
    XmlNode() = default;
    explicit XmlNode(_xmlNode* node) : m_node(node) {}
    _xmlNode* Handle() const { return m_node; }

    explicit operator bool() const { return m_node != nullptr; }
    XmlNodeKind Kind() const;
    // The qualified name of an element ("prefix:local"); "" for other nodes.
    std::string Name() const;
    // The content of a text, CDATA or comment node; the concatenated text of an element.
    std::string Text() const;
    XmlNode FirstChild() const;
    XmlNode NextSibling() const;
    XmlNode Parent() const;
    // The attributes of an element in document order, namespace declarations first (as
    // "xmlns" or "xmlns:prefix"); values with character and predefined entities resolved.
    std::vector<std::pair<std::string, std::string>> Attributes() const;
    // The first attribute of that exact name; false and "" when there is none.
    bool GetAttribute(std::string_view name, std::string& value) const;

private:
    _xmlNode* m_node = nullptr;
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(XmlDocument&& other) noexcept;
    XmlDocument& operator=(XmlDocument&& other) noexcept;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Parses a text. With forceUtf8 the text is read as UTF-8 whatever its declaration says
    // (for text that is already decoded); otherwise the declaration or byte-order mark decides.
    // 0 on success; -1 with ErrorCode/ErrorText set, the document then being empty. A document
    // without a document element counts as a failure.
    int ParseText(std::string_view text, bool forceUtf8 = true);
    // As ParseText, the document taking baseUrl (a file's path) as its own: for the text of a
    // file just written, parsed as the file would be.
    int ParseText(std::string_view text, bool forceUtf8, const std::string& baseUrl);
    // Parses a file; its declaration or byte-order mark gives the encoding.
    int ParseFile(const std::string& path);
    void Clear();

    bool IsLoaded() const { return m_doc != nullptr; }
    XmlNode Root() const;  // the document element, or a null view

    // XPath 1.0 over the loaded document. SelectSingle gives the first node in document order
    // that the expression selects from the document; SelectNodes every node it selects from
    // the context node (the document when the context is a null view). A malformed expression,
    // a result that is not a node set, or no document give a null view or an empty list.
    XmlNode SelectSingle(const std::string& xpath) const;
    std::vector<XmlNode> SelectNodes(const std::string& xpath, XmlNode context = XmlNode()) const;

    // The libxml2 document, for the transformer; null when nothing is loaded.
    _xmlDoc* Handle() const { return m_doc.get(); }

    // libxml2's error number of the last failed parse (0 after success) and its message,
    // with the line where the parser stopped.
    int ErrorCode() const { return m_errorCode; }
    const std::string& ErrorText() const { return m_errorText; }

private:
    struct DocFree {
        void operator()(_xmlDoc* doc) const;
    };
    template <typename Read>
    int Parse(Read read);

    std::unique_ptr<_xmlDoc, DocFree> m_doc;
    int m_errorCode = 0;
    std::string m_errorText;
};

}  // namespace tw::platform
