// The history of one check as a report: a detail report of that check alone over the last
// days, written as HTML with the detail stylesheet into the user's "My Reports" folder by the
// report engine. Each call runs an engine of its own; calls may come from any thread but do
// not share anything.
#pragma once

#include <cstdint>

#include "foundation/KvcString.h"
#include "platform/clock/Clock.h"

// The report period for days back from now: [now - days * 86400, now], or [0, now] for
// days below 1. The start never lies before 0.
void TwRpSingleCheckPeriod(int32_t days, time_t now, int32_t& from, int32_t& to);

// The output file pattern of check's report.
CKvcString TwRpSingleCheckOutputFile(int32_t check);

// Writes the report of check over days (-1 for its whole history) and returns the engine's
// code: 0, or the first error (25339 when the check has at most one row in the period).
// clock dates the period and the file name (null: the system clock); outputPath, when given,
// receives the file written. With open 1 a report written is then shown on the desktop
// (xdg-open; nothing without a display).
int32_t TwRpShowSingleCheck(int32_t check, int32_t days, int32_t open,
                            const tw::platform::Clock* clock, CKvcString* outputPath);
