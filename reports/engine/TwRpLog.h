// The report engine's log file: entries appended one at a time, each opened with a line break
// and the local time. Safe from any thread (each entry opens and closes the file).
#pragma once

#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"

// <root>/Logs/Tallyforge.log when the caller may append to it; else the user's own
// ${XDG_STATE_HOME:-~/.local/state}/tarrowind/Tallyforge.log (file 0600), its missing folders
// created for the user alone (0700), so that the path named is one the log can be written to.
void TwRpGetLogPath(CKvcString& out);
// Nothing when logFlag is 0; a null format writes an empty entry (two line ends).
void TwRpLog(int logFlag, const char* format, ...) KVC_PRINTF(2, 3);
