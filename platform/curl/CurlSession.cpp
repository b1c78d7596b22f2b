#include "platform/curl/CurlSession.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <mutex>
#include <string_view>

#include "platform/CGuard.h"

namespace tw::platform {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TransferContext {
    const CurlSink* Sink = nullptr;
    bool SinkStopped = false;
    std::string SinkThrew;  // what the sink threw; it counts as a refusal
    bool HeaderOpen = false;
    const std::string* CaFile = nullptr;
};

// Tracks whether the last header block (of a redirect, a proxy or the page) was ended.
size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
    auto* context = static_cast<TransferContext*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
        context->HeaderOpen = true;
    } else if (line == "\r\n" || line == "\n") {
        context->HeaderOpen = false;
    }
    return bytes;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* context = static_cast<TransferContext*>(user);
    const size_t bytes = size * count;
    if (context->Sink == nullptr || !*context->Sink) return bytes;
    const bool taken = CGuard(
        false, [&] { return (*context->Sink)(data, bytes); },
        [&](const char* what) { context->SinkThrew = what; });
    if (taken) return bytes;
    context->SinkStopped = true;
    return 0;
}

// Adds the engine's CA file to the store libcurl filled from the system's.
CURLcode AddCaFile(CURL* handle, void* sslContext, void* user) {
    static_cast<void>(handle);
    const auto* context = static_cast<const TransferContext*>(user);
    if (SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(sslContext), context->CaFile->c_str(),
                                      nullptr) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

const char* SchemeName(CurlScheme scheme) {
    switch (scheme) {
        case CurlScheme::Ftp:
            return "ftp";
        case CurlScheme::Tftp:
            return "tftp";
        case CurlScheme::Http:
            break;
    }
    return "http";
}

const char* Protocols(CurlScheme scheme) {
    return scheme == CurlScheme::Http ? "http,https" : SchemeName(scheme);
}

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

void SetCommon(CURL* handle, const CurlOptions& options, TransferContext& context,
               char* errorBuffer) {
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, Protocols(options.Scheme));
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, Protocols(options.Scheme));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.ConnectTimeoutMs));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.TransferTimeoutMs));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &context);
    // An empty proxy and an empty exception list keep http_proxy, no_proxy and their kin of
    // the environment out.
    curl_easy_setopt(handle, CURLOPT_PROXY, options.Proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    if (!options.Account.User.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, options.Account.User.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, options.Account.Password.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.CaFile.empty()) {
        context.CaFile = &options.CaFile;
        // A cached store would keep what the callback added beyond this transfer.
        curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &AddCaFile);
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &context);
    }
}

void SetHttp(CURL* handle, const CurlOptions& options, TransferContext& context) {
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &ReadHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &context);
    if (!options.Account.User.empty()) {
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH,
                         static_cast<long>(options.BasicOnly ? CURLAUTH_BASIC
                                                             : CURLAUTH_BASIC | CURLAUTH_DIGEST));
    }
    if (options.FollowRedirects) {
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(options.MaxRedirects));
    }
    if (!options.Proxy.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (!options.ProxyAccount.User.empty()) {
            curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, options.ProxyAccount.User.c_str());
            curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, options.ProxyAccount.Password.c_str());
            curl_easy_setopt(handle, CURLOPT_PROXYAUTH,
                             static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        }
    }
}

void SetFile(CURL* handle, const CurlOptions& options) {
    curl_easy_setopt(handle, CURLOPT_TRANSFERTEXT, options.Text ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(kCurlDownloadLimit));
    // tftpd-hpa answers the size option of a netascii request with an error: ask plainly.
    if (options.Scheme == CurlScheme::Tftp && options.Text) {
        curl_easy_setopt(handle, CURLOPT_TFTP_NO_OPTIONS, 1L);
    }
    if (options.Scheme != CurlScheme::Ftp) return;
    curl_easy_setopt(handle, CURLOPT_FTP_USE_EPSV, 1L);
    curl_easy_setopt(handle, CURLOPT_FTP_USE_EPRT, 1L);
    // Active: the server connects back to the address of the control connection.
    curl_easy_setopt(handle, CURLOPT_FTPPORT, options.Passive ? nullptr : "-");
    curl_easy_setopt(handle, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(options.ConnectTimeoutMs));
    if (options.NoBody) curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, OrNull(options.Command));
}

}  // namespace

CurlSession::CurlSession() { GlobalInit(); }

CurlSession::~CurlSession() { Close(); }

void CurlSession::Close() {
    if (m_handle != nullptr) curl_easy_cleanup(static_cast<CURL*>(m_handle));
    m_handle = nullptr;
}

CurlResult CurlSession::Perform(const std::string& url, const CurlOptions& options,
                                const CurlSink& sink) {
    CurlResult result;
    if (m_handle == nullptr) m_handle = curl_easy_init();
    CURL* handle = static_cast<CURL*>(m_handle);
    if (handle == nullptr) {
        result.Curl = CURLE_FAILED_INIT;
        result.Detail = "curl_easy_init failed";
        return result;
    }
    // Options go, connections stay.
    curl_easy_reset(handle);
    TransferContext context;
    context.Sink = &sink;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    SetCommon(handle, options, context, errorBuffer);
    if (options.Scheme == CurlScheme::Http) {
        SetHttp(handle, options, context);
    } else {
        SetFile(handle, options);
    }
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());

    result.Curl = curl_easy_perform(handle);
    result.SinkStopped = context.SinkStopped;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.Response);
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &result.ProxyResponse);
    curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &result.VerifyResult);
    char* peer = nullptr;
    result.PeerReached = curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &peer) == CURLE_OK &&
                         peer != nullptr && peer[0] != '\0';
    result.HeaderOpen = context.HeaderOpen;
    if (!context.SinkThrew.empty()) {
        result.Detail = context.SinkThrew;
    } else if (result.Curl != CURLE_OK) {
        result.Detail = errorBuffer[0] != '\0'
                            ? errorBuffer
                            : curl_easy_strerror(static_cast<CURLcode>(result.Curl));
    }
    // The password must not outlive the transfer in the handle.
    curl_easy_setopt(handle, CURLOPT_PASSWORD, "");
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, "");
    return result;
}

// ---- URLs ------------------------------------------------------------------------------------

namespace {

class Url {
public:
    Url() : m_url(curl_url()) {}
    ~Url() { curl_url_cleanup(m_url); }
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;
    CURLU* get() const { return m_url; }

    bool Set(CURLUPart part, const char* value, unsigned flags = 0) {
        return m_url != nullptr && curl_url_set(m_url, part, value, flags) == CURLUE_OK;
    }
    bool Get(CURLUPart part, std::string& out, unsigned flags = 0) const {
        char* text = nullptr;
        if (m_url == nullptr || curl_url_get(m_url, part, &text, flags) != CURLUE_OK) return false;
        out = text;
        curl_free(text);
        return true;
    }

private:
    CURLU* m_url;
};

constexpr int32_t kErrInvalidUrl = 22401;
constexpr int32_t kErrUnsupportedScheme = 22402;
constexpr int32_t kErrInvalidResponse = 22407;

std::string EscapeSegment(const std::string& segment) {
    char* escaped = curl_easy_escape(nullptr, segment.c_str(), static_cast<int>(segment.size()));
    if (escaped == nullptr) return {};
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

}  // namespace

int32_t CurlMakeUrl(CurlScheme scheme, const std::string& host, int port, const std::string& path,
                    std::string& out) {
    out.clear();
    if (host.empty() || port < 0 || port > 65535) return kErrInvalidUrl;
    Url url;
    // A bare IPv6 address gets its brackets.
    const std::string hostPart =
        host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
    std::string escaped = "/";
    size_t start = 0;
    if (scheme == CurlScheme::Ftp && !path.empty() && path.front() == '/') {
        // "%2F" as the first segment makes the FTP path start at the server's root.
        escaped += "%2F/";
        start = 1;
    } else if (!path.empty() && path.front() == '/') {
        start = 1;
    }
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        escaped += EscapeSegment(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        escaped += "/";
        start = slash + 1;
    }
    if (!url.Set(CURLUPART_SCHEME, SchemeName(scheme)) ||
        !url.Set(CURLUPART_HOST, hostPart.c_str()) || !url.Set(CURLUPART_PATH, escaped.c_str())) {
        return kErrInvalidUrl;
    }
    if (port > 0 && !url.Set(CURLUPART_PORT, std::to_string(port).c_str())) return kErrInvalidUrl;
    return url.Get(CURLUPART_URL, out) ? 0 : kErrInvalidUrl;
}

int32_t CurlCheckHttpUrl(const std::string& text, std::string& out) {
    out.clear();
    Url url;
    // Characters a browser would escape (a space in the path) are escaped, not refused.
    if (!url.Set(CURLUPART_URL, text.c_str(), CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME)) {
        return kErrInvalidUrl;
    }
    std::string scheme;
    if (!url.Get(CURLUPART_SCHEME, scheme)) return kErrInvalidUrl;
    if (scheme != "http" && scheme != "https") return kErrUnsupportedScheme;
    std::string host;
    if (!url.Get(CURLUPART_HOST, host) || host.empty()) return kErrInvalidUrl;
    return url.Get(CURLUPART_URL, out) ? 0 : kErrInvalidUrl;
}

std::string CurlUrlForLog(const std::string& text) {
    Url url;
    if (!url.Set(CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME)) return "(invalid URL)";
    url.Set(CURLUPART_USER, nullptr);
    url.Set(CURLUPART_PASSWORD, nullptr);
    std::string out;
    return url.Get(CURLUPART_URL, out) ? out : "(invalid URL)";
}

// ---- Failures as catalogue codes --------------------------------------------------------------

namespace {

int32_t CertificateError(long verify) {
    switch (verify) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return 22382;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return 22383;
        case X509_V_OK:
        case X509_V_ERR_UNSPECIFIED:
            // The chain held and libcurl's own check of the name failed: it leaves the result
            // at 0 or sets the unspecified error.
            return 22383;
        default:
            return 22381;
    }
}

}  // namespace

int32_t CurlHttpErrorCode(const CurlResult& result, bool viaProxy) {
    const auto code = static_cast<CURLcode>(result.Curl);
    // A header that never ends fails as a line too long (out of memory), a header too large
    // (receive error) or a closed connection: the answer is at fault, not the engine.
    if (result.HeaderOpen && code != CURLE_OK && code != CURLE_OPERATION_TIMEDOUT &&
        code != CURLE_ABORTED_BY_CALLBACK) {
        return kErrInvalidResponse;
    }
    switch (code) {
        case CURLE_OK:
            return 0;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // After a connection without any status: an answer without a status line (what
            // libcurl takes for HTTP/0.9). A redirect to another scheme keeps its status.
            return result.PeerReached && result.Response < 100 ? kErrInvalidResponse
                                                               : kErrUnsupportedScheme;
        case CURLE_URL_MALFORMAT:
            return kErrInvalidUrl;
        case CURLE_COULDNT_RESOLVE_PROXY:
            return 22410;
        case CURLE_COULDNT_RESOLVE_HOST:
            return 22403;
        case CURLE_COULDNT_CONNECT:
            return viaProxy ? 22410 : 22404;
        case CURLE_OPERATION_TIMEDOUT:
            return 22409;
        case CURLE_SSL_CONNECT_ERROR:
            return 22380;
        case CURLE_PEER_FAILED_VERIFICATION:
            return CertificateError(result.VerifyResult);
        case CURLE_SSL_CACERT_BADFILE:
            return 22381;
        case CURLE_TOO_MANY_REDIRECTS:
            return 22408;
        case CURLE_GOT_NOTHING:
            return 22406;
        case CURLE_SEND_ERROR:
            return 22405;
        case CURLE_RECV_ERROR:
            return viaProxy && result.ProxyResponse >= 300 ? 22411 : 22455;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return 22407;
        case CURLE_ABORTED_BY_CALLBACK:
            return 22460;
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
            return 22449;
        default:
            return 22455;
    }
}

int32_t CurlFileErrorCode(const CurlResult& result) {
    switch (static_cast<CURLcode>(result.Curl)) {
        case CURLE_OK:
            return 0;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return kErrInvalidUrl;
        case CURLE_COULDNT_RESOLVE_HOST:
            return 11001;
        case CURLE_COULDNT_CONNECT:
            return 22480;
        case CURLE_WEIRD_SERVER_REPLY:
            return 22481;
        case CURLE_LOGIN_DENIED:
            return 22482;
        case CURLE_REMOTE_ACCESS_DENIED:
            return 22484;
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_FTP_ACCEPT_TIMEOUT:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
        case CURLE_FTP_CANT_GET_HOST:
        case CURLE_FTP_PORT_FAILED:
            return 22485;
        case CURLE_FTP_COULDNT_SET_TYPE:
            return 22509;
        case CURLE_FTP_COULDNT_RETR_FILE:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_TFTP_NOTFOUND:
            return 22510;
        case CURLE_PARTIAL_FILE:
        case CURLE_FILESIZE_EXCEEDED:
        case CURLE_WRITE_ERROR:
            return 22491;
        case CURLE_OPERATION_TIMEDOUT:
            return 22515;
        case CURLE_TFTP_PERM:
            return 22540;
        case CURLE_REMOTE_DISK_FULL:
            return 22520;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return 22514;
        case CURLE_SSL_CONNECT_ERROR:
            return 22518;
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
            return 22449;
        default:
            return 22487;
    }
}

}  // namespace tw::platform
