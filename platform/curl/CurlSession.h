// One libcurl easy handle and the transfers made with it. A session keeps the connections of
// its last transfers open for the next (an FTP log-on stays for the folder change, the listing
// and the download) until Close. Every transfer allows only the scheme it asks for (ftp, tftp,
// or http and https, redirects included), takes no proxy from the environment, verifies TLS
// certificates and host names against the system's store and an optional CA file, and ends at
// the connect and transfer limits. A session belongs to one thread; sessions are independent.
// libcurl is loaded and set up for the process by the first transfer or URL of any thread;
// when it cannot be, transfers fail with CURLE_FAILED_INIT and the reason as their Detail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tw::platform {

inline constexpr uint32_t kCurlConnectTimeoutMs = 10000;
inline constexpr uint32_t kCurlTransferTimeoutMs = 60000;
inline constexpr int kCurlMaxRedirects = 10;
inline constexpr uint64_t kCurlDownloadLimit = 64ull << 20;
inline constexpr uint64_t kCurlPageLimit = 16ull << 20;

enum class CurlScheme { Ftp, Tftp, Http };  // Http: http and https

struct CurlAccount {
    std::string User;  // "" none
    std::string Password;
};

struct CurlOptions {
    CurlScheme Scheme = CurlScheme::Http;
    uint32_t ConnectTimeoutMs = kCurlConnectTimeoutMs;
    uint32_t TransferTimeoutMs = kCurlTransferTimeoutMs;
    std::string CaFile;   // trusted besides the system's store ("" none)
    CurlAccount Account;  // the site's (HTTP Basic or Digest) or the log-on (FTP; "" anonymous)
    // HTTP
    bool BasicOnly = false;        // the site's account as Basic, sent with the first request
    bool FollowRedirects = false;  // at most MaxRedirects, to http and https only
    int MaxRedirects = kCurlMaxRedirects;
    std::string Proxy;  // an HTTP proxy "host[:port]"; "" none
    CurlAccount ProxyAccount;
    // FTP and TFTP
    bool Passive = true;  // FTP: EPSV, then PASV; else EPRT, then PORT
    bool Text = false;    // FTP: ASCII, TFTP: netascii; else binary and octet
    bool NoBody = false;  // FTP: log on and change to the URL's folder only
    std::string Command;  // FTP: the listing command of a folder URL ("" LIST)
};

// Body bytes as they arrive; false stops the transfer (a limit or a write error), and so does
// a throw, which ends in the result's Detail and never leaves the transfer.
using CurlSink = std::function<bool(const char* data, size_t size)>;

struct CurlResult {
    int Curl = 0;              // the CURLcode
    long Response = 0;         // the last HTTP status or FTP reply code
    long ProxyResponse = 0;    // the proxy's answer to CONNECT (https through a proxy)
    long VerifyResult = 0;     // OpenSSL's verification result of the server's certificate
    bool SinkStopped = false;  // the sink refused bytes
    bool PeerReached = false;  // a connection to the server (or the proxy) was made
    bool HeaderOpen = false;   // HTTP: a status line came, the blank line that ends its header not
    std::string Detail;        // libcurl's own text of a failure, or what the sink threw ("" after
                               // a success)
};

// libcurl's process-wide clean-up, when a first use loaded and set it up: for the program's
// end, after its last transfer.
void CurlCleanUpLibrary();

class CurlSession {
public:
    CurlSession();
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // One transfer of url (from CurlMakeUrl or CurlCheckHttpUrl); the body goes to sink (none:
    // dropped).
    CurlResult Perform(const std::string& url, const CurlOptions& options, const CurlSink& sink);
    // Closes the open connections (an FTP session says QUIT); the next Perform opens anew.
    void Close();

private:
    void* m_handle = nullptr;  // CURL*, made on first use
};

// ---- URLs ------------------------------------------------------------------------------------

// A URL of the scheme to host and port (0: the scheme's own) with path, whose segments are
// escaped here ('/' separates them). FTP: a path starting with "/" is absolute (from the
// server's root), else from the log-on folder. 0, or 22401 when host or port is not valid
// (22449 when libcurl cannot be loaded, as for CurlCheckHttpUrl).
int32_t CurlMakeUrl(CurlScheme scheme, const std::string& host, int port, const std::string& path,
                    std::string& out);
// An http or https URL as given: 0 with the normalized URL in out; 22401 not a URL, 22402
// another scheme.
int32_t CurlCheckHttpUrl(const std::string& text, std::string& out);
// The URL without its user name and password, for a log line.
std::string CurlUrlForLog(const std::string& url);

// ---- Failures as catalogue codes --------------------------------------------------------------

// A transfer's failure (0 for a success) as the HTTP object reports it; viaProxy: a proxy
// was asked for.
int32_t CurlHttpErrorCode(const CurlResult& result, bool viaProxy);
// A failure of an FTP or TFTP transfer; the sink's refusal is a failed download.
int32_t CurlFileErrorCode(const CurlResult& result);

}  // namespace tw::platform
