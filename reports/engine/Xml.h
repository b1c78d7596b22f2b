// CXml: the report engine's XML reader and transformer. It loads one file, selects a node by
// XPath, walks that node's children, and transforms the loaded document into a file with an
// XSL stylesheet that may read only its own folder. One thread uses an object at a time.
#pragma once

#include <memory>
#include <vector>

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"
#include "platform/xml/XmlDocument.h"

class CXml : public CKvcBase {
public:
    CXml();
    ~CXml() override;
    CXml(const CXml&) = delete;
    CXml& operator=(const CXml&) = delete;

    int Init();  // 1 / 0
    void Uninit();

    // 1 when the file was read and is well-formed; 0 otherwise (logged).
    int Load(const char* path);
    // The first node the XPath expression selects becomes the current node: 1, or 0.
    int Select(const char* xpath);
    // The current node's child nodes: the text of the first, then of each following one;
    // "" after the last (the position then stays).
    void GetFirstText(CKvcString& out);
    void GetNextText(CKvcString& out);
    // The current node's child elements of that name: the first one's text, then, making each
    // in turn the current node, the following ones'.
    void SelectFirstChild(const char* name, CKvcString& out);
    void SelectNextChild(CKvcString& out);

    // Transforms the loaded document with the stylesheet file into the output file (UTF-8,
    // "charset=UTF-16" declared as "charset=UTF-8"). The stylesheet reads only files below its
    // own folder. 1 when written; 0 otherwise, and no output file is left behind.
    int Transform(const char* stylesheetPath, const char* outputPath);

    // "error #0x%08X: [message], description: [where]", written to the error log.
    void ReportComError(int code, const char* message, const char* description);
    // The last failure's error line ("" after success), for callers that log it too.
    const CKvcString& GetLastError() const { return m_lastError; }

private:
    bool m_initialized = false;
    std::unique_ptr<tw::platform::XmlDocument> m_document;
    std::vector<tw::platform::XmlNode> m_selection;
    tw::platform::XmlNode m_current;
    size_t m_position = 0;
    CKvcString m_lastError;
};
