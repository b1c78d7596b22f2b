// A private dbus-daemon for the tests of bus clients: a custom bus on a socket in a temporary
// folder that lets every client own any name and send anywhere, stopped and removed when the
// object goes. Start returns once the daemon listens (it prints its address only then; the
// socket file is there from the bind on, before it listens) and says why it cannot run. One
// owner; not thread-safe.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace tw::test {

// A private dbus-daemon listening on a socket in a temporary folder.
class PrivateBus {
public:
    ~PrivateBus() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        std::error_code ignored;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
    }
    bool Start(std::string& why) {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
            why = "dbus-daemon is not installed";
            return false;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-bus-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return false;
        m_dir = pattern;
        const std::string socket = m_dir + "/bus";
        WriteAll(m_dir + "/bus.conf",
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                 "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig>\n  <type>custom</type>\n  <listen>unix:path=" +
                     socket +
                     "</listen>\n  <auth>EXTERNAL</auth>\n"
                     "  <policy context=\"default\">\n"
                     "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                     "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                     "  </policy>\n</busconfig>\n");
        // The daemon writes its address into this pipe once it listens.
        int printed[2] = {-1, -1};
        if (::pipe2(printed, O_CLOEXEC) != 0) {
            why = "no pipe for dbus-daemon's address";
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const std::string log = m_dir + "/bus.log";
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, printed[1], 3);
        const std::string config = "--config-file=" + m_dir + "/bus.conf";
        const char* argv[] = {"/usr/bin/dbus-daemon", config.c_str(),      "--nofork",
                              "--nopidfile",          "--print-address=3", nullptr};
        const int spawned =
            ::posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(printed[1]);
        if (spawned != 0) {
            ::close(printed[0]);
            m_pid = -1;
            why = "dbus-daemon not started";
            return false;
        }
        const std::string line = ReadFirstLine(printed[0], std::chrono::seconds(20));
        const bool listening = line.find('\n') != std::string::npos;
        ::close(printed[0]);
        if (!listening) {
            why = "dbus-daemon did not listen: " + ReadAll(log);
            return false;
        }
        m_address = "unix:path=" + socket;
        return true;
    }
    const std::string& Address() const { return m_address; }

private:
    std::string m_dir;
    std::string m_address;
    pid_t m_pid = -1;
};

}  // namespace tw::test
