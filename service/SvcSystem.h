// The real outside world of the supervisor: SIGTERM and SIGINT as the stop control, the kernel
// started with posix_spawn and reaped here, found and ended as the child started here or the
// holder of the engine root's kernel lock (other programs by name), the atom files, the
// kernel's stop socket and sd_notify. Each object is owned by the program's main function;
// CSvcStopSignals runs its own thread, the others are called as SvcHost.h says.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/SvcHost.h"

namespace tw::service {

// The kernel program in the folder of the running program (/proc/self/exe); empty when that
// folder cannot be found.
std::string KernelPathBesideSelf();

class CSvcStopSignals final : public ISvcControls {
public:
    CSvcStopSignals() = default;
    ~CSvcStopSignals() override;  // ends the signal thread
    // Ends the signal thread after the handler it may be running returns; the handler's objects
    // may go once this has returned.
    void Stop();
    CSvcStopSignals(const CSvcStopSignals&) = delete;
    CSvcStopSignals& operator=(const CSvcStopSignals&) = delete;

    // Blocks SIGTERM and SIGINT in the calling thread (and so in every thread it starts
    // afterwards) and hands each of them, as the stop control, to handler on a thread of its
    // own. Call it before any other thread exists. Once only.
    bool Register(std::function<void(SvcControl)> handler) override;

private:
    void Run();

    std::function<void(SvcControl)> m_handler;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

class CSvcProcesses final : public ISvcProcesses {
public:
    // lockFolder: the engine root whose kernel lock names a kernel this supervisor did not
    // start (TwEngineLockFolder); empty: only the kernels started here.
    CSvcProcesses(std::string kernelPath, std::string lockFolder)
        : m_kernelPath(std::move(kernelPath)), m_lockFolder(std::move(lockFolder)) {}
    ~CSvcProcesses() override;  // reaps what has ended or is ending; a running kernel is left

    int LaunchKernel(const std::vector<std::string>& argv) override;
    bool IsRunning(const char* exeName) override;
    void Kill(const char* exeName) override;
    // The kernel started here, else the holder of the engine root's kernel lock.
    bool IsKernelRunning() override;
    void KillKernel() override;

    const std::string& GetKernelPath() const { return m_kernelPath; }

private:
    void Reap();
    pid_t LockHolder() const;

    std::string m_kernelPath;
    std::string m_lockFolder;
    std::vector<pid_t> m_children;  // started here and not yet reaped
};

class CSvcAtoms final : public ISvcAtoms {
public:
    bool Exists(const char* name) override;
    void Delete(const char* name) override;
};

// The stop command through the run folder's socket. A kernel of the engine root (lockFolder)
// that holds the lock of another run folder does not listen there: it gets SIGTERM, which it
// takes as the same stop, and only while it still holds the root's lock.
class CSvcKernelStop final : public ISvcKernelStop {
public:
    explicit CSvcKernelStop(std::string lockFolder = {}) : m_lockFolder(std::move(lockFolder)) {}
    bool SendStop() override;

private:
    std::string m_lockFolder;
};

// sd_notify: without $NOTIFY_SOCKET there is nobody to tell, which counts as delivered.
class CSvcNotifier final : public ISvcNotifier {
public:
    int Notify(const std::string& message) override;
};

}  // namespace tw::service
