// The network pop-up handler ("NET") of the miscellaneous actions queue.
#include <string>

#include "kernel/queues/WThreadMQMisc.h"

// Sends one pop-up through the object that OnStart created. The dynamic_cast gives null both for a
// missing object and for one without the KvPopupOps interface, so both end in the same "not
// loaded" answer. The object serves request after request, hence Reset before the log file is set;
// the outcome of Send is read afterwards with GetResult.
void CWThreadMQMisc::HandleNetRequest(const CKvcString& path) {
    CTwNetworkNotificationRequest request;
    CTwNotificationResponse response;
    const ClaimScope scope(*this);
    if (!OpenAction(request, path, response, [](const CTwNetworkNotificationRequest& r) {
            return HasText(r.RecipientAddress) && r.Enabled != 0;
        })) {
        return;
    }

    response.Param2 = request.RecipientAddress;
    auto* popup = dynamic_cast<KvPopupOps*>(m_pPopup.get());
    if (!BeginAction(popup != nullptr ? 0 : -1, kMQMiscPopupNotLoaded, request, response)) return;

    popup->Reset();
    popup->SetLogFile(request.LogFile.c_str());
    popup->Send(request.RecipientAddress.str(), request.Message.str());
    std::string text;
    response.ErrorCode = popup->GetResult(text);
    response.ErrorDescription = text.c_str();
    Trace(1, "Pop-up to [%s]: %d\n", request.RecipientAddress.c_str(), response.ErrorCode);
    response.WriteResponseFile(request);
}
