/*
 * Holds UTF-16 text taken from bytes, wide text or a file. Loading gathers the raw bytes first and
 * picks a decoder afterwards, because the leading bytes decide how the rest is read. Both setters
 * and the loader replace the earlier text, and a failed load leaves it empty.
 */
#include "foundation/KvcStringW.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "platform/win/WinApi.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

char16_t WidenByte(unsigned char byte) {
    if (byte < 0x80) return byte;
    return static_cast<char16_t>(tw::platform::Cp1252ToUnicode(byte));
}

// UTF-16 units from bytes in the given order, up to the first NUL unit; a trailing odd
// byte, from a file cut at maxBytes, is no whole unit and is dropped.
std::u16string Utf16FromBytes(const unsigned char* data, size_t size, bool bigEndian) {
    std::u16string text;
    text.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2) {
        // Bytes 41 00 give 0x0041 in little-endian order; with bigEndian the same unit comes from
        // 00 41.
        char16_t unit = bigEndian ? static_cast<char16_t>((data[i] << 8) | data[i + 1])
                                  : static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

std::u16string TextFromBytes(const unsigned char* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    return tw::platform::Utf8ToUtf16(bytes);
}

}  // namespace

CKvcStringW::CKvcStringW() : CKvcBase("") {}

void CKvcStringW::Set(const char* text) {
    m_text.clear();
    if (!text) return;
    for (const char* p = text; *p; ++p) m_text.push_back(WidenByte(static_cast<unsigned char>(*p)));
}

void CKvcStringW::Set(const char16_t* text) {
    if (text) {
        m_text.assign(text);
    } else {
        m_text.clear();
    }
}

void CKvcStringW::MakeLower() {
    for (char16_t& unit : m_text) {
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + (u'a' - u'A'));
    }
}

int CKvcStringW::LoadFromFile(const char* path, int maxBytes) {
    m_text.clear();
    // Tested before the file is opened, so a negative limit gives 2 even when the path is null or
    // missing.
    if (maxBytes < 0) return 2;
    std::unique_ptr<std::FILE, FileCloser> file(path ? std::fopen(path, "rb") : nullptr);
    if (!file) return 1;

    // Read in chunks rather than allocating maxBytes up front: callers pass generous limits
    // for files that are usually small.
    try {
        std::vector<unsigned char> data;
        const size_t limit = static_cast<size_t>(maxBytes);
        size_t chunk = 64 * 1024;
        while (data.size() < limit) {
            // With a limit of 100,000 the first pass asks for 65,536 bytes and the second for the
            // remaining 34,464.
            size_t want = std::min(chunk, limit - data.size());
            size_t old = data.size();
            data.resize(old + want);
            size_t got = std::fread(data.data() + old, 1, want, file.get());
            // Shrunk to what really arrived, as the loop test and the decoders take data.size() as
            // the count of bytes read.
            data.resize(old + got);
            // A short read is either the end of the file or an error; ferror below tells them
            // apart.
            if (got < want) break;
            if (chunk < 16 * 1024 * 1024) chunk *= 2;
        }
        if (std::ferror(file.get())) return 1;  // a directory, or an I/O error

        const unsigned char* p = data.data();
        size_t n = data.size();
        // The size tests come first, so an empty file never has p read and ends as empty text with
        // result 0.
        if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
            m_text = Utf16FromBytes(p + 2, n - 2, false);
        } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
            m_text = Utf16FromBytes(p + 2, n - 2, true);
        } else if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
            m_text = TextFromBytes(p + 3, n - 3);
        } else if (n > 0) {
            m_text = TextFromBytes(p, n);
        }
    } catch (const std::bad_alloc&) {
        // Memory can run out while reading or while decoding; both end here with no partial text.
        m_text.clear();
        return 2;
    }
    return 0;
}
