/*
 * Sends alert texts through the thread's instant-messenger object. The timer scan hands each
 * request file with the MSN prefix to one handler, which opens and checks the request, makes sure
 * the network toolkit is loaded, fills the messenger, sends, and writes the response with the
 * messenger's result. A request that fails to open, or whose toolkit does not load, ends the
 * handler before the messenger is touched.
 */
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
    CTwNotificationResponse response;
    const ClaimScope scope(*this);
    if (!OpenAction(request, path, response, [](const CTwMsnNotificationRequest& r) {
            return r.Enabled != 0 && HasText(r.RecipientAddressList);
        })) {
        return;
    }

    response.Param2 = request.RecipientAddressList;
    CKvcString error;
    // The messenger's answer is the request's only one: no processing file.
    if (!BeginAction(LoadNetworkToolkit(error), error, request, response, MQProgress::None)) {
        return;
    }
    CKvcBase::Assert(m_pMsn != nullptr, kSourceStem, __LINE__);

    BrennixMsn& msn = *m_pMsn;
    // The messenger object is kept by the thread between requests; without the clear, settings and
    // recipients of an earlier request could go into this one.
    msn.Clear();
    CKvcString traceFile;
    GetTraceFile(traceFile);
    msn.SetLogFile(traceFile.c_str());
    msn.SetServer(request.MsnServer.c_str());
    msn.SetPort(request.MsnServerPort);
    msn.SetAccount(request.MsnAccount.c_str());
    // Unscramble works in place, so it is given a copy and the request keeps the stored form.
    CKvcString password(request.MsnPassword);
    password.Unscramble();
    msn.SetPassword(password.c_str());
    msn.SetMessage(request.Message.c_str());
    const CTwRecipientsEx list(request.RecipientAddressList);
    CKvcString address;
    // The list signals its end with an empty address, which also covers a list without any.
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
