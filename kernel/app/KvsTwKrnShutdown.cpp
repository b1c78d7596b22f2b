// The kernel's main loop, its stop command, the shutdown monitor (a 20-second hold after the
// first round, then check threads, dispatcher and queue threads asked to stop, at most 15
// seconds of waiting) and teardown, which deletes only threads that no longer run.
#include <utility>

#include "kernel/app/KvsTwKrn.h"

namespace {

// A main-loop round lasts 2000 ms after a message and 2200 ms without one, because the idle pause
// comes on top of the monitor's own pause. The hold and wait limits are checked once per round, so
// each ends at the first round past its limit.
constexpr uint32_t kIdlePauseMs = 200;
constexpr uint32_t kMonitorPauseMs = 2000;
constexpr uint32_t kStopHoldMs = 20000;
constexpr uint32_t kStopWaitMs = 15000;
constexpr int kDispatcherHoldRounds = 6;
constexpr uint32_t kDispatcherHoldMs = 500;

// Null counts as stopped, so an empty slot or a missing dispatcher never holds up the shutdown.
bool IsStopped(const CKvcThread* thread) {
    return thread == nullptr || thread->GetState() == STOPPED;
}

}  // namespace

// ---- Main loop and stop command --------------------------------------------------------------

void CKvsTwKrn::RunMainLoop() {
    // Each round takes at most one message and then always runs the monitor, so several waiting
    // commands are worked off one per round.
    do {
        uint32_t command = 0;
        if (TakeMessage(command) != 0) {
            KernelWindowProc(command);
        } else {
            m_clock.SleepMs(kIdlePauseMs);
        }
    } while (KernelShutdownMonitor() != 0);
}

int CKvsTwKrn::TakeMessage(uint32_t& command) {
    // The signal flag is never cleared once set. Without the test of m_stopFlag, every later round
    // would take the signal again and the socket would no longer be read.
    if (m_stopFlag == 0 && m_context.StopSignalled && m_context.StopSignalled() != 0) {
        KTrace("[K] Stop requested by signal.");
        command = tw::platform::kStopCommandStop;
        return 1;
    }
    tw::platform::StopDatagram datagram;
    if (m_stopSocket.Receive(datagram) != 1) return 0;
    if (!datagram.accepted) {
        // Another user's datagram (or a malformed one) is taken and dropped.
        KTrace("[K] Command refused from user %u, process %d.", static_cast<unsigned>(datagram.uid),
               static_cast<int>(datagram.pid));
        // Command 0 falls into the default branch of KernelWindowProc. Returning 1 still reports a
        // message as taken, so the round skips the idle pause.
        command = 0;
        return 1;
    }
    command = datagram.command;
    return 1;
}

// A stop only sets the flag here; the monitor does the stopping in its own time. Repeating the
// command is harmless and is traced only once.
int CKvsTwKrn::KernelWindowProc(uint32_t command) {
    switch (command) {
        case tw::platform::kStopCommandStop:
            if (m_stopFlag == 0) KTrace("[K] Stop command received.");
            m_stopFlag = 1;
            break;
        case tw::platform::kStopCommandClose:
            m_stopSocket.Close();
            break;
        default:
            break;
    }
    return 0;
}

// ---- Shutdown monitor ------------------------------------------------------------------------

bool CKvsTwKrn::IsDispatcherStopped() const { return IsStopped(m_pDispatcher.get()); }

// The queue table can have gaps where a slot had no factory, so every slot is visited. The check
// table is filled without gaps and has one entry more than the maximum, so its walk ends at the
// first null.
bool CKvsTwKrn::AllThreadsStopped() const {
    if (!IsDispatcherStopped()) return false;
    for (int slot = 0; slot < kKernelQueueThreadCount; ++slot) {
        if (!IsStopped(m_pCWThreadMQ[slot])) return false;
    }
    for (int i = 0; m_pCWThreadCheck[i] != nullptr; ++i) {
        if (!IsStopped(m_pCWThreadCheck[i])) return false;
    }
    return true;
}

// Moves through three phases, one step per call: the hold, the round that asks the threads to
// stop, and the wait for them. A stop flag set during the hold is acted on by the first call after
// it.
int CKvsTwKrn::KernelShutdownMonitor() {
    m_clock.SleepMs(kMonitorPauseMs);
    const uint32_t now = m_clock.Tick();
    if (!m_firstMonitorSet) {
        m_firstMonitorSet = true;
        m_firstMonitorTick = now;
    }
    // Stop requests wait until the first 20 seconds of the main loop are over; the flag stays
    // set meanwhile. Monotonic ticks: a change of the wall clock neither lengthens nor skips
    // the hold.
    if (!m_holdOver) {
        // Unsigned subtraction stays right across a tick wrap: from 0xFFFFF000 to 0x00001000 gives
        // 0x2000, or 8192 ms. If the first call sees tick 5000, the hold still applies at 25000
        // and is over at the first call after that.
        if (static_cast<uint32_t>(now - m_firstMonitorTick) <= kStopHoldMs) return 1;
        m_holdOver = true;
    }
    if (m_stopFlag == 0) return 1;

    if (!m_stopBeginSet) {
        m_stopBeginSet = true;
        // Taken before the stopping round, so the dispatcher hold of about 3 seconds inside that
        // round counts towards the 15-second limit.
        m_stopBeginTick = now;
        FirstStoppingRound();
        return 1;
    }

    KTrace("[K] Dispatcher %s", IsDispatcherStopped() ? "stopped" : "stopping....");
    if (AllThreadsStopped()) {
        KTrace("[K] All threads stopped.");
        return 0;
    }
    // With a begin tick of 30000, a call at 44000 (14000 ms) goes on waiting, and one at 46200
    // (16200 ms) lists the states and ends the loop with threads still running. Teardown then
    // sorts out which objects can be deleted.
    if (static_cast<uint32_t>(now - m_stopBeginTick) <= kStopWaitMs) {
        KTrace("[K] One or more threads still running...");
        return 1;
    }
    ListThreadStates();
    return 0;
}

// Only asks the threads to stop; later monitor rounds check whether they did. The queue threads
// are asked last, after the dispatcher has had its hold.
void CKvsTwKrn::FirstStoppingRound() {
    for (int i = 0; m_pCWThreadCheck[i] != nullptr; ++i) {
        KTrace("[K] Stopping CWThreadCheck[%d]...", i);
        m_pCWThreadCheck[i]->StopNoWait();
    }
    if (m_pDispatcher) {
        KTrace("[K] Stopping CWThreadDispatcher...");
        m_pDispatcher->Stop(0);
        // Sleeps all 6 x 500 ms = 3000 ms even when the dispatcher stops sooner; no messages are
        // taken meanwhile.
        for (int round = 0; round < kDispatcherHoldRounds; ++round) {
            KTrace("[K] Hold for 500 msecs to allow Dispatcher to stop");
            m_clock.SleepMs(kDispatcherHoldMs);
        }
        KTrace("[K] Dispatcher %s", IsDispatcherStopped() ? "stopped." : "not stopped.");
    } else {
        KTrace("[K] CWThreadDispatcher not available.");
    }
    for (int slot = 0; slot < kKernelQueueThreadCount; ++slot) {
        if (m_pCWThreadMQ[slot] == nullptr) continue;
        KTrace("[K] Stopping CWThreadMQ[%d]...", slot);
        m_pCWThreadMQ[slot]->StopNoWait();
    }
}

void CKvsTwKrn::ListThreadStates() {
    KTrace(IsDispatcherStopped() ? "[K] Dispatcher stopped." : "[K] Dispatcher still running...");
    for (int slot = 0; slot < kKernelQueueThreadCount; ++slot) {
        if (m_pCWThreadMQ[slot] == nullptr) continue;
        if (IsStopped(m_pCWThreadMQ[slot])) {
            KTrace("[K] CWThreadMQ[%d] stopped.", slot);
        } else {
            KTrace("[K] CWThreadMQ[%d] still running...", slot);
        }
    }
    for (int i = 0; m_pCWThreadCheck[i] != nullptr; ++i) {
        if (IsStopped(m_pCWThreadCheck[i])) {
            KTrace("[K] CWThreadCheck[%d] stopped.", i);
        } else {
            KTrace("[K] CWThreadCheck[%d] still running...", i);
        }
    }
}

// ---- Teardown --------------------------------------------------------------------------------

std::vector<std::unique_ptr<CKvcThread>> CKvsTwKrn::DeleteStoppedThreads(bool bTrace) {
    std::vector<std::unique_ptr<CKvcThread>> left;
    // A running dispatcher walks both tables and a running worker posts to the dispatcher:
    // neither may lose what it uses. Deleting waits for a stopped thread's body to return.
    const bool workersDeletable = IsDispatcherStopped();
    bool workersLeft = false;

    if (bTrace) KTrace("[K] Deleting CWThreadCheck threads...");
    // Goes by the owning pointers over the whole table. The state is read through the raw pointer,
    // so that entry may be cleared only after the decision.
    for (int i = 0; i < kKernelCheckTableSize; ++i) {
        if (!m_checkOwned[i]) continue;
        if (workersDeletable && IsStopped(m_pCWThreadCheck[i])) {
            m_checkOwned[i].reset();
        } else {
            if (bTrace) KTrace("[K] CWThreadCheck[%d] left to the process end.", i);
            workersLeft = true;
            left.push_back(std::move(m_checkOwned[i]));
        }
        m_pCWThreadCheck[i] = nullptr;
    }
    if (bTrace) KTrace("[K] Deleting CWThreadCheck threads finished.");

    bool queueLeft = false;
    // The dispatcher is handled before the queue threads are deleted, so this pass finds out
    // beforehand whether one of them will stay and still need it.
    for (int slot = 0; slot < kKernelQueueTableSize; ++slot) {
        if (m_queueOwned[slot] && !(workersDeletable && IsStopped(m_pCWThreadMQ[slot]))) {
            queueLeft = true;
        }
    }

    if (bTrace) KTrace("[K] Deleting CWThreadDispatcher thread...");
    if (m_pDispatcher) {
        // With the dispatcher stopped and one check thread hanging, that thread and the dispatcher
        // are left while the other stopped workers are deleted. With the dispatcher still running,
        // every thread object is left.
        if (IsDispatcherStopped() && !workersLeft && !queueLeft) {
            m_pDispatcher.reset();
        } else {
            if (bTrace) KTrace("[K] CWThreadDispatcher left to the process end.");
            left.push_back(std::move(m_pDispatcher));
        }
    }
    if (bTrace) KTrace("[K] Deleting CWThreadDispatcher finished.");

    if (bTrace) KTrace("[K] Deleting CWThreadMQ threads...");
    for (int slot = 0; slot < kKernelQueueTableSize; ++slot) {
        if (!m_queueOwned[slot]) continue;
        if (workersDeletable && IsStopped(m_pCWThreadMQ[slot])) {
            m_queueOwned[slot].reset();
        } else {
            if (bTrace) KTrace("[K] CWThreadMQ[%d] left to the process end.", slot);
            left.push_back(std::move(m_queueOwned[slot]));
        }
        m_pCWThreadMQ[slot] = nullptr;
    }
    if (bTrace) KTrace("[K] Deleting CWThreadMQ threads finished.");
    return left;
}

// Takes over the threads that could not be deleted, on the normal path and after a failed start-up
// alike.
void CKvsTwKrn::CommonEnd(std::vector<std::unique_ptr<CKvcThread>> left, int exitCode) {
    // The sockets library needs no release here; the line stays for the trace's readers.
    KTrace("[K] WSA cleaned.");
    if (m_cfg) {
        m_cfg->Close();
        m_cfg.reset();
    }
    KTrace("[K] Configuration uninitialized.");
    KTrace("[K] Finished.");
    m_stopSocket.Close();
    // Must stay the last step: the default ExitProcess calls _exit and does not return, so nothing
    // after it would run. KernelMain's own return value therefore counts only when no thread was
    // left, and exitCode carries the same status otherwise.
    if (!left.empty() && m_context.ExitProcess) m_context.ExitProcess(exitCode, std::move(left));
}
