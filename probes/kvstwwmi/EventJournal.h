// The event-log count of the library over sd-journal: the journal of this computer (below
// SystemRoot()), or a journal file or folder named by its path, filtered by the criteria text
// of an event-log check.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "Backend.h"
#include "KvsTwWmi.h"

namespace kvstwwmi {

// $TARROWIND_WMI_ROOT, else "/": the root of every local source of the library.
inline constexpr const char* kSystemRootVariable = "TARROWIND_WMI_ROOT";
std::string SystemRoot();

// The criteria fields at unescaped "|" ("\|" and "\\" stand for "|" and "\"); fields of a
// text without "|" at all give one field.
std::vector<std::string> SplitCriteria(const std::string& criteria);

// Counts the entries of log that the criteria select, with now as the end of the window.
// KVSTWWMI_OK; KVSTWWMI_E_CRITERIA for malformed criteria, KVSTWWMI_E_ARGUMENT for an unknown
// log; KVSTWWMI_E_FAILED when no journal file can be read.
int32_t CountJournalEvents(const std::string& log, const std::string& criteria, time_t now,
                           const TraceFn& trace, int32_t& count);

// The command counting the same entries on another computer over SSH: journalctl with every
// criteria value one quoted argument, its export output filtered by CountExportedEvents.
// KVSTWWMI_OK, or CountJournalEvents's refusals.
int32_t RemoteJournalCommand(const std::string& log, const std::string& criteria, time_t now,
                             const TraceFn& trace, std::string& command);
int32_t CountExportedEvents(const std::string& log, const std::string& criteria,
                            const std::string& output, const TraceFn& trace, int32_t& count);

}  // namespace kvstwwmi
