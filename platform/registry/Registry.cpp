#include "platform/registry/Registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/Directory.h"
#include "platform/fs/Wildcard.h"

namespace tw::platform::reg {

namespace {

namespace fs = tw::platform::fs;

// Returned by a change when the key it needs is missing; never an errno value.
constexpr int kMissingKey = -1000;
// Returned by a change when the file is not a store; never an errno value.
constexpr int kNotAStore = -1001;

const char* RootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    return nullptr;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "";
}

std::string KeyPath(HKEY root, std::string_view subkey) {
    const char* name = RootName(root);
    if (!name) return "";
    std::string path = name;
    path += '\\';
    path += subkey;
    return path;
}

// A line break cannot stand in a key header or a value name of the file.
bool Storable(std::string_view text) {
    return text.find_first_of("\r\n") == std::string_view::npos;
}

int32_t FromErrno(int err) {
    switch (err) {
        case 0:
            return kErrorSuccess;
        case ENOENT:
        case kMissingKey:
            return kErrorFileNotFound;
        case kNotAStore:
            return kErrorBadDb;
        case EACCES:
        case EPERM:
        case EROFS:
            return kErrorAccessDenied;
        case ETIMEDOUT:
            return kErrorLockViolation;
        case EINVAL:
            return kErrorInvalidParameter;
        default:
            return kErrorRegistryIo;
    }
}

// The last parsed document of each store file, so that a large store is parsed once per
// version and not at every read.
struct CachedStore {
    fs::FileVersion version;
    std::shared_ptr<const RegDocument> doc;
};
std::mutex g_cacheMutex;                               // guards g_cache
std::unordered_map<std::string, CachedStore> g_cache;  // store path -> last parse

std::atomic<uint64_t> g_parses{0};

// A file written within this much of its read may be written again within the same coarse
// file-time tick, and a freed inode may be handed out again: such a parse is used once and not
// kept. A later write gives a newer modification time; one that sets the time back changes
// the change time, which the version compares too.
constexpr int64_t kSettledNs = 1'000'000'000;

bool Settled(const fs::FileVersion& version) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto ns = [](const timespec& t) {
        return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return ns(now) - ns(version.mtime) > kSettledNs;
}

// The store as it stands; a missing file is an empty store.
int32_t Load(HKEY root, std::shared_ptr<const RegDocument>& doc) {
    const std::string path = StorePath(root);
    if (path.empty()) return kErrorInvalidHandle;
    fs::FileVersion version;
    int rc = fs::StatVersion(path, version);
    if (rc == 0) {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        const auto it = g_cache.find(path);
        if (it != g_cache.end() && it->second.version == version) {
            doc = it->second.doc;
            return kErrorSuccess;
        }
    }
    std::string text;
    rc = fs::ReadVersioned(path, text, version);
    if (rc == ENOENT) {
        doc = std::make_shared<const RegDocument>();
        return kErrorSuccess;
    }
    if (rc != 0) return FromErrno(rc);
    if (!IsStoreText(text)) return kErrorBadDb;
    doc = std::make_shared<const RegDocument>(RegDocument::Parse(text));
    g_parses.fetch_add(1, std::memory_order_relaxed);
    if (Settled(version)) {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        g_cache[path] = CachedStore{version, doc};
    }
    return kErrorSuccess;
}

void MakeFolders(const std::string& folder, mode_t mode) {
    if (folder.empty() || access(folder.c_str(), F_OK) == 0) return;
    std::string parent;
    std::string last;
    fs::SplitPath(folder, parent, last);
    if (parent != folder) MakeFolders(parent, mode);
    mkdir(folder.c_str(), mode);
}

// One change of the store under its lock. The edit returns 0, kMissingKey, or
// fs::kRewriteUnchanged; a document the edit left unchanged is not written.
template <typename EditFn>
int32_t Change(HKEY root, EditFn edit) {
    const std::string path = StorePath(root);
    if (path.empty()) return kErrorInvalidHandle;
    const bool machine = root == HKEY_LOCAL_MACHINE;
    fs::RewriteOptions options;
    // The machine store may carry cached credentials: not for every local user to read.
    options.newFileMode = machine ? 0640 : 0600;
    if (access(path.c_str(), F_OK) != 0) {
        std::string folder;
        std::string name;
        fs::SplitPath(path, folder, name);
        MakeFolders(folder, machine ? 0755 : 0700);
    }
    const int rc = fs::RewriteFile(
        path,
        [&](std::string& content, bool) -> int {
            // Any other file named as the store is never rewritten.
            if (!IsStoreText(content)) return kNotAStore;
            RegDocument doc = RegDocument::Parse(content);
            const int erc = edit(doc);
            if (erc != 0) return erc;
            if (!doc.Changed()) return fs::kRewriteUnchanged;
            content = doc.Serialize();
            return 0;
        },
        options);
    return FromErrno(rc);
}

}  // namespace

uint64_t StoreParses() { return g_parses.load(std::memory_order_relaxed); }

std::string StorePath(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) {
        if (const char* path = std::getenv("TARROWIND_REGISTRY"); path && *path) return path;
        return "/etc/tarrowind/registry.reg";
    }
    if (root == HKEY_CURRENT_USER) {
        const std::string home = HomeFolder();
        if (home.empty()) return "";
        return fs::JoinPath(home, ".config/tarrowind/registry.reg");
    }
    return "";
}

std::string StoreFault(HKEY root) {
    const std::string path = StorePath(root);
    std::string text;
    if (path.empty() || fs::ReadWholeFile(path, text) != 0 || IsStoreText(text)) return "";
    std::string fault = "the registry file ";
    fault.append(path).append(" does not begin with \"REGEDIT4\"; it is left as it is");
    return fault;
}

int32_t KeyExists(HKEY root, std::string_view subkey) {
    std::shared_ptr<const RegDocument> doc;
    const int32_t rc = Load(root, doc);
    if (rc != kErrorSuccess) return rc;
    return doc->HasKey(KeyPath(root, subkey)) ? kErrorSuccess : kErrorFileNotFound;
}

int32_t CreateKey(HKEY root, std::string_view subkey) {
    // A key that stands already needs no write, so a reader-only process succeeds too.
    const int32_t exists = KeyExists(root, subkey);
    if (exists != kErrorFileNotFound) return exists;
    if (!Storable(subkey)) return kErrorInvalidParameter;
    const std::string key = KeyPath(root, subkey);
    return Change(root, [&](RegDocument& doc) {
        doc.CreateKey(key);
        return 0;
    });
}

int32_t QueryValue(HKEY root, std::string_view subkey, std::string_view name, Value& out) {
    out = Value();
    std::shared_ptr<const RegDocument> doc;
    const int32_t rc = Load(root, doc);
    if (rc != kErrorSuccess) return rc;
    return doc->GetValue(KeyPath(root, subkey), name, out) ? kErrorSuccess : kErrorFileNotFound;
}

int32_t SetValue(HKEY root, std::string_view subkey, std::string_view name, const Value& value) {
    if (!Storable(name)) return kErrorInvalidParameter;
    const std::string key = KeyPath(root, subkey);
    {
        std::shared_ptr<const RegDocument> doc;
        const int32_t rc = Load(root, doc);
        if (rc != kErrorSuccess) return rc;
        if (!doc->HasKey(key)) return kErrorFileNotFound;
        Value current;
        if (doc->GetValue(key, name, current) && current.type == value.type &&
            current.data == value.data) {
            return kErrorSuccess;
        }
    }
    return Change(root, [&](RegDocument& doc) {
        if (!doc.HasKey(key)) return kMissingKey;
        doc.SetValue(key, name, value);
        return 0;
    });
}

int32_t DeleteValue(HKEY root, std::string_view subkey, std::string_view name) {
    const std::string key = KeyPath(root, subkey);
    Value current;
    const int32_t found = QueryValue(root, subkey, name, current);
    if (found != kErrorSuccess) return found;
    return Change(root,
                  [&](RegDocument& doc) { return doc.DeleteValue(key, name) ? 0 : kMissingKey; });
}

int32_t DeleteKey(HKEY root, std::string_view subkey) {
    const std::string key = KeyPath(root, subkey);
    const int32_t found = KeyExists(root, subkey);
    if (found != kErrorSuccess) return found;
    if (NormalizeKeyPath(key).find('\\') == std::string::npos) return kErrorAccessDenied;
    return Change(root, [&](RegDocument& doc) { return doc.DeleteKey(key) ? 0 : kMissingKey; });
}

int32_t EnumSubkeys(HKEY root, std::string_view subkey, std::vector<std::string>& names) {
    names.clear();
    std::shared_ptr<const RegDocument> doc;
    const int32_t rc = Load(root, doc);
    if (rc != kErrorSuccess) return rc;
    const std::string key = KeyPath(root, subkey);
    if (!doc->HasKey(key)) return kErrorFileNotFound;
    names = doc->SubkeyNames(key);
    return kErrorSuccess;
}

int32_t EnumValues(HKEY root, std::string_view subkey,
                   std::vector<std::pair<std::string, Value>>& values) {
    values.clear();
    std::shared_ptr<const RegDocument> doc;
    const int32_t rc = Load(root, doc);
    if (rc != kErrorSuccess) return rc;
    const std::string key = KeyPath(root, subkey);
    if (!doc->HasKey(key)) return kErrorFileNotFound;
    values = doc->Values(key);
    return kErrorSuccess;
}

bool IsLocalComputer(std::string_view computer) {
    while (!computer.empty() && (computer.front() == '\\' || computer.front() == '/')) {
        computer.remove_prefix(1);
    }
    if (computer.empty() || computer == "." || computer == "127.0.0.1" || computer == "::1" ||
        fs::EqualsNoCase(computer, "localhost")) {
        return true;
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return false;
    const std::string_view full(host);
    const std::string_view shortName = full.substr(0, full.find('.'));
    return fs::EqualsNoCase(computer, full) || fs::EqualsNoCase(computer, shortName);
}

int32_t ConnectRegistry(std::string_view computer, HKEY root, HKEY& out) {
    out = 0;
    if (!IsLocalComputer(computer)) return kErrorBadNetPath;
    if (!RootName(root)) return kErrorInvalidHandle;
    out = root;
    return kErrorSuccess;
}

}  // namespace tw::platform::reg
