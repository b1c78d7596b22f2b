/*
 * Implements a byte string over std::string whose methods accept null texts. Methods that change
 * m_text finish with Changed(), because FieldStart remembers in m_tokens where it last found a
 * field, and that position belongs to the old text. Results that depend on the present text are
 * mostly built in a local string and swapped in at the end, so arguments may point into the value
 * itself. The token methods all go through Field and FieldStart, which makes a walk over rising
 * indexes cheap.
 */
#include "foundation/KvcString.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/text/AsciiCase.h"

namespace {

constexpr size_t kFormatChars = 2047;           // Format's cut
constexpr size_t kMaxFormatChars = 1073217536;  // FormatV's largest result

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

namespace text = tw::platform::text;

// Reads exactly n bytes from both sides, so callers must first make sure that each side has that
// many.
bool EqualChars(const char* a, const char* b, size_t n, bool caseSensitive) {
    if (caseSensitive) return std::memcmp(a, b, n) == 0;
    return text::EqualsNoCase(std::string_view(a, n), std::string_view(b, n));
}

// An empty search text would match at once at from; Contains and Replace therefore reject it
// before they call.
size_t Find(const std::string& text, std::string_view what, size_t from, bool caseSensitive) {
    if (caseSensitive) return text.find(what.data(), from, what.size());
    // The parameter text does not hide the namespace here, since a name before :: is looked up
    // among namespaces and types only.
    return text::FindNoCase(text, what, from);
}

bool IsTrimmed(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// Blanks inside the text stay, and a text of blanks alone lets begin meet end and gives "". The
// result is a separate string, so the view may refer to the value that is then assigned.
std::string TrimCopy(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsTrimmed(text[begin])) ++begin;
    while (end > begin && IsTrimmed(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// vsnprintf into a buffer of size bytes; the result length, or -1 on an encoding error.
int FormatInto(char* buffer, size_t size, const char* format, va_list args) {
    va_list copy;
    // vsnprintf uses up the list it is given. Working on a copy leaves args fresh, which FormatV
    // needs for its second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(buffer, size, format, copy);
    va_end(copy);
    return n;
}

// Only 0-9 and A-F carry a value; any other character, lower-case letters included, counts as 0
// and is not reported.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

// "AF" gives 10 * 16 + 15 = 175. The result is always within 0 to 255.
int KvcHexPairValue(char high, char low) { return HexDigit(high) * 16 + HexDigit(low); }

// ---- Construction and assignment -----------------------------------------------------------

CKvcString::CKvcString() = default;
CKvcString::CKvcString(const char* text) : m_text(OrEmpty(text)) {}
CKvcString::CKvcString(const std::string& text) : m_text(text) {}
CKvcString::CKvcString(const CKvcString& other) : m_text(other.m_text) {}
CKvcString::CKvcString(CKvcString&& other) noexcept : m_text(std::move(other.m_text)) {
    // A moved-from std::string is valid but its content is unspecified; clearing it makes the
    // source reliably empty. Its remembered field position is not taken over, so the new value
    // starts without one.
    other.m_text.clear();
    other.Changed();
}
CKvcString::CKvcString(const BSTR* text) { Set(text); }
CKvcString::CKvcString(int value) { Set(value); }
CKvcString::CKvcString(long value) { Set(value); }
CKvcString::CKvcString(char value) { Set(value); }
CKvcString::~CKvcString() = default;

CKvcString& CKvcString::operator=(const CKvcString& other) {
    Set(other);
    return *this;
}

CKvcString& CKvcString::operator=(CKvcString&& other) noexcept {
    // Without this test, moving a value onto itself would end with the clear() below and lose the
    // text.
    if (this != &other) {
        m_text = std::move(other.m_text);
        other.m_text.clear();
        other.Changed();
        Changed();
    }
    return *this;
}

CKvcString& CKvcString::operator=(const char* text) {
    Set(text);
    return *this;
}

void CKvcString::Set(const char* text) {
    // The text may point into this value.
    std::string copy(OrEmpty(text));
    // After the swap the local holds the old text and releases it on return, so a pointer into the
    // old text was valid for as long as it was read.
    m_text.swap(copy);
    Changed();
}

void CKvcString::Set(const CKvcString& other) {
    if (this == &other) return;
    m_text = other.m_text;
    Changed();
}

void CKvcString::Set(const BSTR* text) {
    if (text == nullptr) {
        Set(static_cast<const char*>(nullptr));
    } else {
        SetUtf8(*text);
    }
}

// Numbers are printed on the stack, as every format is.
void CKvcString::Set(int value) { Set(static_cast<long>(value)); }

void CKvcString::Set(long value) {
    // A 64-bit long needs at most 20 characters with its sign, plus the NUL, so snprintf cannot
    // cut the number.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%ld", value);
    m_text.assign(buffer);
    Changed();
}

void CKvcString::Set(char value) {
    m_text.clear();
    // A NUL gives the empty text instead of a one-byte text that holds a NUL.
    if (value != '\0') m_text.push_back(value);
    Changed();
}

void CKvcString::SetUtf8(BSTR text) {
    // Up to the first NUL, which also serves a plain char16_t text passed as a BSTR.
    std::string converted;
    if (text != nullptr) converted = tw::platform::Utf16ToUtf8(std::u16string_view(text));
    m_text.swap(converted);
    Changed();
}

// ---- Appending -----------------------------------------------------------------------------

void CKvcString::Append(const char* text) {
    if (text == nullptr || *text == '\0') return;
    std::string copy(text);  // the text may point into this value
    m_text.append(copy);
    Changed();
}

void CKvcString::Append(const CKvcString& other) {
    if (this == &other) {
        const std::string copy(m_text);
        m_text.append(copy);
    } else {
        m_text.append(other.m_text);
    }
    Changed();
}

void CKvcString::Append(char value) {
    if (value == '\0') return;
    m_text.push_back(value);
    Changed();
}

void CKvcString::Append(long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%ld", value);
    m_text.append(buffer);
    Changed();
}

void CKvcString::Append(const char16_t* wide) {
    if (wide == nullptr) return;
    m_text.append(tw::platform::Utf16ToUtf8(std::u16string_view(wide)));
    Changed();
}

// ---- Formatting ----------------------------------------------------------------------------

void CKvcString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string result;
    if (format != nullptr) {
        char buffer[kFormatChars + 1];
        const int n = FormatInto(buffer, sizeof buffer, format, args);
        // vsnprintf returns the full length even when it cut the output: for 3000 characters n is
        // 3000, but only 2047 stand in the buffer.
        if (n > 0) result.assign(buffer, std::min(static_cast<size_t>(n), kFormatChars));
    }
    va_end(args);
    m_text.swap(result);
    Changed();
}

// Prints on the stack first and goes to the heap only when the result has 2048 characters or more.
// Unlike Format it gives the whole text or "", never a part: a result above kMaxFormatChars, a
// failed allocation or an encoding error leaves the value empty.
void CKvcString::FormatV(const char* format, va_list args) {
    std::string result;
    if (format != nullptr) {
        char buffer[kFormatChars + 1];
        const int n = FormatInto(buffer, sizeof buffer, format, args);
        if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
            result.assign(buffer, static_cast<size_t>(n));
        } else if (n > 0 && static_cast<size_t>(n) <= kMaxFormatChars) {
            // Too long for the buffer: vsnprintf told the length, so one more try into the
            // text itself suffices (its terminator is the last byte written).
            const size_t needed = static_cast<size_t>(n);
            try {
                result.resize(needed);
                // A second length that differs from the first means that the text does not match
                // the space reserved for it, so it is discarded.
                if (FormatInto(result.data(), needed + 1, format, args) != n) result.clear();
            } catch (const std::bad_alloc&) {
                result.clear();
            }
        }
    }
    m_text.swap(result);
    Changed();
}

// The variadic door to FormatV, for results that may be longer than Format's cut.
void CKvcString::FormatAny(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// size counts characters without the NUL: with size 5, "abcdefgh" becomes "abcde". The buffer is
// allocated at full size however short the result is, and when that fails the value becomes empty
// instead of throwing.
void CKvcString::FormatN(size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string result;
    // size + 1 would wrap to 0 for SIZE_MAX, leaving a buffer far smaller than the size it stands
    // for.
    if (format != nullptr && size < SIZE_MAX) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]);
        if (buffer) {
            const int n = FormatInto(buffer.get(), size + 1, format, args);
            if (n > 0) result.assign(buffer.get(), std::min(static_cast<size_t>(n), size));
        }
    }
    va_end(args);
    m_text.swap(result);
    Changed();
}

// ---- Comparison ----------------------------------------------------------------------------

bool CKvcString::operator==(const char* text) const { return m_text == OrEmpty(text); }
bool CKvcString::operator!=(const char* text) const { return !(*this == text); }

int CKvcString::EqualsNoCase(const char* text) const {
    const std::string_view other(OrEmpty(text));
    // The lengths are compared first because EqualChars reads other.size() bytes from both sides.
    return other.size() == m_text.size() &&
                   EqualChars(m_text.data(), other.data(), other.size(), false)
               ? 1
               : 0;
}

// An empty search text is never contained, whereas StartsWith and EndsWith accept "" as a match
// when they compare case-sensitively.
int CKvcString::Contains(const char* text, int caseSensitive) const {
    if (text == nullptr || *text == '\0' || m_text.empty()) return 0;
    return Find(m_text, text, 0, caseSensitive != 0) != std::string::npos ? 1 : 0;
}

int CKvcString::StartsWith(const char* text, int caseSensitive) const {
    if (text == nullptr) return 0;
    const std::string_view other(text);
    if (m_text.size() < other.size()) return 0;
    return EqualChars(m_text.data(), other.data(), other.size(), caseSensitive != 0) ? 1 : 0;
}

int CKvcString::EndsWith(const char* text, int caseSensitive) const {
    if (text == nullptr) return 0;
    const std::string_view other(text);
    // Also keeps the subtraction below from wrapping around when the suffix is longer than the
    // value.
    if (m_text.size() < other.size()) return 0;
    return EqualChars(m_text.data() + m_text.size() - other.size(), other.data(), other.size(),
                      caseSensitive != 0)
               ? 1
               : 0;
}

// ---- Case, trimming and cutting ------------------------------------------------------------

void CKvcString::MakeUpper() {
    text::UpperInPlace(m_text);
    Changed();
}

void CKvcString::MakeLower() {
    text::LowerInPlace(m_text);
    Changed();
}

void CKvcString::Trim() {
    m_text = TrimCopy(m_text);
    Changed();
}

void CKvcString::TrimRight(char c) {
    while (!m_text.empty() && m_text.back() == c) m_text.pop_back();
    Changed();
}

// Removes the prefix once, case-sensitively, while RemoveSuffix repeats. StartsWith returns 0 for
// null, so strlen is not reached with a null prefix.
void CKvcString::RemovePrefix(const char* prefix) {
    if (StartsWith(prefix, 1)) m_text.erase(0, std::strlen(prefix));
    Changed();
}

void CKvcString::RemoveSuffix(const char* suffix) {
    // EndsWith is true for an empty suffix and the resize would then remove nothing, so the loop
    // below would not end.
    if (suffix == nullptr || *suffix == '\0') return;
    const size_t length = std::strlen(suffix);
    while (EndsWith(suffix, 1)) m_text.resize(m_text.size() - length);
    Changed();
}

// maxLength counts bytes and includes the suffix: "abcdefgh" with 5 and "..." becomes "ab...".
// With 3 the suffix would fill all the room, so the result is "abc". A negative maxLength means no
// limit, and 0 empties the value.
void CKvcString::Truncate(int maxLength, const char* suffix) {
    if (maxLength < 0 || m_text.size() <= static_cast<size_t>(maxLength)) return;
    const std::string tail(OrEmpty(suffix));
    if (tail.size() < static_cast<size_t>(maxLength)) {
        m_text.resize(static_cast<size_t>(maxLength) - tail.size());
        m_text.append(tail);
    } else {
        // No room for the suffix: cut without it.
        m_text.resize(static_cast<size_t>(maxLength));
    }
    Changed();
}

// Cuts at the first CR or LF, then to maxLength, and marks dropped lines with the suffix:
// "one\r\ntwo" with 10 and "..." becomes "one...". Here 0 or less means no limit, unlike in
// Truncate.
void CKvcString::KeepFirstLine(int maxLength, const char* suffix) {
    const size_t lineEnd = m_text.find_first_of("\r\n");
    const bool cut = lineEnd != std::string::npos;
    if (cut) m_text.resize(lineEnd);
    if (maxLength > 0) Truncate(maxLength, suffix);
    const std::string tail(OrEmpty(suffix));
    // Truncate may have added the suffix already, and the search prevents a second one. It looks
    // through the whole text, so a line that holds the suffix anywhere gets none. A suffix added
    // here comes on top of maxLength.
    if (cut && !tail.empty() && m_text.find(tail) == std::string::npos) m_text.append(tail);
    Changed();
}

void CKvcString::MakePrintable(int maxLength) {
    for (char& c : m_text) {
        // char may be signed; without the cast, bytes from 128 up could be negative and compare
        // wrongly. Each such byte becomes its own dot, so a two-byte UTF-8 character gives two.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte > 126) c = '.';
    }
    if (maxLength >= 0 && m_text.size() > static_cast<size_t>(maxLength)) {
        m_text.resize(static_cast<size_t>(maxLength));
        // The dots come on top of maxLength: a limit of 5 gives up to 8 characters.
        m_text.append("...");
    }
    Changed();
}

// Blanks out what is not a digit instead of removing it, so separate numbers stay apart: "tel
// 12-34x" becomes "12 34". Trim takes the outer blanks and calls Changed().
void CKvcString::DigitsOnly() {
    for (char& c : m_text) {
        if (c < '0' || c > '9') c = ' ';
    }
    Trim();
}

// ---- Trailing characters -------------------------------------------------------------------

void CKvcString::EnsureTrailing(char c) {
    // An empty value gets the character too, so AddBackslash turns "" into a single backslash.
    if (m_text.empty() || m_text.back() != c) m_text.push_back(c);
    Changed();
}

void CKvcString::AddBackslash() { EnsureTrailing('\\'); }
void CKvcString::AddSlash() { EnsureTrailing('/'); }
void CKvcString::AddPeriod() { EnsureTrailing('.'); }

// ---- Replacing -----------------------------------------------------------------------------

void CKvcString::Replace(const char* find, const char* replaceWith, int caseSensitive) {
    // An empty search text would hit at pos without moving it forward, and the loop would not end.
    if (find == nullptr || *find == '\0') return;
    const std::string what(find);
    const std::string with(OrEmpty(replaceWith));
    std::string result;
    size_t pos = 0;
    for (;;) {
        const size_t hit = Find(m_text, what, pos, caseSensitive != 0);
        if (hit == std::string::npos) break;
        result.append(m_text, pos, hit - pos);
        result.append(with);
        pos = hit + what.size();
    }
    result.append(m_text, pos, std::string::npos);
    m_text.swap(result);
    Changed();
}

void CKvcString::ReplaceSingleQuotes(int maxLength) {
    for (char& c : m_text) {
        if (c == '\'') c = '"';
    }
    // 0 means no limit here, so it must not reach Truncate, which would empty the value.
    if (maxLength != 0) Truncate(maxLength, "");
    Changed();
}

void CKvcString::XmlEscape() {
    static constexpr std::string_view kEntities[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
    std::string result;
    result.reserve(m_text.size());
    for (size_t i = 0; i < m_text.size(); ++i) {
        const char c = m_text[i];
        switch (c) {
            case '<':
                result.append("&lt;");
                break;
            case '>':
                result.append("&gt;");
                break;
            case '"':
                result.append("&quot;");
                break;
            case '\'':
                result.append("&apos;");
                break;
            // An ampersand that already begins one of the five entities is kept, so escaping a
            // text twice gives the same as once. Numeric references are not among them, and their
            // ampersand is escaped.
            case '&': {
                const std::string_view rest(m_text.data() + i, m_text.size() - i);
                bool escaped = false;
                for (std::string_view entity : kEntities) {
                    if (rest.substr(0, entity.size()) == entity) escaped = true;
                }
                result.append(escaped ? "&" : "&amp;");
                break;
            }
            default:
                result.push_back(c);
        }
    }
    m_text.swap(result);
    Changed();
}

// Replaces the markers whose trimmed name matches, ignoring letter case. Other closed markers are
// kept but rewritten with one blank on each side of the name, so even a call without a match can
// change the text. An empty name matches none.
void CKvcString::ReplaceMarker(const char* name, const char* value) {
    const std::string wanted = TrimCopy(OrEmpty(name));
    const char* replacement = OrEmpty(value);
    std::string result;
    size_t pos = 0;
    for (;;) {
        const size_t open = m_text.find("<%", pos);
        if (open == std::string::npos) break;
        // The search starts behind the opening pair, so its percent sign cannot serve as the start
        // of the closing pair as well.
        const size_t close = m_text.find("%>", open + 2);
        if (close == std::string::npos) break;  // an unclosed marker: the rest stays as it is
        result.append(m_text, pos, open - pos);
        const std::string marker =
            TrimCopy(std::string_view(m_text).substr(open + 2, close - open - 2));
        if (!wanted.empty() && CKvcString(marker).EqualsNoCase(wanted.c_str())) {
            result.append(replacement);
        } else {
            result.append("<% ").append(marker).append(" %>");
        }
        // Continues behind the marker in the old text, so a marker inside the inserted value is
        // not expanded by this call.
        pos = close + 2;
    }
    result.append(m_text, pos, std::string::npos);
    m_text.swap(result);
    Changed();
}

// Both forms have two bytes, so the change is made in place. Pairs are taken from the left: three
// bars become a line break and one bar. The bound i + 1 also holds for an empty text, where size()
// - 1 would wrap.
void CKvcString::BarsToCrLf() {
    for (size_t i = 0; i + 1 < m_text.size(); ++i) {
        if (m_text[i] == '|' && m_text[i + 1] == '|') {
            m_text[i] = '\r';
            m_text[i + 1] = '\n';
            ++i;
        }
    }
    Changed();
}

// A lone CR or LF stays. The way back through BarsToCrLf is not exact, since bars that stood in
// the text before become line breaks too.
void CKvcString::CrLfToBars() {
    for (size_t i = 0; i + 1 < m_text.size(); ++i) {
        if (m_text[i] == '\r' && m_text[i + 1] == '\n') {
            m_text[i] = '|';
            m_text[i + 1] = '|';
            ++i;
        }
    }
    Changed();
}

// ---- Fields --------------------------------------------------------------------------------

size_t CKvcString::FieldStart(std::string_view separator, int index) const {
    if (index < 0) return std::string::npos;
    // Without a separator the whole text is field 0 and there is no other.
    if (separator.empty()) return index == 0 ? 0 : std::string::npos;

    if (!m_tokens) m_tokens = std::make_unique<TokenCache>();
    TokenCache& cache = *m_tokens;
    size_t start = std::string::npos;
    // These tests catch another separator or a text that became too short, but not an edit that
    // keeps the length; that is why changes must be followed by Changed(). Pos may equal size():
    // the last field of "a;" starts at 2 and is empty.
    if (cache.Pos <= m_text.size() && separator == cache.Separator) {
        if (index == cache.Index) {
            start = cache.Pos;
        } else if (index == cache.Index + 1) {
            const size_t hit = m_text.find(separator.data(), cache.Pos, separator.size());
            // Leaves the cache at the last field found, so a failed step past the end costs
            // nothing later.
            if (hit == std::string::npos) return std::string::npos;
            start = hit + separator.size();
        }
    }
    if (start == std::string::npos) {
        start = 0;
        for (int i = 0; i < index; ++i) {
            const size_t hit = m_text.find(separator.data(), start, separator.size());
            if (hit == std::string::npos) return std::string::npos;
            start = hit + separator.size();
        }
    }
    cache.Index = index;
    cache.Pos = start;
    cache.Separator.assign(separator);
    return start;
}

// The view points into m_text and ends with the next change of it. A missing field and an empty
// one both come back empty: in "a;;b" index 1 looks the same as index 7.
std::string_view CKvcString::Field(std::string_view separator, int index) const {
    const size_t start = FieldStart(separator, index);
    if (start == std::string::npos) return {};
    if (separator.empty()) return m_text;
    const size_t end = m_text.find(separator.data(), start, separator.size());
    return std::string_view(m_text).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
}

CKvcString& CKvcString::GetToken(const char* separator, const char* defaultValue, CKvcString& out,
                                 int index) const {
    // Built apart first: out may be this value, and the default may point into out.
    std::string field(Field(OrEmpty(separator), index));
    // An empty field gets the default as well, not only a missing one.
    if (field.empty()) field = OrEmpty(defaultValue);
    out.m_text.swap(field);
    out.Changed();
    return out;
}

int CKvcString::GetTokenInt(const char* separator, int defaultValue, int index) const {
    // strtol needs a terminating NUL, which a view into the middle of the text lacks.
    const std::string field(Field(OrEmpty(separator), index));
    if (field.empty()) return defaultValue;
    // atoi without its undefined overflow: out-of-range values saturate.
    errno = 0;
    // Reads leading digits and ignores the rest: "12abc" gives 12. A field without a number gives
    // 0, not the default.
    const long value = std::strtol(field.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Counts up to the first empty field, so "a;;b" has 1 token although GetToken still finds "b" at
// index 2.
int CKvcString::CountTokens(const char* separator) const {
    const std::string_view sep(OrEmpty(separator));
    int count = 0;
    while (!Field(sep, count).empty()) ++count;
    return count;
}

int CKvcString::HasToken(const char* separator, const char* value, int caseSensitive) const {
    const std::string_view sep(OrEmpty(separator));
    const std::string_view wanted(OrEmpty(value));
    for (int i = 0;; ++i) {
        const std::string_view field = Field(sep, i);
        // Ends at the first empty field as CountTokens does: "b" is not found in "a;;b", and an
        // empty value is never found.
        if (field.empty()) return 0;
        if (field.size() == wanted.size() &&
            EqualChars(field.data(), wanted.data(), wanted.size(), caseSensitive != 0)) {
            return 1;
        }
    }
}

// ---- Conversion and passwords --------------------------------------------------------------

BSTR CKvcString::AllocSysString() const { return SysAllocStringUtf8(m_text); }

// The first three hex pairs are the key and the rest are data, each less the key byte whose turn
// it is. "0102034244" has the key 1, 2, 3; 0x42 - 1 gives "A" and 0x44 - 2 gives "B". A text under
// 8 characters, too short for a key and one data pair, becomes empty.
void CKvcString::Unscramble() {
    if (m_text.empty()) return;
    std::string plain;
    if (m_text.size() >= 8) {
        const auto pair = [&](size_t i) {
            return static_cast<unsigned>(KvcHexPairValue(m_text[i], m_text[i + 1]));
        };
        const unsigned key[3] = {pair(0), pair(2), pair(4)};
        size_t k = 0;
        // An odd last character has no partner and is ignored.
        for (size_t i = 6; i + 1 < m_text.size(); i += 2, ++k) {
            // The mask wraps a negative difference into a byte: 0x00 - 0x01 gives 0xFF.
            const auto byte = static_cast<unsigned char>((pair(i) - key[k % 3]) & 0xFF);
            if (byte == 0) break;
            plain.push_back(static_cast<char>(byte));
        }
    }
    // Overwrite the scrambled form before it is released.
    std::fill(m_text.begin(), m_text.end(), '\0');
    m_text.swap(plain);
    Changed();
}
