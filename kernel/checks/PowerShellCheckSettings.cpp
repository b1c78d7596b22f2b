/*
 * Lets ReadScriptFileSettings fill the inherited part, then keeps the whole of Text6 as the result
 * options.
 */
#include "kernel/checks/PowerShellCheckSettings.h"

PowerShellCheckSettings PowerShellCheckSettings::FromNode(const CTwNode& node) {
    PowerShellCheckSettings settings;
    ReadScriptFileSettings(node, settings);
    settings.ResultOptions = node.Cfg.Function.Text6;
    return settings;
}
