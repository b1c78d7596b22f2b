#include "platform/clock/Clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using tw::platform::FakeClock;

TEST(FakeClock, CarriesMillisecondsIntoWholeSeconds) {
    FakeClock clock(1000, 0);
    clock.AdvanceMs(999);
    EXPECT_EQ(clock.Now(), 1000);
    EXPECT_EQ(clock.Tick(), 999u);
    clock.AdvanceMs(1);
    EXPECT_EQ(clock.Now(), 1001);
    clock.AdvanceMs(2500);
    EXPECT_EQ(clock.Now(), 1003);
    clock.AdvanceMs(500);
    EXPECT_EQ(clock.Now(), 1004);
    EXPECT_EQ(clock.Tick(), 4000u);
}

TEST(FakeClock, TickWrapsAtTwoToThe32) {
    FakeClock clock(0, 0xFFFFFFF0u);
    clock.AdvanceMs(0x20);
    EXPECT_EQ(clock.Tick(), 0x10u);
}

TEST(FakeClock, SleepAdvancesAtOnce) {
    FakeClock clock(50, 10);
    clock.SleepMs(3000);
    EXPECT_EQ(clock.Tick(), 3010u);
    EXPECT_EQ(clock.Now(), 53);
}

TEST(FakeClock, ConcurrentAdvancesLoseNothing) {
    FakeClock clock(0, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&clock] {
            for (int i = 0; i < 1000; ++i) clock.AdvanceMs(7);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(clock.Tick(), 28000u);
    EXPECT_EQ(clock.Now(), 28);
}

TEST(RealClock, TicksForwardAndSleepsAtLeastTheTime) {
    tw::platform::Clock& clock = tw::platform::SystemClock();
    const uint32_t before = clock.Tick();
    clock.SleepMs(20);
    const uint32_t elapsed = clock.Tick() - before;
    EXPECT_GE(elapsed, 19u);  // the tick is truncated to whole milliseconds
    EXPECT_LT(elapsed, 10000u);
    EXPECT_GT(clock.Now(), 1600000000);
}

}  // namespace
