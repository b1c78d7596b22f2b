// Stored Windows paths made local: every place that opens a path taken from the configuration
// or the registry passes it through KvcToLocalPath first. Stateless, thread-safe.
#pragma once

#include "foundation/KvcString.h"

// "<TARROWROOT>" (any letter case) becomes root (a "/" is put between when neither side has
// one), a leading drive "X:" maps to "/", every "\" becomes "/" and repeated slashes become
// one, except a leading "//" of a network path. A null root leaves the marker as it stands.
// Returns out.
CKvcString& KvcToLocalPath(const char* stored, const char* root, CKvcString& out);

// A network path ("//host/share/rest", after KvcToLocalPath) as a local one: an administrative
// drive share of this computer ("//host/C$/rest") is "/rest"; a share mounted here (a cifs or
// smb3 mount whose source is "//host/share", letter case ignored) is its mount point + "/rest";
// any other path stays as it is. Returns out.
CKvcString& KvcResolveSharePath(const char* path, CKvcString& out);
// The same against the given mountinfo text instead of this process's mount table.
CKvcString& KvcResolveSharePathIn(const char* path, const char* mountInfo, CKvcString& out);
