// The leak report's exception for Samba's client library: its debug layer keeps one log-file
// name per SMB client context that nothing frees. Include it in one source of a test binary
// that opens SMB sessions (the hook may be defined once per program).
#pragma once

extern "C" const char* __lsan_default_suppressions() { return "leak:debug_set_logfile\n"; }
