// The trace of a runner's start: the init text as received with its password field shown as
// "****", then one aligned line per field. Used by the runner's single thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/KvcBase.h"

// "<prefix>Initialized with initstring [<text>]", the fields re-joined with the password
// field (passwordIndex) masked, then "  <name>: [<value>]" for each of lines.
void TraceRunnerStart(const CKvcBase& runner, const char* prefix,
                      const std::vector<std::string>& fields, size_t passwordIndex,
                      const std::vector<std::pair<const char*, std::string>>& lines);
