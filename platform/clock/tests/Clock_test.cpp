/*
 * Exercises the fake clock, the base class wait and the real clock through their public calls.
 * Most wait tests start a Waiter, whose thread blocks in WaitUntil, and hold until the clock
 * counts that thread as pending before they advance or notify. Without that order the advance
 * could run first and the test would not cover a wake-up. The test then joins the thread and reads
 * what it recorded: whether a notification or the deadline ended the wait, and at which tick.
 */
#include "platform/clock/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using tw::platform::FakeClock;
using tw::platform::WakeSignal;

// A thread waiting on a fake clock, with the tick it saw when the wait ended.
class Waiter {
public:
    Waiter(FakeClock& clock, uint32_t deadline)
        : m_thread([this, &clock, deadline] {
              m_notified = clock.WaitUntil(m_signal, deadline);
              m_tickAtEnd = clock.Tick();
              m_done = true;
          }) {}
    ~Waiter() {
        // Ends a wait that a failed expectation left running.
        m_signal.Notify();
        // Destroying a joinable std::thread ends the program, while a test that has already called
        // Join must not join again.
        if (m_thread.joinable()) m_thread.join();
    }
    WakeSignal& Signal() { return m_signal; }
    bool Done() const { return m_done.load(); }
    void Join() { m_thread.join(); }
    // This and the tick are plain fields written by the thread, so read them after Join, which
    // orders those writes before the read. Done is atomic and may be polled while the thread runs.
    bool Notified() const { return m_notified; }
    uint32_t TickAtEnd() const { return m_tickAtEnd; }

private:
    WakeSignal m_signal;
    std::atomic<bool> m_done{false};
    bool m_notified = false;
    uint32_t m_tickAtEnd = 0;
    // Declared last: the thread starts in the constructor and uses the members above, which must
    // be initialized by then.
    std::thread m_thread;
};

// A failed ASSERT marks the test as failed but returns from this helper alone, so the calling test
// carries on.
void AwaitWaiters(const FakeClock& clock, size_t count) {
    ASSERT_TRUE(clock.AwaitPendingWaiters(count));
}

// The milliseconds left over must survive between calls: 999 + 1 makes the first second, 2500 more
// makes 3500 ms in all and so 1003, and the last 500 completes 1004.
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

// 0xFFFFFFF0 + 0x20 is 0x100000010, of which 32 bits keep 0x10.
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

// 4 threads x 1000 steps x 7 ms is 28000 ms. Since 7 does not divide 1000, a carry into the
// seconds leaves varying remainders, so a lost update would show in either value.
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

TEST(FakeClockWait, WakesWhenAnAdvancePassesTheDeadlineAndNotBefore) {
    struct Case {
        const char* name;
        uint32_t startTick;
        uint32_t deadlineOffset;
        std::vector<uint32_t> steps;  // the last one reaches the deadline
    };
    // In the stepped cases the clock stands one millisecond short before the last step: 40 + 59 is
    // 99 of 100, and 0xFFFFFFC0 + 0x7F wraps to 0x3F with the deadline at 0x40.
    const Case cases[] = {
        {"one step onto the deadline", 1000, 100, {100}},
        {"one step past the deadline", 1000, 100, {250}},
        {"small steps, the last one exactly", 1000, 100, {40, 59, 1}},
        {"across the wrap of the tick", 0xFFFFFFC0u, 0x80, {0x7F, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(0, c.startTick);
        const uint32_t deadline = c.startTick + c.deadlineOffset;
        Waiter waiter(clock, deadline);
        AwaitWaiters(clock, 1);
        // Runs every step but the last; a case with a single step skips the loop.
        for (size_t i = 0; i + 1 < c.steps.size(); ++i) {
            clock.AdvanceMs(c.steps[i]);
            EXPECT_FALSE(waiter.Done()) << "after step " << i;
        }
        clock.AdvanceMs(c.steps.back());
        waiter.Join();
        EXPECT_FALSE(waiter.Notified());
        // A waiter woken by an earlier step would have seen an earlier tick.
        EXPECT_TRUE(tw::platform::TickReached(waiter.TickAtEnd(), deadline));
        EXPECT_EQ(clock.PendingWaiters(), 0u);
    }
}

TEST(FakeClockWait, OnlyTheWaitersWhoseDeadlinePassedWake) {
    FakeClock clock(0, 0);
    Waiter early(clock, 100);
    Waiter late(clock, 300);
    AwaitWaiters(clock, 2);
    // 150 lies past the first deadline and short of the second; the next 150 lands exactly on 300.
    clock.AdvanceMs(150);
    early.Join();
    EXPECT_EQ(early.TickAtEnd(), 150u);
    EXPECT_EQ(clock.PendingWaiters(), 1u);
    clock.AdvanceMs(150);
    late.Join();
    EXPECT_EQ(late.TickAtEnd(), 300u);
}

// Nothing advances this clock, so a tick still at 500 shows that the notification alone ended the
// wait.
TEST(FakeClockWait, NotifyEndsTheWaitAtOnceWithoutTimePassing) {
    FakeClock clock(0, 500);
    Waiter waiter(clock, 10000);
    AwaitWaiters(clock, 1);
    waiter.Signal().Notify();
    waiter.Join();
    EXPECT_TRUE(waiter.Notified());
    EXPECT_EQ(waiter.TickAtEnd(), 500u);
}

TEST(FakeClockWait, ANotificationOrAnAdvanceBeforeTheWaitIsNotLost) {
    FakeClock clock(0, 500);
    WakeSignal signal;
    // No thread is waiting yet, so the signal has to remember this until the wait below.
    signal.Notify();
    EXPECT_TRUE(clock.WaitUntil(signal, 10000));
    // Taken by that wait; this one ends on a deadline the clock has already reached.
    clock.AdvanceMs(100);
    // The tick is now 600: a deadline equal to it counts as reached, and so does the earlier 550.
    EXPECT_FALSE(clock.WaitUntil(signal, 600));
    EXPECT_FALSE(clock.WaitUntil(signal, 550));
    clock.SetTick(2000);
    EXPECT_FALSE(clock.WaitUntil(signal, 1999));
}

TEST(FakeClockWait, EveryNotificationRacedWithAdvancesWakesTheWaiter) {
    constexpr int kRounds = 2000;
    FakeClock clock(0, 0);
    WakeSignal signal;
    std::atomic<int> woken{0};
    std::thread worker([&] {
        while (woken.load() < kRounds) {
            // The deadline is 2^30 ms ahead, below half the tick's range. A wait that did end on
            // it would return false and be repeated without being counted.
            if (clock.WaitUntil(signal, clock.Tick() + 0x40000000u)) woken.fetch_add(1);
        }
    });
    std::thread advancer([&] {
        while (woken.load() < kRounds) clock.AdvanceMs(1);
    });
    // Each round waits until the previous notification was counted, so two can never merge into
    // one. A lost one would leave the count at i and the test would hang.
    for (int i = 0; i < kRounds; ++i) {
        while (woken.load() != i) std::this_thread::yield();
        signal.Notify();
    }
    worker.join();
    advancer.join();
    EXPECT_EQ(woken.load(), kRounds);
}

// A clock that only sleeps: the base wait steps towards the deadline on it.
class SleepOnlyClock final : public tw::platform::Clock {
public:
    time_t Now() const override { return 0; }
    uint32_t Tick() const override { return m_tick; }
    void SleepMs(uint32_t ms) override {
        m_tick += ms;
        m_sleeps.push_back(ms);
        // The size is at least 1 here, so a value of 0 never matches and m_signal may stay null.
        if (m_sleeps.size() == m_notifyAtSleep) m_signal->Notify();
    }
    uint32_t m_tick = 0xFFFFFFF0u;
    std::vector<uint32_t> m_sleeps;
    size_t m_notifyAtSleep = 0;
    WakeSignal* m_signal = nullptr;
};

TEST(ClockWait, BaseWaitSleepsInStepsAndSeesANotificationBetweenThem) {
    WakeSignal signal;
    SleepOnlyClock clock;
    clock.m_signal = &signal;
    const uint32_t start = clock.m_tick;
    EXPECT_FALSE(clock.WaitUntil(signal, start + 25));
    // The start lies 16 ms below the wrap, so the second sleep crosses it: 0xFFFFFFF0, 0xFFFFFFFA,
    // 4, 9. The last step is cut to the 5 ms that remain.
    EXPECT_EQ(clock.m_sleeps, (std::vector<uint32_t>{10, 10, 5}));
    EXPECT_EQ(clock.m_tick, start + 25);

    // Clearing restarts the count that m_notifyAtSleep is compared with, so the signal comes in
    // the second sleep of a wait that has 1000 ms to go.
    clock.m_sleeps.clear();
    clock.m_notifyAtSleep = 2;
    EXPECT_TRUE(clock.WaitUntil(signal, start + 1025));
    EXPECT_EQ(clock.m_sleeps.size(), 2u);
}

TEST(RealClock, WaitEndsAtItsDeadlineOrAtOnceWhenNotified) {
    tw::platform::Clock& clock = tw::platform::SystemClock();
    WakeSignal signal;
    const uint32_t before = clock.Tick();
    EXPECT_FALSE(clock.WaitUntil(signal, before + 20));
    // The unsigned difference stays right when the tick wraps between the two readings.
    EXPECT_GE(clock.Tick() - before, 20u);

    // The notification may come before or during the wait; either way it must end long before its
    // ten minutes are up.
    std::thread notifier([&] { signal.Notify(); });
    EXPECT_TRUE(clock.WaitUntil(signal, clock.Tick() + 600000));
    notifier.join();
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
