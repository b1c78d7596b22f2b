// The network pop-up handler ("NET") of the miscellaneous actions queue.
#include <string>

#include "kernel/queues/WThreadMQMisc.h"

void CWThreadMQMisc::HandleNetRequest(const CKvcString& path) {
    CTwNetworkNotificationRequest request;
    CTwNotificationResponse response;
    const ClaimScope scope(*this);
    if (ClaimRequest(request, path) != MQ_CLAIMED) return;

    CKvcString recipient(request.RecipientAddress);
    recipient.Trim();
    if (recipient.IsEmpty() || request.Enabled == 0) return;

    response.CreatorIsManager = request.CreatorIsManager;
    response.Param2 = request.RecipientAddress;
    auto* popup = dynamic_cast<KvPopupOps*>(m_pPopup.get());
    if (popup == nullptr) {
        response.ErrorCode = -1;
        response.ErrorDescription = kMQMiscPopupNotLoaded;
        response.WriteResponseFile(request);
        return;
    }

    response.ErrorCode = 0;
    response.ErrorDescription = kTwProcessingText;
    response.WriteProcessingFile(request);

    popup->Reset();
    popup->SetLogFile(request.LogFile.c_str());
    popup->Send(request.RecipientAddress.str(), request.Message.str());
    std::string text;
    response.ErrorCode = popup->GetResult(text);
    response.ErrorDescription = text.c_str();
    Trace(1, "Pop-up to [%s]: %d\n", request.RecipientAddress.c_str(), response.ErrorCode);
    response.WriteResponseFile(request);
}
