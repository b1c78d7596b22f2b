// Folder listings, wildcard searches, walks, file copies and disk space on POSIX calls, with
// 64-bit sizes. A search path is a folder and a last component that may hold wildcards; the
// last component always matches without letter case, as on Windows. Functions return 0 or
// an errno value and keep no state; any thread may call them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform::fs {

struct DirEntry {
    std::string name;     // the name in the folder, no path
    bool isDir = false;   // a folder, or a link to one
    bool isLink = false;  // a symbolic link (isDir/size describe its target)
    uint64_t size = 0;    // bytes; 0 for folders
    time_t mtime = 0;
    dev_t dev = 0;  // of the target, for loop checks in walks
    ino_t ino = 0;
};

// The folder part and the last component of a path ("a/b/*.txt" gives "a/b" and "*.txt";
// "x" gives "." and "x"; "/x" gives "/" and "x").
void SplitPath(std::string_view path, std::string& folder, std::string& last);
std::string JoinPath(std::string_view folder, std::string_view name);

// Every entry of the folder except "." and "..", in no particular order.
int ListDir(const std::string& folder, std::vector<DirEntry>& out);

// The entries of the path's folder whose names match its last component, ordered by name
// without letter case (as NTFS lists them); an entry whose name equals the component exactly
// comes first. ENOENT when the folder cannot be found; an empty result is not an error.
int FindMatches(const std::string& path, std::vector<DirEntry>& out);

// The first entry FindMatches gives; ENOENT when nothing matches.
int FindFirst(const std::string& path, DirEntry& out);

// The entry itself (following a link); ENOENT when it does not exist.
int StatEntry(const std::string& path, DirEntry& out);

// Counts and sizes below a folder. Links to folders are followed, but never into a folder
// that is already being walked, so a link loop ends.
struct TreeTotals {
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t kilobytes = 0;  // sum of each file's size / 1024, rounded down per file
    uint64_t bytes = 0;
    time_t newestMtime = 0;  // of the entries counted (files and folders)
};
// With oneFileSystem a folder on another file system than the top folder (a mount point) is
// counted but not entered.
int WalkTotals(const std::string& folder, bool recursive, TreeTotals& out,
               bool oneFileSystem = false);

// Copies one file's bytes, mode and modification time. With failIfExists an existing target
// is left alone and EEXIST returned. The target is written under a temporary name and renamed
// into place, so a reader never sees half a copy.
int CopyFile(const std::string& source, const std::string& target, bool failIfExists);

// Size of the file system holding path and the space available to the calling user, in bytes
// (statvfs: f_blocks and f_bavail times f_frsize).
int DiskSpace(const std::string& path, uint64_t& totalBytes, uint64_t& availableBytes);
// The same with the free space the file system holds, the blocks reserved for root included
// (f_bfree): what df counts as not used.
int DiskSpace(const std::string& path, uint64_t& totalBytes, uint64_t& availableBytes,
              uint64_t& freeBytes);

// The whole file; ENOENT and friends from open.
int ReadWholeFile(const std::string& path, std::string& out);

}  // namespace tw::platform::fs
