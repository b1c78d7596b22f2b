#include "foundation/KvcThread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>

#include "foundation/KvcGuard.h"
#include "foundation/KvcNetUse.h"

namespace {

using Ms = std::chrono::milliseconds;

// The loop never starts within the first second after Start; Kill is honoured between slices.
constexpr unsigned kStartDelayMs = 1000;
constexpr unsigned kStartDelaySliceMs = 50;
// The message name must fit a 256-byte buffer with its terminator.
constexpr size_t kMessageNameMax = 255;
constexpr unsigned kMinTimerMs = 500;
// A thread without a timer still looks at its queue now and then, far from the tick's wrap.
constexpr uint32_t kNoTimerWaitMs = 1u << 30;
// Linux allows 15 characters for a thread name.
constexpr size_t kThreadNameMax = 15;

const char* const kStateNames[] = {"STOPPED",      "STOPPENDING",  "PAUSED",       "STARTED",
                                   "STARTPENDING", "PAUSEPENDING", "RESUMEPENDING"};

void ReportException(const CKvcThread& thread, const char* what, const char* text) {
    thread.Trace(1, "THREAD: Exception in %s: %s", what, text);
    std::string line = "Exception in ";
    line += what;
    line += " of thread [";
    line += thread.GetName().c_str();
    line += "]: ";
    line += text;
    KvcLogError("KvcThread", __LINE__, line.c_str());
}

// A handler that throws must not end the thread (and with it the process): the exception is
// logged and the loop goes on.
template <class Body>
void Guarded(const CKvcThread& thread, const char* what, Body&& body) {
    KvcGuard(std::forward<Body>(body), [&](const char* text) {
        ReportException(thread, what, text != nullptr ? text : "unknown exception");
    });
}

// Windows thread priorities as nice steps: a step of priority is 5 nice levels; idle and
// time-critical are the ends of the range. Relative to the process's own nice value, as the
// Windows priority is relative to the process's class.
bool NiceForPriority(int priority, int processNice, int& nice) {
    switch (priority) {
        case -15:
            nice = 19;
            return true;
        case 15:
            nice = -20;
            return true;
        case -2:
        case -1:
        case 0:
        case 1:
        case 2:
            nice = std::clamp(processNice - 5 * priority, -20, 19);
            return true;
        default:
            return false;
    }
}

const char* const kHandlerNames[] = {"OnMsg1",  "OnMsg2",  "OnMsg3",  "OnMsg4",  "OnMsg5",
                                     "OnMsg6",  "OnMsg7",  "OnMsg8",  "OnMsg9",  "OnMsg10",
                                     "OnMsg11", "OnMsg12", "OnMsg13", "OnMsg14", "OnMsg15"};

}  // namespace

CKvcThread::CKvcThread(const char* name, unsigned timerMs)
    : CKvcBase(name), m_timerMs(timerMs), m_clock(&tw::platform::SystemClock()) {
    Assert(name != nullptr ? 1 : 0, "KvcThread", 34);
    std::string messageName = "WM_";
    messageName += GetName().c_str();
    if (messageName.size() > kMessageNameMax) messageName.resize(kMessageNameMax);
    m_messageName.Set(messageName.c_str());
    if (timerMs != 0 && timerMs < kMinTimerMs)
        KvcLogError("KvcThread", 59, "Potential Timer problems");
}

CKvcThread::~CKvcThread() {
    bool finished = false;
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        finished = m_finished;
        if (!finished) m_killRequested = true;
    }
    if (!finished) {
        // Past the loop (STOPPED by the loop itself) the thread only leaves its body; anything
        // else means the owner deletes a thread that still runs.
        if (GetState() != STOPPED || IsAbandoned()) Assert(0, "KvcThread", __LINE__);
        m_wake.Notify();
        std::unique_lock<std::mutex> lock(m_queueMutex);
        m_ended.wait(lock, [this] { return m_finished; });
    }
    if (m_thread.joinable()) m_thread.join();
}

// ---- Handlers -------------------------------------------------------------------------------

int CKvcThread::OnTimer(int) { return 1; }
void CKvcThread::OnDropped(uint32_t, KvcThreadParam) {}
int CKvcThread::OnMsg1(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg2(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg3(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg4(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg5(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg6(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg7(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg8(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg9(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg10(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg11(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg12(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg13(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg14(KvcThreadParam) { return 1; }
int CKvcThread::OnMsg15(KvcThreadParam) { return 1; }

int CKvcThread::OnStart() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_running = 1;
    return 0;
}

int CKvcThread::OnStop() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_running = 0;
    return 0;
}

// ---- Thread body ----------------------------------------------------------------------------

namespace {

// The thread object whose body runs on this thread, while it runs.
thread_local const CKvcThread* t_running = nullptr;

}  // namespace

tw::platform::Clock& KvcThreadClock() {
    return t_running != nullptr ? t_running->GetClock() : tw::platform::SystemClock();
}

void CKvcThread::ThreadProc(CKvcThread* thread, unsigned timerMs) {
    t_running = thread;
    {
        std::lock_guard<std::recursive_mutex> guard(thread->m_lock);
        thread->m_threadId = static_cast<int32_t>(gettid());
        std::string name = thread->GetName().c_str();
        if (name.size() > kThreadNameMax) name.resize(kThreadNameMax);
        if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
    }
    thread->Run(timerMs);
    t_running = nullptr;
    // The last touch of the object: notify under the lock, so that an owner that sees the end
    // may destroy the object at once.
    std::lock_guard<std::mutex> guard(thread->m_queueMutex);
    thread->m_finished = true;
    thread->m_ended.notify_all();
}

int CKvcThread::StartDelayInterrupted() {
    tw::platform::Clock* clock = &GetClock();
    for (unsigned slept = 0; slept < kStartDelayMs; slept += kStartDelaySliceMs) {
        {
            std::lock_guard<std::mutex> guard(m_queueMutex);
            if (m_killRequested) return 1;
        }
        clock->SleepMs(std::min(kStartDelaySliceMs, kStartDelayMs - slept));
    }
    std::lock_guard<std::mutex> guard(m_queueMutex);
    return m_killRequested ? 1 : 0;
}

void CKvcThread::DropQueue() {
    std::deque<Message> left;
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        m_accepting = false;
        left.swap(m_queue);
    }
    for (Message& message : left) {
        if (message.command == THREAD_STOP) continue;
        Guarded(*this, "OnDropped", [&] { OnDropped(message.command, std::move(message.object)); });
    }
}

void CKvcThread::Run(unsigned timerMs) {
    if (StartDelayInterrupted()) {
        // Killed before the loop started: OnStart never ran, so neither does OnStop.
        DropQueue();
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_threadId = 0;
        return;
    }

    SetState(STARTED);
    Guarded(*this, "OnStart", [this] { OnStart(); });

    tw::platform::Clock& clock = GetClock();
    uint32_t next = clock.Tick() + timerMs;
    bool killed = false;
    for (;;) {
        Message message;
        bool taken = false;
        {
            std::lock_guard<std::mutex> guard(m_queueMutex);
            if (m_killRequested) {
                killed = true;
                break;
            }
            if (!m_queue.empty()) {
                message = std::move(m_queue.front());
                m_queue.pop_front();
                taken = true;
            }
        }
        if (!taken) {
            // At least 1 ms, so a period that has already passed (or is 0) never spins. A post
            // or a kill between the look at the queue and the wait is kept by the signal.
            const uint32_t now = clock.Tick();
            if (timerMs == 0) {
                clock.WaitUntil(m_wake, now + kNoTimerWaitMs);
                continue;
            }
            const uint32_t until = tw::platform::TickReached(now, next) ? now + 1 : next;
            if (clock.WaitUntil(m_wake, until)) continue;
            if (GetState() == STARTED) Guarded(*this, "OnTimer", [this] { OnTimer(0); });
            // The period runs from the end of the tick, so a long tick delays the next one.
            next = clock.Tick() + timerMs;
            continue;
        }
        if (message.command == THREAD_STOP) break;
        Dispatch(message);
    }

    if (!killed) Trace(1, "THREAD: STOP message received.");
    // Posts end before OnStop: anything posted from here on stays with its sender.
    DropQueue();
    Guarded(*this, "OnStop", [this] { OnStop(); });
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_threadId = 0;
    // After a kill the state is Kill's to set.
    if (!killed) SetState(STOPPED);
}

void CKvcThread::Dispatch(Message& message) {
    if (message.command == THREAD_PAUSE) {
        SetState(PAUSED);
        return;
    }
    if (message.command == THREAD_RESUME) {
        SetState(STARTED);
        return;
    }
    if (GetState() == PAUSED) {
        Guarded(*this, "OnDropped", [&] { OnDropped(message.command, std::move(message.object)); });
        return;
    }
    if (message.command < THREAD_MSG1 || message.command > THREAD_MSG15) return;

    const size_t index = message.command - THREAD_MSG1;
    Guarded(*this, kHandlerNames[index],
            [&] { CallHandler(message.command, std::move(message.object)); });
}

int CKvcThread::CallHandler(uint32_t command, KvcThreadParam object) {
    switch (command) {
        case THREAD_MSG1:
            return OnMsg1(std::move(object));
        case THREAD_MSG2:
            return OnMsg2(std::move(object));
        case THREAD_MSG3:
            return OnMsg3(std::move(object));
        case THREAD_MSG4:
            return OnMsg4(std::move(object));
        case THREAD_MSG5:
            return OnMsg5(std::move(object));
        case THREAD_MSG6:
            return OnMsg6(std::move(object));
        case THREAD_MSG7:
            return OnMsg7(std::move(object));
        case THREAD_MSG8:
            return OnMsg8(std::move(object));
        case THREAD_MSG9:
            return OnMsg9(std::move(object));
        case THREAD_MSG10:
            return OnMsg10(std::move(object));
        case THREAD_MSG11:
            return OnMsg11(std::move(object));
        case THREAD_MSG12:
            return OnMsg12(std::move(object));
        case THREAD_MSG13:
            return OnMsg13(std::move(object));
        case THREAD_MSG14:
            return OnMsg14(std::move(object));
        case THREAD_MSG15:
            return OnMsg15(std::move(object));
        default:
            return 0;
    }
}

// ---- Control --------------------------------------------------------------------------------

int CKvcThread::ReapThread() {
    bool finished = false;
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        finished = m_finished;
    }
    if (m_thread.joinable()) {
        // Only a thread past its loop gets here; its body touches nothing but the queue lock
        // from then on, so joining under m_lock cannot deadlock.
        m_thread.join();
        return 1;
    }
    return finished ? 1 : 0;  // a detached (abandoned) thread may still run
}

int CKvcThread::Start(unsigned waitMs) {
    Trace(1, "THREAD: Attempting to start...");
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_state == STARTED) {
            Trace(1, "THREAD: Already started.");
            return 0;
        }
        if (m_state != STOPPED) {
            Trace(1, "THREAD: Failed to start, thread is not in STOP(%d) state.", STOPPED);
            return -1;
        }
        if (!ReapThread()) {
            Trace(1, "THREAD: Failed to start, the abandoned thread still runs.");
            return -1;
        }
        m_abandoned = 0;
        {
            std::lock_guard<std::mutex> queueGuard(m_queueMutex);
            m_queue.clear();
            m_accepting = true;
            m_killRequested = false;
            m_finished = false;
        }
        SetState(STARTPENDING);
        try {
            m_thread = std::thread(&CKvcThread::ThreadProc, this, m_timerMs);
        } catch (const std::exception&) {
            {
                std::lock_guard<std::mutex> queueGuard(m_queueMutex);
                m_accepting = false;
                m_finished = true;
            }
            SetState(STOPPED);
            Trace(1, "THREAD: Failed to start thread, thread could not be created.");
            return -1;
        }
    }
    if (waitMs != 0 && WaitForState(STARTED, waitMs)) {
        Trace(1, "THREAD: Thread is started successfully.");
        return 0;
    }
    Trace(1, "THREAD: Thread is starting.");
    return 1;
}

int CKvcThread::Stop(unsigned waitMs) {
    Trace(1, "THREAD: Attempting to stop...");
    {
        // Held across the post, so that the loop's own state changes cannot fall between the
        // post and the restore of a failed one.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const int previous = m_state;
        if (previous == STOPPED) {
            Trace(1, "THREAD: Thread already stopped.");
            return 0;
        }
        if (previous == STOPPENDING) {
            Trace(1, "THREAD: Thread already pending to stop.");
            return 1;
        }
        Trace(1, "THREAD: STOP message posted.");
        SetState(STOPPENDING);
        if (PostCommand(THREAD_STOP, nullptr) == -1) {
            SetState(previous);
            Trace(1, "THREAD: Failed to stop thread, stop message could not be posted.");
            return -1;
        }
    }
    if (waitMs != 0 && WaitForState(STOPPED, waitMs)) {
        Trace(1, "THREAD: Thread is stopped successfully");
        return 0;
    }
    Trace(1, "THREAD: Thread is stopping.");
    return 1;
}

int CKvcThread::Kill() {
    Trace(1, "THREAD: KILL called.");
    unsigned waitMs = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        bool finished = false;
        {
            std::lock_guard<std::mutex> queueGuard(m_queueMutex);
            finished = m_finished;
        }
        if (finished || m_abandoned) {
            ReapThread();
            return 0;
        }
        SetState(STOPPENDING);
        Trace(1, "THREAD: TERMINATE thread.");
        {
            // From here on posts are refused: the loop takes no further command.
            std::lock_guard<std::mutex> queueGuard(m_queueMutex);
            m_killRequested = true;
            m_accepting = false;
        }
        m_wake.Notify();
        waitMs = m_killWaitMs;
    }

    // Not under m_lock: the ending thread takes it for OnStop and its last state.
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        ended = m_ended.wait_for(lock, Ms(waitMs), [this] { return m_finished; });
    }

    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (ended) {
        if (m_thread.joinable()) m_thread.join();
    } else {
        // The thread is stuck in a handler. It leaves the loop (and runs OnStop) when the
        // handler returns; until then the object must stay alive.
        if (m_thread.joinable()) m_thread.detach();
        m_abandoned = 1;
        DropQueue();
        Trace(1, "THREAD: Thread did not end within %u ms, abandoned.", waitMs);
        std::string line = "Thread [";
        line += GetName().c_str();
        line += "] did not end within " + std::to_string(waitMs) + " ms of KILL and was abandoned";
        KvcLogError("KvcThread", __LINE__, line.c_str());
    }
    SetState(STOPPED);
    return 0;
}

int CKvcThread::Pause() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int previous = m_state;
    Trace(1, "THREAD: PAUSE called, message posted.");
    SetState(PAUSEPENDING);
    if (PostCommand(THREAD_PAUSE, nullptr) == -1) {
        SetState(previous);
        return -1;
    }
    return 1;
}

int CKvcThread::Resume() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int previous = m_state;
    Trace(1, "THREAD: RESUME called, message posted.");
    SetState(RESUMEPENDING);
    if (PostCommand(THREAD_RESUME, nullptr) == -1) {
        SetState(previous);
        return -1;
    }
    return 1;
}

int CKvcThread::WaitForExit(unsigned timeoutMs) {
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        if (!m_ended.wait_for(lock, Ms(timeoutMs), [this] { return m_finished; })) return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_thread.joinable()) m_thread.join();
    return 1;
}

// ---- Posting --------------------------------------------------------------------------------

int CKvcThread::PostCommand(uint32_t command, KvcThreadParam&& object) {
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        if (!m_accepting) return -1;
        try {
            // The object moves only once the slot exists, so a failure leaves it with the
            // caller.
            m_queue.emplace_back(command, std::move(object));
        } catch (const std::exception&) {
            return -1;
        }
    }
    m_wake.Notify();
    return 0;
}

int CKvcThread::PostMsg1(KvcThreadParam&& o) { return PostCommand(THREAD_MSG1, std::move(o)); }
int CKvcThread::PostMsg2(KvcThreadParam&& o) { return PostCommand(THREAD_MSG2, std::move(o)); }
int CKvcThread::PostMsg3(KvcThreadParam&& o) { return PostCommand(THREAD_MSG3, std::move(o)); }
int CKvcThread::PostMsg4(KvcThreadParam&& o) { return PostCommand(THREAD_MSG4, std::move(o)); }
int CKvcThread::PostMsg5(KvcThreadParam&& o) { return PostCommand(THREAD_MSG5, std::move(o)); }
// These five answer 1 when posted; callers compare every post with -1.
int CKvcThread::PostMsg6(KvcThreadParam&& o) {
    return PostCommand(THREAD_MSG6, std::move(o)) == -1 ? -1 : 1;
}
int CKvcThread::PostMsg7(KvcThreadParam&& o) {
    return PostCommand(THREAD_MSG7, std::move(o)) == -1 ? -1 : 1;
}
int CKvcThread::PostMsg8(KvcThreadParam&& o) {
    return PostCommand(THREAD_MSG8, std::move(o)) == -1 ? -1 : 1;
}
int CKvcThread::PostMsg9(KvcThreadParam&& o) {
    return PostCommand(THREAD_MSG9, std::move(o)) == -1 ? -1 : 1;
}
int CKvcThread::PostMsg10(KvcThreadParam&& o) {
    return PostCommand(THREAD_MSG10, std::move(o)) == -1 ? -1 : 1;
}
int CKvcThread::PostMsg11(KvcThreadParam&& o) {
    return PostCommand(THREAD_MSG11, std::move(o)) == -1 ? -1 : 1;
}
int CKvcThread::PostMsg12(KvcThreadParam&& o) {
    return PostCommand(THREAD_MSG12, std::move(o)) == -1 ? -1 : 1;
}
int CKvcThread::PostMsg13(KvcThreadParam&& o) {
    return PostCommand(THREAD_MSG13, std::move(o)) == -1 ? -1 : 1;
}
int CKvcThread::PostMsg14(KvcThreadParam&& o) {
    return PostCommand(THREAD_MSG14, std::move(o)) == -1 ? -1 : 1;
}
int CKvcThread::PostMsg15(KvcThreadParam&& o) {
    return PostCommand(THREAD_MSG15, std::move(o)) == -1 ? -1 : 1;
}

// ---- State, claim, priority -------------------------------------------------------------------

int CKvcThread::GetState() const { return m_state.load(); }

const char* CKvcThread::GetStateName(int state) {
    if (state < STOPPED || state > RESUMEPENDING) return "UNKNOWN";
    return kStateNames[state];
}

void CKvcThread::SetState(int state) {
    Trace(1, "THREAD: State set to: [%s].", GetStateName(state));
    {
        std::lock_guard<std::mutex> stateGuard(m_stateMutex);
        m_state.store(state);
    }
    m_stateChanged.notify_all();
}

int CKvcThread::WaitForState(int state, unsigned timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_stateMutex);
    return m_stateChanged.wait_for(lock, Ms(timeoutMs), [&] { return m_state == state; }) ? 1 : 0;
}

int CKvcThread::SetOwner(void* owner) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (owner != nullptr && m_owner != nullptr) return 0;
    m_owner = owner;
    return 1;
}

void* CKvcThread::GetOwner() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_owner;
}

int CKvcThread::IsRunning() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_running;
}

int CKvcThread::SetPriority(int priority) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_threadId == 0) {
        Trace(1, "THREAD: Failed to set priority %d, no thread runs.", priority);
        return -1;
    }
    errno = 0;
    int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (processNice == -1 && errno != 0) processNice = 0;
    int nice = 0;
    if (!NiceForPriority(priority, processNice, nice)) {
        Trace(1, "THREAD: Failed to set priority %d, not a thread priority.", priority);
        return -1;
    }
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(m_threadId), nice) != 0) {
        const int error = errno;
        Trace(1, "THREAD: Failed to set priority %d (nice %d): %s", priority, nice,
              strerrordesc_np(error));
        return -1;
    }
    return 0;
}

int32_t CKvcThread::GetThreadId() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_threadId;
}

void CKvcThread::SetClock(tw::platform::Clock& clock) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_clock = &clock;
}

tw::platform::Clock& CKvcThread::GetClock() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return *m_clock;
}

void CKvcThread::SetKillWaitMs(unsigned ms) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_killWaitMs = ms;
}

int CKvcThread::IsAbandoned() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_abandoned;
}

// ---- Remote connections -----------------------------------------------------------------------

CKvcString& CKvcThread::MakeIpcPath(const char* server, CKvcString& out) {
    return KvcMakeIpcPath(server, out);
}

int CKvcThread::NetUseConnect(const char* server, const char* user, const char* password) {
    // This computer needs no connection: code runs with the kernel's own rights here.
    if (KvcIsLocalComputer(server)) return 1;
    CKvcString remote;
    MakeIpcPath(server, remote);
    if (remote.IsEmpty()) return 0;
    KvcNetUseCancel(remote.c_str());
    CKvcString reason;
    const KvcNetUseStatus status = KvcNetUseConnect(remote.c_str(), user, password, &reason);
    if (!reason.IsEmpty())
        Trace(1, "THREAD: Connection to [%s] failed: %s", remote.c_str(), reason.c_str());
    return status == KvcNetUseStatus::Ok ? 1 : 0;
}

void CKvcThread::NetUseDisconnect(const char* server) {
    if (KvcIsLocalComputer(server)) return;
    CKvcString remote;
    MakeIpcPath(server, remote);
    if (!remote.IsEmpty()) KvcNetUseCancel(remote.c_str());
}
