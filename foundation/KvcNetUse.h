// The process's table of remote-computer connections: the user and password that code
// accessing files or services of a remote computer uses for it. Keys are the remote names of
// KvcMakeIpcPath ("\\host\ipc$", "\\host\share"), compared without case. Every function is
// thread-safe. Passwords are kept in memory only, wiped when replaced or removed, and never
// traced or logged.
#pragma once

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
