/*
 * Pins down how schedule texts are read and how their start times land on calendar dates. The
 * fixture switches the process to a zone with daylight saving, so the expected values can be
 * written as local times through Local and read back through LocalFields. The tests go from
 * parsing single items, over moving a start to another date and listing the starts of a week, to
 * the list class that holds the whole text. Most are tables of rows, with the row's name traced on
 * failure.
 */
#include "config/TwCfgSchedule.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/UnderCi.h"

namespace {

// Runs each test in Europe/Berlin (daylight saving from the last Sunday of March to the
// last Sunday of October) and puts the process's zone back afterwards.
class TwCfgScheduleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string, because the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* tz = std::getenv("TZ")) m_savedTz = tz;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        time_t summer = 1341396000;  // 2012-07-04 10:00:00 UTC
        struct tm local {};
        localtime_r(&summer, &local);
        // Summer time in Berlin is two hours ahead of UTC, 7200 seconds. Without zone data the C
        // library falls back to UTC and the offset is 0, which would make the later expectations
        // meaningless. That counts as a failure under CI and as a skip elsewhere.
        if (local.tm_gmtoff != 7200) {
            if (tw::test::UnderCi()) {
                FAIL() << "time zone data for Europe/Berlin is missing (install tzdata)";
            }
            GTEST_SKIP() << "time zone data for Europe/Berlin is missing";
        }
    }
    void TearDown() override {
        // Runs after a failed or skipped SetUp too. An unset variable is kept apart from one set
        // to an empty text, so each is restored as it was.
        if (m_savedTz) {
            setenv("TZ", m_savedTz->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // Local time in the test zone; daylight saving as it applies on that date.
    static time_t Local(int year, int month, int day, int hour, int minute) {
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        // -1 lets mktime decide whether daylight saving applies; 0 would put summer times an hour
        // off.
        t.tm_isdst = -1;
        return mktime(&t);
    }

    static struct tm LocalFields(time_t value) {
        struct tm t {};
        localtime_r(&value, &t);
        return t;
    }

private:
    std::optional<std::string> m_savedTz;
};

// The flags as text, in the order of the item. A value other than 0 or 1 shows as '?', which
// matches no expected row.
std::string DaysOf(const CTwCfgSchedule& item) {
    std::string days;
    for (int32_t d : item.Days) days += d == 1 ? '1' : (d == 0 ? '0' : '?');
    return days;
}

TEST_F(TwCfgScheduleTest, ParsesItemsByIndex) {
    const time_t monday8 = Local(2024, 1, 15, 8, 0);  // a Monday, winter time
    const std::string t8 = std::to_string(monday8);
    const time_t date = Local(2024, 7, 10, 0, 0);
    const std::string d = std::to_string(date);

    struct Row {
        const char* name;
        std::string text;
        int index;
        int32_t dayMode;
        const char* days;
        int32_t date;
        int32_t startTime;
        int32_t hours;
    };
    // The day flags need exactly seven characters after the e: "1x2 011" has seven and gives
    // 1000011, while three or eight give no day at all. Start and hours are read independently of
    // the days field, so a bad first field does not clear them.
    const Row rows[] = {
        {"weekly Monday to Friday at 08:00 for 2 hours", "e0111110;" + t8 + ";2", 0, 0, "0111110",
         0, static_cast<int32_t>(monday8), 2},
        {"single date", "d" + d + ";" + t8 + ";3", 0, 1, "0000000", static_cast<int32_t>(date),
         static_cast<int32_t>(monday8), 3},
        {"second item, blanks around it trimmed", "e1000000;100;1 |  d200;300;4  ", 1, 1, "0000000",
         200, 300, 4},
        {"day characters other than 1 count as not set", "e1x2 011;100;1", 0, 0, "1000011", 0, 100,
         1},
        {"e with only three characters: no day, start and hours still read", "e011;100;2", 0, 0,
         "0000000", 0, 100, 2},
        {"e with eight characters: no day", "e11111110;100;2", 0, 0, "0000000", 0, 100, 2},
        {"upper-case E is not a weekly item", "E1111111;100;2", 0, 0, "0000000", 0, 100, 2},
        {"empty hours field leaves the days alone", "e1111111;100;", 0, 0, "0000000", 0, 100, 0},
        {"empty hours field leaves the date alone", "d5000;100;", 0, 0, "0000000", 0, 100, 0},
        {"missing hours field", "d5000;100", 0, 0, "0000000", 0, 100, 0},
        {"empty days field: start and hours still read", ";100;2", 0, 0, "0000000", 0, 100, 2},
        {"blank start field: no day, start 0", "e1111111; ;2", 0, 0, "0000000", 0, 0, 2},
        {"d alone gives date 0", "d;100;2", 0, 1, "0000000", 0, 100, 2},
        {"text without fields: all 0, which ends the items", "abc", 0, 0, "0000000", 0, 0, 0},
        {"index past the end: all 0", "e1111111;100;1|e1111111;200;1", 3, 0, "0000000", 0, 0, 0},
        {"empty item in the middle: all 0", "e1111111;100;1||e1111111;200;1", 1, 0, "0000000", 0, 0,
         0},
        {"negative index: all 0", "e1111111;100;1", -1, 0, "0000000", 0, 0, 0},
        {"empty text: all 0", "", 0, 0, "0000000", 0, 0, 0},
        {"numbers beyond 32 bits saturate", "d99999999999;99999999999;-99999999999", 0, 1,
         "0000000", INT32_MAX, INT32_MAX, INT32_MIN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CTwCfgSchedule item(row.text.c_str(), row.index);
        EXPECT_EQ(item.DayMode, row.dayMode);
        EXPECT_EQ(DaysOf(item), row.days);
        EXPECT_EQ(item.Date, row.date);
        EXPECT_EQ(item.StartTime, row.startTime);
        EXPECT_EQ(item.Hours, row.hours);
    }
}

TEST_F(TwCfgScheduleTest, StartTimeIsALocalTimeOfDay) {
    const std::string text = "e0111110;" + std::to_string(Local(2024, 1, 15, 8, 0)) + ";2";
    const CTwCfgScheduleList list(text.c_str());
    const CTwCfgSchedule item = list.GetItem(0);
    // The stored start is a full timestamp, but only its local hour and minute matter here.
    const struct tm start = LocalFields(item.StartTime);
    EXPECT_EQ(start.tm_hour, 8);
    EXPECT_EQ(start.tm_min, 0);

    struct Row {
        const char* name;
        time_t day;
        time_t expected;
    };
    // A start at 08:00 in winter is 07:00 UTC, in summer 06:00 UTC, so shifting the timestamp by
    // whole days would give 09:00 in July. Counting eight hours from local midnight fails as well:
    // it gives 09:00 on 31 March, when an hour is dropped, and 07:00 on 27 October, when one is
    // repeated.
    const Row rows[] = {
        {"same season", Local(2024, 2, 7, 23, 59), Local(2024, 2, 7, 8, 0)},
        {"winter start on a summer date keeps 08:00", Local(2024, 7, 10, 15, 30),
         Local(2024, 7, 10, 8, 0)},
        {"day on which summer time begins", Local(2024, 3, 31, 0, 30), Local(2024, 3, 31, 8, 0)},
        {"day on which summer time ends", Local(2024, 10, 27, 23, 0), Local(2024, 10, 27, 8, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const time_t on = item.StartOnDateOf(row.day);
        EXPECT_EQ(on, row.expected);
        EXPECT_EQ(LocalFields(on).tm_hour, 8);
    }
    // A summer start on a winter date, and the hour still read in local time.
    const std::string summerText = "e1111111;" + std::to_string(Local(2024, 7, 1, 6, 15)) + ";1";
    const CTwCfgSchedule summer(summerText.c_str(), 0);
    // The opposite direction: 06:15 is 04:15 UTC in July and must become 05:15 UTC in December.
    EXPECT_EQ(summer.StartOnDateOf(Local(2024, 12, 24, 12, 0)), Local(2024, 12, 24, 6, 15));
}

TEST_F(TwCfgScheduleTest, WeeklyStartsAreTheFlaggedDatesOfTheLastSevenDays) {
    const std::string at = std::string(";") + std::to_string(Local(2024, 1, 15, 8, 0)) + ";2";
    std::vector<time_t> everyDay;
    // The window is today and the six dates before it, oldest first, here 25 to 31 March. The last
    // two starts lie only 23 hours apart.
    for (int day = 25; day <= 31; ++day) everyDay.push_back(Local(2024, 3, day, 8, 0));
    struct Row {
        const char* name;
        std::string text;
        time_t now;
        std::vector<time_t> expected;
    };
    // The first flag is Sunday and the last Saturday, so 1000001 picks 30 and 31 March 2024. In
    // that row it is 06:00, yet the 08:00 start of the same day is listed: starts are chosen by
    // date, not by whether they have passed.
    const Row rows[] = {
        {"every day, across the change to summer time", "e1111111" + at, Local(2024, 3, 31, 10, 0),
         everyDay},
        {"weekend only, today's start still to come",
         "e1000001" + at,
         Local(2024, 3, 31, 6, 0),
         {Local(2024, 3, 30, 8, 0), Local(2024, 3, 31, 8, 0)}},
        {"no day flagged", "e0000000" + at, Local(2024, 3, 31, 10, 0), {}},
        {"a single date has no weekly starts",
         std::string("d") + std::to_string(Local(2024, 3, 31, 0, 0)) + at,
         Local(2024, 3, 31, 10, 0),
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CTwCfgSchedule item(row.text.c_str(), 0);
        std::array<time_t, 7> starts{};
        const int count = item.WeeklyStarts(row.now, starts);
        // Checked with ASSERT, since a count outside 0 to 7 would make the range below run beyond
        // the array.
        ASSERT_GE(count, 0);
        ASSERT_LE(count, 7);
        EXPECT_EQ(std::vector<time_t>(starts.begin(), starts.begin() + count), row.expected);
    }
}

TEST_F(TwCfgScheduleTest, ListHoldsTheTextAndComparesItExactly) {
    CTwCfgScheduleList list;
    EXPECT_EQ(list.Text.str(), "");
    // An empty list still answers GetItem, with an item of zeros.
    EXPECT_EQ(list.GetItem(0).StartTime, 0);

    list.Text = "e1111111;100;1|d200;300;4";
    CTwCfgScheduleList copy;
    copy.CopyFrom(list);
    EXPECT_EQ(copy.IsEqual(list), 1);
    EXPECT_EQ(copy.GetItem(1).Date, 200);

    // Differs from the list only in the case of its first letter, which is enough to be unequal.
    // Changing the copy must not change the list either, or the two would still match.
    copy.Text = "E1111111;100;1|d200;300;4";
    EXPECT_EQ(copy.IsEqual(list), 0);
    list.Reset();
    EXPECT_EQ(list.Text.str(), "");
}

}  // namespace
