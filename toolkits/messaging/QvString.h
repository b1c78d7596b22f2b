// CQvString: the text out parameter of the messaging toolkit wrappers
// (toolkits/messaging/MessagingMail.h, toolkits/messaging/MessagingSms.h): one owned 8-bit (UTF-8)
// text, "" when empty, never a null buffer. A value belongs to one thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/WinApi.h"

class CQvString {
public:
    CQvString() = default;
    CQvString(const CQvString& other) = default;
    CQvString& operator=(const CQvString& other) = default;
    virtual ~CQvString();

    // A copy of the text; null gives "".
    void Set(const char* text);
    void Set(std::string_view text);
    // The wide text converted to UTF-8, its buffer sized by the conversion itself; null gives "".
    void SetFromBstr(const char16_t* text);
    // A copy of other's text; assigning a string to itself leaves it as it is.
    void Assign(const CQvString& other);

    const char* c_str() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }  // NOLINT: used where a text goes
    const std::string& str() const { return m_text; }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }

private:
    std::string m_text;
};
