// CWThreadMQBase: the base of the action queue threads. It gives each queue thread its own
// configuration object (opened on the thread by OnStart, closed by OnStop) and the queue
// folder, the scan of that folder that hands each request file to the handler of its prefix,
// and the claim of one request (read, then delete the ".REQ" file). Everything here runs on the
// queue thread itself; only the setters marked "before Start" may be called from outside.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwNotification.h"
#include "foundation/KvcString.h"
#include "kernel/WThread.h"
#include "platform/clock/Clock.h"

// The queue threads in the order of the kernel's table: object name, trace value under
// "Server\Trace" and the source stem their guards log with.
struct MQThreadInfo {
    const char* ClassName;
    const char* TraceValue;
    const char* SourceStem;
};
inline constexpr MQThreadInfo kMQWebInterfaceInfo = {"CWThreadMQWebInterface", "WebViewGenerator",
                                                     "ThreadMQWebInterface"};
inline constexpr MQThreadInfo kMQSmsPagerInfo = {"CWThreadMQSmsPager", "ThreadMQSmsPager",
                                                 "ThreadMQSmsPager"};
inline constexpr MQThreadInfo kMQMsnInfo = {"CWThreadMQMsn", "ThreadMQMsn", "ThreadMQMsn"};
inline constexpr MQThreadInfo kMQMiscInfo = {"CWThreadMQMisc", "ThreadMQMisc", "ThreadMQMisc"};
inline constexpr MQThreadInfo kMQLoggingInfo = {"CWThreadMQLogging", "ThreadMQLogging",
                                                "ThreadMQLogging"};

// Files between two reads of the thread's state during a scan.
inline constexpr int kMQStopInterval = 5;
inline constexpr int kMQLoggingStopInterval = 50;
// A request file whose section is still empty (a writer that has not finished) is left for a
// later scan until it is this old, then dropped.
inline constexpr int kMQIncompleteRequestMaxAgeSecs = 10;

// What ClaimRequest did with a request file.
enum MQClaimResult : int {
    MQ_CLAIMED = 0,  // read and deleted: the request lives only in memory now
    MQ_LEFT = 1,     // its section still empty and the file young, or it could not be
                     // deleted: left for a later scan, not to be handled now
    MQ_DROPPED = 2,  // unreadable (empty for too long, or not trusted): deleted, not handled
};

class CWThreadMQBase : public CWThread {
public:
    explicit CWThreadMQBase(const char* name);
    ~CWThreadMQBase() override;

    // The queue folder ("<root>Sys/Not", no trailing slash); "" until OnStart has opened the
    // configuration, or the folder set for tests.
    const CKvcString& GetQueueFolder() const { return m_queueFolder; }
    // Before Start, for tests: a queue folder used as it stands, with no configuration opened
    // by OnStart.
    void SetQueueFolder(const char* folder);

protected:
    // One prefix of a scan and the handler that gets the full path of each of its files.
    struct RequestPrefix {
        const char* Prefix;
        std::function<void(const CKvcString& path)> Handler;
    };

    // The CWThread start (which also installs the thread's toolkit factory for the wrappers
    // made on it), then the thread's configuration opened as the engine and its queue folder
    // copied. 0, or the configuration's open code (the thread runs on, its scans find no
    // folder).
    int OnStart() override;
    // Closes and deletes the configuration, then the CWThread stop, which releases the
    // thread's toolkit objects on the thread that made them. Derived threads release their own
    // objects first and call this last.
    int OnStop() override;
    // The base timer handler (1); every scanning thread's own handler ends with it.
    int OnTimer(int value) override;

    // One search of the queue folder for files named pattern ("*.REQ", or a prefix, "*" and
    // ".REQ"), in the order of the folder listing. Before a match, whenever counter is a
    // multiple of stopInterval, the thread's state is read and a state other than STARTED
    // ends the search; counter grows by one for every match, handled or not. A match whose
    // name begins with one of the prefixes (letter case ignored; the first in table order
    // wins) goes to that prefix's handler inside a guard that logs an exception with
    // sourceStem and goes on; a file of another prefix is left alone. Returns 1 when the
    // search ran to its end, 0 when the state ended it.
    int ScanQueueFolder(const char* pattern, const std::vector<RequestPrefix>& prefixes,
                        int stopInterval, int& counter, const char* sourceStem);
    // One search over all request files with the stop interval of 5 and a counter of its own.
    int ScanAllRequests(const std::vector<RequestPrefix>& prefixes, const char* sourceStem);

    // Reads the request file into request and deletes it (MQ_CLAIMED). A file whose "Request"
    // section is still empty is left for a later scan (MQ_LEFT) until it is
    // kMQIncompleteRequestMaxAgeSecs old; then, and for a file that is not trusted, it is
    // deleted unread (MQ_DROPPED). Request is any request kind of config/TwNotification.h.
    template <class Request>
    int ClaimRequest(Request& request, const CKvcString& path) {
        const int readable = CheckRequestFile(path);
        if (readable != MQ_CLAIMED) return readable;
        request.Read(path.c_str());
        // A file that stays would be carried out again by every scan.
        return DeleteRequestFile(path) ? MQ_CLAIMED : MQ_LEFT;
    }

    // The thread's configuration, null before OnStart and after OnStop (and when a queue
    // folder was set for tests).
    CTwCfg* GetCfg() const { return m_pCfg.get(); }
    // The thread's clock (SetClock): it dates request files and the handlers sleep on it.
    tw::platform::Clock& QueueClock() const { return GetClock(); }

private:
    // MQ_CLAIMED when the file may be read now; MQ_LEFT or MQ_DROPPED (file deleted) else.
    int CheckRequestFile(const CKvcString& path);
    // true when the file is gone.
    bool DeleteRequestFile(const CKvcString& path);

    std::unique_ptr<CTwCfg> m_pCfg;  // owned; opened on the thread
    CKvcString m_queueFolder;
    bool m_fixedQueueFolder = false;  // set for tests: OnStart opens no configuration
};
