// Files that several threads, processes and administrators change at once. A change runs as
// read-modify-write under an exclusive open-file-description lock (fcntl F_OFD_SETLK, so threads
// of one process exclude each other too) and replaces the file through a temporary name in the
// same folder and rename(2): a reader never sees half a file and needs no lock. Functions
// return 0 or an errno value; any thread may call them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace tw::platform::fs {

// Returned by a rewrite transform: nothing to change, leave the file as it is (RewriteFile
// then returns 0).
inline constexpr int kRewriteUnchanged = -1;

struct RewriteOptions {
    bool createIfMissing = true;
    // Mode of a file that did not exist (the umask applies); an existing file keeps its mode
    // and, where the caller may set them, its owner and group.
    mode_t newFileMode = 0666;
    std::chrono::milliseconds lockTimeout{10000};
};

// transform(content, existed) edits the content in place (empty when the file is missing)
// and returns 0 to write it, kRewriteUnchanged, or an error code that RewriteFile returns.
// ENOENT when the file is missing and createIfMissing is off; ETIMEDOUT when the lock stays
// taken for lockTimeout. A symbolic link is kept: its target is replaced.
using RewriteTransform = std::function<int(std::string& content, bool existed)>;
int RewriteFile(const std::string& path, const RewriteTransform& transform,
                const RewriteOptions& options = RewriteOptions());
// Replaces the whole file by content, under the same lock and rename as RewriteFile but
// without reading the old content: for a writer that owns every line of the file.
int ReplaceFile(const std::string& path, const std::string& content,
                const RewriteOptions& options = RewriteOptions());

// What identifies one version of a file's content for caches: a rewrite gives a new inode,
// an edit in place a new modification or change time.
struct FileVersion {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    bool operator==(const FileVersion& o) const;
};
int StatVersion(const std::string& path, FileVersion& out);
// Reads the whole file together with the version it read.
int ReadVersioned(const std::string& path, std::string& content, FileVersion& version);

// Helpers for writers of this layer.
// A new file beside path ("<folder>/.<name>.tw<random>"), opened for writing with O_EXCL;
// returns the descriptor (or -1 with errno set) and its name.
int CreateTempBeside(const std::string& path, mode_t mode, std::string& tempName);
int WriteAll(int fd, const char* data, size_t size);
// For tests: a file system that runs out of room on demand. The next count calls of WriteAll
// fail with error (ENOSPC: a full disk) and write nothing; a count below 0 fails every call
// until FailWrites(0, 0). Any thread.
void FailWrites(int error, int count);
int ReadAllFd(int fd, std::string& out);
int RenameReplace(const std::string& from, const std::string& to);
// EEXIST when the target exists; never replaces it.
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace tw::platform::fs
