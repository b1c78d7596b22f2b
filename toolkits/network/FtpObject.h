// The real BrennixFtp and BrennixTftp objects of this build, over platform/curl. An FTP object
// keeps its log-on between Connect and Disconnect and a folder of its own (curl's paths are
// stateless: each request names the folder from the log-on folder or from the root). Folder
// entries come from MLSD, else from LIST. An object belongs to the thread that created it.
#pragma once

#include <memory>

#include "toolkits/Toolkit.h"

// New objects; never null.
std::unique_ptr<BrennixFtp> CreateBrennixFtpObject();
std::unique_ptr<BrennixTftp> CreateBrennixTftpObject();
