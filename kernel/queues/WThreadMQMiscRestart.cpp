// The miscellaneous actions queue: service restarts ("RSTRT") and reboots ("RBT") through the
// service control library, which the thread loads on the first such request and keeps until
// it stops; a failed load is final for the thread's life.
#include <algorithm>
#include <string>
#include <vector>

#include "foundation/KvcBase.h"
#include "kernel/queues/WThreadMQMisc.h"
#include "probes/kvstwwmi/KvsTwWmi.h"

namespace {

constexpr const char* kSourceStem = kMQMiscInfo.SourceStem;

// The entries of a ";"-separated list, each trimmed, empty ones skipped.
std::vector<CKvcString> SplitServiceList(const CKvcString& list) {
    // "a; b;" gives "a" and "b": the piece after the last semicolon is empty and is skipped. The
    // min is essential, because find returns npos when no semicolon is left, and npos + 1 would
    // wrap to 0 and start the walk again.
    std::vector<CKvcString> entries;
    const std::string& text = list.str();
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find(';', start), text.size());
        CKvcString entry(text.substr(start, end - start));
        entry.Trim();
        if (!entry.IsEmpty()) entries.push_back(entry);
        start = end + 1;
    }
    return entries;
}

}  // namespace

int32_t CWThreadMQMisc::ConnectWmi(const CKvcString& computer, const CKvcString& account,
                                   const CKvcString& scrambledPassword) {
    // Only the NotLoaded state leads to a load, so the error is logged when the load is tried and
    // not again for each request.
    if (m_pWmi->GetState() == CWmiProbe::State::NotLoaded) {
        CKvcString traceFile;
        GetTraceFile(traceFile);
        CKvcString error;
        if (m_pWmi->Load(m_wmiLibraryPath.c_str(), GetName().c_str(), traceFile.c_str(), error) !=
            0) {
            CKvcString text;
            text.Format("Service control library not loaded: %s", error.c_str());
            Trace(1, "%s\n", text.c_str());
            KvcLogError(kSourceStem, __LINE__, text.c_str());
        }
    }
    // Covers a load that failed just now as well as one that failed earlier. The callers test only
    // for a result other than 0, so a missing library is answered with the same "unable to access"
    // text as a refused connection.
    if (m_pWmi->GetState() != CWmiProbe::State::Loaded) return -1;
    CKvcString password(scrambledPassword);
    password.Unscramble();
    const int32_t result = m_pWmi->Connect(computer.c_str(), account.c_str(), password.c_str());
    // The trace names computer and account but leaves out the password.
    Trace(1, "Connect to [%s] as [%s]: %d\n", computer.c_str(), account.c_str(), result);
    return result;
}

void CWThreadMQMisc::UnloadWmi() { m_pWmi->Unload(); }

void CWThreadMQMisc::HandleRestartRequest(const CKvcString& path) {
    CTwRestartServiceNotificationRequest request;
    CTwNotificationResponse response;
    const ClaimScope scope(*this);
    if (!OpenAction(request, path, response)) return;

    // Stays null as long as everything succeeds; the response's code and text are both derived
    // from it at the end.
    const char* error = nullptr;
    if (ConnectWmi(request.Computer, request.Account, request.Password) != 0) {
        error = kMQMiscRestartNoAccess;
    } else {
        // The first failure ends the walk: the services after it may depend on it.
        for (const CKvcString& entry : SplitServiceList(request.ServiceList)) {
            CKvcString key;
            // Runs after ConnectWmi because the name cache lists the services of the connected
            // computer. If no key is found, the entry is used as it stands, which also lets a
            // request name the key directly.
            m_pServiceNames->Lookup(request.Computer, entry, key);
            if (key.IsEmpty()) key = entry;
            const int32_t result = m_pWmi->RestartService(key.c_str());
            Trace(1, "Restart of [%s] as [%s] on [%s]: %d\n", entry.c_str(), key.c_str(),
                  request.Computer.c_str(), result);
            // With the list "A;B;C" and a failure at B, A has been restarted, C is left alone and
            // the response carries -1. The exact result code appears only in the trace.
            if (result != 0) {
                // This computer's service manager is reached at the first call.
                error =
                    result == KVSTWWMI_E_CONNECT ? kMQMiscRestartNoAccess : kMQMiscRestartFailed;
                break;
            }
        }
    }

    response.ErrorCode = error != nullptr ? -1 : 0;
    response.ErrorDescription = error != nullptr ? error : "";
    response.Param8 = request.Computer;
    response.Param9 = request.ServiceList;
    response.WriteResponseFile(request);
    // The response is written first, so it does not wait for the disconnect. The check is needed
    // because this line is also reached when the library could not be loaded. Only the connection
    // ends here; the library stays for the next request until OnStop.
    if (m_pWmi->GetState() == CWmiProbe::State::Loaded) m_pWmi->Disconnect();
}

// Follows the same path as HandleRestartRequest with a single call in place of the list: connect,
// act, answer, disconnect. A result of 0 tells that the call to reboot succeeded, not that the
// computer has come back up.
void CWThreadMQMisc::HandleRebootRequest(const CKvcString& path) {
    CTwRestartComputerNotificationRequest request;
    CTwNotificationResponse response;
    const ClaimScope scope(*this);
    if (!OpenAction(request, path, response)) return;

    const char* error = nullptr;
    if (ConnectWmi(request.Computer, request.Account, request.Password) != 0) {
        error = kMQMiscRebootNoAccess;
    } else {
        const int32_t result = m_pWmi->RebootComputer();
        Trace(1, "Reboot of [%s]: %d\n", request.Computer.c_str(), result);
        if (result != 0) {
            // A computer that could not be reached is told apart from one that was reached but did
            // not accept the shutdown.
            error = result == KVSTWWMI_E_CONNECT ? kMQMiscRebootNoAccess : kMQMiscRebootFailed;
        }
    }

    response.ErrorCode = error != nullptr ? -1 : 0;
    response.ErrorDescription = error != nullptr ? error : "";
    response.Param10 = request.Computer;
    response.WriteResponseFile(request);
    if (m_pWmi->GetState() == CWmiProbe::State::Loaded) m_pWmi->Disconnect();
}
