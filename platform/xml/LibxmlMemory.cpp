/*
 * Routes libxml2's allocations through counting wrappers around the C library's allocator.
 * CountingAllocator installs and removes them for the whole process under a mutex, while the
 * budget they report to is a thread-local pointer, so counting needs no lock. Each wrapper passes
 * the change in block size to the thread's innermost MemoryBudget, which calls back once when its
 * limit is passed. Without an open budget the wrappers only allocate and free.
 */
#include "platform/xml/LibxmlMemory.h"

#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tw::platform::libxml {

namespace {

thread_local MemoryBudget* t_budget = nullptr;

// Asks the allocator for the usable size, which can exceed the requested one. Measuring the same
// way on arrival and on release makes the two amounts cancel.
int64_t BlockSize(void* block) {
    return block != nullptr ? static_cast<int64_t>(malloc_usable_size(block)) : 0;
}

void CountedFree(void* block) {
    // Counted before the free, because the size can only be read while the block is alive.
    if (MemoryBudget* budget = t_budget; budget != nullptr && block != nullptr)
        budget->Count(-BlockSize(block));
    std::free(block);
}

void* CountedMalloc(size_t size) {
    void* block = std::malloc(size);
    if (MemoryBudget* budget = t_budget; budget != nullptr && block != nullptr)
        budget->Count(BlockSize(block));
    return block;
}

void* CountedRealloc(void* block, size_t size) {
    MemoryBudget* budget = t_budget;
    // Read before realloc, which may release the old block. Only the difference is counted:
    // growing from 24 to 40 usable bytes adds 16.
    const int64_t before = budget != nullptr ? BlockSize(block) : 0;
    void* moved = std::realloc(block, size);
    // A failed realloc keeps the old block as it was.
    if (budget != nullptr && moved != nullptr) budget->Count(BlockSize(moved) - before);
    return moved;
}

char* CountedStrdup(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t size = std::strlen(text) + 1;
    // Allocates through CountedMalloc, so the copy is counted there and must not be counted again
    // here.
    auto* copy = static_cast<char*>(CountedMalloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

// The allocator found when the first CountingAllocator came, and how many live.
struct Installed {
    std::mutex lock;  // guards the fields and the swap of libxml2's allocator
    int users = 0;
    bool counting = false;
    xmlFreeFunc free = nullptr;
    xmlMallocFunc malloc = nullptr;
    xmlReallocFunc realloc = nullptr;
    xmlStrdupFunc strdup = nullptr;
};

Installed& State() {
    static Installed state;
    return state;
}

}  // namespace

CountingAllocator::CountingAllocator() {
    Installed& state = State();
    const std::lock_guard<std::mutex> guard(state.lock);
    // Only the first user inspects the allocator; later ones take over its decision until the last
    // user is gone.
    if (state.users++ == 0) {
        xmlMemGet(&state.free, &state.malloc, &state.realloc, &state.strdup);
        state.counting = state.free == &std::free && state.malloc == &std::malloc &&
                         state.realloc == &std::realloc;
        if (state.counting) xmlMemSetup(CountedFree, CountedMalloc, CountedRealloc, CountedStrdup);
    }
    m_counting = state.counting;
}

CountingAllocator::~CountingAllocator() {
    Installed& state = State();
    const std::lock_guard<std::mutex> guard(state.lock);
    // The allocator is put back only by the last user, and only if the wrappers were installed at
    // all.
    if (--state.users != 0 || !state.counting) return;
    // Blocks still held from the counting allocator are the C library's: free frees them.
    xmlMallocFunc current = nullptr;
    xmlMemGet(nullptr, &current, nullptr, nullptr);
    // A user that came in meanwhile keeps what it set.
    if (current == CountedMalloc)
        xmlMemSetup(state.free, state.malloc, state.realloc, state.strdup);
    state.counting = false;
}

// A limit of 0 means no limit. The constructor makes this the thread's current budget and
// remembers the previous one, so budgets must close on the same thread in reverse order of
// opening.
MemoryBudget::MemoryBudget(size_t limitBytes, ExceededFunc onExceeded, void* context)
    : m_limit(limitBytes == 0 ? INT64_MAX : static_cast<int64_t>(limitBytes)),
      m_onExceeded(onExceeded),
      m_context(context),
      m_outer(t_budget) {
    t_budget = this;
}

MemoryBudget::~MemoryBudget() { t_budget = m_outer; }

void MemoryBudget::Count(int64_t bytes) {
    m_used += bytes;
    // Reaching the limit exactly is allowed: with 1000, a total of 1001 is the first to exceed it.
    // Once set, the flag stays even if memory is freed again.
    if (m_exceeded || m_used <= m_limit) return;
    // Set before the callback, so a further Count on this budget cannot call it a second time.
    m_exceeded = true;
    if (m_onExceeded != nullptr) m_onExceeded(m_context);
}

}  // namespace tw::platform::libxml
