/*
 * Loads an XML file into a document, walks its nodes and writes the result of a stylesheet to a
 * file. Load comes first, then Select sets the current node from which the child walks start,
 * while Transform needs only the loaded document. Both walks share one list and one position, so
 * starting either ends the other. Failures of Load and the failures that Transform meets in its
 * work go through ReportComError, which keeps the line for GetLastError.
 */
#include "reports/engine/Xml.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "foundation/KvcFiles.h"
#include "platform/xml/XsltTransform.h"

namespace tp = tw::platform;

CXml::CXml() : CKvcBase("CXml") {}

CXml::~CXml() { Uninit(); }

// A second call keeps the document that is already there.
int CXml::Init() {
    if (!m_initialized) {
        m_document = std::make_unique<tp::XmlDocument>();
        m_initialized = true;
    }
    return 1;
}

// The nodes are let go before the document they were taken from.
void CXml::Uninit() {
    if (!m_initialized) return;
    m_selection.clear();
    m_current = tp::XmlNode();
    m_document.reset();
    m_initialized = false;
}

int CXml::Load(const char* path) {
    if (!m_initialized && Init() == 0) return 0;
    // Nodes of the document loaded before must not outlive it, so they are dropped before the new
    // file is parsed.
    m_selection.clear();
    m_current = tp::XmlNode();
    m_position = 0;
    m_lastError = "";
    if (path == nullptr || m_document->ParseFile(path) != 0) {
        // The parser's text is "line N: message": the message, and the file with its line.
        std::string message = m_document->ErrorText();
        std::string where = path != nullptr ? path : "";
        if (message.rfind("line ", 0) == 0) {
            const size_t colon = message.find(": ");
            if (colon != std::string::npos) {
                where.append(1, ':');
                where.append(message, 5, colon - 5);
                message.erase(0, colon + 2);
            }
        }
        ReportComError(m_document->ErrorCode(), message.c_str(), where.c_str());
        return 0;
    }
    return 1;
}

int CXml::Select(const char* xpath) {
    // Cleared first, so a selection that finds nothing leaves no current node behind.
    m_current = tp::XmlNode();
    if (!m_document || xpath == nullptr) return 0;
    m_current = m_document->SelectSingle(xpath);
    return m_current ? 1 : 0;
}

void CXml::GetFirstText(CKvcString& out) {
    out = "";
    m_selection.clear();
    m_position = 0;
    if (!m_current) return;
    for (tp::XmlNode child = m_current.FirstChild(); child; child = child.NextSibling())
        m_selection.push_back(child);
    GetNextText(out);
}

void CXml::GetNextText(CKvcString& out) {
    out = "";
    if (m_position >= m_selection.size()) return;
    out = m_selection[m_position++].Text().c_str();
}

// SelectNextChild moves the current node to the child found, so the parent must be selected again
// before another name is looked up under it. The walk itself goes on, as the list was filled
// beforehand.
void CXml::SelectFirstChild(const char* name, CKvcString& out) {
    out = "";
    m_selection.clear();
    m_position = 0;
    if (!m_current || !m_document || name == nullptr) return;
    m_selection = m_document->SelectNodes(name, m_current);
    SelectNextChild(out);
}

void CXml::SelectNextChild(CKvcString& out) {
    out = "";
    if (!m_current || m_position >= m_selection.size()) return;
    m_current = m_selection[m_position++];
    out = m_current.Text().c_str();
}

int CXml::Transform(const char* stylesheetPath, const char* outputPath) {
    m_lastError = "";
    if (!m_document || !m_document->IsLoaded() || stylesheetPath == nullptr ||
        outputPath == nullptr)
        return 0;
    tp::XsltResult result = tp::XsltTransform(*m_document, stylesheetPath, "");
    if (result.code != 0) {
        ReportComError(result.code, "XSL transformation failed", result.error.c_str());
        // Removes an output of an earlier run as well.
        std::remove(outputPath);
        return 0;
    }
    CKvcString text(result.text);
    // The text is written as the bytes it holds, so the declared character set is changed to
    // match.
    text.Replace("charset=UTF-16", "charset=UTF-8", 0);
    FILE* file = std::fopen(outputPath, "w");
    if (file == nullptr) {
        ReportComError(errno, "cannot create the output file", outputPath);
        return 0;
    }
    const bool written = std::fwrite(text.c_str(), 1, text.str().size(), file) == text.str().size();
    // fclose stands first in the condition, so the file is closed even after a short write.
    if (std::fclose(file) != 0 || !written) {
        ReportComError(errno, "cannot write the output file", outputPath);
        std::remove(outputPath);
        return 0;
    }
    return 1;
}

void CXml::ReportComError(int code, const char* message, const char* description) {
    // The code is shown as eight hex digits: 2 gives "error #0x00000002".
    m_lastError.Format("error #0x%08X: [%s], description: [%s]", static_cast<unsigned>(code),
                       message != nullptr ? message : "",
                       description != nullptr ? description : "");
    KvcLogError("KvcXml", __LINE__, m_lastError.c_str());
}
