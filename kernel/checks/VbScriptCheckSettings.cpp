/*
 * Reads the script file settings first, then adds the function name from Text8.
 */
#include "kernel/checks/VbScriptCheckSettings.h"

VbScriptCheckSettings VbScriptCheckSettings::FromNode(const CTwNode& node) {
    VbScriptCheckSettings settings;
    ReadScriptFileSettings(node, settings);
    settings.FunctionName = node.Cfg.Function.Text8;
    return settings;
}
