/*
 * Ties one probe object to a check thread and makes each use of it depend on its load state. A
 * connection loads the library first if needed, then connects with or without a stored account and
 * turns a failure into text for the check's result. Disconnecting acts on a loaded library only,
 * and stopping the thread unloads it before the base class stops.
 */
#include "kernel/checks/WThreadCheckWmiBase.h"

#include "kernel/checks/CheckLogon.h"

CWThreadCheckWmiBase::CWThreadCheckWmiBase(int32_t kind, int32_t index, const char* name)
    : CWThreadCheck(kind, index, name),
      m_pWmi(std::make_unique<CWmiProbe>()),
      m_libraryPath(CWmiProbe::DefaultLibraryPath()) {}

CWThreadCheckWmiBase::~CWThreadCheckWmiBase() = default;

// The probe object's own state carries the outcome from check to check. Because a failed load
// returns early the next time, the trace line and error record below are not repeated for every
// check.
int CWThreadCheckWmiBase::LoadProbe() {
    if (m_pWmi->GetState() == CWmiProbe::State::Loaded) return 0;
    if (m_pWmi->GetState() == CWmiProbe::State::Failed) return -1;
    CKvcString traceFile;
    GetTraceFile(traceFile);
    CKvcString error;
    if (m_pWmi->Load(m_libraryPath.c_str(), GetName().c_str(), traceFile.c_str(), error,
                     CWmiProbe::ExportSet::Checks) != 0) {
        CKvcString text;
        text.Format("%s: %s", kCheckWmiTextLoadFailed, error.c_str());
        Trace(1, "%s\n", text.c_str());
        KvcLogError(GetName().c_str(), __LINE__, text.c_str());
        return -1;
    }
    return 0;
}

int CWThreadCheckWmiBase::ConnectWmi(int useCredentials, const char* credentialName,
                                     const char* computer, CKvcString& error) {
    error.Set("");
    if (LoadProbe() != 0) {
        error.Set(kCheckWmiTextLoadFailed);
        return 0;
    }
    int32_t result = 0;
    if (useCredentials == 0) {
        result = m_pWmi->Connect(computer, nullptr, nullptr);
    } else {
        CKvcString account;
        CKvcString password;
        // When no account can be had, no connection is tried and error is left as the lookup
        // filled it.
        if (CheckLogonAccount(m_serverCredentials, credentialName, computer, account, password,
                              error) == 0) {
            return 0;
        }
        result = m_pWmi->Connect(computer, account.c_str(), password.c_str());
        // Connect is the last user of the password, so the local text is emptied before anything
        // is traced.
        password.Set("");
    }
    Trace(1, "Connect to [%s]: %d\n", computer, result);
    if (result != 0) {
        error.Format(
            "Unable to query [%s]. Make sure that the computer switched on, that the firewall "
            "state is 'off', that credentials are valid and that WMI is running",
            computer);
        return 0;
    }
    return 1;
}

void CWThreadCheckWmiBase::DisconnectWmi() {
    if (m_pWmi->GetState() == CWmiProbe::State::Loaded) m_pWmi->Disconnect();
}

void CWThreadCheckWmiBase::UnloadProbe() { m_pWmi->Unload(); }

int CWThreadCheckWmiBase::OnStart() { return CWThreadCheck::OnStart(); }

int CWThreadCheckWmiBase::OnStop() {
    UnloadProbe();
    return CWThreadCheck::OnStop();
}
