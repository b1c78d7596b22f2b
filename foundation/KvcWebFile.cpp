/*
 * Writes XML and HTML output to a stdio file as UTF-8. Formatted text, XML lines and copied files
 * all pass through CKvcWebFile::Write to KvcWriteUtf8, which sends ASCII unchanged and passes
 * other text through UTF-16 and back. The XML file class lets a CKvcXmlText compose one indented
 * line in memory, then writes and clears it. Create must succeed before output has an effect:
 * without an open file the write methods do nothing. Write errors are not reported by each call
 * but collected in the stream and returned by Close.
 */
#include "foundation/KvcWebFile.h"

#include <charconv>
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
        // The cast matters where char is signed: a byte of 0x80 or more would be negative there
        // and pass as ASCII.
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    }
    return true;
}

// XML 1.0 cannot carry the C0 controls other than tab, LF and CR, not even as character
// references; one in a check's text would make the whole view unreadable.
bool IsXmlControl(char c) {
    // Without the cast, the bytes of a multi-byte character would be negative where char is signed
    // and count as controls.
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 && u != '\t' && u != '\n' && u != '\r';
}

}  // namespace

void KvcWriteUtf8(const char* text, int length, FILE* stream) {
    if (text == nullptr || length < 1 || stream == nullptr) return;
    const size_t size = static_cast<size_t>(length);
    if (IsAscii(text, size)) {
        // The count written is not looked at here; a failure sets the stream's error flag, which
        // CKvcWebFile::Close reads.
        std::fwrite(text, 1, size, stream);
        return;
    }
    const std::string utf8 = KvcToUtf8(std::string_view(text, size));
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

std::string KvcToUtf8(std::string_view text) {
    if (IsAscii(text.data(), text.size())) return std::string(text);
    return tw::platform::Utf16ToUtf8(tw::platform::Utf8ToUtf16(text));
}

void KvcMakeUtf8(std::string& text) {
    // ASCII text keeps its buffer untouched. Otherwise the converted string is complete before it
    // is assigned, so reading from text while replacing it is no problem.
    if (!IsAscii(text.data(), text.size())) text = KvcToUtf8(text);
}

// ---- CKvcWebFile ----------------------------------------------------------------------------

CKvcWebFile::CKvcWebFile(const char* name) : CKvcBase(name) {}

// The result of Close is lost here, so a caller that must know whether the file was written
// completely calls Close itself first.
CKvcWebFile::~CKvcWebFile() { Close(); }

int CKvcWebFile::Create(const char* path) {
    // A file still open is closed first and its result dropped. This happens before the path is
    // checked, so a call that returns -1 also leaves no file open.
    Close();
    if (path == nullptr || *path == '\0') return -1;
    m_file.reset(std::fopen(path, "w"));
    return m_file ? 0 : -1;
}

int CKvcWebFile::Close() {
    if (!m_file) return 0;
    // The error flag must be read before fclose, which ends the stream. fclose can fail on its
    // own, since it writes out what is still buffered. release() gives up ownership so that the
    // file is not closed a second time.
    const bool writeFailed = std::ferror(m_file.get()) != 0;
    const bool closeFailed = std::fclose(m_file.release()) != 0;
    return writeFailed || closeFailed ? -1 : 0;
}

void CKvcWebFile::WriteHeader(const char* stylesheetHref) {
    if (!m_file) return;
    Write(kXmlDeclaration);
    if (stylesheetHref != nullptr && *stylesheetHref != '\0') {
        std::string line = "<?xml-stylesheet type=\"text/xsl\" href=\"";
        // The reference goes in unescaped, so the caller passes text that is already valid inside
        // a double-quoted attribute.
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
        // Here length is above kPiece, so text[cut] can be read. The cut moves back while it
        // stands on a continuation byte (binary 10xxxxxx) and so ends on the first byte of a
        // character. It moves at most 4 bytes, which covers the 3 continuation bytes a UTF-8
        // character can have and bounds the search in other text.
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

// ---- CKvcXmlText ----------------------------------------------------------------------------

void CKvcXmlText::AppendIndent() {
    if (m_level > 0) m_text.append(static_cast<size_t>(m_level) * 2, ' ');
}

void CKvcXmlText::OpenTag(std::string_view name) {
    AppendIndent();
    m_text += '<';
    m_text += name;
    m_text += ">\n";
    // The level rises after the indent is written, and CloseTag lowers it before its own, so both
    // tags of a pair line up and what lies between is two blanks deeper. Names are written as
    // given, without escaping.
    ++m_level;
}

void CKvcXmlText::CloseTag(std::string_view name) {
    // A surplus closing tag is still written, but the level stays at 0.
    if (m_level > 0) --m_level;
    AppendIndent();
    m_text += "</";
    m_text += name;
    m_text += ">\n";
}

void CKvcXmlText::WriteElement(std::string_view name, std::string_view value) {
    AppendIndent();
    m_text += '<';
    m_text += name;
    m_text += '>';
    AppendEscaped(m_text, value);
    m_text += "</";
    m_text += name;
    m_text += ">\n";
}

void CKvcXmlText::WriteElementLong(std::string_view name, long value) {
    // The longest 64-bit value, with sign, takes 20 characters, so the conversion always fits.
    // to_chars writes no terminator, hence the length taken from its end pointer.
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    WriteElement(name, std::string_view(digits, static_cast<size_t>(end.ptr - digits)));
}

// Copies runs of unchanged characters in one piece. For "a<b" the "<" at 1 first copies "a", then
// adds its entity and sets plain to 2; the final append brings "b". value must not point into out,
// whose buffer may move while it grows.
void CKvcXmlText::AppendEscaped(std::string& out, std::string_view value) {
    static constexpr std::string_view kEntities[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
    size_t plain = 0;  // start of the run not yet copied
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const char* replacement = nullptr;
        switch (c) {
            case '<':
                replacement = "&lt;";
                break;
            case '>':
                replacement = "&gt;";
                break;
            case '"':
                replacement = "&quot;";
                break;
            case '\'':
                replacement = "&apos;";
                break;
            case '&': {
                // An ampersand that already begins one of the five entities stays, so text escaped
                // before is not escaped twice: "a&lt;b" keeps its ampersand, while "a&b" becomes
                // "a&amp;b". Numeric references are not recognised, so "&#39;" becomes
                // "&amp;#39;".
                const std::string_view rest = value.substr(i);
                bool escaped = false;
                for (std::string_view entity : kEntities) {
                    if (rest.substr(0, entity.size()) == entity) escaped = true;
                }
                if (!escaped) replacement = "&amp;";
                break;
            }
            default:
                // The three bytes are U+FFFD, the replacement character, in UTF-8.
                if (IsXmlControl(c)) replacement = "\xEF\xBF\xBD";
        }
        if (replacement == nullptr) continue;
        out.append(value.data() + plain, i - plain);
        out += replacement;
        plain = i + 1;
    }
    out.append(value.data() + plain, value.size() - plain);
}

// ---- CKvcXmlFile ----------------------------------------------------------------------------

CKvcXmlFile::CKvcXmlFile(const char* name) : CKvcWebFile(name) {}

CKvcString& CKvcXmlFile::GetIndent(CKvcString& out) const {
    const int level = m_line.Level();
    out.Set(std::string(static_cast<size_t>(level > 0 ? level : 0) * 2, ' '));
    return out;
}

void CKvcXmlFile::Flush() {
    Write(m_line.Text().data(), m_line.Text().size());
    // Only the text is cleared; the level stays in m_line, so the next line continues at the right
    // depth.
    m_line.Text().clear();
}

void CKvcXmlFile::OpenTag(const char* name) {
    // Returning before m_line is touched keeps a call without a file from changing the level or
    // leaving text that a later Flush would write.
    if (!IsOpen()) return;
    m_line.OpenTag(name != nullptr ? name : "");
    Flush();
}

void CKvcXmlFile::CloseTag(const char* name) {
    if (!IsOpen()) return;
    m_line.CloseTag(name != nullptr ? name : "");
    Flush();
}

void CKvcXmlFile::WriteElement(const char* name, const char* value) {
    if (!IsOpen()) return;
    m_line.WriteElement(name != nullptr ? name : "", value != nullptr ? value : "");
    Flush();
}

void CKvcXmlFile::WriteElementLong(const char* name, long value) {
    if (!IsOpen()) return;
    m_line.WriteElementLong(name != nullptr ? name : "", value);
    Flush();
}

// ---- CKvcHtmlFile ---------------------------------------------------------------------------

CKvcHtmlFile::CKvcHtmlFile(const char* name) : CKvcWebFile(name) {}

void CKvcHtmlFile::Printf(const char* format, ...) {
    if (!IsOpen() || format == nullptr) return;
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
    // copy. Each way out below must end that copy with va_end.
    va_copy(again, args);
    const int needed = std::vsnprintf(m_buffer, sizeof(m_buffer), format, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return;
    }
    // needed leaves out the terminator, so a text of exactly the buffer's size was cut and takes
    // the second pass, with one byte added. If that memory cannot be had, nothing is written.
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
    // getline allocates and enlarges the buffer itself, so one buffer serves all lines and is
    // released with free. The returned length counts the line end and any null bytes, which are
    // therefore copied too.
    while ((length = getline(&line, &capacity, in.get())) > 0) {
        size_t size = static_cast<size_t>(length);
        // Only a CR directly before the LF is removed: "ab\r\n" of length 4 becomes "ab\n" of
        // length 3. A last line without a line end is written as it is.
        if (size >= 2 && line[size - 2] == '\r' && line[size - 1] == '\n') {
            line[size - 2] = '\n';
            --size;
        }
        Write(line, size);
    }
    std::free(line);
    // getline ends the loop the same way at the end of the file and on a read error; the error
    // flag tells them apart. The result covers reading only, as write errors appear at Close.
    return std::ferror(in.get()) ? -1 : 0;
}

// Unlike CKvcXmlText::AppendEscaped, this escapes every ampersand, so it must be applied once
// only: "&lt;" becomes "&amp;lt;". Control characters pass through unchanged.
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
                // The numeric form works in HTML and XML alike; HTML 4 does not define "&apos;".
                out += "&#39;";
                break;
            default:
                out += *p;
        }
    }
    return CKvcString(out);
}
