// Test support: a private PostgreSQL server on 127.0.0.1 for the tests of one process, with a
// user and database of its own and ODBC configuration files (ODBCSYSINI/ODBCINI) that name it
// as a DSN. Started on first use, stopped when the process ends; the server also stops when
// the test process dies. postgres refuses to run as root, so as root it runs as the user
// "postgres". Header-only: the database, foundation and queue tests and the statistics
// benchmark use it.
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

namespace tw::test {

class PostgresServer {
public:
    static constexpr const char* kUser = "tw_user";
    static constexpr const char* kPassword = "Tw-Secret-4711";
    static constexpr const char* kDatabase = "tw_db";
    static constexpr const char* kDsn = "twpg";
    static constexpr const char* kDriverName = "PostgreSQL Unicode";

    // The server of this process, started on the first call.
    static PostgresServer& Instance() {
        static PostgresServer server;
        return server;
    }

    bool Ready() const { return m_ready; }
    // Why the server is not ready.
    const std::string& Reason() const { return m_reason; }
    int Port() const { return m_port; }
    const std::string& Folder() const { return m_folder; }

    // "DSN=twpg;UID=...;PWD=..." with the given password.
    std::string DsnText(const std::string& password = kPassword) const {
        return std::string("DSN=") + kDsn + ";UID=" + kUser + ";PWD=" + password;
    }
    // A connection text without DSN, as SQLDriverConnect takes it.
    std::string DriverText(const std::string& password = kPassword) const {
        return std::string("Driver={") + kDriverName +
               "};Servername=127.0.0.1;Port=" + std::to_string(m_port) + ";Database=" + kDatabase +
               ";Username=" + kUser + ";Password=" + password + ";SSLmode=disable";
    }

    ~PostgresServer() { Stop(); }

private:
    PostgresServer() {
        if (!Start()) Stop();
    }

    static std::string Newest(const char* pattern) {
        glob_t found{};
        std::vector<std::string> paths;
        if (::glob(pattern, 0, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
        }
        ::globfree(&found);
        // Version folders: "15" sorts after "9" by length first.
        std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        return paths.empty() ? std::string() : paths.back();
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Starts a program as the server's user with its output in a log file; the child gets
    // SIGTERM when this process dies. Returns the pid, or -1.
    pid_t Spawn(const std::vector<std::string>& args, const std::string& log) const {
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const char* env[] = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "LANG=C.UTF-8", nullptr};
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        // Child: only async-signal-safe calls until exec.
        if (m_switchUser) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0)
                _exit(126);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in >= 0) ::dup2(in, 0);
        ::execve(argv[0], argv.data(), const_cast<char* const*>(env));
        _exit(127);
    }

    bool Run(const std::vector<std::string>& args, const std::string& log,
             int timeoutSeconds = 60) {
        const pid_t pid = Spawn(args, log);
        if (pid < 0) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool Fail(const std::string& reason) {
        m_reason = reason;
        return false;
    }

    bool Start() {
        const std::string initdb = Newest("/usr/lib/postgresql/*/bin/initdb");
        if (initdb.empty())
            return Fail("PostgreSQL server programs not found (package postgresql)");
        const std::string bin = initdb.substr(0, initdb.size() - std::string("initdb").size());
        const std::string driver = Newest("/usr/lib/*/odbc/psqlodbcw.so");
        if (driver.empty()) return Fail("psqlODBC driver not found (package odbc-postgresql)");
        if (::geteuid() == 0) {
            const passwd* user = ::getpwnam("postgres");
            if (!user)
                return Fail("running as root, and there is no user \"postgres\" to run the server");
            m_switchUser = true;
            m_uid = user->pw_uid;
            m_gid = user->pw_gid;
        }
        char folder[] = "/tmp/twpg.XXXXXX";
        if (!::mkdtemp(folder)) return Fail("cannot create a temporary folder");
        m_folder = folder;
        const std::string socketDir = m_folder + "/s";
        std::filesystem::create_directory(socketDir);
        ::chmod(socketDir.c_str(), 0700);
        if (m_switchUser && (::chown(m_folder.c_str(), m_uid, m_gid) != 0 ||
                             ::chown(socketDir.c_str(), m_uid, m_gid) != 0)) {
            return Fail("cannot hand the temporary folder to the user \"postgres\"");
        }
        const std::string log = m_folder + "/server.log";
        if (!Run({initdb, "-D", m_folder + "/data", "-U", "postgres", "-E", "UTF8",
                  "--locale=C.UTF-8", "--no-sync", "--auth-local=trust",
                  "--auth-host=scram-sha-256"},
                 m_folder + "/initdb.log")) {
            return Fail("initdb failed: " + ReadFile(m_folder + "/initdb.log"));
        }
        // The port is free when chosen; another program may take it before the server binds
        // it, so a start that fails is tried again with a new port.
        for (int attempt = 0; attempt < 3 && !m_ready; ++attempt) {
            m_port = FreeLoopbackPort();
            m_pid = Spawn({bin + "postgres", "-D", m_folder + "/data", "-c",
                           "listen_addresses=127.0.0.1", "-p", std::to_string(m_port), "-k",
                           socketDir, "-c", "fsync=off", "-c", "logging_collector=off"},
                          log);
            if (m_pid < 0) return Fail("cannot start postgres");
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < end) {
                int status = 0;
                if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                if (Run({bin + "pg_isready", "-q", "-h", socketDir, "-p", std::to_string(m_port)},
                        m_folder + "/isready.log", 10)) {
                    m_ready = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!m_ready && m_pid > 0) StopServer();
        }
        if (!m_ready) return Fail("postgres did not start: " + ReadFile(log));
        m_ready = false;

        const std::string psql =
            std::filesystem::exists(bin + "psql") ? bin + "psql" : "/usr/bin/psql";
        if (!Run({psql, "-X", "-q", "-h", socketDir, "-p", std::to_string(m_port), "-U", "postgres",
                  "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-c",
                  std::string("CREATE ROLE ") + kUser + " LOGIN PASSWORD '" + kPassword + "'", "-c",
                  std::string("CREATE DATABASE ") + kDatabase + " OWNER " + kUser},
                 m_folder + "/psql.log")) {
            return Fail("creating the test user failed: " + ReadFile(m_folder + "/psql.log"));
        }

        std::ofstream(m_folder + "/odbcinst.ini")
            << "[" << kDriverName << "]\nDriver=" << driver << "\n";
        std::ofstream(m_folder + "/odbc.ini")
            << "[" << kDsn << "]\nDriver=" << kDriverName
            << "\nServername=127.0.0.1\nPort=" << m_port << "\nDatabase=" << kDatabase
            << "\nSSLmode=disable\n";
        ::setenv("ODBCSYSINI", m_folder.c_str(), 1);               // a folder
        ::setenv("ODBCINI", (m_folder + "/odbc.ini").c_str(), 1);  // a file
        m_ready = true;
        return true;
    }

    void StopServer() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGINT);  // fast shutdown
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
    }

    void Stop() {
        StopServer();
        m_ready = false;
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
            m_folder.clear();
        }
    }

    bool m_ready = false;
    std::string m_reason;
    std::string m_folder;
    int m_port = 0;
    pid_t m_pid = -1;
    bool m_switchUser = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// Base of the tests that need the server: skips them when it is not available, except
// under CI=true, where that is a failure.
class PostgresTest : public ::testing::Test {
protected:
    void SetUp() override {
        const PostgresServer& server = PostgresServer::Instance();
        if (server.Ready()) return;
        if (UnderCi()) {
            FAIL() << server.Reason();
        } else {
            GTEST_SKIP() << server.Reason();
        }
    }
    static const PostgresServer& Server() { return PostgresServer::Instance(); }
};

}  // namespace tw::test
