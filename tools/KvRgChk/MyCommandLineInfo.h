// CMyCommandLineInfo: the launcher's command line, one argument at a time. Any argument that
// contains "check:" or "days:" sets the check ID or the history days from the number after
// it; a later argument overwrites an earlier value. One owner; not thread-safe.
#pragma once

#include <cstdint>

#include "foundation/KvcBase.h"

class CMyCommandLineInfo : public CKvcBase {
public:
    CMyCommandLineInfo();

    // One argument as it stands ("/check:17", "-check:17" and "check:17" alike); flag and last
    // are accepted for the framework's shape and do not change the result.
    void ParseParam(const char* param, bool flag, bool last);
    // Every argument after the program's name.
    void ParseCommandLine(int argc, const char* const* argv);

    int32_t GetDays() const { return m_days; }
    int32_t GetCheckId() const { return m_checkId; }

private:
    int32_t m_days = 0;
    int32_t m_checkId = 0;
};

// The decimal number at the start of text (optional sign, leading digits); 0 when there is
// none or when it lies outside the signed 32-bit range.
int32_t KvRgChkNumber(const char* text);
