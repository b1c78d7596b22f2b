// What an SSH client takes from the local account: its name and home folder, the key files
// it logs on with by default and the known-hosts file it trusts. Callable from any thread
// (the user database is read with the re-entrant calls).
#pragma once

#include <string>
#include <vector>

namespace tw::platform::ssh {

// The environment variable that names the engine's known-hosts file.
inline constexpr const char* kKnownHostsVariable = "TARROWIND_KNOWN_HOSTS";

// The home folder of the effective user ($HOME when the user database has none; "" when
// neither is known).
std::string HomeFolder();
// The name of the effective user ("" when the user database has none).
std::string LocalUserName();

// The user name an SSH log-on uses for a configured account: the part after the last "\" of
// "domain\user" (".\root", "myhost\root"), the account itself otherwise (trimmed of blanks),
// and LocalUserName() for an empty account. Every SSH caller takes its user name from here.
std::string SshUserName(const std::string& account);

// The private keys an OpenSSH client tries by default: ~/.ssh/id_ed25519, id_ecdsa, id_rsa.
std::vector<std::string> UsualKeyFiles();

// The known-hosts file: the value of the environment variable named variable when it is set
// and not empty, else "Configuration/known_hosts" below rootFolder when that file is readable
// (rootFolder "" skips it), else ~/.ssh/known_hosts.
std::string KnownHostsPath(const std::string& variable, const std::string& rootFolder);

// The engine's known-hosts file for the running program, which lies in the engine's Program
// folder: KnownHostsPath(kKnownHostsVariable, the folder above that one).
std::string EngineKnownHostsFile();

}  // namespace tw::platform::ssh
