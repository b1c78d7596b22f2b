/*
 * Streams a transfer's body through a sink into a truncated local file, then turns the outcome
 * into one code: a local write failure ranks above the sink's refusal, and that above libcurl's
 * error.
 */
#include "platform/curl/CurlDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tw::platform {

int32_t CurlDownload(CurlSession& session, const std::string& url, const CurlOptions& options,
                     const std::string& localPath, CurlResult& result) {
    result = CurlResult();
    const int fd =
        ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        result.Detail = "open " + localPath + " failed, errno " + std::to_string(errno);
        return kCurlErrLocalOpen;
    }
    uint64_t written = 0;
    bool writeFailed = false;
    const CurlSink sink = [&](const char* data, size_t size) {
        // Checked before writing, so a chunk that would cross the limit is dropped whole.
        if (written + size > kCurlDownloadLimit) return false;
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeFailed = true;
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
            written += static_cast<uint64_t>(n);
        }
        return true;
    };
    result = session.Perform(url, options, sink);
    // Closing can report a late write error; it decides the code here when the transfer itself
    // succeeded.
    if (::close(fd) != 0 && result.Curl == 0) return kCurlErrLocalWrite;
    if (writeFailed) return kCurlErrLocalWrite;
    if (result.SinkStopped) return kCurlErrDownload;
    return CurlFileErrorCode(result);
}

}  // namespace tw::platform
