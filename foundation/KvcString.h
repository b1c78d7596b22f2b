// CKvcString: the system's growable 8-bit (UTF-8) text, never a null buffer, with the field
// reader for "||"- and ","-separated records, CR LF <-> "||", template markers, XML escaping
// and the reader of scrambled passwords. A value is owned by one thread at a time; copying
// copies the text only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/WinApi.h"

#define KVC_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

class CKvcString {
public:
    CKvcString();
    CKvcString(const char* text);  // NOLINT: implicit, as the text type of every interface
    CKvcString(const std::string& text);
    CKvcString(const CKvcString& other);
    CKvcString(CKvcString&& other) noexcept;
    explicit CKvcString(const BSTR* text);
    explicit CKvcString(int value);
    explicit CKvcString(long value);
    explicit CKvcString(char value);
    ~CKvcString();

    CKvcString& operator=(const CKvcString& other);
    CKvcString& operator=(CKvcString&& other) noexcept;
    CKvcString& operator=(const char* text);

    void Set(const char* text);
    void Set(const CKvcString& other);
    void Set(const BSTR* text);
    void Set(int value);
    void Set(long value);
    void Set(char value);
    void SetUtf8(BSTR text);

    void Append(const char* text);
    void Append(const CKvcString& other);
    void Append(char value);
    void Append(long value);
    void Append(const char16_t* wide);

    // Cut at 2,047 characters.
    void Format(const char* format, ...) KVC_PRINTF(2, 3);
    // No length limit (up to 1,073,217,536 characters).
    void FormatV(const char* format, va_list args) KVC_PRINTF(2, 0);
    void FormatAny(const char* format, ...) KVC_PRINTF(2, 3);
    // At most size characters.
    void FormatN(size_t size, const char* format, ...) KVC_PRINTF(3, 4);

    bool operator==(const char* text) const;
    bool operator!=(const char* text) const;
    int EqualsNoCase(const char* text) const;
    int Contains(const char* text, int caseSensitive) const;
    int StartsWith(const char* text, int caseSensitive) const;
    int EndsWith(const char* text, int caseSensitive) const;

    void MakeUpper();
    void MakeLower();

    void Trim();
    void TrimRight(char c);
    void RemovePrefix(const char* prefix);
    void RemoveSuffix(const char* suffix);
    void Truncate(int maxLength, const char* suffix);
    void KeepFirstLine(int maxLength, const char* suffix);
    void MakePrintable(int maxLength);
    void DigitsOnly();

    void EnsureTrailing(char c);
    void AddBackslash();
    void AddSlash();
    void AddPeriod();

    void Replace(const char* find, const char* replaceWith, int caseSensitive);
    void ReplaceSingleQuotes(int maxLength);
    void XmlEscape();
    void ReplaceMarker(const char* name, const char* value);
    void BarsToCrLf();
    void CrLfToBars();

    CKvcString& GetToken(const char* separator, const char* defaultValue, CKvcString& out,
                         int index) const;
    int GetTokenInt(const char* separator, int defaultValue, int index) const;
    int CountTokens(const char* separator) const;
    int HasToken(const char* separator, const char* value, int caseSensitive) const;

    // A new BSTR of the value; the caller frees it with SysFreeString.
    BSTR AllocSysString() const;
    void Unscramble();

    // Access.
    const char* c_str() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }  // NOLINT: passes as a C text
    const std::string& str() const { return m_text; }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }

private:
    void Changed() {
        if (m_tokens) {
            m_tokens->Index = -1;
            m_tokens->Pos = std::string::npos;
        }
    }
    // Start of field index, npos when there are fewer fields; remembers it for the next call.
    size_t FieldStart(std::string_view separator, int index) const;
    // Field index, empty when missing; valid until the value changes.
    std::string_view Field(std::string_view separator, int index) const;

    // Field cache of GetToken: the field read last, its start and the separator it was read
    // with. Made by the first GetToken; any change of the text forgets what it holds.
    struct TokenCache {
        int Index = -1;
        size_t Pos = std::string::npos;
        std::string Separator;
    };

    std::string m_text;
    mutable std::unique_ptr<TokenCache> m_tokens;
};

// The value 0 to 255 of two hexadecimal digits; only 0-9 and upper-case A-F count.
int KvcHexPairValue(char high, char low);
