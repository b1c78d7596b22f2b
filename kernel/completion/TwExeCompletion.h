// CTwExeCompletion: the pair of global atoms through which a program tells the one that
// started it whether its start-up succeeded ("KVSOK" + program file name) or failed ("KVSERR"
// + the same), the name trimmed and upper-cased. The kernel sets one of them; the service
// deletes both before each start and polls them. The atoms are files of the run folder
// (platform/atoms), so any process may test them; an object itself is used by one thread.
#pragma once

#include <string>

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"

// The locks the kernel and the supervisor hold for their whole life (platform/atoms/RunLock.h):
// one in the engine's root folder, so that one root has one kernel and one supervisor whatever
// run folder each is given, and one in the run folder, whose atoms and stop socket they own.
// The supervisor finds the kernel of its own root by the root's kernel lock.
inline constexpr const char* kKernelRunLockName = "kvstwkrn";
inline constexpr const char* kServiceRunLockName = "kvstwsvc";

// The engine's root folder as the registry names it (Engine0Root), resolved to its canonical
// path without a trailing slash; empty when the value is empty or names no folder (the
// kernel's start-up then fails with its own reason). Reads the registry at each call.
std::string TwEngineLockFolder();

class CTwExeCompletion : public CKvcBase {
public:
    // programFileName: "kvstwkrn.exe" for the kernel.
    CTwExeCompletion(const char* programFileName, const char* objectName);
    ~CTwExeCompletion() override;

    const CKvcString& GetOkAtomName() const { return m_okAtom; }
    const CKvcString& GetErrAtomName() const { return m_errAtom; }

    // 0, or the errno value of the atom layer (EINVAL for a name no atom can carry).
    int AddOkAtom() const;
    int AddErrAtom() const;
    // Deletes both atoms; 0 when neither is set afterwards, else the first errno value.
    int DeleteAtoms() const;
    // 1 when set, else 0.
    int IsOkAtomSet() const;
    int IsErrAtomSet() const;

private:
    CKvcString m_okAtom;
    CKvcString m_errAtom;
};
