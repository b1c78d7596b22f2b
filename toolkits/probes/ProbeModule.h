// CProbeModule: one probe library loaded by absolute path (dlopen) and its entry points bound
// by export name; the library is freed when the object goes. An object belongs to the thread
// that loads it; nothing here locks.
#pragma once

#include <string>

#include "foundation/KvcString.h"

class CProbeModule {
public:
    CProbeModule() = default;
    ~CProbeModule();  // Close
    CProbeModule(const CProbeModule&) = delete;
    CProbeModule& operator=(const CProbeModule&) = delete;

    // The library file of that name beside the running program.
    static CKvcString PathBesideProgram(const char* fileName);

    // 0 when the library at path is loaded (an open one is closed first); -1 with the reason in
    // error when the path is not absolute or the file cannot be loaded.
    int Open(const char* path, CKvcString& error);
    void Close();
    bool IsOpen() const { return m_module != nullptr; }
    // The module's handle as a number, for traces; 0 when closed.
    unsigned long HandleValue() const { return reinterpret_cast<unsigned long>(m_module); }

    // Binds the export of that name to fn (null when missing or closed); true when bound.
    template <class Fn>
    bool Bind(const char* name, Fn& fn) const {
        fn = reinterpret_cast<Fn>(Symbol(name));
        return fn != nullptr;
    }

private:
    void* Symbol(const char* name) const;

    void* m_module = nullptr;
};
