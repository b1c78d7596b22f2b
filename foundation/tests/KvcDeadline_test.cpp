/*
 * Drives CKvcDeadline with a FakeClock, so that ticks move only when a test advances them and the
 * exact millisecond of expiry can be checked. The cases concentrate on 32-bit tick arithmetic,
 * where the end tick may wrap past zero. The last test uses the default clock, so it relies only
 * on periods that are zero, very long or endless.
 */
#include "foundation/KvcDeadline.h"

#include <gtest/gtest.h>

namespace {

using tw::platform::FakeClock;

struct DeadlineCase {
    const char* name;
    uint32_t startTick;
    uint32_t period;
    uint32_t elapsed;  // milliseconds after the start
    int expired;
};

TEST(KvcDeadline, ExpiresExactlyWhenThePeriodHasPassed) {
    const DeadlineCase cases[] = {
        {"started with 0 is expired at once", 1000, 0, 0, 1},
        {"just before the period", 1000, 100, 99, 0},
        {"at the period", 1000, 100, 100, 1},
        {"long after the period", 1000, 100, 5000000, 1},
        {"never, right away", 1000, CKvcDeadline::kNever, 0, 0},
        {"never, after almost 2^32 ms", 1000, CKvcDeadline::kNever, 0xFFFFFFFEu, 0},
        {"end tick wraps: not expired just before the wrap", 0xFFFFFF00u, 0x200, 0xFF, 0},
        {"end tick wraps: not expired just after the wrap", 0xFFFFFF00u, 0x200, 0x100, 0},
        {"end tick wraps: expired at the end tick", 0xFFFFFF00u, 0x200, 0x200, 1},
        {"end tick before the wrap, expired after the tick wrapped", 0xFFFFFF00u, 0x10, 0x105, 1},
        {"period of half the tick range", 0x7FFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0},
        {"period of half the tick range, passed", 0x7FFFFFFFu, 0x80000000u, 0x80000000u, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(0, c.startTick);
        CKvcDeadline deadline(&clock);
        deadline.Start(c.period);
        EXPECT_EQ(deadline.Period(), c.period);
        // The expected sum is 32-bit and wraps: 0xFFFFFF00 + 0x200 gives 0x100. After 0xFF ms the
        // tick is 0xFFFFFFFF, above that end tick, yet the deadline must still be open, so
        // comparing now with end directly would fail here.
        EXPECT_EQ(deadline.EndTick(), c.startTick + c.period);
        clock.AdvanceMs(c.elapsed);
        EXPECT_EQ(deadline.IsExpired(), c.expired);
    }
}

TEST(KvcDeadline, RestartBeginsANewPeriod) {
    FakeClock clock(0, 500);
    CKvcDeadline deadline(&clock);
    EXPECT_EQ(deadline.IsExpired(), 1);  // never started
    deadline.Start(100);
    clock.AdvanceMs(150);
    EXPECT_EQ(deadline.IsExpired(), 1);
    deadline.Start(100);
    EXPECT_EQ(deadline.IsExpired(), 0);
    clock.AdvanceMs(100);
    EXPECT_EQ(deadline.IsExpired(), 1);
}

TEST(KvcDeadline, SystemClockByDefault) {
    CKvcDeadline deadline;
    deadline.Start(0);
    EXPECT_EQ(deadline.IsExpired(), 1);
    // One hour, so that a slow test run cannot reach the end before the check.
    deadline.Start(3600000);
    EXPECT_EQ(deadline.IsExpired(), 0);
    deadline.Start(CKvcDeadline::kNever);
    EXPECT_EQ(deadline.IsExpired(), 0);
}

}  // namespace
