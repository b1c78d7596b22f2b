// Test support: the ODBC data sources of the database check tests, in odbc.ini files of their
// own: "twpg" the private PostgreSQL server, "twpgdown" the same driver on a closed local port,
// "twpgsilent" the same driver on a listener that never answers, "twlite" an SQLite file; and,
// when the private MariaDB server runs, "twmaria" its database and "twmarianodb" a database it
// does not have. Set up once per process, after the servers have started.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/FreePort.h"
#include "tests/support/MariaDbServer.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UnderCi.h"

namespace checktest {

class OdbcSources {
public:
    static constexpr const char* kPg = "twpg";
    static constexpr const char* kPgDown = "twpgdown";
    static constexpr const char* kPgSilent = "twpgsilent";
    static constexpr const char* kLite = "twlite";
    static constexpr const char* kMaria = "twmaria";
    static constexpr const char* kMariaNoDatabase = "twmarianodb";
    static constexpr const char* kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

    static OdbcSources& Instance() {
        static OdbcSources sources;
        return sources;
    }

    // Why the sources cannot be used; "" when they can.
    const std::string& Reason() const { return m_reason; }
    // The SQLite file behind "twlite".
    std::string LiteFile() const { return m_folder.Path() + "/lite.db"; }
    const tw::test::PostgresServer& Postgres() const {
        return tw::test::PostgresServer::Instance();
    }
    const tw::test::SilentListener& Silent() const { return m_silent; }
    const tw::test::MariaDbServer& Maria() const { return tw::test::MariaDbServer::Instance(); }
    // Starts the MariaDB server on the first call (only its tests pay for it) and adds its
    // sources; false when it does not run (Maria().Reason() says why).
    bool UseMaria() {
        const tw::test::MariaDbServer& maria = Maria();
        if (!maria.Ready() || !m_reason.empty()) return false;
        if (m_mariaAdded) return true;
        const std::string folder = m_folder.Path();
        std::ofstream(folder + "/odbcinst.ini", std::ios::app)
            << "\n[" << tw::test::MariaDbServer::kDriverName << "]\nDriver=" << maria.Driver()
            << "\n";
        std::ofstream(folder + "/odbc.ini", std::ios::app)
            << "\n[" << kMaria << "]\n"
            << maria.DsnEntry() << "\n[" << kMariaNoDatabase << "]\n"
            << maria.DsnEntry(0, "tw_nowhere");
        m_mariaAdded = true;
        return true;
    }
    // One more source, for a peer of the test's own (a listener whose end ends the calls the
    // check abandoned).
    void AddSource(const std::string& name, const std::string& entry) {
        std::ofstream(m_folder.Path() + "/odbc.ini", std::ios::app) << "\n[" << name << "]\n"
                                                                    << entry;
    }

private:
    OdbcSources() : m_folder("odbc") {
        const tw::test::PostgresServer& server = tw::test::PostgresServer::Instance();
        if (!server.Ready()) {
            m_reason = server.Reason();
            return;
        }
        if (!std::filesystem::exists(kSqliteDriver)) {
            m_reason = "SQLite ODBC driver not found (package libsqliteodbc)";
            return;
        }
        const std::string folder = m_folder.Path();
        std::ifstream drivers(server.Folder() + "/odbcinst.ini");
        std::string pgDriver((std::istreambuf_iterator<char>(drivers)),
                             std::istreambuf_iterator<char>());
        std::ofstream(folder + "/odbcinst.ini")
            << pgDriver << "\n[SQLite3]\nDriver=" << kSqliteDriver << "\n";
        const std::string pgEntry =
            std::string("Driver=") + tw::test::PostgresServer::kDriverName +
            "\nServername=127.0.0.1\nDatabase=" + tw::test::PostgresServer::kDatabase +
            "\nSSLmode=disable\n";
        std::ofstream(folder + "/odbc.ini")
            << "[" << kPg << "]\n"
            << pgEntry << "Port=" << server.Port() << "\n\n[" << kPgDown << "]\n"
            << pgEntry << "Port=" << tw::test::FreeLoopbackPort() << "\n\n[" << kPgSilent << "]\n"
            << pgEntry << "Port=" << m_silent.Port() << "\n\n[" << kLite
            << "]\nDriver=SQLite3\nDatabase=" << LiteFile() << "\nTimeout=2000\n";
        ::setenv("ODBCSYSINI", folder.c_str(), 1);
        ::setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
    }

    tw::test::TempFolder m_folder;
    tw::test::SilentListener m_silent{16};
    std::string m_reason;
    bool m_mariaAdded = false;
};

// Skips the test when the sources cannot be used, except under CI=true, where it fails.
}  // namespace checktest
