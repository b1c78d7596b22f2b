// A private OpenSSH server for the tests of SSH clients: sshd on a free 127.0.0.1 port with its
// own host key and configuration in a temporary folder, SFTP served in-process, a "systemctl"
// stand-in first on the PATH of every session that records its arguments, a client key
// authorised for root and, when asked for, a password account of its own. Needs root and
// /usr/sbin/sshd; Start says why it cannot run. Used by one test thread; accounts are made and
// removed under a lock shared by all test processes.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/MachineLock.h"
#include "tests/support/UnderCi.h"

extern char** environ;

namespace wmitest {

namespace fs = std::filesystem;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// Runs argv to its end with stdin from input (when given) and the output to /dev/null; the
// exit status, or -1.
inline int RunProgram(const std::vector<std::string>& argv, const std::string& input = "") {
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (spawned == 0 && !input.empty()) {
        [[maybe_unused]] ssize_t n = ::write(pipeFds[1], input.data(), input.size());
    }
    ::close(pipeFds[1]);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SshServer {
public:
    SshServer() = default;
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;
    ~SshServer() { Stop(); }

    // Starts the server; false with the reason when it cannot run here. withPasswordUser adds
    // an account of its own with a password (its name and password: User(), Password()).
    bool Start(std::string& why, bool withPasswordUser = false) {
        if (::access("/usr/sbin/sshd", X_OK) != 0 || ::access("/usr/bin/ssh-keygen", X_OK) != 0) {
            why = "openssh-server is not installed";
            return false;
        }
        if (::geteuid() != 0) {
            why = "sshd needs root";
            return false;
        }
        std::string pattern = (fs::temp_directory_path() / "tw-sshd-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            why = "no temporary folder";
            return false;
        }
        m_dir = pattern;
        ::chmod(m_dir.c_str(), 0755);  // the session users reach the stand-in and its log
        fs::create_directories(m_dir + "/bin");
        fs::create_directories(m_dir + "/keys");
        fs::create_directories(m_dir + "/state");
        ::chmod((m_dir + "/state").c_str(), 0777);
        fs::create_directories("/run/sshd");  // sshd's privilege separation folder

        for (const char* key : {"host", "other_host", "client"}) {
            if (RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test",
                            "-f", m_dir + "/" + key}) != 0) {
                why = "ssh-keygen failed";
                return false;
            }
        }
        WriteFile(m_dir + "/keys/root", ReadFile(m_dir + "/client.pub"));
        WriteFile(m_dir + "/state/units.txt", "");
        WriteFile(m_dir + "/state/failing.txt", "");
        ::chmod((m_dir + "/state/units.txt").c_str(), 0666);
        ::chmod((m_dir + "/state/failing.txt").c_str(), 0666);
        WriteFile(m_dir + "/bin/systemctl", StandIn(), 0755);

        std::string users = "root";
        if (withPasswordUser) {
            if (!AddUser(why)) return false;
            users += " " + m_user;
        }

        m_port = tw::test::FreeLoopbackPort();
        std::ostringstream config;
        config << "Port " << m_port << "\n"
               << "ListenAddress 127.0.0.1\n"
               << "HostKey " << m_dir << "/host\n"
               << "PidFile " << m_dir << "/sshd.pid\n"
               << "AuthorizedKeysFile " << m_dir
               << "/keys/%u\n"
               // /tmp is 1777: strict modes would refuse every key below it.
               << "StrictModes no\n"
               << "PasswordAuthentication yes\n"
               << "KbdInteractiveAuthentication no\n"
               << "PubkeyAuthentication yes\n"
               << "PermitRootLogin prohibit-password\n"
               << "UsePAM no\n"
               << "AllowUsers " << users << "\n"
               << "SetEnv PATH=" << m_dir << "/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
               << "Subsystem sftp internal-sftp\n"
               << "LogLevel VERBOSE\n";
        WriteFile(m_dir + "/sshd_config", config.str());

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const std::string log = m_dir + "/sshd.log";
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const std::string configPath = m_dir + "/sshd_config";
        // The absolute path: sshd re-executes itself.
        const char* argv[] = {"/usr/sbin/sshd", "-D", "-e", "-f", configPath.c_str(), nullptr};
        const int spawned =
            ::posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_pid = -1;
            why = "sshd not started";
            return false;
        }
        // A bare TCP probe would only make sshd log a key exchange error.
        const std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(m_port);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ReadFile(log).find(ready) == std::string::npos) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid ||
                std::chrono::steady_clock::now() > end) {
                if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_pid = -1;
                why = "sshd did not start: " + ReadFile(log);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The server's key as an OpenSSH client would have stored it.
        m_knownHosts = m_dir + "/known_hosts";
        WriteFile(m_knownHosts, KnownHostsLine("host"));
        return true;
    }

    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (!m_user.empty()) {
            LockedRun({"/usr/sbin/userdel", m_user});
            m_user.clear();
        }
        if (!m_dir.empty()) {
            std::error_code ignored;
            fs::remove_all(m_dir, ignored);
            m_dir.clear();
        }
    }

    int Port() const { return m_port; }
    // The computer text that reaches this server.
    std::string Computer() const { return "127.0.0.1:" + std::to_string(m_port); }
    const std::string& Folder() const { return m_dir; }
    // A known-hosts file with this server's key.
    const std::string& KnownHostsFile() const { return m_knownHosts; }
    // A known-hosts line for this server's address with the key of file name ("host" is the
    // server's own, "other_host" a key it does not have).
    std::string KnownHostsLine(const std::string& name) const {
        std::istringstream pub(ReadFile(m_dir + "/" + name + ".pub"));
        std::string type, key;
        pub >> type >> key;
        return "[127.0.0.1]:" + std::to_string(m_port) + " " + type + " " + key + "\n";
    }
    // The private key authorised for root.
    std::string ClientKey() const { return m_dir + "/client"; }
    // A private key the server authorises for nobody.
    std::string UnknownKey() const { return m_dir + "/other_host"; }
    // Authorises one more public key (a line of a ".pub" file) for user.
    void AuthoriseKey(const std::string& user, const std::string& publicKeyLine) {
        const std::string file = m_dir + "/keys/" + user;
        WriteFile(file, ReadFile(file) + publicKeyLine);
    }
    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }

    // The units the stand-in lists ("name load active sub description" lines) and the units
    // whose restart it fails.
    void SetUnits(const std::string& lines) { WriteFile(m_dir + "/state/units.txt", lines, 0666); }
    void SetFailingUnits(const std::string& lines) {
        WriteFile(m_dir + "/state/failing.txt", lines, 0666);
    }
    // Every call of the stand-in, its arguments joined by "|", and the user that ran it first.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        std::istringstream lines(ReadFile(m_dir + "/state/calls.log"));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("call ", 0) == 0) {
                calls.push_back(line.substr(5));
            } else if (line.rfind("arg ", 0) == 0 && !calls.empty()) {
                calls.back() += "|" + line.substr(4);
            }
        }
        return calls;
    }

private:
    std::string StandIn() const {
        const std::string state = m_dir + "/state";
        return "#!/bin/sh\n"
               "# Records each call: the user, then one line per argument.\n"
               "{ echo \"call $(id -un)\"; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done; } "
               ">> " +
               state +
               "/calls.log\n"
               "case \"$1\" in\n"
               "  list-units) cat " +
               state +
               "/units.txt ;;\n"
               "  restart) for a in \"$@\"; do\n"
               "      if grep -qxF -- \"$a\" " +
               state +
               "/failing.txt; then\n"
               "        echo \"Job for $a failed.\" >&2; exit 1\n"
               "      fi\n"
               "    done ;;\n"
               "esac\n"
               "exit 0\n";
    }

    // useradd and userdel of parallel test processes, one at a time: the accounts lock the
    // other fixtures that add users take too.
    static int LockedRun(const std::vector<std::string>& argv, const std::string& input = "") {
        const tw::test::MachineLock accounts("accounts");
        return RunProgram(argv, input);
    }

    bool AddUser(std::string& why) {
        const std::string name = "twsshd" + std::to_string(::getpid());
        const std::string home = m_dir + "/home";
        if (LockedRun({"/usr/sbin/useradd", "-M", "-d", home, "-s", "/bin/sh", name}) != 0) {
            why = "useradd " + name + " failed";
            return false;
        }
        m_user = name;
        fs::create_directories(home);
        m_password = "Pw-" + std::to_string(::getpid()) + "-sshd";
        if (LockedRun({"/usr/sbin/chpasswd"}, name + ":" + m_password + "\n") != 0) {
            why = "chpasswd failed";
            return false;
        }
        RunProgram({"/bin/chown", name, home});
        return true;
    }

    std::string m_dir;
    std::string m_knownHosts;
    std::string m_user;
    std::string m_password;
    int m_port = 0;
    pid_t m_pid = -1;
};

}  // namespace wmitest
