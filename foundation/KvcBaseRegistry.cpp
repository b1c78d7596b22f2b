#include "foundation/KvcBase.h"
#include "foundation/KvcPath.h"
#include "foundation/KvcRegistry.h"

void CKvcBase::ReadTraceFileFromRegistry(HKEY root, const char* subkey, const char* valueName) {
    KvcRegEnsureKey(root, subkey, 1);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CKvcString stored;
    KvcRegReadString(root, subkey, valueName, "", stored, 1);
    stored.Trim();
    // An administrator may give the path in its Windows form; the registry keeps it as given.
    CKvcString local;
    m_traceFile = stored.IsEmpty() ? stored : KvcToLocalPath(stored.c_str(), nullptr, local);
    KvcRegWriteString(root, subkey, valueName, stored.c_str(), 1);
}
