// What the test SSH servers other than SshdFixture share: a temporary folder (0755) with a
// log-on account of its own whose home lies in it (a password, /bin/sh), an ed25519 key pair
// made by ssh-keygen, the server started in the foreground with its errors in a log, and its
// readiness: a connection that hears the server's "SSH-" banner. Needs root. Used by one test
// thread; accounts are made and removed under the lock every account-making fixture takes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/MachineLock.h"
#include "tests/support/SshdFixture.h"

extern char** environ;

namespace tw::test {

class SshPeerAccount {
public:
    SshPeerAccount() = default;
    SshPeerAccount(const SshPeerAccount&) = delete;
    SshPeerAccount& operator=(const SshPeerAccount&) = delete;
    ~SshPeerAccount() { Remove(); }

    // The folder ("/tmp/<prefix>-XXXXXX") and the account "<prefix><pid>" with its password;
    // false with the reason when they cannot be made.
    bool Make(const std::string& prefix, std::string& why) {
        if (::geteuid() != 0) {
            why = "an SSH server of its own needs root";
            return false;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX"));
        if (::mkdtemp(pattern.data()) == nullptr) {
            why = "no temporary folder";
            return false;
        }
        m_dir = pattern;
        ::chmod(m_dir.c_str(), 0755);  // the account reaches its home and the test's files
        const std::string name = prefix + std::to_string(::getpid());
        const std::string home = Home();
        if (LockedRun({"/usr/sbin/useradd", "-M", "-d", home, "-s", "/bin/sh", name}) != 0) {
            why = "useradd " + name + " failed";
            return false;
        }
        m_user = name;
        std::filesystem::create_directories(home + "/.ssh");
        m_password = "Pw-" + std::to_string(::getpid()) + "-" + prefix;
        if (LockedRun({"/usr/sbin/chpasswd"}, name + ":" + m_password + "\n") != 0) {
            why = "chpasswd failed";
            return false;
        }
        ::chmod(home.c_str(), 0755);
        ::chmod((home + "/.ssh").c_str(), 0700);
        wmitest::RunProgram({"/bin/chown", "-R", name, home});
        return true;
    }

    // An ed25519 key pair "<folder>/<name>" and ".pub"; false when ssh-keygen failed.
    bool MakeKey(const std::string& name) const {
        return wmitest::RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C",
                                    "test", "-f", m_dir + "/" + name}) == 0;
    }
    // The known-hosts line of a server on 127.0.0.1:port with the public key of key name.
    std::string KnownHostsLine(const std::string& name, int port) const {
        std::istringstream pub(wmitest::ReadFile(m_dir + "/" + name + ".pub"));
        std::string type, key;
        pub >> type >> key;
        return "[127.0.0.1]:" + std::to_string(port) + " " + type + " " + key + "\n";
    }

    void Remove() {
        if (!m_user.empty()) {
            // -f: a session the server left running must not keep the account.
            LockedRun({"/usr/sbin/userdel", "-f", m_user});
            m_user.clear();
        }
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
            m_dir.clear();
        }
    }

    const std::string& Folder() const { return m_dir; }
    std::string Home() const { return m_dir + "/home"; }
    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }

private:
    static int LockedRun(const std::vector<std::string>& argv, const std::string& input = "") {
        const MachineLock accounts("accounts");
        return wmitest::RunProgram(argv, input);
    }

    std::string m_dir;
    std::string m_user;
    std::string m_password;
};

// Starts argv (an absolute program path first) with no input or output and its errors into
// log; the process id, or -1.
inline pid_t SpawnSshServer(const std::vector<std::string>& argv, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// True once a connection to 127.0.0.1:port hears a line beginning "SSH-" within limit; false
// as soon as pid has ended.
inline bool WaitForSshBanner(int port, pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        const int fd = ConnectLoopback(port);
        if (fd >= 0) {
            const std::string line = ReadFirstLine(fd, std::chrono::seconds(5));
            ::close(fd);
            if (line.rfind("SSH-", 0) == 0) return true;
        }
        // Not listening yet: the next try after a short pause, not a fixed wait for readiness.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Ends a server started by SpawnSshServer and reaps it.
inline void StopSshServer(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// What a test SSH server on 127.0.0.1 holds: its account, its process and port, and a
// known-hosts file with its host key ("host" of the account's folder).
class SshPeerServer {
public:
    SshPeerServer() = default;
    SshPeerServer(const SshPeerServer&) = delete;
    SshPeerServer& operator=(const SshPeerServer&) = delete;
    ~SshPeerServer() { Stop(); }

    void Stop() {
        StopSshServer(m_pid);
        m_account.Remove();
    }

    int Port() const { return m_port; }
    const std::string& Folder() const { return m_account.Folder(); }
    const std::string& User() const { return m_account.User(); }
    const std::string& Password() const { return m_account.Password(); }
    // A known-hosts file with this server's key.
    const std::string& KnownHostsFile() const { return m_knownHosts; }
    // A known-hosts line for this server's address with the key of file name ("host" is the
    // server's own).
    std::string KnownHostsLine(const std::string& name) const {
        return m_account.KnownHostsLine(name, m_port);
    }
    // The server's log, for a failure's message.
    std::string Log() const { return wmitest::ReadFile(m_account.Folder() + "/server.log"); }

protected:
    // Starts argv with its errors into Log() and waits for its banner on Port(), which the
    // caller chose before; false with the reason when it did not answer.
    bool Launch(const std::vector<std::string>& argv, std::string& why) {
        m_pid = SpawnSshServer(argv, m_account.Folder() + "/server.log");
        if (m_pid < 0) {
            why = argv[0] + " not started";
            return false;
        }
        if (!WaitForSshBanner(m_port, m_pid, std::chrono::seconds(20))) {
            why = argv[0] + " did not answer: " + Log();
            return false;
        }
        m_knownHosts = m_account.Folder() + "/known_hosts";
        wmitest::WriteFile(m_knownHosts, KnownHostsLine("host"));
        return true;
    }

    SshPeerAccount m_account;
    int m_port = 0;

private:
    std::string m_knownHosts;
    pid_t m_pid = -1;
};

}  // namespace tw::test
