// The real BrennixTraceRoute of this build: the route through platform/icmp, one echo request
// per hop with a 2 s wait; the option is the most hops (1 to 64, default 30), the flag looks
// the hops' names up. An object belongs to the thread that created it.
#pragma once

#include <memory>

#include "platform/icmp/Icmp.h"
#include "toolkits/Toolkit.h"

// A new trace route object; never null. Host names go through lookup (empty: the system's).
std::unique_ptr<BrennixTraceRoute> CreateBrennixTraceRouteObject(
    tw::platform::IcmpLookup lookup = {});
