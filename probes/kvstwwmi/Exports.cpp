// The exports, each a thin call into the probe of its handle. No exception crosses into the
// caller, which is C: a throw answers KVSTWWMI_E_FAILED and goes to the probe's trace.
#include "KvsTwWmi.h"
#include "Probe.h"
#include "platform/CGuard.h"

using kvstwwmi::FindProbe;
using kvstwwmi::Probe;

namespace {

// Initialize and Shutdown have no probe to trace to.
template <class F>
int32_t Guarded(F&& f) noexcept {
    // The exception's text is dropped; the caller learns of it through the code alone. As the
    // function is noexcept, anything still escaping would end the process rather than unwind into
    // C code.
    return tw::platform::CGuard(KVSTWWMI_E_FAILED, std::forward<F>(f), [](const char*) {});
}

// The probe of the handle runs f; an unknown handle answers KVSTWWMI_E_HANDLE.
template <class F>
int32_t WithProbe(int32_t handle, F&& f) noexcept {
    // Declared outside the guarded call so that the failure handler can reach it. This reference
    // also keeps the probe alive until f has returned, even if the handle is removed meanwhile.
    std::shared_ptr<Probe> probe;
    return tw::platform::CGuard(
        KVSTWWMI_E_FAILED,
        [&]() -> int32_t {
            probe = FindProbe(handle);
            return probe ? f(*probe) : KVSTWWMI_E_HANDLE;
        },
        [&](const char* what) {
            // probe is still null if the lookup itself threw, and then there is nowhere to trace
            // to.
            if (probe) probe->Trace(std::string("Failed: ") + what);
        });
}

}  // namespace

extern "C" {

// Null texts become empty ones, and a null handle is refused before a probe is created. *handle is
// written last, so it keeps its old value when creating or registering the probe throws. C linkage
// and default visibility keep the name findable for a caller that loads the library by path.
__attribute__((visibility("default"))) int32_t Initialize(const char* threadName,
                                                          const char* traceFile, int32_t* handle) {
    return Guarded([&]() -> int32_t {
        if (handle == nullptr) return KVSTWWMI_E_HANDLE;
        auto probe = std::make_unique<kvstwwmi::Probe>(threadName != nullptr ? threadName : "",
                                                       traceFile != nullptr ? traceFile : "");
        // Has to come before the move below, which leaves this pointer null.
        probe->Trace("Initialized");
        *handle = kvstwwmi::AddProbe(std::move(probe));
        return KVSTWWMI_OK;
    });
}

// Goes to the registry directly instead of through WithProbe, as the handle itself is what ends
// here. A handle that RemoveProbe does not find answers KVSTWWMI_E_HANDLE.
__attribute__((visibility("default"))) int32_t Shutdown(int32_t handle) {
    return Guarded([&]() -> int32_t {
        return kvstwwmi::RemoveProbe(handle) ? KVSTWWMI_OK : KVSTWWMI_E_HANDLE;
    });
}

__attribute__((visibility("default"))) int32_t Connect(int32_t handle, const char* computer,
                                                       const char* user, const char* password) {
    // The lambda may capture by reference, here and in the exports below, because it runs before
    // WithProbe returns. The texts go on as given, null included, so their meaning is settled in
    // the probe.
    return WithProbe(handle, [&](Probe& p) { return p.Connect(computer, user, password); });
}

__attribute__((visibility("default"))) int32_t Disconnect(int32_t handle) {
    return WithProbe(handle, [&](Probe& p) { return p.Disconnect(); });
}

__attribute__((visibility("default"))) int32_t RestartService(int32_t handle, const char* service) {
    return WithProbe(handle, [&](Probe& p) { return p.RestartService(service); });
}

__attribute__((visibility("default"))) int32_t RebootComputer(int32_t handle) {
    return WithProbe(handle, [&](Probe& p) { return p.RebootComputer(); });
}

// callback and context are handed on untouched; context is never read at this level.
__attribute__((visibility("default"))) int32_t EnumServices(int32_t handle,
                                                            KvsTwWmiServiceCallback callback,
                                                            void* context) {
    return WithProbe(handle, [&](Probe& p) { return p.EnumServices(callback, context); });
}

__attribute__((visibility("default"))) int32_t GetEventFromEventLog(int32_t handle, const char* log,
                                                                    const char* criteria,
                                                                    int32_t* count) {
    // log and criteria are passed on unparsed, so a refusal of either comes back as the probe's
    // return code, separate from the number in count.
    return WithProbe(handle,
                     [&](Probe& p) { return p.GetEventFromEventLog(log, criteria, count); });
}

__attribute__((visibility("default"))) int32_t GetCpuUsage(int32_t handle, const char* processor,
                                                           int32_t* percent) {
    return WithProbe(handle, [&](Probe& p) { return p.GetCpuUsage(processor, percent); });
}

// Shares one probe method with GetFloppiesState, and the leading false selects disks. One length
// covers the three text buffers, so each must hold at least that many bytes.
__attribute__((visibility("default"))) int32_t GetDisksState(int32_t handle, int32_t* allOk,
                                                             char* checked, char* disk,
                                                             char* status, int32_t length) {
    return WithProbe(handle, [&](Probe& p) {
        return p.GetDisksState(false, allOk, checked, disk, status, length);
    });
}

// The same method with true for floppies; drive takes the place of disk, and length again applies
// to the three buffers together. A change to GetDisksState therefore affects both exports.
__attribute__((visibility("default"))) int32_t GetFloppiesState(int32_t handle, int32_t* allOk,
                                                                char* checked, char* drive,
                                                                char* status, int32_t length) {
    return WithProbe(handle, [&](Probe& p) {
        return p.GetDisksState(true, allOk, checked, drive, status, length);
    });
}

__attribute__((visibility("default"))) int32_t GetAvailablePhysicalMemory(int32_t handle,
                                                                          int32_t* mb) {
    return WithProbe(handle, [&](Probe& p) { return p.GetAvailablePhysicalMemory(mb); });
}

__attribute__((visibility("default"))) int32_t GetCommittedMemory(int32_t handle, int32_t* mb) {
    return WithProbe(handle, [&](Probe& p) { return p.GetCommittedMemory(mb); });
}

__attribute__((visibility("default"))) int32_t GetPagesPerSecond(int32_t handle, int32_t* count) {
    return WithProbe(handle, [&](Probe& p) { return p.GetPagesPerSecond(count); });
}

// length belongs to text alone; up and code are separate number results.
__attribute__((visibility("default"))) int32_t GetPrinterState(int32_t handle, const char* printer,
                                                               int32_t* up, int32_t* code,
                                                               char* text, int32_t length) {
    return WithProbe(handle,
                     [&](Probe& p) { return p.GetPrinterState(printer, up, code, text, length); });
}

__attribute__((visibility("default"))) int32_t GetProcessState(int32_t handle, const char* process,
                                                               int32_t* running) {
    return WithProbe(handle, [&](Probe& p) { return p.GetProcessState(process, running); });
}

// Here length is a result and not a buffer size, unlike the parameter of that name in the exports
// with text buffers.
__attribute__((visibility("default"))) int32_t GetMSMQLength(int32_t handle, const char* queue,
                                                             int32_t* length, int32_t* sizeMb) {
    return WithProbe(handle, [&](Probe& p) { return p.GetMSMQLength(queue, length, sizeMb); });
}

// Each of the two buffers has its own size, so the pairs must stay in this order: swapped sizes
// would still compile.
__attribute__((visibility("default"))) int32_t GetServiceState(int32_t handle, const char* service,
                                                               char* name, int32_t nameLength,
                                                               char* state, int32_t stateLength) {
    return WithProbe(handle, [&](Probe& p) {
        return p.GetServiceState(service, name, nameLength, state, stateLength);
    });
}

__attribute__((visibility("default"))) int32_t GetProcessCpu(int32_t handle, const char* process,
                                                             int32_t* percent) {
    return WithProbe(handle, [&](Probe& p) { return p.GetProcessCpu(process, percent); });
}

__attribute__((visibility("default"))) int32_t GetProcessMemory(int32_t handle, const char* process,
                                                                int32_t* mb) {
    return WithProbe(handle, [&](Probe& p) { return p.GetProcessMemory(process, mb); });
}

// The probe's method takes no handle but otherwise the same order: limit and count first, then
// exclusions as input, and list with its length as the text result.
__attribute__((visibility("default"))) int32_t GetProcessMemoryAny(int32_t handle, int32_t limitMb,
                                                                   int32_t* count,
                                                                   const char* exclusions,
                                                                   char* list, int32_t length) {
    return WithProbe(handle, [&](Probe& p) {
        return p.GetProcessMemoryAny(limitMb, count, exclusions, list, length);
    });
}

// Three pointers of the same type follow each other, so the compiler would not notice a changed
// order.
__attribute__((visibility("default"))) int32_t GetTerminalServerSessions(int32_t handle,
                                                                         int32_t* active,
                                                                         int32_t* inactive,
                                                                         int32_t* total) {
    return WithProbe(
        handle, [&](Probe& p) { return p.GetTerminalServerSessions(active, inactive, total); });
}

__attribute__((visibility("default"))) int32_t GetRemovableDrives(int32_t handle, char* text,
                                                                  int32_t length) {
    return WithProbe(handle, [&](Probe& p) { return p.GetRemovableDrives(text, length); });
}

// object, instance and counter are inputs; numeric and value are both results, and length is the
// size of value.
__attribute__((visibility("default"))) int32_t GetWmiPerfData(int32_t handle, const char* object,
                                                              const char* instance,
                                                              const char* counter, int32_t* numeric,
                                                              char* value, int32_t length) {
    return WithProbe(handle, [&](Probe& p) {
        return p.GetWmiPerfData(object, instance, counter, numeric, value, length);
    });
}

}  // extern "C"
