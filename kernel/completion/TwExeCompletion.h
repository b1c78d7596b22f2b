// CTwExeCompletion: the pair of global atoms through which a program tells the one that
// started it whether its start-up succeeded ("KVSOK" + program file name) or failed ("KVSERR"
// + the same), the name trimmed and upper-cased. The kernel sets one of them; the service
// deletes both before each start and polls them. The atoms are files of the run folder
// (platform/atoms), so any process may test them; an object itself is used by one thread.
#pragma once

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"

// The run lock the kernel holds for its whole life (platform/atoms/RunLock.h); the service
// finds the kernel of its own run folder by it.
inline constexpr const char* kKernelRunLockName = "kvstwkrn";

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
