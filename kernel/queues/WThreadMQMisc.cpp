// The miscellaneous actions queue: its life, its scan and the e-mail handler. The pop-up, trap,
// run-program and restart/reboot handlers are in WThreadMQMiscNet.cpp, WThreadMQMiscSnmp.cpp,
// WThreadMQMiscRun.cpp and WThreadMQMiscRestart.cpp.
#include "kernel/queues/WThreadMQMisc.h"

#include <algorithm>
#include <string>

#include "config/TwRecipients.h"
#include "config/TwServerSettings.h"
#include "foundation/KvcBase.h"
#include "platform/spawn/Spawn.h"
#include "toolkits/messaging/MessagingMail.h"

namespace {

constexpr const char* kSourceStem = kMQMiscInfo.SourceStem;

// One server's connect: its port and security, then the account when one is set (its password
// unscrambled only for this call).
int32_t ConnectMailServer(CSmtp& smtp, const CKvcString& server, int32_t secure, int32_t port,
                          const CKvcString& login, const CKvcString& scrambledPassword) {
    // The request has one port field for both cases; the security flag decides which setter
    // receives it.
    if (secure != 0) {
        smtp.SetSecurePort(port);
    } else {
        smtp.SetPort(port);
    }
    if (login.IsEmpty()) return smtp.Connect(server.c_str(), "", "");
    // Unscramble changes the string in place, so it works on a local copy: the request keeps the
    // scrambled form, and a retry can start from it again.
    CKvcString password(scrambledPassword);
    password.Unscramble();
    return smtp.Connect(server.c_str(), login.c_str(), password.c_str());
}

}  // namespace

// The lookup callback ignores the computer it is given and lists the services of whichever one
// m_pWmi is connected to, so a name lookup has to follow a successful ConnectWmi for the same
// computer. It returns -1 when the library is not loaded and -2 when the listing fails. It
// captures this, and m_pWmi is declared before m_pServiceNames, so the probe outlives the cache
// that calls it.
CWThreadMQMisc::CWThreadMQMisc()
    : CWThreadMQBase(kMQMiscInfo.ClassName),
      m_pWmi(std::make_unique<CWmiProbe>()),
      m_wmiLibraryPath(CWmiProbe::DefaultLibraryPath()) {
    // The cache lists units through this thread's library, on the computer just connected.
    m_pServiceNames = std::make_unique<CServiceNames>(
        GetName().c_str(), [this](const CKvcString&, const ServiceNameVisitor& visit) {
            if (m_pWmi->GetState() != CWmiProbe::State::Loaded) return -1;
            return m_pWmi->EnumServices(visit) == 0 ? 0 : -2;
        });
    ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, kTwTraceKey, kMQMiscInfo.TraceValue);
    m_prefixes = MakePrefixTable();
}

CWThreadMQMisc::~CWThreadMQMisc() = default;

// Ties each file name prefix to its handler. The entries capture this and are kept in m_prefixes,
// so they are valid only as long as this object stays where it is.
std::vector<CWThreadMQBase::RequestPrefix> CWThreadMQMisc::MakePrefixTable() {
    return {
        {"SMTP", [this](const CKvcString& path) { HandleSmtpRequest(path); }},
        {"NET", [this](const CKvcString& path) { HandleNetRequest(path); }},
        {"SNMP", [this](const CKvcString& path) { HandleSnmpRequest(path); }},
        {"RUN", [this](const CKvcString& path) { HandleRunRequest(path); }},
        {"RSTRT", [this](const CKvcString& path) { HandleRestartRequest(path); }},
        {"RBT", [this](const CKvcString& path) { HandleRebootRequest(path); }},
    };
}

// The base's result is returned whatever the factory delivers. A missing pop-up object does not
// stop the thread: HandleNetRequest finds the null pointer and passes the "not loaded" text on.
int CWThreadMQMisc::OnStart() {
    const int result = CWThreadMQBase::OnStart();
    ToolkitFactory& factory = GetToolkitFactory();
    m_pSnmpTrap = factory.CreateBrennixSnmpTrap();
    m_pSnmpObject = factory.CreateBrennixSnmpObject();
    m_pPopup = factory.CreateKvPopup();
    return result;
}

// What this class added is released before the base stops, the reverse of OnStart. The control
// library goes here as well, although ConnectWmi loads it on demand and not at the start.
int CWThreadMQMisc::OnStop() {
    m_pSnmpTrap.reset();
    m_pSnmpObject.reset();
    m_pPopup.reset();
    UnloadWmi();
    tw::platform::spawn::ReapDetachedChildren();
    return CWThreadMQBase::OnStop();
}

int CWThreadMQMisc::OnTimer(int value) {
    // Programs started by earlier requests that have ended meanwhile.
    tw::platform::spawn::ReapDetachedChildren();
    ScanAllRequests(m_prefixes, kSourceStem);
    // The base timer runs after the scan and alone determines the return value.
    return CWThreadMQBase::OnTimer(value);
}

std::unique_ptr<CWThread> CreateCWThreadMQMisc(int bRestart) {
    // The flag is part of the factory's signature; this thread is built the same way with either
    // value.
    static_cast<void>(bRestart);
    return std::make_unique<CWThreadMQMisc>();
}

// ---- E-mail ("SMTP") ---------------------------------------------------------------------------

void CWThreadMQMisc::HandleSmtpRequest(const CKvcString& path) {
    CTwSmtpNotificationRequest request;
    CTwNotificationResponse response;
    const ClaimScope scope(*this);
    // A disabled request, or one without recipients, does not pass the condition. When OpenAction
    // returns false the handler ends here and touches no mail object.
    if (!OpenAction(request, path, response, [](const CTwSmtpNotificationRequest& r) {
            return HasText(r.RecipientAddressList) && r.Enabled != 0;
        })) {
        return;
    }

    // Filled in before BeginAction, which receives the response too, so that subject and
    // recipients are already there if the mail objects cannot be loaded.
    response.Param1 = request.Subject;
    response.Param2 = request.RecipientAddressList;
    CKvcString error;
    if (!BeginAction(LoadMessagingMailObjects(error), error, request, response)) return;
    CKvcBase::Assert(m_pSmtp != nullptr, kSourceStem, __LINE__);
    CKvcBase::Assert(m_pEMailMessage != nullptr, kSourceStem, __LINE__);

    // Borrowed: the objects stay with the thread for the next request.
    CSmtp smtp(m_pSmtp.get());
    CEMailMessage message(m_pEMailMessage.get());
    // The mail objects outlive the request, so state left by the previous one is cleared before
    // the new settings go in. Authentication starts switched off and is turned on only by a 535
    // answer.
    smtp.Clear();
    smtp.SetLogFile(request.LogFile.c_str());
    smtp.SetAuthentication(0);

    // ---- Primary server, once more with authentication when it demands it
    const CKvcString* senderName = &request.SenderName1;
    const CKvcString* senderAddress = &request.SenderAddress1;
    int32_t result =
        ConnectMailServer(smtp, request.MailServer1, request.MailSecure1, request.MailServerPort1,
                          request.MailServerLogin1, request.MailServerEPassword1);
    // Without a login there is nothing to authenticate with, so the second attempt is made only
    // when one is set. Other errors go on to the secondary server at once.
    if (result == 535 && !request.MailServerLogin1.IsEmpty()) {
        smtp.SetAuthentication(1);
        result = ConnectMailServer(smtp, request.MailServer1, request.MailSecure1,
                                   request.MailServerPort1, request.MailServerLogin1,
                                   request.MailServerEPassword1);
    }

    // ---- Secondary server
    CKvcString secondary(request.MailServer2);
    // Trimmed so that a name of blanks counts as no secondary server; the primary's error then
    // stays in result and is reported.
    secondary.Trim();
    if (result != 0 && !secondary.IsEmpty()) {
        Trace(1, "Primary mail server [%s] failed (%d); trying [%s]\n", request.MailServer1.c_str(),
              result, secondary.c_str());
        // The sender changes together with the server, so the message goes out under the address
        // configured for the server that carries it. Authentication is reset because the primary's
        // retry may have left it on.
        senderName = &request.SenderName2;
        senderAddress = &request.SenderAddress2;
        smtp.SetAuthentication(0);
        result = ConnectMailServer(smtp, secondary, request.MailSecure2, request.MailServerPort2,
                                   request.MailServerLogin2, request.MailServerEPassword2);
        if (result == 535 && !request.MailServerLogin2.IsEmpty()) {
            smtp.SetAuthentication(1);
            result =
                ConnectMailServer(smtp, secondary, request.MailSecure2, request.MailServerPort2,
                                  request.MailServerLogin2, request.MailServerEPassword2);
        }
    }

    // ---- The message, through the server that answered
    if (result == 0) {
        message.Clear();
        message.SetFromAddress(senderAddress->c_str());
        message.SetFromName(senderName->c_str());
        message.SetSubject(request.Subject.c_str());
        message.SetCharSet(request.CharSet);
        if (request.RTF != 0) {
            message.SetBodyHtml(request.Message.c_str());
        } else {
            message.SetBodyPlainText(request.Message.c_str());
        }
        // An empty address marks the end of the list. The first address that is refused ends the
        // loop with its error and Send is skipped: if the second of three fails, the first gets no
        // mail either.
        const CTwRecipientsEx list(request.RecipientAddressList);
        CKvcString address;
        for (list.GetFirst(address); !address.IsEmpty(); list.GetNext(address)) {
            result = message.AddTo(address.c_str(), address.c_str());
            if (result != 0) break;
        }
        if (result == 0) result = smtp.Send(message);
    }

    // Reached on success and on failure alike. The result may come from connecting, from AddTo or
    // from Send, and the same calls turn it into text for the response.
    smtp.Disconnect();
    CQvString text;
    response.ErrorCode = result;
    response.ErrorDescription = smtp.GetErrorDescription(result, text).c_str();
    response.ErrorDescriptionEx = smtp.GetLastSmtpResponse(text).c_str();
    Trace(1, "E-mail to [%s], subject [%s]: %d\n", request.RecipientAddressList.c_str(),
          request.Subject.c_str(), result);
    response.WriteResponseFile(request);
}
