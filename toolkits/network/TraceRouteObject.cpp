/*
 * Walks the route to a host one hop at a time: FindFirstHop starts it with the current options,
 * FindNextHop advances it, and both hand their code to Answer. Answer stores the code, writes a
 * log line if a log file is set, and returns the hop or null. One Hop object serves the whole
 * walk, so a caller must take what it needs from a hop before asking for the next.
 */
#include "toolkits/network/TraceRouteObject.h"

#include <string>
#include <utility>

#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "platform/icmp/TraceRoute.h"
#include "toolkits/network/BrennixObjectBase.h"
#include "toolkits/network/NetworkToolkit.h"

namespace {

namespace icmp = tw::platform;

// Shows a platform hop through the toolkit's interface; m_hop is public so that the route can
// write straight into it.
class Hop final : public BrennixTraceRouteHop {
public:
    int32_t GetHopNumber() const override { return m_hop.Number; }
    std::string GetAddress() const override { return m_hop.Address; }
    std::string GetName() const override { return m_hop.Name; }
    int32_t GetResponseTime() const override { return m_hop.TimeMs; }

    icmp::TraceRouteHop m_hop;
};

class TraceRouteObject final : public BrennixObjectBase<BrennixTraceRoute> {
public:
    explicit TraceRouteObject(icmp::IcmpLookup lookup)
        : m_route(icmp::IcmpSocketMode::Auto, std::move(lookup)) {}

    void Clear() override {
        m_options = icmp::TraceRouteOptions();
        m_lastError = 0;
    }

    // A value out of range is not clamped but replaced by the default: 65 gives 30, not 64.
    void SetOption(int32_t value) override {
        m_options.MaxHops =
            value >= 1 && value <= icmp::kTraceRouteMaxHops ? value : icmp::kTraceRouteDefaultHops;
    }
    void SetFlag(bool value) override { m_options.ResolveNames = value; }
    const BrennixTraceRouteHop* FindFirstHop(const char* host) override {
        CKvcString target(host != nullptr ? host : "");
        target.Trim();
        // Kept beyond this call because the log lines of later hops name the host too.
        m_host = target.str();
        return Answer(m_route.Start(m_host, m_options, m_hop.m_hop));
    }
    const BrennixTraceRouteHop* FindNextHop() override { return Answer(m_route.Next(m_hop.m_hop)); }

private:
    // The pointer refers to the member m_hop, so it stays valid as long as this object, while its
    // contents change with the next search.
    const BrennixTraceRouteHop* Answer(int32_t code) {
        m_lastError = code;
        if (!m_logFile.empty()) {
            KvcTraceToFile(m_logFile.c_str(), "Trace route [%s]: hop %d [%s] %d ms: %d\n",
                           m_host.c_str(), m_hop.m_hop.Number, m_hop.m_hop.Address.c_str(),
                           m_hop.m_hop.TimeMs, code);
        }
        return code == 0 ? &m_hop : nullptr;
    }

    icmp::TraceRoute m_route;
    icmp::TraceRouteOptions m_options;
    Hop m_hop;
    std::string m_host;
};

}  // namespace

std::unique_ptr<BrennixTraceRoute> CreateBrennixTraceRouteObject(icmp::IcmpLookup lookup) {
    return std::make_unique<TraceRouteObject>(std::move(lookup));
}
