// A tmpfs of a given size mounted on a folder for the length of a test (root only), detached
// again when the object goes. Not thread-safe; one owner.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tw::test {

class TmpfsMount {
public:
    // Error() is "" when mounted, else why not (the test skips when not root).
    TmpfsMount(const std::string& folder, unsigned sizeMB) : m_folder(folder) {
        if (geteuid() != 0) {
            m_error = "mounting a tmpfs needs root";
            return;
        }
        const std::string options = "size=" + std::to_string(sizeMB) + "m";
        if (::mount("tw-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
            0) {
            m_error = std::string("mount: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~TmpfsMount() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    const std::string& Error() const { return m_error; }

private:
    std::string m_folder;
    std::string m_error;
    bool m_mounted = false;
};

}  // namespace tw::test
