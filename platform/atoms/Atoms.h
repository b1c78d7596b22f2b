// Global atoms: named flags that one program sets and another tests, kept as empty files named
// after the atom in the run folder ($TARROWIND_RUNDIR, default /run/tarrowind, created 0750).
// Names compare without case, as Windows atoms do: the file carries the name in upper case.
// Present means set; there is no reference count. Stateless; any thread and any process may
// call, and the environment variable is read at each call.
#pragma once

#include <string>
#include <string_view>

namespace tw::platform {

// The run folder, without a trailing slash.
std::string RunFolder();
// Creates the run folder (mode 0750, missing parents 0755) when it does not exist; an existing
// folder is left as it is. 0, or the errno value of the failing step (ENOTDIR when the path is
// not a folder).
int EnsureRunFolder();

// A name of 1 to 255 bytes without "/" or NUL that is not "." or "..".
bool IsValidAtomName(std::string_view name);
// The file of the atom; empty for an invalid name.
std::string AtomPath(std::string_view name);

// 0 when the atom is set afterwards (also when it was set already), else EINVAL for an invalid
// name or the errno value of the failing step. A symbolic link in its place is not followed.
int AddAtom(std::string_view name);
// True when the atom is set (a regular file of its name exists).
bool FindAtom(std::string_view name);
// 0 when the atom is not set afterwards (also when it was not set), else EINVAL or errno.
int DeleteAtom(std::string_view name);

}  // namespace tw::platform
