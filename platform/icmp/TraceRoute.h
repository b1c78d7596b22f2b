// The route to a host, one hop at a time: an echo request per time to live, from 1 up, each
// waiting its time for an answer. A router's "time exceeded" names a hop, the host's own reply
// ends the route, silence is a hop without an address ("*"). Over the IcmpPinger of this layer;
// one TraceRoute per thread, not safe to share.
#pragma once

#include <cstdint>
#include <string>

#include "platform/icmp/Icmp.h"

namespace tw::platform {

// What Next answers once the destination's hop was given.
inline constexpr int32_t kTraceRouteDone = 1;
inline constexpr int32_t kTraceRouteDefaultHops = 30;
inline constexpr int32_t kTraceRouteMaxHops = 64;
inline constexpr int32_t kTraceRouteWaitMs = 2000;

struct TraceRouteHop {
    int32_t Number = 0;
    std::string Address;  // "*" when nobody answered
    std::string Name;     // with names looked up, "" when the address has none
    int32_t TimeMs = 0;   // the wait for a silent hop
};

struct TraceRouteOptions {
    int32_t MaxHops = kTraceRouteDefaultHops;  // 1 to 64, else the default
    int32_t WaitMs = kTraceRouteWaitMs;
    bool ResolveNames = false;
};

class TraceRoute {
public:
    explicit TraceRoute(IcmpSocketMode mode = IcmpSocketMode::Auto, IcmpLookup lookup = {});

    // Begins a route to host and gives its first hop: 0, or the code of why there is none.
    int32_t Start(const std::string& host, const TraceRouteOptions& options, TraceRouteHop& hop);
    // The next hop: 0; kTraceRouteDone after the destination's hop; the ICMP code of a route
    // that ends short (an unreachable answer, or kIcmpErrTimeout at the hop limit).
    int32_t Next(TraceRouteHop& hop);

private:
    IcmpPinger m_pinger;
    TraceRouteOptions m_options;
    std::string m_target;  // the numeric address after the first hop
    int32_t m_ttl = 0;
    bool m_done = true;
};

}  // namespace tw::platform
