// Writers of web pages, XML views and reports: CKvcWebFile owns one output file and writes
// the system's text as UTF-8 without a byte-order mark; CKvcXmlFile adds indented elements
// with escaped values; CKvcHtmlFile adds printf-style output and the copying of template
// files. Every write does nothing while no file is open. One thread uses an object at a time.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"

// Writes length bytes of text to the stream as UTF-8. Valid UTF-8 passes unchanged; a byte
// that is not part of a valid sequence is taken as Windows-1252, so legacy 8-bit text comes
// out as the characters it meant. Nothing is written for a null text or stream or a length
// below 1.
void KvcWriteUtf8(const char* text, int length, FILE* stream);

// The text as KvcWriteUtf8 writes it; KvcMakeUtf8 changes a text in place, and leaves ASCII
// text untouched.
std::string KvcToUtf8(std::string_view text);
void KvcMakeUtf8(std::string& text);

// The text for element content and attribute values of HTML and XML: every '&', '<', '>', '"'
// and '\'' becomes its character reference, also where the text already holds one.
CKvcString KvcMarkupEscape(const char* text);

class CKvcWebFile : public CKvcBase {
public:
    explicit CKvcWebFile(const char* name = nullptr);
    CKvcWebFile(const CKvcWebFile&) = delete;
    CKvcWebFile& operator=(const CKvcWebFile&) = delete;
    ~CKvcWebFile() override;

    // Closes an open file, then creates or truncates path. 0, or -1 when it cannot be created.
    int Create(const char* path);
    // Closes the file when one is open. 0, or -1 when a write to it or the close failed
    // (a full disk), so that a caller can tell a truncated page.
    int Close();
    bool IsOpen() const { return m_file != nullptr; }

    // The XML declaration and, for a non-empty href, the stylesheet instruction.
    void WriteHeader(const char* stylesheetHref);

protected:
    void Write(const char* text, size_t length);
    void Write(const char* text);
    void Write(const CKvcString& text) { Write(text.c_str(), text.str().size()); }

private:
    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<FILE, FileCloser> m_file;
};

// Indented XML elements with escaped values, appended to a text in memory, for a writer that
// builds a whole file and writes it at once. Values are escaped like CKvcString::XmlEscape
// (references already in the text stay), and a C0 control other than tab, LF and CR, which
// XML cannot carry, becomes U+FFFD. The text is the system's; KvcToUtf8 makes it UTF-8.
class CKvcXmlText {
public:
    // Two blanks per open level.
    void AppendIndent();
    // Indent + "<name>" and a line end; then one level deeper.
    void OpenTag(std::string_view name);
    // One level up; then indent + "</name>" and a line end.
    void CloseTag(std::string_view name);
    // Indent + "<name>" + escaped value + "</name>" as one line; the level stays.
    void WriteElement(std::string_view name, std::string_view value);
    void WriteElementLong(std::string_view name, long value);
    // The value as WriteElement escapes it, appended to out.
    static void AppendEscaped(std::string& out, std::string_view value);

    std::string& Text() { return m_text; }
    const std::string& Text() const { return m_text; }
    int Level() const { return m_level; }
    void SetLevel(int level) { m_level = level; }

private:
    std::string m_text;
    int m_level = 0;  // open tags; the caller balances them
};

class CKvcXmlFile : public CKvcWebFile {
public:
    explicit CKvcXmlFile(const char* name = nullptr);

    // Two blanks per open level.
    CKvcString& GetIndent(CKvcString& out) const;
    // As CKvcXmlText does, each line written at once.
    void OpenTag(const char* name);
    void CloseTag(const char* name);
    void WriteElement(const char* name, const char* value);
    void WriteElementLong(const char* name, long value);

private:
    void Flush();

    CKvcXmlText m_line;
};

class CKvcHtmlFile : public CKvcWebFile {
public:
    static constexpr size_t kBufferSize = 4196;

    explicit CKvcHtmlFile(const char* name = nullptr);

    // Formats into the object's buffer and writes the result; a longer text is formatted in
    // a heap buffer of its own size, so nothing is cut.
    void Printf(const char* format, ...) KVC_PRINTF(2, 3);
    // Copies a text file (a template part) into the output unchanged, line by line, with
    // CR LF line ends read as LF. 0, or -1 when it cannot be opened or read.
    int AppendFile(const char* path);

private:
    char m_buffer[kBufferSize] = {};
};
