// The real VellomarVbScript object of this build. Linux has no VBScript engine: a script runs
// with the interpreter its "#!" line names, as "interpreter [argument] script function p1 ...
// p8", in a process group of its own that is killed at the time-out or when the stop test asks.
// The script reports through lines it prints: "result=N" (-1 success, 0 error, other uncertain;
// "true" and "false" for -1 and 0), "explanation=..." and "data=...", the last of each counting.
// An object belongs to the thread that created it.
#pragma once

#include <memory>

#include "toolkits/Toolkit.h"

// The engine's build, inside the script toolkit's window.
inline constexpr const char* kVbScriptEngineBuild = "2.1.100.1";

// The engine's errors.
inline constexpr int32_t kVbScriptErrNoEngine = 29101;    // no "#!" line
inline constexpr int32_t kVbScriptErrNoFile = 29103;      // the script file is missing
inline constexpr int32_t kVbScriptErrScript = 29120;      // failed without a result
inline constexpr int32_t kVbScriptErrTimedOut = 29121;    // killed at the time-out or stop
inline constexpr int32_t kVbScriptErrNoResult = 29124;    // ended well without a result
inline constexpr int32_t kVbScriptErrResultType = 29125;  // a result that is no number

std::unique_ptr<VellomarVbScript> CreateVellomarVbScriptObject();
