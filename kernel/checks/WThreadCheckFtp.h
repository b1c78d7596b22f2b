// CWThreadCheckFtp: the check thread of kind 11. The FTP check (type 34) logs on to a server
// through the thread's BrennixFtp object and optionally finds a file or folder, downloads the
// file and searches it for a text; the TFTP check (type 270) fetches a file through the
// BrennixTftp object and optionally searches it. Downloads go to a file of the thread's own
// in the temporary folder, deleted after every check. Everything but construction runs on
// the check thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/checks/FtpCheckSettings.h"
#include "kernel/checks/WThreadCheck.h"
#include "toolkits/Toolkit.h"

inline constexpr const char* kCheckFtpSourceName = "ThreadCheckFtp";

// The FTP and TFTP checks' texts.
inline constexpr const char* kCheckFtpTextLoggedOn =
    "FTP site is available, successfully logged on and logged off";
inline constexpr const char* kCheckFtpTextFolderFound =
    "Directory was found on host in specified directory";
inline constexpr const char* kCheckFtpTextFileFound =
    "File was found on host in specified directory";
inline constexpr const char* kCheckFtpTextIsFolder =
    "Unable to match a pattern because file is a directory";
inline constexpr const char* kCheckFtpTextBinary =
    "Pattern cannot be matched because file is binary";
inline constexpr const char* kCheckFtpTextMatched =
    "File was found, text pattern matched successfully";
inline constexpr const char* kCheckFtpTextNotMatched = "File was found, text pattern not matched";
inline constexpr const char* kCheckTftpTextExists = "File exists on TFTP host";

class CWThreadCheckFtp : public CWThreadCheck {
public:
    CWThreadCheckFtp(int32_t index, const char* name);
    ~CWThreadCheckFtp() override;

protected:
    int OnStart() override { return OnStartOnce(); }
    int OnStop() override { return OnStopOnce(); }
    void DoCheck(CTwNode& node) override;
    void CheckFtp(CTwNode& node);
    void CheckTftp(CTwNode& node);

private:
    // A new empty file (0600) in the temporary folder, named prefix, the thread's index and a
    // unique part; "" when none could be made.
    std::string MakeDownloadFile(const char* prefix) const;
    // The text search of a download and its result, shared by both checks.
    void SearchDownload(CTwNode& node, const FtpSearchSettings& search, const std::string& path,
                        const char* data);
};

// The kernel's factory of kind 11.
std::unique_ptr<CWThread> CreateCWThreadCheckFtp(int index, const char* name);
