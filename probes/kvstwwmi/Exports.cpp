// The exports, each a thin call into the probe of its handle.
#include "KvsTwWmi.h"
#include "Probe.h"

using kvstwwmi::FindProbe;

namespace {

// No exception crosses into the caller, which is C.
template <class F>
int32_t Guarded(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return KVSTWWMI_E_FAILED;
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t Initialize(const char* threadName,
                                                          const char* traceFile, int32_t* handle) {
    return Guarded([&]() -> int32_t {
        if (handle == nullptr) return KVSTWWMI_E_HANDLE;
        auto probe = std::make_unique<kvstwwmi::Probe>(threadName != nullptr ? threadName : "",
                                                       traceFile != nullptr ? traceFile : "");
        probe->Trace("Initialized");
        *handle = kvstwwmi::AddProbe(std::move(probe));
        return KVSTWWMI_OK;
    });
}

__attribute__((visibility("default"))) int32_t Shutdown(int32_t handle) {
    return Guarded([&]() -> int32_t {
        return kvstwwmi::RemoveProbe(handle) ? KVSTWWMI_OK : KVSTWWMI_E_HANDLE;
    });
}

__attribute__((visibility("default"))) int32_t Connect(int32_t handle, const char* computer,
                                                       const char* user, const char* password) {
    return Guarded([&]() -> int32_t {
        const auto probe = FindProbe(handle);
        return probe ? probe->Connect(computer, user, password) : KVSTWWMI_E_HANDLE;
    });
}

__attribute__((visibility("default"))) int32_t Disconnect(int32_t handle) {
    return Guarded([&]() -> int32_t {
        const auto probe = FindProbe(handle);
        return probe ? probe->Disconnect() : KVSTWWMI_E_HANDLE;
    });
}

__attribute__((visibility("default"))) int32_t RestartService(int32_t handle, const char* service) {
    return Guarded([&]() -> int32_t {
        const auto probe = FindProbe(handle);
        return probe ? probe->RestartService(service) : KVSTWWMI_E_HANDLE;
    });
}

__attribute__((visibility("default"))) int32_t RebootComputer(int32_t handle) {
    return Guarded([&]() -> int32_t {
        const auto probe = FindProbe(handle);
        return probe ? probe->RebootComputer() : KVSTWWMI_E_HANDLE;
    });
}

__attribute__((visibility("default"))) int32_t EnumServices(int32_t handle,
                                                            KvsTwWmiServiceCallback callback,
                                                            void* context) {
    return Guarded([&]() -> int32_t {
        const auto probe = FindProbe(handle);
        return probe ? probe->EnumServices(callback, context) : KVSTWWMI_E_HANDLE;
    });
}

__attribute__((visibility("default"))) int32_t GetEventFromEventLog(int32_t handle, const char* log,
                                                                    const char* criteria,
                                                                    int32_t* count) {
    return Guarded([&]() -> int32_t {
        const auto probe = FindProbe(handle);
        return probe ? probe->GetEventFromEventLog(log, criteria, count) : KVSTWWMI_E_HANDLE;
    });
}

}  // extern "C"
