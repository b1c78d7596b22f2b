// libxml2's process-wide set-up, shared by the document reader and the transformer: the
// parser's initialisation and an allocator that charges what libxml2 and libxslt allocate on
// a thread to the budget that thread has open, so that a transformation's memory can be
// bounded while it runs. The allocator is the C library's, so memory allocated before the
// set-up is freed correctly. Safe from any thread; a budget belongs to the thread that opened
// it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::platform::libxml {

// Installs the counting allocator, then initialises the parser; once per process, before
// anything else of libxml2 runs.
void Init();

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
