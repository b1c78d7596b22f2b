/*
 * Appends timestamped entries to a log file whose path is worked out anew for each entry. The log
 * under the engine root is preferred, and the user's own state folder is the fallback. No handle
 * or lock is kept between entries, and an entry is silently dropped when no path is found or the
 * file cannot be opened.
 */
#include "reports/engine/TwRpLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/TwCfg.h"
#include "foundation/KvcDateTime.h"
#include "foundation/KvcRegistry.h"
#include "reports/engine/TwRpText.h"

namespace {

// Opens a file for appending without creating it; -1 when it is missing or not writable.
bool MayAppend(const std::string& path) {
    // An existing file must itself be writable; a missing one needs a folder that permits creating
    // it.
    if (::access(path.c_str(), W_OK) == 0) return true;
    if (::access(path.c_str(), F_OK) == 0) return false;
    const std::string folder = path.substr(0, path.rfind('/'));
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Creates every missing folder of an absolute path, each for its user alone (a fresh home has
// no ~/.local yet); folders that exist keep their mode.
void MakeUserFolders(const std::string& path) {
    // The search starts at 1 to pass the leading slash. Results are ignored because an existing
    // folder also makes mkdir fail.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
}

std::string UserLogPath() {
    std::string base;
    // A relative value is ignored and HOME is tried next.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        base = std::string(home) + "/.local/state";
    } else {
        return {};
    }
    const std::string folder = base + "/tarrowind";
    MakeUserFolders(folder);
    return folder + "/" + TwRpText::kLogFile;
}

}  // namespace

void TwRpGetLogPath(CKvcString& out) {
    CKvcString root;
    KvcRegReadString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot, "", root, 1);
    if (!root.IsEmpty()) {
        root.AddSlash();
        const std::string path = root.str() + TwRpText::kLogFolder + "/" + TwRpText::kLogFile;
        if (MayAppend(path)) {
            out = path.c_str();
            return;
        }
    }
    out = UserLogPath().c_str();
}

void TwRpLog(int logFlag, const char* format, ...) {
    if (logFlag == 0) return;
    CKvcString path;
    TwRpGetLogPath(path);
    if (path.IsEmpty()) return;
    // O_APPEND puts each write at the current end, so concurrent writers do not overwrite one
    // another. Mode 0600 matters only when the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        ::close(fd);
        return;
    }
    if (format == nullptr) {
        std::fputs("\n\n", file);
    } else {
        CKvcString now;
        CKvcDateTime().Format(now);
        std::fprintf(file, "\n[%s]  ", now.c_str());
        va_list args;
        va_start(args, format);
        std::vfprintf(file, format, args);
        va_end(args);
    }
    std::fclose(file);
}
