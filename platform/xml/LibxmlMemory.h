// What libxml2 and libxslt allocate, counted per thread, so that a transformation's memory can
// be bounded while it runs. libxml2's allocator is process-wide: the counting one is installed
// while a CountingAllocator lives (counted across threads) and only over the C library's own,
// which it calls, so that a block is freed right whichever of the two allocated it; what was
// there comes back when the last one ends. Under a host program's own allocator nothing is
// counted. A budget belongs to the thread that opened it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::platform::libxml {

class CountingAllocator {
public:
    CountingAllocator();
    ~CountingAllocator();
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;

    // False under a host program's own allocator: budgets count nothing.
    bool Counting() const { return m_counting; }

private:
    bool m_counting = false;
};

// The bytes libxml2 holds for the opening thread, counted from the budget's opening (what it
// frees counts back, also memory allocated earlier). When the count first passes the limit,
// onExceeded(context) runs on that thread, inside libxml2's allocation: it must neither
// allocate through libxml2 nor throw. Budgets nest; the inner one counts alone while open.
class MemoryBudget {
public:
    using ExceededFunc = void (*)(void* context);
    MemoryBudget(size_t limitBytes, ExceededFunc onExceeded, void* context);
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    bool Exceeded() const { return m_exceeded; }

    // For the allocator: a block of bytes came (positive) or went (negative).
    void Count(int64_t bytes);

private:
    int64_t m_limit;
    int64_t m_used = 0;
    bool m_exceeded = false;
    ExceededFunc m_onExceeded;
    void* m_context;
    MemoryBudget* m_outer;
};

}  // namespace tw::platform::libxml
