#include "foundation/KvcNetUse.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/text/AsciiCase.h"

namespace {

void Wipe(std::string& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

struct Credentials {
    Credentials(std::string u, std::string p) : user(std::move(u)), password(std::move(p)) {}
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    ~Credentials() { Wipe(password); }
    std::string user;
    std::string password;
};

struct NetUseTable {
    std::mutex mutex;  // guards entries
    std::map<std::string, Credentials> entries;
};

NetUseTable& Table() {
    static NetUseTable table;
    return table;
}

using tw::platform::text::ToLower;

// The remote name as a std::string; "" when there is none.
std::string IpcPath(const char* server) {
    if (server == nullptr || *server == '\0') return {};
    const std::string_view name(server);
    if (name.substr(0, 2) != "\\\\") return "\\\\" + std::string(name) + "\\ipc$";
    const size_t hostEnd = name.find('\\', 2);
    if (hostEnd == 2) return {};  // no host between the pair and the next backslash
    if (hostEnd == std::string_view::npos) {
        if (name.size() == 2) return {};
        return std::string(name) + "\\ipc$";
    }
    const size_t shareEnd = name.find('\\', hostEnd + 1);
    if (shareEnd == hostEnd + 1 || hostEnd + 1 == name.size()) {
        // "\\host\" or "\\host\\...": no share, so the host's own connection.
        return std::string(name.substr(0, hostEnd)) + "\\ipc$";
    }
    return std::string(name.substr(0, shareEnd));
}

// The computer part of a name or path, without the leading backslashes and blanks.
std::string HostOf(const char* server) {
    if (server == nullptr) return {};
    std::string_view name(server);
    while (!name.empty() && (name.front() == '\\' || name.front() == ' ' || name.front() == '\t'))
        name.remove_prefix(1);
    const size_t end = name.find('\\');
    if (end != std::string_view::npos) name = name.substr(0, end);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return std::string(name);
}

std::string FirstLabel(const std::string& name) { return name.substr(0, name.find('.')); }

}  // namespace

CKvcString& KvcMakeIpcPath(const char* server, CKvcString& out) {
    out.Set(IpcPath(server).c_str());
    return out;
}

int KvcIsLocalComputer(const char* server) {
    const std::string host = HostOf(server);
    if (host.empty() || host == "." || host == "127.0.0.1" || host == "::1") return 1;
    if (strcasecmp(host.c_str(), "localhost") == 0) return 1;
    char own[HOST_NAME_MAX + 1] = {};
    if (gethostname(own, sizeof(own) - 1) != 0 || own[0] == '\0') return 0;
    const std::string ownName(own);
    if (strcasecmp(host.c_str(), ownName.c_str()) == 0) return 1;
    return strcasecmp(host.c_str(), FirstLabel(ownName).c_str()) == 0 ? 1 : 0;
}

int KvcNetUseAdd(const char* remoteName, const char* user, const char* password) {
    if (remoteName == nullptr || *remoteName == '\0') return 0;
    const std::string key = ToLower(remoteName);
    NetUseTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    table.entries.erase(key);
    table.entries.try_emplace(key, user != nullptr ? user : "",
                              password != nullptr ? password : "");
    return 1;
}

int KvcNetUseCancel(const char* remoteName) {
    if (remoteName == nullptr || *remoteName == '\0') return 0;
    NetUseTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    return table.entries.erase(ToLower(remoteName)) > 0 ? 1 : 0;
}

int KvcNetUseFind(const char* server, CKvcString& user, CKvcString& password) {
    user.Set("");
    password.Set("");
    const std::string own = IpcPath(server);
    if (own.empty()) return 0;
    const std::string host = HostOf(server);
    NetUseTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto found = table.entries.find(ToLower(own));
    if (found == table.entries.end() && !host.empty())
        found = table.entries.find(ToLower("\\\\" + host + "\\ipc$"));
    if (found == table.entries.end()) return 0;
    user.Set(found->second.user.c_str());
    password.Set(found->second.password.c_str());
    return 1;
}
