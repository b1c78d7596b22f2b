/*
 * Loads a probe library at run time and passes calls on to its exports. Load binds the session
 * functions and one of two export sets, then obtains the handle that goes first into the later
 * calls; Unload gives it back and frees the library. The state decides whether a bound pointer may
 * be used, and a call whose function is unavailable returns -1. An object loads at most once:
 * after a failure or an Unload a new one is needed.
 */
#include "toolkits/probes/WmiProbe.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "platform/CGuard.h"
#include "platform/proc/ProcessTable.h"

namespace {

template <class Fn>
bool Bind(void* module, const char* name, Fn& fn) {
    // A missing export leaves fn null, which the callers of optional functions test later.
    fn = reinterpret_cast<Fn>(::dlsym(module, name));
    return fn != nullptr;
}

// The caller's visitor, and whether it threw: a throw ends the enumeration as a failure.
struct ServiceVisit {
    // A reference to the caller's function, valid only while EnumServices runs.
    const std::function<void(const char*, const char*)>& visit;
    bool threw = false;
};

// Called by the library, so no exception may leave it: a throw is recorded in the visit and
// answered with 1, a normal visit with 0. Null texts become empty ones for the visitor.
int32_t VisitService(void* context, const char* name, const char* description) {
    auto& visit = *static_cast<ServiceVisit*>(context);
    return tw::platform::CGuard(
        1,
        [&] {
            visit.visit(name != nullptr ? name : "", description != nullptr ? description : "");
            return 0;
        },
        [&](const char*) { visit.threw = true; });
}

}  // namespace

CWmiProbe::~CWmiProbe() { Unload(); }

CKvcString CWmiProbe::DefaultLibraryPath() {
    return CKvcString(tw::platform::PathBesideOwnProgram(KVSTWWMI_FILE_NAME));
}

// When already loaded it returns 0 at once without looking at its arguments, so a different path
// or export set has no effect on a loaded object.
int CWmiProbe::Load(const char* libraryPath, const char* threadName, const char* traceFile,
                    CKvcString& error, ExportSet set) {
    error = "";
    if (m_state == State::Loaded) return 0;
    if (m_state == State::Failed) {
        error = "The library failed to load before";
        return -1;
    }
    // Set in advance so that every early return below leaves the object failed; only the end of a
    // complete load changes it to Loaded.
    m_state = State::Failed;
    const std::string path = libraryPath != nullptr ? libraryPath : "";
    if (path.empty() || path[0] != '/') {
        error.Format("The library path [%s] is not absolute", path.c_str());
        return -1;
    }
    m_module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_module == nullptr) {
        const char* reason = ::dlerror();
        error.Format("%s", reason != nullptr ? reason : path.c_str());
        return -1;
    }
    // The four functions both export sets need. The chain stops at the first missing one, and the
    // set's own exports are then not tried.
    const bool session =
        Bind(m_module, "Initialize", m_initialize) && Bind(m_module, "Shutdown", m_shutdown) &&
        Bind(m_module, "Connect", m_connect) && Bind(m_module, "Disconnect", m_disconnect);
    // Only the requested set is bound; the pointers of the other stay null, so its methods return
    // -1 even on a loaded object.
    const bool bound = session && (set == ExportSet::Checks
                                       ? BindChecks()
                                       : Bind(m_module, "RestartService", m_restartService) &&
                                             Bind(m_module, "RebootComputer", m_rebootComputer));
    // The result is ignored on purpose: a library without EnumServices still loads, and only that
    // method then returns -1.
    if (set == ExportSet::ServiceControl) Bind(m_module, "EnumServices", m_enumServices);
    // Stays -1 when an entry point is missing, because Initialize is then not called.
    int32_t result = -1;
    if (!bound) {
        error.Format("[%s] lacks an entry point", path.c_str());
    } else if ((result = m_initialize(threadName, traceFile, &m_handle)) != 0) {
        error.Format("[%s] Initialize failed (%d)", path.c_str(), result);
    }
    // The pointers lead into the library that is about to be freed, so they are cleared with it.
    // Shutdown is not called, since no initialised handle exists.
    if (!bound || result != 0) {
        ::dlclose(m_module);
        m_module = nullptr;
        m_handle = 0;
        m_checks = CheckExports();
        m_restartService = nullptr;
        m_rebootComputer = nullptr;
        m_enumServices = nullptr;
        return -1;
    }
    m_state = State::Loaded;
    return 0;
}

// Does nothing unless loaded, so calling it twice, or before the destructor, is harmless. Shutdown
// lies in the library and must run before dlclose.
void CWmiProbe::Unload() {
    if (m_state != State::Loaded) return;
    m_shutdown(m_handle);
    m_handle = 0;
    ::dlclose(m_module);
    m_module = nullptr;
    // Not a fresh state: a later Load on this object returns -1.
    m_state = State::Failed;
}

int32_t CWmiProbe::Connect(const char* computer, const char* account, const char* password) {
    if (m_state != State::Loaded) return -1;
    // Without an account the password is dropped too, so the library gets either both values or
    // two nulls, never a password alone.
    const bool noAccount = account == nullptr || *account == '\0';
    return m_connect(m_handle, computer, noAccount ? nullptr : account,
                     noAccount ? nullptr : password);
}

int32_t CWmiProbe::Disconnect() { return m_state == State::Loaded ? m_disconnect(m_handle) : -1; }

// Needs the ServiceControl set; on an object loaded for checks the pointer is null and the answer
// is -1, the same as when not loaded.
int32_t CWmiProbe::RestartService(const char* service) {
    return m_state == State::Loaded && m_restartService != nullptr
               ? m_restartService(m_handle, service)
               : -1;
}

int32_t CWmiProbe::RebootComputer() {
    return m_state == State::Loaded && m_rebootComputer != nullptr ? m_rebootComputer(m_handle)
                                                                   : -1;
}

// Stops at the first missing export, possibly with some pointers already filled; Load then resets
// the whole set, so a partial one is never used.
bool CWmiProbe::BindChecks() {
    CheckExports& c = m_checks;
    return Bind(m_module, "GetCpuUsage", c.GetCpuUsage) &&
           Bind(m_module, "GetDisksState", c.GetDisksState) &&
           Bind(m_module, "GetFloppiesState", c.GetFloppiesState) &&
           Bind(m_module, "GetAvailablePhysicalMemory", c.GetAvailablePhysicalMemory) &&
           Bind(m_module, "GetCommittedMemory", c.GetCommittedMemory) &&
           Bind(m_module, "GetPagesPerSecond", c.GetPagesPerSecond) &&
           Bind(m_module, "GetPrinterState", c.GetPrinterState) &&
           Bind(m_module, "GetProcessState", c.GetProcessState) &&
           Bind(m_module, "GetMSMQLength", c.GetMSMQLength) &&
           Bind(m_module, "GetServiceState", c.GetServiceState) &&
           Bind(m_module, "GetProcessCpu", c.GetProcessCpu) &&
           Bind(m_module, "GetProcessMemory", c.GetProcessMemory) &&
           Bind(m_module, "GetProcessMemoryAny", c.GetProcessMemoryAny) &&
           Bind(m_module, "GetEventFromEventLog", c.GetEventFromEventLog) &&
           Bind(m_module, "GetTerminalServerSessions", c.GetTerminalServerSessions) &&
           Bind(m_module, "GetRemovableDrives", c.GetRemovableDrives) &&
           Bind(m_module, "GetWmiPerfData", c.GetWmiPerfData);
}

namespace {

// Calls a bound entry point of the check set with the probe handle first; -1 when it is not.
template <class Fn, class... Args>
int32_t CallCheck(CWmiProbe::State state, Fn fn, int32_t handle, Args... args) {
    // The state test matters as much as the null test: after Unload the pointers still hold
    // addresses in the freed library. When it returns -1, the caller's output arguments are
    // untouched.
    return state == CWmiProbe::State::Loaded && fn != nullptr ? fn(handle, args...) : -1;
}

}  // namespace

// This and the following checks only add the state and the handle; the return value is the
// library's own code, or -1 from CallCheck.
int32_t CWmiProbe::GetCpuUsage(const char* processor, int32_t* percent) {
    return CallCheck(m_state, m_checks.GetCpuUsage, m_handle, processor, percent);
}
int32_t CWmiProbe::GetDisksState(int32_t* allOk, char* checked, char* disk, char* status,
                                 int32_t length) {
    // A single length goes along with three text buffers, so it must fit the smallest of them.
    return CallCheck(m_state, m_checks.GetDisksState, m_handle, allOk, checked, disk, status,
                     length);
}
int32_t CWmiProbe::GetFloppiesState(int32_t* allOk, char* checked, char* drive, char* status,
                                    int32_t length) {
    return CallCheck(m_state, m_checks.GetFloppiesState, m_handle, allOk, checked, drive, status,
                     length);
}
int32_t CWmiProbe::GetAvailablePhysicalMemory(int32_t* mb) {
    return CallCheck(m_state, m_checks.GetAvailablePhysicalMemory, m_handle, mb);
}
int32_t CWmiProbe::GetCommittedMemory(int32_t* mb) {
    return CallCheck(m_state, m_checks.GetCommittedMemory, m_handle, mb);
}
int32_t CWmiProbe::GetPagesPerSecond(int32_t* count) {
    return CallCheck(m_state, m_checks.GetPagesPerSecond, m_handle, count);
}
int32_t CWmiProbe::GetPrinterState(const char* printer, int32_t* up, int32_t* code, char* text,
                                   int32_t length) {
    return CallCheck(m_state, m_checks.GetPrinterState, m_handle, printer, up, code, text, length);
}
int32_t CWmiProbe::GetProcessState(const char* process, int32_t* running) {
    return CallCheck(m_state, m_checks.GetProcessState, m_handle, process, running);
}
int32_t CWmiProbe::GetMSMQLength(const char* queue, int32_t* length, int32_t* sizeMb) {
    return CallCheck(m_state, m_checks.GetMSMQLength, m_handle, queue, length, sizeMb);
}
int32_t CWmiProbe::GetServiceState(const char* service, char* name, int32_t nameLength, char* state,
                                   int32_t stateLength) {
    // Here each of the two buffers has a length of its own, unlike the disk and floppy checks.
    return CallCheck(m_state, m_checks.GetServiceState, m_handle, service, name, nameLength, state,
                     stateLength);
}
int32_t CWmiProbe::GetProcessCpu(const char* process, int32_t* percent) {
    return CallCheck(m_state, m_checks.GetProcessCpu, m_handle, process, percent);
}
int32_t CWmiProbe::GetProcessMemory(const char* process, int32_t* mb) {
    return CallCheck(m_state, m_checks.GetProcessMemory, m_handle, process, mb);
}
int32_t CWmiProbe::GetProcessMemoryAny(int32_t limitMb, int32_t* count, const char* exclusions,
                                       char* list, int32_t length) {
    return CallCheck(m_state, m_checks.GetProcessMemoryAny, m_handle, limitMb, count, exclusions,
                     list, length);
}
int32_t CWmiProbe::GetEventFromEventLog(const char* log, const char* criteria, int32_t* count) {
    return CallCheck(m_state, m_checks.GetEventFromEventLog, m_handle, log, criteria, count);
}
int32_t CWmiProbe::GetTerminalServerSessions(int32_t* active, int32_t* inactive, int32_t* total) {
    return CallCheck(m_state, m_checks.GetTerminalServerSessions, m_handle, active, inactive,
                     total);
}
int32_t CWmiProbe::GetRemovableDrives(char* text, int32_t length) {
    return CallCheck(m_state, m_checks.GetRemovableDrives, m_handle, text, length);
}
int32_t CWmiProbe::GetWmiPerfData(const char* object, const char* instance, const char* counter,
                                  int32_t* numeric, char* value, int32_t length) {
    return CallCheck(m_state, m_checks.GetWmiPerfData, m_handle, object, instance, counter, numeric,
                     value, length);
}

// The context lives on this stack frame, so the library may call the visitor only until
// m_enumServices returns.
int32_t CWmiProbe::EnumServices(
    const std::function<void(const char* name, const char* description)>& visit) {
    if (m_state != State::Loaded || m_enumServices == nullptr) return -1;
    ServiceVisit context{visit};
    const int32_t result = m_enumServices(m_handle, &VisitService, &context);
    // A throw overrides the library's code: even if it returns 0 after the visitor threw, the
    // caller gets -1.
    return context.threw ? -1 : result;
}
