// The real BrennixIcmp object of this build: echo requests through the sockets of
// platform/icmp, with the reply time and time to live of the last answer. An object belongs to
// the thread that created it.
#pragma once

#include <memory>

#include "platform/icmp/Icmp.h"
#include "toolkits/Toolkit.h"

// A new ping object; never null. Host names go through lookup (empty: the system's).
std::unique_ptr<BrennixIcmp> CreateBrennixIcmpObject(tw::platform::IcmpLookup lookup = {});
