#include "config/TwCfgSchedule.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

// The leading decimal number of a text (blanks first allowed), as atol reads it, saturated
// to 32 bits instead of overflowing; 0 when there is none.
int32_t DecimalValue(const char* text) {
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

CTwCfgSchedule::CTwCfgSchedule(const char* text, int index) {
    const CKvcString schedule(text);
    CKvcString item;
    schedule.GetToken("|", "", item, index);
    item.Trim();
    if (item.IsEmpty()) return;

    CKvcString days;
    CKvcString start;
    CKvcString hours;
    item.GetToken(";", "", days, 0);
    item.GetToken(";", "", start, 1);
    item.GetToken(";", "", hours, 2);
    days.Trim();
    CKvcString startTrimmed(start);
    startTrimmed.Trim();

    if (!days.IsEmpty() && !startTrimmed.IsEmpty() && !hours.IsEmpty()) {
        const std::string& d = days.str();
        if (d.size() == 8 && d[0] == 'e') {
            for (size_t i = 0; i < Days.size(); ++i) Days[i] = d[i + 1] == '1' ? 1 : 0;
        } else if (d[0] == 'd') {
            DayMode = 1;
            Date = DecimalValue(d.c_str() + 1);
        }
    }
    StartTime = DecimalValue(start);
    Hours = DecimalValue(hours);
}

time_t CTwCfgSchedule::StartOnDateOf(time_t day) const {
    const time_t start = StartTime;
    struct tm startLocal {};
    struct tm dayLocal {};
    if (localtime_r(&start, &startLocal) == nullptr) return -1;
    if (localtime_r(&day, &dayLocal) == nullptr) return -1;
    dayLocal.tm_hour = startLocal.tm_hour;
    dayLocal.tm_min = startLocal.tm_min;
    dayLocal.tm_sec = startLocal.tm_sec;
    // The daylight saving of the target date, not of the day value's own moment.
    dayLocal.tm_isdst = -1;
    return mktime(&dayLocal);
}

int CTwCfgSchedule::WeeklyStarts(time_t now, std::array<time_t, 7>& starts) const {
    constexpr time_t kSecondsPerWeek = 7 * 24 * 60 * 60;
    const time_t weekBefore = now - kSecondsPerWeek;
    struct tm noon {};
    if (localtime_r(&weekBefore, &noon) == nullptr) return 0;
    int count = 0;
    for (int step = 0; step < 7; ++step) {
        // The dates are walked at noon, which exists on every date.
        noon.tm_mday += 1;
        noon.tm_hour = 12;
        noon.tm_min = 0;
        noon.tm_sec = 0;
        noon.tm_isdst = -1;
        const time_t day = mktime(&noon);
        const time_t start = StartOnDateOf(day);
        struct tm startLocal {};
        if (localtime_r(&start, &startLocal) == nullptr) continue;
        if (Days[static_cast<size_t>(startLocal.tm_wday)] != 0) starts[count++] = start;
    }
    return count;
}
