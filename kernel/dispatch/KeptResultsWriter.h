// Writes the keys of the kept-results file on a thread of its own, so that the dispatcher's
// round never waits for a file whose size grows with the tree. Submit hands over keys and
// returns at once; the thread writes everything handed over so far as one change of the file
// (KvcWriteProfileBatch). A key handed over again before it was written is written once, with
// its last value, in the place of its first hand-over. A failed write keeps its keys (under
// any newer values) for the next try, which the next Submit or Flush starts: nothing handed
// over is dropped while the writer lives. Flush writes what is left on the calling thread and
// returns whether the file now holds everything handed over. One file per writer; every
// member may be called from any thread. A batch may also be handed over as a function that
// makes it: the writer's thread calls it when it writes, so that what the keys are formatted
// from is all the owner copies.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/KvcProfile.h"

class CKeptResultsWriter {
public:
    explicit CKeptResultsWriter(std::string file);
    // Stops the thread, then writes what is left (one try).
    ~CKeptResultsWriter();
    CKeptResultsWriter(const CKeptResultsWriter&) = delete;
    CKeptResultsWriter& operator=(const CKeptResultsWriter&) = delete;

    const std::string& File() const { return m_file; }

    using Batch = std::vector<KvcProfileWrite>;
    // Called once, on the thread that writes; what it captures is its own.
    using BatchMaker = std::function<Batch()>;

    // Sets only: the writer never erases.
    void Submit(Batch writes);
    void Submit(BatchMaker make);
    // Waits for a write in progress, then writes what is left. 1 when nothing is left
    // unwritten, 0 when the last try failed (the keys stay for the next).
    int Flush();
    // True once after each failed write of the thread, for the owner's trace.
    bool TakeFailure();

private:
    void Run();
    // With the lock held and no write in progress: writes the pending keys without the lock.
    // true when written or nothing was pending.
    bool WritePending(std::unique_lock<std::mutex>& lock);

    const std::string m_file;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // In the order handed over; made and merged only by the write (a later value of a key
    // replaces an earlier one where that one stands), which keeps what it failed to write as
    // the first.
    std::vector<BatchMaker> m_pending;
    bool m_writing = false;
    bool m_tryDue = false;  // a hand-over since the last failed try
    bool m_failed = false;  // for TakeFailure
    bool m_stop = false;
    std::thread m_thread;
};
