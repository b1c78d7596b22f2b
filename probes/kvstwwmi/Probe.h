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

    // One trace line, "[hh:mm:ss] " first; nothing when the probe has no trace file.
    void Trace(const std::string& text) const;

private:
    // The back end of the service calls: this computer's bus opens at the first of them.
    int32_t ServiceBackend(Backend*& backend);

    std::string m_threadName;
    std::string m_traceFile;
    std::string m_computer;
    std::unique_ptr<Backend> m_backend;
    bool m_connected = false;
    bool m_local = false;  // this computer's service manager, reached on first use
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
