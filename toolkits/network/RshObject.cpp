// The real remote shell object over the rcmd client of platform/net.
#include "toolkits/network/RshObject.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/net/RCmd.h"
#include "toolkits/network/BrennixObjectBase.h"

namespace {

namespace net = tw::platform::net;

// The name of the user the program runs as; "" when the system has none for it.
std::string OwnUserName() {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r reports a user id without an entry as success with found left null, so the return
    // code alone is not enough; either failure gives "".
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return "";
    }
    // pw_name points into buffer, which dies on return, so the name has to leave as a std::string
    // built here.
    return found->pw_name;
}

class BrennixRshObject final : public BrennixObjectBase<BrennixRsh> {
public:
    BrennixRshObject() : BrennixObjectBase("RSH") {}

    void Clear() override {
        m_request = net::RCmdRequest();
        m_timeoutSeconds = 0;
        m_result = net::RCmdResult();
        Result(0);
    }
    void SetHost(const char* host) override {
        CKvcString text(host != nullptr ? host : "");
        text.Trim();
        m_request.Host = text.str();
    }
    void SetUserName(const char* user) override {
        m_request.RemoteUser = user != nullptr ? user : "";
    }
    void SetCommand(const char* command) override {
        m_request.Command = command != nullptr ? command : "";
    }
    void SetTimeout(int32_t seconds) override { m_timeoutSeconds = seconds; }

    int32_t Run() override {
        // A setting of 0 or -5 gives 60 seconds, 90 stays 90 and 5000 becomes 3600. The upper
        // limit also keeps the product below at 3,600,000 at most, well inside an int32_t.
        // m_timeoutSeconds itself keeps what the caller set.
        const int32_t seconds = m_timeoutSeconds <= 0
                                    ? kRshObjectDefaultTimeoutSeconds
                                    : std::min(m_timeoutSeconds, kRshObjectMaxTimeoutSeconds);
        m_request.TimeoutMs = seconds * 1000;
        // Looked up afresh for each run, because Clear replaces the whole request and no setter
        // fills this field. It is set before the call since the request goes to the client as it
        // stands.
        m_request.LocalUser = OwnUserName();
        net::RunRCmd(m_request, m_result);
        // Only the sizes of the two outputs are logged, not their text. An unset remote user is
        // shown as the local one.
        Log("run on [%s] as [%s] for [%s], %d s: %d%s%s; %zu bytes out, %zu bytes err",
            m_request.Host.c_str(), m_request.LocalUser.c_str(),
            m_request.RemoteUser.empty() ? m_request.LocalUser.c_str()
                                         : m_request.RemoteUser.c_str(),
            seconds, m_result.Code, m_result.Detail.empty() ? "" : ", ", m_result.Detail.c_str(),
            m_result.Out.size(), m_result.Err.size());
        return Result(m_result.Code);
    }

    CKvcString& GetStdOut(CKvcString& out) const override {
        out = CKvcString(m_result.Out);
        return out;
    }
    CKvcString& GetStdErr(CKvcString& out) const override {
        out = CKvcString(m_result.Err);
        return out;
    }

private:
    net::RCmdRequest m_request;
    int32_t m_timeoutSeconds = 0;
    net::RCmdResult m_result;
};

}  // namespace

std::unique_ptr<BrennixRsh> CreateBrennixRshObject() {
    return std::make_unique<BrennixRshObject>();
}
