// Test support: a private MariaDB server on 127.0.0.1 for the tests of one process, its data in
// a temporary folder of its own (mariadb-install-db), with a user that logs on with a password
// and a database of its own (created at the server's start from an init file, so that no
// password crosses a command line). Ready once that user's log-on over TCP succeeds; stopped
// when the process ends, and sent SIGTERM when it dies. As root the server runs as the user
// "mysql". Header-only.
#pragma once

#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace tw::test {

class MariaDbServer {
public:
    static constexpr const char* kUser = "tw_maria";
    static constexpr const char* kPassword = "Tw-Maria-5823";
    static constexpr const char* kDatabase = "tw_mdb";
    static constexpr const char* kDriverName = "MariaDB Unicode";

    // The server of this process, started on the first call.
    static MariaDbServer& Instance() {
        static MariaDbServer server;
        return server;
    }

    bool Ready() const { return m_ready; }
    // Why the server is not ready.
    const std::string& Reason() const { return m_reason; }
    int Port() const { return m_port; }
    // The Connector/ODBC driver library.
    const std::string& Driver() const { return m_driver; }

    // The keys of an odbc.ini entry for the server's database on the given port (the server's
    // own when 0), without user and password.
    std::string DsnEntry(int port = 0, const char* database = kDatabase) const {
        return std::string("Driver=") + kDriverName +
               "\nServer=127.0.0.1\nPort=" + std::to_string(port != 0 ? port : m_port) +
               "\nDatabase=" + database + "\n";
    }
    // A connection text without DSN, as SQLDriverConnect takes it.
    std::string DriverText(const std::string& password = kPassword) const {
        return std::string("Driver={") + kDriverName +
               "};Server=127.0.0.1;Port=" + std::to_string(m_port) + ";Database=" + kDatabase +
               ";Uid=" + kUser + ";Pwd=" + password;
    }

    ~MariaDbServer() { Stop(); }
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

private:
    MariaDbServer() {
        if (!Start()) Stop();
    }

    static std::string First(const char* pattern) {
        glob_t found{};
        std::string path;
        if (::glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
            path = found.gl_pathv[0];
        }
        ::globfree(&found);
        return path;
    }

    bool Fail(const std::string& reason) {
        m_reason = reason;
        return false;
    }

    // The test user's log-on over TCP, its password read from a client option file.
    bool LogOnWorks() {
        ChildProcess client;
        return client.Run(
                   {m_client, "--defaults-file=" + m_folder + "/client.cnf", "-e", "SELECT 1"},
                   m_folder + "/client.log") == 0;
    }

    bool Start() {
        const std::string server = "/usr/sbin/mariadbd";
        const std::string install = "/usr/bin/mariadb-install-db";
        m_client = "/usr/bin/mariadb";
        if (::access(server.c_str(), X_OK) != 0 || ::access(install.c_str(), X_OK) != 0 ||
            ::access(m_client.c_str(), X_OK) != 0) {
            return Fail("MariaDB server programs not found (package mariadb-server)");
        }
        m_driver = First("/usr/lib/*/odbc/libmaodbc.so");
        if (m_driver.empty()) return Fail("MariaDB ODBC driver not found (package odbc-mariadb)");
        // The server ends with this process (setpriv sets the parent-death signal after it has
        // taken the server's user, which would clear it).
        const std::string setpriv = "/usr/bin/setpriv";
        if (::access(setpriv.c_str(), X_OK) != 0) return Fail("setpriv not found (util-linux)");
        std::vector<std::string> launch = {setpriv};
        std::vector<std::string> asUser;
        char folder[] = "/tmp/twmaria.XXXXXX";
        if (!::mkdtemp(folder)) return Fail("cannot create a temporary folder");
        m_folder = folder;
        if (::geteuid() == 0) {
            const passwd* user = ::getpwnam("mysql");
            if (!user) return Fail("running as root, and there is no user \"mysql\"");
            if (::chown(m_folder.c_str(), user->pw_uid, user->pw_gid) != 0) {
                return Fail("cannot hand the temporary folder to the user \"mysql\"");
            }
            asUser.push_back("--user=mysql");
            launch.insert(launch.end(), {"--reuid=mysql", "--regid=mysql", "--clear-groups"});
        }
        launch.insert(launch.end(), {"--pdeathsig", "TERM", "--"});
        std::vector<std::string> installArgs = {install,
                                                "--no-defaults",
                                                "--datadir=" + m_folder + "/data",
                                                "--auth-root-authentication-method=socket",
                                                "--skip-test-db",
                                                "--skip-name-resolve"};
        installArgs.insert(installArgs.end(), asUser.begin(), asUser.end());
        ChildProcess installer;
        if (installer.Run(installArgs, m_folder + "/install.log") != 0) {
            return Fail("mariadb-install-db failed: " + ReadAll(m_folder + "/install.log"));
        }
        // Read by the server as it starts, before it takes connections.
        const std::string init = m_folder + "/init.sql";
        std::ofstream(init) << "CREATE DATABASE IF NOT EXISTS " << kDatabase << ";\n"
                            << "CREATE USER IF NOT EXISTS '" << kUser << "'@'127.0.0.1' "
                            << "IDENTIFIED BY '" << kPassword
                            << "';\n"
                            // Every database named "tw_...": one that does not exist is
                            // then unknown to the user, not a database refused.
                            << "GRANT ALL ON `tw\\_%`.* TO '" << kUser << "'@'127.0.0.1';\n";
        ::chmod(init.c_str(), 0644);
        // The port is free when chosen; another program may take it before the server binds
        // it, so a start that fails is tried again with a new port.
        for (int attempt = 0; attempt < 3 && !m_ready; ++attempt) {
            m_port = FreeLoopbackPort();
            std::ofstream(m_folder + "/client.cnf")
                << "[client]\nprotocol=tcp\nhost=127.0.0.1\nport=" << m_port << "\nuser=" << kUser
                << "\npassword=" << kPassword << "\ndatabase=" << kDatabase
                << "\nconnect-timeout=5\n";
            ::chmod((m_folder + "/client.cnf").c_str(), 0600);
            std::vector<std::string> args = launch;
            args.insert(
                args.end(),
                {server, "--no-defaults", "--datadir=" + m_folder + "/data",
                 "--socket=" + m_folder + "/mysqld.sock", "--pid-file=" + m_folder + "/mysqld.pid",
                 "--port=" + std::to_string(m_port), "--bind-address=127.0.0.1",
                 "--skip-name-resolve", "--init-file=" + init, "--skip-log-bin",
                 "--innodb-buffer-pool-size=16M", "--innodb-flush-log-at-trx-commit=0",
                 "--log-error=" + m_folder + "/server.log"});
            if (!m_server.Start(args, m_folder + "/start.log"))
                return Fail("cannot start mariadbd");
            m_ready = WaitFor([&] { return !m_server.Running() || LogOnWorks(); },
                              std::chrono::seconds(60)) &&
                      m_server.Running();
            if (!m_ready) m_server.Stop();
        }
        if (!m_ready) {
            return Fail("mariadbd did not take the test user's log-on: " +
                        ReadAll(m_folder + "/server.log") + ReadAll(m_folder + "/client.log"));
        }
        return true;
    }

    void Stop() {
        m_server.Stop();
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
    std::string m_client;
    std::string m_driver;
    int m_port = 0;
    ChildProcess m_server;
};

}  // namespace tw::test
