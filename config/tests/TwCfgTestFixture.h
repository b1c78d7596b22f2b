// Test fixture of the configuration object: a private root folder with a real SQLite
// configuration database, a private registry file ($TARROWIND_REGISTRY) naming that root and
// a private debug folder ($TARROWIND_DEBUGDIR) that receives the assertion records.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "config/TwCfg.h"
#include "config/TwCfgSchema.h"
#include "config/TwCfgStoreSqlite.h"
#include "config/TwNode.h"
#include "foundation/KvcRegistry.h"
#include "tests/support/ScopedEnv.h"

namespace twcfgtest {

using ScopedEnv = tw::test::ScopedEnv;

// mkdtemp overwrites the six X's in place, so the pattern has to be a writable string and holds
// the real path afterwards. If the folder can't be made the result is an empty string, which SetUp
// checks for.
inline std::string MakeTempFolder(const char* stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / stem).string() + "XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// The shape of a tree as "1(2,3(5),4)": each node's ID, its children in parentheses, its
// followers after a comma.
inline std::string Shape(const CTwNode* node) {
    // Siblings are walked in the loop and only children recurse, so a long row of followers costs
    // no stack. A null node gives an empty text.
    std::string out;
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        if (!out.empty()) out += ',';
        out += std::to_string(node->Cfg.ID);
        if (node->Cfg.Child.Node != nullptr) out += "(" + Shape(node->Cfg.Child.Node) + ")";
    }
    return out;
}

class CfgFixture : public ::testing::Test {
protected:
    // The order matters: SQLite creates a database file but not its folders, and the registry
    // variable has to name the private file before SetRegistryRoot writes to it.
    void SetUp() override {
        m_base = MakeTempFolder("twcfg");
        ASSERT_FALSE(m_base.empty());
        m_root = m_base + "/engine/";
        std::filesystem::create_directories(m_root + "Configuration");
        std::filesystem::create_directories(m_root + "Sys/Ctrl");
        std::filesystem::create_directories(m_base + "/kvdebug");
        m_registryEnv.emplace("TARROWIND_REGISTRY", m_base + "/registry.reg");
        m_debugEnv.emplace("TARROWIND_DEBUGDIR", m_base + "/kvdebug");
        m_dbPath = m_root + "Configuration/Config.mdb";
        ASSERT_EQ(0, CTwCfgStoreSqlite::CreateDatabase(m_dbPath, "Tarrowind"));
        m_admin = std::make_unique<CTwCfgStoreSqlite>(m_dbPath);
        SetRegistryRoot(m_root.c_str());
    }

    // GoogleTest calls this even when SetUp stopped halfway, so the steps cope with members that
    // were never filled. The store is released before its database file is removed.
    void TearDown() override {
        m_admin.reset();
        m_registryEnv.reset();
        m_debugEnv.reset();
        std::error_code ec;
        if (!m_base.empty()) std::filesystem::remove_all(m_base, ec);
    }

    // The two calls report success differently: 1 from the first, 0 from the second.
    void SetRegistryRoot(const char* value) {
        ASSERT_EQ(1, KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwCfgProductKey, 1));
        ASSERT_EQ(0, KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot,
                                       value, 1));
    }

    std::string RegistryValue(const char* name) {
        CKvcString value;
        KvcRegReadString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, name, "<missing>", value, 1);
        return value.str();
    }

    // A second call with the same ID replaces the record, which is how a test moves a node. A zero
    // creation time leaves the value that NewRecord gave. A failed write ends only this helper,
    // not the calling test.
    void PutNode(int32_t id, int32_t parent, int32_t position, int32_t type = 10,
                 const char* name = nullptr, int64_t created = 0) {
        auto node = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, id);
        node->SetNumber(TwNodeProp::ParentID, parent);
        node->SetNumber(TwNodeProp::Position, position);
        node->SetNumber(TwNodeProp::Type, type);
        node->SetText(TwNodeProp::Name, name != nullptr ? name : ("Node " + std::to_string(id)));
        if (created != 0) node->SetNumber(TwNodeProp::sysCreated, created);
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::Node, *node));
    }

    void SetVersion(const char* version) {
        // The record is read first so that its other properties survive the write.
        TwCfgRecordPtr meta;
        ASSERT_EQ(0, m_admin->GetRecord(TwCfgKind::Meta, "1", meta));
        ASSERT_TRUE(meta->SetText(TwMetaProp::Version, version));
        ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::Meta, *meta));
    }

    // The assertion records written so far.
    std::string Assertions() const {
        // A file that doesn't exist yet reads as an empty text.
        std::ifstream in(m_base + "/kvdebug/assert.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_base;
    std::string m_root;
    std::string m_dbPath;
    std::optional<ScopedEnv> m_registryEnv;
    std::optional<ScopedEnv> m_debugEnv;
    // The tests' own store on the database file, for writing records apart from the object under
    // test.
    std::unique_ptr<CTwCfgStoreSqlite> m_admin;
};

}  // namespace twcfgtest
