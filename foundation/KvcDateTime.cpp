/*
 * Keeps calendar fields and a time_t in step, both in local time. SetTime goes from the time value
 * to the fields; the field setters and the month and day arithmetic change the fields first and
 * then call Update, which goes back through mktime. GetWeekday reads the stored time value, while
 * Format and the leap year test read the fields, so a change to the fields must end with Update.
 */
#include "foundation/KvcDateTime.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Entry 0 is a filler so that months 1 to 12 index directly. February has 28 here; DaysInMonth
// adds the leap day.
constexpr int kMonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

CKvcDateTime::CKvcDateTime() { SetNow(); }

CKvcDateTime::CKvcDateTime(time_t time) { SetTime(time); }

void CKvcDateTime::SetNow() { SetTime(std::time(nullptr)); }

void CKvcDateTime::SetTime(time_t time) {
    struct tm local {};
    if (!localtime_r(&time, &local)) return;  // beyond any calendar: keep the old value
    m_time = time;
    m_year = local.tm_year + 1900;
    m_month = local.tm_mon + 1;
    m_day = local.tm_mday;
    m_hour = local.tm_hour;
    m_minute = local.tm_min;
    m_second = local.tm_sec;
}

time_t CKvcDateTime::GetTime() const {
    struct tm local {};
    local.tm_year = m_year - 1900;
    local.tm_mon = m_month - 1;
    local.tm_mday = m_day;
    local.tm_hour = m_hour;
    local.tm_min = m_minute;
    local.tm_sec = m_second;
    // Let the C library decide whether daylight saving applies on that date: the flag of
    // the current moment would put every date of the other season an hour off.
    local.tm_isdst = -1;
    // mktime normalises only this local copy; the object's fields stay as they were.
    return mktime(&local);
}

time_t CKvcDateTime::Update() {
    m_time = GetTime();
    return m_time;
}

void CKvcDateTime::SetHour(int hour) {
    // The cast turns a negative value into a very large one, so a single comparison rejects both
    // ends of the range.
    if (static_cast<unsigned>(hour) < 24) m_hour = hour;
    Update();
}

void CKvcDateTime::SetMinute(int minute) {
    if (static_cast<unsigned>(minute) < 60) m_minute = minute;
    Update();
}

void CKvcDateTime::SetSecond(int second) {
    if (static_cast<unsigned>(second) < 60) m_second = second;
    Update();
}

void CKvcDateTime::SetDay(int day) {
    if (static_cast<unsigned>(day) >= 1 && static_cast<unsigned>(day) <= 31) {
        m_day = day;
        ClampDay();
    }
    Update();
}

void CKvcDateTime::SetMonth(int month) {
    if (static_cast<unsigned>(month) >= 1 && static_cast<unsigned>(month) <= 12) {
        m_month = month;
        // Clamping makes the order of calls matter: on January 31, SetMonth(2) cuts the day to 28
        // or 29, and a later SetMonth(3) does not restore it. To set a whole date, set the day
        // last.
        ClampDay();
    }
    Update();
}

void CKvcDateTime::SetYear(int year) {
    if (static_cast<unsigned>(year) >= 1950 && static_cast<unsigned>(year) <= 2049) {
        m_year = year;
        ClampDay();
    }
    Update();
}

int CKvcDateTime::GetWeekday() const {
    struct tm local {};
    time_t time = m_time;
    if (!localtime_r(&time, &local)) return 0;
    return local.tm_wday;
}

int CKvcDateTime::IsLeapYear() const {
    return (m_year % 4 == 0 && m_year % 100 != 0) || m_year % 400 == 0;
}

int CKvcDateTime::DaysInMonth(int month) const {
    if (month < 1 || month > 12) return 0;
    if (month == 2 && IsLeapYear()) return 29;
    return kMonthDays[month];
}

void CKvcDateTime::ClampDay() {
    int length = DaysInMonth(m_month);
    if (m_day > length) m_day = length;
}

void CKvcDateTime::AddMonths(int months) {
    if (months == 0) return;
    // Widening before taking the absolute value keeps the smallest int from overflowing.
    int64_t steps = std::llabs(static_cast<int64_t>(months));
    for (int64_t i = 0; i < steps; ++i) {
        if (months > 0) {
            if (++m_month > 12) {
                m_month = 1;
                ++m_year;
            }
        } else {
            if (--m_month < 1) {
                m_month = 12;
                --m_year;
            }
        }
        ClampDay();
    }
    Update();
}

void CKvcDateTime::AddDays(int days) {
    int64_t steps = std::llabs(static_cast<int64_t>(days));
    for (int64_t i = 0; i < steps; ++i) {
        if (days > 0) {
            if (++m_day > DaysInMonth(m_month)) {
                m_day = 1;
                if (++m_month > 12) {
                    m_month = 1;
                    ++m_year;
                }
            }
        } else {
            if (--m_day < 1) {
                if (--m_month < 1) {
                    m_month = 12;
                    --m_year;
                }
                // The month has already moved back, so this is the length of the earlier month:
                // March 1, 2024 minus one day gives February 29.
                m_day = DaysInMonth(m_month);
            }
        }
    }
    Update();
}

CKvcString& CKvcDateTime::Format(CKvcString& out) const {
    // Hours 0 and 12 both leave remainder 0 and print as 12, told apart by AM and PM; 13 prints as
    // 01 PM.
    int hour12 = m_hour % 12;
    if (hour12 == 0) hour12 = 12;
    out.Format("%02d/%02d/%04d %02d:%02d:%02d %s", m_month, m_day, m_year, hour12, m_minute,
               m_second, m_hour < 12 ? "AM" : "PM");
    return out;
}
