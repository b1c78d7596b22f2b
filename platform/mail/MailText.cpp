#include "platform/mail/MailText.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tw::platform {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsPrintableAscii(std::string_view text) {
    for (const unsigned char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// The length of the UTF-8 sequence that starts with lead (1 for a stray byte).
size_t Utf8Length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

bool IsUtf8(std::string_view charset) {
    return charset.size() == 5 && (charset[0] == 'u' || charset[0] == 'U') &&
           (charset[1] == 't' || charset[1] == 'T') && (charset[2] == 'f' || charset[2] == 'F') &&
           charset[3] == '-' && charset[4] == '8';
}

// An iconv descriptor, closed at the end of its scope.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(::iconv_open(to, from)) {}
    ~Converter() {
        if (Ok()) ::iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Converts everything; at a byte that does not convert, onError decides: true skips it (after
// appending a replacement), false stops with false.
template <class OnError>
bool Convert(const Converter& converter, std::string_view text, std::string& out,
             OnError&& onError) {
    out.clear();
    std::vector<char> buffer(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    for (;;) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        const size_t done = ::iconv(converter.Get(), inLeft > 0 ? &in : nullptr,
                                    inLeft > 0 ? &inLeft : nullptr, &outPtr, &outLeft);
        out.append(buffer.data(), outPtr);
        if (done != static_cast<size_t>(-1)) {
            if (inLeft == 0) {
                // Back to the initial shift state (stateful sets such as ISO-2022-JP).
                outPtr = buffer.data();
                outLeft = buffer.size();
                ::iconv(converter.Get(), nullptr, nullptr, &outPtr, &outLeft);
                out.append(buffer.data(), outPtr);
                return true;
            }
            continue;
        }
        if (errno == E2BIG) continue;
        if (!onError(out)) return false;
        ++in;
        --inLeft;
    }
}

struct CodePageName {
    int32_t codePage;
    const char* name;
};

constexpr std::array<CodePageName, 32> kCodePages{{
    {874, "windows-874"},   {932, "shift_jis"},     {936, "gb2312"},        {950, "big5"},
    {1250, "windows-1250"}, {1251, "windows-1251"}, {1252, "windows-1252"}, {1253, "windows-1253"},
    {1254, "windows-1254"}, {1255, "windows-1255"}, {1256, "windows-1256"}, {1257, "windows-1257"},
    {1258, "windows-1258"}, {20127, "us-ascii"},    {20866, "koi8-r"},      {21866, "koi8-u"},
    {28591, "iso-8859-1"},  {28592, "iso-8859-2"},  {28593, "iso-8859-3"},  {28594, "iso-8859-4"},
    {28595, "iso-8859-5"},  {28596, "iso-8859-6"},  {28597, "iso-8859-7"},  {28598, "iso-8859-8"},
    {28599, "iso-8859-9"},  {28603, "iso-8859-13"}, {28605, "iso-8859-15"}, {50220, "iso-2022-jp"},
    {51932, "euc-jp"},      {51949, "euc-kr"},      {54936, "gb18030"},     {65001, "utf-8"},
}};

std::string ConvertedOrSame(std::string_view text, std::string_view charset) {
    std::string out;
    if (IsUtf8(charset) || !MailFromUtf8(text, charset, out)) return std::string(text);
    return out;
}

// Folds printable ASCII at blanks so that lines stay within 78 characters where a blank allows.
std::string FoldAscii(std::string_view text, size_t firstLineUsed) {
    std::string out;
    size_t lineLength = firstLineUsed;
    size_t start = 0;
    while (start < text.size()) {
        // The next word with the blank in front of it.
        size_t end = text.find(' ', start + 1);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        if (lineLength + word.size() > 78 && lineLength > 1 && word.front() == ' ') {
            out += "\r\n";
            lineLength = 0;
        }
        out += word;
        lineLength += word.size();
        start = end;
    }
    return out;
}

}  // namespace

// ---- Base64 and quoted-printable --------------------------------------------------------------

std::string MailBase64Encode(std::string_view data, size_t lineLength) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4 + (lineLength > 0 ? data.size() / lineLength * 2 : 0));
    size_t onLine = 0;
    auto put = [&](char c) {
        if (lineLength > 0 && onLine == lineLength) {
            out += "\r\n";
            onLine = 0;
        }
        out += c;
        ++onLine;
    };
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t v = (static_cast<unsigned char>(data[i]) << 16) |
                           (static_cast<unsigned char>(data[i + 1]) << 8) |
                           static_cast<unsigned char>(data[i + 2]);
        put(kBase64[(v >> 18) & 63]);
        put(kBase64[(v >> 12) & 63]);
        put(kBase64[(v >> 6) & 63]);
        put(kBase64[v & 63]);
    }
    if (i < data.size()) {
        uint32_t v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        put(kBase64[(v >> 18) & 63]);
        put(kBase64[(v >> 12) & 63]);
        put(i + 1 < data.size() ? kBase64[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

std::optional<std::string> MailBase64Decode(std::string_view text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const unsigned char c : text) {
        if (c == '=') break;
        const int value = Base64Value(c);
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    if (count == 1) return std::nullopt;
    if (count == 2) out += static_cast<char>((bits >> 4) & 0xFF);
    if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xFF);
        out += static_cast<char>((bits >> 2) & 0xFF);
    }
    return out;
}

std::string MailQuotedPrintableEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t lineLength = 0;
    auto emit = [&](std::string_view token) {
        // A soft break keeps every line, its "=" included, within 76 characters.
        if (lineLength + token.size() > 75) {
            out += "=\r\n";
            lineLength = 0;
        }
        out += token;
        lineLength += token.size();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
            lineLength = 0;
            continue;
        }
        const bool atLineEnd = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd)) {
            const char literal[1] = {static_cast<char>(c)};
            emit(std::string_view(literal, 1));
        } else {
            const char encoded[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            emit(std::string_view(encoded, 3));
        }
    }
    return out;
}

// ---- Headers ----------------------------------------------------------------------------------

std::string MailHeaderSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            if (!inRun) out += ' ';
            inRun = true;
            continue;
        }
        inRun = false;
        out += static_cast<char>(c);
    }
    return out;
}

std::string MailEncodeHeaderText(std::string_view text, std::string_view charset,
                                 size_t firstLineUsed) {
    if (IsPrintableAscii(text) && text.find("=?") == std::string_view::npos) {
        return FoldAscii(text, firstLineUsed);
    }
    const std::string name(charset.empty() ? "utf-8" : charset);
    const size_t overhead = name.size() + 7;  // "=?" name "?B?" ... "?="
    std::string out;
    size_t used = firstLineUsed;
    size_t start = 0;
    while (start < text.size()) {
        size_t room = 76 - std::min<size_t>(used, 76);
        if (room < overhead + 8) {
            // Too little room left on this line: the word starts on the next one.
            out += "\r\n ";
            used = 1;
            room = 75;
        }
        room = std::min<size_t>(room, 75);
        const size_t maxRaw = (room - overhead) / 4 * 3;
        // Whole characters while their converted form still fits.
        size_t end = start;
        std::string raw;
        while (end < text.size()) {
            const size_t next =
                std::min(text.size(), end + Utf8Length(static_cast<unsigned char>(text[end])));
            std::string candidate = ConvertedOrSame(text.substr(start, next - start), name);
            if (candidate.size() > maxRaw && end > start) break;
            raw = std::move(candidate);
            end = next;
            if (raw.size() >= maxRaw) break;
        }
        const std::string word = "=?" + name + "?B?" + MailBase64Encode(raw) + "?=";
        if (start > 0) {
            out += "\r\n ";
            used = 1;
        }
        out += word;
        used += word.size();
        start = end;
    }
    return out;
}

std::string MailEncodeDisplayName(std::string_view name, std::string_view charset) {
    if (!IsPrintableAscii(name) || name.find("=?") != std::string_view::npos) {
        return MailEncodeHeaderText(name, charset, 0);
    }
    if (name.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos) return std::string(name);
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string MailDecodeHeaderText(std::string_view value) {
    // Unfold: a line break followed by a blank is the blank.
    std::string text;
    text.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' || value[i] == '\n') continue;
        text += value[i];
    }

    std::string out;
    size_t pos = 0;
    bool lastWasWord = false;
    while (pos < text.size()) {
        const size_t open = text.find("=?", pos);
        if (open == std::string::npos) break;
        const size_t q1 = text.find('?', open + 2);
        const size_t q2 = q1 == std::string::npos ? q1 : text.find('?', q1 + 1);
        const size_t close = q2 == std::string::npos ? q2 : text.find("?=", q2 + 1);
        if (close == std::string::npos || q2 != q1 + 2) {
            out.append(text, pos, open + 2 - pos);
            pos = open + 2;
            lastWasWord = false;
            continue;
        }
        std::string between = text.substr(pos, open - pos);
        const bool onlyBlanks = between.find_first_not_of(" \t") == std::string::npos;
        if (!(lastWasWord && onlyBlanks)) out += between;

        std::string charset = text.substr(open + 2, q1 - open - 2);
        if (const size_t star = charset.find('*'); star != std::string::npos) charset.resize(star);
        const char encoding = text[q1 + 1];
        const std::string payload = text.substr(q2 + 1, close - q2 - 1);
        std::string bytes;
        bool decoded = true;
        if (encoding == 'B' || encoding == 'b') {
            std::optional<std::string> b = MailBase64Decode(payload);
            decoded = b.has_value();
            if (b) bytes = std::move(*b);
        } else if (encoding == 'Q' || encoding == 'q') {
            for (size_t i = 0; i < payload.size(); ++i) {
                if (payload[i] == '_') {
                    bytes += ' ';
                } else if (payload[i] == '=' && i + 2 < payload.size() &&
                           HexValue(payload[i + 1]) >= 0 && HexValue(payload[i + 2]) >= 0) {
                    bytes +=
                        static_cast<char>(HexValue(payload[i + 1]) * 16 + HexValue(payload[i + 2]));
                    i += 2;
                } else {
                    bytes += payload[i];
                }
            }
        } else {
            decoded = false;
        }
        if (decoded) {
            out += MailToUtf8(bytes, charset);
            lastWasWord = true;
        } else {
            out.append(text, open, close + 2 - open);
            lastWasWord = false;
        }
        pos = close + 2;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// ---- DATA stream ------------------------------------------------------------------------------

std::string MailDotStuff(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 32 + 2);
    bool lineStart = true;
    for (size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = false;
    }
    if (!lineStart) out += "\r\n";
    return out;
}

std::string_view MailDotUnstuffLine(std::string_view line) {
    if (!line.empty() && line.front() == '.') line.remove_prefix(1);
    return line;
}

// ---- Addresses, dates, character sets ---------------------------------------------------------

bool MailIsValidAddress(std::string_view address) {
    if (address.empty() || address.size() > 254) return false;
    if (address.front() == '@' || address.back() == '@') return false;
    for (const unsigned char c : address) {
        if (c <= 0x20 || c >= 0x7F) return false;
        if (std::strchr("\"<>(),;\\", c) != nullptr) return false;
    }
    return true;
}

std::string MailFormatDate(time_t when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm local{};
    ::localtime_r(&when, &local);
    const long offset = local.tm_gmtoff / 60;
    const long absolute = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof(text), "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[local.tm_wday % 7], local.tm_mday, kMonths[local.tm_mon % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset < 0 ? '-' : '+', absolute / 60, absolute % 60);
    return text;
}

std::string MailCharsetOfCodePage(int32_t codePage) {
    for (const CodePageName& entry : kCodePages) {
        if (entry.codePage == codePage) return entry.name;
    }
    return "";
}

bool MailFromUtf8(std::string_view text, std::string_view charset, std::string& out) {
    if (IsUtf8(charset)) {
        out.assign(text);
        return true;
    }
    const std::string to(charset);
    Converter converter(to.c_str(), "UTF-8");
    if (!converter.Ok()) return false;
    return Convert(converter, text, out, [](std::string&) { return false; });
}

std::string MailToUtf8(std::string_view text, std::string_view charset) {
    std::string from(charset.empty() ? "UTF-8" : charset);
    Converter converter("UTF-8", from.c_str());
    std::string out;
    if (!converter.Ok()) {
        // An unknown set: read as Windows-1252 would be, the system's fallback for 8-bit text.
        Converter fallback("UTF-8", "WINDOWS-1252");
        if (!fallback.Ok()) return std::string(text);
        Convert(fallback, text, out, [](std::string& o) {
            o += "\xEF\xBF\xBD";
            return true;
        });
        return out;
    }
    Convert(converter, text, out, [](std::string& o) {
        o += "\xEF\xBF\xBD";
        return true;
    });
    return out;
}

}  // namespace tw::platform
