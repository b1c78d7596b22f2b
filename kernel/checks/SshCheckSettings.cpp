/*
 * Fills the settings of the SSH script check and the SFTP check from the text slots of a node.
 * Both FromNode functions let ReadLogOn fill the shared base part and then add their own fields.
 * The time-out slot is handed in because it differs: Text10 for the script check, whose Text9 is
 * the script, and Text9 for SFTP, whose Text10 is the remote file.
 */
#include "kernel/checks/SshCheckSettings.h"

#include "config/TwSettingsText.h"
#include "kernel/checks/CheckOptions.h"

namespace {

// Option character positions.
constexpr int kOptionKeyFile = 0;
constexpr int kOptionAcceptHostKey = 1;
// Positions 2 to 4 have these meanings for the SFTP check alone; the script check passes the same
// text on whole as ResultOptions.
constexpr int kOptionDownload = 2;
constexpr int kOptionSearch = 3;
constexpr int kOptionWantAbsent = 4;

// The log-on; the time-out stands in a text of each type's own.
void ReadLogOn(const CTwNodeCfgFunction& function, const CKvcString& timeout,
               SshLogOnSettings& settings) {
    settings.Host = function.Text5;
    settings.Port = TwKeyValueToInt(function.Text7.c_str());
    settings.User = function.Text1;
    settings.StoredPassword = function.Text3;
    settings.UseKeyFile = CheckOptionSetWhenOne(function.Text6, kOptionKeyFile);
    settings.KeyFile = function.Text8;
    settings.AcceptHostKey = CheckOptionSetWhenOne(function.Text6, kOptionAcceptHostKey);
    // Taken over without a range check, as a value below 1 is left for the runner's default.
    settings.Timeout = TwKeyValueToInt(timeout.c_str());
}

}  // namespace

SshCheckSettings SshCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    SshCheckSettings settings;
    ReadLogOn(function, function.Text10, settings);
    settings.Script = function.Text9;
    settings.ResultOptions = function.Text6;
    return settings;
}

SftpCheckSettings SftpCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    SftpCheckSettings settings;
    ReadLogOn(function, function.Text9, settings);
    settings.Download = CheckOptionSetWhenOne(function.Text6, kOptionDownload);
    settings.RemoteFile = function.Text10;
    settings.Search = CheckOptionSetWhenOne(function.Text6, kOptionSearch);
    settings.Pattern = function.Text11;
    // Only a '0' asks for the pattern to stand in the file.
    settings.WantPresent = CheckOptionIs(function.Text6, kOptionWantAbsent, '0');
    return settings;
}
