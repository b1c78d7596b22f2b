// CSchedTaskParser: the reader of a scheduled-task log. Each run of a job is a block that
// begins with a line holding the job's name in double quotes; lines beginning with "[" end a
// block. The log may be UTF-16 little-endian (the usual form: mark FF FE, or no mark with a
// second byte 0), UTF-16 big-endian or UTF-8. An object is used by one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"

// The longest piece ReadLine gives, in UTF-16 units.
inline constexpr size_t kSchedTaskMaxLineUnits = 4095;

class CSchedTaskParser : public CKvcBase {
public:
    // Trace lines go to the trace file of the check thread that made the parser.
    explicit CSchedTaskParser(const char* traceFile);
    ~CSchedTaskParser() override;
    CSchedTaskParser(const CSchedTaskParser&) = delete;
    CSchedTaskParser& operator=(const CSchedTaskParser&) = delete;

    // Closes any open file and opens path; 0, or -1 when it cannot be opened.
    int Open(const char* path);
    void Close();
    // One line of at most kSchedTaskMaxLineUnits units (a longer one comes in pieces), without
    // its byte-order mark and trailing CR and LF; 0, or -1 at the end of the file.
    int ReadLine(std::u16string& out);

    // The date of time by the pattern (as KvcFormatDate reads it) three ways: as the pattern
    // says, with one-digit days and months ("dd" -> "d", "mm" -> "m"), and with two-digit
    // ones ("d" -> "dd", "m" -> "mm" where the pattern has no "dd" or "mm").
    static void FormatToday(CKvcString& asIs, CKvcString& single, CKvcString& twoDigit,
                            const char* pattern, int64_t time);
    // Finds today's line (time: now) of the job's blocks that holds the keyword; entry: that
    // line and the rest of its block, joined with "; ". jobFound 1 when a header names the job.
    // 0 (the outputs are results, not errors).
    int FindJob(const char* job, const char* keyword, const char* datePattern, int& jobFound,
                int& matched, CKvcString& entry, int64_t time);

private:
    enum class Encoding { Unknown, Utf16Le, Utf16Be, Utf8 };
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void DetectEncoding();

    std::unique_ptr<std::FILE, FileCloser> m_file;
    int m_firstLine = 0;
    Encoding m_encoding = Encoding::Unknown;
};

// 1 when text holds date with no digit right before or after it (so that "1/2" is not found
// in "11/2" or "1/23"); 0 for an empty date.
int SchedTaskHoldsDate(const std::string& text, const std::string& date);
