#include "platform/xml/LibxmlMemory.h"

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tw::platform::libxml {

namespace {

thread_local MemoryBudget* t_budget = nullptr;

int64_t BlockSize(void* block) {
    return block != nullptr ? static_cast<int64_t>(malloc_usable_size(block)) : 0;
}

void CountedFree(void* block) {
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
    const int64_t before = budget != nullptr ? BlockSize(block) : 0;
    void* moved = std::realloc(block, size);
    // A failed realloc keeps the old block as it was.
    if (budget != nullptr && moved != nullptr) budget->Count(BlockSize(moved) - before);
    return moved;
}

char* CountedStrdup(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(CountedMalloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

}  // namespace

void Init() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlMemSetup(CountedFree, CountedMalloc, CountedRealloc, CountedStrdup);
        xmlInitParser();
    });
}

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
    if (m_exceeded || m_used <= m_limit) return;
    m_exceeded = true;
    if (m_onExceeded != nullptr) m_onExceeded(m_context);
}

}  // namespace tw::platform::libxml
