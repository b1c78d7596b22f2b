// CWThreadCheckWmiBase: the base of the check threads that query computers through the probe
// library: it owns the thread's binding of the library and its probe handle (loaded at the
// first check, kept until the thread stops; a failed load is final), logs on to one computer
// per check and off again. Everything but construction runs on the check thread.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/KvcString.h"
#include "kernel/checks/WThreadCheck.h"
#include "toolkits/probes/WmiProbe.h"

// The explanation of a library that cannot be loaded.
inline constexpr const char* kCheckWmiTextLoadFailed = "Failed to load KORVANE:WMI module";

class CWThreadCheckWmiBase : public CWThreadCheck {
public:
    CWThreadCheckWmiBase(int32_t kind, int32_t index, const char* name);
    ~CWThreadCheckWmiBase() override;

    // The library file (default: CWmiProbe::DefaultLibraryPath()); set it before the first
    // check.
    void SetWmiLibraryPath(const char* path) { m_libraryPath = path; }

    // 0 when the library is loaded (at once when it already is), -1 otherwise; a failure is
    // never tried again.
    int LoadProbe();
    // 1 when connected to computer, else 0 with the explanation in error. With credentials,
    // those stored for credentialName, the user in the DOMAIN\user form.
    int ConnectWmi(int useCredentials, const char* credentialName, const char* computer,
                   CKvcString& error);
    void DisconnectWmi();
    // Shutdown of the handle and the library freed, when loaded; never loaded again after.
    void UnloadProbe();

protected:
    int OnStart() override;
    // Unloads the library, then the base stop.
    int OnStop() override;
    void DoCheck(CTwNode& /*node*/) override {}

    CWmiProbe& Wmi() { return *m_pWmi; }

private:
    std::unique_ptr<CWmiProbe> m_pWmi;
    CKvcString m_libraryPath;
};
