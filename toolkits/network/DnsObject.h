// The real BrennixDns of this build: queries to the chosen server through platform/dns (port
// 53, recursion desired, 3 s and 2 tries, TCP when truncated), and the answers walked as
// records. An object belongs to the thread that created it.
#pragma once

#include <memory>

#include "toolkits/Toolkit.h"

// A new DNS object; never null.
std::unique_ptr<BrennixDns> CreateBrennixDnsObject();
