/*
 * Keeps a table of SMB accounts by lower-case remote name and uses it to query and read files,
 * folders and disk space on //host/share paths. An entry is stored either unchecked, with its
 * session opened on first use, or after a successful logon together with its session. A remote
 * call splits its path, picks the entry of the share or else of the host's ipc$, and runs its
 * request on that session; without an entry it uses an anonymous session for this request. The
 * table mutex covers lookups and changes only, a second one in the entry the network work.
 */
#include "foundation/KvcNetUse.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/fs/Wildcard.h"
#include "platform/smbclient/SmbClient.h"
#include "platform/text/AsciiCase.h"

namespace {

void Wipe(std::string& secret) {
    // clear only drops the length and may leave the characters in memory; explicit_bzero
    // overwrites them and is not optimised away.
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

namespace smb = tw::platform::smbclient;

// User and password are not changed after construction, so they may be read without a lock by
// whoever holds the entry. Entries are shared by shared_ptr, and the password is wiped when the
// last holder lets go.
struct Credentials {
    Credentials(std::string u, std::string p) : user(std::move(u)), password(std::move(p)) {}
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    ~Credentials() { Wipe(password); }
    std::string user;
    std::string password;
    // Serialises the requests over session, which is opened on first use when the entry was
    // added without one. An entry removed while a request runs lives on until it ends.
    std::mutex sessionMutex;
    std::unique_ptr<smb::SmbSession> session;
};

struct NetUseTable {
    std::mutex mutex;  // guards entries
    // Lookups ask for \\host\share or \\host\ipc$ in lower case, so a name must be stored in that
    // form to be found.
    std::map<std::string, std::shared_ptr<Credentials>> entries;
};

// Port and timeout are read when a session is opened; a change leaves sessions that are already
// open as they are.
std::atomic<int> g_smbPort{445};
std::atomic<int> g_timeoutMs{30000};

NetUseTable& Table() {
    // Built on the first call, which the language makes safe when several threads arrive together.
    static NetUseTable table;
    return table;
}

using tw::platform::text::ToLower;

// The remote name as a std::string; "" when there is none.
std::string IpcPath(const char* server) {
    // Brings a name to the form \\host\share: "srv" and "\\srv" both give \\srv\ipc$, while
    // "\\srv\data\logs" gives \\srv\data. An empty result means that no host was named.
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
    // "\\srv\data" loses its leading backslashes and then everything from the next one on, leaving
    // "srv".
    while (!name.empty() && (name.front() == '\\' || name.front() == ' ' || name.front() == '\t'))
        name.remove_prefix(1);
    const size_t end = name.find('\\');
    if (end != std::string_view::npos) name = name.substr(0, end);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return std::string(name);
}

// A name without a dot is returned whole, since find then gives npos.
std::string FirstLabel(const std::string& name) { return name.substr(0, name.find('.')); }

}  // namespace

CKvcString& KvcMakeIpcPath(const char* server, CKvcString& out) {
    out.Set(IpcPath(server).c_str());
    return out;
}

int KvcIsLocalComputer(const char* server) {
    const std::string host = HostOf(server);
    // A missing or empty name also counts as this computer.
    if (host.empty() || host == "." || host == "127.0.0.1" || host == "::1") return 1;
    if (strcasecmp(host.c_str(), "localhost") == 0) return 1;
    char own[HOST_NAME_MAX + 1] = {};
    // The buffer starts zeroed and its last byte is not offered to gethostname, so the name is
    // terminated even when it is cut.
    if (gethostname(own, sizeof(own) - 1) != 0 || own[0] == '\0') return 0;
    const std::string ownName(own);
    if (strcasecmp(host.c_str(), ownName.c_str()) == 0) return 1;
    // The short form counts too: on a computer called srv1.lan, "srv1" is local.
    return strcasecmp(host.c_str(), FirstLabel(ownName).c_str()) == 0 ? 1 : 0;
}

int KvcNetUseAdd(const char* remoteName, const char* user, const char* password) {
    if (remoteName == nullptr || *remoteName == '\0') return 0;
    const std::string key = ToLower(remoteName);
    NetUseTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    // emplace would keep an existing entry, so the old one goes first. A request still running on
    // it holds its own reference. Nothing is sent here: the new account is first tried when a
    // request needs it.
    table.entries.erase(key);
    table.entries.emplace(key, std::make_shared<Credentials>(user != nullptr ? user : "",
                                                             password != nullptr ? password : ""));
    return 1;
}

int KvcNetUseCancel(const char* remoteName) {
    if (remoteName == nullptr || *remoteName == '\0') return 0;
    NetUseTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    // 0 means that no entry had this name.
    return table.entries.erase(ToLower(remoteName)) > 0 ? 1 : 0;
}

int KvcNetUseFind(const char* server, CKvcString& user, CKvcString& password) {
    // Cleared first, so that a caller that finds nothing is not left with an earlier account.
    user.Set("");
    password.Set("");
    const std::string own = IpcPath(server);
    if (own.empty()) return 0;
    const std::string host = HostOf(server);
    NetUseTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    // The more specific entry wins: for "\\srv\data" the share's own is tried first, then the one
    // for \\srv\ipc$.
    auto found = table.entries.find(ToLower(own));
    if (found == table.entries.end() && !host.empty())
        found = table.entries.find(ToLower("\\\\" + host + "\\ipc$"));
    if (found == table.entries.end()) return 0;
    user.Set(found->second->user.c_str());
    password.Set(found->second->password.c_str());
    return 1;
}

namespace {

smb::SmbAccount AccountOf(const std::string& user, const std::string& password) {
    smb::SmbAccount account;
    // "DOM\joe" gives domain DOM and user joe; without a backslash the domain keeps its default.
    const size_t slash = user.find('\\');
    if (slash == std::string::npos) {
        account.User = user;
    } else {
        account.Domain = user.substr(0, slash);
        account.User = user.substr(slash + 1);
    }
    account.Password = password;
    return account;
}

smb::SmbEndpoint EndpointOf(const std::string& host) {
    smb::SmbEndpoint endpoint;
    endpoint.Host = host;
    endpoint.Port = g_smbPort.load();
    endpoint.TimeoutMs = g_timeoutMs.load();
    return endpoint;
}

// A network path split into host, share and the rest ('/' separated, no leading slash).
struct NetworkPath {
    std::string host;
    std::string share;
    // Empty when the path names the share itself.
    std::string rest;
};

bool SplitNetworkPath(const char* path, NetworkPath& out) {
    const std::string text = path != nullptr ? path : "";
    // The shortest valid path is "//h/s", five characters; a third slash would mean an empty host.
    if (text.size() < 5 || text[0] != '/' || text[1] != '/' || text[2] == '/') return false;
    const size_t hostEnd = text.find('/', 2);
    if (hostEnd == std::string::npos) return false;
    const size_t shareEnd = text.find('/', hostEnd + 1);
    // "//srv/data/logs/a.txt" gives srv, data and logs/a.txt. When false is returned, out may
    // already be partly filled and must not be used.
    out.host = text.substr(2, hostEnd - 2);
    out.share = text.substr(
        hostEnd + 1, shareEnd == std::string::npos ? std::string::npos : shareEnd - hostEnd - 1);
    out.rest = shareEnd == std::string::npos ? "" : text.substr(shareEnd + 1);
    while (!out.rest.empty() && out.rest.back() == '/') out.rest.pop_back();
    return !out.host.empty() && !out.share.empty();
}

// Runs request over the session for the path's share or host: the entry's own (opened with
// its credentials when it has none yet), else an anonymous one for this request alone.
// withAccount, when given, tells whether the session was one of an entry's account.
smb::SmbStatus WithSession(const NetworkPath& path,
                           const std::function<smb::SmbStatus(smb::SmbSession&)>& request,
                           bool* withAccount = nullptr) {
    // The reference taken under the table mutex keeps the entry alive after the mutex is released,
    // so a slow computer does not hold up calls for other entries.
    std::shared_ptr<Credentials> entry;
    {
        NetUseTable& table = Table();
        std::lock_guard<std::mutex> guard(table.mutex);
        // An ipc$ entry serves any share of its host, because the requests name the share
        // themselves.
        auto found = table.entries.find(ToLower("\\\\" + path.host + "\\" + path.share));
        if (found == table.entries.end())
            found = table.entries.find(ToLower("\\\\" + path.host + "\\ipc$"));
        if (found != table.entries.end()) entry = found->second;
    }
    if (withAccount != nullptr) *withAccount = entry != nullptr;
    if (!entry) {
        smb::SmbSession session;
        const smb::SmbStatus opened = session.Open(EndpointOf(path.host), smb::SmbAccount());
        return opened == smb::SmbStatus::Ok ? request(session) : opened;
    }
    // Held while the session is opened and used, so requests on one entry run one after another. A
    // request must not call WithSession for the same entry, as it would wait for itself.
    std::lock_guard<std::mutex> guard(entry->sessionMutex);
    if (!entry->session) {
        auto session = std::make_unique<smb::SmbSession>();
        const smb::SmbStatus opened =
            session->Open(EndpointOf(path.host), AccountOf(entry->user, entry->password));
        // The entry stays without a session, and the next request tries to log on again.
        if (opened != smb::SmbStatus::Ok) return opened;
        entry->session = std::move(session);
    }
    const smb::SmbStatus status = request(*entry->session);
    // A dropped connection is opened again by the next request.
    if (status == smb::SmbStatus::Unreachable) entry->session.reset();
    return status;
}

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

std::string ParentOf(const std::string& rest) {
    const size_t slash = rest.rfind('/');
    return slash == std::string::npos ? "" : rest.substr(0, slash);
}

std::string NameOf(const std::string& rest) {
    const size_t slash = rest.rfind('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

// The entry of the path's first match (the path itself when its name has no wildcard) and
// its path on the share.
smb::SmbStatus FirstMatch(smb::SmbSession& session, const NetworkPath& path, bool wantFolder,
                          smb::SmbEntry& entry, std::string& matched) {
    const std::string name = NameOf(path.rest);
    // Only the last part of the path may hold a wildcard. Without one wantFolder is not applied,
    // so the callers check entry.Directory themselves.
    if (!HasWildcard(name)) {
        matched = path.rest;
        return session.Stat(path.share, path.rest, entry);
    }
    std::vector<smb::SmbEntry> entries;
    const std::string parent = ParentOf(path.rest);
    const smb::SmbStatus status = session.List(path.share, parent, entries);
    if (status != smb::SmbStatus::Ok) return status;
    // Sorting makes the first match independent of the order in which the server lists the
    // entries.
    std::sort(entries.begin(), entries.end(),
              [](const smb::SmbEntry& a, const smb::SmbEntry& b) { return a.Name < b.Name; });
    for (const smb::SmbEntry& candidate : entries) {
        if (candidate.Directory != wantFolder) continue;
        if (!tw::platform::fs::MatchWildcard(name, candidate.Name)) continue;
        entry = candidate;
        matched = parent.empty() ? candidate.Name : parent + "/" + candidate.Name;
        return smb::SmbStatus::Ok;
    }
    return smb::SmbStatus::NotFound;
}

void Walk(smb::SmbSession& session, const std::string& share, const std::string& folder,
          int recursive, KvcDirTotals& out, smb::SmbStatus& status) {
    std::vector<smb::SmbEntry> entries;
    const smb::SmbStatus listed = session.List(share, folder, entries);
    if (listed != smb::SmbStatus::Ok) {
        // Keeps an error that the caller has already recorded.
        if (status == smb::SmbStatus::Ok) status = listed;
        return;
    }
    for (const smb::SmbEntry& entry : entries) {
        // Folders count here as well as files.
        out.NewestMtime = std::max(out.NewestMtime, entry.Mtime);
        if (entry.Directory) {
            ++out.Folders;
            if (recursive != 0) {
                // A status of its own for the sub-folder, so that an error there does not become
                // this folder's error. The sub-folder has already been counted, even if it cannot
                // be listed.
                smb::SmbStatus below = smb::SmbStatus::Ok;
                Walk(session, share, folder.empty() ? entry.Name : folder + "/" + entry.Name,
                     recursive, out, below);
                // An unreachable computer ends the walk; an unreadable sub-folder is skipped.
                if (below == smb::SmbStatus::Unreachable) {
                    status = below;
                    return;
                }
            }
        } else {
            ++out.Files;
            // Rounded down file by file: 2500 bytes add 2, 900 bytes add 0.
            out.KB += entry.Size / 1024;
        }
    }
}

}  // namespace

KvcNetUseStatus KvcNetUseConnect(const char* remoteName, const char* user, const char* password,
                                 CKvcString* reason) {
    if (reason != nullptr) reason->Set("");
    const std::string remote = IpcPath(remoteName);
    const std::string host = HostOf(remoteName);
    if (remote.empty() || host.empty()) return KvcNetUseStatus::Failed;
    auto entry = std::make_shared<Credentials>(user != nullptr ? user : "",
                                               password != nullptr ? password : "");
    auto session = std::make_unique<smb::SmbSession>();
    // The logon runs before the table is locked. A slow server blocks no other caller, and a
    // refused logon leaves an existing entry for this name in place.
    switch (session->Open(EndpointOf(host), AccountOf(entry->user, entry->password))) {
        case smb::SmbStatus::Ok:
            break;
        case smb::SmbStatus::LogonRefused:
            return KvcNetUseStatus::LogonRefused;
        case smb::SmbStatus::Unreachable:
            return KvcNetUseStatus::Unreachable;
        default:
            // The only case that fills reason; for the other results it stays empty.
            if (reason != nullptr) reason->Set(session->Error().c_str());
            return KvcNetUseStatus::Failed;
    }
    // Set before the entry is in the table, while no other thread can reach it; afterwards session
    // may be touched only under sessionMutex.
    entry->session = std::move(session);
    NetUseTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    table.entries[ToLower(remote)] = std::move(entry);
    return KvcNetUseStatus::Ok;
}

void KvcNetUseSetSmbPort(int port) { g_smbPort.store(port); }
void KvcNetUseSetTimeoutMs(int timeoutMs) { g_timeoutMs.store(timeoutMs); }

int KvcIsNetworkPath(const char* path) {
    NetworkPath split;
    // Judges the form alone and contacts no computer.
    return SplitNetworkPath(path, split) ? 1 : 0;
}

// A refused access, -1, counts as not existing here.
int KvcRemoteFileExists(const char* path) { return KvcRemoteFileFound(path) == 1 ? 1 : 0; }

int KvcRemoteFileFound(const char* path) {
    NetworkPath split;
    // A path that ends at the share names no file.
    if (!SplitNetworkPath(path, split) || split.rest.empty()) return 0;
    smb::SmbEntry entry;
    std::string matched;
    bool withAccount = false;
    const auto status = WithSession(
        split, [&](smb::SmbSession& s) { return FirstMatch(s, split, false, entry, matched); },
        &withAccount);
    // An anonymous session is refused by every share that admits accounts only.
    if (status == smb::SmbStatus::AccessDenied && withAccount) return -1;
    // Without a wildcard the match may be a folder, which is no file. The 0 also covers a computer
    // that could not be reached.
    return status == smb::SmbStatus::Ok && !entry.Directory ? 1 : 0;
}

int KvcRemoteDirectoryExists(const char* path) {
    NetworkPath split;
    if (!SplitNetworkPath(path, split)) return 0;
    smb::SmbEntry entry;
    // An empty rest is allowed and asks about the root of the share. The path goes to Stat as it
    // is, without wildcard matching.
    const auto status = WithSession(
        split, [&](smb::SmbSession& s) { return s.Stat(split.share, split.rest, entry); });
    return status == smb::SmbStatus::Ok && entry.Directory ? 1 : 0;
}

int KvcRemoteGetFileSize64(const char* path, uint64_t& bytes) {
    bytes = 0;
    NetworkPath split;
    if (!SplitNetworkPath(path, split) || split.rest.empty()) return -1;
    smb::SmbEntry entry;
    std::string matched;
    const auto status = WithSession(
        split, [&](smb::SmbSession& s) { return FirstMatch(s, split, false, entry, matched); });
    // bytes is still 0 here, so only the return value tells a failure from an empty file.
    if (status != smb::SmbStatus::Ok || entry.Directory) return -1;
    bytes = entry.Size;
    return 0;
}

int KvcRemoteReadFile(const char* path, const std::function<bool(const char*, size_t)>& sink) {
    NetworkPath split;
    if (!SplitNetworkPath(path, split) || split.rest.empty()) return -1;
    // Finding and reading form one request on one session. The sink is called while an entry's
    // session mutex is held, so it must not start another remote call that uses the same entry.
    const auto status = WithSession(split, [&](smb::SmbSession& s) {
        smb::SmbEntry entry;
        std::string matched;
        const smb::SmbStatus found = FirstMatch(s, split, false, entry, matched);
        if (found != smb::SmbStatus::Ok) return found;
        // Reads matched and not split.rest, which may still hold the wildcard.
        return s.Read(split.share, matched, sink);
    });
    return status == smb::SmbStatus::Ok ? 0 : -1;
}

int KvcRemoteGetDirectoryTotals(const char* folder, int recursive, KvcDirTotals& out) {
    out = KvcDirTotals();
    NetworkPath split;
    if (!SplitNetworkPath(folder, split)) return -1;
    const auto status = WithSession(split, [&](smb::SmbSession& s) {
        smb::SmbStatus walked = smb::SmbStatus::Ok;
        Walk(s, split.share, split.rest, recursive, out, walked);
        return walked;
    });
    if (status != smb::SmbStatus::Ok) {
        // A walk that broke off has already added to out; the partial sums are dropped so that
        // they cannot pass for a result.
        out = KvcDirTotals();
        return -1;
    }
    return 0;
}

int KvcRemoteGetDiskSpace(const char* path, uint32_t& totalMB, uint32_t& freeMB) {
    totalMB = 0;
    freeMB = 0;
    NetworkPath split;
    if (!SplitNetworkPath(path, split)) return -1;
    smb::SmbSpace space;
    const auto status = WithSession(
        split, [&](smb::SmbSession& s) { return s.Space(split.share, split.rest, space); });
    if (status != smb::SmbStatus::Ok) return -1;
    auto mb = [](uint64_t bytes) {
        // The shift divides by 1048576 and rounds down: 5000000000 bytes give 4768 MB. Larger
        // values than uint32_t holds are capped at its maximum instead of wrapping.
        const uint64_t value = bytes >> 20;
        return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
    };
    totalMB = mb(space.TotalBytes);
    freeMB = mb(space.FreeBytes);
    return 0;
}
