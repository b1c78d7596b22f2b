// CKvcBase: the root of almost every class. Each object has a name, its own trace file and a
// recursive lock that guards, in derived classes, the object's state. Tracing never takes that
// lock: a trace line is written outside every lock, so a slow trace file delays only its writer.
// Also the assertion file and the error log of the debug folder, which are written only when
// that folder exists. Tracing never fails towards its caller.
#pragma once

#include <memory>
#include <mutex>

#include "foundation/KvcString.h"
#include "platform/clock/Clock.h"
#include "platform/win/WinApi.h"

class CKvcBase {
public:
    CKvcBase(const char* name = nullptr, long number = 0);
    CKvcBase(const CKvcBase& other);  // copies the name and the trace path, not the lock
    CKvcBase& operator=(const CKvcBase& other);
    virtual ~CKvcBase();

    // The ordering contract of the owning lists: IsEqual means the same item, IsGreater that
    // this item sorts after the other. The base answers 0 to all three.
    virtual int IsEqual(const CKvcBase* other) const;
    virtual int IsGreater(const CKvcBase* other) const;
    virtual int IsLess(const CKvcBase* other) const;
    // A new heap object; the caller owns it.
    virtual CKvcBase* Clone() const;

    void Lock() const { m_lock.lock(); }
    void Unlock() const { m_lock.unlock(); }

    const CKvcString& GetName() const { return m_name; }
    // A full path is the trace file as it stands; a name without a folder (any relative name)
    // is a file of the debug folder, written only when that folder exists.
    void SetTraceFile(const char* path);
    CKvcString& GetTraceFile(CKvcString& out) const;
    // Reads the trace path from a registry value (created empty when missing) and writes the
    // trimmed value back.
    void ReadTraceFileFromRegistry(HKEY root, const char* subkey, const char* valueName);

    void Trace(int flags, const char* format, ...) const KVC_PRINTF(3, 4);
    void TraceN(int flags, unsigned expectedLength, const char* format, ...) const KVC_PRINTF(4, 5);

    static void Assert(int condition, const char* sourceFile, long line);

protected:
    mutable std::recursive_mutex m_lock;

private:
    CKvcString GetTraceFileCopy() const;

    mutable std::mutex m_traceMutex;  // guards m_traceFile only; held for a copy, never a write
    CKvcString m_traceFile;
    CKvcString m_name;
};

// A relative path lands in the debug folder, as an object's trace file does.
void KvcTraceToFile(const char* path, const char* format, ...) KVC_PRINTF(2, 3);
void KvcWriteErrorLog(const char* kind, const char* sourceFile, int line, const char* text);
void KvcLogError(const char* sourceFile, int line, const char* text);
void KvcLogWarning(const char* sourceFile, int line, const char* text);

// The clock whose wall time stamps trace lines, assertion records and error-log lines; null
// (the default) is the system clock. The clock is borrowed and must outlive its use. For tests.
void KvcSetTraceClock(const tw::platform::Clock* clock);

// The debug folder ("c:\kvdebug"): $TARROWIND_DEBUGDIR, default /var/log/kvdebug, without a
// trailing slash.
CKvcString KvcDebugFolder();
