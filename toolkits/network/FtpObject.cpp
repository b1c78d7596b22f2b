// The real FTP and TFTP objects over the transfers of platform/curl.
#include "toolkits/network/FtpObject.h"

#include <string>
#include <utility>

#include "foundation/KvcBase.h"
#include "platform/curl/CurlDownload.h"
#include "platform/curl/CurlSession.h"
#include "platform/curl/FtpListing.h"
#include "toolkits/network/BrennixObjectBase.h"

namespace {

namespace curl = tw::platform;

constexpr int32_t kFtpDefaultPort = 21;
constexpr int32_t kTftpDefaultPort = 69;
constexpr int32_t kErrNotConnected = 22483;
// Set by FindFile when a listing came but holds no match; TftpText below has its own wording for
// the same number.
constexpr int32_t kErrFileNotFound = 22510;

// A std::string must not be built from a null pointer, so null counts as "" for the arguments that
// pass through here.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

std::string Describe(int32_t code) {
    CKvcString text;
    KvcDescribeError(code, text);
    return code == 0 ? "OK" : text.str();
}

class FtpFileObject final : public BrennixFtpFile {
public:
    explicit FtpFileObject(curl::FtpEntry entry) : m_entry(std::move(entry)) {}
    CKvcString& GetName(CKvcString& out) const override {
        out = CKvcString(m_entry.Name);
        return out;
    }
    bool IsDirectory() const override { return m_entry.IsDirectory; }

private:
    curl::FtpEntry m_entry;
};

// One log-on and the folder it works in. Connect has to succeed before ChangeDirectory, FindFile
// or GetFile; until then they give kErrNotConnected, send nothing and still write their log line.
class BrennixFtpObject final : public BrennixObjectBase<BrennixFtp> {
public:
    void Clear() override {
        // Host and folder stay as they were; the false m_connected keeps them out of any request
        // until Connect sets them anew. The log file stays set as well.
        Disconnect();
        m_passive = false;
        m_binary = false;
        m_port = kFtpDefaultPort;
        m_lastError = 0;
    }
    void SetOptionA(bool yes) override { m_passive = yes; }
    void SetOptionB(bool yes) override { m_binary = yes; }
    // Zero or less picks 21. Each URL is built from m_port, so a change made while logged on
    // counts from the next request.
    void SetPort(int32_t port) override { m_port = port > 0 ? port : kFtpDefaultPort; }

    int32_t Connect(const char* host, const char* user, const char* password) override {
        // Ends an earlier log-on first, so a Connect that fails leaves the object unconnected and
        // not still on the old server.
        Disconnect();
        m_host = Text(host);
        m_account = {Text(user), Text(password)};
        // A new log-on begins in its own folder; a folder left from the last one would be put in
        // front of relative names.
        m_folder.clear();
        std::string url;
        curl::CurlResult result;
        // The empty path stands for the log-on folder. When no URL can be made the probe is
        // skipped, and the log line is written with an empty result.
        m_lastError = curl::CurlMakeUrl(curl::CurlScheme::Ftp, m_host, m_port, "", url);
        if (m_lastError == 0) m_lastError = Probe(url, result);
        m_connected = m_lastError == 0;
        Log("log on", result);
        return m_lastError;
    }

    int32_t ChangeDirectory(const char* folder) override {
        // Worked out before the connection check because the log line names it in either case.
        // From "/data", "logs" gives "/data/logs", while "" gives "" and so leads back to the
        // log-on folder.
        const std::string wanted = Joined(Text(folder));
        std::string url;
        curl::CurlResult result;
        if (!m_connected) {
            m_lastError = kErrNotConnected;
        } else {
            m_lastError =
                curl::CurlMakeUrl(curl::CurlScheme::Ftp, m_host, m_port, FolderPath(wanted), url);
            if (m_lastError == 0) m_lastError = Probe(url, result);
            // Taken over only after the probe succeeded, so a refused change leaves later requests
            // in the old folder.
            if (m_lastError == 0) m_folder = wanted;
        }
        Log("change to folder [" + wanted + "]", result);
        return m_lastError;
    }

    // Drops the caller's old entry first, so file is set only when the result is 0. The folder's
    // whole listing is fetched and parsed, and the name is looked up in it here, not by the
    // server.
    int32_t FindFile(const char* name, std::unique_ptr<BrennixFtpFile>& file) override {
        file.reset();
        const std::string pattern = Text(name);
        std::string url;
        curl::CurlResult result;
        if (!m_connected) {
            m_lastError = kErrNotConnected;
        } else if ((m_lastError = curl::CurlMakeUrl(curl::CurlScheme::Ftp, m_host, m_port,
                                                    FolderPath(m_folder), url)) == 0) {
            std::string listing;
            // MLSD gives the type of every entry plainly; a server without it gets LIST.
            m_lastError = List(url, "MLSD", listing, result);
            std::vector<curl::FtpEntry> entries;
            // Whatever made MLSD fail leads to the second try. Its code and result then replace
            // those of the first, so the caller and the log see only the last attempt.
            if (m_lastError == 0) {
                entries = curl::FtpParseMlsd(listing);
            } else if ((m_lastError = List(url, "", listing, result)) == 0) {
                entries = curl::FtpParseList(listing);
            }
            const curl::FtpEntry* found =
                m_lastError == 0 ? curl::FtpFindEntry(entries, pattern) : nullptr;
            if (found != nullptr) {
                // found points into entries, which ends with this block, so the file object gets a
                // copy of its own.
                file = std::make_unique<FtpFileObject>(*found);
            } else if (m_lastError == 0) {
                // Only a listing that arrived can prove the name absent; when both listings
                // failed, the code of the failure is kept.
                m_lastError = kErrFileNotFound;
            }
        }
        Log("find [" + pattern + "] in [" + m_folder + "]", result);
        return m_lastError;
    }

    // The file's path is the folder path with the name behind it: "a.txt" in "/data" becomes
    // "/data/a.txt", and in the log-on folder it stays "a.txt".
    int32_t GetFile(const char* name, const char* localPath) override {
        const std::string file = Text(name);
        std::string url;
        curl::CurlResult result;
        if (!m_connected) {
            m_lastError = kErrNotConnected;
        } else if ((m_lastError = curl::CurlMakeUrl(curl::CurlScheme::Ftp, m_host, m_port,
                                                    FolderPath(m_folder) + file, url)) == 0) {
            curl::CurlOptions options = Options();
            // m_binary is false at the start and after Clear, so a download is a text transfer
            // unless SetOptionB(true) came before it.
            options.Text = !m_binary;
            m_lastError = curl::CurlDownload(m_session, url, options, Text(localPath), result);
        }
        Log("download [" + file + "] from [" + m_folder + "]", result);
        return m_lastError;
    }

    // Connect and Clear call this too, whether or not a log-on exists. It gives 0 and leaves
    // m_lastError alone, so the code of the last operation can still be read afterwards.
    int32_t Disconnect() override {
        m_session.Close();
        m_connected = false;
        return 0;
    }

private:
    // The settings shared by the requests of this object, read afresh each time: a SetOptionA
    // after Connect applies from the next request on.
    curl::CurlOptions Options() const {
        curl::CurlOptions options;
        options.Scheme = curl::CurlScheme::Ftp;
        options.Account = m_account;
        options.Passive = m_passive;
        return options;
    }
    // Log on and change to the URL's folder, nothing more.
    int32_t Probe(const std::string& url, curl::CurlResult& result) {
        curl::CurlOptions options = Options();
        options.NoBody = true;
        result = m_session.Perform(url, options, {});
        return curl::CurlFileErrorCode(result);
    }
    // Fetches the listing of the URL's folder into listing. An empty command leaves the request at
    // curl's default for a folder, which is LIST.
    int32_t List(const std::string& url, const char* command, std::string& listing,
                 curl::CurlResult& result) {
        curl::CurlOptions options = Options();
        options.Command = command;
        // FindFile passes the same string for both tries; what a broken MLSD left behind must not
        // be parsed as part of the LIST text.
        listing.clear();
        const curl::CurlSink sink = [&listing](const char* data, size_t size) {
            // A block that would pass the limit is refused whole, and false ends the transfer, so
            // listing never grows beyond kCurlPageLimit.
            if (listing.size() + size > curl::kCurlPageLimit) return false;
            listing.append(data, size);
            return true;
        };
        result = m_session.Perform(url, options, sink);
        return curl::CurlFileErrorCode(result);
    }
    // The session's folder after a change to folder: '/' first is absolute.
    std::string Joined(std::string folder) const {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // The slashes at the end are gone by now: "logs//" came down to "logs", and a lone "/"
        // survived because the loop stops at one character. A relative name with no m_folder stays
        // relative to the log-on folder.
        if (folder.empty() || folder.front() == '/' || m_folder.empty()) return folder;
        // The root already is a slash, so "logs" below it becomes "/logs" and not "//logs".
        return m_folder == "/" ? "/" + folder : m_folder + "/" + folder;
    }
    // The URL path of a folder (ending with '/' unless it is the log-on folder).
    static std::string FolderPath(const std::string& folder) {
        // "/data" becomes "/data/", while "" and "/" stay as they are. curl takes a path without
        // the last slash for a file to fetch, and GetFile relies on the slash to append its name
        // directly.
        if (folder.empty() || folder == "/") return folder;
        return folder + "/";
    }
    // One line per operation; the account by name, never its password.
    void Log(const std::string& what, const curl::CurlResult& result) const {
        if (m_logFile.empty()) return;
        // The texts go in as arguments of a fixed format, so a percent sign in a file or folder
        // name is printed and not read as a conversion.
        KvcTraceToFile(m_logFile.c_str(), "FTP: %s on [%s:%d] as [%s] (%s, %s): %d %s%s%s",
                       what.c_str(), m_host.c_str(), m_port, m_account.User.c_str(),
                       m_passive ? "passive" : "active", m_binary ? "binary" : "ASCII", m_lastError,
                       Describe(m_lastError).c_str(), result.Detail.empty() ? "" : "; ",
                       result.Detail.c_str());
    }

    curl::CurlSession m_session;
    bool m_passive = false;
    bool m_binary = false;
    int32_t m_port = kFtpDefaultPort;
    bool m_connected = false;
    std::string m_host;
    curl::CurlAccount m_account;
    std::string m_folder;  // "" the log-on folder
};

// The transfer layer gives TFTP failures the codes of their FTP counterparts; their texts here
// name TFTP and its own causes. Codes without a TFTP sense keep the catalogue's text.
const char* TftpText(int32_t code) {
    // Null for the codes not listed is the sign to callers to ask the catalogue instead.
    switch (code) {
        case 22480:
            return "TFTP: failed to reach TFTP server";
        case 22481:
            return "TFTP: unexpected answer from TFTP server";
        case 22487:  // an error packet other than the ones below (tftpd-hpa's "Permission denied")
            return "TFTP: request refused by TFTP server";
        case 22491:
            return "TFTP: failed to download file";
        case 22510:
            return "TFTP: file not found on TFTP server";
        case 22514:
            return "TFTP: transfer with TFTP server broken off";
        case 22515:
            return "TFTP: no answer from TFTP server";
        case 22520:
            return "TFTP: disk full on TFTP server";
        case 22540:
            return "TFTP: access violation, the TFTP server refused the file";
        default:
            return nullptr;
    }
}

// Has no log-on and no folder: each Get names host and file itself and depends on earlier calls
// only through the port, the mode and the log file.
class BrennixTftpObject final : public BrennixObjectBase<BrennixTftp> {
public:
    CKvcString& GetErrorDescription(int32_t code, CKvcString& out) const override {
        const char* text = TftpText(code);
        // Named with the base class because a plain call would come back to this override and
        // never end.
        if (text == nullptr) return BrennixObjectBase::GetErrorDescription(code, out);
        out.Set(text);
        return out;
    }
    void Clear() override {
        m_octet = false;
        m_port = kTftpDefaultPort;
        m_lastError = 0;
    }
    void SetOption(bool yes) override { m_octet = yes; }
    void SetPort(int32_t port) override { m_port = port > 0 ? port : kTftpDefaultPort; }

    int32_t Get(const char* host, const char* remoteFile, const char* localPath) override {
        std::string url;
        curl::CurlResult result;
        m_lastError =
            curl::CurlMakeUrl(curl::CurlScheme::Tftp, Text(host), m_port, Text(remoteFile), url);
        if (m_lastError == 0) {
            curl::CurlOptions options;
            options.Scheme = curl::CurlScheme::Tftp;
            // Netascii is the default, since m_octet starts as false; SetOption(true) before Get
            // switches to octet.
            options.Text = !m_octet;
            m_lastError = curl::CurlDownload(m_session, url, options, Text(localPath), result);
        }
        if (!m_logFile.empty()) {
            // The string that Describe returns is a temporary, but it lives until this whole call
            // has ended, so its c_str() is good for the time of the trace.
            KvcTraceToFile(m_logFile.c_str(), "TFTP: get [%s] from [%s:%d] (%s): %d %s%s%s",
                           Text(remoteFile).c_str(), Text(host).c_str(), m_port,
                           m_octet ? "octet" : "netascii", m_lastError,
                           TftpText(m_lastError) != nullptr ? TftpText(m_lastError)
                                                            : Describe(m_lastError).c_str(),
                           result.Detail.empty() ? "" : "; ", result.Detail.c_str());
        }
        return m_lastError;
    }

private:
    curl::CurlSession m_session;
    bool m_octet = false;
    int32_t m_port = kTftpDefaultPort;
};

}  // namespace

std::unique_ptr<BrennixFtp> CreateBrennixFtpObject() {
    return std::make_unique<BrennixFtpObject>();
}
std::unique_ptr<BrennixTftp> CreateBrennixTftpObject() {
    return std::make_unique<BrennixTftpObject>();
}
