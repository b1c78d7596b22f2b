// Test support of the statistics writers: a private folder, registry and debug folder, a
// statistical database file reached through the Jet connection text, trees built in memory,
// entries in the queue client's form, a reader that gives the rows of a query as texts, and
// commits made to fail at the SQLite level.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/TwNode.h"
#include "config/TwServerSettings.h"
#include "config/TwTree.h"
#include "config/tests/TwCfgTestFixture.h"
#include "foundation/KvcAdo.h"
#include "foundation/KvcRegistry.h"
#include "kernel/queues/StatsWriter.h"
#include "platform/clock/Clock.h"

namespace statstest {

using Rows = std::vector<std::vector<std::string>>;

inline std::string ValueText(const KvcAdoValue& value) {
    switch (value.kind) {
        case KvcAdoValue::Kind::Empty:
        case KvcAdoValue::Kind::Null:
            return "NULL";
        case KvcAdoValue::Kind::Integer:
            return std::to_string(value.integer);
        case KvcAdoValue::Kind::Real:
            return std::to_string(value.real);
        default:
            return value.text;
    }
}

// Every row of a query, each column as text ("NULL" for none); the connection is its own.
inline Rows Query(const std::string& connectionText, const std::string& sql,
                  const std::vector<std::string>& columns) {
    Rows rows;
    CKvcAdo ado("reader", 15, 0, 2, 1);
    if (ado.Init("") != 0 || ado.Connect(connectionText.c_str(), 2) != 0) {
        ADD_FAILURE() << "reader cannot connect: " << ado.GetLastError().c_str();
        return rows;
    }
    int rc = ado.MoveFirst(sql.c_str());
    while (rc == 1) {
        std::vector<std::string> row;
        for (const std::string& column : columns)
            row.push_back(ValueText(ado.GetField(column.c_str())));
        rows.push_back(row);
        rc = ado.MoveNext();
    }
    if (rc < 0) ADD_FAILURE() << sql << ": " << ado.GetLastError().c_str();
    ado.Disconnect();
    return rows;
}

inline void Exec(const std::string& connectionText, const std::string& sql) {
    CKvcAdo ado("exec", 15, 0, 2, 1);
    ASSERT_EQ(0, ado.Init(""));
    ASSERT_EQ(0, ado.Connect(connectionText.c_str(), 2));
    ASSERT_EQ(0, ado.Execute(sql.c_str(), nullptr)) << sql << ": " << ado.GetLastError().c_str();
    ado.Disconnect();
}

// Makes the next commits of write transactions on one database file fail, as a full disk or a
// lost lock would: a commit hook on every connection the process opens turns them into
// rollbacks (SQLITE_CONSTRAINT_COMMITHOOK). Connections opened before the first Arm keep
// committing. Disarmed by the destructor.
class CommitFailures {
public:
    CommitFailures() {
        static std::once_flag registered;
        std::call_once(registered, [] {
            ::sqlite3_auto_extension(reinterpret_cast<void (*)()>(&CommitFailures::OnOpen));
        });
    }
    ~CommitFailures() { Arm("", 0); }
    CommitFailures(const CommitFailures&) = delete;
    CommitFailures& operator=(const CommitFailures&) = delete;

    void Arm(const std::string& file, int count) {
        std::lock_guard<std::mutex> lock(State().mutex);
        std::error_code ec;
        State().file = file.empty() ? "" : std::filesystem::weakly_canonical(file, ec).string();
        State().left = count;
        State().failed = 0;
    }
    int Failed() const {
        std::lock_guard<std::mutex> lock(State().mutex);
        return State().failed;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::string file;
        int left = 0;
        int failed = 0;
    };
    static Shared& State() {
        static Shared shared;
        return shared;
    }
    static int OnOpen(sqlite3* db, char**, const sqlite3_api_routines*) {
        ::sqlite3_commit_hook(db, &CommitFailures::OnCommit, db);
        return SQLITE_OK;
    }
    static int OnCommit(void* handle) {
        const char* name = ::sqlite3_db_filename(static_cast<sqlite3*>(handle), "main");
        std::lock_guard<std::mutex> lock(State().mutex);
        if (State().left <= 0 || name == nullptr) return 0;
        std::error_code ec;
        if (std::filesystem::weakly_canonical(name, ec).string() != State().file) return 0;
        --State().left;
        ++State().failed;
        return 1;
    }
};

inline CTwNode* NewNode(int32_t id, int32_t type, const char* name, const char* host = "") {
    auto* node = new CTwNode();
    node->Cfg.ID = id;
    node->Cfg.Function.Type = type;
    node->Cfg.Name = name;
    node->Cfg.Function.Text5 = host;
    return node;
}

// Appends children below a node in order; the parent owns them (a TwTreePtr frees all).
inline CTwNode* AddChildren(CTwNode* parent, const std::vector<CTwNode*>& children) {
    CTwNode** link = &parent->Cfg.Child.Node;
    while (*link != nullptr) link = &(*link)->Cfg.Next.Node;
    for (CTwNode* child : children) {
        *link = child;
        link = &child->Cfg.Next.Node;
    }
    return parent;
}

// A "REP" or "GRPH" entry as the queue client writes it.
inline std::string StatsEntry(int64_t time, int32_t id, int32_t state,
                              const std::string& value = "", const std::string& explanation = "ok",
                              const std::string& name = "Check", int32_t type = 10) {
    return std::to_string(time) + "|T" + std::to_string(time) + "|" + std::to_string(id) + "|" +
           name + "|" + std::to_string(type) + "|" + std::to_string(state) + "|" + value + "|" +
           explanation;
}

class StatsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_base = twcfgtest::MakeTempFolder("twstats");
        ASSERT_FALSE(m_base.empty());
        std::filesystem::create_directories(m_base + "/kvdebug");
        m_registryEnv.emplace("TARROWIND_REGISTRY", m_base + "/registry.reg");
        m_debugEnv.emplace("TARROWIND_DEBUGDIR", m_base + "/kvdebug");
        m_file = m_base + "/Stats.mdb";
        m_text = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + m_file;
    }

    void TearDown() override {
        m_registryEnv.reset();
        m_debugEnv.reset();
        std::error_code ec;
        if (!m_base.empty()) std::filesystem::remove_all(m_base, ec);
    }

    static void SetStatsValue(const char* name, int32_t value) {
        ASSERT_EQ(1, KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwStatsKey, 1));
        ASSERT_EQ(0, KvcRegWriteDword(HKEY_LOCAL_MACHINE, kTwStatsKey, name, value, 1));
    }

    std::string m_base;
    std::string m_file;
    std::string m_text;
    std::optional<twcfgtest::ScopedEnv> m_registryEnv;
    std::optional<twcfgtest::ScopedEnv> m_debugEnv;
    tw::platform::FakeClock m_clock{1700000000};
};

}  // namespace statstest
