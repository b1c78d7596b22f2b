// Report delivery: mail to the definition's recipients over the primary SMTP server with the
// secondary as fallback, and opening the written report.
#include "reports/engine/TwRpDelivery.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config/TwRecipients.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcFiles.h"
#include "platform/spawn/Spawn.h"
#include "reports/engine/TwRpLog.h"
#include "reports/engine/TwRpTallyforge.h"
#include "reports/engine/TwRpText.h"
#include "toolkits/messaging/MessagingMail.h"

namespace {

// The Windows code page number for UTF-8, in the form the message's character set call takes.
constexpr int32_t kUtf8CodePage = 65001;

// "Send failed, result: 550 (text)." and the like.
void LogFailure(int logFlag, const char* step, int32_t code) {
    CKvcString text;
    KvcDescribeError(code, text);
    TwRpLog(logFlag, "%s failed, result: %ld (%s).", step, static_cast<long>(code), text.c_str());
}

// A variable that is set but empty counts as no display, and either X11 or Wayland is enough.
bool HasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

void TwRpNoteToHtml(const char* note, CKvcString& out) {
    out = note != nullptr ? note : "";
    out.Replace("\r\n", "\r\n<BR>\r\n", 1);
}

// Both paths are resolved before they are compared, so a link is judged by its target. Only a
// direct child passes: with folder /out, /out/r.htm is accepted and /out/sub/r.htm is not, its
// parent being /out/sub. The error_code overloads turn a missing file or folder into false instead
// of an exception.
bool TwRpIsFileInFolder(const std::string& path, const std::string& folder) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    const std::filesystem::path file = std::filesystem::canonical(path, ec);
    if (ec) return false;
    const std::filesystem::path home = std::filesystem::canonical(folder, ec);
    if (ec) return false;
    return file.parent_path() == home;
}

int32_t TwRpOpenFile(const char* path, int logFlag) {
    if (!HasDisplay()) {
        TwRpLog(logFlag, "Report not opened: no desktop session (DISPLAY is not set).");
        return -1;
    }
    pid_t pid = 0;
    const int error =
        tw::platform::spawn::SpawnDetached({"xdg-open", path != nullptr ? path : ""}, pid);
    // ENOENT is told apart so that the log can say that the program is missing; other start errors
    // are logged with their number.
    if (error == ENOENT) {
        TwRpLog(logFlag, "Report not opened: xdg-open is not installed.");
        return -1;
    }
    if (error != 0) {
        TwRpLog(logFlag, "Report not opened: xdg-open could not be started (errno %d).", error);
        return -1;
    }
    return 0;
}

// ---- The engine's delivery members ------------------------------------------------------------

void CTwRpTallyforge::ExpandRecipients(CKvcString& list) const {
    // The shared recipient rule: fields trimmed, empty ones skipped, "~n" replaced by the
    // members of e-mail group n (a group not configured adds nobody), repeats dropped.
    const CTwRecipients recipients(list.c_str());
    // Group members come from the SMTP settings, so these must be loaded before this runs. The
    // joined result overwrites the list passed in.
    const CTwRecipientsEx expanded(recipients, m_smtpSettings.Groups);
    expanded.Join(list);
}

// Walks the three recipient lists through one table of member pointers, so To, CC and BCC get the
// same expansion and logging. An address the message refuses is not counted but does not stop the
// walk; the step fails only when not one address was accepted.
int32_t CTwRpTallyforge::AddMailRecipients(CEMailMessage& message) {
    struct Kind {
        const CKvcString& list;
        const char* label;
        int32_t (CEMailMessage::*add)(const char*, const char*);
        const char* name;
    };
    const Kind kinds[] = {
        {m_definition.MailTo, "To", &CEMailMessage::AddTo, ""},
        {m_definition.MailCc, "CC", &CEMailMessage::AddCc, ""},
        {m_definition.MailBcc, "BCC", &CEMailMessage::AddBcc, nullptr},
    };
    int added = 0;
    for (const Kind& kind : kinds) {
        // Expansion works on a copy because the table refers to the definition's own lists, which
        // must keep their group references for the next run.
        CKvcString list(kind.list);
        ExpandRecipients(list);
        const CTwRecipientsEx entries(list);
        CKvcString address;
        // An empty address marks the end of the entries.
        for (entries.GetFirst(address); !address.IsEmpty(); entries.GetNext(address)) {
            // Entries carrying this text stand for a group without members to mail, not for an
            // address.
            if (address.Contains("group missing", 0) != 0) continue;
            TwRpLog(m_logFlag, "Adding '%s' recipient: %s.", kind.label, address.c_str());
            if ((message.*kind.add)(address.c_str(), kind.name) == 0) ++added;
        }
    }
    if (added == 0) {
        TwRpLog(m_logFlag, "Error: no recipients or distribution groups specified.");
        return TwRpCode::kNoRecipients;
    }
    return 0;
}

// Prepares one connection attempt to the chosen server and can be called again on the same objects
// after a failure. The enabled checks come first, so a disabled server is never contacted.
int32_t CTwRpTallyforge::ConnectMailServer(CSmtp& smtp, CEMailMessage& message, int secondary) {
    if (secondary != 0 && m_smtpSettings.Secondary.Enabled == 0) {
        TwRpLog(m_logFlag, "Secundairy SMTP server is disabled.");
        return TwRpCode::kSecondaryDisabled;
    }
    if (m_smtpSettings.Primary.Enabled == 0) {
        TwRpLog(m_logFlag, "Primary SMTP server is disabled.");
        return TwRpCode::kPrimaryDisabled;
    }
    const CTwSmtpServerSettings& server =
        secondary != 0 ? m_smtpSettings.Secondary : m_smtpSettings.Primary;
    CKvcString login;
    CKvcString password;
    if (server.Authenticate != 0) {
        login = server.Login;
        password = server.Password;
        // Only the local copy is unscrambled; the settings keep the scrambled password. Without
        // authentication both login and password stay empty.
        password.Unscramble();
    }
    // A configured port wins. With Port 0 a secure server gets 465 and a plain one 25.
    const int32_t port = server.Port > 0 ? server.Port : (server.Secure != 0 ? 465 : 25);

    CKvcString logPath;
    TwRpGetLogPath(logPath);
    smtp.Clear();
    smtp.SetLogFile(logPath.c_str());
    if (server.Secure != 0) {
        smtp.SetSecurePort(port);
    } else {
        smtp.SetPort(port);
    }
    TwRpLog(m_logFlag, "Connecting to mail server %s...\n\n", server.Server.c_str());
    const int32_t rc = smtp.Connect(server.Server.c_str(), login.c_str(), password.c_str());
    if (rc != 0) return rc;
    // The sender is set only after connecting, so that it belongs to the server that really
    // carries the mail, which may be the secondary.
    message.SetFromAddress(server.SenderAddress.c_str());
    message.SetFromName(server.SenderName.c_str());
    return 0;
}

// Connects, fills the message, sends and disconnects. Cancellation is looked at only on entry, and
// disabled mail counts as success. Once a connection stands, later steps pass their error along in
// rc instead of returning, so the disconnect at the end is reached on each path.
int32_t CTwRpTallyforge::MailReport() {
    if (IsCancelled()) return TwRpCode::kCancelled;
    CSmtp smtp;
    CEMailMessage message;
    if (m_definition.MailEnabled == 0) {
        TwRpLog(m_logFlag, "Reporting by email is currently disabled.");
        return 0;
    }
    if (!smtp.HasObject() || !message.HasObject()) {
        TwRpLog(m_logFlag,
                "ActiveX component [QuorvelCtl.dll] missing or not registered on this computer.");
        TwRpLog(m_logFlag,
                "Either manually register this DLL on this machine, or reinstall the product.");
        return TwRpCode::kNoMailObjects;
    }

    // ---- Connection, the secondary server when the primary fails
    TwRpLog(m_logFlag, "Preparing to e-mail report...");
    int32_t rc = ConnectMailServer(smtp, message, 0);
    if (rc != 0) {
        LogFailure(m_logFlag, "Connect (primary server)", rc);
        // With no secondary enabled the primary's error is the result; otherwise the secondary's
        // outcome replaces it.
        if (m_smtpSettings.Secondary.Enabled == 0) return rc;
        rc = ConnectMailServer(smtp, message, 1);
        if (rc != 0) {
            LogFailure(m_logFlag, "Connect (secundairy server)", rc);
            return rc;
        }
    }

    // ---- The message
    rc = AddMailRecipients(message);
    if (rc == 0) {
        message.SetSubject(m_definition.MailTitle.c_str());
        CKvcString body;
        TwRpNoteToHtml(m_definition.MailNote.c_str(), body);
        // AttachReport may read the report into body in place of the note, so the body can be
        // given to the message only afterwards.
        rc = AttachReport(message, WrittenOutputPath().str(), body);
        message.SetBodyHtml(body.c_str());
        message.SetCharSet(kUtf8CodePage);
    }

    // ---- Sending; a refused message is the step's result
    if (rc == 0) {
        TwRpLog(m_logFlag, "Sending message...\n\n");
        rc = smtp.Send(message);
        if (rc != 0) {
            LogFailure(m_logFlag, "Send", rc);
        } else {
            TwRpLog(m_logFlag, "Send completed, result: 0 (success).");
        }
    }
    TwRpLog(m_logFlag, "Disconnecting from mail server...\n\n");
    // Reached after a failed recipient, attachment or send step too; rc still holds that step's
    // error and is what the caller gets.
    smtp.Disconnect();
    TwRpLog(m_logFlag, "Disconnect completed, result: 0 (success).");
    return rc;
}

// Decides how the report travels: as an attachment, or as the HTML body itself. An error can leave
// the message partly filled, which does no harm because MailReport then skips sending.
int32_t CTwRpTallyforge::AttachReport(CEMailMessage& message, const std::string& output,
                                      CKvcString& body) {
    // Only the written report and its validated stylesheet leave the machine.
    if (!TwRpIsFileInFolder(output, m_outputFolder.str())) {
        TwRpLog(m_logFlag, "Report file [%s] not found in the output folder; not mailed.",
                output.c_str());
        return TwRpCode::kOutputFailed;
    }
    // Only HTML can be shown as a mail body, so other formats are attached even when
    // MailAttachment is 0. An HTML report with MailAttachment 0 is read into body instead.
    if (m_definition.MailAttachment != 0 || m_definition.ReportFormat != TW_RP_HTML) {
        if (message.AddAttachment(output.c_str()) != 0) {
            TwRpLog(m_logFlag, "Report file [%s] could not be attached.", output.c_str());
            return TwRpCode::kOutputFailed;
        }
    } else {
        if (KvcReadTextFile(output.c_str(), body) != 0) return TwRpCode::kOutputFailed;
    }
    // An XML report refers to its stylesheet for display, so the sheet is sent along; a sheet that
    // cannot be attached fails the whole step.
    if (m_definition.ReportFormat == TW_RP_XML && !m_definition.Stylesheet.IsEmpty()) {
        const std::string folder = GetStylesheetFolder().str();
        const std::string sheet = folder + "/" + m_definition.Stylesheet.str();
        if (!TwRpIsFileInFolder(sheet, folder) || message.AddAttachment(sheet.c_str()) != 0) {
            TwRpLog(m_logFlag, "Stylesheet [%s] could not be attached.", sheet.c_str());
            return TwRpCode::kStylesheetNotFound;
        }
    }
    return 0;
}

// The recorded path of the last written report comes first, and the path is worked out from
// GetOutputPath only when none is recorded. MailReport and OpenReport both use this, so they pick
// the same file.
CKvcString CTwRpTallyforge::WrittenOutputPath() const {
    CKvcString path(m_lastOutputPath);
    if (path.IsEmpty()) GetOutputPath(path);
    return path;
}

int32_t CTwRpTallyforge::OpenReport() {
    if (IsCancelled()) return TwRpCode::kCancelled;
    TwRpLog(m_logFlag, "About to display generated reportdata.");
    const int32_t rc = TwRpOpenFile(WrittenOutputPath().c_str(), m_logFlag);
    TwRpLog(m_logFlag, "Ready.");
    return rc;
}
