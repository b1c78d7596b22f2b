// The real SerrantComPort of this build over platform/serial: "COMn" names /dev/ttyS(n-1),
// other names are device paths; only terminal devices are opened. Dial runs a voice call on
// an AT modem to page a number. Waits go by the clock handed in. An object belongs to the
// thread that created it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock/Clock.h"
#include "toolkits/Toolkit.h"

inline constexpr const char* kSerialToolkitBuild = "3.1.100.1";

// Limits of the modem exchanges of Dial.
inline constexpr uint32_t kComPortCommandTimeoutMs = 5000;
inline constexpr uint32_t kComPortDialTimeoutMs = 60000;
inline constexpr uint32_t kComPortWriteTimeoutMs = 10000;

// The device path for a port name: "COMn" (any case, n from 1) gives /dev/ttyS(n-1); any
// other name stays as it is.
std::string ComPortDevicePath(const std::string& name);

// A new port object; never null. The clock outlives it.
std::unique_ptr<SerrantComPort> CreateSerrantComPortObject(tw::platform::Clock& clock);
