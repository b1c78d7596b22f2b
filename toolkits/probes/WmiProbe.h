// CWmiProbe: one thread's binding of the probe library (libkvstwwmi.so), loaded by absolute
// path and bound by export name on first use, and its probe handle. The service control set
// (the miscellaneous actions) or the check set (the state checks) is bound; a missing export
// of the set fails the load. A failed load is final for the object: every later call answers
// -1 at once. The object belongs to the thread that loads it; nothing here locks.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/KvcString.h"
#include "probes/kvstwwmi/KvsTwWmi.h"

class CWmiProbe {
public:
    enum class State { NotLoaded, Loaded, Failed };
    // ServiceControl: the four session exports, RestartService and RebootComputer (and the unit
    // list when present). Checks: the session exports and the twenty-one of the check threads.
    enum class ExportSet { ServiceControl, Checks };

    CWmiProbe() = default;
    ~CWmiProbe();  // Unload
    CWmiProbe(const CWmiProbe&) = delete;
    CWmiProbe& operator=(const CWmiProbe&) = delete;

    // The library file beside the running program: "<program folder>/libkvstwwmi.so".
    static CKvcString DefaultLibraryPath();

    // 0 when the library is loaded (at once when it is already); -1 when it cannot be: the
    // file is missing, an entry point of the set is, or Initialize(threadName, traceFile)
    // fails. The reason goes to error; a failure is never tried again.
    int Load(const char* libraryPath, const char* threadName, const char* traceFile,
             CKvcString& error, ExportSet set = ExportSet::ServiceControl);
    // Shutdown of the handle and the library freed, when loaded; the state is Failed after it.
    void Unload();
    State GetState() const { return m_state; }

    // The calls of the loaded library (-1 when it is not loaded). Connect passes null account
    // and password when account is empty.
    int32_t Connect(const char* computer, const char* account, const char* password);
    int32_t Disconnect();
    int32_t RestartService(const char* service);
    int32_t RebootComputer();
    // Each unit of the connected computer to visit (name, description); -1 when the library
    // has no unit list.
    int32_t EnumServices(
        const std::function<void(const char* name, const char* description)>& visit);

    // The state queries of the check set, as the library's exports (-1 when not loaded or
    // bound). Out texts go into buffers of length + 1 bytes.
    int32_t GetCpuUsage(const char* processor, int32_t* percent);
    int32_t GetDisksState(int32_t* allOk, char* checked, char* disk, char* status, int32_t length);
    int32_t GetFloppiesState(int32_t* allOk, char* checked, char* drive, char* status,
                             int32_t length);
    int32_t GetAvailablePhysicalMemory(int32_t* mb);
    int32_t GetCommittedMemory(int32_t* mb);
    int32_t GetPagesPerSecond(int32_t* count);
    int32_t GetPrinterState(const char* printer, int32_t* up, int32_t* code, char* text,
                            int32_t length);
    int32_t GetProcessState(const char* process, int32_t* running);
    int32_t GetMSMQLength(const char* queue, int32_t* length, int32_t* sizeMb);
    int32_t GetServiceState(const char* service, char* name, int32_t nameLength, char* state,
                            int32_t stateLength);
    int32_t GetProcessCpu(const char* process, int32_t* percent);
    int32_t GetProcessMemory(const char* process, int32_t* mb);
    int32_t GetProcessMemoryAny(int32_t limitMb, int32_t* count, const char* exclusions, char* list,
                                int32_t length);
    int32_t GetEventFromEventLog(const char* log, const char* criteria, int32_t* count);
    int32_t GetTerminalServerSessions(int32_t* active, int32_t* inactive, int32_t* total);
    int32_t GetRemovableDrives(char* text, int32_t length);
    int32_t GetWmiPerfData(const char* object, const char* instance, const char* counter,
                           int32_t* numeric, char* value, int32_t length);

private:
    // The check set's entry points; null until bound.
    struct CheckExports {
        KvsTwWmiGetCpuUsageFn GetCpuUsage = nullptr;
        KvsTwWmiGetDisksStateFn GetDisksState = nullptr;
        KvsTwWmiGetDisksStateFn GetFloppiesState = nullptr;
        KvsTwWmiGetNumberFn GetAvailablePhysicalMemory = nullptr;
        KvsTwWmiGetNumberFn GetCommittedMemory = nullptr;
        KvsTwWmiGetNumberFn GetPagesPerSecond = nullptr;
        KvsTwWmiGetPrinterStateFn GetPrinterState = nullptr;
        KvsTwWmiGetNamedNumberFn GetProcessState = nullptr;
        KvsTwWmiGetMSMQLengthFn GetMSMQLength = nullptr;
        KvsTwWmiGetServiceStateFn GetServiceState = nullptr;
        KvsTwWmiGetNamedNumberFn GetProcessCpu = nullptr;
        KvsTwWmiGetNamedNumberFn GetProcessMemory = nullptr;
        KvsTwWmiGetProcessMemoryAnyFn GetProcessMemoryAny = nullptr;
        KvsTwWmiGetEventFromEventLogFn GetEventFromEventLog = nullptr;
        KvsTwWmiGetTerminalServerSessionsFn GetTerminalServerSessions = nullptr;
        KvsTwWmiGetRemovableDrivesFn GetRemovableDrives = nullptr;
        KvsTwWmiGetWmiPerfDataFn GetWmiPerfData = nullptr;
    };
    bool BindChecks();

    State m_state = State::NotLoaded;
    void* m_module = nullptr;
    int32_t m_handle = 0;
    KvsTwWmiInitializeFn m_initialize = nullptr;
    KvsTwWmiShutdownFn m_shutdown = nullptr;
    KvsTwWmiConnectFn m_connect = nullptr;
    KvsTwWmiDisconnectFn m_disconnect = nullptr;
    KvsTwWmiRestartServiceFn m_restartService = nullptr;
    KvsTwWmiRebootComputerFn m_rebootComputer = nullptr;
    KvsTwWmiEnumServicesFn m_enumServices = nullptr;  // optional
    CheckExports m_checks;
};
