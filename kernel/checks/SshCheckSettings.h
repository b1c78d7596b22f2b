// The settings of the SSH script and SFTP checks, read once from a check node's configuration
// by their FromNode: the log-on both hand their runner, and each type's own part. Plain
// values; FromNode is a pure function, safe from any thread.
#pragma once

#include <cstdint>

#include "config/TwNode.h"
#include "foundation/KvcString.h"

// What both checks log on with and how long their runner may take.
struct SshLogOnSettings {
    CKvcString Host;
    int32_t Port = 0;
    CKvcString User;
    CKvcString StoredPassword;  // scrambled, as the configuration keeps it
    bool UseKeyFile = false;    // log on with KeyFile instead of the password
    CKvcString KeyFile;         // as configured, relative to the root folder
    bool AcceptHostKey = false;
    int32_t Timeout = 0;  // milliseconds; below 1 the runner gets kSshDefaultWaitMs
};

struct SshCheckSettings : SshLogOnSettings {
    CKvcString Script;
    // The option characters the script result rule reads (standard error at position 2).
    CKvcString ResultOptions;

    static SshCheckSettings FromNode(const CTwNode& node);
};

struct SftpCheckSettings : SshLogOnSettings {
    bool Download = false;  // fetch RemoteFile after the log-on
    CKvcString RemoteFile;
    bool Search = false;  // search the download for Pattern
    CKvcString Pattern;
    bool WantPresent = false;  // success when the pattern stands in the file, else when not

    static SftpCheckSettings FromNode(const CTwNode& node);
};
