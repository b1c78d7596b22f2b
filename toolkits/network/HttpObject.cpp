// The real HTTP object over the transfers of platform/curl.
#include "toolkits/network/HttpObject.h"

#include <string>
#include <utility>

#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "platform/curl/CurlSession.h"
#include "toolkits/network/BrennixObjectBase.h"

namespace {

namespace curl = tw::platform;

// A page larger than the limit is not read to its end: the code, with the status that came
// and the page's first part.
constexpr int32_t kErrPageTooLarge = 22455;

// Settings hold from one GetUrl to the next until a setter or Clear changes them. The CA file is
// fixed at construction and survives Clear, as does the log file.
class BrennixHttpObject final : public BrennixObjectBase<BrennixHttp> {
public:
    explicit BrennixHttpObject(std::string caFile) : m_caFile(std::move(caFile)) {}

    void Clear() override {
        // Replaces the whole struct, so a setting added to Settings with a default value is reset
        // here without a further line.
        m_settings = Settings();
        m_lastError = 0;
        m_lastResponse = 0;
    }
    // The path has no effect: transfers go through m_session whatever is given here.
    void SetHttpLibrary(const char* path) override { static_cast<void>(path); }
    void SetFlag(bool yes) override { m_settings.FollowRedirects = yes; }
    void SetProxyServer(const char* server) override { m_settings.Proxy = Trimmed(server); }
    void SetProxyAccount(const char* account) override {
        m_settings.ProxyAccount.User = Text(account);
    }
    void SetProxyPassword(const char* password) override {
        m_settings.ProxyAccount.Password = Text(password);
    }
    void SetWebAccount(const char* account) override { m_settings.Account.User = Text(account); }
    void SetWebPassword(const char* password) override {
        m_settings.Account.Password = Text(password);
    }
    void SetTimeout(int32_t seconds) override {
        // Zero or less brings back the default of 60 seconds; it does not mean waiting without
        // limit.
        m_settings.TimeoutSeconds = seconds > 0 ? seconds : kHttpObjectDefaultTimeoutSeconds;
    }

    // Page and status are emptied first, so a URL that is refused before any transfer leaves an
    // empty page and status 0. Afterwards one of three outcomes is chosen, and their order
    // matters: a proxy's refusal, then a page cut at the limit, then the ordinary result.
    int32_t GetUrl(const char* url, CKvcString& page) override {
        page.Set("");
        m_lastResponse = 0;
        std::string checked;
        m_lastError = curl::CurlCheckHttpUrl(Text(url), checked);
        if (m_lastError != 0) {
            Log(Text(url), curl::CurlResult(), 0);
            return m_lastError;
        }

        curl::CurlOptions options;
        options.Scheme = curl::CurlScheme::Http;
        // The session counts in milliseconds: the default 60 becomes 60000.
        options.TransferTimeoutMs = static_cast<uint32_t>(m_settings.TimeoutSeconds) * 1000u;
        options.CaFile = m_caFile;
        options.Account = m_settings.Account;
        options.FollowRedirects = m_settings.FollowRedirects;
        options.Proxy = m_settings.Proxy;
        options.ProxyAccount = m_settings.ProxyAccount;
        std::string body;
        const curl::CurlSink sink = [&body](const char* data, size_t size) {
            // The block that would cross the limit is dropped whole, so body may end a little
            // short of kCurlPageLimit but never goes beyond it. Returning false is what shows up
            // as SinkStopped below.
            if (body.size() + size > curl::kCurlPageLimit) return false;
            body.append(data, size);
            return true;
        };
        const curl::CurlResult result = m_session.Perform(checked, options, sink);
        const bool viaProxy = !options.Proxy.empty();
        // With a 407 from the proxy, for example, GetUrl gives 0, the page stays empty and
        // GetLastResponseCode gives 407. A caller therefore has to look at the status too, as a
        // result of 0 alone doesn't mean a page came.
        if (viaProxy && result.ProxyResponse >= 300) {
            // The proxy refused the tunnel: its answer is the request's status.
            m_lastError = 0;
            m_lastResponse = static_cast<int32_t>(result.ProxyResponse);
        } else if (result.SinkStopped) {
            m_lastError = kErrPageTooLarge;
            m_lastResponse = static_cast<int32_t>(result.Response);
            page = CKvcString(body);
        } else {
            m_lastError = curl::CurlHttpErrorCode(result, viaProxy);
            // On an error the page stays empty and the status 0, as set at the start.
            if (m_lastError == 0) {
                m_lastResponse = static_cast<int32_t>(result.Response);
                page = CKvcString(body);
            }
        }
        // Logs the bytes received, which can be more than the caller got, since body is not handed
        // over on an error.
        Log(checked, result, body.size());
        return m_lastError;
    }
    int32_t GetLastResponseCode() const override { return m_lastResponse; }

private:
    struct Settings {
        bool FollowRedirects = false;
        std::string Proxy;
        curl::CurlAccount ProxyAccount;
        curl::CurlAccount Account;
        int32_t TimeoutSeconds = kHttpObjectDefaultTimeoutSeconds;
    };

    static std::string Text(const char* text) { return text != nullptr ? text : ""; }
    // Used for the proxy only; accounts and passwords go through Text, where blanks at the ends
    // are kept as part of the value.
    static std::string Trimmed(const char* text) {
        CKvcString trimmed(text != nullptr ? text : "");
        trimmed.Trim();
        return trimmed.str();
    }

    // One line per request; accounts appear by name only, passwords never.
    void Log(const std::string& url, const curl::CurlResult& result, size_t bytes) const {
        if (m_logFile.empty()) return;
        // Looked up for a code of 0 as well, but then the line below prints "OK" in its place.
        CKvcString text;
        KvcDescribeError(m_lastError, text);
        KvcTraceToFile(
            m_logFile.c_str(), "HTTP: GET [%s]%s%s%s%s: %d %s, status %d, %zu bytes%s%s",
            curl::CurlUrlForLog(url).c_str(), m_settings.Account.User.empty() ? "" : " as ",
            m_settings.Account.User.c_str(), m_settings.Proxy.empty() ? "" : " via proxy ",
            m_settings.Proxy.c_str(), m_lastError, m_lastError == 0 ? "OK" : text.c_str(),
            m_lastResponse, bytes, result.Detail.empty() ? "" : "; ", result.Detail.c_str());
    }

    std::string m_caFile;
    Settings m_settings;
    curl::CurlSession m_session;
    int32_t m_lastResponse = 0;
};

}  // namespace

std::unique_ptr<BrennixHttp> CreateBrennixHttpObject(std::string caFile) {
    return std::make_unique<BrennixHttpObject>(std::move(caFile));
}
