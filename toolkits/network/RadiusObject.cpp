// The real RADIUS object over the client of platform/radius.
#include "toolkits/network/RadiusObject.h"

#include <algorithm>

#include "platform/radius/RadiusClient.h"
#include "toolkits/network/BrennixObjectBase.h"

namespace {

namespace radius = tw::platform::radius;

// The port and the wait persist between calls; server, user, password and secret are given anew to
// each Authenticate.
class BrennixRadiusObject final : public BrennixObjectBase<BrennixRadius> {
public:
    BrennixRadiusObject() : BrennixObjectBase("RADIUS") {}

    void Clear() override {
        m_port = radius::kRadiusPort;
        m_waitSeconds = kRadiusObjectDefaultWaitSeconds;
        Result(0);
    }
    // Kept unchecked; Authenticate tests the range, so a bad port shows up there as a failed
    // request.
    void SetPort(int32_t port) override { m_port = port; }
    void SetOption(int32_t value) override {
        // Out-of-range values are moved to the nearest end: 0 or -5 becomes 1 second, and a value
        // above the maximum becomes the maximum.
        m_waitSeconds = std::clamp(value, 1, kRadiusObjectMaxWaitSeconds);
    }

    int32_t Authenticate(const char* server, const char* user, const char* password,
                         const char* secret) override {
        radius::RadiusRequest request;
        CKvcString target(server != nullptr ? server : "");
        target.Trim();
        request.Server = target.str();
        request.Port = m_port;
        request.User = user != nullptr ? user : "";
        request.Password = password != nullptr ? password : "";
        request.Secret = secret != nullptr ? secret : "";
        // The wait is in seconds here and in milliseconds in the request: 5 becomes 5000.
        request.WaitMs = m_waitSeconds * 1000;
        radius::RadiusResult result;
        // 0 or 70000 ends here with kRadiusErrSend, and the client isn't called. The result still
        // takes the common way through the log and Result.
        if (m_port < 1 || m_port > 65535) {
            result.Code = radius::kRadiusErrSend;
            result.Detail = "no such port";
        } else {
            radius::Authenticate(request, result);
        }
        std::fill(request.Password.begin(), request.Password.end(), '\0');
        std::fill(request.Secret.begin(), request.Secret.end(), '\0');
        // Reads only the user and server from the request, so neither password nor secret gets
        // into the line.
        Log("authenticate [%s] at [%s:%d], wait %d s: %d%s%s", request.User.c_str(),
            request.Server.c_str(), m_port, m_waitSeconds, result.Code,
            result.Detail.empty() ? "" : ", ", result.Detail.c_str());
        return Result(result.Code);
    }

private:
    int32_t m_port = radius::kRadiusPort;
    int32_t m_waitSeconds = kRadiusObjectDefaultWaitSeconds;
};

}  // namespace

std::unique_ptr<BrennixRadius> CreateBrennixRadiusObject() {
    return std::make_unique<BrennixRadiusObject>();
}
