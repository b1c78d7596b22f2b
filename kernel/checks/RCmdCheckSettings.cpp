/*
 * Maps a node's configuration slots to the fields of the remote command check.
 */
#include "kernel/checks/RCmdCheckSettings.h"

#include "config/TwSettingsText.h"

RCmdCheckSettings RCmdCheckSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    RCmdCheckSettings settings;
    settings.Host = function.Text5;
    settings.Command = function.Text8;
    settings.UseCredentials = function.Number2 != 0;
    settings.Computer = function.Text0;
    // No range check follows the conversion, so a zero or negative number is passed on.
    settings.Timeout = TwKeyValueToInt(function.Text11.c_str());
    settings.ResultOptions = function.Text6;
    return settings;
}
