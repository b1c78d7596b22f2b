// One probe handle of the library: its thread's name and trace file, and the connection to
// one computer's service manager. The handle table lets several threads hold probes at once;
// each probe is used by its own thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Backend.h"
#include "KvsTwWmi.h"
#include "SystemSource.h"
#include "platform/ssh/SshLocal.h"

namespace kvstwwmi {

// The environment variables the library reads.
inline constexpr const char* kTestBackendVariable = "TARROWIND_WMI_TEST_BACKEND";
inline constexpr const char* kKnownHostsVariable = tw::platform::ssh::kKnownHostsVariable;
inline constexpr const char* kIdentityVariable = "TARROWIND_SSH_IDENTITY";

class Probe {
public:
    Probe(std::string threadName, std::string traceFile);
    ~Probe();

    int32_t Connect(const char* computer, const char* user, const char* password);
    int32_t Disconnect();
    int32_t RestartService(const char* service);
    int32_t RebootComputer();
    int32_t EnumServices(KvsTwWmiServiceCallback callback, void* context);
    // The entries of an event log of the connected computer that the criteria select.
    int32_t GetEventFromEventLog(const char* log, const char* criteria, int32_t* count);

    // The state of the connected computer. Rates and CPU shares come from one window of two
    // samples, taken at the first call that needs it and kept until Disconnect.
    int32_t GetCpuUsage(const char* processor, int32_t* percent);
    int32_t GetDisksState(bool floppies, int32_t* allOk, char* checked, char* disk, char* status,
                          int32_t length);
    int32_t GetAvailablePhysicalMemory(int32_t* mb);
    int32_t GetCommittedMemory(int32_t* mb);
    int32_t GetPagesPerSecond(int32_t* count);
    int32_t GetPrinterState(const char* printer, int32_t* up, int32_t* code, char* text,
                            int32_t length);
    int32_t GetProcessState(const char* process, int32_t* running);
    int32_t GetMSMQLength(const char* queue, int32_t* messages, int32_t* sizeMb);
    int32_t GetServiceState(const char* service, char* name, int32_t nameLength, char* state,
                            int32_t stateLength);
    int32_t GetProcessCpu(const char* process, int32_t* percent);
    int32_t GetProcessMemory(const char* process, int32_t* mb);
    int32_t GetProcessMemoryAny(int32_t limitMb, int32_t* count, const char* exclusions, char* list,
                                int32_t length);
    int32_t GetTerminalServerSessions(int32_t* active, int32_t* inactive, int32_t* total);
    int32_t GetRemovableDrives(char* text, int32_t length);
    int32_t GetWmiPerfData(const char* object, const char* instance, const char* counter,
                           int32_t* numeric, char* value, int32_t length);

    // One trace line, "[hh:mm:ss] " first; nothing when the probe has no trace file.
    void Trace(const std::string& text) const;
    // How the window is waited out (default: a real sleep); set before the first call.
    void SetSleep(SleepFn sleep) { m_sleep = std::move(sleep); }

private:
    // The source of the connected computer's state.
    int32_t Source(SystemSource*& source);
    // The samples of the window, taken once per connection.
    int32_t Window(const WindowSample*& before, const WindowSample*& after);
    // A value of a performance counter as its text; numeric for a number.
    int32_t ReadCounter(const std::string& object, const std::string& instance,
                        const std::string& counter, std::string& value);
    // The back end of the service calls: this computer's bus opens at the first of them.
    int32_t ServiceBackend(Backend*& backend);

    std::string m_threadName;
    std::string m_traceFile;
    std::string m_computer;
    std::unique_ptr<Backend> m_backend;
    bool m_connected = false;
    bool m_local = false;  // this computer's service manager, reached on first use
    std::unique_ptr<SystemSource> m_localSource;
    std::unique_ptr<WindowSample> m_before;  // the window, once taken
    std::unique_ptr<WindowSample> m_after;
    SleepFn m_sleep;
};

// The known-hosts file of SSH connections: $TARROWIND_KNOWN_HOSTS, else "known_hosts" in the
// engine's Configuration folder beside the library's Program folder when it exists, else the
// user's own ~/.ssh/known_hosts.
std::string KnownHostsFile();

// The handle table.
int32_t AddProbe(std::unique_ptr<Probe> probe);
std::shared_ptr<Probe> FindProbe(int32_t handle);
bool RemoveProbe(int32_t handle);

}  // namespace kvstwwmi
