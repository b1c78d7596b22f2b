// The registry as files: HKEY_LOCAL_MACHINE is $TARROWIND_REGISTRY (default
// /etc/tarrowind/registry.reg), HKEY_CURRENT_USER is ~/.config/tarrowind/registry.reg, both
// REGEDIT4 text that an administrator can read and edit. Reads take no lock; each change is
// one read-modify-write under an exclusive lock, written to a temporary file and renamed into
// place. A change that alters nothing writes nothing, so a process that may not write the file
// still succeeds in writing back what already stands there. A file that is not REGEDIT4 text is
// never written: every call on it gives kErrorBadDb. Results are Windows error codes. Reads
// keep the parsed file while its version (inode, size, times) is unchanged; any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/RegDocument.h"
#include "platform/win/WinApi.h"

namespace tw::platform::reg {

inline constexpr int32_t kErrorSuccess = 0;
inline constexpr int32_t kErrorFileNotFound = 2;    // no such key or value
inline constexpr int32_t kErrorAccessDenied = 5;    // the store may not be read or written
inline constexpr int32_t kErrorInvalidHandle = 6;   // a root without a store
inline constexpr int32_t kErrorLockViolation = 33;  // another writer held the store too long
inline constexpr int32_t kErrorBadNetPath = 53;     // another computer's registry
inline constexpr int32_t kErrorInvalidParameter = 87;
inline constexpr int32_t kErrorBadDb = 1009;  // the file is not a store
inline constexpr int32_t kErrorRegistryIo = 1016;

// How many times a store file was read and parsed in this process (the kept parse serves the
// other reads).
uint64_t StoreParses();

// The store file of a root; "" for roots without one (HKEY_CLASSES_ROOT, HKEY_USERS, ...).
std::string StorePath(HKEY root);

// Why every call on the root's store gives kErrorBadDb: a line that names the file, which is
// never read or written as a store; "" when the file is missing or a store.
std::string StoreFault(HKEY root);

// Subkeys are paths below the root ("Software\Korvane\Tarrowind"); "" is the root itself,
// which always exists.
int32_t KeyExists(HKEY root, std::string_view subkey);
// Creates the key and its missing parents; 0 when it exists afterwards.
int32_t CreateKey(HKEY root, std::string_view subkey);
int32_t QueryValue(HKEY root, std::string_view subkey, std::string_view name, Value& out);
// Into an existing key only (kErrorFileNotFound otherwise). name "" is the unnamed value.
int32_t SetValue(HKEY root, std::string_view subkey, std::string_view name, const Value& value);
int32_t DeleteValue(HKEY root, std::string_view subkey, std::string_view name);
// The key with everything below it.
int32_t DeleteKey(HKEY root, std::string_view subkey);
int32_t EnumSubkeys(HKEY root, std::string_view subkey, std::vector<std::string>& names);
int32_t EnumValues(HKEY root, std::string_view subkey,
                   std::vector<std::pair<std::string, Value>>& values);

// "", ".", "localhost", the loopback addresses and this host's own name (short or full, any
// letter case, with or without a leading "\\").
bool IsLocalComputer(std::string_view computer);
// The root of a computer's registry: the local root itself, or kErrorBadNetPath for any other
// computer, whose registry cannot be reached from here.
int32_t ConnectRegistry(std::string_view computer, HKEY root, HKEY& out);

}  // namespace tw::platform::reg
