// A private snmptrapd for tests: listens on a free UDP port of 127.0.0.1, accepts the community
// it is given, and writes one line per received trap ("TRAPv1 ..." / "TRAPv2 ...", numeric
// OIDs, no MIBs) into a log in its own temporary folder. Shared by the platform and kernel
// tests; the receiver stops and removes its folder when destroyed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/UnderCi.h"

extern char** environ;

namespace snmptest {

inline constexpr const char* kSnmptrapd = "/usr/sbin/snmptrapd";

// True when the test should skip for a missing peer program; under CI=true that is a failure.
inline bool MissingPeer(const std::string& why) {
    if (tw::test::UnderCi()) ADD_FAILURE() << "peer missing: " << why;
    return true;
}

class SnmpTrapReceiver {
public:
    SnmpTrapReceiver() = default;
    ~SnmpTrapReceiver() { Stop(); }
    SnmpTrapReceiver(const SnmpTrapReceiver&) = delete;
    SnmpTrapReceiver& operator=(const SnmpTrapReceiver&) = delete;

    // Starts the receiver and waits until its socket is bound; false when it did not come up.
    bool Start(const std::string& community = "public") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tw-trapd-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return false;
        m_folder = pattern;
        m_log = m_folder + "/traps.log";
        m_port = tw::test::FreeLoopbackPort(SOCK_DGRAM);
        std::ofstream(m_folder + "/snmptrapd.conf")
            << "authCommunity log " << community << "\n"
            << "format1 TRAPv1 [%P] from %b enterprise %N generic %w specific %q: %V| %v\\n\n"
            << "format2 TRAPv2 [%P] from %b: %V| %v\\n\n"
            << "doNotRetainNotificationLogs yes\n";

        const std::string persist = "SNMP_PERSISTENT_DIR=" + m_folder + "/persist";
        std::vector<std::string> argv = {kSnmptrapd, "-f", "-C", "-c", m_folder + "/snmptrapd.conf",
                                         "-m", ":", "-On", "-n", "-t", "-Lf", m_log,
                                         "-p", m_folder + "/trapd.pid",
                                         "udp:127.0.0.1:" + std::to_string(m_port)};
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        env.push_back(persist);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string out = m_folder + "/stdout.log";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int started = ::posix_spawn(&m_pid, kSnmptrapd, &actions, nullptr, args.data(),
                                          envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0) {
            m_pid = -1;
            return false;
        }
        return WaitForText("NET-SNMP version", std::chrono::seconds(15));
    }

    int Port() const { return m_port; }
    std::string Log() const {
        std::ifstream in(m_log);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The received trap lines.
    std::vector<std::string> Traps() const {
        std::vector<std::string> lines;
        std::istringstream in(Log());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("TRAPv", 0) == 0) lines.push_back(line);
        }
        return lines;
    }
    // Polls the log until it holds text.
    bool WaitForText(const std::string& text, std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Polls until count traps were received.
    bool WaitForTraps(size_t count, std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Traps().size() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
                if (std::chrono::steady_clock::now() > end) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            m_pid = -1;
        }
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
            m_folder.clear();
        }
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_folder;
    std::string m_log;
};

}  // namespace snmptest
