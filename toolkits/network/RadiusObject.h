// The real BrennixRadius object of this build: one Access-Request at a time through
// platform/radius, to port 1812 unless told otherwise, waiting 5 seconds (1 to 60 with
// SetOption) and sending again every second. The shared secret and the password are used for
// the request only and never traced. An object belongs to the thread that created it.
#pragma once

#include <cstdint>
#include <memory>

#include "toolkits/Toolkit.h"

inline constexpr int32_t kRadiusObjectDefaultWaitSeconds = 5;
inline constexpr int32_t kRadiusObjectMaxWaitSeconds = 60;

// A new RADIUS object; never null.
std::unique_ptr<BrennixRadius> CreateBrennixRadiusObject();
