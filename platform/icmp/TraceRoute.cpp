/*
 * Walks a route by pinging one target with a rising time to live and turning each result into a
 * hop. Start resets the state and takes the first step; each later Next raises m_ttl by one.
 * m_done latches once the target replies, the hop limit is used up or another error arrives, and
 * from then on Next answers kTraceRouteDone.
 */
#include "platform/icmp/TraceRoute.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

namespace tw::platform {

namespace {

// The name of a numeric address, "" when it has none.
std::string NameOf(const std::string& address) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return "";
    char name[NI_MAXHOST] = "";
    const int rc =
        getnameinfo(found->ai_addr, found->ai_addrlen, name, sizeof name, nullptr, 0, NI_NAMEREQD);
    freeaddrinfo(found);
    return rc == 0 ? name : "";
}

}  // namespace

TraceRoute::TraceRoute(IcmpSocketMode mode, IcmpLookup lookup)
    : m_pinger(mode, std::move(lookup)) {}

int32_t TraceRoute::Start(const std::string& host, const TraceRouteOptions& options,
                          TraceRouteHop& hop) {
    m_options = options;
    if (m_options.MaxHops < 1 || m_options.MaxHops > kTraceRouteMaxHops) {
        m_options.MaxHops = kTraceRouteDefaultHops;
    }
    m_target = host;
    m_ttl = 0;
    m_done = false;
    return Next(hop);
}

int32_t TraceRoute::Next(TraceRouteHop& hop) {
    hop = TraceRouteHop();
    if (m_done) return kTraceRouteDone;
    // With MaxHops 1 the first call pings at m_ttl 1, the second ends here with kIcmpErrTimeout
    // and a third gets kTraceRouteDone.
    if (m_ttl >= m_options.MaxHops) {
        m_done = true;
        return kIcmpErrTimeout;
    }
    IcmpPingOptions ping;
    ping.Ttl = ++m_ttl;
    ping.TimeoutMs = m_options.WaitMs;
    const IcmpPingResult result = m_pinger.Ping(m_target, ping);
    // The name is looked up once, by the first request.
    if (!result.Address.empty()) m_target = result.Address;
    hop.Number = m_ttl;
    switch (result.Code) {
        case kIcmpOk:
            m_done = true;
            [[fallthrough]];
        case kIcmpErrTtlExceeded:
            hop.Address = result.From.empty() ? m_target : result.From;
            hop.TimeMs = static_cast<int32_t>(result.DurationUs / 1000);
            break;
        // Silence is a hop, not an end: m_done stays false, so the next call tries one hop
        // further. Returning here also keeps "*" away from NameOf.
        case kIcmpErrTimeout:
            hop.Address.assign(1, '*');
            hop.TimeMs = m_options.WaitMs;
            return kIcmpOk;
        default:
            m_done = true;
            hop = TraceRouteHop();
            return result.Code;
    }
    if (m_options.ResolveNames) hop.Name = NameOf(hop.Address);
    return kIcmpOk;
}

}  // namespace tw::platform
