/*
 * Checks the date, time and clock functions against fixed moments, with the expected texts written
 * out in full. The formatters work in local time, so the fixture pins TZ to UTC before each test;
 * otherwise the results would depend on the machine. A test that needs another zone switches it in
 * its own body and leaves the restoring to TearDown.
 */
#include "foundation/KvcTimeText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Hour 0 shows as 0, 00 or 12 depending on the pattern, and minute 7 and second 3 reveal missing
// zero padding.
constexpr int64_t kFeb24AfterMidnight = 1330042023;  // 2012-02-24 00:07:03 UTC
constexpr int64_t kFeb24Afternoon = 1330088709;      // 2012-02-24 13:05:09 UTC
constexpr int64_t kFeb24Noon = 1330084800;           // 2012-02-24 12:00:00 UTC
constexpr int64_t kFeb24BeforeNoon = 1330084799;     // 2012-02-24 11:59:59 UTC
// Day, month and the last two digits of the year are all below ten, so a dropped or kept leading
// zero shows in each field.
constexpr int64_t kMar5 = 1110009600;                // 2005-03-05 08:00:00 UTC
constexpr int64_t kFeb23Late = 1330039800;           // 2012-02-23 23:30:00 UTC

// Runs each case in a fixed time zone and puts the process's TZ back afterwards.
class TimeTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) {
            // Copies the text, because the pointer from getenv may no longer be valid once setenv
            // changes the variable.
            m_savedTz = tz;
        }
        UseZone("UTC0");
    }
    void TearDown() override {
        // An unset TZ and an empty one are different states, so a variable that was absent is
        // removed rather than set to an empty text.
        if (m_savedTz) {
            ::setenv("TZ", m_savedTz->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // A changed TZ is certain to take effect only after tzset, as localtime_r need not read the
    // variable itself.
    static void UseZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    std::optional<std::string> m_savedTz;
};

TEST_F(TimeTextTest, DatePatterns) {
    struct Case {
        const char* behaviour;
        int64_t time;
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {"empty pattern is mm/dd/yyyy", kFeb24AfterMidnight, "", "02/24/2012"},
        {"null pattern is mm/dd/yyyy", kFeb24AfterMidnight, nullptr, "02/24/2012"},
        {"padded day, month and year", kFeb24AfterMidnight, "DD.MM.YYYY", "24.02.2012"},
        {"unpadded fields and two-digit year", kFeb24AfterMidnight, "d/m/yy", "24/2/12"},
        {"single letters drop leading zeros", kMar5, "d/m/y", "5/3/5"},
        {"two-digit year keeps its zero", kMar5, "dd-mm-yy", "05-03-05"},
        {"ISO order", kMar5, "yyyy-MM-dd", "2005-03-05"},
        {"other characters stay", kFeb24AfterMidnight, "[dd] at ##", "[24] at ##"},
        {"time 0 is not available", 0, "", "n/a"},
        {"negative time is not available", -5, "DD.MM.YYYY", "n/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // The old content shows that the result replaces the buffer's text instead of being
        // appended to it.
        CKvcString out("stale");
        EXPECT_STREQ(KvcFormatDate(c.time, out, c.pattern).c_str(), c.expected);
        EXPECT_STREQ(out.c_str(), c.expected);
    }
}

TEST_F(TimeTextTest, TimePatterns) {
    struct Case {
        const char* behaviour;
        int64_t time;
        const char* pattern;
        const char* expected;
    };
    // The start of the pattern selects the layout: "h:mm" still yields seconds and AM, and "hH"
    // gives the same 1:05:09 PM as a plain "h" would.
    const Case cases[] = {
        {"H: 24-hour, hour unpadded", kFeb24AfterMidnight, "H", "0:07:03"},
        {"HH: 24-hour padded", kFeb24AfterMidnight, "HH:mm:ss", "00:07:03"},
        {"empty: 12-hour padded, midnight is 12 AM", kFeb24AfterMidnight, "", "12:07:03 AM"},
        {"null: as empty", kFeb24AfterMidnight, nullptr, "12:07:03 AM"},
        {"hh: 12-hour padded", kFeb24AfterMidnight, "hh", "12:07:03 AM"},
        {"h: 12-hour unpadded", kFeb24AfterMidnight, "h:mm", "12:07:03 AM"},
        {"afternoon on H", kFeb24Afternoon, "H", "13:05:09"},
        {"afternoon on h", kFeb24Afternoon, "h:mm:ss tt", "1:05:09 PM"},
        {"afternoon on hh", kFeb24Afternoon, "hh", "01:05:09 PM"},
        {"unknown pattern is 12-hour padded", kFeb24Afternoon, "xyz", "01:05:09 PM"},
        {"the pattern's case matters", kFeb24Afternoon, "hH", "1:05:09 PM"},
        {"noon is PM", kFeb24Noon, "", "12:00:00 PM"},
        {"a second before noon is AM", kFeb24BeforeNoon, "h", "11:59:59 AM"},
        {"time 0 is not available", 0, "HH", "n/a"},
        {"negative time is not available", -1, "", "n/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        CKvcString out;
        EXPECT_STREQ(KvcFormatTime(c.time, out, c.pattern).c_str(), c.expected);
    }
}

TEST_F(TimeTextTest, DateTime) {
    CKvcString out;
    EXPECT_STREQ(KvcFormatDateTime(kFeb24AfterMidnight, out, "", "").c_str(),
                 "02/24/2012 12:07:03 AM");
    EXPECT_STREQ(KvcFormatDateTime(kFeb24Afternoon, out, "DD.MM.YYYY", "HH").c_str(),
                 "24.02.2012 13:05:09");
    // A missing time gives a single n/a for the whole text, not one for the date and another for
    // the time.
    EXPECT_STREQ(KvcFormatDateTime(0, out, "", "").c_str(), "n/a");
    EXPECT_STREQ(KvcFormatDateTime(-100, out, "", "").c_str(), "n/a");
}

TEST_F(TimeTextTest, UsesLocalTime) {
    // 23:30 UTC is already the next day one hour east.
    UseZone("CET-1");
    CKvcString out;
    EXPECT_STREQ(KvcFormatDateTime(kFeb23Late, out, "YYYY-MM-DD", "HH").c_str(),
                 "2012-02-24 00:30:00");
    UseZone("EST5");
    EXPECT_STREQ(KvcFormatDateTime(kFeb24AfterMidnight, out, "YYYY-MM-DD", "H").c_str(),
                 "2012-02-23 19:07:03");
}

TEST_F(TimeTextTest, NowIsTheCurrentTime) {
    const int64_t before = std::time(nullptr);
    const int64_t now = KvcNow();
    const int64_t after = std::time(nullptr);
    // Reading the clock on both sides allows for the second changing between the calls, where a
    // test for equality would fail now and then.
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

}  // namespace
