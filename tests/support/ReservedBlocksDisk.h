// An ext2 file system with blocks reserved for root, made in an image file and loop-mounted on
// a folder for the length of a test (root only), detached again when the object goes: a disk on
// which the space its user may fill is less than the space not used, as on most real disks
// (a tmpfs reserves nothing). Not thread-safe; one owner.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "tests/support/ChildProcess.h"

namespace tw::test {

class ReservedBlocksDisk {
public:
    // image: the file to hold the file system (made here); folder: an existing empty folder.
    // Error() is "" when mounted, else why not (the test skips when not root).
    ReservedBlocksDisk(const std::string& image, const std::string& folder, unsigned sizeMB,
                       unsigned reservedPercent)
        : m_folder(folder) {
        if (::geteuid() != 0) {
            m_error = "mounting a file system image needs root";
            return;
        }
        const char* mke2fs = "/sbin/mke2fs";
        if (::access(mke2fs, X_OK) != 0) {
            m_missing = true;
            m_error = "mke2fs not found (package e2fsprogs)";
            return;
        }
        const std::string log = image + ".log";
        ChildProcess make;
        if (make.Run({mke2fs, "-q", "-F", "-t", "ext2", "-b", "4096", "-m",
                      std::to_string(reservedPercent), image, std::to_string(sizeMB) + "M"},
                     log) != 0) {
            m_error = "mke2fs failed, see " + log;
            return;
        }
        ChildProcess mount;
        if (mount.Run({"/bin/mount", "-o", "loop,nosuid,nodev", image, folder}, log) != 0) {
            m_error = "loop mount failed, see " + log;
            return;
        }
        m_mounted = true;
    }
    ~ReservedBlocksDisk() {
        // The loop device goes with the last unmount (mount -o loop sets it to clear itself).
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    ReservedBlocksDisk(const ReservedBlocksDisk&) = delete;
    ReservedBlocksDisk& operator=(const ReservedBlocksDisk&) = delete;

    const std::string& Error() const { return m_error; }
    // The error is a missing program, not a missing right: a failure under CI=true.
    bool ProgramMissing() const { return m_missing; }

private:
    std::string m_folder;
    std::string m_error;
    bool m_mounted = false;
    bool m_missing = false;
};

}  // namespace tw::test
