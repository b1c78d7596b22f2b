// The part of a script check's settings that the PowerShell and VBScript checks share: the
// script file, its six parameter texts and the time limit. Read from a node's configuration by
// ReadScriptFileSettings; a plain value, the read a pure function, safe from any thread.
#pragma once

#include <array>
#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

inline constexpr size_t kScriptParameterTexts = 6;

struct ScriptFileSettings {
    CKvcString Script;  // as configured, relative to the root folder
    // The parameter texts as configured ("<TARROWROOT>" not replaced yet).
    std::array<CKvcString, kScriptParameterTexts> Parameters;
    // The configured seconds in milliseconds when the time limit option is set, else 0.
    int32_t TimeoutMs = 0;
};

void ReadScriptFileSettings(const CTwNode& node, ScriptFileSettings& settings);
