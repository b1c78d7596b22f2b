#include "kernel/checks/WThreadCheckFtp.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/TwNames.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcFiles.h"
#include "kernel/checks/FileContainsText.h"

namespace {

constexpr int32_t kErrLocalFile = 22497;

// Deletes the download on every way out of a check.
class DownloadFile {
public:
    explicit DownloadFile(std::string path) : m_path(std::move(path)) {}
    ~DownloadFile() {
        if (!m_path.empty() && KvcFileExists(m_path.c_str())) ::unlink(m_path.c_str());
    }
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
    name.Format("%s/%s%03d-XXXXXX", GetCfg()->GetTempFolder().c_str(), prefix, GetIndex());
    std::string path = name.str();
    // mkstemp makes the file 0600 and never reuses a name, so that threads and engines
    // sharing the folder cannot collide.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return {};
    ::close(fd);
    return path;
}

void CWThreadCheckFtp::SearchDownload(CTwNode& node, const FtpSearchSettings& search,
                                      const std::string& path, const char* data) {
    int isBinary = 0;
    const bool found = FileContainsText(path.c_str(), search.Pattern.c_str(), isBinary) == 1;
    if (isBinary) {
        WriteResult(node, kCheckStateUncertain, data, kCheckFtpTextBinary);
        return;
    }
    WriteResult(node, found == search.WantPresent ? kCheckStateSuccess : kCheckStateError, data,
                found ? kCheckFtpTextMatched : kCheckFtpTextNotMatched);
}

void CWThreadCheckFtp::CheckFtp(CTwNode& node) {
    const FtpCheckSettings settings = FtpCheckSettings::FromNode(node);
    if (!m_pFtp) {
        WriteResult(node, kCheckStateUncertain, "", "Cannot bind to one or more Brennix objects");
        return;
    }
    BrennixFtp& ftp = *m_pFtp;
    CKvcString description;
    // Logs off on every way out; the download goes before it.
    struct LogOff {
        BrennixFtp& ftp;
        ~LogOff() { ftp.Disconnect(); }
    } logOff{ftp};
    std::unique_ptr<DownloadFile> download;

    // ---- Log on
    ftp.Clear();
    CKvcString logFile;
    GetTraceFile(logFile);
    ftp.SetLogFile(logFile.c_str());
    ftp.SetOptionA(settings.Passive);
    ftp.SetOptionB(settings.Binary);
    ftp.SetPort(settings.Port);
    CKvcString password(settings.StoredPassword);
    password.Trim();
    password.Unscramble();
    int32_t code = ftp.Connect(settings.Host.c_str(), settings.User.c_str(), password.c_str());
    if (code != 0) {
        WriteResult(node, kCheckStateError, "", ftp.GetErrorDescription(code, description));
        return;
    }
    CKvcString data;
    data.Format("%u", GetElapsedMs());
    if (!settings.FindFile) {
        WriteResult(node, kCheckStateSuccess, data.c_str(), kCheckFtpTextLoggedOn);
        return;
    }

    // ---- Find
    if (!settings.Folder.IsEmpty() && (code = ftp.ChangeDirectory(settings.Folder.c_str())) != 0) {
        WriteResult(node, kCheckStateError, data.c_str(),
                    ftp.GetErrorDescription(code, description));
        return;
    }
    std::unique_ptr<BrennixFtpFile> file;
    code = ftp.FindFile(settings.File.c_str(), file);
    if (code == 0 && !file) code = -1;
    if (code != 0) {
        WriteResult(node, kCheckStateError, data.c_str(),
                    ftp.GetErrorDescription(code, description));
        return;
    }
    CKvcString name;
    file->GetName(name);
    const bool isFolder = file->IsDirectory();
    if (!settings.Search.Search) {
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
    if (code != 0) {
        WriteResult(node, kCheckStateUncertain, data.c_str(),
                    ftp.GetErrorDescription(code, description));
        return;
    }
    SearchDownload(node, settings.Search, download->Path(), data.c_str());
}

void CWThreadCheckFtp::CheckTftp(CTwNode& node) {
    const TftpCheckSettings settings = TftpCheckSettings::FromNode(node);
    if (!m_pTftp) {
        WriteResult(node, kCheckStateUncertain, "", "Cannot bind to one or more Brennix objects");
        return;
    }
    BrennixTftp& tftp = *m_pTftp;
    const DownloadFile download(MakeDownloadFile("TFTP"));
    tftp.SetOption(settings.Octet);
    tftp.SetPort(settings.Port);
    const int32_t code =
        download.Path().empty()
            ? kErrLocalFile
            : tftp.Get(settings.Host.c_str(), settings.File.c_str(), download.Path().c_str());
    if (code != 0) {
        CKvcString description;
        WriteResult(node, kCheckStateError, "", tftp.GetErrorDescription(code, description));
        return;
    }
    CKvcString data;
    data.Format("%u", GetElapsedMs());
    if (!settings.Search.Search) {
        WriteResult(node, kCheckStateSuccess, data.c_str(), kCheckTftpTextExists);
        return;
    }
    SearchDownload(node, settings.Search, download.Path(), data.c_str());
}
