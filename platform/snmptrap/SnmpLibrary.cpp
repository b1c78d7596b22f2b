#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/snmptrap/SnmpHandles.h"
#include "platform/snmptrap/SnmpTrap.h"

namespace tw::platform::snmptrap {

namespace {

// The application name of a use before any InitSnmpLibrary: net-snmp's own default.
constexpr const char* kDefaultApp = "snmpapp";

struct AppName {
    std::mutex mutex;     // guards named and initApp
    std::string named;    // InitSnmpLibrary's name; empty until it was called
    std::string initApp;  // the name init_snmp was given, for snmp_shutdown
};

AppName& App() {
    // Lives to the end: the clean-up at the program's end still reads it.
    static auto* app = new AppName;
    return *app;
}

}  // namespace

void InitSnmpLibrary(const char* app) {
    AppName& name = App();
    std::lock_guard<std::mutex> guard(name.mutex);
    if (!name.named.empty()) return;
    // Here, before the program's threads start, not at the first use: changing the environment
    // is not safe while other threads read it.
    ::setenv("MIBS", "", 1);
    name.named = app != nullptr && *app != '\0' ? app : kDefaultApp;
}

bool NetSnmpApi::SetUp(std::string&) const {
    AppName& name = App();
    {
        std::lock_guard<std::mutex> guard(name.mutex);
        name.initApp = name.named.empty() ? kDefaultApp : name.named;
    }
    DsSetBoolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    DsSetBoolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    DsSetBoolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    DsSetBoolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    SetMibDirectory("");
    // initApp is not written again: the text stays for the library's life.
    InitSnmp(name.initApp.c_str());
    return true;
}

const NetSnmpApi* NetSnmp(std::string& error) {
    return dl::ProcessLibrary<NetSnmpApi>().Get(error);
}

const NetSnmpApi& Snmp() { return *dl::ProcessLibrary<NetSnmpApi>().Get(); }

void CleanUpSnmpLibrary() {
    const NetSnmpApi* api = dl::ProcessLibrary<NetSnmpApi>().IfLoaded();
    if (api == nullptr) return;
    AppName& name = App();
    std::lock_guard<std::mutex> guard(name.mutex);
    api->Shutdown(name.initApp.c_str());
}

}  // namespace tw::platform::snmptrap
