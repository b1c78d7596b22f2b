/*
 * Runs transfers on a reusable libcurl handle, builds and checks URLs with libcurl's own parser,
 * and maps outcomes to numeric codes. Perform resets the handle, sets the options anew, runs the
 * transfer and copies what the callbacks noted in a TransferContext into the CurlResult. The two
 * error mappings work from that result without the handle, so whatever they need must be copied
 * before Perform returns. Calls into libcurl go through a table of functions bound at run time,
 * which is null when the library cannot be used.
 */
#include "platform/curl/CurlSession.h"

#include <curl/curl.h>

#include <string_view>

#include "platform/CGuard.h"
#include "platform/dl/LazyLibrary.h"
#include "platform/openssl/OpenSsl.h"

namespace tw::platform {

namespace {

// libcurl and the libraries of every protocol it speaks are loaded by the first use, not by
// every program that links this layer.
struct CurlApi : dl::SymbolTable {
    static constexpr const char* kSoname = "libcurl.so.4";
    // Each entry pairs a type from curl's header with a name looked up at run time. The compiler
    // cannot check that the two agree, so change them together.
    dl::Entry<decltype(&curl_global_init)> GlobalInit{this, "curl_global_init"};
    dl::Entry<decltype(&curl_global_cleanup)> GlobalCleanup{this, "curl_global_cleanup"};
    dl::Entry<decltype(&curl_easy_init)> EasyInit{this, "curl_easy_init"};
    dl::Entry<decltype(&curl_easy_cleanup)> EasyCleanup{this, "curl_easy_cleanup"};
    dl::Entry<decltype(&curl_easy_reset)> EasyReset{this, "curl_easy_reset"};
    dl::Entry<decltype(&curl_easy_setopt)> EasySetopt{this, "curl_easy_setopt"};
    dl::Entry<decltype(&curl_easy_perform)> EasyPerform{this, "curl_easy_perform"};
    dl::Entry<decltype(&curl_easy_getinfo)> EasyGetinfo{this, "curl_easy_getinfo"};
    dl::Entry<decltype(&curl_easy_strerror)> EasyStrerror{this, "curl_easy_strerror"};
    dl::Entry<decltype(&curl_easy_escape)> EasyEscape{this, "curl_easy_escape"};
    dl::Entry<decltype(&curl_free)> Free{this, "curl_free"};
    dl::Entry<decltype(&curl_url)> Url{this, "curl_url"};
    dl::Entry<decltype(&curl_url_cleanup)> UrlCleanup{this, "curl_url_cleanup"};
    dl::Entry<decltype(&curl_url_get)> UrlGet{this, "curl_url_get"};
    dl::Entry<decltype(&curl_url_set)> UrlSet{this, "curl_url_set"};

    // The set-up of libcurl's process-wide state; its counterpart, GlobalCleanup, is called by
    // CurlCleanUpLibrary.
    bool SetUp(std::string& error) const {
        const CURLcode rc = GlobalInit(CURL_GLOBAL_DEFAULT);
        if (rc == CURLE_OK) return true;
        error = std::string("the HTTP library could not be set up: ") + EasyStrerror(rc);
        return false;
    }
};

// The library, loaded and set up for the process by the first use; null when it cannot be.
const CurlApi* Curl() { return dl::ProcessLibrary<CurlApi>().Get(); }

// What the callbacks of one transfer share. It lives on Perform's stack and reaches them as their
// user pointer; Sink and CaFile point to Perform's arguments and are not owned.
struct TransferContext {
    const CurlSink* Sink = nullptr;
    bool SinkStopped = false;
    std::string SinkThrew;  // what the sink threw; it counts as a refusal
    bool HeaderOpen = false;
    const std::string* CaFile = nullptr;
    std::string SslUnloaded;  // why libssl could not be bound to add the CA file
};

// Tracks whether the last header block (of a redirect, a proxy or the page) was ended.
size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
    auto* context = static_cast<TransferContext*>(user);
    const size_t bytes = size * count;
    // libcurl passes the line without a terminating zero, so its length has to come from the byte
    // count.
    const std::string_view line(data, bytes);
    // After a redirect "HTTP/1.1 302" opens, the blank line closes and "HTTP/1.1 200" opens again.
    // If the connection drops there, the flag stays true and CurlHttpErrorCode answers 22407.
    if (line.rfind("HTTP/", 0) == 0) {
        context->HeaderOpen = true;
    } else if (line == "\r\n" || line == "\n") {
        context->HeaderOpen = false;
    }
    // Any other count would make libcurl fail the transfer.
    return bytes;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* context = static_cast<TransferContext*>(user);
    const size_t bytes = size * count;
    // Without a sink the bytes are reported as taken, which drops the body and lets the transfer
    // go on.
    if (context->Sink == nullptr || !*context->Sink) return bytes;
    // An exception must not unwind through libcurl's C frames, so it is caught here and its text
    // kept for Perform to put in Detail.
    const bool taken = CGuard(
        false, [&] { return (*context->Sink)(data, bytes); },
        [&](const char* what) { context->SinkThrew = what; });
    if (taken) return bytes;
    // Returning 0 for bytes that came ends the transfer with CURLE_WRITE_ERROR; the flag tells the
    // caller that the sink was the cause.
    context->SinkStopped = true;
    return 0;
}

// Adds the engine's CA file to the store libcurl filled from the system's.
CURLcode AddCaFile(CURL* handle, void* sslContext, void* user) {
    static_cast<void>(handle);
    auto* context = static_cast<TransferContext*>(user);
    // A failure to load leaves its reason in the context, from where Perform moves it to Detail.
    // Both failures here return the same CURLcode, which CurlHttpErrorCode turns into 22381.
    const openssl::SslApi* ssl = openssl::LoadSsl(context->SslUnloaded);
    if (ssl == nullptr) return CURLE_SSL_CACERT_BADFILE;
    // Loading adds to the certificates already in the store, so servers known to the system still
    // verify.
    if (ssl->CtxLoadVerifyLocations(static_cast<SSL_CTX*>(sslContext), context->CaFile->c_str(),
                                    nullptr) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

// Http leaves the switch for the last return, so CurlMakeUrl builds http URLs and not https ones.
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

// The pointer belongs to text and is good only while text lives unchanged. For an option such as
// CURLOPT_CUSTOMREQUEST, null restores libcurl's default.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// libcurl copies the strings it is given here but keeps the addresses of the context and the error
// buffer, so both must stay in place throughout the transfer.
void SetCommon(const CurlApi& api, CURL* handle, const CurlOptions& options,
               TransferContext& context, char* errorBuffer) {
    // Keeps libcurl from using signals for its timeouts, which would affect other threads of the
    // process. The L matters in all these calls: the function is variadic and reads a long.
    api.EasySetopt(handle, CURLOPT_NOSIGNAL, 1L);
    api.EasySetopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    api.EasySetopt(handle, CURLOPT_PROTOCOLS_STR, Protocols(options.Scheme));
    api.EasySetopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, Protocols(options.Scheme));
    // A 0 means different things in these two limits: libcurl's default time for connecting, but
    // no limit at all for the whole transfer.
    api.EasySetopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.ConnectTimeoutMs));
    api.EasySetopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.TransferTimeoutMs));
    api.EasySetopt(handle, CURLOPT_WRITEFUNCTION, &WriteBody);
    api.EasySetopt(handle, CURLOPT_WRITEDATA, &context);
    // An empty proxy and an empty exception list keep http_proxy, no_proxy and their kin of
    // the environment out.
    api.EasySetopt(handle, CURLOPT_PROXY, options.Proxy.c_str());
    api.EasySetopt(handle, CURLOPT_NOPROXY, "");
    // A password without a user name is ignored.
    if (!options.Account.User.empty()) {
        api.EasySetopt(handle, CURLOPT_USERNAME, options.Account.User.c_str());
        api.EasySetopt(handle, CURLOPT_PASSWORD, options.Account.Password.c_str());
    }
    api.EasySetopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 asks that the certificate names the host of the URL; the option above checks its chain.
    api.EasySetopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.CaFile.empty()) {
        // AddCaFile reads the path through this pointer during the handshake, so options must
        // outlive the transfer.
        context.CaFile = &options.CaFile;
        // A cached store would keep what the callback added beyond this transfer.
        api.EasySetopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        api.EasySetopt(handle, CURLOPT_SSL_CTX_FUNCTION, &AddCaFile);
        api.EasySetopt(handle, CURLOPT_SSL_CTX_DATA, &context);
    }
}

void SetHttp(const CurlApi& api, CURL* handle, const CurlOptions& options,
             TransferContext& context) {
    api.EasySetopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    // Set for HTTP alone, so HeaderOpen stays false in FTP and TFTP transfers.
    api.EasySetopt(handle, CURLOPT_HEADERFUNCTION, &ReadHeader);
    api.EasySetopt(handle, CURLOPT_HEADERDATA, &context);
    if (!options.Account.User.empty()) {
        // With both methods allowed, libcurl first asks without credentials and then picks from
        // what the server offers, which costs another request.
        api.EasySetopt(handle, CURLOPT_HTTPAUTH,
                       static_cast<long>(options.BasicOnly ? CURLAUTH_BASIC
                                                           : CURLAUTH_BASIC | CURLAUTH_DIGEST));
    }
    if (options.FollowRedirects) {
        api.EasySetopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        // One redirect more than this ends in CURLE_TOO_MANY_REDIRECTS, reported as 22408.
        api.EasySetopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(options.MaxRedirects));
    }
    if (!options.Proxy.empty()) {
        // Applies to a proxy text without a scheme; a scheme in the text would take precedence.
        api.EasySetopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (!options.ProxyAccount.User.empty()) {
            api.EasySetopt(handle, CURLOPT_PROXYUSERNAME, options.ProxyAccount.User.c_str());
            api.EasySetopt(handle, CURLOPT_PROXYPASSWORD, options.ProxyAccount.Password.c_str());
            api.EasySetopt(handle, CURLOPT_PROXYAUTH,
                           static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        }
    }
}

void SetFile(const CurlApi& api, CURL* handle, const CurlOptions& options) {
    api.EasySetopt(handle, CURLOPT_TRANSFERTEXT, options.Text ? 1L : 0L);
    // A file announced as larger than 67108864 bytes (64 << 20) ends in CURLE_FILESIZE_EXCEEDED.
    // That maps to 22491, the same code CurlDownload returns when its own count passes the limit.
    api.EasySetopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kCurlDownloadLimit));
    // tftpd-hpa answers the size option of a netascii request with an error: ask plainly.
    if (options.Scheme == CurlScheme::Tftp && options.Text) {
        api.EasySetopt(handle, CURLOPT_TFTP_NO_OPTIONS, 1L);
    }
    // The options below concern the FTP control and data connections, so TFTP is done here.
    if (options.Scheme != CurlScheme::Ftp) return;
    api.EasySetopt(handle, CURLOPT_FTP_USE_EPSV, 1L);
    api.EasySetopt(handle, CURLOPT_FTP_USE_EPRT, 1L);
    // Active: the server connects back to the address of the control connection.
    api.EasySetopt(handle, CURLOPT_FTPPORT, options.Passive ? nullptr : "-");
    // How long an active transfer waits for the server to connect back; when it runs out,
    // CURLE_FTP_ACCEPT_TIMEOUT becomes 22485.
    api.EasySetopt(handle, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(options.ConnectTimeoutMs));
    if (options.NoBody) api.EasySetopt(handle, CURLOPT_NOBODY, 1L);
    api.EasySetopt(handle, CURLOPT_CUSTOMREQUEST, OrNull(options.Command));
}

}  // namespace

void CurlCleanUpLibrary() {
    // Asks for the library only if it is loaded, so that a program which never used it does not
    // load it just to clean up.
    if (const CurlApi* api = dl::ProcessLibrary<CurlApi>().IfLoaded()) api->GlobalCleanup();
}

CurlSession::CurlSession() = default;

CurlSession::~CurlSession() { Close(); }

void CurlSession::Close() {
    // A handle was made by a loaded library.
    if (m_handle != nullptr) Curl()->EasyCleanup(static_cast<CURL*>(m_handle));
    // Makes a second Close, or the destructor after a Close, do nothing, and lets the next Perform
    // create a new handle.
    m_handle = nullptr;
}

CurlResult CurlSession::Perform(const std::string& url, const CurlOptions& options,
                                const CurlSink& sink) {
    CurlResult result;
    // On failure the reason goes straight into Detail, and the result is returned before any
    // handle exists.
    const CurlApi* loaded = dl::ProcessLibrary<CurlApi>().Get(result.Detail);
    if (loaded == nullptr) {
        result.Curl = CURLE_FAILED_INIT;
        return result;
    }
    const CurlApi& api = *loaded;
    // The handle is kept between calls because the open connections belong to it.
    if (m_handle == nullptr) m_handle = api.EasyInit();
    CURL* handle = static_cast<CURL*>(m_handle);
    if (handle == nullptr) {
        result.Curl = CURLE_FAILED_INIT;
        result.Detail = "curl_easy_init failed";
        return result;
    }
    // Options go, connections stay.
    api.EasyReset(handle);
    TransferContext context;
    context.Sink = &sink;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The setters leave out what a transfer does not ask for. The reset has put those options back
    // to libcurl's defaults, so no redirect setting or account of the previous transfer carries
    // over.
    SetCommon(api, handle, options, context, errorBuffer);
    if (options.Scheme == CurlScheme::Http) {
        SetHttp(api, handle, options, context);
    } else {
        SetFile(api, handle, options);
    }
    api.EasySetopt(handle, CURLOPT_URL, url.c_str());

    result.Curl = api.EasyPerform(handle);
    result.SinkStopped = context.SinkStopped;
    // These calls must come before the next reset. They write a long through the pointer, so the
    // three fields must keep that type.
    api.EasyGetinfo(handle, CURLINFO_RESPONSE_CODE, &result.Response);
    api.EasyGetinfo(handle, CURLINFO_HTTP_CONNECTCODE, &result.ProxyResponse);
    api.EasyGetinfo(handle, CURLINFO_SSL_VERIFYRESULT, &result.VerifyResult);
    // The text belongs to the handle and must not be freed; it is empty when no connection was
    // made.
    char* peer = nullptr;
    result.PeerReached = api.EasyGetinfo(handle, CURLINFO_PRIMARY_IP, &peer) == CURLE_OK &&
                         peer != nullptr && peer[0] != '\0';
    result.HeaderOpen = context.HeaderOpen;
    // The most specific reason wins. After a throw or a failed load of libssl, libcurl's own text
    // would name just the failed write or the bad CA file.
    if (!context.SinkThrew.empty()) {
        result.Detail = context.SinkThrew;
    } else if (!context.SslUnloaded.empty()) {
        result.Detail = context.SslUnloaded;
    } else if (result.Curl != CURLE_OK) {
        // libcurl does not fill the buffer for every error, so the general text of the code stands
        // in.
        result.Detail = errorBuffer[0] != '\0'
                            ? errorBuffer
                            : api.EasyStrerror(static_cast<CURLcode>(result.Curl));
    }
    // The password must not outlive the transfer in the handle.
    api.EasySetopt(handle, CURLOPT_PASSWORD, "");
    api.EasySetopt(handle, CURLOPT_PROXYPASSWORD, "");
    return result;
}

// ---- URLs ------------------------------------------------------------------------------------

namespace {

// A URL handle; none (every Set and Get false) when the library is missing.
class Url {
public:
    Url() : m_api(Curl()), m_url(m_api != nullptr ? m_api->Url() : nullptr) {}
    ~Url() {
        if (m_url != nullptr) m_api->UrlCleanup(m_url);
    }
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;
    // Lets callers tell a missing library (22449) from a URL that is not valid (22401), since Set
    // and Get return false for both.
    bool Loaded() const { return m_api != nullptr; }

    // A null value removes the part, which CurlUrlForLog relies on.
    bool Set(CURLUPart part, const char* value, unsigned flags = 0) {
        return m_url != nullptr && m_api->UrlSet(m_url, part, value, flags) == CURLUE_OK;
    }
    bool Get(CURLUPart part, std::string& out, unsigned flags = 0) const {
        char* text = nullptr;
        if (m_url == nullptr || m_api->UrlGet(m_url, part, &text, flags) != CURLUE_OK) return false;
        // libcurl allocated the text, so it is copied and given back with curl_free. On failure
        // out keeps its old value.
        out = text;
        m_api->Free(text);
        return true;
    }
    // The segment with every character but the unreserved ones escaped.
    std::string Escape(const std::string& segment) const {
        // Needs a loaded library: unlike Set and Get this does not check the table, so ask Loaded
        // first, as CurlMakeUrl does.
        char* escaped =
            m_api->EasyEscape(nullptr, segment.c_str(), static_cast<int>(segment.size()));
        if (escaped == nullptr) return {};
        std::string out(escaped);
        m_api->Free(escaped);
        return out;
    }

private:
    // Declared before m_url, whose initializer reads it; members are initialized in the order of
    // their declaration.
    const CurlApi* m_api;
    CURLU* m_url;
};

constexpr int32_t kErrInvalidUrl = 22401;
constexpr int32_t kErrUnsupportedScheme = 22402;
constexpr int32_t kErrInvalidResponse = 22407;
constexpr int32_t kErrLibraryInit = 22449;

}  // namespace

// Escapes the path segment by segment, so that its slashes stay separators, and lets libcurl
// assemble and check the whole. For FTP "/pub/a b" becomes "/%2F/pub/a%20b", while "pub/a b"
// becomes "/pub/a%20b". Every failure leaves out empty.
int32_t CurlMakeUrl(CurlScheme scheme, const std::string& host, int port, const std::string& path,
                    std::string& out) {
    out.clear();
    if (host.empty() || port < 0 || port > 65535) return kErrInvalidUrl;
    Url url;
    if (!url.Loaded()) return kErrLibraryInit;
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
        // The leading slash is already in escaped; taking it again would add an empty segment.
        start = 1;
    }
    // Each round adds one segment and the slash after it, if there is one. "dir/" gives "/dir/":
    // start then equals the size and the loop ends, with the final slash kept.
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        escaped += url.Escape(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        escaped += "/";
        start = slash + 1;
    }
    // The path is set without a flag for encoding, because its segments are escaped already and
    // "%2F" must stay as it is.
    if (!url.Set(CURLUPART_SCHEME, SchemeName(scheme)) ||
        !url.Set(CURLUPART_HOST, hostPart.c_str()) || !url.Set(CURLUPART_PATH, escaped.c_str())) {
        return kErrInvalidUrl;
    }
    // Port 0 is left out of the URL, which leaves the scheme's default in force.
    if (port > 0 && !url.Set(CURLUPART_PORT, std::to_string(port).c_str())) return kErrInvalidUrl;
    return url.Get(CURLUPART_URL, out) ? 0 : kErrInvalidUrl;
}

int32_t CurlCheckHttpUrl(const std::string& text, std::string& out) {
    out.clear();
    Url url;
    if (!url.Loaded()) return kErrLibraryInit;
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
    // A text that cannot be parsed is replaced as a whole, because there is no telling where a
    // password might stand in it. A missing library gives the same answer.
    if (!url.Set(CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME)) return "(invalid URL)";
    url.Set(CURLUPART_USER, nullptr);
    url.Set(CURLUPART_PASSWORD, nullptr);
    std::string out;
    return url.Get(CURLUPART_URL, out) ? out : "(invalid URL)";
}

// ---- Failures as catalogue codes --------------------------------------------------------------

namespace {

// Splits failed verification into validity dates (22382), the wrong name (22383) and everything
// else, such as an unknown issuer (22381).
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
        // This comes before the switch because the same CURLcode means something else once a
        // header is open: a receive error gives 22407 here but 22455 or 22411 below. A timeout or
        // an abort keeps its own code.
        return kErrInvalidResponse;
    }
    switch (code) {
        case CURLE_OK:
            return 0;
        // If no connection was made, libcurl refused the scheme up front and the answer is 22402.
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
            // Through a proxy the connection that failed was the one to the proxy, so it shares
            // the code of a proxy whose name is not found.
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
            // A proxy that refuses the tunnel also shows up as a receive error. Its answer to
            // CONNECT tells the two apart: 407 gives 22411, while 0 or 200 gives 22455.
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
        // A sink's refusal also ends here, as CURLE_WRITE_ERROR; SinkStopped in the result tells
        // it from other failures.
        default:
            return 22455;
    }
}

// Kept apart from the HTTP mapping because the same CURLcode has other numbers here: a timeout is
// 22515 instead of 22409, and an unsupported protocol is 22401 instead of 22402.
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
        // Failures to set up the data connection, active or passive, share one code.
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
        // The value equals kCurlErrDownload, so a file cut short, one too large and one the sink
        // refused look the same to a caller of CurlDownload.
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
