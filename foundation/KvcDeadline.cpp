#include "foundation/KvcDeadline.h"

#include "platform/win/WinApi.h"

uint32_t CKvcDeadline::Now() const { return m_clock != nullptr ? m_clock->Tick() : GetTickCount(); }

void CKvcDeadline::Start(uint32_t ms) {
    m_period = ms;
    m_startTick = Now();
    m_endTick = m_startTick + ms;  // wraps at 2^32 like the tick
}

int CKvcDeadline::IsExpired() const {
    if (m_period == kNever) return 0;
    // The elapsed time is right across the wrap of the tick.
    return static_cast<uint32_t>(Now() - m_startTick) >= m_period ? 1 : 0;
}
