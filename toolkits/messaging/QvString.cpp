#include "toolkits/messaging/QvString.h"

#include <string_view>

CQvString::~CQvString() = default;

void CQvString::Set(const char* text) { m_text.assign(text != nullptr ? text : ""); }

void CQvString::Set(std::string_view text) { m_text.assign(text); }

void CQvString::SetFromBstr(const char16_t* text) {
    if (text == nullptr) {
        m_text.clear();
        return;
    }
    // The converter returns exactly the bytes it needs: a UTF-16 unit may take up to three.
    m_text = tw::platform::Utf16ToUtf8(std::u16string_view(text));
}

void CQvString::Assign(const CQvString& other) {
    if (&other == this) return;
    m_text = other.m_text;
}
