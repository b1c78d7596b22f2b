// CKvcThread: a worker thread with its own command queue. Other threads post pause, resume,
// stop and fifteen custom commands; each custom command carries one owned object, which the
// handler receives and frees (a command that is dropped, left in the queue at the stop or never
// taken frees its object too). Between commands the thread calls OnTimer, each period measured
// from the end of the previous tick. Start, Stop, Kill, Pause, Resume, the posts and the getters
// may be called from any thread; the On* handlers run on the worker thread, one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"
#include "platform/clock/Clock.h"

enum KvcThreadState : int {
    STOPPED = 0,        // no thread runs
    STOPPENDING = 1,    // stop posted or kill in progress
    PAUSED = 2,         // loop runs; timer and custom commands ignored
    STARTED = 3,        // loop runs; timer calls OnTimer
    STARTPENDING = 4,   // thread created, loop not started yet
    PAUSEPENDING = 5,   // pause posted
    RESUMEPENDING = 6,  // resume posted
};

enum KvcThreadMessage : uint32_t {
    THREAD_PAUSE = 1025,
    THREAD_RESUME = 1026,
    THREAD_STOP = 1027,
    THREAD_MSG1 = 1028,
    THREAD_MSG2,
    THREAD_MSG3,
    THREAD_MSG4,
    THREAD_MSG5,
    THREAD_MSG6,
    THREAD_MSG7,
    THREAD_MSG8,
    THREAD_MSG9,
    THREAD_MSG10,
    THREAD_MSG11,
    THREAD_MSG12,
    THREAD_MSG13,
    THREAD_MSG14,
    THREAD_MSG15 = 1042,
};

// The argument of a custom command: the sender's heap copy, owned by whoever holds it. A post
// moves it into the queue only when the post succeeds; on -1 it stays with the caller.
using KvcThreadParam = std::unique_ptr<CKvcBase>;

// A value that is not a CKvcBase (a text, a record) posted as a command argument.
template <class T>
class CKvcThreadValue : public CKvcBase {
public:
    explicit CKvcThreadValue(T v) : value(std::move(v)) {}
    T value;
};

// Takes a posted object as its real type. Returns null and leaves param untouched when param
// is null or of another type.
template <class T>
std::unique_ptr<T> KvcTakeParam(KvcThreadParam& param) {
    T* typed = dynamic_cast<T*>(param.get());
    if (typed == nullptr) return nullptr;
    param.release();
    return std::unique_ptr<T>(typed);
}

class CKvcThread : public CKvcBase {
public:
    // timerMs 0: no timer; the loop sleeps until a command is posted and never calls OnTimer.
    CKvcThread(const char* name, unsigned timerMs);
    // Owners stop or kill the thread first. A thread still running here is an owner's fault:
    // an assertion record is written and the destructor waits for the loop to end.
    ~CKvcThread() override;
    CKvcThread(const CKvcThread&) = delete;
    CKvcThread& operator=(const CKvcThread&) = delete;

protected:
    // The thread body: start delay, OnStart, the command and timer loop, OnStop.
    virtual void Run(unsigned timerMs);
    // Called with 0 every timer period while STARTED.
    virtual int OnTimer(int value);
    // Handlers of THREAD_MSG1 to THREAD_MSG15; the base versions free the object.
    virtual int OnMsg1(KvcThreadParam object);
    virtual int OnMsg2(KvcThreadParam object);
    virtual int OnMsg3(KvcThreadParam object);
    virtual int OnMsg4(KvcThreadParam object);
    virtual int OnMsg5(KvcThreadParam object);
    virtual int OnMsg6(KvcThreadParam object);
    virtual int OnMsg7(KvcThreadParam object);
    virtual int OnMsg8(KvcThreadParam object);
    virtual int OnMsg9(KvcThreadParam object);
    virtual int OnMsg10(KvcThreadParam object);
    virtual int OnMsg11(KvcThreadParam object);
    virtual int OnMsg12(KvcThreadParam object);
    virtual int OnMsg13(KvcThreadParam object);
    virtual int OnMsg14(KvcThreadParam object);
    virtual int OnMsg15(KvcThreadParam object);
    // A queued command that no handler will see (the thread was paused, stopped or killed
    // first); its object is freed on return. Usually on the worker thread (on Kill's caller for
    // an abandoned thread). The base does nothing more.
    virtual void OnDropped(uint32_t command, KvcThreadParam object);
    // On the worker thread when the loop starts and when it ends (also after a kill). Derived
    // versions call these.
    virtual int OnStart();
    virtual int OnStop();

public:
    // 0 started (or already), 1 starting, -1 failed.
    virtual int Start(unsigned waitMs);
    // 0 stopped (or already), 1 stopping, -1 the stop could not be posted.
    virtual int Stop(unsigned waitMs);
    // Ends the loop without handling the commands still queued. The thread cannot be
    // terminated safely, so when it does not end within the kill wait (a handler that does not
    // return) it is abandoned: the state becomes STOPPED, IsAbandoned() gives 1 and the object
    // must stay alive until WaitForExit succeeds. Returns 0.
    virtual int Kill();
    // 1 posted, -1 not posted (state restored).
    virtual int Pause();
    virtual int Resume();
    // PostMsg1 to PostMsg5 return 0 when posted, PostMsg6 to PostMsg15 1; all -1 when the loop
    // does not run, in which case object is left with the caller.
    virtual int PostMsg1(KvcThreadParam&& object);
    virtual int PostMsg2(KvcThreadParam&& object);
    virtual int PostMsg3(KvcThreadParam&& object);
    virtual int PostMsg4(KvcThreadParam&& object);
    virtual int PostMsg5(KvcThreadParam&& object);
    virtual int PostMsg6(KvcThreadParam&& object);
    virtual int PostMsg7(KvcThreadParam&& object);
    virtual int PostMsg8(KvcThreadParam&& object);
    virtual int PostMsg9(KvcThreadParam&& object);
    virtual int PostMsg10(KvcThreadParam&& object);
    virtual int PostMsg11(KvcThreadParam&& object);
    virtual int PostMsg12(KvcThreadParam&& object);
    virtual int PostMsg13(KvcThreadParam&& object);
    virtual int PostMsg14(KvcThreadParam&& object);
    virtual int PostMsg15(KvcThreadParam&& object);

    int GetState() const;
    static const char* GetStateName(int state);
    // 1 as soon as the state equals state, 0 after timeoutMs.
    int WaitForState(int state, unsigned timeoutMs) const;

    // The claim marker: a non-null owner is refused (0) while another is set; null releases.
    int SetOwner(void* owner);
    void* GetOwner() const;

    int IsRunning() const;
    // Windows thread priorities (-15, -2 to 2, 15) as nice values relative to the process;
    // 0 set, -1 no thread, unknown priority or refused by the system (raising needs
    // CAP_SYS_NICE).
    int SetPriority(int priority);
    // The Linux thread id of the running thread, 0 when none.
    int32_t GetThreadId() const;

    // "\\host\ipc$" for a host, "\\host\share" for a path with a share, "" for "".
    static CKvcString& MakeIpcPath(const char* server, CKvcString& out);
    // Logs on to the remote computer's IPC$ share with the credentials (KvcNetUseConnect) and
    // keeps the session and credentials in the process's connection table, replacing earlier
    // ones; 1 logged on or local computer, 0 no remote name, log-on refused or computer
    // unreachable (nothing kept).
    int NetUseConnect(const char* server, const char* user, const char* password);
    void NetUseDisconnect(const char* server);

    // "WM_" and the object name: the name of the thread's command message.
    const CKvcString& GetMessageName() const { return m_messageName; }
    // The thread's one clock (default: the system clock): the start delay sleeps on it, the
    // loop waits on it for the timer, and derived threads take their time from it. Set before
    // Start; borrowed, it outlives the thread.
    void SetClock(tw::platform::Clock& clock);
    tw::platform::Clock& GetClock() const;
    // How long Kill waits for the loop to end before it abandons the thread (default 2000).
    void SetKillWaitMs(unsigned ms);
    int IsAbandoned() const;
    // 1 when no thread runs on this object any more (a thread that ended is joined), 0 when
    // one still runs after timeoutMs.
    int WaitForExit(unsigned timeoutMs);

protected:
    // Traces "THREAD: State set to: [%s].", stores the state and wakes WaitForState. Callers
    // that test and set the state together hold m_lock.
    void SetState(int state);

private:
    struct Message {
        Message() = default;
        Message(uint32_t c, KvcThreadParam&& o) : command(c), object(std::move(o)) {}
        uint32_t command = 0;
        KvcThreadParam object;
    };

    static void ThreadProc(CKvcThread* thread, unsigned timerMs);
    int PostCommand(uint32_t command, KvcThreadParam&& object);
    void Dispatch(Message& message);
    int CallHandler(uint32_t command, KvcThreadParam object);
    // Joins a thread whose body has ended; returns 1 when no thread is left. Under m_lock.
    int ReapThread();
    // Sleeps the start delay on the clock in slices; 1 when a kill came meanwhile.
    int StartDelayInterrupted();
    // Stops taking posts and hands what is still queued to OnDropped, outside the queue lock.
    void DropQueue();

    // Guarded by m_lock (CKvcBase): the owner, the running flag, the thread object, the thread
    // id, the clock and the kill settings. The state is read without a lock (GetState must not
    // wait for a trace line of another thread) and written under m_stateMutex.
    void* m_owner = nullptr;
    int m_running = 0;
    std::atomic<int> m_state{STOPPED};
    unsigned m_timerMs;
    int32_t m_threadId = 0;
    std::thread m_thread;
    int m_abandoned = 0;
    unsigned m_killWaitMs = 2000;
    tw::platform::Clock* m_clock;
    CKvcString m_messageName;

    // Lets WaitForState sleep until the state changes; guards the copy of m_state it reads.
    mutable std::mutex m_stateMutex;
    mutable std::condition_variable m_stateChanged;

    // Guards the queue and the loop's flags; m_ended wakes the waiters for the end of the
    // thread body. m_wake wakes the loop's wait on the clock (a post or a kill).
    mutable std::mutex m_queueMutex;
    tw::platform::WakeSignal m_wake;
    mutable std::condition_variable m_ended;
    std::deque<Message> m_queue;
    bool m_accepting = false;      // the loop takes posts (from Start until the loop ends)
    bool m_killRequested = false;  // Kill: leave the loop before the next command
    bool m_finished = true;        // the thread body has ended (or none was started)
};

// The clock of the CKvcThread whose body runs on the calling thread (its SetClock), the system
// clock on any other thread: what a wait of foundation code on behalf of its caller (a retry
// pause, a lock wait) sleeps on, so that a thread under a test's clock waits in virtual time.
tw::platform::Clock& KvcThreadClock();
