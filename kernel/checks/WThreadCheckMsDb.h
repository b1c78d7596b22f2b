// CWThreadCheckMsDb: the check thread of the database checks (kind 4): the ODBC connectivity
// check (type 110) through the probe library libodbcprobe.so, and the query check (type 111),
// which reads one field of a query's first record through CKvcAdo and compares it with one or
// two expected values. The thread owns its probe handle and its CKvcAdo; everything but
// construction and the setters (before Start) runs on the check thread. Every database call runs
// on a helper thread of its own while the check thread waits for it, its time-out or a stop: a
// driver that never answers (some ignore the login time-out) holds neither the check thread
// nor its stop. An abandoned call keeps what it uses and frees it when it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/KvcAdo.h"
#include "kernel/checks/WThreadCheck.h"
#include "probes/odbcprobe/OdbcProbe.h"
#include "toolkits/probes/ProbeModule.h"

inline constexpr const char* kMsDbSourceName = "ThreadCheckMsDb";
// The trace value of every thread of this kind under "Server\Trace".
inline constexpr const char* kMsDbTraceValue = "AdoCheck";
inline constexpr long kMsDbConnectionTimeoutSeconds = 15;
// A hung query must not hold the thread past the kernel's stop.
inline constexpr long kMsDbCommandTimeoutSeconds = 30;
// Beyond its time-out a driver call is given this long to report its own reason first.
inline constexpr uint32_t kMsDbGraceMs = 2000;
// The longest wait for a driver call between two looks at the thread's stop.
inline constexpr uint32_t kMsDbWaitStepMs = 200;
// The error buffer the probe fills: 511 characters and the NUL.
inline constexpr int32_t kMsDbProbeBufferSize = 512;

inline constexpr const char* kMsDbTextOdbcNotLoaded = "ODBC libraries not loaded";
inline constexpr const char* kMsDbTextRunning = "Database is running";
inline constexpr const char* kMsDbTextNotRunning = "Database is not running";
inline constexpr const char* kMsDbTextNoAdo = "Failed to initialize ADO libraries";
inline constexpr const char* kMsDbTextMismatch = "Data type mismatch";
inline constexpr const char* kMsDbTextNoRecord = "Query returned no record";

// What CompareValues gives for two texts that cannot be compared as numbers.
inline constexpr int32_t kMsDbNotComparable = 0x7FFFFFFF;

// The outcome of a query's conditions.
enum class MsDbMatch { Matched, NotMatched, Mismatch };

// How the wait for a database call ended.
enum class MsDbWait { Returned, TimedOut, Stopped };

class CWThreadCheckMsDb : public CWThreadCheck {
public:
    CWThreadCheckMsDb(int32_t index, const char* name);
    ~CWThreadCheckMsDb() override;

    // The probe library to load (default: beside the program), the query time-out in seconds
    // (default 30) and the connection time-out in seconds (default 15; the ODBC check's
    // time-out too). Set before Start.
    void SetProbeLibraryPath(const char* path) { m_probeLibraryPath = path; }
    void SetCommandTimeout(long seconds) { m_commandTimeoutSeconds = seconds; }
    void SetConnectionTimeout(long seconds) { m_connectionTimeoutSeconds = seconds; }
    // The time-outs handed to the driver as connection and statement attributes (default on).
    // Off stands for a driver that ignores them: only the wait bounds the calls then.
    void SetDriverTimeouts(bool on) { m_driverTimeouts = on; }

    // The database calls of every thread of this kind under way now, abandoned ones included.
    static int32_t RunningCalls();

    // Both texts trimmed and lower-cased; mode 1 compares them as numbers (each text must be a
    // decimal number as a whole: "12.75" is 12.75; anything else is kMsDbNotComparable), any
    // other mode byte-wise. -1, 0 or 1.
    static int32_t CompareValues(const char* value, const char* expected, int32_t mode);
    // The response against "expected 1||expected 2" with "operator 1||operator 2"; the second
    // condition counts when both (AND) or either (OR) is asked for, AND before OR.
    static MsDbMatch MatchResponse(const char* response, const char* expected,
                                   const char* operators, bool both, bool either, int32_t mode);

protected:
    int OnStart() override;
    int OnStop() override;
    void DoCheck(CTwNode& node) override;
    void CheckOdbc(CTwNode& node);
    void CheckQuery(CTwNode& node);

private:
    void LoadOdbcProbe();
    // A new CKvcAdo with the thread's time-outs and trace file; null when it cannot serve.
    std::shared_ptr<CKvcAdo> MakeAdo();
    // Runs call on a helper thread and waits until it returns, limitMs pass or the thread is
    // asked to stop. The call must own (by value or shared) all it uses: past the wait it
    // goes on alone.
    MsDbWait RunBounded(std::function<void()> call, uint32_t limitMs);

    CKvcString m_probeLibraryPath;
    long m_commandTimeoutSeconds = kMsDbCommandTimeoutSeconds;
    long m_connectionTimeoutSeconds = kMsDbConnectionTimeoutSeconds;
    bool m_driverTimeouts = true;
    CKvcString m_traceFile;
    // Shared with the helper thread of a query; replaced when a call is abandoned with it.
    std::shared_ptr<CKvcAdo> m_pAdo;
    CProbeModule m_odbcModule;
    int32_t m_probeHandle = 0;
    OdbcProbeInitializeFn m_initialize = nullptr;
    OdbcProbeShutdownFn m_shutdown = nullptr;
    OdbcProbeCheckDatabaseFn m_checkDatabase = nullptr;
};

std::unique_ptr<CWThread> CreateCWThreadCheckMsDb(int index, const char* name);
