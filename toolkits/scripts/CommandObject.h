// The real VellomarCommand object of this build: a command line run by /bin/sh on this
// computer, or over SSH on another one, with both output streams captured. An object belongs
// to the thread that created it.
#pragma once

#include <memory>

#include "toolkits/Toolkit.h"

// The most bytes of each output stream kept.
inline constexpr size_t kCommandOutputLimit = 1 << 20;

std::unique_ptr<VellomarCommand> CreateVellomarCommandObject();
