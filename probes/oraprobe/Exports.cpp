// The exports of liboraprobe.so: the six entry points of the Oracle client bound by name at
// Initialise, one OCI environment, and one logon and logoff per check. One mutex guards the
// bound client; the kernel calls from one thread, so it is never contended. No exception
// crosses into the caller, which is C: a throw answers -1, and CheckDatabase's error text
// says what was thrown.
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

#include "OraProbe.h"
#include "platform/CGuard.h"
#include "platform/registry/Registry.h"
#include "probes/common/ProbeText.h"

namespace {

// The OCI values used here, as the client library defines them.
using sword = int32_t;
using ub4 = uint32_t;
using sb4 = int32_t;
constexpr ub4 kOciThreaded = 0x00000001;
constexpr ub4 kOciDefault = 0;
constexpr ub4 kHandleEnv = 1;
constexpr ub4 kHandleError = 2;
constexpr sword kOciSuccess = 0;
// A logon that comes with a warning, such as a password about to expire, still counts as a logon.
constexpr sword kOciSuccessWithInfo = 1;

using EnvCreateFn = sword (*)(void**, ub4, void*, void* (*)(void*, size_t),
                              void* (*)(void*, void*, size_t), void (*)(void*, void*), size_t,
                              void**);
using HandleAllocFn = sword (*)(const void*, void**, ub4, size_t, void**);
using Logon2Fn = sword (*)(void*, void*, void**, const unsigned char*, ub4, const unsigned char*,
                           ub4, const unsigned char*, ub4, ub4);
using LogoffFn = sword (*)(void*, void*);
using ErrorGetFn = sword (*)(void*, ub4, unsigned char*, sb4*, unsigned char*, ub4, ub4);
using HandleFreeFn = sword (*)(void*, ub4);

// The published client is either completely filled or completely null, and a non-null env is the
// sign that it is ready. The struct has no destructor and copies as plain pointers, so Unload is
// what releases the environment and the module.
struct Client {
    void* module = nullptr;
    void* env = nullptr;
    EnvCreateFn envCreate = nullptr;
    HandleAllocFn handleAlloc = nullptr;
    Logon2Fn logon2 = nullptr;
    LogoffFn logoff = nullptr;
    ErrorGetFn errorGet = nullptr;
    HandleFreeFn handleFree = nullptr;
};

std::mutex g_mutex;  // guards g_client
Client g_client;

// Fn is deduced from the field passed in, so the address takes that field's signature. The loader
// checks only the name: an alias above that differs from the client's real signature would still
// bind.
template <class Fn>
bool Bind(void* module, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(::dlsym(module, name));
    return fn != nullptr;
}

std::string ClientLibrary() {
    tw::platform::reg::Value value;
    if (tw::platform::reg::QueryValue(HKEY_LOCAL_MACHINE, ORAPROBE_REGISTRY_KEY,
                                      ORAPROBE_REGISTRY_VALUE, value) == 0) {
        std::string text = value.AsText();
        // For a text of blanks only, the search gives npos and the erase empties the text. The
        // next line then finds npos as well, and npos + 1 wraps to 0, which is a valid position in
        // an empty string. The default name is used in that case.
        text.erase(0, text.find_first_not_of(" \t"));
        text.erase(text.find_last_not_of(" \t") + 1);
        if (!text.empty()) return text;
    }
    return ORAPROBE_CLIENT_LIBRARY;
}

// The environment goes first because handleFree is code inside the module, which dlclose may
// unmap. The reset at the end leaves nothing for a second call to free.
void Unload(Client& client) {
    if (client.env != nullptr && client.handleFree != nullptr) {
        client.handleFree(client.env, kHandleEnv);
    }
    if (client.module != nullptr) ::dlclose(client.module);
    client = Client{};
}

// Masking comes before the copy into the limited buffer: in a text already cut off in the middle
// of the password, the remaining part would no longer match and would show.
void Copy(const std::string& text, const char* password, char* buffer, int32_t size) {
    probetext::CopyToBuffer(probetext::Masked(text, password), buffer, size);
}

// Bytes and Length belong together: a null text becomes an empty one of length 0. The length
// counts bytes, not characters, which differ in UTF-8.
const unsigned char* Bytes(const char* text) {
    return reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
}
ub4 Length(const char* text) { return static_cast<ub4>(text != nullptr ? std::strlen(text) : 0); }

// Answers -1 when the library cannot be opened and -2 when an entry point is missing or no
// environment is made. A repeated call finds env set and returns 0 without loading again.
int32_t InitialiseClient() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_client.env != nullptr) return 0;
    // Everything is built in a local client and copied to g_client only at the end, so a failed
    // attempt leaves the shared one null and can be repeated.
    Client client;
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a later logon, and
    // RTLD_LOCAL keeps the client's symbols from resolving those of libraries loaded later.
    client.module = ::dlopen(ClientLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (client.module == nullptr) return -1;
    // The chain stops at the first missing name and leaves the later pointers null, so none may be
    // called until bound is known to be true.
    const bool bound = Bind(client.module, "OCIEnvCreate", client.envCreate) &&
                       Bind(client.module, "OCIHandleAlloc", client.handleAlloc) &&
                       Bind(client.module, "OCILogon2", client.logon2) &&
                       Bind(client.module, "OCILogoff", client.logoff) &&
                       Bind(client.module, "OCIErrorGet", client.errorGet) &&
                       Bind(client.module, "OCIHandleFree", client.handleFree);
    if (!bound ||
        client.envCreate(&client.env, kOciThreaded, nullptr, nullptr, nullptr, nullptr, 0,
                         nullptr) != kOciSuccess ||
        client.env == nullptr) {
        // Whatever a failed create left in env is not a handle to free, so Unload gets a null one
        // and only closes the module.
        client.env = nullptr;
        Unload(client);
        return -2;
    }
    g_client = client;
    return 0;
}

int32_t LogOnAndOff(const char* service, const char* user, const char* password, char* error,
                    int32_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_client.env == nullptr) {
        Copy("Oracle client not initialised", nullptr, error, size);
        return -1;
    }
    // Each check has its own error handle, so the text read after a failure cannot come from an
    // earlier check.
    void* errorHandle = nullptr;
    if (g_client.handleAlloc(g_client.env, &errorHandle, kHandleError, 0, nullptr) != kOciSuccess ||
        errorHandle == nullptr) {
        Copy("Unable to allocate an error handle", nullptr, error, size);
        return -1;
    }
    void* service_context = nullptr;
    // The client takes user, password and then service, each with its length, whereas this
    // function receives the service first.
    const sword rc = g_client.logon2(g_client.env, errorHandle, &service_context, Bytes(user),
                                     Length(user), Bytes(password), Length(password),
                                     Bytes(service), Length(service), kOciDefault);
    int32_t result = 0;
    if (rc == kOciSuccess || rc == kOciSuccessWithInfo) {
        // The successful logon is already the answer, so the result of the logoff does not change
        // it.
        g_client.logoff(service_context, errorHandle);
    } else {
        unsigned char text[1024] = {};
        sb4 code = 0;
        // Record 1 is the first error of the failed call. The client ends its text with a line
        // break, which is removed below so that the caller gets "ORA-12541: ..." without it.
        if (g_client.errorGet(errorHandle, 1, nullptr, &code, text, sizeof(text), kHandleError) ==
            kOciSuccess) {
            std::string message = reinterpret_cast<const char*>(text);
            while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
                message.pop_back();
            }
            Copy(message, password, error, size);
        } else {
            Copy("Logon failed (" + std::to_string(rc) + ")", nullptr, error, size);
        }
        result = rc != 0 ? rc : -1;
    }
    // Both branches above still use the error handle, so it is freed only after them.
    g_client.handleFree(errorHandle, kHandleError);
    return result;
}

constexpr int32_t kErrThrown = -1;

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t Initialise(void) {
    return tw::platform::CGuard(kErrThrown, InitialiseClient, [](const char*) {});
}

extern "C" __attribute__((visibility("default"))) int32_t CheckDatabase(const char* service,
                                                                        const char* user,
                                                                        const char* password,
                                                                        char* error, int32_t size) {
    // The buffer is emptied before any work, so after a success it holds an empty text and not one
    // from an earlier call.
    Copy("", nullptr, error, size);
    return tw::platform::CGuard(
        kErrThrown, [&] { return LogOnAndOff(service, user, password, error, size); },
        [&](const char* what) { Copy(what, password, error, size); });
}

// Without a loaded client this has nothing to free and still answers 0. Afterwards env is null, so
// checks are refused until Initialise loads the client again.
extern "C" __attribute__((visibility("default"))) int32_t Shutdown(void) {
    return tw::platform::CGuard(
        kErrThrown,
        [] {
            std::lock_guard<std::mutex> lock(g_mutex);
            Unload(g_client);
            return 0;
        },
        [](const char*) {});
}
