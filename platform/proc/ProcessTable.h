// Processes by program name, from a scan of /proc. A process's name is the base name of
// /proc/PID/exe, else of argv[0]; names compare without case and without a trailing ".exe",
// so "kvstwkrn.exe" finds kvstwkrn. Zombies do not count. Stateless and thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// The comparable form of a program name: the part after the last "/" or "\", lower-case,
// without a trailing ".exe".
std::string NormalizeProcessName(std::string_view name);

// The name of a live process as NormalizeProcessName gives it; empty when the process is gone,
// a zombie, or has neither an executable link nor an argv[0] (kernel threads).
std::string GetProcessName(pid_t pid);
// GetProcessName over a process folder other than /proc (that of another root).
std::string GetProcessNameBelow(std::string_view procFolder, pid_t pid);

// The ids of the live processes of that name, of any user, each once, in ascending order.
std::vector<pid_t> FindProcesses(std::string_view exeName);

bool IsProcessRunning(std::string_view exeName);

// The ids of the live processes running the program file exePath (their /proc/PID/exe, a
// program file replaced since its start included), in ascending order. Symbolic links in
// exePath are resolved first; a relative or empty path finds nothing.
std::vector<pid_t> FindProcessesByPath(std::string_view exePath);
// FindProcessesByPath over a process folder other than /proc.
std::vector<pid_t> FindProcessesByPathBelow(std::string_view procFolder, std::string_view exePath);

// fileName in the folder of the running program (/proc/self/exe): where a program finds the
// programs and libraries installed beside it. Empty when that folder cannot be read.
std::string PathBesideOwnProgram(std::string_view fileName);

// Sends SIGKILL to every process of that name whose real and effective user is the caller's
// effective user, never to the caller itself, then waits up to wait for them to end. Each
// process is pinned with a pidfd and checked again before the signal, so a reused id is never
// hit. Returns how many processes were signalled.
int KillProcesses(std::string_view exeName,
                  std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

// KillProcesses for the one process pid, while matches(pid) still holds once it is pinned.
int KillProcessIf(pid_t pid, const std::function<bool(pid_t)>& matches,
                  std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

// KillProcesses for the processes that FindProcessesByPath finds.
int KillProcessesByPath(std::string_view exePath,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

}  // namespace tw::platform
