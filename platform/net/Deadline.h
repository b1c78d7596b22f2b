// The end of a time limit on the monotonic clock, and what is left of it as a poll(2) wait,
// for the network calls that must not block past their limit.
#pragma once

#include <algorithm>
#include <chrono>

namespace tw::platform::net {

using Steady = std::chrono::steady_clock;

// Now plus ms (0 or less: now).
inline Steady::time_point DeadlineIn(int ms) {
    return Steady::now() + std::chrono::milliseconds(std::max(ms, 0));
}

// Milliseconds until end, 0 once it has passed.
inline int RemainingMs(Steady::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now());
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
}

}  // namespace tw::platform::net
