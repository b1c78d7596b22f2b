/*
 * Holds one dlopen handle that Open replaces, Symbol searches and Close frees, after which
 * pointers bound from it must not be called.
 */
#include "toolkits/probes/ProbeModule.h"

#include <dlfcn.h>

#include "platform/proc/ProcessTable.h"

CProbeModule::~CProbeModule() { Close(); }

CKvcString CProbeModule::PathBesideProgram(const char* fileName) {
    return CKvcString(tw::platform::PathBesideOwnProgram(fileName != nullptr ? fileName : ""));
}

int CProbeModule::Open(const char* path, CKvcString& error) {
    // Comes before the path check, so a refused path also leaves the module closed.
    Close();
    error = "";
    const std::string file = path != nullptr ? path : "";
    if (file.empty() || file[0] != '/') {
        error.Format("The library path [%s] is not absolute", file.c_str());
        return -1;
    }
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
    m_module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_module == nullptr) {
        const char* reason = ::dlerror();
        error.Format("%s", reason != nullptr ? reason : file.c_str());
        return -1;
    }
    return 0;
}

void CProbeModule::Close() {
    if (m_module == nullptr) return;
    ::dlclose(m_module);
    m_module = nullptr;
}

void* CProbeModule::Symbol(const char* name) const {
    if (m_module == nullptr || name == nullptr) return nullptr;
    return ::dlsym(m_module, name);
}
