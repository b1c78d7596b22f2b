#include "platform/smbclient/SmbClient.h"

#include <fcntl.h>
#include <libsmbclient.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/dl/LazyLibrary.h"

namespace tw::platform::smbclient {

namespace {

// libsmbclient and the many Samba libraries it needs are loaded by the first session that
// opens, not by every program that links this layer.
struct SmbApi : dl::SymbolTable {
    static constexpr const char* kSoname = "libsmbclient.so.0";
    // Each entry registers itself with the table under the symbol's name. decltype takes only the
    // type from the header, so nothing here makes the program need the library at link time; name
    // and type must be kept in step.
    dl::Entry<decltype(&smbc_new_context)> NewContext{this, "smbc_new_context"};
    dl::Entry<decltype(&smbc_init_context)> InitContext{this, "smbc_init_context"};
    dl::Entry<decltype(&smbc_free_context)> FreeContext{this, "smbc_free_context"};
    dl::Entry<decltype(&smbc_setDebug)> SetDebug{this, "smbc_setDebug"};
    dl::Entry<decltype(&smbc_setOptionDebugToStderr)> SetOptionDebugToStderr{
        this, "smbc_setOptionDebugToStderr"};
    dl::Entry<decltype(&smbc_setOptionNoAutoAnonymousLogin)> SetOptionNoAutoAnonymousLogin{
        this, "smbc_setOptionNoAutoAnonymousLogin"};
    dl::Entry<decltype(&smbc_setOptionUseKerberos)> SetOptionUseKerberos{
        this, "smbc_setOptionUseKerberos"};
    dl::Entry<decltype(&smbc_setOptionFallbackAfterKerberos)> SetOptionFallbackAfterKerberos{
        this, "smbc_setOptionFallbackAfterKerberos"};
    dl::Entry<decltype(&smbc_setOptionUseCCache)> SetOptionUseCCache{this,
                                                                     "smbc_setOptionUseCCache"};
    dl::Entry<decltype(&smbc_setOptionUserData)> SetOptionUserData{this, "smbc_setOptionUserData"};
    dl::Entry<decltype(&smbc_getOptionUserData)> GetOptionUserData{this, "smbc_getOptionUserData"};
    dl::Entry<decltype(&smbc_setFunctionAuthDataWithContext)> SetFunctionAuthDataWithContext{
        this, "smbc_setFunctionAuthDataWithContext"};
    dl::Entry<decltype(&smbc_setPort)> SetPort{this, "smbc_setPort"};
    dl::Entry<decltype(&smbc_setTimeout)> SetTimeout{this, "smbc_setTimeout"};
    // The GetFunction entries do not perform an operation: they return the function pointer stored
    // in a context, which is then called with that same context, as in
    // GetFunctionStat(context)(context, url, &info).
    dl::Entry<decltype(&smbc_getFunctionPurgeCachedServers)> GetFunctionPurgeCachedServers{
        this, "smbc_getFunctionPurgeCachedServers"};
    dl::Entry<decltype(&smbc_getFunctionOpendir)> GetFunctionOpendir{this,
                                                                     "smbc_getFunctionOpendir"};
    dl::Entry<decltype(&smbc_getFunctionClosedir)> GetFunctionClosedir{this,
                                                                       "smbc_getFunctionClosedir"};
    dl::Entry<decltype(&smbc_getFunctionReaddirPlus)> GetFunctionReaddirPlus{
        this, "smbc_getFunctionReaddirPlus"};
    dl::Entry<decltype(&smbc_getFunctionStat)> GetFunctionStat{this, "smbc_getFunctionStat"};
    dl::Entry<decltype(&smbc_getFunctionStatVFS)> GetFunctionStatVFS{this,
                                                                     "smbc_getFunctionStatVFS"};
    dl::Entry<decltype(&smbc_getFunctionOpen)> GetFunctionOpen{this, "smbc_getFunctionOpen"};
    dl::Entry<decltype(&smbc_getFunctionRead)> GetFunctionRead{this, "smbc_getFunctionRead"};
    dl::Entry<decltype(&smbc_getFunctionClose)> GetFunctionClose{this, "smbc_getFunctionClose"};
};

// The overwrite has to come before clear(), which sets the size to 0 and would leave nothing to
// overwrite. explicit_bzero is used because a plain memset before a clear may be optimised away.
void Wipe(std::string& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// The host goes into the URL unencoded, so characters with a meaning there, such as '/', '@', ':'
// and '%', must be kept out. "host:445" is therefore refused, and so is a literal IPv6 address;
// the port travels separately.
bool ValidHost(const std::string& host) {
    if (host.empty() || host.size() > 255) return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// A share name or path component as URL text: libsmbclient decodes "%xx" in every part.
void AppendEncoded(std::string& url, const std::string& text, bool keepSlash) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        // As a signed char, a byte from 0x80 up would be negative and index kHex out of range; as
        // unsigned, 0xC3 gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '~' ||
                           c == '$' || (keepSlash && c == '/');
        if (plain) {
            url += ch;
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
}

// Errors that say the computer was not reached or the connection broke, as opposed to a request
// the server answered with a refusal.
bool IsConnectionError(int error) {
    switch (error) {
        case ECONNREFUSED:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN:
        case EPIPE:
            return true;
        default:
            return false;
    }
}

// For requests on an open session. Open has its own mapping, since there EACCES means a refused
// log-on and ENOENT an unknown computer. An errno of 0, left when a call fails without setting it,
// ends as Failed.
SmbStatus RequestStatus(int error) {
    if (IsConnectionError(error)) return SmbStatus::Unreachable;
    switch (error) {
        case EACCES:
        case EPERM:
            return SmbStatus::AccessDenied;
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
            return SmbStatus::NotFound;
        default:
            return SmbStatus::Failed;
    }
}

// Samba's debug layer keeps one log-file name per new context that nothing frees (the
// sanitizer's leak report of "debug_set_logfile"), so closed contexts are kept for reuse
// instead of freed: the loss stays bounded by the most sessions open at once. The mutex also keeps
// two threads from racing through libsmbclient's module set-up, which reads the client
// configuration once per process.
constexpr size_t kIdleContexts = 8;

struct ContextPool {
    std::mutex mutex;  // guards idle, and serialises context creation
    // Initialised contexts whose connections were purged and whose user data is null. They keep
    // their options, and also the port and time limit of their last session.
    std::vector<SMBCCTX*> idle;
};

ContextPool& Pool() {
    static ContextPool* pool = new ContextPool;  // lives to the end: contexts outlive statics
    return *pool;
}

// Gives a context ready for use, or null when one cannot be created or initialised. The options
// below are set only on a new context because they stay with it through the pool; whatever differs
// between sessions is set by Open.
SMBCCTX* TakeContext(const SmbApi& api) {
    ContextPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    if (!pool.idle.empty()) {
        SMBCCTX* context = pool.idle.back();
        pool.idle.pop_back();
        return context;
    }
    SMBCCTX* context = api.NewContext();
    if (context == nullptr) return nullptr;
    api.SetDebug(context, 0);
    api.SetOptionDebugToStderr(context, 1);
    // A refused account must stay refused, not turn into a guest or anonymous log-on.
    api.SetOptionNoAutoAnonymousLogin(context, 1);
    // Kerberos and its credential cache are switched off, so the log-on uses the account that Auth
    // supplies and not a ticket of the user running the process.
    api.SetOptionUseKerberos(context, 0);
    api.SetOptionFallbackAfterKerberos(context, 1);
    api.SetOptionUseCCache(context, 0);
    // A failed initialisation does not release the context, so it is freed here and never reaches
    // the pool.
    if (api.InitContext(context) == nullptr) {
        api.FreeContext(context, 1);
        return nullptr;
    }
    return context;
}

// Logs off and closes every connection of the context, then keeps or frees it.
void GiveBackContext(const SmbApi& api, SMBCCTX* context) {
    // Done before the mutex is taken, so a slow log-off does not hold up other sessions that open
    // or close.
    api.GetFunctionPurgeCachedServers(context)(context);
    // The user data points to a State that may be about to be destroyed. It must be cleared before
    // the context enters the pool, where another thread can take it at once.
    api.SetOptionUserData(context, nullptr);
    ContextPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.mutex);
    // With eight contexts idle, a ninth one given back is freed.
    if (pool.idle.size() < kIdleContexts) {
        pool.idle.push_back(context);
        return;
    }
    api.FreeContext(context, 1);
}

}  // namespace

// The switch has no default, which lets the compiler warn when a new status gets no text here.
const char* SmbStatusText(SmbStatus status) {
    switch (status) {
        case SmbStatus::Ok:
            return "ok";
        case SmbStatus::LogonRefused:
            return "log-on refused";
        case SmbStatus::Unreachable:
            return "unreachable";
        case SmbStatus::NotFound:
            return "not found";
        case SmbStatus::AccessDenied:
            return "access denied";
        case SmbStatus::Failed:
            break;
    }
    return "failed";
}

// Auth receives the address of this object through the context, so it must not move while a
// session is open; the session keeps it on the heap for its whole life.
struct SmbSession::State {
    // Must be set whenever Context is, since Close needs it to give the context back.
    const SmbApi* Api = nullptr;  // the client library's, once a session opened
    SMBCCTX* Context = nullptr;
    std::string Host;
    SmbAccount Account;
    std::string Error;

    ~State() { Close(); }

    // May be called repeatedly and on a session that never opened. The context goes back first,
    // while the account is still intact, and then the password is wiped. Error is left alone, so
    // that the reason for a failed Open outlives the Close.
    void Close() {
        if (Context != nullptr) {
            GiveBackContext(*Api, Context);
            Context = nullptr;
        }
        Wipe(Account.Password);
        Account.User.clear();
        Account.Domain.clear();
    }

    std::string Url(const std::string& share, const std::string& path) const {
        std::string url = "smb://" + Host + "/";
        AppendEncoded(url, share, false);
        std::string rest = path;
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        if (!rest.empty()) {
            url += '/';
            AppendEncoded(url, rest, true);
        }
        return url;
    }

    // Called by libsmbclient during a connection attempt. Server and share are ignored because one
    // session has one account for the whole computer. It reads the account in place, so the
    // account must stay in State as long as the context is in use.
    static void Auth(SMBCCTX* context, const char* /*server*/, const char* /*share*/,
                     char* workgroup, int workgroupLength, char* user, int userLength,
                     char* password, int passwordLength) {
        // A static callback has no State to take Api from, so the table comes from the
        // process-wide library, which Open has loaded before any context can call here.
        const auto* self = static_cast<const State*>(
            dl::ProcessLibrary<SmbApi>().Get()->GetOptionUserData(context));
        // snprintf cuts text that is too long and still terminates it. The "%s" matters: a '%' in
        // a password would otherwise be read as a format.
        auto put = [](char* to, int length, const std::string& text) {
            if (to == nullptr || length <= 0) return;
            std::snprintf(to, static_cast<size_t>(length), "%s", text.c_str());
        };
        // An empty Domain or User is written too, replacing whatever the buffer held with an empty
        // string.
        put(workgroup, workgroupLength, self->Account.Domain);
        put(user, userLength, self->Account.User);
        put(password, passwordLength, self->Account.Password);
    }
};

SmbSession::SmbSession() : m_state(std::make_unique<State>()) {}
// Defined here, where State is complete, as unique_ptr needs to delete it; State's destructor then
// closes the session.
SmbSession::~SmbSession() = default;

bool SmbSession::IsOpen() const { return m_state->Context != nullptr; }

const std::string& SmbSession::Error() const { return m_state->Error; }

void SmbSession::Close() { m_state->Close(); }

// Each failure after the account has been stored goes through Close, so a session that is not open
// keeps neither context nor password. A second Open on an open session drops the first one.
SmbStatus SmbSession::Open(const SmbEndpoint& endpoint, const SmbAccount& account) {
    Close();
    State& s = *m_state;
    s.Error.clear();
    // Checked before the library is loaded, so a bad name costs nothing and leaves Error empty.
    // The port range also guarantees that the cast to uint16_t below loses nothing.
    if (!ValidHost(endpoint.Host) || endpoint.Port <= 0 || endpoint.Port > 65535)
        return SmbStatus::Failed;
    s.Api = dl::ProcessLibrary<SmbApi>().Get(s.Error);
    if (s.Api == nullptr) return SmbStatus::Failed;
    const SmbApi& api = *s.Api;
    s.Host = endpoint.Host;
    s.Account = account;
    s.Context = TakeContext(api);
    if (s.Context == nullptr) {
        Close();
        return SmbStatus::Failed;
    }
    // Must come before the first request, because the log-on it causes runs Auth, which reads this
    // pointer.
    api.SetOptionUserData(s.Context, &s);
    api.SetFunctionAuthDataWithContext(s.Context, &State::Auth);
    // Port and time limit are set on every Open, since a context from the pool still has those of
    // its last session.
    api.SetPort(s.Context, static_cast<uint16_t>(endpoint.Port));
    api.SetTimeout(s.Context, endpoint.TimeoutMs > 0 ? endpoint.TimeoutMs : 30000);
    // Listing the computer's shares is a log-on to its IPC$ share and a call over it.
    errno = 0;
    const std::string url = "smb://" + s.Host + "/";
    SMBCFILE* dir = api.GetFunctionOpendir(s.Context)(s.Context, url.c_str());
    if (dir != nullptr) {
        api.GetFunctionClosedir(s.Context)(s.Context, dir);
        return SmbStatus::Ok;
    }
    // Saved before Close, whose library calls may change errno.
    const int error = errno;
    Close();
    if (error == EACCES || error == EPERM) return SmbStatus::LogonRefused;
    // No answer, or a name that resolves to no computer.
    if (IsConnectionError(error) || error == ENOENT || error == ENODEV)
        return SmbStatus::Unreachable;
    return SmbStatus::Failed;
}

// The result is reset first, so a failed call leaves an empty entry and not the values of an
// earlier one. An empty share is refused because its URL would not name a path on a share.
SmbStatus SmbSession::Stat(const std::string& share, const std::string& path, SmbEntry& out) {
    out = SmbEntry();
    if (!IsOpen() || share.empty()) return SmbStatus::Failed;
    SMBCCTX* context = m_state->Context;
    struct stat info {};
    errno = 0;
    if (m_state->Api->GetFunctionStat(context)(context, m_state->Url(share, path).c_str(), &info) !=
        0)
        return RequestStatus(errno);
    out.Directory = S_ISDIR(info.st_mode);
    out.Size = out.Directory ? 0 : static_cast<uint64_t>(info.st_size);
    out.Mtime = static_cast<int64_t>(info.st_mtime);
    return SmbStatus::Ok;
}

// All or nothing: an error in the middle of the listing empties the result.
SmbStatus SmbSession::List(const std::string& share, const std::string& path,
                           std::vector<SmbEntry>& out) {
    out.clear();
    if (!IsOpen() || share.empty()) return SmbStatus::Failed;
    SMBCCTX* context = m_state->Context;
    errno = 0;
    const SmbApi& api = *m_state->Api;
    SMBCFILE* dir = api.GetFunctionOpendir(context)(context, m_state->Url(share, path).c_str());
    if (dir == nullptr) return RequestStatus(errno);
    // readdirplus gives each entry's attributes with the listing itself: no request per entry.
    const auto readdirplus = api.GetFunctionReaddirPlus(context);
    SmbStatus status = SmbStatus::Ok;
    for (;;) {
        // A null entry means either the end or an error, and only errno tells them apart. It is
        // reset on each pass so that a leftover value cannot turn the end into a failure; 0 and
        // ENOENT count as the end.
        errno = 0;
        const struct libsmb_file_info* info = readdirplus(context, dir);
        if (info == nullptr) {
            if (errno != 0 && errno != ENOENT) status = RequestStatus(errno);
            break;
        }
        const std::string name = info->name != nullptr ? info->name : "";
        if (name.empty() || name == "." || name == "..") continue;
        SmbEntry entry;
        entry.Name = name;
        entry.Directory = (info->attrs & 0x10) != 0;  // FILE_ATTRIBUTE_DIRECTORY
        entry.Size = entry.Directory ? 0 : info->size;
        entry.Mtime = static_cast<int64_t>(info->mtime_ts.tv_sec);
        out.push_back(std::move(entry));
    }
    api.GetFunctionClosedir(context)(context, dir);
    if (status != SmbStatus::Ok) out.clear();
    return status;
}

// On an error after some blocks, the sink has already received the first part of the file, so only
// Ok tells the caller that what it holds was not cut off by a failure.
SmbStatus SmbSession::Read(const std::string& share, const std::string& path,
                           const std::function<bool(const char* data, size_t size)>& sink) {
    if (!IsOpen() || share.empty()) return SmbStatus::Failed;
    SMBCCTX* context = m_state->Context;
    errno = 0;
    const SmbApi& api = *m_state->Api;
    SMBCFILE* file =
        api.GetFunctionOpen(context)(context, m_state->Url(share, path).c_str(), O_RDONLY, 0);
    if (file == nullptr) return RequestStatus(errno);
    const auto read = api.GetFunctionRead(context);
    std::vector<char> block(64 * 1024);
    SmbStatus status = SmbStatus::Ok;
    for (;;) {
        errno = 0;
        // A read may return less than the block holds; only 0 is the end. With full blocks, a file
        // of 150000 bytes reaches the sink as 65536, 65536 and 18928.
        const ssize_t got = read(context, file, block.data(), block.size());
        if (got < 0) {
            status = RequestStatus(errno);
            break;
        }
        // The end is tested before the sink is called, so the sink never gets an empty block.
        if (got == 0 || !sink(block.data(), static_cast<size_t>(got))) break;
    }
    api.GetFunctionClose(context)(context, file);
    return status;
}

SmbStatus SmbSession::Space(const std::string& share, const std::string& path, SmbSpace& out) {
    out = SmbSpace();
    if (!IsOpen() || share.empty()) return SmbStatus::Failed;
    SMBCCTX* context = m_state->Context;
    // A modifiable copy, because libsmbclient's statvfs function takes a char* path.
    std::string url = m_state->Url(share, path);
    struct statvfs info {};
    errno = 0;
    if (m_state->Api->GetFunctionStatVFS(context)(context, url.data(), &info) != 0)
        return RequestStatus(errno);
    // libsmbclient gives the sector size as f_bsize and the sectors per allocation unit as
    // f_frsize; the counts are in allocation units.
    const uint64_t unit = static_cast<uint64_t>(info.f_bsize) *
                          static_cast<uint64_t>(info.f_frsize == 0 ? 1 : info.f_frsize);
    // With f_bsize 512 and f_frsize 8 the unit is 4096 bytes, so 1000000 blocks are 4096000000
    // bytes. A zero f_frsize counts as one sector per unit.
    out.TotalBytes = static_cast<uint64_t>(info.f_blocks) * unit;
    // f_bavail and not f_bfree: the blocks open to the account, without those reserved.
    out.FreeBytes = static_cast<uint64_t>(info.f_bavail) * unit;
    return SmbStatus::Ok;
}

}  // namespace tw::platform::smbclient
