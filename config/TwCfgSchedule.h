// Check schedules: a schedule is one stored text of "|"-separated items, each
// "<days>;<start time_t>;<hours>" where the days are "e" and seven '0'/'1' characters from
// Sunday to Saturday (weekly) or "d" and a time_t (one date). CTwCfgScheduleList holds the
// text; CTwCfgSchedule is one item parsed on demand by its index. Plain values: one thread
// at a time, copies travel between threads.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>

#include "foundation/KvcString.h"

// The users walk the items 0 to 23 and stop at the first one whose StartTime is not positive.
inline constexpr int kTwMaxScheduleItems = 24;

class CTwCfgSchedule {
public:
    CTwCfgSchedule() = default;
    // Parses item index of a schedule text; an empty or missing item leaves every field 0.
    CTwCfgSchedule(const char* text, int index);
    CTwCfgSchedule(const CTwCfgSchedule&) = default;
    CTwCfgSchedule& operator=(const CTwCfgSchedule&) = default;
    virtual ~CTwCfgSchedule() = default;

    // The local time of day of StartTime on the local calendar date of day, with the daylight
    // saving that applies on that date. -1 when the time cannot be represented.
    time_t StartOnDateOf(time_t day) const;
    // The starts of a weekly item in the seven dates up to now's (six before it and its own),
    // oldest first: StartOnDateOf each date whose day flag is set. Fills the first entries of
    // starts and gives how many.
    int WeeklyStarts(time_t now, std::array<time_t, 7>& starts) const;

    int32_t DayMode = 0;               // 0 weekly, 1 single date
    std::array<int32_t, 7> Days = {};  // flags, Sunday first
    int32_t Date = 0;                  // the single date's time_t
    int32_t StartTime = 0;             // a time_t whose local time of day is the start
    int32_t Hours = 0;                 // length of a maintenance window
};

class CTwCfgScheduleList {
public:
    CTwCfgScheduleList() = default;
    CTwCfgScheduleList(const char* text) : Text(text) {}  // NOLINT: a schedule is its text
    CTwCfgScheduleList(const CTwCfgScheduleList&) = default;
    CTwCfgScheduleList& operator=(const CTwCfgScheduleList&) = default;
    ~CTwCfgScheduleList() = default;

    void Reset() { Text = ""; }
    void CopyFrom(const CTwCfgScheduleList& other) { Text = other.Text; }
    // The texts compared exactly.
    int IsEqual(const CTwCfgScheduleList& other) const { return Text.str() == other.Text.str(); }

    // Item index parsed (all 0 when there is none).
    CTwCfgSchedule GetItem(int index) const { return CTwCfgSchedule(Text, index); }

    CKvcString Text;  // the schedule text, "" when none
};
