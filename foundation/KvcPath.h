// Stored Windows paths made local: every place that opens a path taken from the configuration
// or the registry passes it through KvcToLocalPath first. Stateless, thread-safe.
#pragma once

#include "foundation/KvcString.h"

// "<TARROWROOT>" (any letter case) becomes root (a "/" is put between when neither side has
// one), a leading drive "X:" maps to "/" (see KvcIsDriveMapped), every "\" becomes "/" and repeated
// slashes become one, except a leading "//" of a network path. A null root leaves the marker as it
// stands. Returns out.
CKvcString& KvcToLocalPath(const char* stored, const char* root, CKvcString& out);

// 0 when stored begins with a drive other than the system drive "C:": no drive table maps
// one here, so code that reads a drive (files, folders, disk space) fails for it instead of
// reading "/"; 1 for "C:" and for a path without a drive.
int KvcIsDriveMapped(const char* stored);

// A network path ("//host/share/rest", after KvcToLocalPath) as a local one where it has one:
// the system drive's administrative share of this computer ("//host/C$/rest") is "/rest"; a
// share mounted here (a cifs or smb3 mount whose source is "//host/share", letter case
// ignored) is its mount point + "/rest". Another drive share of this computer ("//host/D$")
// is "": it cannot be read. Any other network path stays as it is: it is no local path (Linux
// would read "//host/share" as "/host/share"), only the SMB functions of KvcNetUse read it.
// Returns out.
CKvcString& KvcResolveSharePath(const char* path, CKvcString& out);
// The same against the given mountinfo text instead of this process's mount table.
CKvcString& KvcResolveSharePathIn(const char* path, const char* mountInfo, CKvcString& out);
