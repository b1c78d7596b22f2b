// Time as a dependency: wall time, the monotonic tick, sleeping and waiting behind one
// interface, so that code which waits or schedules can run in virtual time under test.
// RealClock is thread-safe; FakeClock is thread-safe and moves only when a test advances it (a
// sleep on it advances it by the slept time and returns at once; a wait on it lasts until an
// advance passes its deadline or its signal is notified).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

namespace tw::platform {

// The wake-up call of one waiting thread: Notify, from any thread, ends the current wait on a
// clock, or the next one when nobody waits yet (a notification is kept until a wait takes it).
// One thread waits on a signal at a time; the signal outlives every wait on it.
class WakeSignal {
public:
    void Notify();
    // Takes a pending notification without waiting: true when there was one.
    bool Take();

private:
    friend class RealClock;
    friend class FakeClock;
    std::mutex m_mutex;  // guards m_notified
    std::condition_variable m_changed;
    bool m_notified = false;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual time_t Now() const = 0;     // seconds since 1970 UTC
    virtual uint32_t Tick() const = 0;  // milliseconds, wrapping at 2^32
    virtual void SleepMs(uint32_t ms) = 0;
    // Blocks until signal is notified (true; the notification is taken) or the tick reaches
    // deadlineTick (false). A deadline up to 2^31 ms in the past counts as reached. The base
    // version, for clocks that only sleep, sleeps towards the deadline in steps of at most
    // kWaitStepMs and looks at the signal between them.
    virtual bool WaitUntil(WakeSignal& signal, uint32_t deadlineTick);
    static constexpr uint32_t kWaitStepMs = 10;
};

class RealClock final : public Clock {
public:
    time_t Now() const override;
    uint32_t Tick() const override;
    void SleepMs(uint32_t ms) override;
    bool WaitUntil(WakeSignal& signal, uint32_t deadlineTick) override;
};

// The process-wide real clock, for code that is not handed one.
Clock& SystemClock();

class FakeClock final : public Clock {
public:
    explicit FakeClock(time_t now = 1700000000, uint32_t tick = 1000) : m_now(now), m_tick(tick) {}
    time_t Now() const override { return m_now.load(); }
    uint32_t Tick() const override { return m_tick.load(); }
    void SleepMs(uint32_t ms) override { AdvanceMs(ms); }
    bool WaitUntil(WakeSignal& signal, uint32_t deadlineTick) override;
    // Moves the tick by ms and the wall time by the whole seconds that the tick crossed, then
    // wakes the waiters whose deadline has passed.
    void AdvanceMs(uint32_t ms);
    void SetNow(time_t now) { m_now.store(now); }
    void SetTick(uint32_t tick);
    // How many waits on this clock have a deadline it has not reached yet and no notification
    // that ends them first.
    size_t PendingWaiters() const;
    // Lets a test move time once its workers sleep: blocks until at least count waits are
    // pending, for at most realTimeoutMs of real time (false then).
    bool AwaitPendingWaiters(size_t count, uint32_t realTimeoutMs = 60000) const;
    // Advances by ms once count waits are pending, then returns when count are pending again:
    // the workers have run whatever fell due and sleep once more. False when they did not
    // within realTimeoutMs each.
    bool AdvanceWhenWaiting(uint32_t ms, size_t count = 1, uint32_t realTimeoutMs = 60000);

private:
    struct Waiter {
        WakeSignal* signal;
        uint32_t deadline;
    };
    void WakeWaiters();
    size_t PendingLocked() const;

    std::atomic<time_t> m_now;
    std::atomic<uint32_t> m_tick;
    std::atomic<uint32_t> m_carryMs{0};
    // Guards m_waiters. Taken before a waiter's signal mutex, never after it.
    mutable std::mutex m_waitersMutex;
    mutable std::condition_variable m_waitersChanged;
    std::vector<Waiter> m_waiters;
};

// True when tick has reached deadline, across the wrap at 2^32.
inline bool TickReached(uint32_t tick, uint32_t deadline) {
    return static_cast<int32_t>(tick - deadline) >= 0;
}

}  // namespace tw::platform
