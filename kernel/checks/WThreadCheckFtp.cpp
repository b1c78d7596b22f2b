/*
 * Checks an FTP or TFTP server for a node and writes the outcome as the node's result. DoCheck
 * selects the method through a table; the method splits the server address, sets up the thread's
 * toolkit object, talks to the server and, when the options ask for a text search, hands the
 * downloaded file to SearchDownload. The FTP check moves through log on, find and download, and
 * ends at the first step that fails or that the options make the last. A DownloadFile guard owns
 * the temporary file and removes it when the check returns.
 */
#include "kernel/checks/WThreadCheckFtp.h"

#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/TwNames.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcFiles.h"
#include "kernel/checks/CheckOptions.h"
#include "kernel/checks/FileContainsText.h"

namespace {

// Used as the code when MakeDownloadFile returns no path, so that this failure is described and
// reported on the same route as a failed transfer.
constexpr int32_t kErrLocalFile = 22497;

CKvcString Trimmed(const CKvcString& text) {
    CKvcString out(text);
    out.Trim();
    return out;
}

// The server of an address: host and port, without the scheme and the '/' of a pasted URL
// ("ftp://host:2121/").
void SplitServer(const CKvcString& address, const char* scheme, int32_t defaultPort,
                 CKvcString& host, int32_t& port) {
    std::string text = Trimmed(address).str();
    const std::string prefix = std::string(scheme) + "://";
    if (::strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0) {
        text.erase(0, prefix.size());
        while (!text.empty() && text.back() == '/') text.pop_back();
    }
    TwSplitHostPort(text.c_str(), host, defaultPort, port);
}

// Deletes the download on every way out of a check.
class DownloadFile {
public:
    explicit DownloadFile(std::string path) : m_path(std::move(path)) {}
    ~DownloadFile() {
        // An empty path means that no file was made, so there is nothing to delete.
        if (!m_path.empty() && KvcFileExists(m_path.c_str())) ::unlink(m_path.c_str());
    }
    // A copy would delete the same file a second time, or while the other owner still needs it.
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace

std::unique_ptr<CWThread> CreateCWThreadCheckFtp(int index, const char* name) {
    return std::make_unique<CWThreadCheckFtp>(index, name);
}

CWThreadCheckFtp::CWThreadCheckFtp(int32_t index, const char* name)
    : CWThreadCheck(static_cast<int32_t>(CheckThreadKind::Ftp), index, name) {}

CWThreadCheckFtp::~CWThreadCheckFtp() = default;

void CWThreadCheckFtp::DoCheck(CTwNode& node) {
    using Row = CheckTableRow<CWThreadCheckFtp>;
    // Each row ties a check type to its method and to the member holding the toolkit object which
    // that method works with.
    static constexpr Row kRows[] = {
        {TW_CHECK_FTP, &CWThreadCheckFtp::CheckFtp, &Row::Uses<&CWThreadCheckFtp::m_pFtp>},
        {TW_CHECK_TFTP, &CWThreadCheckFtp::CheckTftp, &Row::Uses<&CWThreadCheckFtp::m_pTftp>},
    };
    static constexpr CheckTable<CWThreadCheckFtp> kTable = {
        kCheckFtpSourceName, kCheckStateUncertain, {ToolkitGroup::Network}, kRows};
    RunCheckTable(node, kTable);
}

std::string CWThreadCheckFtp::MakeDownloadFile(const char* prefix) const {
    if (GetCfg() == nullptr || GetCfg()->GetTempFolder().IsEmpty()) return {};
    CKvcString name;
    // With the folder "/tmp", prefix "FTP" and index 7 the template is "/tmp/FTP007-XXXXXX";
    // mkstemp needs the six X at the end and overwrites them in place, which is why it gets the
    // writable buffer of path.
    name.Format("%s/%s%03d-XXXXXX", GetCfg()->GetTempFolder().c_str(), prefix, GetIndex());
    std::string path = name.str();
    // mkstemp makes the file 0600 and never reuses a name, so that threads and engines
    // sharing the folder cannot collide.
    const int fd = ::mkstemp(path.data());
    // Callers take the empty path as the failure sign and must test for it before starting a
    // transfer.
    if (fd < 0) return {};
    ::close(fd);
    return path;
}

void CWThreadCheckFtp::SearchDownload(CTwNode& node, const std::string& path, const char* data) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    int isBinary = 0;
    const bool found = FileContainsText(path.c_str(), function.Text9.c_str(), isBinary) == 1;
    // Tested before the search outcome: for a binary file neither "matched" nor "not matched" is
    // reported, whatever found says.
    if (isBinary) {
        WriteResult(node, kCheckStateUncertain, data, kCheckFtpTextBinary);
        return;
    }
    // With '0' at position 5 the text has to be there, otherwise it has to be missing. So found =
    // false gives an error in the first case and success in the second, while the result text just
    // tells whether it matched.
    const bool wantPresent = CheckOptionIs(function.Text6, 5, '0');
    WriteResult(node, found == wantPresent ? kCheckStateSuccess : kCheckStateError, data,
                found ? kCheckFtpTextMatched : kCheckFtpTextNotMatched);
}

void CWThreadCheckFtp::CheckFtp(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    const CKvcString& options = function.Text6;
    if (!m_pFtp) {
        WriteResult(node, kCheckStateUncertain, "", "Cannot bind to one or more Brennix objects");
        return;
    }
    BrennixFtp& ftp = *m_pFtp;
    CKvcString description;
    // Logs off on every way out; the download goes before it.
    struct LogOff {
        BrennixFtp& ftp;
        // Runs after a failed Connect too, since the guard exists before the log-on starts.
        ~LogOff() { ftp.Disconnect(); }
    } logOff{ftp};
    // Stays null until the search step, so a check that ends at log-on or at the find makes no
    // temporary file.
    std::unique_ptr<DownloadFile> download;

    // ---- Log on
    CKvcString host;
    int32_t port = 0;
    SplitServer(function.Text5, "ftp", kCheckFtpDefaultPort, host, port);
    // The object belongs to the thread and serves one check after another, so it is cleared first;
    // the settings must follow, not precede, this call.
    ftp.Clear();
    CKvcString logFile;
    GetTraceFile(logFile);
    ftp.SetLogFile(logFile.c_str());
    ftp.SetOptionA(CheckOptionIs(options, 0));
    ftp.SetOptionB(CheckOptionIs(options, 2));
    ftp.SetPort(port);
    // Decoded in a local copy, so the node's settings keep the stored form. Trimming comes first
    // because blanks around the stored text are not part of it.
    CKvcString password(function.Text3);
    password.Trim();
    password.Unscramble();
    int32_t code = ftp.Connect(host.c_str(), function.Text1.c_str(), password.c_str());
    if (code != 0) {
        WriteResult(node, kCheckStateError, "", ftp.GetErrorDescription(code, description));
        return;
    }
    CKvcString data;
    // Taken right after the log-on and reused by the later results, so the time reported leaves
    // out the find and the download.
    data.Format("%u", GetElapsedMs());
    // Position 3 asks for the find and position 4, tested further down, for the text search.
    // Position 4 has no effect without position 3, because the check returns here.
    if (!CheckOptionIs(options, 3)) {
        WriteResult(node, kCheckStateSuccess, data.c_str(), kCheckFtpTextLoggedOn);
        return;
    }

    // ---- Find
    const CKvcString folder = Trimmed(function.Text7);
    // With no folder given, the search runs in the directory the server put the session in at
    // log-on.
    if (!folder.IsEmpty() && (code = ftp.ChangeDirectory(folder.c_str())) != 0) {
        WriteResult(node, kCheckStateError, data.c_str(),
                    ftp.GetErrorDescription(code, description));
        return;
    }
    std::unique_ptr<BrennixFtpFile> file;
    code = ftp.FindFile(Trimmed(function.Text8).c_str(), file);
    // Success without a file object is turned into a failure, as file is dereferenced below.
    if (code == 0 && !file) code = -1;
    if (code != 0) {
        WriteResult(node, kCheckStateError, data.c_str(),
                    ftp.GetErrorDescription(code, description));
        return;
    }
    CKvcString name;
    file->GetName(name);
    const bool isFolder = file->IsDirectory();
    if (!CheckOptionIs(options, 4)) {
        WriteResult(node, kCheckStateSuccess, data.c_str(),
                    isFolder ? kCheckFtpTextFolderFound : kCheckFtpTextFileFound);
        return;
    }
    if (isFolder) {
        WriteResult(node, kCheckStateUncertain, data.c_str(), kCheckFtpTextIsFolder);
        return;
    }

    // ---- Download and search
    download = std::make_unique<DownloadFile>(MakeDownloadFile("FTP"));
    code = download->Path().empty() ? kErrLocalFile
                                    : ftp.GetFile(name.c_str(), download->Path().c_str());
    // A failed download is uncertain, not an error: the file was found, but nothing can be said
    // about its text.
    if (code != 0) {
        WriteResult(node, kCheckStateUncertain, data.c_str(),
                    ftp.GetErrorDescription(code, description));
        return;
    }
    SearchDownload(node, download->Path(), data.c_str());
}

void CWThreadCheckFtp::CheckTftp(CTwNode& node) {
    const CTwNodeCfgFunction& function = node.Cfg.Function;
    if (!m_pTftp) {
        WriteResult(node, kCheckStateUncertain, "", "Cannot bind to one or more Brennix objects");
        return;
    }
    BrennixTftp& tftp = *m_pTftp;
    // Made before the request because even a plain existence check fetches the file; the guard
    // removes it whether or not it is searched.
    const DownloadFile download(MakeDownloadFile("TFTP"));
    CKvcString host;
    int32_t port = 0;
    SplitServer(function.Text5, "tftp", kCheckTftpDefaultPort, host, port);
    tftp.SetOption(CheckOptionIs(function.Text6, 2));
    tftp.SetPort(port);
    const int32_t code =
        download.Path().empty()
            ? kErrLocalFile
            : tftp.Get(host.c_str(), Trimmed(function.Text8).c_str(), download.Path().c_str());
    if (code != 0) {
        CKvcString description;
        WriteResult(node, kCheckStateError, "", tftp.GetErrorDescription(code, description));
        return;
    }
    CKvcString data;
    // Measured after the transfer, so unlike in the FTP check the time includes the download.
    data.Format("%u", GetElapsedMs());
    if (!CheckOptionIs(function.Text6, 4)) {
        WriteResult(node, kCheckStateSuccess, data.c_str(), kCheckTftpTextExists);
        return;
    }
    SearchDownload(node, download.Path(), data.c_str());
}
