#include "toolkits/probes/WmiProbe.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "platform/proc/ProcessTable.h"

namespace {

template <class Fn>
bool Bind(void* module, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(::dlsym(module, name));
    return fn != nullptr;
}

int32_t VisitService(void* context, const char* name, const char* description) {
    const auto& visit = *static_cast<const std::function<void(const char*, const char*)>*>(context);
    visit(name != nullptr ? name : "", description != nullptr ? description : "");
    return 0;
}

}  // namespace

CWmiProbe::~CWmiProbe() { Unload(); }

CKvcString CWmiProbe::DefaultLibraryPath() {
    return CKvcString(tw::platform::PathBesideOwnProgram(KVSTWWMI_FILE_NAME));
}

int CWmiProbe::Load(const char* libraryPath, const char* threadName, const char* traceFile,
                    CKvcString& error) {
    error = "";
    if (m_state == State::Loaded) return 0;
    if (m_state == State::Failed) {
        error = "The library failed to load before";
        return -1;
    }
    m_state = State::Failed;
    const std::string path = libraryPath != nullptr ? libraryPath : "";
    if (path.empty() || path[0] != '/') {
        error.Format("The library path [%s] is not absolute", path.c_str());
        return -1;
    }
    m_module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_module == nullptr) {
        const char* reason = ::dlerror();
        error.Format("%s", reason != nullptr ? reason : path.c_str());
        return -1;
    }
    const bool bound =
        Bind(m_module, "Initialize", m_initialize) && Bind(m_module, "Shutdown", m_shutdown) &&
        Bind(m_module, "Connect", m_connect) && Bind(m_module, "Disconnect", m_disconnect) &&
        Bind(m_module, "RestartService", m_restartService) &&
        Bind(m_module, "RebootComputer", m_rebootComputer);
    Bind(m_module, "EnumServices", m_enumServices);
    int32_t result = -1;
    if (!bound) {
        error.Format("[%s] lacks an entry point", path.c_str());
    } else if ((result = m_initialize(threadName, traceFile, &m_handle)) != 0) {
        error.Format("[%s] Initialize failed (%d)", path.c_str(), result);
    }
    if (!bound || result != 0) {
        ::dlclose(m_module);
        m_module = nullptr;
        m_handle = 0;
        return -1;
    }
    m_state = State::Loaded;
    return 0;
}

void CWmiProbe::Unload() {
    if (m_state != State::Loaded) return;
    m_shutdown(m_handle);
    m_handle = 0;
    ::dlclose(m_module);
    m_module = nullptr;
    m_state = State::Failed;
}

int32_t CWmiProbe::Connect(const char* computer, const char* account, const char* password) {
    if (m_state != State::Loaded) return -1;
    const bool noAccount = account == nullptr || *account == '\0';
    return m_connect(m_handle, computer, noAccount ? nullptr : account,
                     noAccount ? nullptr : password);
}

int32_t CWmiProbe::Disconnect() { return m_state == State::Loaded ? m_disconnect(m_handle) : -1; }

int32_t CWmiProbe::RestartService(const char* service) {
    return m_state == State::Loaded ? m_restartService(m_handle, service) : -1;
}

int32_t CWmiProbe::RebootComputer() {
    return m_state == State::Loaded ? m_rebootComputer(m_handle) : -1;
}

int32_t CWmiProbe::EnumServices(
    const std::function<void(const char* name, const char* description)>& visit) {
    if (m_state != State::Loaded || m_enumServices == nullptr) return -1;
    return m_enumServices(m_handle, &VisitService,
                          const_cast<std::function<void(const char*, const char*)>*>(&visit));
}
