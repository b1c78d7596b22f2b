// The reason phrases shown for HTTP status codes in check results. Pure function: callable
// from any thread.
#pragma once

#include "foundation/KvcString.h"

// out = the reason phrase of code; "Generic Error" for a code without one (305 included).
CKvcString& KvcGetHttpStatusText(int code, CKvcString& out);
