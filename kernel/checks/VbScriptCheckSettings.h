// The settings of the VBScript check, read once from a check node's configuration by
// FromNode. A plain value; FromNode is a pure function, safe from any thread.
#pragma once

#include "config/TwNode.h"
#include "foundation/KvcString.h"
#include "kernel/checks/ScriptFileSettings.h"

struct VbScriptCheckSettings : ScriptFileSettings {
    CKvcString FunctionName;

    static VbScriptCheckSettings FromNode(const CTwNode& node);
};
