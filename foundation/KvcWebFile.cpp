#include "foundation/KvcWebFile.h"

#include <cstdarg>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "platform/win/WinApi.h"

namespace {

constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

bool IsAscii(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    }
    return true;
}

// XML 1.0 cannot carry the C0 controls other than tab, LF and CR, not even as character
// references; one in a check's text would make the whole view unreadable. U+FFFD stands in.
void ReplaceXmlControls(std::string& text) {
    auto isControl = [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 && u != '\t' && u != '\n' && u != '\r';
    };
    size_t first = 0;
    while (first < text.size() && !isControl(text[first])) ++first;
    if (first == text.size()) return;
    std::string out(text, 0, first);
    for (size_t i = first; i < text.size(); ++i) {
        if (isControl(text[i])) {
            out += "\xEF\xBF\xBD";
        } else {
            out += text[i];
        }
    }
    text.swap(out);
}

}  // namespace

void KvcWriteUtf8(const char* text, int length, FILE* stream) {
    if (text == nullptr || length < 1 || stream == nullptr) return;
    const size_t size = static_cast<size_t>(length);
    if (IsAscii(text, size)) {
        std::fwrite(text, 1, size, stream);
        return;
    }
    const std::string utf8 =
        tw::platform::Utf16ToUtf8(tw::platform::Utf8ToUtf16(std::string_view(text, size)));
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

// ---- CKvcWebFile ----------------------------------------------------------------------------

CKvcWebFile::CKvcWebFile(const char* name) : CKvcBase(name) {}

CKvcWebFile::~CKvcWebFile() { Close(); }

int CKvcWebFile::Create(const char* path) {
    Close();
    if (path == nullptr || *path == '\0') return -1;
    m_file.reset(std::fopen(path, "w"));
    return m_file ? 0 : -1;
}

int CKvcWebFile::Close() {
    if (!m_file) return 0;
    const bool writeFailed = std::ferror(m_file.get()) != 0;
    const bool closeFailed = std::fclose(m_file.release()) != 0;
    return writeFailed || closeFailed ? -1 : 0;
}

void CKvcWebFile::WriteHeader(const char* stylesheetHref) {
    if (!m_file) return;
    Write(kXmlDeclaration);
    if (stylesheetHref != nullptr && *stylesheetHref != '\0') {
        std::string line = "<?xml-stylesheet type=\"text/xsl\" href=\"";
        line += stylesheetHref;
        line += "\"?>\n";
        Write(line.data(), line.size());
    }
}

void CKvcWebFile::Write(const char* text, size_t length) {
    if (!m_file || text == nullptr) return;
    // KvcWriteUtf8 takes an int length: hand over larger texts in pieces cut at a character
    // boundary, so that no sequence is split between two calls.
    constexpr size_t kPiece = 1u << 30;
    while (length > kPiece) {
        size_t cut = kPiece;
        while (cut > kPiece - 4 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        KvcWriteUtf8(text, static_cast<int>(cut), m_file.get());
        text += cut;
        length -= cut;
    }
    KvcWriteUtf8(text, static_cast<int>(length), m_file.get());
}

void CKvcWebFile::Write(const char* text) {
    if (text != nullptr) Write(text, std::char_traits<char>::length(text));
}

// ---- CKvcXmlFile ----------------------------------------------------------------------------

CKvcXmlFile::CKvcXmlFile(const char* name) : CKvcWebFile(name) {}

CKvcString& CKvcXmlFile::GetIndent(CKvcString& out) const {
    out.Set(std::string(static_cast<size_t>(m_level > 0 ? m_level : 0) * 2, ' '));
    return out;
}

void CKvcXmlFile::OpenTag(const char* name) {
    if (!IsOpen()) return;
    CKvcString line;
    GetIndent(line);
    line.Append("<");
    line.Append(name);
    line.Append(">\n");
    Write(line);
    ++m_level;
}

void CKvcXmlFile::CloseTag(const char* name) {
    if (!IsOpen()) return;
    if (m_level > 0) --m_level;
    CKvcString line;
    GetIndent(line);
    line.Append("</");
    line.Append(name);
    line.Append(">\n");
    Write(line);
}

void CKvcXmlFile::WriteElement(const char* name, const char* value) {
    if (!IsOpen()) return;
    CKvcString escaped(value != nullptr ? value : "");
    escaped.XmlEscape();
    std::string text = escaped.str();
    ReplaceXmlControls(text);
    CKvcString line;
    GetIndent(line);
    line.Append("<");
    line.Append(name);
    line.Append(">");
    line.Append(text.c_str());
    line.Append("</");
    line.Append(name);
    line.Append(">\n");
    Write(line);
}

void CKvcXmlFile::WriteElementLong(const char* name, long value) {
    WriteElement(name, std::to_string(value).c_str());
}

// ---- CKvcHtmlFile ---------------------------------------------------------------------------

CKvcHtmlFile::CKvcHtmlFile(const char* name) : CKvcWebFile(name) {}

void CKvcHtmlFile::Printf(const char* format, ...) {
    if (!IsOpen() || format == nullptr) return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(m_buffer, sizeof(m_buffer), format, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(needed) < sizeof(m_buffer)) {
        va_end(again);
        Write(m_buffer, static_cast<size_t>(needed));
        return;
    }
    const size_t size = static_cast<size_t>(needed) + 1;
    std::unique_ptr<char[]> large(new (std::nothrow) char[size]);
    if (large) {
        const int written = std::vsnprintf(large.get(), size, format, again);
        if (written >= 0) Write(large.get(), static_cast<size_t>(written));
    }
    va_end(again);
}

int CKvcHtmlFile::AppendFile(const char* path) {
    if (path == nullptr || *path == '\0') return -1;
    std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(path, "r"), &std::fclose);
    if (!in) return -1;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, in.get())) > 0) {
        size_t size = static_cast<size_t>(length);
        if (size >= 2 && line[size - 2] == '\r' && line[size - 1] == '\n') {
            line[size - 2] = '\n';
            --size;
        }
        Write(line, size);
    }
    std::free(line);
    return std::ferror(in.get()) ? -1 : 0;
}

CKvcString KvcMarkupEscape(const char* text) {
    std::string out;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        switch (*p) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += *p;
        }
    }
    return CKvcString(out);
}
