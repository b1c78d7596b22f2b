// The settings of the remote command check, read once from a check node's configuration by
// FromNode. A plain value; FromNode is a pure function, safe from any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

struct RCmdCheckSettings {
    CKvcString Host;
    CKvcString Command;
    bool UseCredentials = false;  // the stored account of Computer, else none
    CKvcString Computer;
    int32_t Timeout = 0;  // milliseconds; below 1 the runner gets kRCmdDefaultWaitMs
    // The option characters the script result rule reads (standard error at position 1).
    CKvcString ResultOptions;

    static RCmdCheckSettings FromNode(const CTwNode& node);
};
