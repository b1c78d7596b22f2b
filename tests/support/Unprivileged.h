// One step of a test run in a child process under the unprivileged user "nobody", so that a
// test of a refused permission asserts also when the suite runs as root, whom no permission
// bits stop. The child reports through its exit status. Fork only from the test's own thread,
// with no other thread of the test running the code under test.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace tw::test {

struct UnprivilegedUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The ids of "nobody"; false when the system has no such user.
inline bool FindUnprivilegedUser(UnprivilegedUser& user) {
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr) return false;
    user.uid = entry->pw_uid;
    user.gid = entry->pw_gid;
    return true;
}

// Gives the folder and everything below it to the user (as root; otherwise a no-op), so that
// the step meets the permission bits of an owner rather than of others.
inline void GiveTree(const std::string& folder, const UnprivilegedUser& user) {
    if (::geteuid() != 0) return;
    std::error_code ec;
    (void)::lchown(folder.c_str(), user.uid, user.gid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
        (void)::lchown(entry.path().c_str(), user.uid, user.gid);
    }
}

// The step's result (0 to 255) from a child that runs as the user when the caller is root, as
// the caller otherwise; -1 when the child could not drop its rights or did not exit normally.
inline int RunUnprivileged(const UnprivilegedUser& user, const std::function<int()>& step) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 ||
                                 ::setuid(user.uid) != 0 || ::setuid(0) == 0)) {
            ::_exit(255);
        }
        ::_exit(step() & 0xFF);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

}  // namespace tw::test
