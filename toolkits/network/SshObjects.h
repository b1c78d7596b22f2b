// The real BrennixSsh and BrennixSftp objects of this build, over the sessions of
// platform/ssh: a log-on checked against the engine's known-hosts file, then one command (its
// output into files) or one download (at most 64 MiB). An object belongs to the thread that
// created it.
#pragma once

#include <cstdint>
#include <memory>

#include "toolkits/Toolkit.h"

// The largest file an SFTP download takes, and the text of a larger one.
inline constexpr uint64_t kSftpMaxFileBytes = 64ull << 20;
inline constexpr const char* kSftpTooLargeText = "file larger than 64 MiB";
// The most bytes of each output stream of a command kept in its file.
inline constexpr size_t kSshOutputLimit = 1 << 20;

std::unique_ptr<BrennixSsh> CreateBrennixSshObject();
std::unique_ptr<BrennixSftp> CreateBrennixSftpObject();
