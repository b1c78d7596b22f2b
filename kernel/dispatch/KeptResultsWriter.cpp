#include "kernel/dispatch/KeptResultsWriter.h"

#include <exception>
#include <unordered_map>
#include <utility>

namespace {

// The batches as one: a key of several batches once, with its last value in the place of its
// first.
std::vector<KvcProfileWrite> Merge(std::vector<std::vector<KvcProfileWrite>> batches) {
    std::vector<KvcProfileWrite> merged;
    if (batches.size() == 1) {
        merged = std::move(batches.front());
        batches.clear();
    }
    std::unordered_map<std::string, size_t> place;
    for (std::vector<KvcProfileWrite>& batch : batches) {
        for (KvcProfileWrite& write : batch) {
            const auto [at, added] =
                place.try_emplace(write.section + '\n' + write.key, merged.size());
            if (added) {
                merged.push_back(std::move(write));
            } else {
                merged[at->second].value = std::move(write.value);
            }
        }
    }
    return merged;
}

}  // namespace

CKeptResultsWriter::CKeptResultsWriter(std::string file)
    : m_file(std::move(file)), m_thread([this] { Run(); }) {}

CKeptResultsWriter::~CKeptResultsWriter() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
    Flush();
}

void CKeptResultsWriter::Submit(Batch writes) {
    if (writes.empty()) return;
    Submit(BatchMaker([writes = std::move(writes)]() mutable { return std::move(writes); }));
}

void CKeptResultsWriter::Submit(BatchMaker make) {
    if (!make) return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pending.push_back(std::move(make));
        m_tryDue = true;
    }
    m_changed.notify_all();
}

bool CKeptResultsWriter::WritePending(std::unique_lock<std::mutex>& lock) {
    if (m_pending.empty()) return true;
    std::vector<BatchMaker> makers = std::move(m_pending);
    m_pending.clear();
    m_writing = true;
    lock.unlock();
    std::vector<Batch> batches;
    batches.reserve(makers.size());
    bool written = false;
    try {
        for (BatchMaker& make : makers) {
            batches.push_back(make());
            make = nullptr;  // made: what it held is in the batch now
        }
    } catch (const std::exception&) {
        // Out of memory: what was not made stays to be made by the next try.
    }
    // Applied in order, the batches would leave the file as their merge does: merged, a key
    // handed over at every save is parsed once.
    Batch batch = Merge(std::move(batches));
    for (KvcProfileWrite& write : batch) write.erase = false;
    const bool allMade = makers.empty() || !makers.back();
    if (allMade) written = KvcWriteProfileBatch(batch, m_file.c_str()) == 1;
    lock.lock();
    m_writing = false;
    if (!written) {
        // Kept in front of what came meanwhile, as one batch, so that a file that stays
        // unwritable holds each key once.
        std::vector<BatchMaker> kept;
        kept.reserve(makers.size() + m_pending.size() + 1);
        kept.push_back([batch = std::move(batch)]() mutable { return std::move(batch); });
        for (BatchMaker& make : makers) {
            if (make) kept.push_back(std::move(make));
        }
        for (BatchMaker& newer : m_pending) kept.push_back(std::move(newer));
        m_pending = std::move(kept);
    }
    m_changed.notify_all();
    return written;
}
int CKeptResultsWriter::Flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_writing; });
    return WritePending(lock) ? 1 : 0;
}

bool CKeptResultsWriter::TakeFailure() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return std::exchange(m_failed, false);
}

void CKeptResultsWriter::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || (m_tryDue && !m_writing); });
        if (m_stop) return;
        m_tryDue = false;
        if (!WritePending(lock)) m_failed = true;
    }
}
