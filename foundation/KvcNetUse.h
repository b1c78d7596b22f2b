// The process's table of remote-computer connections: the user and password that code
// accessing files or services of a remote computer uses for it, and for each connection made
// with KvcNetUseConnect the SMB session logged on with them. Keys are the remote names of
// KvcMakeIpcPath ("\\host\ipc$", "\\host\share"), compared without case. Every function is
// thread-safe; one session serves one request at a time. Passwords are kept in memory only,
// wiped when replaced or removed, and never traced or logged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/KvcFiles.h"
#include "foundation/KvcString.h"

// "" for an empty server; "\\" + server + "\ipc$" for a name without the leading pair of
// backslashes; "\\host" + "\ipc$"; a path with a share part cut just after the share.
CKvcString& KvcMakeIpcPath(const char* server, CKvcString& out);

// 1 when the computer of server (a name, "\\host" or "\\host\share\...") is this computer:
// empty, ".", "localhost", "127.0.0.1", "::1" or this host's name (full or first label).
int KvcIsLocalComputer(const char* server);

// Replaces the entry of remoteName; an empty or null user or password is stored as none.
// Returns 1, or 0 when remoteName is empty.
int KvcNetUseAdd(const char* remoteName, const char* user, const char* password);
// Removes the entry of remoteName; 1 when one existed.
int KvcNetUseCancel(const char* remoteName);
// The credentials for server: its own remote name first (the share of a path), then the
// host's "\\host\ipc$" entry. 1 found, 0 none (out texts emptied).
int KvcNetUseFind(const char* server, CKvcString& user, CKvcString& password);

enum class KvcNetUseStatus {
    Ok,
    LogonRefused,  // the computer refused the account or password
    Unreachable,   // no SMB service answered at the computer
    Failed,        // no remote name, or a name that cannot be a computer
};

// Logs on to the computer's IPC$ share (SMB, the port of KvcNetUseSetSmbPort) with user
// ("domain\user" or "user"; empty for an anonymous log-on) and password, and on success keeps
// the session and the credentials under remoteName, replacing an earlier entry. A failed
// log-on leaves no entry. reason, when given, gets why a Failed failed when the SMB layer tells
// more than the status (its client library cannot be loaded), else "".
KvcNetUseStatus KvcNetUseConnect(const char* remoteName, const char* user, const char* password,
                                 CKvcString* reason = nullptr);
// The TCP port of every computer's SMB service (445) and the time limit of a connection and
// of each request in ms (30,000); process-wide, for every later session.
void KvcNetUseSetSmbPort(int port);
void KvcNetUseSetTimeoutMs(int timeoutMs);

// Network paths, "//host/share/rest" after KvcToLocalPath, read over SMB: through the
// session of the share's or the host's entry, else a session of its own logged on
// anonymously for the one request. The last component may hold the wildcards '*' and '?'
// (matched without letter case) where KvcFiles allows them. 0 or a positive result as the
// functions of KvcFiles give them; -1 (or 0 for the yes/no forms) when the path is no
// network path, the computer cannot be reached or the entry cannot be read.

// 1 when path is a network path: two leading slashes, a host and a share.
int KvcIsNetworkPath(const char* path);
int KvcRemoteFileExists(const char* path);
// 1 when path names a file, -1 when the computer logged on the account of the share's or the
// host's entry but refused it the share or the entry (telling nothing of the file), else 0.
int KvcRemoteFileFound(const char* path);
int KvcRemoteDirectoryExists(const char* path);
int KvcRemoteGetFileSize64(const char* path, uint64_t& bytes);
// Hands the first matching file's bytes to sink block by block (false from sink stops it).
int KvcRemoteReadFile(const char* path, const std::function<bool(const char*, size_t)>& sink);
// The walk of KvcGetDirectoryTotals (a share has one file system).
int KvcRemoteGetDirectoryTotals(const char* folder, int recursive, KvcDirTotals& out);
// Size and free space of the disk holding the share, in MB (bytes / 2^20).
int KvcRemoteGetDiskSpace(const char* path, uint32_t& totalMB, uint32_t& freeMB);
