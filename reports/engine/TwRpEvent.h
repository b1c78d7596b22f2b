// Result periods of checks and their totals: CTwRpEvent (one period of one result),
// CTwRpRecordAvailability (one check's seconds per result class), the closing of one check's
// rows into gap-free events over the report period, and the figures both writers print.
// Plain values; pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"
#include "reports/engine/TwRpText.h"

class CTwRpEvent : public CKvcBase {
public:
    int32_t From = 0;
    int32_t To = 0;
    int32_t Result = 0;
    int32_t CheckId = 0;
    int32_t Skip = 0;  // used up by closing; never reported
    CKvcString Explanation;
};

class CTwRpRecordAvailability : public CKvcBase {
public:
    void Reset();
    // Adds the event's length to the counter of its result; results outside 0-8 add nothing.
    void Add(const CTwRpEvent& event);
    int32_t& Counter(TwRpClass which) { return Seconds[static_cast<int>(which)]; }
    int32_t Counter(TwRpClass which) const { return Seconds[static_cast<int>(which)]; }

    CKvcString DisplayName;
    CKvcString Folder;
    CKvcString CheckTypeName;
    int32_t CheckId = 0;
    int32_t CheckTypeId = 0;
    int32_t From = 0;
    int32_t To = 0;
    int32_t Seconds[kTwRpClassCount] = {};  // by TwRpClass
};

// The class a result id counts in; false for ids outside 0-8.
bool TwRpClassOf(int32_t result, TwRpClass& out);

// Closes one check's buffered rows (in time, then ID order) over [from, to]: the state at
// the period start is the latest row before it, a gap before the first known state and the
// time after the last row are "Not monitored", the first row after the period ends the last
// state. Appends the reportable events, covering [from, to] without gaps or overlaps, to
// closed. The buffer is changed (starts moved, events marked skip).
void TwRpCloseEvents(std::vector<CTwRpEvent>& buffer, int32_t from, int32_t to,
                     std::vector<CTwRpEvent>& closed);

// "%03d %02d:%02d:%02d": days, hours, minutes and seconds.
void TwRpFormatDuration(int32_t seconds, CKvcString& out);
// seconds as a share of length in percent; 0 for a period without length.
double TwRpPercent(int32_t seconds, int32_t length);
// The same, but a share strictly between 0 and 1 percent shows as 1.
double TwRpBarPercent(int32_t seconds, int32_t length);
