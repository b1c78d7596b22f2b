// CKvRgChkApp: the report-check launcher. It reads a check ID and a number of days from its
// command line and calls ShowSingleCheck of the reporting library libKvRgDll.so, loaded by
// absolute path from the folder of the running program. It has no window: the usage text, a
// load failure and the error text of a report that failed go to standard error. One owner; not
// thread-safe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The export of the reporting library the launcher calls.
using KvRgShowSingleCheckFn = int32_t (*)(int32_t check, int32_t days, int32_t open);

inline constexpr const char kKvRgDllFile[] = "libKvRgDll.so";
inline constexpr const char kKvRgShowSingleCheck[] = "ShowSingleCheck";
inline constexpr const char kKvRgChkUsage[] =
    "Usage: KvRgChk /check:<checkid> /days:<history in number of days>\n\n";
inline constexpr const char kKvRgChkLoadFailed[] = "Failed to load 'KvRgDll.dll' library.";

// Exit codes of the program.
inline constexpr int kKvRgChkExitDone = 0;
inline constexpr int kKvRgChkExitLoadFailed = 1;
inline constexpr int kKvRgChkExitReportFailed = 2;
inline constexpr int kKvRgChkExitUsage = 64;

class CKvRgChkApp {
public:
    // libraryPath: the reporting library, absolute; a relative or empty path never loads.
    // messages: where the usage and failure texts go (borrowed).
    CKvRgChkApp(std::string libraryPath, FILE* messages);

    // Parses the arguments, calls the library when a check ID is given, and returns the
    // program's exit code: kKvRgChkExitReportFailed, with "Error #<code>: <text>" on messages,
    // when the library returns a code other than 0.
    int InitInstance(int argc, const char* const* argv);

private:
    std::string m_libraryPath;
    FILE* m_messages;
};
