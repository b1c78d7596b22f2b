#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/snmptrap/SnmpHandles.h"
#include "platform/snmptrap/SnmpTrap.h"

namespace tw::platform::snmptrap {

namespace {

// net-snmp is loaded by the first send, get or receiver, not by every program that links the
// SNMP layers.
constexpr const char* kNetSnmpLibrary = "libnetsnmp.so.40";
// The application name of a use before any InitSnmpLibrary: net-snmp's own default.
constexpr const char* kDefaultApp = "snmpapp";

struct SnmpLibrary {
    std::mutex appMutex;  // guards app
    std::string app;      // InitSnmpLibrary's name; empty until it was called

    std::once_flag once;
    dl::LazyLibrary<NetSnmpApi> loader{kNetSnmpLibrary};
    const NetSnmpApi* api = nullptr;  // set up; written once under once
    std::string initApp;              // the name init_snmp was given, for snmp_shutdown
};

SnmpLibrary& Library() {
    // Lives to the end: the clean-up at the program's end still reads it.
    static auto* library = new SnmpLibrary;
    return *library;
}

}  // namespace

void InitSnmpLibrary(const char* app) {
    SnmpLibrary& library = Library();
    std::lock_guard<std::mutex> guard(library.appMutex);
    if (!library.app.empty()) return;
    // Here, before the program's threads start, not at the first use: changing the environment
    // is not safe while other threads read it.
    ::setenv("MIBS", "", 1);
    library.app = app != nullptr && *app != '\0' ? app : kDefaultApp;
}

const NetSnmpApi* NetSnmp(std::string& error) {
    SnmpLibrary& library = Library();
    std::call_once(library.once, [&library] {
        const NetSnmpApi* api = library.loader.Get();
        if (api == nullptr) return;
        {
            std::lock_guard<std::mutex> guard(library.appMutex);
            library.initApp = library.app.empty() ? kDefaultApp : library.app;
        }
        api->DsSetBoolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        api->DsSetBoolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        api->DsSetBoolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        api->DsSetBoolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        api->SetMibDirectory("");
        api->InitSnmp(library.initApp.c_str());
        library.api = api;
    });
    if (library.api == nullptr) error = library.loader.Error();
    return library.api;
}

const NetSnmpApi& Snmp() { return *Library().api; }

void CleanUpSnmpLibrary() {
    SnmpLibrary& library = Library();
    if (library.api != nullptr) library.api->Shutdown(library.initApp.c_str());
}

}  // namespace tw::platform::snmptrap
