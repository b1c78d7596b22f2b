/*
 * Copies a node's numbered fields into named settings for the web site check, decoding the option
 * characters and the time limit on the way. The address, path and passwords are passed on as
 * stored, so splitting a URL or unscrambling a password is left to the user of the settings.
 */
#include "kernel/checks/HttpCheckSettings.h"

#include "config/TwSettingsText.h"
#include "kernel/checks/CheckOptions.h"

namespace {

// Option character positions.
constexpr int kOptionMatchText = 0;
// Positions 1 and 3 of the options are not read here.
constexpr int kOptionProxy = 2;
constexpr int kOptionHttps = 4;
constexpr int kOptionWantAbsent = 5;
constexpr int kOptionMaxTime = 6;

}  // namespace

HttpSiteCheckSettings HttpSiteCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const CKvcString& options = function.Text6;
    HttpSiteCheckSettings settings;
    settings.Address = function.Text5;
    settings.Path = function.Text8;
    settings.Https = CheckOptionSetWhenOne(options, kOptionHttps);
    settings.UseProxy = CheckOptionSetWhenOne(options, kOptionProxy);
    settings.ProxyServer = function.Text10;
    // The proxy log-on uses Number4, Text2 and Text4; the web site's own uses Number3, Text1 and
    // Text3.
    settings.ProxyLogOn = function.Number4 != 0;
    settings.ProxyAccount = function.Text2;
    settings.ProxyStoredPassword = function.Text4;
    settings.WebLogOn = function.Number3 != 0;
    settings.WebAccount = function.Text1;
    settings.WebStoredPassword = function.Text3;
    settings.MaxSeconds = TwKeyValueToInt(function.Text11.c_str());
    settings.EnforceMaxTime = CheckOptionSetWhenOne(options, kOptionMaxTime);
    settings.MatchText = CheckOptionSetWhenOne(options, kOptionMatchText);
    settings.Pattern = function.Text9;
    // Only a '1' asks for absence, so a short option text wants the pattern present. The FTP and
    // TFTP settings go the other way: there a missing character wants it absent.
    settings.WantAbsent = CheckOptionSetWhenOne(options, kOptionWantAbsent);
    return settings;
}
