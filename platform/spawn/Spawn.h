// Starting a program that the caller does not wait for: posix_spawn from an argument vector (no
// shell), standard streams on /dev/null, no other descriptors inherited, default signal
// handling and its own session. Children started here are remembered and reaped by
// ReapDetachedChildren, so none is left a zombie. Any thread may call; the list of children
// is shared by the process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tw::platform::spawn {

// Starts argv[0] with argv: a name with a "/" is used as it stands, one without is searched
// on PATH. 0 (pid set) or the errno value of the failure (ENOENT, EACCES, ENOEXEC, EINVAL for
// an empty vector); the children that have ended meanwhile are reaped first.
int SpawnDetached(const std::vector<std::string>& argv, pid_t& pid);

// Reaps every child of SpawnDetached that has ended, without waiting; returns how many still
// run.
int ReapDetachedChildren();

// The interpreter line of a script ("#!" then the interpreter's path and at most one
// argument, as the kernel reads it): out gets the path and the argument. false when the file
// cannot be read or does not begin with one.
bool ReadInterpreterLine(const std::string& path, std::vector<std::string>& out);

}  // namespace tw::platform::spawn
