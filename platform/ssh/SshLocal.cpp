/*
 * Works out an SSH client's defaults from the local account and the running program's place on
 * disk. The user database is asked first, by effective user id, and the environment only fills in
 * a missing home folder. Key files and the last-choice known-hosts file are built on that home
 * folder.
 */
#include "platform/ssh/SshLocal.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tw::platform::ssh {

namespace {

// The user database entry of the effective user, copied out; false when there is none.
bool OwnAccount(std::string& name, std::string& home) {
    // sysconf may return -1 for no fixed limit; 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return false;
    }
    // The entry's pointers lead into buffer, which ends with this function, so the strings are
    // copied.
    name = found->pw_name != nullptr ? found->pw_name : "";
    home = found->pw_dir != nullptr ? found->pw_dir : "";
    return true;
}

}  // namespace

std::string HomeFolder() {
    std::string name, home;
    if (OwnAccount(name, home) && !home.empty()) return home;
    const char* env = std::getenv("HOME");
    return env != nullptr ? env : "";
}

std::string LocalUserName() {
    std::string name, home;
    return OwnAccount(name, home) ? name : "";
}

std::string SshUserName(const std::string& account) {
    const size_t first = account.find_first_not_of(" \t");
    if (first == std::string::npos) return LocalUserName();
    const size_t last = account.find_last_not_of(" \t");
    std::string name = account.substr(first, last - first + 1);
    const size_t backslash = name.rfind('\\');
    if (backslash != std::string::npos) name.erase(0, backslash + 1);
    // An account that ends in a backslash, such as "domain\", leaves nothing and falls back to the
    // local user.
    return name.empty() ? LocalUserName() : name;
}

std::vector<std::string> UsualKeyFiles() {
    const std::string folder = HomeFolder() + "/.ssh/";
    return {folder + "id_ed25519", folder + "id_ecdsa", folder + "id_rsa"};
}

std::string KnownHostsPath(const std::string& variable, const std::string& rootFolder) {
    const char* value = std::getenv(variable.c_str());
    if (value != nullptr && *value != '\0') return value;
    if (!rootFolder.empty()) {
        const std::string path =
            rootFolder + (rootFolder.back() == '/' ? "" : "/") + "Configuration/known_hosts";
        if (::access(path.c_str(), R_OK) == 0) return path;
    }
    return HomeFolder() + "/.ssh/known_hosts";
}

std::string EngineKnownHostsFile() {
    char path[4096];
    // readlink adds no terminating null, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string root = n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
    // <root>/Program/<program>: two components up.
    for (int up = 0; up < 2 && !root.empty(); ++up) {
        // "/opt/tw/Program/engine" becomes "/opt/tw/Program", then "/opt/tw". A path that runs out
        // leaves an empty root, and KnownHostsPath then skips the Configuration folder.
        const size_t slash = root.rfind('/');
        root.erase(slash == std::string::npos ? 0 : slash);
    }
    return KnownHostsPath(kKnownHostsVariable, root);
}

}  // namespace tw::platform::ssh
