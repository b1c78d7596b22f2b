/*
 * Keeps each flag as a regular file in the run folder, so that what one process sets another sees
 * through the file system alone. Adding, finding and deleting all get their file from AtomPath,
 * whose empty result for a bad name stops them before they touch the disk. Only adding creates the
 * run folder first; finding and deleting work on what is there.
 */
#include "platform/atoms/Atoms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/text/AsciiCase.h"

namespace tw::platform {

namespace {

constexpr const char* kDefaultRunFolder = "/run/tarrowind";
constexpr size_t kMaxAtomName = 255;

using text::ToUpper;

// mkdir -p with the given mode for the last component; 0 or errno.
int MakeFolder(const std::string& path, mode_t mode) {
    // The recursion climbs to the nearest existing ancestor and creates folders on the way back:
    // with /run present, "/run/tarrowind" recurses once for "/run", which returns 0 at the first
    // stat.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        const int rc = MakeFolder(path.substr(0, slash), 0755);
        if (rc != 0) return rc;
    }
    // EEXIST is no failure, since another process may create the folder after the first stat; the
    // second stat then tells whether it is a folder.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return errno;
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

std::string RunFolder() {
    const char* env = ::getenv("TARROWIND_RUNDIR");
    std::string folder = (env != nullptr && *env != '\0') ? env : kDefaultRunFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

int EnsureRunFolder() { return MakeFolder(RunFolder(), 0750); }

bool IsValidAtomName(std::string_view name) {
    if (name.empty() || name.size() > kMaxAtomName) return false;
    if (name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string AtomPath(std::string_view name) {
    if (!IsValidAtomName(name)) return std::string();
    return RunFolder() + "/" + ToUpper(name);
}

int AddAtom(std::string_view name) {
    const std::string path = AtomPath(name);
    if (path.empty()) return EINVAL;
    const int folder = EnsureRunFolder();
    if (folder != 0) return folder;
    // Without O_EXCL an existing file opens too, so setting an atom twice succeeds. O_NONBLOCK
    // keeps the open from waiting for a reader on a FIFO.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640);
    if (fd < 0) return errno;
    struct stat st {};
    const int statResult = ::fstat(fd, &st);
    // Saved before close, which may overwrite errno.
    const int statError = errno;
    ::close(fd);
    if (statResult != 0) return statError;
    // A FIFO or device of that name is not an atom that readers would see as set.
    return S_ISREG(st.st_mode) ? 0 : EEXIST;
}

bool FindAtom(std::string_view name) {
    const std::string path = AtomPath(name);
    if (path.empty()) return false;
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link to a regular file does not count as set.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int DeleteAtom(std::string_view name) {
    const std::string path = AtomPath(name);
    if (path.empty()) return EINVAL;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
    return 0;
}

}  // namespace tw::platform
