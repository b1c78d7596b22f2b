// The settings of the PowerShell script check, read once from a check node's configuration by
// FromNode. A plain value; FromNode is a pure function, safe from any thread.
#pragma once

#include "config/TwNode.h"
#include "foundation/KvcString.h"
#include "kernel/checks/ScriptFileSettings.h"

struct PowerShellCheckSettings : ScriptFileSettings {
    // The option characters the script result rule reads (standard error at position 1).
    CKvcString ResultOptions;

    static PowerShellCheckSettings FromNode(const CTwNode& node);
};
