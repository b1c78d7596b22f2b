// The real BrennixNtp object of this build: a time query of a server on port 123 through
// platform/ntp, with the server's time of the last answer in local time. An object belongs to
// the thread that created it.
#pragma once

#include <memory>

#include "toolkits/Toolkit.h"

// A new time object; never null.
std::unique_ptr<BrennixNtp> CreateBrennixNtpObject();
