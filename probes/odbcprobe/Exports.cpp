// The exports of libodbcprobe.so over unixODBC: a table of probe handles, each with its own
// environment, guarded by one mutex that is never held across a driver call. No exception
// crosses into the caller, which is C: a throw answers the export's error value, and
// ODBCCheckDatabase's error text says what was thrown.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "OdbcProbe.h"
#include "platform/CGuard.h"
#include "probes/common/ProbeText.h"

namespace {

constexpr int32_t kErrHandle = -1;
constexpr int32_t kErrConnect = -2;

// unixODBC sets process-wide state up while it makes or frees an environment handle, without
// a lock of its own: those two calls are made one at a time.
std::mutex& EnvironmentMutex() {
    static std::mutex mutex;
    return mutex;
}

struct Environment {
    SQLHENV env = SQL_NULL_HENV;
    ~Environment() {
        if (env == SQL_NULL_HENV) return;
        std::lock_guard<std::mutex> lock(EnvironmentMutex());
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

// The probe handles. Made on first use rather than at load time: several threads may load the
// library at once, and a function's static is initialised once, visibly to all of them.
struct Handles {
    std::mutex mutex;  // guards map and next
    std::map<int32_t, std::shared_ptr<Environment>> map;
    int32_t next = 1;
};

Handles& TheHandles() {
    static Handles handles;
    return handles;
}

std::shared_ptr<Environment> Find(int32_t handle) {
    Handles& handles = TheHandles();
    std::lock_guard<std::mutex> lock(handles.mutex);
    auto it = handles.map.find(handle);
    return it != handles.map.end() ? it->second : nullptr;
}

// Every diagnostic record of the handle as "[state] text", separated by "; ".
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string out;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[8] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc =
            SQLGetDiagRec(type, handle, record, state, &native, message, sizeof(message), &length);
        if (!SQL_SUCCEEDED(rc)) break;
        if (!out.empty()) out += "; ";
        out += "[";
        out += reinterpret_cast<const char*>(state);
        out += "] ";
        out += reinterpret_cast<const char*>(message);
    }
    return out;
}

SQLCHAR* Text(const char* value) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(value != nullptr ? value : ""));
}

int32_t Initialize(int32_t* handle) {
    if (handle == nullptr) return kErrHandle;
    *handle = 0;
    auto environment = std::make_shared<Environment>();
    {
        std::lock_guard<std::mutex> lock(EnvironmentMutex());
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment->env)) ||
            !SQL_SUCCEEDED(SQLSetEnvAttr(environment->env, SQL_ATTR_ODBC_VERSION,
                                         reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
            // Freed here, under the lock: the destructor would take it again.
            if (environment->env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, environment->env);
            environment->env = SQL_NULL_HENV;
            return kErrHandle;
        }
    }
    Handles& handles = TheHandles();
    std::lock_guard<std::mutex> lock(handles.mutex);
    *handle = handles.next++;
    handles.map.emplace(*handle, std::move(environment));
    return 0;
}

int32_t CheckDatabase(int32_t handle, const char* dataSource, const char* user,
                      const char* password, char* error, int32_t size) {
    const std::shared_ptr<Environment> environment = Find(handle);
    if (!environment) {
        probetext::CopyToBuffer("Unknown probe handle", error, size);
        return kErrHandle;
    }
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment->env, &dbc))) {
        std::string text = Diagnostics(SQL_HANDLE_ENV, environment->env);
        probetext::CopyToBuffer(text.empty() ? "Unable to allocate a connection" : text, error,
                                size);
        return kErrConnect;
    }
    const auto timeout =
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(ODBCPROBE_TIMEOUT_SECONDS));
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, timeout, 0);
    SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT, timeout, 0);
    const SQLRETURN rc =
        SQLConnect(dbc, Text(dataSource), SQL_NTS, Text(user), SQL_NTS, Text(password), SQL_NTS);
    int32_t result = 0;
    if (SQL_SUCCEEDED(rc)) {
        SQLDisconnect(dbc);
    } else {
        const std::string text = probetext::Masked(Diagnostics(SQL_HANDLE_DBC, dbc), password);
        probetext::CopyToBuffer(text.empty() ? "Unable to connect" : text, error, size);
        result = kErrConnect;
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return result;
}

int32_t Shutdown(int32_t handle) {
    std::shared_ptr<Environment> environment;
    {
        Handles& handles = TheHandles();
        std::lock_guard<std::mutex> lock(handles.mutex);
        auto it = handles.map.find(handle);
        if (it == handles.map.end()) return kErrHandle;
        environment = std::move(it->second);
        handles.map.erase(it);
    }
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t ODBCInitialize(int32_t threadIndex,
                                                                         int32_t* handle) {
    static_cast<void>(threadIndex);
    return tw::platform::CGuard(
        kErrHandle, [&] { return Initialize(handle); },
        [&](const char*) {
            if (handle != nullptr) *handle = 0;
        });
}

extern "C" __attribute__((visibility("default"))) int32_t ODBCCheckDatabase(
    int32_t handle, const char* dataSource, const char* user, const char* password, char* error,
    int32_t size) {
    probetext::CopyToBuffer("", error, size);
    return tw::platform::CGuard(
        kErrConnect, [&] { return CheckDatabase(handle, dataSource, user, password, error, size); },
        [&](const char* what) {
            probetext::CopyToBuffer(probetext::Masked(what, password), error, size);
        });
}

extern "C" __attribute__((visibility("default"))) int32_t ODBCShutdown(int32_t handle) {
    return tw::platform::CGuard(
        kErrHandle, [&] { return Shutdown(handle); }, [](const char*) {});
}
