/*
 * Searches a scheduled-task log for a job's line that holds a keyword and the current date.
 * FindJob prepares three spellings of the date, then pulls lines through ReadLine and tracks
 * whether it is inside a block of the job. ReadLine settles the encoding on its first call after
 * Open and gives UTF-16, which FindJob turns into UTF-8 and upper case for matching. Without an
 * open file ReadLine gives -1, so FindJob ends as for an empty log. A search starts at the current
 * file position, so a second full search needs a new Open.
 */
#include "kernel/checks/SchedTaskParser.h"

#include <cctype>
#include <string_view>

#include "foundation/KvcTimeText.h"
#include "platform/text/AsciiCase.h"
#include "platform/win/WinApi.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The pattern with every occurrence of from (any letter case) replaced by to.
std::string ReplaceNoCase(const std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t hit = tw::platform::text::FindNoCase(text, from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out.append(to);
        // The search goes on after the hit, so inserted text is not searched again; from must not
        // be empty, or pos would not advance.
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// A lone "d" (or "m") becomes the doubled form; the pattern holds no doubled one.
std::string DoubleLetter(const std::string& text, char lower) {
    // Each letter is doubled in its own case: "D.M.yyyy" with 'd' becomes "DD.M.yyyy".
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(lower)));
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == lower || c == upper) out += c;
    }
    return out;
}

}  // namespace

int SchedTaskHoldsDate(const std::string& text, const std::string& date) {
    if (date.empty()) return 0;
    // A rejected hit moves the search on by one character. For "1/2" in "11/2 1/2" the hit at 1
    // fails because a digit precedes it, and the one at 5 counts.
    for (size_t pos = text.find(date); pos != std::string::npos; pos = text.find(date, pos + 1)) {
        const size_t end = pos + date.size();
        // A neighbouring digit matters only where the date itself has a digit on that side, so
        // "1.2." is found in "1.2.15:30".
        const bool digitBefore = pos > 0 && IsDigit(text[pos - 1]) && IsDigit(date.front());
        const bool digitAfter = end < text.size() && IsDigit(text[end]) && IsDigit(date.back());
        if (!digitBefore && !digitAfter) return 1;
    }
    return 0;
}

CSchedTaskParser::CSchedTaskParser(const char* traceFile) : CKvcBase("CSchedTaskParser") {
    SetTraceFile(traceFile);
}

CSchedTaskParser::~CSchedTaskParser() { Close(); }

int CSchedTaskParser::Open(const char* path) {
    Close();
    m_file.reset(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (!m_file) {
        Trace(0, "Failed to open file [%s]\n", path != nullptr ? path : "");
        return -1;
    }
    // Both fields are reset so that each file gets its own encoding detection and mark removal.
    m_firstLine = 1;
    m_encoding = Encoding::Unknown;
    Trace(0, "File [%s] successfully opened.\n", path);
    return 0;
}

void CSchedTaskParser::Close() {
    if (!m_file) return;
    m_file.reset();
    Trace(0, "File closed.\n");
}

void CSchedTaskParser::DetectEncoding() {
    unsigned char head[3] = {0, 0, 0};
    const size_t got = std::fread(head, 1, 3, m_file.get());
    long skip = 0;
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        m_encoding = Encoding::Utf16Le;
        skip = 2;
    } else if (got >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        m_encoding = Encoding::Utf16Be;
        skip = 2;
    } else if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        m_encoding = Encoding::Utf8;
        skip = 3;
    } else if (got >= 2 && head[1] == 0 && head[0] != 0) {
        // Without a mark, the zero byte of the first pair shows the byte order: "[" is 5B 00 in
        // little-endian and 00 5B in big-endian.
        m_encoding = Encoding::Utf16Le;
    } else if (got >= 2 && head[0] == 0 && head[1] != 0) {
        m_encoding = Encoding::Utf16Be;
    } else {
        m_encoding = Encoding::Utf8;
    }
    // Goes back to the first byte after the mark, or to 0 without one. The seek also clears the
    // end-of-file state that a file shorter than three bytes has set.
    std::fseek(m_file.get(), skip, SEEK_SET);
}

int CSchedTaskParser::ReadLine(std::u16string& out) {
    out.clear();
    if (!m_file) return -1;
    if (m_encoding == Encoding::Unknown) DetectEncoding();
    std::FILE* file = m_file.get();
    // Tells an empty line, which is a result, from the end of the file.
    bool any = false;
    if (m_encoding == Encoding::Utf8) {
        std::string bytes;
        int c = 0;
        while (bytes.size() < kSchedTaskMaxLineUnits && (c = std::fgetc(file)) != EOF) {
            any = true;
            if (c == '\n') break;
            bytes += static_cast<char>(c);
        }
        // A piece ends on a whole character.
        while (c != '\n' && c != EOF && bytes.size() < kSchedTaskMaxLineUnits + 3) {
            const int next = std::fgetc(file);
            if (next == EOF) break;
            // Bytes of the form 10xxxxxx continue a character; another byte goes back for the next
            // read. If E2 of E2 82 AC is byte 4095, the piece grows to 4097 bytes.
            if ((next & 0xC0) != 0x80) {
                std::ungetc(next, file);
                break;
            }
            bytes += static_cast<char>(next);
        }
        out = tw::platform::Utf8ToUtf16(bytes);
    } else {
        unsigned char pair[2];
        // A single byte left at the end of the file is dropped.
        while (out.size() < kSchedTaskMaxLineUnits && std::fread(pair, 1, 2, file) == 2) {
            any = true;
            const auto unit =
                static_cast<char16_t>(m_encoding == Encoding::Utf16Be ? (pair[0] << 8) | pair[1]
                                                                      : pair[0] | (pair[1] << 8));
            if (unit == u'\n') break;
            out.push_back(unit);
        }
    }
    if (!any) return -1;
    if (m_firstLine != 0) {
        m_firstLine = 0;
        // DetectEncoding has already skipped a mark at the file's start, so this removes one that
        // still follows it.
        if (!out.empty() && out.front() == 0xFEFF) out.erase(0, 1);
    }
    while (!out.empty() && (out.back() == u'\r' || out.back() == u'\n')) out.pop_back();
    return 0;
}

void CSchedTaskParser::FormatToday(CKvcString& asIs, CKvcString& single, CKvcString& twoDigit,
                                   const char* pattern, int64_t time) {
    const std::string text = pattern != nullptr ? pattern : "";
    KvcFormatDate(time, asIs, text.c_str());
    // "dd.mm.yyyy" becomes "d.m.yyyy" here.
    const std::string one = ReplaceNoCase(ReplaceNoCase(text, "dd", "d"), "mm", "m");
    KvcFormatDate(time, single, one.c_str());
    std::string two = text;
    // The test keeps an existing "dd" from growing to "dddd".
    if (tw::platform::text::FindNoCase(two, "dd") == std::string::npos)
        two = DoubleLetter(two, 'd');
    if (tw::platform::text::FindNoCase(two, "mm") == std::string::npos)
        two = DoubleLetter(two, 'm');
    KvcFormatDate(time, twoDigit, two.c_str());
}

int CSchedTaskParser::FindJob(const char* job, const char* keyword, const char* datePattern,
                              int& jobFound, int& matched, CKvcString& entry, int64_t time) {
    jobFound = 0;
    matched = 0;
    entry.Set("");
    CKvcString jobUpper = job;
    jobUpper.MakeUpper();
    CKvcString keywordUpper = keyword;
    keywordUpper.MakeUpper();
    CKvcString asIs;
    CKvcString single;
    CKvcString twoDigit;
    FormatToday(asIs, single, twoDigit, datePattern, time);
    Trace(0,
          "Date format=[%s], Today formatted=[%s], Today formatted Single=[%s], Today formatted "
          "Double=[%s]\n",
          datePattern != nullptr ? datePattern : "", asIs.c_str(), single.c_str(),
          twoDigit.c_str());
    // Dates are compared as the upper-cased line holds them.
    asIs.MakeUpper();
    single.MakeUpper();
    twoDigit.MakeUpper();

    bool inBlock = false;
    std::u16string wide;
    // An overlong line arrives in pieces that are judged separately, so keyword and date must fall
    // in the same piece.
    while (ReadLine(wide) == 0) {
        CKvcString line(tw::platform::Utf16ToUtf8(wide));
        TraceN(0, static_cast<unsigned>(line.GetLength()) + 16, "Line read: [%s]\n", line.c_str());
        line.Trim();
        CKvcString upper = line;
        upper.MakeUpper();
        if (upper.StartsWith("[", 1)) {
            // matched stays as it is, so an entry already found survives and the next quoted
            // header ends the search.
            inBlock = false;
            continue;
        }
        if (upper.StartsWith("\"", 1)) {
            // The first block with a match wins; later blocks are not read.
            if (matched == 1) break;
            // The name may stand anywhere in the header, also as part of a longer name.
            if (upper.str().find(jobUpper.str()) != std::string::npos) {
                jobFound = 1;
                inBlock = true;
                Trace(0, "Job matched: [%s]\n", line.c_str());
            } else {
                inBlock = false;
                Trace(0, "Job not matched: [%s]\n", line.c_str());
            }
            matched = 0;
        }
        // A header naming the job goes on to the tests below, since it may hold the keyword and
        // date itself.
        if (!inBlock) continue;
        const bool hasKeyword = upper.str().find(keywordUpper.str()) != std::string::npos;
        const bool hasDate = SchedTaskHoldsDate(upper.str(), asIs.str()) != 0 ||
                             SchedTaskHoldsDate(upper.str(), single.str()) != 0 ||
                             SchedTaskHoldsDate(upper.str(), twoDigit.str()) != 0;
        if (hasKeyword && hasDate) {
            matched = 1;
            // A later match in the same block starts the entry again. If lines A and C of A, B, C,
            // D match, the entry is "C; D".
            entry.Set("");
            Trace(0, "Matched: Keyword [%s] and Date [%s]\n", keywordUpper.c_str(), asIs.c_str());
        } else if (hasKeyword) {
            Trace(0, "Matched: Keyword [%s], but Date [%s] not matched\n", keywordUpper.c_str(),
                  asIs.c_str());
        } else if (SchedTaskHoldsDate(upper.str(), asIs.str()) != 0) {
            Trace(0, "Matched: Date [%s], but keyword [%s] not matched\n", asIs.c_str(),
                  keywordUpper.c_str());
        }
        if (matched == 1) {
            if (!entry.IsEmpty()) entry.Append("; ");
            entry.Append(line);
        }
    }
    return 0;
}
