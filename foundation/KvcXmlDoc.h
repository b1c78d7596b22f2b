// CKvcXmlDoc reads an XML text and flattens it into records: every element at one chosen
// path becomes a CKvcXmlElement holding its attributes and, as named text children, the text
// found anywhere inside it. The lists own their items; an element owns its texts and its
// attributes. A document object and the lists it fills are used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "foundation/KvcBase.h"
#include "foundation/KvcList.h"
#include "foundation/KvcString.h"
#include "platform/xml/XmlDocument.h"

// One attribute: a name and a value. Lists of them keep repeated names, in document order.
class CKvcXmlAttribute : public CKvcBase {
public:
    CKvcXmlAttribute(const char* name = nullptr, const char* value = nullptr);
    CKvcBase* Clone() const override;

    const CKvcString& Name() const { return m_attrName; }
    const CKvcString& Value() const { return m_value; }

private:
    CKvcString m_attrName;
    CKvcString m_value;
};

// One text found inside a collected element, named by its own parent element.
class CKvcXmlTextElement : public CKvcBase {
public:
    CKvcXmlTextElement(const char* name = nullptr, const char* value = nullptr);
    CKvcBase* Clone() const override;

    const CKvcString& Name() const { return m_textName; }
    const CKvcString& Value() const { return m_value; }

private:
    CKvcString m_textName;
    CKvcString m_value;
};

class CKvcXmlAttributes : public CKvcList {
public:
    CKvcXmlAttributes();
    int Add(const char* name, const char* value);  // 1: always stored
};

// A collected element: a list of its texts (CKvcXmlTextElement), its path and attributes.
class CKvcXmlElement : public CKvcList {
public:
    explicit CKvcXmlElement(const char* path = nullptr);

    const CKvcString& GetPath() const { return m_path; }
    CKvcXmlAttributes& GetAttributes() { return m_attributes; }

    // The value of the first attribute or text child of that name, ignoring letter case:
    // 1 when found, else 0 with value "". Neither disturbs an iteration below.
    int GetAttribute(const char* name, CKvcString& value);
    int GetText(const char* name, CKvcString& value);

    // The attributes in order: 1 per attribute, 0 at the end with both outputs "".
    int GetFirstAttribute(CKvcString& name, CKvcString& value);
    int GetNextAttribute(CKvcString& name, CKvcString& value);

    // The text children in order; null at the end.
    CKvcXmlTextElement* GetFirst();
    CKvcXmlTextElement* GetNext();
    CKvcXmlTextElement* GetLast();

    // A text child named by the last "/" segment of path (all of it when it has none).
    int AddTextElement(const char* path, const char* value);

private:
    int AttributeAt(int index, CKvcString& name, CKvcString& value);

    CKvcString m_path;
    CKvcXmlAttributes m_attributes;
    // Own iteration positions, so that GetAttribute and GetText (which walk the lists with
    // their cursors) may be called inside an iteration.
    int m_attributeIndex = -1;
    int m_textIndex = -1;
};

// The elements collected for one path, such as "/unit/sensor".
class CKvcXmlElements : public CKvcList {
public:
    explicit CKvcXmlElements(const char* path = nullptr);

    const CKvcString& GetPath() const { return m_path; }
    void SetPath(const char* path) { m_path.Set(path != nullptr ? path : ""); }

    CKvcXmlElement* GetFirst() { return static_cast<CKvcXmlElement*>(CKvcList::GetFirst()); }
    CKvcXmlElement* GetNext() { return static_cast<CKvcXmlElement*>(CKvcList::GetNext()); }
    CKvcXmlElement* GetLast() { return static_cast<CKvcXmlElement*>(CKvcList::GetLast()); }
    CKvcXmlElement* GetAt(int index) {
        return static_cast<CKvcXmlElement*>(CKvcList::GetAt(index));
    }

private:
    CKvcString m_path;
};

class CKvcXmlDoc : public CKvcBase {
public:
    explicit CKvcXmlDoc(const char* name = nullptr);
    CKvcXmlDoc(const CKvcXmlDoc&) = delete;
    CKvcXmlDoc& operator=(const CKvcXmlDoc&) = delete;
    ~CKvcXmlDoc() override;

    // 0; at once when already initialised.
    virtual int Init(const char* traceFile);
    // Releases the loaded document; the object may be initialised again.
    virtual void Uninit();

    // Loads a document from a text. 0 when it is well-formed and has a document element;
    // -1 otherwise (also when not initialised), keeping the previously loaded document.
    int LoadXml(const char* text);
    // Empties the list and collects the elements at its path. 0, or -1 when nothing is
    // loaded or the document element has no child.
    int Parse(CKvcXmlElements& elements);

    int IsInitialized() const { return m_initialized ? 1 : 0; }
    // The parser's error number of the last failed load (0 after a successful one) and its
    // message.
    int GetParseErrorCode() const { return m_parseErrorCode; }
    const CKvcString& GetParseErrorText() const { return m_parseErrorText; }

private:
    void Walk(tw::platform::XmlNode node, const std::string& parentPath, CKvcXmlElements& elements,
              const std::string& listPath);

    std::unique_ptr<tw::platform::XmlDocument> m_document;
    tw::platform::XmlNode m_root;  // the document element of m_document
    bool m_initialized = false;
    int m_parseErrorCode = 0;
    CKvcString m_parseErrorText;
};
