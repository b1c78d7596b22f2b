/*
 * Pins down how the status rows of a check become spans of time, how those spans add up per class,
 * and how durations, shares and output names are written. Rows carry only a start and a result;
 * Close turns them into events and lets TwRpCloseEvents fit them to P..Q. The counter test passes
 * closed events on to CTwRpRecordAvailability, so a fault in closing shows up there as well.
 */
#include "reports/engine/TwRpEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "reports/engine/TwRpOutfile.h"
#include "tests/support/LocalTime.h"

namespace {

using Row = std::tuple<int32_t, int32_t>;            // time, result
using Span = std::tuple<int32_t, int32_t, int32_t>;  // from, to, result

constexpr int32_t P = 1000;
constexpr int32_t Q = 2000;

// Rows are given in time order and To stays unset, since TwRpCloseEvents has to derive each end.
// The shared CheckId makes them the history of one check.
std::vector<Span> Close(const std::vector<Row>& rows) {
    std::vector<CTwRpEvent> buffer;
    for (const auto& [time, result] : rows) {
        CTwRpEvent event;
        event.From = time;
        event.Result = result;
        event.CheckId = 7;
        event.Explanation = "row";
        buffer.push_back(event);
    }
    std::vector<CTwRpEvent> closed;
    TwRpCloseEvents(buffer, P, Q, closed);
    std::vector<Span> out;
    for (const CTwRpEvent& event : closed) out.emplace_back(event.From, event.To, event.Result);
    return out;
}

TEST(CloseEvents, CoverThePeriodWithoutGaps) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<Span> expected;
    };
    // A row holds until the next one, and the last row before P carries into the period. With
    // nothing after Q, the last row only ends the span before it: rows at 1200 and 1500 give
    // result 0 up to 1200, 1 up to 1500 and 0 again up to 2000.
    const Case cases[] = {
        {"no rows", {}, {}},
        {"last row before the period", {{500, 1}}, {{P, Q, 0}}},
        {"first row after the period", {{2500, 1}}, {{P, Q, 0}}},
        {"rows only inside", {{1200, 1}, {1500, 2}}, {{P, 1200, 0}, {1200, 1500, 1}, {1500, Q, 0}}},
        {"a row before and one after", {{500, 2}, {2500, 1}}, {{P, Q, 2}}},
        {"before, inside, after", {{500, 1}, {1500, 3}, {2500, 1}}, {{P, 1500, 1}, {1500, Q, 3}}},
        {"two rows of one second before", {{500, 1}, {500, 2}, {2500, 1}}, {{P, Q, 2}}},
        {"three rows of one second before: only the last counts",
         {{500, 1}, {500, 2}, {500, 8}, {1500, 1}, {2500, 1}},
         {{P, 1500, 8}, {1500, Q, 1}}},
        {"two rows of one second inside",
         {{500, 1}, {1500, 2}, {1500, 3}, {2500, 1}},
         {{P, 1500, 1}, {1500, Q, 3}}},
        {"a row at P itself", {{P, 4}, {1500, 1}, {2500, 1}}, {{P, 1500, 4}, {1500, Q, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Span> closed = Close(c.rows);
        EXPECT_EQ(c.expected, closed);
        int32_t covered = 0;
        for (const auto& [from, to, result] : closed) covered += to - from;
        // Even a single row must yield spans that fill all 1000 seconds; an empty buffer yields
        // none and would sum to 0.
        if (!c.rows.empty()) {
            EXPECT_EQ(Q - P, covered);
        }
    }
}

TEST(CloseEvents, CountersSumToThePeriodLength) {
    std::vector<CTwRpEvent> buffer;
    // Of the rows at 500 only result 8 holds, from 1000 to 1100. Seven more spans of 100 seconds
    // follow, then result 12 from 1800 to 2000, so 800 of the 1000 seconds are counted.
    const Row rows[] = {{500, 1},  {500, 5},  {500, 8},  {1100, 2}, {1200, 3},  {1300, 4},
                        {1400, 6}, {1500, 7}, {1600, 0}, {1700, 1}, {1800, 12}, {2500, 1}};
    for (const auto& [time, result] : rows) {
        CTwRpEvent event;
        event.From = time;
        event.Result = result;
        buffer.push_back(event);
    }
    std::vector<CTwRpEvent> closed;
    TwRpCloseEvents(buffer, P, Q, closed);
    CTwRpRecordAvailability record;
    for (const CTwRpEvent& event : closed) record.Add(event);
    int32_t sum = 0;
    for (int32_t seconds : record.Seconds) sum += seconds;
    EXPECT_EQ(Q - P - 200, sum) << "result 12 counts nowhere";
    EXPECT_EQ(100, record.Counter(TwRpClass::Uncertain));
    EXPECT_EQ(100, record.Counter(TwRpClass::Success));
    EXPECT_EQ(200, record.Counter(TwRpClass::Failure));
    EXPECT_EQ(200, record.Counter(TwRpClass::DepFailure));
    EXPECT_EQ(100, record.Counter(TwRpClass::NotProcessed));
    EXPECT_EQ(0, record.Counter(TwRpClass::OnHold)) << "rows before the last before P are used up";
}

TEST(Figures, DurationsAndPercentages) {
    CKvcString text;
    TwRpFormatDuration(90061, text);
    EXPECT_EQ("001 01:01:01", text.str());
    TwRpFormatDuration(18000, text);
    EXPECT_EQ("000 05:00:00", text.str());
    // 30 of 86399 seconds is 0.03%, but its bar is raised to 1.00%, while zero seconds keep a bar
    // of zero. A length of 0 gives 0.00% instead of a division by zero.
    const struct {
        int32_t seconds;
        int32_t length;
        const char* pct;
        const char* bar;
    } cases[] = {{9000, 86399, "10.42%", "10.42%"},
                 {30, 86399, "0.03%", "1.00%"},
                 {0, 86399, "0.00%", "0.00%"},
                 {18000, 86400, "20.83%", "20.83%"},
                 {5, 0, "0.00%", "0.00%"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        CKvcString pct;
        pct.Format("%3.2lf%%", TwRpPercent(c.seconds, c.length));
        CKvcString bar;
        bar.Format("%3.2lf%%", TwRpBarPercent(c.seconds, c.length));
        EXPECT_EQ(c.pct, pct.str());
        EXPECT_EQ(c.bar, bar.str());
    }
}

TEST(Figures, OutputNames) {
    const time_t day = tw::test::LocalTime(2024, 3, 7, 12, 0, 0);
    // The number of letters sets the width: MM gives 03, a single M just 3. Letters without
    // percent signs stay, a colon becomes an underscore, and an unclosed percent sign cuts off the
    // rest.
    const struct {
        const char* pattern;
        const char* expanded;
    } cases[] = {{"Avail_%YYYY%-%MM%-%DD%.xml", "Avail_2024-03-07.xml"},
                 {"%YY%%M%%D%", "2437"},
                 {"%y%", "24"},
                 {"Report-YYYY.xml", "Report-YYYY.xml"},
                 {"Q1:%YYYY%.csv", "Q1_2024.csv"},
                 {"Name%YYYY", "Name"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        CKvcString name(c.pattern);
        CTwRpOutfile::Expand(name, day);
        EXPECT_EQ(c.expanded, name.str());
    }
}

}  // namespace
