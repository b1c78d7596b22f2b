// The real BrennixTcp object of this build: one TCP connection at a time over the stream of
// platform/net, connect and send within 10 s each, receive in pieces of at most 64 KiB and
// 1 s of waiting. An object belongs to the thread that created it.
#pragma once

#include <cstdint>
#include <memory>

#include "toolkits/Toolkit.h"

inline constexpr int32_t kTcpObjectConnectTimeoutMs = 10000;
inline constexpr int32_t kTcpObjectSendTimeoutMs = 10000;
inline constexpr int32_t kTcpObjectReceiveWaitMs = 1000;
inline constexpr int32_t kTcpObjectReceiveMaxBytes = 64 * 1024;
// GetConnectionState while connected.
inline constexpr int32_t kTcpStateConnected = 3;

// A new TCP object; never null.
std::unique_ptr<BrennixTcp> CreateBrennixTcpObject();
