// The supervisor's own texts and numbers: program and atom names, registry keys and values,
// event ids with their texts, and the time windows. Shared by the supervisor and its tests so
// that each stands in one place. Constants only; any thread may read them.
#pragma once

#include <cstdint>

namespace tw::service {

// The kernel as the system names it (atoms, kill by name, traces), and the file that is run.
inline constexpr const char* kKernelProgram = "kvstwkrn.exe";
inline constexpr const char* kKernelFile = "kvstwkrn";
inline constexpr const char* kRestartArgument = "-restart";
inline constexpr const char* kEventSource = "KvsTwSvc";
inline constexpr const char* kObjectName = "CKvsTwSvc";
inline constexpr const char* kCompletionObjectName = "CTwExeCompletion";

inline constexpr const char* kTraceKey = "Software\\Korvane\\Tarrowind\\Server\\Trace";
inline constexpr const char* kTraceValue = "Main";
inline constexpr const char* kServerKey = "Software\\Korvane\\Tarrowind\\Server";
inline constexpr const char* kRestartIntervalValue = "KernelRestartIntervalDays";
inline constexpr const char* kRestartHourValue = "KernelRestartHour";
inline constexpr const char* kDependenciesValue = "KernelDependencies";
inline constexpr int32_t kDefaultRestartIntervalDays = 1;
inline constexpr int32_t kDefaultRestartHour = 1;
inline constexpr const char* kDefaultDependencies = "wmiprvse.exe";
inline constexpr int kMaxDependenciesLength = 511;
inline constexpr int kMaxTracePathLength = 260;
inline constexpr int kDependencyKillAttempts = 10;

// Windows, in milliseconds of the monotonic tick.
inline constexpr uint32_t kWatchIntervalMs = 60000;  // between watchdog rounds
inline constexpr uint32_t kRoundSleepMs = 1000;      // one round of the monitoring loop
inline constexpr uint32_t kStartHoldMs = 20000;      // no stop report this soon after a launch
inline constexpr uint32_t kStopGraceMs = 15000;      // then the kernel is ended by name
inline constexpr uint32_t kAtomWaitMs = 30000;       // for the kernel's completion atom
inline constexpr uint32_t kCrashWindowMs = 300000;   // a death this soon is not restarted

enum ServiceEventId : uint32_t {
    EVT_SVC_HANDLER_FAILED = 0xC0000004,
    EVT_SVC_KERNEL_START_FAILED = 0xC0000005,
    EVT_SVC_KERNEL_INIT_FAILED = 0xC0000006,
    EVT_SVC_KERNEL_INIT_TIMEOUT = 0xC0000007,
    EVT_SVC_KERNEL_CRASHED = 0xC0000008,
    EVT_SVC_KERNEL_INITIALIZED = 0x40000001,
    EVT_SVC_STOPPED = 0x40000002,
};

struct ServiceEventText {
    ServiceEventId id;
    const char* text;
};

// Every event the supervisor writes, with the text its records carry.
inline constexpr ServiceEventText kServiceEvents[] = {
    {EVT_SVC_HANDLER_FAILED, "The service could not install its stop handler."},
    {EVT_SVC_KERNEL_START_FAILED, "The monitoring kernel program could not be started."},
    {EVT_SVC_KERNEL_INIT_FAILED, "The monitoring kernel failed to initialize."},
    {EVT_SVC_KERNEL_INIT_TIMEOUT,
     "The monitoring kernel did not finish its start-up within 30 seconds."},
    {EVT_SVC_KERNEL_CRASHED,
     "The monitoring kernel stopped within 5 minutes of its start and is not restarted."},
    {EVT_SVC_KERNEL_INITIALIZED, "The monitoring kernel started."},
    {EVT_SVC_STOPPED, "The service stopped."},
};

// Registers the texts above with the event log (once is enough; repeating is harmless).
void RegisterServiceEventTexts();

}  // namespace tw::service
