/*
 * Tests CKvcDateTime as a pair of views that must agree: local calendar fields and a time value in
 * seconds. Values are built through the setters with At, changed where a test needs it, and
 * checked with ExpectFields, which compares the fields and the two time readers. The main tables
 * run once in UTC and once in a zone with daylight saving. The zone is process-wide state, so a
 * test selects it with UseZone before creating a value, and the fixture restores it.
 */
#include "foundation/KvcDateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/UnderCi.h"

namespace {

// UTC comes first, so its rows have already run when missing data for the second zone makes a test
// skip.
constexpr const char* kZones[] = {"UTC", "Europe/Berlin"};

// Switches the process's time zone for one test and puts the old one back afterwards.
class KvcDateTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copies the value, since the setenv in UseZone may invalidate the pointer from getenv. An
        // absent TZ leaves m_savedTz empty, and TearDown then removes the variable.
        if (const char* tz = std::getenv("TZ")) m_savedTz = tz;
    }
    void TearDown() override {
        if (m_savedTz) {
            setenv("TZ", m_savedTz->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // False when the zone's data is not installed (glibc then falls back to UTC silently);
    // under CI that is also a failure.
    bool UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
        if (std::string(zone) == "UTC") return true;
        time_t summer = 1341396000;  // 2012-07-04 10:00:00 UTC
        struct tm local {};
        localtime_r(&summer, &local);
        // Probes a summer instant: Berlin is then 7200 seconds east, which neither a silent
        // fallback to UTC nor a zone stuck on winter time would give. UTC itself returns earlier,
        // because the fallback would look the same.
        if (local.tm_gmtoff == 7200) return true;
        if (tw::test::UnderCi()) {
            ADD_FAILURE() << "time zone data for " << zone << " is missing (install tzdata)";
        }
        return false;
    }

    std::optional<std::string> m_savedTz;
};

// Plain calendar numbers: the full year and months from 1 to 12, not the offsets of struct tm.
struct Fields {
    int year, month, day, hour, minute, second;
};

// A value with the given local fields, built through the setters from a day 1.
CKvcDateTime At(const Fields& f) {
    CKvcDateTime value(static_cast<time_t>(1325419200));  // 2012-01-01 12:00:00 UTC
    // The order matters because SetYear and SetMonth cut a day that the new month lacks, and
    // SetDay cuts to the month currently set. Day 1 fits every month, so nothing is cut on the
    // way; the wanted day follows once year and month are in place. For 2012-02-29, the day is set
    // when the value already stands in February 2012.
    value.SetDay(1);
    value.SetYear(f.year);
    value.SetMonth(f.month);
    value.SetDay(f.day);
    value.SetHour(f.hour);
    value.SetMinute(f.minute);
    value.SetSecond(f.second);
    return value;
}

void ExpectFields(const CKvcDateTime& value, const Fields& f) {
    EXPECT_EQ(value.GetYear(), f.year);
    EXPECT_EQ(value.GetMonth(), f.month);
    EXPECT_EQ(value.GetDay(), f.day);
    EXPECT_EQ(value.GetHour(), f.hour);
    EXPECT_EQ(value.GetMinute(), f.minute);
    EXPECT_EQ(value.GetSecond(), f.second);
    EXPECT_EQ(value.GetStoredTime(), value.GetTime()) << "time value and fields disagree";
}

// Reads the fields as if they were UTC, whatever TZ says. For a local time the caller subtracts
// the zone's offset: 12:00 on 4 July 2012 in Berlin less 7200 seconds is 10:00 UTC.
int64_t UtcSeconds(const Fields& f) {
    struct tm utc {};
    utc.tm_year = f.year - 1900;
    utc.tm_mon = f.month - 1;
    utc.tm_mday = f.day;
    utc.tm_hour = f.hour;
    utc.tm_min = f.minute;
    utc.tm_sec = f.second;
    return timegm(&utc);
}

TEST_F(KvcDateTimeTest, TimeValueFollowsTheZoneAndDaylightSavingOfTheDate) {
    struct Row {
        const char* name;
        Fields local;
        // Used only for the Berlin pass; in UTC the offset is 0. The weekday counts from Sunday as
        // 0 and is the same in both passes, because the local date is the same. The October row
        // uses 01:30, which is still summer time and lies before the hour that occurs twice. The
        // rows after 2038 don't fit a signed 32-bit time, and the 1950 row gives a negative one.
        int berlinOffset;  // seconds east of UTC on that date
        int weekday;
    } rows[] = {
        {"winter date", {2012, 1, 15, 12, 0, 0}, 3600, 0},
        {"summer date", {2012, 7, 4, 12, 0, 0}, 7200, 3},
        {"last hour before the autumn change", {2012, 10, 28, 1, 30, 0}, 7200, 0},
        {"summer after 2038", {2045, 7, 1, 8, 15, 30}, 7200, 6},
        {"winter after 2038", {2040, 1, 15, 12, 0, 0}, 3600, 0},
        {"last second of the last year", {2049, 12, 31, 23, 59, 59}, 3600, 5},
        {"before 1970", {1950, 1, 15, 6, 0, 0}, 3600, 0},
    };
    for (const char* zone : kZones) {
        if (!UseZone(zone)) GTEST_SKIP() << "no time zone data for " << zone;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(zone) + ": " + row.name);
            const int offset = std::string(zone) == "UTC" ? 0 : row.berlinOffset;
            const time_t expected = static_cast<time_t>(UtcSeconds(row.local) - offset);

            // Checks both directions: fields to time value through the setters, then time value to
            // fields through the constructor. Update must return the same value and not shift it.
            CKvcDateTime built = At(row.local);
            ExpectFields(built, row.local);
            EXPECT_EQ(built.GetTime(), expected);
            EXPECT_EQ(built.Update(), expected);
            EXPECT_EQ(built.GetWeekday(), row.weekday);

            CKvcDateTime read(expected);
            ExpectFields(read, row.local);
        }
    }
}

TEST_F(KvcDateTimeTest, SettersAndArithmetic) {
    struct Row {
        const char* name;
        Fields start;
        // Each change starts from a fresh value. Out-of-range arguments are ignored, but a day up
        // to 31 that the month lacks is cut to its last day. AddMonths behaves as if it walked
        // month by month: 2012-05-31 plus 12 becomes the 30th in June, the 28th in February 2013,
        // and ends on 2013-05-28. AddDays keeps the clock time: from noon on 2012-03-24, adding 48
        // hours in Berlin would give 13:00 on the 26th, while the row expects 12:00.
        std::function<void(CKvcDateTime&)> change;
        Fields result;
    };
    // One row per line: the table reads as a list of cases.
    // clang-format off
    const Row rows[] = {
        {"hour 24 is ignored", {2012, 4, 10, 5, 6, 7}, [](CKvcDateTime& t) { t.SetHour(24); }, {2012, 4, 10, 5, 6, 7}},
        {"negative hour is ignored", {2012, 4, 10, 5, 6, 7}, [](CKvcDateTime& t) { t.SetHour(-1); }, {2012, 4, 10, 5, 6, 7}},
        {"minute and second 60 are ignored", {2012, 4, 10, 5, 6, 7},
         [](CKvcDateTime& t) { t.SetMinute(60); t.SetSecond(60); }, {2012, 4, 10, 5, 6, 7}},
        {"last minute and second", {2012, 4, 10, 5, 6, 7},
         [](CKvcDateTime& t) { t.SetHour(23); t.SetMinute(59); t.SetSecond(59); }, {2012, 4, 10, 23, 59, 59}},
        {"day 31 in April is cut to 30", {2012, 4, 10, 0, 0, 0}, [](CKvcDateTime& t) { t.SetDay(31); }, {2012, 4, 30, 0, 0, 0}},
        {"days 0 and 32 are ignored", {2012, 4, 10, 0, 0, 0},
         [](CKvcDateTime& t) { t.SetDay(0); t.SetDay(32); t.SetDay(-5); }, {2012, 4, 10, 0, 0, 0}},
        {"month 13 and 0 are ignored", {2012, 4, 10, 0, 0, 0},
         [](CKvcDateTime& t) { t.SetMonth(13); t.SetMonth(0); }, {2012, 4, 10, 0, 0, 0}},
        {"month change cuts the day", {2013, 3, 31, 0, 0, 0}, [](CKvcDateTime& t) { t.SetMonth(2); }, {2013, 2, 28, 0, 0, 0}},
        {"years 2050 and 1949 are ignored", {2012, 4, 10, 0, 0, 0},
         [](CKvcDateTime& t) { t.SetYear(2050); t.SetYear(1949); }, {2012, 4, 10, 0, 0, 0}},
        {"year 2049 is accepted", {2012, 4, 10, 0, 0, 0}, [](CKvcDateTime& t) { t.SetYear(2049); }, {2049, 4, 10, 0, 0, 0}},
        {"leap day into a common year", {2012, 2, 29, 0, 0, 0}, [](CKvcDateTime& t) { t.SetYear(2013); }, {2013, 2, 28, 0, 0, 0}},
        {"next day across the year", {2012, 12, 31, 9, 0, 0}, [](CKvcDateTime& t) { t.AddDays(1); }, {2013, 1, 1, 9, 0, 0}},
        {"previous day is the leap day", {2012, 3, 1, 9, 0, 0}, [](CKvcDateTime& t) { t.AddDays(-1); }, {2012, 2, 29, 9, 0, 0}},
        {"previous day across the year", {2013, 1, 1, 9, 0, 0}, [](CKvcDateTime& t) { t.AddDays(-1); }, {2012, 12, 31, 9, 0, 0}},
        {"a leap year of days", {2012, 1, 1, 0, 0, 0}, [](CKvcDateTime& t) { t.AddDays(366); }, {2013, 1, 1, 0, 0, 0}},
        {"across daylight saving keeps the hour", {2012, 3, 24, 12, 0, 0}, [](CKvcDateTime& t) { t.AddDays(2); }, {2012, 3, 26, 12, 0, 0}},
        {"zero days", {2012, 5, 5, 5, 5, 5}, [](CKvcDateTime& t) { t.AddDays(0); }, {2012, 5, 5, 5, 5, 5}},
        {"month back cuts the day", {2013, 3, 31, 0, 0, 0}, [](CKvcDateTime& t) { t.AddMonths(-1); }, {2013, 2, 28, 0, 0, 0}},
        {"twelve months add a year", {2012, 5, 15, 0, 0, 0}, [](CKvcDateTime& t) { t.AddMonths(12); }, {2013, 5, 15, 0, 0, 0}},
        {"a day cut on the way stays cut", {2012, 5, 31, 0, 0, 0}, [](CKvcDateTime& t) { t.AddMonths(12); }, {2013, 5, 28, 0, 0, 0}},
        {"a cut day stays cut (leap year)", {2012, 1, 31, 0, 0, 0}, [](CKvcDateTime& t) { t.AddMonths(2); }, {2012, 3, 29, 0, 0, 0}},
        {"a cut day stays cut (common year)", {2013, 1, 31, 0, 0, 0}, [](CKvcDateTime& t) { t.AddMonths(2); }, {2013, 3, 28, 0, 0, 0}},
        {"months back across the year", {2013, 2, 15, 0, 0, 0}, [](CKvcDateTime& t) { t.AddMonths(-14); }, {2011, 12, 15, 0, 0, 0}},
        {"months forward past 2038", {2037, 6, 15, 0, 0, 0}, [](CKvcDateTime& t) { t.AddMonths(24); }, {2039, 6, 15, 0, 0, 0}},
    };
    // clang-format on
    for (const char* zone : kZones) {
        if (!UseZone(zone)) GTEST_SKIP() << "no time zone data for " << zone;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(zone) + ": " + row.name);
            CKvcDateTime value = At(row.start);
            row.change(value);
            // Also compares the stored time with the computed one, so a setter that changed a
            // field and left the time value behind would fail here.
            ExpectFields(value, row.result);
        }
    }
}

TEST_F(KvcDateTimeTest, LeapYearsAndMonthLengths) {
    // The result can be dropped because UseZone returns true for UTC without probing.
    UseZone("UTC");
    struct Row {
        int year;
        int leap;
    } rows[] = {{2000, 1}, {2400, 1}, {2012, 1}, {1900, 0}, {2100, 0}, {2013, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.year);
        // Built from a time value and not with At, because SetYear ignores years such as 1949 and
        // 2050, so 1900, 2100 and 2400 can't be reached through it. The ASSERT makes sure the year
        // arrived before the leap rule is judged.
        CKvcDateTime value(static_cast<time_t>(UtcSeconds({row.year, 6, 1, 0, 0, 0})));
        ASSERT_EQ(value.GetYear(), row.year);
        EXPECT_EQ(value.IsLeapYear(), row.leap);
        EXPECT_EQ(value.DaysInMonth(2), row.leap ? 29 : 28);
    }
    CKvcDateTime value(static_cast<time_t>(0));
    EXPECT_EQ(value.DaysInMonth(1), 31);
    EXPECT_EQ(value.DaysInMonth(4), 30);
    // Month numbers outside 1 to 12 give 0 days, so callers can't take the result as a valid
    // length without checking.
    EXPECT_EQ(value.DaysInMonth(0), 0);
    EXPECT_EQ(value.DaysInMonth(13), 0);
}

TEST_F(KvcDateTimeTest, FormatUsesTheTwelveHourClock) {
    UseZone("UTC");
    struct Row {
        // The rows sit on the edges of the twelve-hour clock: hour 0 prints as 12 AM, hour 12 as
        // 12 PM, and 13 as 01 PM. Month, day and hour are padded to two digits.
        Fields at;
        const char* text;
    } rows[] = {
        {{2012, 7, 4, 0, 5, 9}, "07/04/2012 12:05:09 AM"},
        {{2012, 7, 4, 13, 0, 0}, "07/04/2012 01:00:00 PM"},
        {{2012, 7, 4, 12, 0, 0}, "07/04/2012 12:00:00 PM"},
        {{2040, 12, 31, 23, 59, 59}, "12/31/2040 11:59:59 PM"},
        {{2012, 1, 2, 11, 59, 59}, "01/02/2012 11:59:59 AM"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        CKvcString out;
        // Format is checked through its return value, with the string passed in serving as its
        // buffer argument.
        EXPECT_STREQ(At(row.at).Format(out).c_str(), row.text);
    }
}

}  // namespace
