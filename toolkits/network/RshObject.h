// The real BrennixRsh object of this build: one command on a remote shell server through the
// rcmd client of platform/net, run as the program's own user (also the remote user unless
// one is set), within the time-out in seconds (0 or less: 60; at most 3600), with at most
// 1 MiB of output and 64 KiB of standard error kept. An object belongs to the thread that
// created it.
#pragma once

#include <cstdint>
#include <memory>

#include "toolkits/Toolkit.h"

inline constexpr int32_t kRshObjectDefaultTimeoutSeconds = 60;
inline constexpr int32_t kRshObjectMaxTimeoutSeconds = 3600;

// A new remote shell object; never null.
std::unique_ptr<BrennixRsh> CreateBrennixRshObject();
