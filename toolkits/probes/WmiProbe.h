// CWmiProbe: one thread's binding of the service and power control library (libkvstwwmi.so),
// loaded by absolute path and bound by export name on first use, and its probe handle. A
// failed load is final for the object: every later call answers -1 at once. The object belongs
// to the thread that loads it; nothing here locks.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/KvcString.h"
#include "probes/kvstwwmi/KvsTwWmi.h"

class CWmiProbe {
public:
    enum class State { NotLoaded, Loaded, Failed };

    CWmiProbe() = default;
    ~CWmiProbe();  // Unload
    CWmiProbe(const CWmiProbe&) = delete;
    CWmiProbe& operator=(const CWmiProbe&) = delete;

    // The library file beside the running program: "<program folder>/libkvstwwmi.so".
    static CKvcString DefaultLibraryPath();

    // 0 when the library is loaded (at once when it is already); -1 when it cannot be: the
    // file is missing, one of the six entry points is, or Initialize(threadName, traceFile)
    // fails. The reason goes to error; a failure is never tried again.
    int Load(const char* libraryPath, const char* threadName, const char* traceFile,
             CKvcString& error);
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

private:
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
};
