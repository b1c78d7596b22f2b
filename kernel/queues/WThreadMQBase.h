// CWThreadMQBase: the base of the action queue threads. It gives each queue thread its own
// configuration object (opened on the thread by OnStart, closed by OnStop) and the queue
// folder, the scan of that folder that hands each request file to the handler of its prefix
// in the order of the request numbers, the claim of one request (its ".REQ" file renamed to
// the processing name, read from there, and released after the handler has answered it) and
// the opening that every action handler shares.
// A claimed request that no handler of this process holds was left by a kernel that died (or
// by a stop that cut it short) and is carried out again by the next scan of its prefix.
// Everything here runs on the queue thread itself; only the setters marked "before Start" may
// be called from outside.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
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

// Whether BeginAction writes the processing file of an action that goes on.
enum class MQProgress {
    File,  // the "Processing..." response as the processing file
    None,  // no processing file: the response file is the action's only answer
};

// What ClaimRequest did with a request file.
enum MQClaimResult : int {
    MQ_CLAIMED = 0,  // renamed to its processing name and read: this handler carries it out
    MQ_LEFT = 1,     // its section still empty and the file young, or it could not be
                     // renamed: left for a later scan, not to be handled now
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
    // ".REQ"), together with the claimed requests of that pattern that no handler of this
    // thread holds, in the order of their numbers (the eight digits before the extension;
    // other names after them, by name). Before a match, whenever counter is a multiple of
    // stopInterval, the thread's state is read and a state other than STARTED ends the
    // search; counter grows by one for every match, handled or not. A match whose name
    // begins with one of the prefixes (letter case ignored; the first in table order wins)
    // goes to that prefix's handler inside a guard that logs an exception with sourceStem and
    // goes on; a file of another prefix is left alone. After the handler the requests it
    // claimed are released (see KeepClaim, SetDeferredRelease). Returns 1 when the search ran
    // to its end, 0 when the state ended it.
    int ScanQueueFolder(const char* pattern, const std::vector<RequestPrefix>& prefixes,
                        int stopInterval, int& counter, const char* sourceStem);
    // One search over all request files with the stop interval of 5 and a counter of its own.
    int ScanAllRequests(const std::vector<RequestPrefix>& prefixes, const char* sourceStem);

    // Claims the request file (a ".REQ" of the scan, or a claimed request it handed over) and
    // reads it into request (MQ_CLAIMED); its paths are those of the ".REQ" name. A file
    // whose "Request" section is still empty is left for a later scan (MQ_LEFT) until it is
    // kMQIncompleteRequestMaxAgeSecs old; then, and for a file that is not trusted, it is
    // deleted unread (MQ_DROPPED). Request is any request kind of config/TwNotification.h.
    template <class Request>
    int ClaimRequest(Request& request, const CKvcString& path) {
        CKvcString processing;
        const int claimed = TakeRequestFile(path, processing);
        if (claimed != MQ_CLAIMED) return claimed;
        request.Read(processing.c_str());
        request.SetFileNames(RequestPathOf(path).c_str(), 0);
        return MQ_CLAIMED;
    }
    // The opening of an action handler, after its ClaimScope: the request file claimed into
    // request (ClaimRequest), then wanted(request) false for a request with nothing to do
    // (disabled, no recipient, no program), which goes with its claim at the handler's end,
    // unanswered. true when the handler carries the request out; response then has the
    // request's creator. Without wanted, every request claimed is carried out.
    template <class Request, class Wanted>
    bool OpenAction(Request& request, const CKvcString& path, CTwNotificationResponse& response,
                    const Wanted& wanted) {
        if (ClaimRequest(request, path) != MQ_CLAIMED) return false;
        if (!wanted(static_cast<const Request&>(request))) return false;
        response.CreatorIsManager = request.CreatorIsManager;
        return true;
    }
    template <class Request>
    bool OpenAction(Request& request, const CKvcString& path, CTwNotificationResponse& response) {
        return OpenAction(request, path, response, [](const Request&) { return true; });
    }
    // The start of an action once the handler's objects are loaded, or not (loaded non-zero,
    // error the loader's text): a failure is answered at once, -1 and error in the response
    // file, and gives false. Else the processing file is written as progress asks, and true.
    // response holds the handler's parameters already: the failure's answer carries them.
    bool BeginAction(int loaded, const CKvcString& error, const CTwNotificationRequest& request,
                     CTwNotificationResponse& response, MQProgress progress = MQProgress::File);
    // true when text holds more than blanks: a recipient list, a program.
    static bool HasText(const CKvcString& text);

    // Declared first in a handler: at the handler's end (an exception's too) the requests it
    // claimed are released, which a scan also does for a handler without one.
    class ClaimScope {
    public:
        explicit ClaimScope(CWThreadMQBase& thread)
            : m_thread(thread), m_first(thread.m_handlerClaims.size()) {
            thread.m_keepClaims = false;
        }
        ~ClaimScope() { m_thread.FinishClaims(m_first); }
        ClaimScope(const ClaimScope&) = delete;
        ClaimScope& operator=(const ClaimScope&) = delete;

    private:
        CWThreadMQBase& m_thread;
        size_t m_first;
    };
    // In a handler: the requests it claimed stay claimed, not released (a stop cut the work
    // short); the next start of the thread carries them out.
    void KeepClaim() { m_keepClaims = true; }
    // With on, the requests that handlers claimed are released only by ReleaseDeferredClaims
    // (once what they wrote is safe), not after each handler.
    void SetDeferredRelease(bool on) { m_deferRelease = on; }
    void ReleaseDeferredClaims();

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
    // The claim of ClaimRequest: processing gets the file to read.
    int TakeRequestFile(const CKvcString& path, CKvcString& processing);
    // Whether a processing file of the scan is a claimed request to hand over; answered
    // claims are released on the way.
    bool IsLeftClaim(const std::string& path);
    void ReleaseClaim(const std::string& processing);
    // The end of a handler for the claims it made from index first on: kept, deferred or
    // released.
    void FinishClaims(size_t first);
    // The ".REQ" path of a request or processing file.
    static CKvcString RequestPathOf(const CKvcString& path);

    std::unique_ptr<CTwCfg> m_pCfg;  // owned; opened on the thread
    CKvcString m_queueFolder;
    bool m_fixedQueueFolder = false;  // set for tests: OnStart opens no configuration

    // Processing files of the requests this thread claimed and has not released.
    std::set<std::string> m_heldClaims;
    std::vector<std::string> m_handlerClaims;   // claimed by the running handler
    std::vector<std::string> m_deferredClaims;  // waiting for ReleaseDeferredClaims
    // Processing files looked at that hold no claim to carry out (at most kMaxSettled).
    static constexpr size_t kMaxSettled = 4096;
    std::set<std::string> m_settled;
    bool m_keepClaims = false;
    bool m_deferRelease = false;
};
