/*
 * Masks the password in a copy, so the caller's fields stay unchanged, and joins that copy again
 * for the first trace line. An init text too short to have the password field is joined as it is.
 */
#include "runners/common/RunnerTrace.h"

#include "foundation/KvcRunnerFields.h"

void TraceRunnerStart(const CKvcBase& runner, const char* prefix,
                      const std::vector<std::string>& fields, size_t passwordIndex,
                      const std::vector<std::pair<const char*, std::string>>& lines) {
    std::vector<std::string> shown = fields;
    if (passwordIndex < shown.size()) shown[passwordIndex] = KvcMaskPassword(shown[passwordIndex]);
    runner.Trace(1, "%sInitialized with initstring [%s]\n", prefix,
                 KvcJoinRunnerFields(shown).c_str());
    for (const auto& [name, value] : lines) {
        // The name is padded or cut to exactly 20 characters, which keeps the values in one
        // column.
        runner.Trace(1, "  %-20.20s: [%s]\n", name, value.c_str());
    }
}
