/*
 * Sends an SMS by filling a provider's URL template and fetching the result over HTTP, once for
 * each recipient. Send splits the recipient list and calls SendOne per number, which expands the
 * template, checks the URL, runs the transfer and reduces the outcome to one code. The setters'
 * values stay in the object between sends until Clear resets them. The answer text and m_status
 * describe the latest request only, so with several numbers the earlier answers are overwritten.
 */
#include "toolkits/messaging/QvSmsHttp.h"

#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "foundation/KvcString.h"
#include "platform/text/AsciiCase.h"

namespace curl = tw::platform;

namespace {

std::string PercentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // The unsigned value keeps the shift and the table index in range for bytes from 0x80 up.
        // A plus sign becomes %2B, and a two-byte UTF-8 character becomes two escapes, such as
        // %C3%A9.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// What a transfer that got no HTTP answer means for the provider.
int32_t TransferCode(const curl::CurlResult& result, bool viaProxy) {
    // Codes not listed here are reported as a failed connection.
    const int32_t code = curl::CurlHttpErrorCode(result, viaProxy);
    switch (code) {
        case 22401:
        case 22402:
            return kSmsHttpErrBadUrl;
        case 22409:
            return kSmsHttpErrTimeout;
        case 22380:
        case 22381:
        case 22382:
        case 22383:
            return kSmsHttpErrTls;
        case 22411:
            return kSmsHttpErrProxyAuth;
        default:
            return kSmsHttpErrConnect;
    }
}

int32_t StatusCode(long status) {
    // Any 2xx is success, so 204 gives 0, while 404 or a redirect that was not followed gives
    // kSmsHttpErrStatus.
    if (status >= 200 && status <= 299) return 0;
    if (status == 407) return kSmsHttpErrProxyAuth;
    if (status == 401 || status == 403) return kSmsHttpErrCredentials;
    return kSmsHttpErrStatus;
}

}  // namespace

std::string SmsHttpExpandUrl(const std::string& urlTemplate, const SmsHttpValues& values) {
    const std::pair<const char*, const std::string*> markers[] = {
        {"RECIPIENT", &values.Recipient}, {"MESSAGE", &values.Message},
        {"SENDER", &values.Sender},       {"ACCOUNT", &values.Account},
        {"PASSWORD", &values.Password},
    };
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t open = urlTemplate.find("<%", pos);
        // Searching from open + 2 keeps the percent sign of the opening mark from also serving as
        // the closing one, as in "<%>". A marker that is never closed ends the loop, and the rest
        // is copied as it stands.
        const size_t close = open == std::string::npos ? open : urlTemplate.find("%>", open + 2);
        if (close == std::string::npos) break;
        out.append(urlTemplate, pos, open - pos);
        const std::string name =
            Trimmed(std::string_view(urlTemplate).substr(open + 2, close - open - 2));
        const std::string* value = nullptr;
        for (const auto& [marker, text] : markers) {
            if (tw::platform::text::EqualsNoCase(name, marker)) value = text;
        }
        if (value != nullptr) {
            // Inserted values go straight to out and are not scanned again, so marker text inside
            // a message is not expanded. With "+49 1" as recipient, "to=<% recipient %>" becomes
            // "to=%2B49%201".
            out += PercentEncoded(*value);
        } else {
            out.append(urlTemplate, open, close + 2 - open);
        }
        pos = close + 2;
    }
    out.append(urlTemplate, pos, std::string::npos);
    return out;
}

void QvSmsHttp::Log(const std::string& line) const {
    if (!m_logFile.empty()) KvcTraceToFile(m_logFile.c_str(), "HTTP SMS: %s", line.c_str());
}

// The log file and the CA file are kept; everything set for the provider and the proxy goes.
int32_t QvSmsHttp::Clear() {
    m_session.Close();
    m_url.clear();
    m_web = {};
    m_proxy.clear();
    m_proxyAccount = {};
    m_status = 0;
    return Done(0);
}

int32_t QvSmsHttp::Send(QvSmsMessageObject& message, int32_t flags, std::string& answer) {
    static_cast<void>(flags);
    answer.clear();
    m_status = 0;
    if (Trimmed(m_url).empty()) return Done(kSmsHttpErrNoUrl);
    const std::vector<std::string> numbers = QvSplitRecipients(message.GetRecipient());
    if (numbers.empty()) return Done(kSmsHttpErrStatus);
    for (const std::string& number : numbers) {
        // The first failure ends the loop: numbers before it have had their request, later ones
        // get none. SendOne has already stored the code through Done.
        if (const int32_t code = SendOne(number, message, answer); code != 0) return code;
    }
    return Done(0);
}

int32_t QvSmsHttp::SendOne(const std::string& number, const QvSmsMessageObject& message,
                           std::string& answer) {
    SmsHttpValues values{number, message.GetData(), message.GetSender(), m_web.User,
                         m_web.Password};
    const std::string expanded = SmsHttpExpandUrl(Trimmed(m_url), values);
    // The template is expanded a second time with a masked password, so that the log line is built
    // apart from the real URL. The mask is encoded like any value and shows as %2A%2A%2A%2A.
    values.Password = "****";
    const std::string shown = curl::CurlUrlForLog(SmsHttpExpandUrl(Trimmed(m_url), values));
    std::string url;
    if (curl::CurlCheckHttpUrl(expanded, url) != 0) {
        Log("refused URL [" + shown + "]: http and https only");
        return Done(kSmsHttpErrBadUrl);
    }
    curl::CurlOptions options;
    options.Scheme = curl::CurlScheme::Http;
    options.ConnectTimeoutMs = kSmsHttpTimeoutMs;
    options.TransferTimeoutMs = kSmsHttpTimeoutMs;
    options.CaFile = m_caFile;
    options.Account = m_web;
    options.BasicOnly = true;
    options.FollowRedirects = true;
    options.MaxRedirects = kSmsHttpMaxRedirects;
    options.Proxy = Trimmed(m_proxy);
    if (!options.Proxy.empty()) options.ProxyAccount = m_proxyAccount;
    answer.clear();
    const curl::CurlResult result =
        m_session.Perform(url, options, [&answer](const char* data, size_t size) {
            // The first bytes are the answer; a longer body is cut, not failed.
            answer.append(data, std::min(size, kSmsHttpMaxAnswer - answer.size()));
            return answer.size() < kSmsHttpMaxAnswer;
        });
    m_status = static_cast<int32_t>(result.Response);
    int32_t code;
    // A stop asked for by the sink still counts as an answer. A transfer that broke off for
    // another reason does not, even if a 200 had already come in.
    if (result.Response >= 100 && (result.Curl == 0 || result.SinkStopped)) {
        code = StatusCode(result.Response);
    } else {
        code = TransferCode(result, !options.Proxy.empty());
    }
    Log("GET [" + shown + "]: status " + std::to_string(m_status) + ", " + std::to_string(code) +
        (result.Detail.empty() ? "" : " " + result.Detail));
    return Done(code);
}

std::string QvSmsHttp::GetErrorDescription(int32_t code) const {
    CKvcString text;
    KvcDescribeError(code, text);
    return text.str();
}
