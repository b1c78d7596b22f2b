// CKvcDeadline: a period in milliseconds and an end tick. A period of 0xFFFFFFFF never
// expires. Not locked: owned by one thread.
#pragma once

#include <cstdint>

#include "platform/clock/Clock.h"

class CKvcDeadline {
public:
    static constexpr uint32_t kNever = 0xFFFFFFFFu;  // the period that never expires

    explicit CKvcDeadline(const tw::platform::Clock* clock = nullptr) : m_clock(clock) {}
    void Start(uint32_t ms);
    // 1 once the period has passed since Start; a deadline started with 0 (or never
    // started) is expired at once.
    int IsExpired() const;
    uint32_t Period() const { return m_period; }
    uint32_t EndTick() const { return m_endTick; }

private:
    uint32_t Now() const;

    const tw::platform::Clock* m_clock;  // borrowed; null means the system clock
    uint32_t m_period = 0;
    uint32_t m_endTick = 0;
    uint32_t m_startTick = 0;
};
