// Test fixture of the report engine: a private engine root with a real SQLite configuration
// database (report settings naming Logs/Stats.mdb, a small monitoring tree), a private
// registry and debug folder, a home and documents folder of its own, UTC as the local time,
// and a real SQLite statistical database with the tables the kernel writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwCfgSchema.h"
#include "config/TwCfgStoreSqlite.h"
#include "config/TwStatsTables.h"
#include "foundation/KvcAdo.h"
#include "foundation/KvcRegistry.h"
#include "tests/support/LocalTime.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace twrptest {

using tw::test::ScopedEnv;

// Builds a complete private installation on disk for a test and offers helpers that change it.
// SetUp lays out the folders, points the environment at them, then fills the registry, the
// configuration database and the statistical database in that order, as the later steps look up
// what the earlier ones wrote. The tree exists twice, as configuration nodes and as rows of the
// Checks table, both made from TreeChecks. Tests write definitions and rows through the helpers
// and then run an engine of their own against the same files. The helpers assert internally, which
// ends the helper but not its caller.
struct CheckRow {
    int32_t id;
    int32_t type;
    const char* name;
    const char* folder;
};

// One event for InsertRows. The time goes into TimeSecs and the result is an ID of the Results
// table. The text is a plain pointer, so it must live until the insert; string literals do.
struct DataRow {
    int32_t time;
    int32_t check;
    int32_t result;
    const char* explanation;
};

// The statistical tables as the kernel creates them on SQLite or PostgreSQL, with the names
// it fills in.
inline void CreateStatsTables(CKvcAdo& ado, bool postgres = false) {
    // Names and columns come from the product's own table list, so a column added there turns up
    // here without a change. Tables of other schemas are left out.
    for (const TwStatsTable& table : TwStatsTables()) {
        if (table.Schema != TwStatsSchema::Statistics) continue;
        // Tables left in a PostgreSQL database by an earlier run are dropped first. The SQLite
        // branch drops nothing and needs a database without these tables, or CREATE TABLE fails.
        if (postgres)
            ado.Execute((std::string("DROP TABLE IF EXISTS ") + table.Name).c_str(), nullptr);
        std::string sql = std::string("CREATE TABLE ") + table.Name + " ( ID ";
        if (postgres) {
            // SERIAL numbers the rows by itself. A PostgreSQL table without AutoId does not, so
            // inserts into it must name the ID.
            sql += table.AutoId ? "SERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY";
        } else {
            sql += table.AutoId ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "INTEGER PRIMARY KEY";
        }
        for (const TwStatsColumn& column : table.Columns) {
            // The ID column is already in the text, so each further column starts with a comma.
            // Whatever is not Text becomes INTEGER. PostgreSQL enforces the 255 characters, SQLite
            // ignores the length.
            sql += std::string(", ") + column.Name +
                   (column.Type == TwStatsColumnType::Text ? " VARCHAR(255)" : " INTEGER");
        }
        sql += " )";
        ASSERT_EQ(0, ado.Execute(sql.c_str(), nullptr)) << ado.GetLastError().c_str();
    }
    // Type 51, which the check "odd" of the test tree uses, has no row here, so that check has a
    // type without a name.
    const std::vector<std::pair<int, const char*>> types = {
        {1, "Folder"}, {10, "ICMP Ping"}, {33, "HTTP"}};
    for (const auto& [id, name] : types)
        ASSERT_EQ(
            0, ado.Execute("INSERT INTO CheckTypes (ID, Name) VALUES (?, ?)",
                           {KvcAdoValue::MakeInteger(id), KvcAdoValue::MakeText(name)}, nullptr));
    // The position in this array is the ID that gets stored: "Success" is 1 and "Failure" is 3,
    // the numbers the test rows use as results. Reordering the names changes what those rows mean.
    const char* const results[] = {"None",
                                   "Success",
                                   "Error",
                                   "Failure",
                                   "Maintenance",
                                   "On hold",
                                   "Error (dependency)",
                                   "Failure (dependency)",
                                   "Uncertain"};
    // The bound must match the length of the array above; a name appended there is not inserted
    // until it is raised.
    for (int id = 0; id < 9; ++id)
        ASSERT_EQ(0, ado.Execute("INSERT INTO Results (ID, Result) VALUES (?, ?)",
                                 {KvcAdoValue::MakeInteger(id), KvcAdoValue::MakeText(results[id])},
                                 nullptr));
}

// Host and ExpandedFolderIDs stay empty. The ID is given by the caller and is the primary key, so
// a repeated one fails and the rows after it are not inserted.
inline void InsertChecks(CKvcAdo& ado, const std::vector<CheckRow>& checks) {
    for (const CheckRow& row : checks)
        ASSERT_EQ(0,
                  ado.Execute("INSERT INTO Checks (ID, CheckTypeID, Host, DisplayName, "
                              "ExpandedFolder, ExpandedFolderIDs) VALUES (?, ?, '', ?, ?, '')",
                              {KvcAdoValue::MakeInteger(row.id), KvcAdoValue::MakeInteger(row.type),
                               KvcAdoValue::MakeText(row.name), KvcAdoValue::MakeText(row.folder)},
                              nullptr))
            << ado.GetLastError().c_str();
}

// No ID is named, so the database numbers the rows as they are inserted. TimeString and DataVal
// stay empty; a test that needs them has to insert its rows itself.
inline void InsertRows(CKvcAdo& ado, const std::vector<DataRow>& rows) {
    for (const DataRow& row : rows)
        ASSERT_EQ(
            0, ado.Execute(
                   "INSERT INTO ReportData (TimeSecs, TimeString, CheckID, ResultID, "
                   "DataVal, Explanation) VALUES (?, '', ?, ?, '', ?)",
                   {KvcAdoValue::MakeInteger(row.time), KvcAdoValue::MakeInteger(row.check),
                    KvcAdoValue::MakeInteger(row.result), KvcAdoValue::MakeText(row.explanation)},
                   nullptr))
            << ado.GetLastError().c_str();
}

// The tree of the tests:
//   1 root
//     10 folder "Servers": 3 "web" (HTTP), 33 "ping" (ping), 20 folder "Inner": 21 "odd" (51)
//     40 "mail" (ping)
inline const std::vector<CheckRow>& TreeChecks() {
    // The last field is the path of the folders above the check, with a backslash at both ends:
    // "odd" lies in "\Servers\Inner\". SetUp states the same parentage by ID, so a change of the
    // tree has to be made in both places.
    static const std::vector<CheckRow> checks = {{1, 1, "Root", ""},
                                                 {10, 1, "Servers", "\\"},
                                                 {3, 33, "web", "\\Servers\\"},
                                                 {33, 10, "ping", "\\Servers\\"},
                                                 {20, 1, "Inner", "\\Servers\\"},
                                                 {21, 51, "odd", "\\Servers\\Inner\\"},
                                                 {40, 10, "mail", "\\"}};
    return checks;
}

// The two connections kept here belong to the test and are separate from those the engine opens. A
// derived fixture may close them early, since TearDown accepts them already closed.
class EngineFixture : public ::testing::Test {
protected:
    // A failed assertion returns from this method only. A derived SetUp has to check
    // HasFatalFailure before it goes on.
    void SetUp() override {
        // With an empty base path the root would become "/engine/", and the folders below would be
        // made at the top of the file system.
        ASSERT_FALSE(m_base.Path().empty());
        // The closing slash is part of the value: paths are built by appending directly, as in
        // m_root + "Logs/Stats.mdb".
        m_root = m_base.Path() + "/engine/";
        for (const char* folder :
             {"Configuration", "Logs", "Sys/Ctrl", "Sys/tmp", "Report Definitions/stylesheets"})
            std::filesystem::create_directories(m_root + folder);
        std::filesystem::create_directories(m_base / "kvdebug");
        std::filesystem::create_directories(m_base / "home");
        std::filesystem::create_directories(m_base / "docs");
        // The variables are set before the first registry call, which would otherwise work on
        // another registry than the test's own. Keeping them in m_env lets them last beyond this
        // method.
        m_env.emplace_back(
            std::make_unique<ScopedEnv>("TARROWIND_REGISTRY", m_base / "registry.reg"));
        m_env.emplace_back(std::make_unique<ScopedEnv>("TARROWIND_DEBUGDIR", m_base / "kvdebug"));
        m_env.emplace_back(std::make_unique<ScopedEnv>("HOME", m_base / "home"));
        m_env.emplace_back(std::make_unique<ScopedEnv>("XDG_STATE_HOME", m_base / "state"));
        m_env.emplace_back(std::make_unique<ScopedEnv>("XDG_DOCUMENTS_DIR", m_base / "docs"));
        m_env.emplace_back(std::make_unique<ScopedEnv>("TMPDIR", m_base.Path()));
        // Success is 1 for this call but 0 for the write that follows.
        ASSERT_EQ(1, KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwCfgProductKey, 1));
        ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                                       m_root.c_str(), 1));
        const std::string config = m_root + "Configuration/Config.mdb";
        ASSERT_EQ(0, CTwCfgStoreSqlite::CreateDatabase(config, "Tarrowind"));
        m_admin = std::make_unique<CTwCfgStoreSqlite>(config);
        // The stored text has the Windows form, with a placeholder for the root and a backslash,
        // so the engine has to resolve it. It must arrive at the file that StatsText names in
        // full.
        SetReportSettings(
            1, "Driver={Microsoft Access Driver (*.mdb)};DBQ=<TARROWROOT>Logs\\Stats.mdb");
        for (const CheckRow& row : TreeChecks()) {
            // No node is written for check 1 here; it appears only as the parent ID of 10 and 40.
            if (row.id == 1) continue;
            // 3, 33 and 20 go below folder 10, and 21 goes below folder 20. What is not named
            // here, now 10 and 40, lands below 1, and so would a row newly added to TreeChecks.
            const int32_t parent = row.id == 3 || row.id == 33 || row.id == 20 ? 10
                                   : row.id == 21                              ? 20
                                                                               : 1;
            // The ID serves as the position too, so the children of folder 10 have the positions
            // 3, 20 and 33.
            PutNode(row.id, parent, row.id, row.type, row.name);
        }
        // The connection stays open after SetUp so that tests can add rows through it.
        m_stats = std::make_unique<CKvcAdo>("stats", 15, 0, 2, 1);
        ASSERT_EQ(0, m_stats->Init(nullptr));
        ASSERT_EQ(0, m_stats->Connect(StatsText().c_str(), 0));
        CreateStatsTables(*m_stats);
        InsertChecks(*m_stats, TreeChecks());
    }

    void TearDown() override {
        // GoogleTest runs TearDown also after a skipped or failed SetUp, when these may still be
        // null; reset accepts that.
        m_stats.reset();
        m_admin.reset();
    }

    std::string StatsText() const {
        return "Driver={Microsoft Access Driver (*.mdb)};DBQ=" + m_root + "Logs/Stats.mdb";
    }

    void SetReportSettings(int enabled, const std::string& connection,
                           const std::string& scrambledPassword = "") {
        // The record number is fixed, so another call in a test addresses the same settings
        // instead of adding a second set.
        auto record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Report, 1);
        record->SetNumber(TwReportProp::Enabled, enabled);
        record->SetText(TwReportProp::DbConnection, connection);
        record->SetText(TwReportProp::DbPassword, scrambledPassword);
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::Report, *record));
    }

    // An SMTP server of the mail settings on 127.0.0.1; login "" logs on without an account.
    void PutSmtpServer(int primary, int enabled, int port, int secure, const char* sender,
                       const char* name, const char* login = "",
                       const std::string& scrambledPassword = "") {
        // The record ID itself tells the two servers apart: -1 is the primary, 0 the secondary.
        // Flags are stored as -1 or 0, whatever nonzero number the caller passes.
        auto record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Smtp, primary != 0 ? -1 : 0);
        record->SetNumber(TwSmtpProp::Primary, primary != 0 ? -1 : 0);
        record->SetNumber(TwSmtpProp::Enabled, enabled != 0 ? -1 : 0);
        record->SetText(TwSmtpProp::Server, "127.0.0.1");
        record->SetNumber(TwSmtpProp::Secure, secure != 0 ? -1 : 0);
        record->SetNumber(TwSmtpProp::Port, port);
        // Authentication follows from the login alone. The pointer is read here, so "" stands for
        // no account and null is not allowed.
        record->SetNumber(TwSmtpProp::Authenticate, *login != '\0' ? -1 : 0);
        record->SetText(TwSmtpProp::Login, login);
        // Stored as given: the caller scrambles the password first, as MailedEngineFixture does.
        record->SetText(TwSmtpProp::Password, scrambledPassword);
        record->SetText(TwSmtpProp::SenderAddress, sender);
        record->SetText(TwSmtpProp::SenderName, name);
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::Smtp, *record));
    }

    // Replaces the events by a view of a million generated rows for checks 3 and 33: the event
    // query, with its correlated look-ups, would run for hours.
    void MakeEventQuerySlow() {
        // A connection of its own is used because a derived fixture may have disconnected m_stats
        // by now.
        CKvcAdo ado("slow", 15, 0, 2, 1);
        ASSERT_EQ(0, ado.Init(nullptr));
        ASSERT_EQ(0, ado.Connect(StatsText().c_str(), 0));
        ASSERT_EQ(0, ado.Execute("DROP TABLE ReportData", nullptr));
        // The view takes the table's name, so the table has to go first. Row x=1 is check 33 with
        // result 2 at 1000001; row x=2 is check 3 with result 3 at 1000002. The remainder is at
        // most 86398, which keeps the times between 1000000 and 1086398. InsertRows no longer
        // works afterwards, as SQLite does not insert into a plain view.
        ASSERT_EQ(
            0, ado.Execute("CREATE VIEW ReportData AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL "
                           "SELECT x + 1 FROM n LIMIT 1000000) SELECT x AS ID, 1000000 + x % 86399 "
                           "AS TimeSecs, '' AS TimeString, 3 + x % 2 * 30 AS CheckID, 1 + x % 3 AS "
                           "ResultID, '' AS DataVal, 'row' AS Explanation FROM n",
                           nullptr))
            << ado.GetLastError().c_str();
    }

    // An e-mail distribution group.
    void PutEmailGroup(int32_t id, const char* name, const char* members) {
        // The ID is what a recipient list refers to: group 3 is written there as "~3". Members are
        // one text, separated by semicolons.
        auto group = CTwCfgStoreSqlite::NewRecord(TwCfgKind::DistributionGroup, id);
        group->SetNumber(TwGroupProp::NotificationTypeID, 1);
        group->SetText(TwGroupProp::Name, name);
        group->SetText(TwGroupProp::Members, members);
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::DistributionGroup, *group));
    }

    void PutNode(int32_t id, int32_t parent, int32_t position, int32_t type, const char* name) {
        auto node = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, id);
        node->SetNumber(TwNodeProp::ParentID, parent);
        node->SetNumber(TwNodeProp::Position, position);
        node->SetNumber(TwNodeProp::Type, type);
        node->SetText(TwNodeProp::Name, name);
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::Node, *node));
    }

    // The report and filter arguments are pasted in as XML without escaping, so they must be
    // well-formed fragments. The description holds an escaped ampersand on purpose. No mail
    // section is written.
    std::string WriteDefinition(const std::string& name, const std::string& report,
                                const std::string& filter = "") {
        const std::string path = m_root + "Report Definitions/" + name;
        tw::test::WriteAll(path, "<settings><description>Test &amp; report</description><report>" +
                                     report + "</report><filter>" + filter +
                                     "</filter></settings>");
        return path;
    }

    // Follows from XDG_DOCUMENTS_DIR, which SetUp points at the docs folder; the last part is the
    // engine's own.
    std::string OutputFolder() const { return m_base.Path() + "/docs/My Reports"; }

    // Members are destroyed in reverse order, so the connections and the environment go before the
    // folder, and the time zone goes last.
    tw::test::ScopedTimeZone m_utc{"UTC"};
    tw::test::TempFolder m_base{"rpeng"};
    std::string m_root;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    std::unique_ptr<CTwCfgStoreSqlite> m_admin;
    std::unique_ptr<CKvcAdo> m_stats;
};

}  // namespace twrptest
