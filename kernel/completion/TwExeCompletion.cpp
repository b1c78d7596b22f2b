#include "kernel/completion/TwExeCompletion.h"

#include "platform/atoms/Atoms.h"

namespace {

CKvcString AtomName(const char* prefix, const char* programFileName) {
    CKvcString program(programFileName != nullptr ? programFileName : "");
    program.Trim();
    program.MakeUpper();
    CKvcString name(prefix);
    name.Append(program);
    return name;
}

}  // namespace

CTwExeCompletion::CTwExeCompletion(const char* programFileName, const char* objectName)
    : CKvcBase(objectName),
      m_okAtom(AtomName("KVSOK", programFileName)),
      m_errAtom(AtomName("KVSERR", programFileName)) {}

CTwExeCompletion::~CTwExeCompletion() = default;

int CTwExeCompletion::AddOkAtom() const { return tw::platform::AddAtom(m_okAtom.str()); }

int CTwExeCompletion::AddErrAtom() const { return tw::platform::AddAtom(m_errAtom.str()); }

int CTwExeCompletion::DeleteAtoms() const {
    const int ok = tw::platform::DeleteAtom(m_okAtom.str());
    const int err = tw::platform::DeleteAtom(m_errAtom.str());
    return ok != 0 ? ok : err;
}

int CTwExeCompletion::IsOkAtomSet() const { return tw::platform::FindAtom(m_okAtom.str()) ? 1 : 0; }

int CTwExeCompletion::IsErrAtomSet() const {
    return tw::platform::FindAtom(m_errAtom.str()) ? 1 : 0;
}
