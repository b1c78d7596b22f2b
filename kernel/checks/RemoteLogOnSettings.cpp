/*
 * Copies the computer, the log-on switch and the credentials key; the key is filled even when the
 * switch is off.
 */
#include "kernel/checks/RemoteLogOnSettings.h"

RemoteLogOnSettings RemoteLogOnSettings::FromNode(const CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    RemoteLogOnSettings settings;
    settings.Computer = function.Text5;
    settings.UseCredentials = function.Number2 != 0;
    settings.CredentialsKey = function.Text0;
    return settings;
}
