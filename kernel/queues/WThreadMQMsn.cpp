#include "kernel/queues/WThreadMQMsn.h"

#include "config/TwRecipients.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcBase.h"

namespace {

constexpr const char* kSourceStem = kMQMsnInfo.SourceStem;

}  // namespace

CWThreadMQMsn::CWThreadMQMsn() : CWThreadMQBase(kMQMsnInfo.ClassName) {
    ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, kTwTraceKey, kMQMsnInfo.TraceValue);
    m_prefixes = {{kMQMsnPrefix, [this](const CKvcString& path) { HandleMsnRequest(path); }}};
}

CWThreadMQMsn::~CWThreadMQMsn() = default;

std::unique_ptr<CWThread> CreateCWThreadMQMsn(int bRestart) {
    static_cast<void>(bRestart);
    return std::make_unique<CWThreadMQMsn>();
}

int CWThreadMQMsn::OnTimer(int value) {
    ScanAllRequests(m_prefixes, kSourceStem);
    return CWThreadMQBase::OnTimer(value);
}

void CWThreadMQMsn::HandleMsnRequest(const CKvcString& path) {
    CTwMsnNotificationRequest request;
    const ClaimScope scope(*this);
    if (ClaimRequest(request, path) != MQ_CLAIMED) return;
    CKvcString recipients(request.RecipientAddressList);
    recipients.Trim();
    if (request.Enabled == 0 || recipients.IsEmpty()) return;

    CTwNotificationResponse response;
    response.CreatorIsManager = request.CreatorIsManager;
    response.Param2 = request.RecipientAddressList;
    CKvcString error;
    if (LoadNetworkToolkit(error) != 0) {
        response.ErrorCode = -1;
        response.ErrorDescription = error;
        response.WriteResponseFile(request);
        return;
    }
    CKvcBase::Assert(m_pMsn != nullptr, kSourceStem, __LINE__);

    BrennixMsn& msn = *m_pMsn;
    msn.Clear();
    CKvcString traceFile;
    GetTraceFile(traceFile);
    msn.SetLogFile(traceFile.c_str());
    msn.SetServer(request.MsnServer.c_str());
    msn.SetPort(request.MsnServerPort);
    msn.SetAccount(request.MsnAccount.c_str());
    CKvcString password(request.MsnPassword);
    password.Unscramble();
    msn.SetPassword(password.c_str());
    msn.SetMessage(request.Message.c_str());
    const CTwRecipientsEx list(request.RecipientAddressList);
    CKvcString address;
    for (list.GetFirst(address); !address.IsEmpty(); list.GetNext(address)) {
        msn.AddRecipient(address.c_str());
    }
    msn.SetLogFile(request.LogFile.c_str());
    msn.Send();
    const int32_t result = msn.GetLastError();
    CKvcString text;
    response.ErrorCode = result;
    response.ErrorDescription = msn.GetErrorDescription(result, text);
    Trace(1, "Instant message to [%s]: %d\n", request.RecipientAddressList.c_str(), result);
    response.WriteResponseFile(request);
}
