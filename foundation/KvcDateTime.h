// CKvcDateTime: a local calendar date and time with the matching time value, which every
// change recomputes. Setters ignore values out of range; month and day arithmetic keeps the
// day within the month. The time value is a 64-bit time_t, so dates past 2038 work. A value
// is owned by one thread at a time.
#pragma once

#include <ctime>

#include "foundation/KvcString.h"

class CKvcDateTime {
public:
    CKvcDateTime();  // now
    explicit CKvcDateTime(time_t time);

    void SetNow();
    // Stores the value and its local calendar fields.
    void SetTime(time_t time);
    // The time value of the calendar fields in local time, daylight saving as it applies on
    // that date; GetTime only computes it, Update also stores it.
    time_t GetTime() const;
    time_t Update();

    // Each stores the value only when in range (hour < 24, minute and second < 60, day 1-31,
    // month 1-12, year 1950-2049; negative values are out of range), then recomputes the time.
    void SetHour(int hour);
    void SetMinute(int minute);
    void SetSecond(int second);
    void SetDay(int day);
    void SetMonth(int month);
    void SetYear(int year);

    int GetYear() const { return m_year; }
    int GetMonth() const { return m_month; }
    int GetDay() const { return m_day; }
    int GetHour() const { return m_hour; }
    int GetMinute() const { return m_minute; }
    int GetSecond() const { return m_second; }
    time_t GetStoredTime() const { return m_time; }
    // 0 Sunday to 6 Saturday, of the stored time value in local time.
    int GetWeekday() const;

    int IsLeapYear() const;
    // Days of the month in the year field; 0 for a month outside 1-12.
    int DaysInMonth(int month) const;
    void ClampDay();

    // Whole months forward or back; the day is clamped after every single month, so a day
    // cut once stays cut (January 31 + 2 months = March 28 or 29).
    void AddMonths(int months);
    void AddDays(int days);

    // "MM/DD/YYYY hh:mm:ss AM" on the 12-hour clock.
    CKvcString& Format(CKvcString& out) const;

private:
    time_t m_time = 0;
    int m_year = 1970;
    int m_month = 1;
    int m_day = 1;
    int m_hour = 0;
    int m_minute = 0;
    int m_second = 0;
};
