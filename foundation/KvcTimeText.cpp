/*
 * Turns a time value into local date and time text, with "n/a" for a time that is not positive or
 * cannot be converted. The date comes from replacing tokens in a copy of the pattern, while the
 * time of day takes one of four fixed layouts picked by the pattern's first two characters. The
 * combined form calls both and joins their results.
 */
#include "foundation/KvcTimeText.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr const char* kNotAvailable = "n/a";
constexpr const char* kDefaultDatePattern = "mm/dd/yyyy";

// localtime_r fills the caller's struct instead of a shared static one, which keeps concurrent
// calls apart. False means that the year does not fit.
bool ToLocal(int64_t time, std::tm& out) {
    const std::time_t t = static_cast<std::time_t>(time);
    return localtime_r(&t, &out) != nullptr;
}

// value in decimal, zero-padded to width digits (width 0: no padding).
std::string Number(int value, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    return buffer;
}

}  // namespace

int32_t KvcNow() { return static_cast<int32_t>(std::time(nullptr)); }

CKvcString& KvcFormatDate(int64_t time, CKvcString& out, const char* pattern) {
    std::tm local{};
    if (time <= 0 || !ToLocal(time, local)) {
        out.Set(kNotAvailable);
        return out;
    }
    const int year = local.tm_year + 1900;
    const int month = local.tm_mon + 1;
    const int day = local.tm_mday;

    // Longest tokens first, so that "YYYY" is not read as two "YY".
    CKvcString text(pattern != nullptr && *pattern != '\0' ? pattern : kDefaultDatePattern);
    // Each replacement inserts digits only, so a shorter token replaced later cannot match inside
    // text already filled in. For 2007, "YYYY" gives "2007", "YY" gives "07" and "Y" gives "7".
    text.Replace("YYYY", Number(year, 4).c_str(), 0);
    text.Replace("YY", Number(year % 100, 2).c_str(), 0);
    text.Replace("Y", Number(year % 100, 0).c_str(), 0);
    text.Replace("MM", Number(month, 2).c_str(), 0);
    text.Replace("M", Number(month, 0).c_str(), 0);
    text.Replace("DD", Number(day, 2).c_str(), 0);
    text.Replace("D", Number(day, 0).c_str(), 0);
    out.Set(text);
    return out;
}

CKvcString& KvcFormatTime(int64_t time, CKvcString& out, const char* pattern) {
    std::tm local{};
    if (time < 1 || !ToLocal(time, local)) {
        out.Set(kNotAvailable);
        return out;
    }
    const char* p = pattern != nullptr ? pattern : "";
    const int hour = local.tm_hour;
    // Hours 0 and 12 both show as 12: 0 gives "12 AM", 12 gives "12 PM" and 13 gives "1 PM".
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    const char* half = hour < 12 ? "AM" : "PM";

    char buffer[32];
    if (p[0] == 'H' && p[1] == 'H') {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour, local.tm_min, local.tm_sec);
    } else if (p[0] == 'H') {
        std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d", hour, local.tm_min, local.tm_sec);
    } else if (p[0] == 'h' && p[1] != 'h') {
        std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d %s", hour12, local.tm_min, local.tm_sec,
                      half);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d %s", hour12, local.tm_min,
                      local.tm_sec, half);
    }
    out.Set(buffer);
    return out;
}

CKvcString& KvcFormatDateTime(int64_t time, CKvcString& out, const char* datePattern,
                              const char* timePattern) {
    // Tested here as well, because the two calls below would each give their own "n/a".
    if (time <= 0) {
        out.Set(kNotAvailable);
        return out;
    }
    CKvcString date;
    CKvcString clock;
    KvcFormatDate(time, date, datePattern);
    KvcFormatTime(time, clock, timePattern);
    out.Set(date);
    out.Append(" ");
    out.Append(clock);
    return out;
}
