// What the supervisor needs of the system, as interfaces: the stop controls, launching and
// ending the kernel process, the completion atoms, the kernel's stop command and the status
// reports to the service manager. SvcContext bundles them with the clock; the program passes
// the real ones (service/SvcSystem.h), tests pass fakes that run in virtual time. Everything
// the context points to is borrowed and must outlive the supervisor. Implementations are
// called from the supervisor's thread, except ISvcKernelStop and ISvcNotifier, which the stop
// handler also calls from the controls' thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock/Clock.h"
#include "service/SvcTexts.h"

namespace tw::service {

// The controls the service manager sends; on Linux SIGTERM and SIGINT are the stop control.
enum class SvcControl { Stop, Shutdown, Interrogate, Other };

class ISvcControls {
public:
    virtual ~ISvcControls() = default;
    // Arranges for every control that arrives to be handed to handler, on a thread of the
    // implementation's own, until the object is destroyed. false when that was not possible.
    virtual bool Register(std::function<void(SvcControl)> handler) = 0;
};

class ISvcProcesses {
public:
    virtual ~ISvcProcesses() = default;
    // Starts the kernel program with this argument vector (argv[0] first). 0, or the errno
    // value of the failure when the program could not be started.
    virtual int LaunchKernel(const std::vector<std::string>& argv) = 0;
    // Whether a live process of that program name exists.
    virtual bool IsRunning(const char* exeName) = 0;
    // Ends every process of that program name that runs as the caller's user, never the
    // caller itself.
    virtual void Kill(const char* exeName) = 0;
    // IsRunning and Kill for the kernel of this engine alone: the one LaunchKernel started,
    // and the one that holds the kernel lock of this engine's root folder (started by an
    // earlier supervisor, with any run folder). Never a kernel of another engine, even one
    // run from the same program file.
    virtual bool IsKernelRunning() = 0;
    virtual void KillKernel() = 0;
};

// The global atoms by name: present means signalled.
class ISvcAtoms {
public:
    virtual ~ISvcAtoms() = default;
    virtual bool Exists(const char* name) = 0;
    virtual void Delete(const char* name) = 0;
};

class ISvcKernelStop {
public:
    virtual ~ISvcKernelStop() = default;
    // Sends the stop command to the running kernel; false when no kernel listens.
    virtual bool SendStop() = 0;
};

class ISvcNotifier {
public:
    virtual ~ISvcNotifier() = default;
    // One status message to the service manager, in its "NAME=value" lines ("READY=1",
    // "STATUS=..."). 0 when delivered or when there is no service manager to tell, -1 when
    // delivery failed.
    virtual int Notify(const std::string& message) = 0;
};

struct SvcContext {
    platform::Clock* clock = nullptr;
    ISvcControls* controls = nullptr;  // null: the caller hands controls in itself
    ISvcProcesses* processes = nullptr;
    ISvcAtoms* atoms = nullptr;
    ISvcKernelStop* stop = nullptr;
    ISvcNotifier* notifier = nullptr;
    // The program name of the kernel in the traces.
    std::string kernelProcessName = kKernelProgram;
    // Also write every "[S] " line to standard error (the journal, under systemd).
    bool echoTrace = false;
    // Time between watchdog rounds; tests shorten it.
    uint32_t watchIntervalMs = kWatchIntervalMs;
};

}  // namespace tw::service
