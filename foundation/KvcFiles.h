// Files, folders and disks: existence, wildcard counts and deletions, folder copies, sizes and
// free space. Paths are local paths (see KvcToLocalPath); the last component of a path may hold
// the wildcards '*' and '?' and matches without letter case, as on Windows. Sizes have 64-bit
// forms; the 32-bit forms stop at their largest value instead of wrapping. No state; any
// thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/KvcString.h"

// 1 when the first entry matching path exists and is not a folder.
int KvcFileExists(const char* path);
// 1 when path is a folder.
int KvcDirectoryExists(const char* path);
// Removes one trailing separator and creates the folder; 1 on success. An existing folder
// counts as success when failIfExists is 0.
int KvcCreateDirectory(const char* path, int failIfExists);
// Copies one file (bytes, mode, modification time); with failIfExists an existing target is
// kept and the result is 0. 1 on success.
int KvcCopyFile(const char* source, const char* target, int failIfExists);
// Creates target and copies every file of source into it and every sub-folder whose name does
// not begin with "." recursively; 1 only when everything was copied.
int KvcCopyDirectory(const char* source, const char* target, int failIfExists);
// The same with every file copied by copyFile(source file, target file), true when copied.
using KvcCopyFileFn = std::function<bool(const std::string& from, const std::string& to)>;
int KvcCopyDirectory(const char* source, const char* target, int failIfExists,
                     const KvcCopyFileFn& copyFile);

// The plain files of the folder; with countFolders its sub-folders too; with recursive the
// counts of all sub-folders added; with oneFileSystem no folder on another file system than
// the top one is entered. 0 when the folder cannot be listed.
uint32_t KvcCountDirEntries(const char* folder, int countFolders, int recursive,
                            int oneFileSystem = 0);
// The entries matching folder/ + prefix + "*" + pattern ("*" not inserted when the pattern
// begins with one; "**" counts as "*"). 0 when folder or pattern is null.
uint32_t KvcCountFiles(const char* folder, const char* prefix, const char* pattern);
// Deletes every file (never a folder) that matches the wildcard path; returns how many.
int KvcDeleteFiles(const char* wildcardPath);
// KvcDeleteFiles of folder/ + "*" + pattern (no "*" inserted when the pattern begins with one).
int KvcDeleteFilesIn(const char* folder, const char* pattern);

// Sizes of the first match of path; 0, or -1 when nothing matches.
int KvcGetFileSize(const char* path, uint32_t& bytes);  // at most 4,294,967,295
int KvcGetFileSize64(const char* path, uint64_t& bytes);
int KvcGetFileSizeKB(const char* path, uint32_t& kb);  // bytes / 1024, rounded down
// The sum of the KB sizes of the plain files (of all sub-folders too when recursive); 0, or -1
// when the folder cannot be listed. oneFileSystem as for KvcCountDirEntries.
int KvcGetDirectorySizeKB(const char* folder, int recursive, uint32_t& kb, int oneFileSystem = 0);
int KvcGetDirectorySizeKB64(const char* folder, int recursive, uint64_t& kb, int oneFileSystem = 0);
// Everything one walk finds: files, sub-folders, the sum of the KB sizes and the newest
// modification time of the entries. 0, or -1 when the folder cannot be listed.
struct KvcDirTotals {
    uint64_t Files = 0;
    uint64_t Folders = 0;
    uint64_t KB = 0;
    int64_t NewestMtime = 0;
};
int KvcGetDirectoryTotals(const char* folder, int recursive, int oneFileSystem, KvcDirTotals& out);

// The whole file with CR LF turned into LF; 0, or -1 with out "" when it cannot be read.
int KvcReadTextFile(const char* path, CKvcString& out);
// There are no 8.3 names here: an existing path is its own short form (1); else out is ""
// and the result 0. Paths longer than 1,023 characters fail.
int KvcGetShortPath(const char* path, CKvcString& out);
// $TMPDIR, else "/tmp", with a trailing "/" (at most 260 characters).
CKvcString& KvcGetTempPath(CKvcString& out);
// The value "Personal" of the user's "Shell Folders" registry key; when that is missing, the
// user's documents folder of the desktop (XDG) settings if it exists; else "".
CKvcString& KvcGetDocumentsPath(CKvcString& out);
// 1 when the file can be opened for writing: an existing file is opened for appending and
// closed unchanged, a missing one is created and removed again.
int KvcCanWriteFile(const char* path);
// 0 for an empty name, one that begins or ends with a blank, or one holding any of
// \ / * ? " < > | :; else 1.
int KvcIsValidFileName(const char* name);
// The environment variable, "" when unset. Returns out.
CKvcString& KvcGetEnv(const char* name, CKvcString& out);

// Size of the disk holding path and the space the calling user may fill, in MB (bytes / 2^20,
// rounded down); 0, or -1 on failure.
int KvcGetDiskSpace(const char* path, uint32_t& totalMB, uint32_t& freeMB);
// GB = MB / 1024; free percent = 100 x free MB / total MB rounded down (0 for a size of 0).
// Used is what df shows: the total less the file system's free blocks (the blocks reserved for
// root count as not used, though the caller may not fill them), and its percent is that of
// used + free MB rounded up, as df's; on a disk without reserved blocks, 100 - free percent.
// The result of KvcGetDiskSpace.
int KvcGetDiskUsage(const char* path, uint32_t& totalMB, uint32_t& totalGB, uint32_t& freeMB,
                    uint32_t& freeGB, uint32_t& freePercent, uint32_t& usedMB, uint32_t& usedGB,
                    uint32_t& usedPercent);
// The figures of KvcGetDiskUsage from a total and a free size in MB, with nothing reserved
// (a share read over SMB tells no more).
void KvcDiskUsageFromSpace(uint32_t totalMB, uint32_t freeMB, uint32_t& totalGB, uint32_t& freeGB,
                           uint32_t& freePercent, uint32_t& usedMB, uint32_t& usedGB,
                           uint32_t& usedPercent);
