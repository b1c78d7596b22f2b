// CKvcStringW: UTF-16 text (char16_t, never null, NUL-terminated) and the reader of text
// files in any of the usual encodings, told apart by their byte-order marks. A value is
// owned by one thread at a time.
#pragma once

#include <string>

#include "foundation/KvcBase.h"

class CKvcStringW : public CKvcBase {
public:
    CKvcStringW();

    // Each byte becomes one unit: ASCII as itself, bytes 128-255 as Windows-1252 would
    // widen them, so that positions match the bytes. Null gives the empty text.
    void Set(const char* text);
    // A copy of the NUL-terminated text; null gives the empty text.
    void Set(const char16_t* text);

    const char16_t* GetBuffer() const { return m_text.c_str(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    void MakeLower();  // ASCII letters only

    // Reads at most maxBytes bytes of the file: UTF-16 little- or big-endian after its mark,
    // UTF-8 after its mark, any other file as 8-bit text (UTF-8, with the Windows-1252
    // reading of bytes that are not). The text ends at the first NUL. The text is emptied
    // first. 0 when read, 1 when the file cannot be opened or read, 2 when no buffer of
    // maxBytes can be had (also for a negative maxBytes).
    int LoadFromFile(const char* path, int maxBytes);

private:
    std::u16string m_text;
};
