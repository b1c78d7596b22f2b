// The end of a time limit on the monotonic clock, and what is left of it as a poll(2) wait,
// for the network calls that must not block past their limit; a poll that a caller's
// predicate (a thread's stop request) can cut short.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>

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

// The longest single poll of PollUntil while an interruption predicate is given.
inline constexpr int kInterruptStepMs = 100;

enum class PollOutcome { Ready, Timeout, Interrupted, Error };

// Polls entry until it is ready or end passes; interrupted (when set) is asked before each
// step of at most kInterruptStepMs, and true ends the wait. Error leaves errno set.
inline PollOutcome PollUntil(pollfd& entry, Steady::time_point end,
                             const std::function<bool()>& interrupted) {
    for (;;) {
        if (interrupted && interrupted()) return PollOutcome::Interrupted;
        const int left = RemainingMs(end);
        const int step = interrupted ? std::min(left, kInterruptStepMs) : left;
        const int ready = ::poll(&entry, 1, step);
        if (ready > 0) return PollOutcome::Ready;
        if (ready < 0 && errno != EINTR) return PollOutcome::Error;
        if (ready == 0 && step >= left) return PollOutcome::Timeout;
    }
}

}  // namespace tw::platform::net
