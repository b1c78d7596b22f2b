// Stored Windows paths made local: every place that opens a path taken from the configuration
// or the registry passes it through KvcToLocalPath first. Stateless, thread-safe.
#pragma once

#include "foundation/KvcString.h"

// "<TARROWROOT>" (any letter case) becomes root (a "/" is put between when neither side has
// one), a leading drive "X:" maps to "/", every "\" becomes "/" and repeated slashes become
// one, except a leading "//" of a network path. A null root leaves the marker as it stands.
// Returns out.
CKvcString& KvcToLocalPath(const char* stored, const char* root, CKvcString& out);
