// Time texts in configurable patterns, for logs, pages and reports. Thread-safe.
#pragma once

#include <cstdint>

#include "foundation/KvcString.h"

int32_t KvcNow();
CKvcString& KvcFormatDate(int64_t time, CKvcString& out, const char* pattern);
CKvcString& KvcFormatTime(int64_t time, CKvcString& out, const char* pattern);
CKvcString& KvcFormatDateTime(int64_t time, CKvcString& out, const char* datePattern,
                              const char* timePattern);
