/*
 * Maps the numbered text fields of a check node onto named settings for FTP and TFTP. Both
 * FromNode functions send the address through SplitServer and the search fields through SearchOf,
 * so the two checks read these alike. Nothing is validated or reported here: an absent option
 * simply takes its unset value.
 */
#include "kernel/checks/FtpCheckSettings.h"

#include <strings.h>

#include <string>

#include "config/TwNames.h"
#include "kernel/checks/CheckOptions.h"

namespace {

// Option character positions.
constexpr int kOptionPassive = 0;
// Positions count from 0 in Text6; position 1 is not read here.
constexpr int kOptionBinary = 2;
constexpr int kOptionFindFile = 3;
constexpr int kOptionSearch = 4;
constexpr int kOptionWantAbsent = 5;

// Trim works in place, so it is applied to a copy and the node's configuration stays as it is.
CKvcString Trimmed(const CKvcString& text) {
    CKvcString out(text);
    out.Trim();
    return out;
}

// The server of an address: host and port, without the scheme and the '/' of a pasted URL
// ("ftp://host:2121/").
void SplitServer(const CKvcString& address, const char* scheme, int32_t defaultPort,
                 CKvcString& host, int32_t& port) {
    std::string text = Trimmed(address).str();
    const std::string prefix = std::string(scheme) + "://";
    if (::strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0) {
        text.erase(0, prefix.size());
        while (!text.empty() && text.back() == '/') text.pop_back();
    }
    TwSplitHostPort(text.c_str(), host, defaultPort, port);
}

FtpSearchSettings SearchOf(const CTwNodeCfgFunction& function) {
    FtpSearchSettings search;
    search.Search = CheckOptionSetWhenOne(function.Text6, kOptionSearch);
    // Not trimmed, unlike the folder and file names: blanks at the ends of a pattern count in the
    // search.
    search.Pattern = function.Text9;
    // Only a '0' asks for the pattern to stand in the file.
    search.WantPresent = CheckOptionIs(function.Text6, kOptionWantAbsent, '0');
    return search;
}

}  // namespace

FtpCheckSettings FtpCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    FtpCheckSettings settings;
    SplitServer(function.Text5, "ftp", kCheckFtpDefaultPort, settings.Host, settings.Port);
    settings.Passive = CheckOptionSetWhenOne(function.Text6, kOptionPassive);
    settings.Binary = CheckOptionSetWhenOne(function.Text6, kOptionBinary);
    settings.User = function.Text1;
    // Passed on still scrambled; whoever logs on has to unscramble a copy.
    settings.StoredPassword = function.Text3;
    settings.FindFile = CheckOptionSetWhenOne(function.Text6, kOptionFindFile);
    settings.Folder = Trimmed(function.Text7);
    settings.File = Trimmed(function.Text8);
    settings.Search = SearchOf(function);
    return settings;
}

TftpCheckSettings TftpCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    TftpCheckSettings settings;
    SplitServer(function.Text5, "tftp", kCheckTftpDefaultPort, settings.Host, settings.Port);
    // The same option position as Binary in the FTP settings.
    settings.Octet = CheckOptionSetWhenOne(function.Text6, kOptionBinary);
    settings.File = Trimmed(function.Text8);
    settings.Search = SearchOf(function);
    return settings;
}
