// Time as a dependency: wall time, the monotonic tick and sleeping behind one interface, so
// that code which waits or schedules can run in virtual time under test. RealClock is
// thread-safe; FakeClock is thread-safe and moves only when a test advances it (a sleep on it
// advances it by the slept time and returns at once).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace tw::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual time_t Now() const = 0;           // seconds since 1970 UTC
    virtual uint32_t Tick() const = 0;        // milliseconds, wrapping at 2^32
    virtual void SleepMs(uint32_t ms) = 0;
};

class RealClock final : public Clock {
public:
    time_t Now() const override;
    uint32_t Tick() const override;
    void SleepMs(uint32_t ms) override;
};

// The process-wide real clock, for code that is not handed one.
Clock& SystemClock();

class FakeClock final : public Clock {
public:
    explicit FakeClock(time_t now = 1700000000, uint32_t tick = 1000) : m_now(now), m_tick(tick) {}
    time_t Now() const override { return m_now.load(); }
    uint32_t Tick() const override { return m_tick.load(); }
    void SleepMs(uint32_t ms) override { AdvanceMs(ms); }
    // Moves the tick by ms and the wall time by the whole seconds that the tick crossed.
    void AdvanceMs(uint32_t ms);
    void SetNow(time_t now) { m_now.store(now); }
    void SetTick(uint32_t tick) { m_tick.store(tick); }

private:
    std::atomic<time_t> m_now;
    std::atomic<uint32_t> m_tick;
    std::atomic<uint32_t> m_carryMs{0};
};

}  // namespace tw::platform
