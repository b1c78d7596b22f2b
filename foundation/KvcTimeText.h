// Time texts in configurable patterns, for logs, pages and reports. Local time comes from the
// process's time zone (TZ). Every function keeps no state and may be called from any thread.
#pragma once

#include <cstdint>

#include "foundation/KvcString.h"

// The current time as a 32-bit time value: seconds since 1970 UTC.
int32_t KvcNow();

// The local date of time by a pattern of YYYY, YY, Y, MM, M, DD and D (any case); other
// characters stay. A null or empty pattern means "mm/dd/yyyy". A time of 0 or less gives "n/a".
CKvcString& KvcFormatDate(int64_t time, CKvcString& out, const char* pattern);

// The local time of day. The pattern's beginning chooses the form: "HH" 24-hour padded, "H"
// 24-hour, "h" (not "hh") 12-hour with an unpadded hour, anything else 12-hour padded; the
// 12-hour forms end in " AM" or " PM". A time below 1 gives "n/a".
CKvcString& KvcFormatTime(int64_t time, CKvcString& out, const char* pattern);

// The date, one blank and the time; "n/a" for a time of 0 or less.
CKvcString& KvcFormatDateTime(int64_t time, CKvcString& out, const char* datePattern,
                              const char* timePattern);
