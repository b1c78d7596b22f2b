// The settings of the FTP and TFTP checks, read once from a check node's configuration by
// their FromNode: the server split into host and port, the transfer options, the file to find
// and the text search of its download. Plain values; FromNode is a pure function, safe from
// any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

inline constexpr int32_t kCheckFtpDefaultPort = 21;
inline constexpr int32_t kCheckTftpDefaultPort = 69;

// The text search of a downloaded file, alike for both checks.
struct FtpSearchSettings {
    bool Search = false;  // download the file and search it for Pattern
    CKvcString Pattern;
    bool WantPresent = false;  // success when the pattern stands in the file, else when not
};

struct FtpCheckSettings {
    // The server, without the scheme and trailing '/' of a pasted "ftp://" URL;
    // kCheckFtpDefaultPort when it names none.
    CKvcString Host;
    int32_t Port = 0;
    bool Passive = false;
    bool Binary = false;
    CKvcString User;
    CKvcString StoredPassword;  // scrambled, as the configuration keeps it
    bool FindFile = false;      // after the log-on, find File in Folder
    CKvcString Folder;          // trimmed; "" stays in the log-on folder
    CKvcString File;            // trimmed
    FtpSearchSettings Search;

    static FtpCheckSettings FromNode(const CTwNode& node);
};

struct TftpCheckSettings {
    // The server as for FTP, with "tftp://" and kCheckTftpDefaultPort.
    CKvcString Host;
    int32_t Port = 0;
    bool Octet = false;
    CKvcString File;  // trimmed
    FtpSearchSettings Search;

    static TftpCheckSettings FromNode(const CTwNode& node);
};
