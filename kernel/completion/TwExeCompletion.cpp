/*
 * Turns a program's file name into two atom names, one for success and one for failure, and sets,
 * deletes and tests them through the platform's atom layer. The names are fixed at construction,
 * so both programs must pass the same file name to meet on the same atoms. Apart from that, it
 * resolves the engine's root folder from the registry.
 */
#include "kernel/completion/TwExeCompletion.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "config/TwCfg.h"
#include "foundation/KvcRegistry.h"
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

std::string TwEngineLockFolder() {
    CKvcString root;
    KvcRegReadString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot, "", root, 1);
    root.Trim();
    if (root.IsEmpty()) return {};
    // realpath allocates its result with malloc, so it must go back through free, on the early
    // return as well.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(root.c_str(), nullptr),
                                                           &std::free);
    struct stat st {};
    if (!real || ::stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return real.get();
}

CTwExeCompletion::CTwExeCompletion(const char* programFileName, const char* objectName)
    : CKvcBase(objectName),
      m_okAtom(AtomName("KVSOK", programFileName)),
      m_errAtom(AtomName("KVSERR", programFileName)) {}

CTwExeCompletion::~CTwExeCompletion() = default;

int CTwExeCompletion::AddOkAtom() const { return tw::platform::AddAtom(m_okAtom.str()); }

int CTwExeCompletion::AddErrAtom() const { return tw::platform::AddAtom(m_errAtom.str()); }

int CTwExeCompletion::DeleteAtoms() const {
    const int ok = tw::platform::DeleteAtom(m_okAtom.str());
    // Runs even if the first deletion failed, so that one error does not leave the other atom set.
    const int err = tw::platform::DeleteAtom(m_errAtom.str());
    return ok != 0 ? ok : err;
}

int CTwExeCompletion::IsOkAtomSet() const { return tw::platform::FindAtom(m_okAtom.str()) ? 1 : 0; }

int CTwExeCompletion::IsErrAtomSet() const {
    return tw::platform::FindAtom(m_errAtom.str()) ? 1 : 0;
}
