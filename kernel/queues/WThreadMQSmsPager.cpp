/*
 * Sends SMS and pages from request files and reports the outcome in a response. One timer scan
 * feeds two handlers, which open the request and pick a channel by its protocol number; the
 * channel loads its toolkit, fills the thread's shared message and device objects and puts the
 * result in the response. A channel returns true when the handler still has to write that
 * response. Two maps carry state from one request to the next: the PINs that devices refused, and
 * the modem redials that must wait.
 */
#include "kernel/queues/WThreadMQSmsPager.h"

#include "config/TwServerSettings.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcKeyValue.h"
#include "platform/text/AsciiCase.h"
#include "platform/text/Utf8.h"
#include "toolkits/messaging/MessagingSms.h"

namespace {

constexpr const char* kSourceStem = kMQSmsPagerInfo.SourceStem;
// The GSM client's code of a refused PIN.
constexpr int32_t kGsmWrongPin = 33061;

// Works on a copy, since Trim and Unscramble change the text in place and the request stays as it
// was read. Trim comes first so that stray blanks around the stored text do not reach Unscramble.
CKvcString Unscrambled(const CKvcString& stored) {
    CKvcString text(stored);
    text.Trim();
    text.Unscramble();
    return text;
}

// Fills the message object that the GSM and HTTP channels share. It is cleared first because the
// sender is set in mode 1 (HTTP) alone: without the clear, a GSM message could carry the sender of
// the HTTP message before it.
void FillSms(CSmsMessage& sms, const CTwSmsNotificationRequest& request, const CKvcString& text,
             int32_t sendMode) {
    sms.Clear();
    if (sendMode == 1) sms.SetSender(request.HttpSender.c_str());
    sms.SetRecipient(request.RecipientAddressList.c_str());
    sms.SetSendMode(sendMode);
    sms.SetData(text.c_str());
}

}  // namespace

CWThreadMQSmsPager::CWThreadMQSmsPager() : CWThreadMQBase(kMQSmsPagerInfo.ClassName) {
    ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, kTwTraceKey, kMQSmsPagerInfo.TraceValue);
    m_prefixes = {
        {"SMS", [this](const CKvcString& path) { HandleSmsRequest(path); }},
        {"PG", [this](const CKvcString& path) { HandlePagerRequest(path); }},
    };
}

CWThreadMQSmsPager::~CWThreadMQSmsPager() = default;

int CWThreadMQSmsPager::OnTimer(int value) {
    // Held redials whose file is gone (taken by a restarted thread, deleted) are forgotten
    // once their wait is over.
    const uint32_t now = QueueClock().Tick();
    // erase returns the entry after the removed one, so the loop header needs no step. Dropping an
    // entry whose file still exists does no harm: HandlePagerRequest treats a path that is not in
    // the map as free to go.
    for (auto it = m_heldUntil.begin(); it != m_heldUntil.end();) {
        it = tw::platform::TickReached(now, it->second) ? m_heldUntil.erase(it) : std::next(it);
    }
    // One search over both kinds: messages and pages go out in the order they were written.
    ScanAllRequests(m_prefixes, kSourceStem);
    return CWThreadMQBase::OnTimer(value);
}

std::unique_ptr<CWThread> CreateCWThreadMQSmsPager(int bRestart) {
    static_cast<void>(bRestart);
    return std::make_unique<CWThreadMQSmsPager>();
}

// ---- SMS ("SMS") -------------------------------------------------------------------------------

void CWThreadMQSmsPager::HandleSmsRequest(const CKvcString& path) {
    CTwSmsNotificationRequest request;
    CTwNotificationResponse response;
    const ClaimScope scope(*this);
    // The check lets through protocols 0, 1 and 2 alone, so the default branch of the switch below
    // stands for 2. A new protocol needs both places changed.
    if (!OpenAction(request, path, response, [](const CTwSmsNotificationRequest& r) {
            return r.Enabled != 0 && HasText(r.RecipientAddressList) && r.SmsProtocol >= 0 &&
                   r.SmsProtocol <= 2;
        })) {
        return;
    }

    // The message is cut to kMQSmsMaxCharacters for the GSM and HTTP channels: of 200 characters
    // the first 159 go out. SendSmsServer is not given the text.
    const CKvcString text(
        std::string(tw::platform::Utf8Prefix(request.Message.str(), kMQSmsMaxCharacters)));
    bool sent = false;
    switch (request.SmsProtocol) {
        case 0:
            sent = SendGsm(request, text, response);
            break;
        case 1:
            sent = SendHttp(request, text, response);
            break;
        default:
            sent = SendSmsServer(request, response);
            break;
    }
    if (sent) response.WriteResponseFile(request);
}

bool CWThreadMQSmsPager::SendGsm(const CTwSmsNotificationRequest& request, const CKvcString& text,
                                 CTwNotificationResponse& response) {
    CKvcString error;
    const int loaded = LoadMessagingSmsObjects(error);
    // The modem is let go before the failure is answered.
    if (loaded != 0 && m_pGsm) CGsm(m_pGsm.get()).Close();
    // BeginAction gets the load result either way. On a failure the request is already dealt with
    // there, and false keeps the handler from writing a second response.
    if (!BeginAction(loaded, error, request, response)) return false;
    CKvcBase::Assert(m_pGsm != nullptr, kSourceStem, __LINE__);
    CKvcBase::Assert(m_pSmsMessage != nullptr, kSourceStem, __LINE__);
    CSmsMessage sms(m_pSmsMessage.get());
    FillSms(sms, request, text, 0);
    CGsm gsm(m_pGsm.get());
    gsm.Clear();
    CKvcString trace;
    gsm.SetLogFile(GetTraceFile(trace).c_str());
    gsm.SetLogFile(request.LogFile.c_str());
    gsm.SetFlowControl(request.GsmDeviceFlowControl);
    gsm.SetInitString(request.GsmInitString.c_str());
    gsm.SetHasPinCode(request.GsmHasPinCode != 0);

    // The stored PIN is scrambled; the SIM wants it plain.
    const CKvcString pin = Unscrambled(request.GsmPinCode);
    const std::string device = request.GsmDevice.str();
    auto refused = m_refusedPins.find(device);
    // Trace for one device: PIN 1111 is refused, so Open returns kGsmWrongPin and 1111 is stored.
    // The next alert with 1111 finds the entry and calls SetPinRefused(true). Once the setting
    // holds 2222 the texts differ, the entry is erased, and SetPinRefused(false) goes with the
    // first try of 2222.
    if (refused != m_refusedPins.end() && refused->second != pin.str()) {
        m_refusedPins.erase(refused);  // the setting changed: the new PIN gets its one try
        refused = m_refusedPins.end();
    }
    gsm.SetPinRefused(refused != m_refusedPins.end());

    int32_t result = gsm.Open(device.c_str(), pin.c_str(), request.GsmDeviceSpeed);
    // Kept per device, so a refusal on one modem does not hold back another. An empty PIN is not
    // recorded.
    if (result == kGsmWrongPin && !pin.IsEmpty()) m_refusedPins[device] = pin.str();
    // Send runs only after a successful Open; otherwise result keeps the code of Open, which then
    // becomes the answer.
    if (result == 0) result = gsm.Send(sms, kMQSmsGsmFlags, kMQSmsGsmTimeoutMs);
    CQvString description;
    response.ErrorCode = result;
    response.ErrorDescription = gsm.GetErrorDescription(result, description).c_str();
    response.Param2 = request.RecipientAddressList;
    Trace(1, "SMS over GSM to [%s]: %d\n", request.RecipientAddressList.c_str(), result);
    gsm.Close();
    return true;
}

bool CWThreadMQSmsPager::SendHttp(const CTwSmsNotificationRequest& request, const CKvcString& text,
                                  CTwNotificationResponse& response) {
    CKvcString error;
    if (!BeginAction(LoadMessagingSmsObjects(error), error, request, response)) return false;
    CKvcBase::Assert(m_pSmsHttp != nullptr, kSourceStem, __LINE__);
    CKvcBase::Assert(m_pSmsMessage != nullptr, kSourceStem, __LINE__);
    CSmsMessage sms(m_pSmsMessage.get());
    FillSms(sms, request, text, 1);
    CHttp http(m_pSmsHttp.get());
    http.Clear();
    CKvcString trace;
    http.SetLogFile(GetTraceFile(trace).c_str());
    http.SetProviderUrl(request.HttpProviderUrl.c_str());
    http.SetWebAccount(request.HttpAdvWebAccount.c_str());
    http.SetWebPassword(Unscrambled(request.HttpAdvWebEPassword).c_str());
    http.SetProxyServer(request.HttpAdvProxyServer.c_str());
    http.SetProxyAccount(request.HttpAdvProxyAccount.c_str());
    http.SetProxyPassword(Unscrambled(request.HttpAdvProxyEPassword).c_str());
    http.SetLogFile(request.LogFile.c_str());

    CQvString answer;
    const int32_t result = http.Send(sms, kMQSmsHttpFlags, answer);
    CQvString description;
    http.GetErrorDescription(result, description);
    const int32_t code = http.GetLastResponseCode();
    response.Param2 = request.RecipientAddressList;
    response.ErrorDescription = description.c_str();
    Trace(1, "SMS over HTTP to [%s]: %d, response code %d\n", request.RecipientAddressList.c_str(),
          result, code);
    // A printable copy for the trace and response texts. The success pattern is matched against
    // the answer itself, so a match beyond the shown part still counts.
    CKvcString shown(answer.c_str());
    shown.MakePrintable(80);
    // A nonzero result means the transfer failed, and the success pattern is not looked at. A code
    // of 100 or more shows that an HTTP answer came back all the same, so the description then
    // names the code and the answer; below that the transfer's own description stands.
    if (result != 0) {
        response.ErrorCode = result;
        response.ErrorDescriptionEx = answer.c_str();
        // The activity log shows the description alone: a provider that answered is named with
        // its status and the start of its answer.
        if (code >= 100) {
            response.ErrorDescription.Format("%s, response code [%d], provider response [%s]",
                                             description.c_str(), code, shown.c_str());
        }
        return true;
    }
    // Both sides are lowered, so case does not matter: the pattern "Accepted" matches the answer
    // "Message ACCEPTED". A transfer that worked but whose answer lacks the pattern is reported as
    // -1.
    const CKvcString lowerAnswer(tw::platform::text::ToLower(answer.c_str()));
    const std::string pattern =
        tw::platform::text::ToLower(request.HttpProviderSuccessResponse.str());
    const bool matched = lowerAnswer.Contains(pattern.c_str(), 1) != 0;
    response.ErrorCode = matched ? 0 : -1;
    if (!matched) {
        // The transfer's "Success" would read as the cause of the failure.
        response.ErrorDescription.Format(
            "Provider response does not match pattern [%s], response code [%d], provider "
            "response [%s]",
            request.HttpProviderSuccessResponse.c_str(), code, shown.c_str());
    }
    if (matched) {
        response.ErrorDescriptionEx.Format(
            "SYSTEM ALERT: SMS message successfully submitted with response code [%d], provider "
            "response [%s] matched pattern [%s].",
            code, shown.c_str(), request.HttpProviderSuccessResponse.c_str());
    } else {
        response.ErrorDescriptionEx.Format(
            "SYSTEM ERROR: SMS message submitted with response code [%d], but provider response "
            "[%s] does not match pattern [%s].",
            code, shown.c_str(), request.HttpProviderSuccessResponse.c_str());
    }
    return true;
}

bool CWThreadMQSmsPager::SendSmsServer(const CTwSmsNotificationRequest& request,
                                       CTwNotificationResponse& response) {
    CKvcString error;
    int loaded = LoadHalcyraApi(error);
    if (loaded == 0) {
        CKvcBase::Assert(m_pSmsApi != nullptr, kSourceStem, __LINE__);
        CKvcString version;
        if (m_pSmsApi) m_pSmsApi->GetVersion(version);
        response.Param2 = request.RecipientAddressList;
        if (KvcCompareVersions(version.c_str(), kMQSmsServerMinimum) < 0 ||
            KvcCompareVersions(version.c_str(), kMQSmsServerMaximum) >= 1) {
            loaded = -1;
            error.Format("SYSTEM ERROR: Korvane Halcyra [%s] not compatible", version.c_str());
        }
    }
    if (!BeginAction(loaded, error, request, response)) return false;
    // The server's interface offers no submission on this platform.
    response.ErrorCode = kToolkitErrNotSupported;
    KvcDescribeErrorWithCode(response.ErrorCode, response.ErrorDescription);
    return true;
}

// ---- Pages ("PG") ------------------------------------------------------------------------------

void CWThreadMQSmsPager::HandlePagerRequest(const CKvcString& path) {
    // The hold is tested before the request is opened and claimed, so a waiting redial stays in
    // the folder untouched and is looked at again on a later scan.
    if (const auto held = m_heldUntil.find(path.str()); held != m_heldUntil.end()) {
        if (!tw::platform::TickReached(QueueClock().Tick(), held->second)) return;
        m_heldUntil.erase(held);
    }
    CTwPagerNotificationRequest request;
    CTwNotificationResponse response;
    const ClaimScope scope(*this);
    if (!OpenAction(request, path, response, [](const CTwPagerNotificationRequest& r) {
            return r.Enabled != 0 && HasText(r.RecipientAddressList);
        })) {
        return;
    }

    const bool paged =
        request.PagerProtocol == 0 ? PageSnpp(request, response) : PageModem(request, response);
    if (paged) response.WriteResponseFile(request);
}

bool CWThreadMQSmsPager::PageSnpp(const CTwPagerNotificationRequest& request,
                                  CTwNotificationResponse& response) {
    CKvcString error;
    if (!BeginAction(LoadMessagingSmsObjects(error), error, request, response)) return false;
    CKvcBase::Assert(m_pSnpp != nullptr, kSourceStem, __LINE__);
    CKvcBase::Assert(m_pPagerMessage != nullptr, kSourceStem, __LINE__);

    CPagerMessage page(m_pPagerMessage.get());
    page.Clear();
    page.SetRecipient(request.RecipientAddressList.c_str());
    page.SetData(request.Message.c_str());
    CSnpp snpp(m_pSnpp.get());
    snpp.Clear();
    CKvcString trace;
    snpp.SetLogFile(GetTraceFile(trace).c_str());
    snpp.SetServer(request.SnppServer.c_str());
    snpp.SetPort(request.SnppPort);
    snpp.SetPassword(Unscrambled(request.SnppPassword).c_str());
    snpp.SetTimeout(request.SnppTimeOut);
    snpp.SetLogFile(request.LogFile.c_str());
    CQvString answer;
    const int32_t result = snpp.Send(page, answer);
    CQvString description;
    response.ErrorCode = result;
    response.ErrorDescription = snpp.GetErrorDescription(result, description).c_str();
    response.ErrorDescriptionEx = answer.c_str();
    response.Param2 = request.RecipientAddressList;
    Trace(1, "Page over SNPP to [%s]: %d\n", request.RecipientAddressList.c_str(), result);
    return true;
}

bool CWThreadMQSmsPager::PageModem(CTwPagerNotificationRequest& request,
                                   CTwNotificationResponse& response) {
    CKvcString error;
    if (!BeginAction(LoadSerialToolkit(error), error, request, response)) return false;
    CKvcBase::Assert(m_pComPort != nullptr, kSourceStem, __LINE__);
    SerrantComPort& port = *m_pComPort;
    port.Clear();
    CKvcString trace;
    port.SetLogFile(GetTraceFile(trace).c_str());
    port.SetDevice(request.DtmfDevice.c_str());
    // Zero leaves the speed as the cleared port has it; likewise a flow control value outside 1 to
    // 3 sets nothing.
    if (request.DtmfDeviceSpeed != 0) port.SetSpeed(request.DtmfDeviceSpeed);
    switch (request.DtmfDeviceFlowControl) {
        case 1:
            port.SetFlowControl(0, 0);
            break;
        case 2:
            port.SetFlowControl(-1, 0);
            break;
        case 3:
            port.SetFlowControl(-1, -1);
            break;
        default:
            break;
    }
    port.SetLogFile(request.LogFile.c_str());
    // A call waits up to a minute for the modem: a stopping kernel does not wait for it.
    port.SetStopTest([this] { return GetState() == STOPPENDING; });
    CKvcString number(request.RecipientAddressList);
    number.Trim();
    const int32_t result = port.Dial(request.DtmfDeviceInitString.c_str(), number.c_str(),
                                     request.DtmfDialPulse == 1 ? 1 : 0);
    Trace(1, "Page over modem to [%s]: %d, redials left %d\n", number.c_str(), result,
          request.DtmfRedialsLeft);
    // This test must stay before the one that calls Redial: Redial uses up one of the redials
    // left, and a page cut off by a stop has to keep them.
    if (result != 0 && GetState() == STOPPENDING) {
        // The stop ended the call: the page was not made and costs no redial. The next start
        // makes it.
        KeepClaim();
        return false;
    }
    // Redial returns nonzero when the page was queued again. The hold is stored under the path
    // that GetRequestFile gives after that call, and false tells the handler to write no response
    // yet. When no redial is left, the modem's error becomes the answer.
    if (result != 0 && request.Redial() != 0) {
        // A redial a few seconds after a busy line finds it busy again.
        m_heldUntil[request.GetRequestFile().str()] = QueueClock().Tick() + kMQSmsPagerRedialHoldMs;
        return false;
    }
    response.ErrorCode = result;
    port.GetErrorDescription(result, response.ErrorDescription);
    response.Param2 = request.RecipientAddressList;
    return true;
}
