#include "platform/clock/Clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tw::platform {

time_t RealClock::Now() const { return time(nullptr); }

uint32_t RealClock::Tick() const {
    // The same source as GetTickCount; this layer stays free of the others.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void RealClock::SleepMs(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool RealClock::WaitUntil(WakeSignal& signal, uint32_t deadlineTick) {
    std::unique_lock<std::mutex> lock(signal.m_mutex);
    for (;;) {
        if (signal.m_notified) {
            signal.m_notified = false;
            return true;
        }
        const uint32_t now = Tick();
        if (TickReached(now, deadlineTick)) return false;
        // The tick is whole milliseconds: wait for the rest and look again.
        const auto left = std::chrono::milliseconds(deadlineTick - now);
        signal.m_changed.wait_for(lock, left);
    }
}

void WakeSignal::Notify() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_notified = true;
    }
    m_changed.notify_all();
}

bool WakeSignal::Take() {
    std::lock_guard<std::mutex> guard(m_mutex);
    const bool notified = m_notified;
    m_notified = false;
    return notified;
}

bool Clock::WaitUntil(WakeSignal& signal, uint32_t deadlineTick) {
    for (;;) {
        if (signal.Take()) return true;
        const uint32_t now = Tick();
        if (TickReached(now, deadlineTick)) return false;
        SleepMs(std::min(deadlineTick - now, kWaitStepMs));
    }
}

Clock& SystemClock() {
    static RealClock clock;
    return clock;
}

void FakeClock::AdvanceMs(uint32_t ms) {
    m_tick.fetch_add(ms);
    // The carry keeps the milliseconds below one second, so that many small steps move the
    // wall time as one large step would.
    uint32_t carry = m_carryMs.load();
    uint64_t total = 0;
    do {
        total = static_cast<uint64_t>(carry) + ms;
    } while (!m_carryMs.compare_exchange_weak(carry, static_cast<uint32_t>(total % 1000)));
    if (total >= 1000) m_now.fetch_add(static_cast<time_t>(total / 1000));
    WakeWaiters();
}

void FakeClock::SetTick(uint32_t tick) {
    m_tick.store(tick);
    WakeWaiters();
}

void FakeClock::WakeWaiters() {
    // A waiter looks at the tick under its signal mutex, so taking that mutex after the tick
    // moved either finds it waiting (and wakes it) or lets it see the new tick.
    std::lock_guard<std::mutex> guard(m_waitersMutex);
    for (const Waiter& waiter : m_waiters) {
        { std::lock_guard<std::mutex> signalGuard(waiter.signal->m_mutex); }
        waiter.signal->m_changed.notify_all();
    }
    m_waitersChanged.notify_all();
}

size_t FakeClock::PendingLocked() const {
    const uint32_t now = m_tick.load();
    // A wait whose signal was notified (a post made before it began) is about to end: the
    // worker runs on and waits again, and an advance made meanwhile would meet no wait.
    return static_cast<size_t>(
        std::count_if(m_waiters.begin(), m_waiters.end(), [&](const Waiter& w) {
            if (TickReached(now, w.deadline)) return false;
            std::lock_guard<std::mutex> signalGuard(w.signal->m_mutex);
            return !w.signal->m_notified;
        }));
}

size_t FakeClock::PendingWaiters() const {
    std::lock_guard<std::mutex> guard(m_waitersMutex);
    return PendingLocked();
}

bool FakeClock::AwaitPendingWaiters(size_t count, uint32_t realTimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_waitersMutex);
    return m_waitersChanged.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                     [&] { return PendingLocked() >= count; });
}

bool FakeClock::AdvanceWhenWaiting(uint32_t ms, size_t count, uint32_t realTimeoutMs) {
    if (!AwaitPendingWaiters(count, realTimeoutMs)) return false;
    AdvanceMs(ms);
    return AwaitPendingWaiters(count, realTimeoutMs);
}

bool FakeClock::WaitUntil(WakeSignal& signal, uint32_t deadlineTick) {
    {
        std::lock_guard<std::mutex> guard(m_waitersMutex);
        m_waiters.push_back({&signal, deadlineTick});
        m_waitersChanged.notify_all();
    }
    bool notified = false;
    {
        std::unique_lock<std::mutex> lock(signal.m_mutex);
        signal.m_changed.wait(
            lock, [&] { return signal.m_notified || TickReached(m_tick.load(), deadlineTick); });
        notified = signal.m_notified;
        signal.m_notified = false;
    }
    // Off the list before returning: the signal may go away once the wait is over.
    std::lock_guard<std::mutex> guard(m_waitersMutex);
    m_waiters.erase(std::find_if(m_waiters.begin(), m_waiters.end(),
                                 [&](const Waiter& w) { return w.signal == &signal; }));
    m_waitersChanged.notify_all();
    return notified;
}

}  // namespace tw::platform
