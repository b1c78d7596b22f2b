// Running programs by name, for the checks that start, watch and end runner programs. A name
// is compared as a file name without folder, case or a trailing ".exe": "kvstwkrn.exe" finds
// the program kvstwkrn. Stateless; callable from any thread.
#pragma once

// 1 when a live process of that name exists (of any user; zombies do not count), else 0.
int KvcIsProcessRunning(const char* exeName);

// Ends every process of that name that runs as the caller's user, never the caller itself,
// and waits briefly for them to be gone. Nothing is reported; a process that cannot be
// signalled is skipped.
void KvcKillProcesses(const char* exeName);
