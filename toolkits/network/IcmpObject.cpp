// The real ping object over the echo sockets of platform/icmp.
#include "toolkits/network/IcmpObject.h"

#include <string>
#include <utility>

#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "platform/icmp/Icmp.h"

namespace {

namespace icmp = tw::platform;

// The build this object reports, inside the network toolkit's window.
constexpr const char* kIcmpObjectBuild = "4.2.101.1";

// The last result is kept whole in m_last, and the last error, duration and time to live are all
// read from it, so they belong to the same ping. Only Ping and Clear change it.
class BrennixIcmpObject final : public BrennixIcmp {
public:
    explicit BrennixIcmpObject(icmp::IcmpLookup lookup)
        : m_pinger(icmp::IcmpSocketMode::Auto, std::move(lookup)) {}

    // Options and last result go back to their defaults; the pinger with its lookup and the log
    // file stay.
    void Clear() override {
        m_options = icmp::IcmpPingOptions();
        m_last = icmp::IcmpPingResult();
    }
    void SetLogFile(const char* path) override { m_logFile = path != nullptr ? path : ""; }
    int32_t GetLastError() const override { return m_last.Code; }
    CKvcString& GetErrorDescription(int32_t code, CKvcString& out) const override {
        KvcDescribeError(code, out);
        return out;
    }
    CKvcString& GetVersion(CKvcString& out) const override {
        out.Set(kIcmpObjectBuild);
        return out;
    }

    void SetOptionA(int32_t value) override { m_options.Ttl = value; }
    void SetOptionB(int32_t value) override {
        // 0 asks for the default size, so an echo without data can't be requested through this
        // setter.
        m_options.DataSize = value != 0 ? value : icmp::kIcmpDefaultDataSize;
    }

    int32_t Ping(const char* host, int32_t timeoutMs) override {
        CKvcString target(host != nullptr ? host : "");
        target.Trim();
        // The time limit comes with each call and overwrites the last one, while the time to live
        // and data size persist between pings.
        m_options.TimeoutMs = timeoutMs;
        m_last = m_pinger.Ping(target.c_str(), m_options);
        // Has to follow the assignment to m_last, because Log reads the outcome from there.
        if (!m_logFile.empty()) Log(target);
        return m_last.Code;
    }
    int32_t GetLastDuration() const override {
        // Microseconds are cut to whole milliseconds: 1999 gives 1 and 900 gives 0. A duration of
        // 0 can thus be a fast reply, and only GetLastError tells it from a failure.
        return static_cast<int32_t>(m_last.DurationUs / 1000);
    }
    int32_t GetLastTtl() const override { return m_last.Ttl; }

private:
    // Shows two values for time to live: the one set for the request from m_options and the one of
    // the reply from m_last.
    void Log(const CKvcString& target) const {
        CKvcString text;
        KvcDescribeError(m_last.Code, text);
        KvcTraceToFile(m_logFile.c_str(),
                       "ICMP: ping [%s] (%s, %s socket, ttl %d, %d bytes): %d %s, from [%s], "
                       "%u us, reply ttl %d%s%s",
                       target.c_str(), m_last.Address.c_str(), m_last.Raw ? "raw" : "datagram",
                       m_options.Ttl, m_options.DataSize, m_last.Code,
                       m_last.Code == 0 ? "OK" : text.c_str(), m_last.From.c_str(),
                       m_last.DurationUs, m_last.Ttl, m_last.Detail.empty() ? "" : "; ",
                       m_last.Detail.c_str());
    }

    icmp::IcmpPinger m_pinger;
    icmp::IcmpPingOptions m_options;
    icmp::IcmpPingResult m_last;
    std::string m_logFile;
};

}  // namespace

std::unique_ptr<BrennixIcmp> CreateBrennixIcmpObject(icmp::IcmpLookup lookup) {
    return std::make_unique<BrennixIcmpObject>(std::move(lookup));
}
