// The settings of the ping check, read once from a check node's configuration by FromNode.
// A plain value; FromNode is a pure function, safe from any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

struct IpIcmpCheckSettings {
    CKvcString Host;
    int32_t LimitMs = 0;  // a slower reply is an error
    int64_t Retries = 0;  // attempts after the first, the configured number without its sign
    int32_t DataBytes = 0;
    int32_t TimeToLive = 0;

    static IpIcmpCheckSettings FromNode(const CTwNode& node);
};
