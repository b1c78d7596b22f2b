// The queue client's notification and action requests: which actions a result fires and the
// keys of each request file, filled from the owner's settings.
#include <strings.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/TwCredentials.h"
#include "config/TwIPC.h"
#include "config/TwNames.h"
#include "config/TwNode.h"
#include "config/TwRecipients.h"
#include "config/TwSettings.h"
#include "kernel/dispatch/CommandLine.h"
#include "kernel/dispatch/MQClient.h"
#include "platform/mail/MailText.h"

namespace {

// This caps how many traps one entry can send. The loop in WriteSnmpRequests visits items 0 to 15,
// and a seventeenth item is passed over without a message.
constexpr int kMaxTraps = 16;
constexpr std::string_view kRootMarker = "<TARROWROOT>";  // the root folder, any letter case

// A null settings pointer is replaced by a default-constructed object, so the writers below read
// their settings without testing for null.
template <class Settings>
const Settings& OrReset(const Settings* settings) {
    // The object is static because a reference to it is returned and must outlive the call. Each
    // Settings type gets its own instance, shared by all callers.
    static const Settings reset;
    return settings ? *settings : reset;
}

// "begins with a character other than a blank": also false for "".
bool StartsWithNonBlank(const CKvcString& text) {
    // A tab counts as a blank here too. Only the first character is looked at: " SRV1" fails,
    // while "SRV1 " passes and keeps its trailing blank.
    return !text.IsEmpty() && text.c_str()[0] != ' ' && text.c_str()[0] != '\t';
}

// The comparison ignores letter case and needs no terminating zero in either view, which matters
// because callers pass the middle of a longer text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The length is tested first, so strncasecmp never reads past the end of a text shorter than
    // the prefix.
    return text.size() >= prefix.size() &&
           ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// A number field: its leading decimal number, 0 when there is none.
int32_t LeadingNumber(const CKvcString& text) {
    // strtol skips leading white space, accepts a sign and stops at the first character that is no
    // digit: "6abc" gives 6, "-1" gives -1, and "" or "abc" gives 0.
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// An address an alert e-mail can go to: local part "@" domain, and nothing an SMTP envelope
// could not carry. A value that is no address ("1" meant as a switch, a bare name) is not
// sent as one.
bool IsEmailAddress(const CKvcString& address) {
    const std::string_view text = address.str();
    // Both tests must hold. A value without "@" is refused before the validity check is even
    // asked.
    return text.find('@') != std::string_view::npos && tw::platform::MailIsValidAddress(text);
}

// "[name]" of the node for a system message, within the length of a log entry.
CKvcString NodeLabel(const CTwNode& node) {
    // The name is copied because KeepFirstLine shortens its object in place, and the node's
    // configuration must stay as it is.
    CKvcString name = node.Cfg.Name;
    name.KeepFirstLine(kTwEntryTextMaxLength, "...");
    CKvcString label;
    label.FormatAny("[%s]", name.c_str());
    return label;
}

// The expanded recipients of an action entry with the groups of its kind.
std::unique_ptr<CTwRecipientsEx> ExpandRecipients(const CTwNodeCfgActionNotification& entry,
                                                  const CTwDistributionGroups& groups) {
    // The groups passed in belong to one notification kind, so a group name in an entry is
    // resolved among the groups of that kind's own settings.
    const CTwRecipients recipients(entry.Recipients);
    return std::make_unique<CTwRecipientsEx>(recipients, groups);
}

}  // namespace

// Notifications and actions are decided separately: the first depend on the check's mode and on
// ReNotify.Due, the second on state changes and ReRun.Due in every mode. BecameFailure and
// BackFromFailure compare the result with History, so this must run before History takes over the
// new state. Each kind is written by its own method, and a full queue in one does not keep the
// next from being tried.
void CMQClient::WriteActionRequests(const CTwNode& node) {
    const int32_t mode = node.Cfg.ScanFrequency.Mode;
    const int32_t state = node.Result.State;
    const int becameFailure = BecameFailure(node);

    // Notifications: a scheduled check reports every failing or succeeding run; an interval
    // check reports the change, and a failure again when re-notification is due.
    int notifyFailure = 0;
    // At most one of the two flags ends up set, because recovery is computed only when no failure
    // is notified. The choice between the failure and recovery entries below relies on that.
    int notifyRecovery = 0;
    if (mode == 1 || mode == 2) {
        // History plays no part for a scheduled check: two failing runs in a row notify twice. A
        // state that is neither failure nor success sends nothing.
        notifyFailure = state == TW_STATE_FAILURE;
        notifyRecovery = !notifyFailure && state == TW_STATE_SUCCESS;
    } else {
        // A due re-notification takes the failure entries even when this result is no change.
        notifyFailure = becameFailure || node.Srvc.ReNotify.Due;
        notifyRecovery = !notifyFailure && BackFromFailure(node);
    }
    // There is no test of the mode here. A scheduled check that fails again notifies again, but
    // its programs, restart and reboot are requested only on the change to failure or when ReRun
    // is due.
    const int runFailure = becameFailure || node.Srvc.ReRun.Due;
    const int runRecovery = !runFailure && BackFromFailure(node);

    const CTwNodeCfgAction& action = node.Cfg.Action;
    if (notifyFailure || notifyRecovery) {
        // The return type is spelled out to hand back a reference to the node's own entry; a
        // deduced one would copy the whole entry. It may be called only when one of the two flags
        // is set, since anything but a failure selects the recovery entry.
        const auto& pick = [&](const CTwNodeCfgActionNotification& onFailure,
                               const CTwNodeCfgActionNotification& onRecovery)
            -> const CTwNodeCfgActionNotification& {
            return notifyFailure ? onFailure : onRecovery;
        };
        // An entry with recipients whose switch is off sends nothing, as configured; the
        // log says so, since the recipients alone read as if it would.
        const auto& switchedOff = [&](const CTwNodeCfgActionNotification& entry, const char* kind) {
            // True tells the caller to skip this kind, whether or not a warning was added.
            if (entry.Enabled) return false;
            CKvcString recipients = entry.Recipients;
            recipients.Trim();
            // An entry that is off and names nobody is simply not configured, so it is skipped
            // without a warning.
            if (recipients.IsEmpty()) return true;
            recipients.KeepFirstLine(kTwEntryTextMaxLength, "...");
            CKvcString text;
            text.FormatAny(
                "SYSTEM WARNING: %s of %s not sent: it is not switched on in ActionFlags, "
                "recipients=[%s]",
                kind, NodeLabel(node).c_str(), recipients.c_str());
            // Nothing remembers that the warning was given, so it is repeated for each result that
            // would have notified. AddSystemMessage can itself add log and syslog requests to the
            // queue.
            AddSystemMessage(text);
            return true;
        };
        const CTwNodeCfgActionNotification& popup =
            pick(action.PopupOnFailure, action.PopupOnRecovery);
        if (!switchedOff(popup, "Network notification")) WriteNetRequests(node, popup);
        const CTwNodeCfgActionNotification& email =
            pick(action.EmailOnFailure, action.EmailOnRecovery);
        if (!switchedOff(email, "E-mail notification")) WriteEmailRequest(node, email);
        const CTwNodeCfgActionNotification& sms = pick(action.SmsOnFailure, action.SmsOnRecovery);
        if (!switchedOff(sms, "SMS notification")) WriteSmsRequests(node, sms);
        const CTwNodeCfgActionNotification& pager =
            pick(action.PagerOnFailure, action.PagerOnRecovery);
        if (!switchedOff(pager, "Pager notification")) WritePagerRequests(node, pager);
        const CTwNodeCfgActionNotification& messenger =
            pick(action.MessengerOnFailure, action.MessengerOnRecovery);
        if (!switchedOff(messenger, "Live Messenger message")) WriteMsnRequest(node, messenger);
        const CTwNodeCfgActionTrap& trap =
            notifyFailure ? action.TrapOnFailure : action.TrapOnRecovery;
        // Unlike the kinds above, a trap entry that is switched off is skipped without a log line,
        // even if it holds a trap text.
        if (trap.Enabled) WriteSnmpRequests(node, trap);
    }
    // Restart and reboot exist for failures only; a recovery can trigger nothing but the run
    // entries below. The restart request is queued ahead of the reboot request.
    if (runFailure) {
        if (action.Restart.RestartServices) WriteRestartRequest(node);
        if (action.Restart.Reboot) WriteRebootRequest(node);
    }
    if (runFailure || runRecovery) {
        WriteRunRequests(node, runFailure ? action.RunOnFailure : action.RunOnRecovery);
    }
}

void CMQClient::ExpandMessage(const CTwNode& node,
                              const CTwMessageTemplateSettings* messageTemplate,
                              CKvcString& out) const {
    // The body is copied before expansion because ExpandTemplate rewrites its argument in place;
    // the shared template must keep its variables for the next node.
    out = messageTemplate ? messageTemplate->Body : CKvcString();
    ExpandTemplate(node, out, 0);
}

// ---- Notifications ---------------------------------------------------------------------------

void CMQClient::WriteNetRequests(const CTwNode& node, const CTwNodeCfgActionNotification& entry) {
    const CTwNetPopupSettings& settings = OrReset(m_context.NetPopup);
    const std::unique_ptr<CTwRecipientsEx> recipients = ExpandRecipients(entry, settings.Groups);
    if (recipients->GetCount() == 0) return;

    CKvcString message;
    // The text depends on the node and not on the recipient, so it is expanded once and copied
    // into each request.
    ExpandMessage(node, m_context.NetPopupTemplate, message);
    CKvcString address;
    // The end of the recipients is signalled by an empty address, as in the other loops over
    // recipients in this code.
    for (recipients->GetFirst(address); !address.IsEmpty(); recipients->GetNext(address)) {
        // Each recipient needs a request of its own, so the room is tested for each. Once the
        // queue is full the remaining recipients are given up, and returning at once also avoids
        // one warning per recipient.
        if (!HasRoom(TW_REQ_NET, 1)) return;
        CTwNetworkNotificationRequest request;
        PrepareRequest(request);
        // This is the switch of the whole kind, not of the entry, which was tested by the caller.
        // The request is queued whatever its value, and the value travels with it.
        request.Enabled = settings.Enabled;
        request.RecipientAddress = address;
        request.Message = message;
        request.LogFile = GetNotifyTraceFile(TwNotifyTraceKind::Net);
        QueueRequest(request);
    }
}

// All recipients share one request, so the limit is tested once. The address filter runs before
// that test, so unusable addresses are reported even when the queue is full.
void CMQClient::WriteEmailRequest(const CTwNode& node, const CTwNodeCfgActionNotification& entry) {
    const CTwSmtpSettings& settings = OrReset(m_context.Smtp);
    const std::unique_ptr<CTwRecipientsEx> expanded = ExpandRecipients(entry, settings.Groups);
    // Only e-mail addresses are mailed; each other value is named in the log instead.
    const auto recipients = std::make_unique<CTwRecipientsEx>();
    CKvcString address;
    for (expanded->GetFirst(address); !address.IsEmpty(); expanded->GetNext(address)) {
        if (IsEmailAddress(address)) {
            recipients->Add(address);
            continue;
        }
        // A copy is shortened for the log line, which leaves the address itself as the loop
        // received it.
        CKvcString value = address;
        value.KeepFirstLine(kTwEntryTextMaxLength, "...");
        CKvcString text;
        text.FormatAny(
            "SYSTEM WARNING: E-mail notification of %s not sent to [%s]: not an e-mail "
            "address",
            NodeLabel(node).c_str(), value.c_str());
        AddSystemMessage(text);
    }
    // This tests the filtered list: an entry whose values were all refused has produced its
    // warnings and queues nothing.
    if (recipients->GetCount() == 0) return;
    if (!HasRoom(TW_REQ_SMTP, 1)) return;

    const CTwMessageTemplateSettings* messageTemplate = m_context.EmailTemplate;
    CTwSmtpNotificationRequest request;
    PrepareRequest(request);
    const CTwSmtpServerSettings& primary = settings.Primary;
    request.Enabled = primary.Enabled;
    request.MailServer1 = primary.Server;
    request.MailSecure1 = primary.Secure;
    request.MailServerPort1 = primary.Port;
    // Login and password are written only while authentication is on, so values left over in the
    // settings do not reach the request file. The secondary server follows the same rule.
    request.MailServerLogin1 = primary.Authenticate ? primary.Login : CKvcString();
    request.MailServerEPassword1 = primary.Authenticate ? primary.Password : CKvcString();
    request.SenderName1 = primary.SenderName;
    request.SenderAddress1 = primary.SenderAddress;
    const CTwSmtpServerSettings& secondary = settings.Secondary;
    // The secondary server's fields are filled in without looking at a switch of its own; the
    // request's Enabled comes from the primary server alone.
    request.MailServer2 = secondary.Server;
    request.MailSecure2 = secondary.Secure;
    request.MailServerPort2 = secondary.Port;
    request.MailServerLogin2 = secondary.Authenticate ? secondary.Login : CKvcString();
    request.MailServerEPassword2 = secondary.Authenticate ? secondary.Password : CKvcString();
    request.SenderName2 = secondary.SenderName;
    request.SenderAddress2 = secondary.SenderAddress;
    recipients->Join(request.RecipientAddressList);

    // A subject is one header line: only the expanded template's first line is kept.
    request.Subject = messageTemplate ? messageTemplate->Subject : CKvcString();
    ExpandTemplate(node, request.Subject, 0);
    // The cut comes after the expansion because a node value may contain a line break of its own,
    // which would otherwise end up in the subject.
    request.Subject.KeepFirstLine(0, "");
    ExpandMessage(node, messageTemplate, request.Message);
    request.CharSet = messageTemplate ? messageTemplate->CharSet : 0;
    request.RTF = messageTemplate ? messageTemplate->Html : 0;
    request.LogFile = GetNotifyTraceFile(TwNotifyTraceKind::Email);
    QueueRequest(request);
}

void CMQClient::WriteSmsRequests(const CTwNode& node, const CTwNodeCfgActionNotification& entry) {
    const CTwSmsSettings& settings = OrReset(m_context.Sms);
    const std::unique_ptr<CTwRecipientsEx> recipients = ExpandRecipients(entry, settings.Groups);
    if (recipients->GetCount() == 0) return;

    CKvcString message;
    ExpandMessage(node, m_context.SmsTemplate, message);
    CKvcString address;
    for (recipients->GetFirst(address); !address.IsEmpty(); recipients->GetNext(address)) {
        if (!HasRoom(TW_REQ_SMS, 1)) return;
        CTwSmsNotificationRequest request;
        PrepareRequest(request);
        request.Enabled = settings.Enabled;
        // Despite the name of the field, it receives a single address: each recipient gets a
        // separate SMS request.
        request.RecipientAddressList = address;
        request.Message = message;
        request.LogFile = GetNotifyTraceFile(TwNotifyTraceKind::Sms);
        request.SmsProtocol = settings.Protocol;
        // Only the fields of the selected protocol are filled; those of the other protocols keep
        // what the request was constructed with.
        if (settings.Protocol == kTwSmsProtocolGsm) {
            request.GsmHasPinCode = settings.Gsm.HasPinCode;
            request.GsmPinCode = settings.Gsm.PinCode;
            request.GsmDevice = settings.Gsm.Device;
            request.GsmDeviceSpeed = settings.Gsm.Modem.Speed;
            request.GsmDeviceFlowControl = settings.Gsm.Modem.FlowControl;
            request.GsmInitString = settings.Gsm.Modem.InitString;
        } else if (settings.Protocol == kTwSmsProtocolHttp) {
            const CTwSmsHttpSettings& http = settings.Http;
            request.HttpProviderUrl = http.ProviderUrl;
            request.HttpProviderSuccessResponse = http.SuccessResponse;
            request.HttpSender = http.Sender;
            const CTwSmsHttpSettingsAdvanced& adv = http.Advanced;
            if (adv.UseWebAccount) {
                request.HttpAdvWebAccount = adv.WebAccount;
                request.HttpAdvWebEPassword = adv.WebPassword;
            }
            if (adv.UseProxy) request.HttpAdvProxyServer = adv.ProxyServer;
            // The proxy account needs both switches. With UseProxy off, a ProxyAuthenticate that
            // is still on has no effect.
            if (adv.UseProxy && adv.ProxyAuthenticate) {
                request.HttpAdvProxyAccount = adv.ProxyAccount;
                request.HttpAdvProxyEPassword = adv.ProxyPassword;
            }
        } else {
            // Every protocol value other than GSM and HTTP ends here, an unknown one included.
            request.SmsServerChannel = settings.Server.Channel;
        }
        QueueRequest(request);
    }
}

void CMQClient::WritePagerRequests(const CTwNode& node, const CTwNodeCfgActionNotification& entry) {
    const CTwPagerSettings& settings = OrReset(m_context.Pager);
    const std::unique_ptr<CTwRecipientsEx> recipients = ExpandRecipients(entry, settings.Groups);
    if (recipients->GetCount() == 0) return;

    CKvcString message;
    // In DTMF mode the message stays empty and no template is expanded, since that branch below
    // never reads it.
    if (!settings.IsDtmf()) {
        ExpandMessage(node, m_context.PagerTemplate, message);
        // Line breaks are converted after the expansion, so those brought in by node values are
        // converted as well as the template's own.
        message.CrLfToBars();
    }
    CKvcString address;
    for (recipients->GetFirst(address); !address.IsEmpty(); recipients->GetNext(address)) {
        if (!HasRoom(TW_REQ_PAGER, 1)) return;
        CTwPagerNotificationRequest request;
        PrepareRequest(request);
        request.Enabled = settings.Enabled;
        request.LogFile = GetNotifyTraceFile(TwNotifyTraceKind::Pager);
        if (!settings.IsDtmf()) {
            request.PagerProtocol = 0;
            request.RecipientAddressList = address;
            request.SnppServer = settings.Snpp.Server;
            request.SnppPort = settings.Snpp.Port;
            request.SnppPassword = settings.GetSnppPassword();
            request.SnppTimeOut = settings.Snpp.TimeOut;
            request.Message = message;
        } else {
            // A modem dials the number; there is no text to send.
            request.PagerProtocol = 1;
            // The dial string is built by the settings from the recipient's address and takes the
            // place that the plain address has in the SNPP branch.
            settings.GetDialString(address, request.RecipientAddressList);
            request.DtmfDevice = settings.Dtmf.Device;
            request.DtmfDeviceSpeed = settings.Dtmf.Modem.Speed;
            request.DtmfDeviceFlowControl = settings.Dtmf.Modem.FlowControl;
            request.DtmfDeviceInitString = settings.Dtmf.Modem.InitString;
            // The setting and the request field have opposite senses: ToneDialing 0 gives
            // DtmfDialPulse 1, and any other value gives 0.
            request.DtmfDialPulse = settings.Dtmf.ToneDialing == 0 ? 1 : 0;
            request.DtmfRedialsLeft = settings.Dtmf.Redials;
        }
        QueueRequest(request);
    }
}

void CMQClient::WriteMsnRequest(const CTwNode& node, const CTwNodeCfgActionNotification& entry) {
    const CTwMsnSettings& settings = OrReset(m_context.Msn);
    const std::unique_ptr<CTwRecipientsEx> recipients = ExpandRecipients(entry, settings.Groups);
    if (recipients->GetCount() == 0) return;
    // One request carries all recipients, so a single test of the room is enough, made before the
    // message is expanded.
    if (!HasRoom(TW_REQ_MSN, 1)) return;

    CTwMsnNotificationRequest request;
    PrepareRequest(request);
    request.Enabled = settings.Enabled;
    recipients->Join(request.RecipientAddressList);
    ExpandMessage(node, m_context.MsnTemplate, request.Message);
    request.LogFile = GetNotifyTraceFile(TwNotifyTraceKind::Msn);
    request.MsnServer = settings.Server;
    request.MsnServerPort = settings.Port;
    request.MsnAccount = settings.Account;
    request.MsnPassword = settings.Password;
    request.MsnDisplayName = settings.DisplayName;
    QueueRequest(request);
}

void CMQClient::WriteSnmpRequests(const CTwNode& node, const CTwNodeCfgActionTrap& entry) {
    const CTwSnmpTrapSettings& settings = OrReset(m_context.SnmpTraps);
    CKvcString list = entry.Text;
    CKvcString first;
    list.GetToken("||", "", first, 0);
    // An empty text, or one whose first item is exactly "1", selects the shared destinations of
    // the settings. The whole list is replaced, so items after the "1" are ignored.
    if (list.IsEmpty() || first == "1") list = settings.Destinations;
    list.Trim();
    if (list.IsEmpty()) return;

    // Split before expanding: a value holding "||" or "~~" must not add traps or fields.
    CKvcString item;
    for (int i = 0; i < kMaxTraps; ++i) {
        list.GetToken("||", "", item, i);
        item.Trim();
        // The first blank item ends the loop, not only the end of the list: of "a|| ||b" only a is
        // sent.
        if (item.IsEmpty()) break;
        std::array<CKvcString, 7> fields;
        for (size_t f = 0; f < fields.size(); ++f) {
            // Each field is expanded before it is used, so the numeric fields too may be given as
            // template variables; LeadingNumber then reads the expanded text.
            item.GetToken("~~", "", fields[f], static_cast<int>(f));
            ExpandTemplate(node, fields[f], 0);
        }
        // The room is tested only after an item was found, so reaching the end of the list never
        // causes a queue-full warning.
        if (!HasRoom(TW_REQ_SNMP, 1)) return;
        CTwSnmpNotificationRequest request;
        PrepareRequest(request);
        request.Enabled = settings.Enabled;
        request.Agent = fields[0];
        request.Community = fields[1];
        request.OID = fields[2];
        request.OIDType = LeadingNumber(fields[3]);
        request.OIDValue = fields[4];
        request.ProtocolVersion = LeadingNumber(fields[5]);
        request.GenericTrap = LeadingNumber(fields[6]);
        request.LogFile = GetNotifyTraceFile(TwNotifyTraceKind::Snmp);
        QueueRequest(request);
    }
}

// ---- Actions ---------------------------------------------------------------------------------

void CMQClient::LookUpCredentials(const CTwNode& node, CKvcString& account,
                                  CKvcString& password) const {
    // Both results are cleared first, so each early return, and a missing credentials object,
    // leaves them empty rather than with the caller's old values.
    account = "";
    password = "";
    const CTwNodeCfgActionRestart& restart = node.Cfg.Action.Restart;
    if (!restart.UseCredentials || restart.CredentialsServer.IsEmpty()) return;
    if (m_context.Credentials)
        m_context.Credentials->Find(restart.CredentialsServer, account, password);
}

void CMQClient::WriteRestartRequest(const CTwNode& node) {
    const CTwNodeCfgActionRestart& restart = node.Cfg.Action.Restart;
    // Without both a computer and a service list there is nothing to restart, and the entry is
    // skipped silently. The test precedes HasRoom, so an unusable entry causes no queue-full
    // warning either.
    if (!StartsWithNonBlank(restart.Computer) || !StartsWithNonBlank(restart.Services)) return;
    if (!HasRoom(TW_REQ_RESTART, 1)) return;
    CTwRestartServiceNotificationRequest request;
    PrepareRequest(request);
    // Computer and service names are copied literally; no template variables are expanded in them.
    request.Computer = restart.Computer;
    request.ServiceList = restart.Services;
    LookUpCredentials(node, request.Account, request.Password);
    QueueRequest(request);
}

void CMQClient::WriteRebootRequest(const CTwNode& node) {
    const CTwNodeCfgActionRestart& restart = node.Cfg.Action.Restart;
    // A reboot needs only the computer; the service list of the same entry is not looked at.
    if (!StartsWithNonBlank(restart.Computer)) return;
    if (!HasRoom(TW_REQ_REBOOT, 1)) return;
    CTwRestartComputerNotificationRequest request;
    PrepareRequest(request);
    request.Computer = restart.Computer;
    // The reboot uses the same credentials server as the service restart, because both read the
    // one Restart entry.
    LookUpCredentials(node, request.Account, request.Password);
    QueueRequest(request);
}

void CMQClient::WriteRunRequests(const CTwNode& node, const CTwNodeCfgActionRunProgram& entry) {
    // A part that is switched off is treated as empty text, so a single emptiness test after
    // trimming covers both cases.
    CKvcString program = entry.ProgramEnabled ? entry.Program : CKvcString();
    CKvcString script = entry.ScriptEnabled ? entry.Script : CKvcString();
    program.Trim();
    script.Trim();
    // Program and script are independent: with both set, one result queues two requests, the
    // program's first, and each is tested for room separately.
    if (!program.IsEmpty()) WriteRunRequest(node, program, 0);
    if (!script.IsEmpty()) WriteRunRequest(node, script, 1);
}

void CMQClient::WriteRunRequest(const CTwNode& node, const char* text, int32_t isVbs) {
    if (!HasRoom(TW_REQ_RUN, 1)) return;
    // The administrator's text is split into its arguments first; the root folder and each
    // variable's value then go into the argument they stand in, as they stand, so that no
    // value (nor a root folder with blanks) can add, end or merge arguments.
    const std::string& root = m_context.RootFolder.str();
    // The callback is offered the rest of the text, appends the replacement to the current
    // argument and returns how many characters of the source it used up. With the root "/opt/my
    // engine/", the text "<TARROWROOT>bin/a.sh" becomes the single argument "/opt/my
    // engine/bin/a.sh", although the root contains a blank.
    const std::vector<std::string> args =
        TwSplitCommandLine(text, [&](std::string_view rest, std::string& arg) -> size_t {
            if (StartsWithNoCase(rest, kRootMarker)) {
                arg += root;
                // The count is the length of the marker in the source text, not that of the root
                // folder put in its place; a different count would skip or repeat part of the
                // command.
                return kRootMarker.size();
            }
            return m_template.ExpandVariableAt(node, rest, arg);
        });
    CTwRunProgramNotificationRequest request;
    PrepareRequest(request);
    // The request holds one string, so the finished arguments are joined again only after every
    // replacement has been made.
    TwJoinCommandLine(args, request.Program);
    request.IsVbs = isVbs;
    QueueRequest(request);
}
