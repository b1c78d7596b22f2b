// A download into a local file through a CurlSession: the file is written from its start, at
// most kCurlDownloadLimit bytes; a larger download fails and leaves what came. On the
// session's thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/curl/CurlSession.h"

namespace tw::platform {

// Codes of the local side.
inline constexpr int32_t kCurlErrLocalOpen = 22497;   // the file cannot be opened
inline constexpr int32_t kCurlErrLocalWrite = 22525;  // the file cannot be written
inline constexpr int32_t kCurlErrDownload = 22491;    // the download failed or is too large

// Downloads url into localPath (created 0600 when missing, truncated, never through a link):
// 0, or the code of the failure, with libcurl's text in result.
int32_t CurlDownload(CurlSession& session, const std::string& url, const CurlOptions& options,
                     const std::string& localPath, CurlResult& result);

}  // namespace tw::platform
