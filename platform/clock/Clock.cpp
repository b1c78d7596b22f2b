#include "platform/clock/Clock.h"

#include <cerrno>

namespace tw::platform {

time_t RealClock::Now() const { return time(nullptr); }

uint32_t RealClock::Tick() const {
    // The same source as GetTickCount; this layer stays free of the others.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                        static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void RealClock::SleepMs(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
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
}

}  // namespace tw::platform
