#include "tools/twcfg/TwCfgAdmin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/TwCfgSchema.h"
#include "config/TwCfgStoreSqlite.h"
#include "config/TwNames.h"
#include "config/TwScramble.h"
#include "config/TwSettings.h"
#include "config/TwSettingsText.h"
#include "foundation/KvcString.h"
#include "tools/twcfg/TwCfgIni.h"

extern char** environ;

namespace {

class TempRoot {
public:
    TempRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "twcfgrootXXXXXX").string();
        if (::mkdtemp(pattern.data())) m_path = pattern + "/";
        std::error_code ec;
        std::filesystem::create_directories(m_path + "Sys/Ctrl", ec);
    }
    ~TempRoot() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

std::string Contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string JoinedMessages(const CTwCfgAdmin& admin) {
    std::string all;
    for (const std::string& message : admin.Messages()) all += message + "\n";
    return all;
}

// Every row of every kind, as a text that compares two databases.
std::string Dump(const std::string& dbPath) {
    CTwCfgStoreSqlite store(dbPath);
    std::string out;
    for (const TwCfgTable& table : TwCfgTables()) {
        store.ForEachRecord(table.kind, [&](const ITwCfgRecord& record) {
            out += table.name;
            for (const TwCfgColumn& column : table.columns)
                out.append("|").append(record.GetText(column.prop));
            out += "\n";
            return true;
        });
    }
    return out;
}

class CfgAdminTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_root.Path().empty());
        ASSERT_EQ(0, m_admin.Init("Root")) << JoinedMessages(m_admin);
    }

    // A value no other column shares, with the characters an INI line cannot hold as it stands.
    static std::string Awkward(const TwCfgColumn& column, int32_t key) {
        return std::string(" ") + column.name + "\t\"" + std::to_string(key) +
               "\"\r\n||C:\\dir\\ ;;x=y [z] ; \xc3\xa9 ";
    }

    void FillEveryColumn() {
        CTwCfgStoreSqlite store(m_admin.DbPath());
        ASSERT_EQ(0, store.OpenForUpdate());
        for (const TwCfgTable& table : TwCfgTables()) {
            if (table.kind == TwCfgKind::Meta) continue;
            std::vector<int32_t> keys(table.defaultKeys.begin(), table.defaultKeys.end());
            if (table.kind == TwCfgKind::Node) keys = {1, 10000, 10001};
            if (table.kind == TwCfgKind::DistributionGroup) keys = {5, 6};
            if (table.kind == TwCfgKind::ServerCredentials) keys = {0};
            for (int32_t key : keys) {
                auto record = CTwCfgStoreSqlite::NewRecord(table.kind, key);
                for (const TwCfgColumn& column : table.columns) {
                    if (column.prop == 1 && table.kind != TwCfgKind::ServerCredentials) continue;
                    const bool nodePassword =
                        table.kind == TwCfgKind::Node &&
                        (column.prop == TwNodeProp::Text3 || column.prop == TwNodeProp::Text4);
                    if (column.type == TwCfgColumnType::Secret || nodePassword) {
                        record->SetText(column.prop, TwScramblePassword(column.name));
                    } else if (TwCfgIsNumeric(column.type)) {
                        record->SetNumber(column.prop, 100 + column.prop);
                    } else if (table.kind == TwCfgKind::ServerCredentials) {
                        record->SetText(column.prop, std::string("srv-") + column.name);
                    } else {
                        record->SetText(column.prop, Awkward(column, key));
                    }
                }
                if (table.kind == TwCfgKind::Node) {
                    record->SetNumber(TwNodeProp::ParentID, key == 1       ? 0
                                                            : key == 10000 ? 1
                                                                           : 10000);
                    record->SetNumber(TwNodeProp::Type,
                                      key == 10001 ? TW_CHECK_ICMP_PING : TW_NODE_FOLDER);
                    record->SetText(TwNodeProp::DependentIds, "10001;1");
                }
                ASSERT_EQ(0, store.PutRecord(table.kind, *record)) << table.name;
            }
        }
        ASSERT_EQ(0, store.Close());
    }

    TempRoot m_root;
    CTwCfgAdmin m_admin{m_root.Path()};
};

TEST_F(CfgAdminTest, InitMakesAPrivateDatabase) {
    struct stat st {};
    ASSERT_EQ(0, ::stat((m_root.Path() + "Configuration").c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat(m_admin.DbPath().c_str(), &st));
    // Closed to others; the group of the folder (the desktop users') reads it.
    EXPECT_EQ(0640u, st.st_mode & 0777);
    EXPECT_EQ(m_root.Path() + "Configuration/Config.mdb", m_admin.DbPath());
    EXPECT_NE(0, m_admin.Init("again"));
    EXPECT_EQ(0, m_admin.Check());
    EXPECT_EQ(0u, m_admin.ProblemCount()) << JoinedMessages(m_admin);
}

TEST_F(CfgAdminTest, ExportImportRoundTripKeepsEveryValue) {
    FillEveryColumn();
    std::string exported;
    ASSERT_EQ(0, m_admin.Export(exported)) << JoinedMessages(m_admin);

    TempRoot other;
    CTwCfgAdmin copy(other.Path());
    ASSERT_EQ(0, copy.Init("Other"));
    ASSERT_EQ(0, copy.Import(exported)) << JoinedMessages(copy);
    EXPECT_TRUE(Dump(m_admin.DbPath()) == Dump(copy.DbPath()));  // (too long to print)
    std::string again;
    ASSERT_EQ(0, copy.Export(again));
    EXPECT_TRUE(exported == again);
    // Every line of the export is one INI line: no value spilled over.
    std::vector<TwIniSection> sections;
    std::string error;
    EXPECT_TRUE(TwParseIni(exported, sections, error)) << error;
}

// A new configuration's export: no section without content, every key of a written section
// with its value, the primary SMTP server named; it imports back to the same database.
TEST_F(CfgAdminTest, ExportWritesEveryKeyOfSectionsThatHoldSomething) {
    std::string exported;
    ASSERT_EQ(0, m_admin.Export(exported)) << JoinedMessages(m_admin);
    std::vector<TwIniSection> sections;
    std::string error;
    ASSERT_TRUE(TwParseIni(exported, sections, error)) << error;
    for (const TwIniSection& section : sections) {
        SCOPED_TRACE(section.name);
        const TwCfgTable* table = TwCfgFindTable(section.name.substr(0, section.name.find(' ')));
        ASSERT_NE(nullptr, table);
        EXPECT_EQ(table->columns.size(), section.entries.size());
        bool holds = table->kind == TwCfgKind::Node || table->kind == TwCfgKind::Meta;
        for (size_t i = 1; i < section.entries.size(); ++i) {
            const std::string& value = section.entries[i].second;
            holds = holds || (!value.empty() && value != "0");
        }
        EXPECT_TRUE(holds) << "a section without content";
    }
    EXPECT_NE(std::string::npos, exported.find("; the primary SMTP server\n[SmtpSettings -1]\n"))
        << exported;

    TempRoot other;
    CTwCfgAdmin copy(other.Path());
    ASSERT_EQ(0, copy.Init("Other"));
    ASSERT_EQ(0, copy.Import(exported)) << JoinedMessages(copy);
    EXPECT_TRUE(Dump(m_admin.DbPath()) == Dump(copy.DbPath()));
}

TEST_F(CfgAdminTest, ImportFillsMissingSettingsWithDefaults) {
    ASSERT_EQ(0, m_admin.Import("[Nodes 10000]\nParentID=1\nType=1\nName=Servers\n"))
        << JoinedMessages(m_admin);
    CTwCfgStoreSqlite store(m_admin.DbPath());
    std::string text;
    EXPECT_EQ(0, store.GetAdvancedSettings(6, text));
    EXPECT_NE(std::string::npos, text.find("Port:=162"));
    EXPECT_EQ(0, store.GetTree(text));
    EXPECT_EQ("1=10000,0", text);
    TwCfgRecordPtr view;
    EXPECT_EQ(0, store.GetXmlView(127, view));
}

// What an engine of a new configuration does without further settings: it logs into the text
// log, keeps statistics in a database file beside it and publishes the web pages with a view
// for each shipped stylesheet; an import that names no settings gives the same.
TEST_F(CfgAdminTest, NewConfigurationLogsKeepsStatisticsAndPublishesPages) {
    const struct {
        const char* name;
        std::function<int32_t(CTwCfgAdmin&)> make;
    } kWays[] = {
        {"init", [](CTwCfgAdmin&) { return 0; }},  // the fixture's
        {"import without settings",
         [](CTwCfgAdmin& admin) { return admin.Import("[Nodes 1]\nName=Root\nType=1\n"); }},
    };
    const char* const kShippedStylesheets[] = {"default.xsl", "problems.xsl", "folders.xsl"};
    for (const auto& way : kWays) {
        SCOPED_TRACE(way.name);
        ASSERT_EQ(0, way.make(m_admin)) << JoinedMessages(m_admin);
        CTwCfgStoreSqlite store(m_admin.DbPath());
        TwCfgRecordPtr record;

        ASSERT_EQ(0, store.GetLogSettings(record));
        CTwLogSettings log;
        log.ReadFrom(*record);
        EXPECT_EQ(1, log.Enabled);
        EXPECT_EQ(0, log.ToDatabase);
        EXPECT_EQ(0, log.NoResultLogging);
        EXPECT_EQ("<TARROWROOT>Logs", log.TextLogFolder.str());

        ASSERT_EQ(0, store.GetReportSettings(record));
        CTwReportSettings report;
        report.ReadFrom(*record);
        EXPECT_EQ(1, report.Enabled);
        EXPECT_EQ("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<TARROWROOT>Logs\\Stats.mdb",
                  report.DbConnection.str());
        EXPECT_TRUE(TwIsMdbFile(report.DbConnection.c_str()));

        std::string text;
        ASSERT_EQ(0, store.GetAdvancedSettings(5, text));
        CTwAdvancedSettings advanced;
        TwParseAdvancedText(5, text.c_str(), advanced);
        EXPECT_EQ(1, advanced.WebInterface.Enabled) << text;
        EXPECT_GT(advanced.WebInterface.FreqSeconds, 0) << text;

        for (int32_t index = 0; index < kTwCfgXmlViewCount; ++index) {
            SCOPED_TRACE(index);
            ASSERT_EQ(0, store.GetXmlView(index, record));
            CTwWebView view;
            view.ReadFrom(*record);
            if (index >= static_cast<int32_t>(std::size(kShippedStylesheets))) {
                EXPECT_EQ(0, view.Enabled);
                continue;
            }
            EXPECT_EQ(1, view.Enabled);
            EXPECT_FALSE(view.Name.IsEmpty());
            EXPECT_EQ(kShippedStylesheets[index], view.Stylesheet.str());
            EXPECT_FALSE(view.XmlFile.IsEmpty());
        }
    }
}

TEST_F(CfgAdminTest, ImportRefusesBadInputAndWritesNothing) {
    FillEveryColumn();
    const std::string before = Dump(m_admin.DbPath());
    const std::string kPing = std::to_string(TW_CHECK_ICMP_PING);
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } kCases[] = {
        {"unknown section", "[Bogus 1]\nX=1\n", "unknown section"},
        {"unknown key", "[Nodes 10000]\nParentID=1\nColour=red\n", "no key Colour"},
        {"number column", "[Nodes 10000]\nParentID=one\n", "not a valid number"},
        {"key differs from section", "[Nodes 10000]\nID=10001\n", "must be 10000"},
        {"section without number", "[Nodes]\nName=x\n", "must end with"},
        {"same node twice", "[Nodes 10000]\n[Nodes 010000]\n", "repeats"},
        {"clear password", "[SmtpSettings -1]\nPassword=hunter2\n", "not a scrambled password"},
        {"older version", "[MetaSettings]\nVersion=729\n", "version 729"},
        {"cycle", "[Nodes 10000]\nParentID=10001\n[Nodes 10001]\nParentID=10000\n", "cycle"},
        {"not an INI line", "[Nodes 10000]\njust text\n", "line 2"},
        {"credentials without server", "[ServerCredentials 1]\nUser=x\n", "needs a Server"},
        {"empty text", "", "no nodes and no settings"},
        {"only comments and blank lines", "; exported\n\n# nothing\n", "no nodes and no settings"},
        {"only the version", "[MetaSettings]\nVersion=" + std::string(kTwCfgDatabaseVersion) + "\n",
         "no nodes and no settings"},
        {"parent does not exist",
         "[Nodes 1]\nType=1\n[Nodes 10000]\nParentID=1\n\n[Nodes 10001]\nParentID=77\n",
         "line 6: node 10001 is not in the tree: its parent 77 does not exist"},
        {"parent not in the tree", "[Nodes 10000]\nParentID=77\n[Nodes 10001]\nParentID=10000\n",
         "line 3: node 10001 is not in the tree: its parent 10000 is not in the tree"},
        {"a check as the parent of a check",
         "[Nodes 1]\nType=1\n\n[Nodes 10000]\nType=" + kPing + "\n\n[Nodes 10001]\n" +
             "ParentID=10000\nType=" + kPing + "\n",
         "line 7: node 10001: its parent 10000 is a check; only folders hold nodes"},
        {"a check as the root", "[Nodes 1]\nType=" + kPing + "\n",
         "line 1: node 1, the root, must be a folder"},
        {"an unknown type", "[Nodes 1]\nType=1\n[Nodes 10000]\nType=9999\n",
         "line 3: node 10000 has the unknown type 9999"},
        {"type 0", "[Nodes 10000]\nType=0\n", "line 1: node 10000 has the unknown type 0"},
        {"ScanInterval 0", "[Nodes 10000]\nType=" + kPing + "\nScanInterval=0\n",
         "line 1: node 10000: ScanInterval 0; a check needs at least 1 second"},
        {"ScanInterval below 0",
         "[Nodes 1]\nType=1\n[Nodes 10000]\nType=" + kPing + "\nScanInterval=-300\n",
         "line 3: node 10000: ScanInterval -300;"},
        {"a multi-megabyte note",
         "[Nodes 1]\nType=1\n[Nodes 10000]\nNotes=" + std::string(3 << 20, 'n') + "\n",
         "line 3: Notes holds 3145728 bytes, more than the 65535 a text may hold"},
        {"a setting one byte over the bound",
         "[SmtpSettings -1]\nServer=" + std::string(65536, 's') + "\n",
         "line 1: Server holds 65536 bytes, more than the 65535"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(0, m_admin.Import(c.text));
        EXPECT_NE(std::string::npos, JoinedMessages(m_admin).find(c.message))
            << JoinedMessages(m_admin);
        EXPECT_EQ(std::string::npos, JoinedMessages(m_admin).find("hunter2"));
    }
    EXPECT_TRUE(before == Dump(m_admin.DbPath()));  // (too long to print)
}

// The bounds of the import refuse nothing an engine uses: a text as long as a value may be,
// a check in a folder scanned every second.
TEST_F(CfgAdminTest, ImportTakesTextsUpToTheBoundAndChecksInFolders) {
    const std::string notes(65535, 'n');
    ASSERT_EQ(0, m_admin.Import("[Nodes 1]\nType=1\n[Nodes 10000]\nName=Servers\n"
                                "[Nodes 10001]\nParentID=10000\nScanInterval=1\nType=" +
                                std::to_string(TW_CHECK_ICMP_PING) + "\nNotes=" + notes + "\n"))
        << JoinedMessages(m_admin);
    std::string exported;
    ASSERT_EQ(0, m_admin.Export(exported));
    EXPECT_NE(std::string::npos, exported.find("Notes=" + notes + "\n"));
}

TEST_F(CfgAdminTest, CheckListsEveryKindOfProblem) {
    CTwCfgStoreSqlite store(m_admin.DbPath());
    const struct {
        int32_t id, parent, type;
        const char* dependents;
    } kNodes[] = {
        {10000, 1, TW_NODE_FOLDER, ""},
        {10001, 10000, TW_CHECK_ICMP_PING, "10000;4711;abc"},
        {10002, 4242, TW_CHECK_ICMP_PING, ""},   // orphan
        {10003, 10004, TW_CHECK_ICMP_PING, ""},  // cycle
        {10004, 10003, TW_CHECK_ICMP_PING, ""},
        {10005, 10000, 9999, ""},  // unknown type
    };
    for (const auto& n : kNodes) {
        auto node = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, n.id);
        node->SetNumber(TwNodeProp::ParentID, n.parent);
        node->SetNumber(TwNodeProp::Type, n.type);
        node->SetText(TwNodeProp::DependentIds, n.dependents);
        ASSERT_EQ(0, store.PutRecord(TwCfgKind::Node, *node));
    }
    ASSERT_EQ(0, m_admin.Check());
    const std::string report = JoinedMessages(m_admin);
    for (const char* expected :
         {"node 10002 is not in the tree: its parent 4242 does not exist",
          "node 10003 is on a cycle", "node 10004 is on a cycle", "unknown type 9999",
          "names the dependent \"4711\"", "names the dependent \"abc\""}) {
        EXPECT_NE(std::string::npos, report.find(expected)) << expected << "\n" << report;
    }
    EXPECT_EQ(6u, m_admin.ProblemCount()) << report;
}

TEST_F(CfgAdminTest, NodeEditsKeepTheTreeSound) {
    int32_t folder = 0, check = 0;
    ASSERT_EQ(0, m_admin.AddNode(1, TW_NODE_FOLDER, "Servers", {}, folder));
    EXPECT_GE(folder, kTwCfgFirstNewNodeId);
    ASSERT_EQ(0,
              m_admin.AddNode(folder, TW_CHECK_ICMP_PING, "gateway", {"Text5=192.0.2.1"}, check));
    EXPECT_EQ(folder + 1, check);

    int32_t refused = 0;
    EXPECT_NE(0, m_admin.AddNode(check, TW_CHECK_ICMP_PING, "below a check", {}, refused));
    EXPECT_NE(0, m_admin.AddNode(folder, 9999, "unknown type", {}, refused));
    EXPECT_NE(0, m_admin.AddNode(folder, TW_CHECK_ICMP_PING, "x", {"Colour=red"}, refused));
    EXPECT_NE(0, m_admin.SetNode(folder, {"ParentID=" + std::to_string(check)}));  // a cycle
    EXPECT_NE(0, m_admin.SetNode(check, {"ID=5"}));
    EXPECT_NE(0, m_admin.DeleteNode(1));

    ASSERT_EQ(0, m_admin.SetNode(check, {"Name=router", "ScanInterval=60"}));
    CTwCfgStoreSqlite store(m_admin.DbPath());
    TwCfgRecordPtr node;
    ASSERT_EQ(0, store.GetRecord(TwCfgKind::Node, std::to_string(check), node));
    EXPECT_EQ("router", node->GetText(TwNodeProp::Name));
    EXPECT_EQ("192.0.2.1", node->GetText(TwNodeProp::Text5));
    EXPECT_EQ(60, node->GetNumber(TwNodeProp::ScanInterval));

    ASSERT_EQ(0, m_admin.DeleteNode(folder));
    std::string tree;
    ASSERT_EQ(0, store.GetTree(tree));
    EXPECT_EQ("1=0", tree);
    EXPECT_NE(0, store.GetRecord(TwCfgKind::Node, std::to_string(check), node));
}

// A deleted check's statistics, results and states stay under its ID: no new node gets it.
TEST_F(CfgAdminTest, NewNodesNeverReuseADeletedNodesId) {
    int32_t first = 0, second = 0, next = 0;
    ASSERT_EQ(0, m_admin.AddNode(1, TW_CHECK_ICMP_PING, "old", {}, first));
    ASSERT_EQ(0, m_admin.AddNode(1, TW_CHECK_ICMP_PING, "newest", {}, second));
    ASSERT_EQ(0, m_admin.DeleteNode(second));
    ASSERT_EQ(0, m_admin.DeleteNode(first));
    ASSERT_EQ(0, m_admin.AddNode(1, TW_CHECK_HTTP, "new", {}, next));
    EXPECT_EQ(second + 1, next);

    // An import drops every node: the mark keeps the highest the store ever held, and rises
    // to the highest the text brings.
    ASSERT_EQ(0, m_admin.Import("[Nodes 10000]\nParentID=1\nType=1\nName=Servers\n"))
        << JoinedMessages(m_admin);
    ASSERT_EQ(0, m_admin.AddNode(1, TW_NODE_FOLDER, "after import", {}, next));
    EXPECT_EQ(second + 2, next);
    ASSERT_EQ(0, m_admin.Import("[Nodes 50000]\nParentID=1\nType=1\nName=Servers\n"))
        << JoinedMessages(m_admin);
    ASSERT_EQ(0, m_admin.AddNode(1, TW_NODE_FOLDER, "above import", {}, next));
    EXPECT_EQ(50001, next);
}

// A check unscrambles its Text3 and Text4 (logon, web and proxy passwords): they hold only
// the scrambled form, set by 'twcfg password'.
TEST_F(CfgAdminTest, CheckPasswordsAreStoredScrambled) {
    int32_t check = 0, folder = 0;
    ASSERT_EQ(0, m_admin.AddNode(1, TW_CHECK_HTTP, "web", {}, check));
    ASSERT_EQ(0, m_admin.AddNode(1, TW_NODE_FOLDER, "folder", {}, folder));
    for (const char* column : {"Text3", "Text4"}) {
        SCOPED_TRACE(column);
        ASSERT_EQ(0, m_admin.SetPassword("Nodes", std::to_string(check), column, "s3cret"))
            << JoinedMessages(m_admin);
        CTwCfgStoreSqlite store(m_admin.DbPath());
        TwCfgRecordPtr node;
        ASSERT_EQ(0, store.GetRecord(TwCfgKind::Node, std::to_string(check), node));
        CKvcString stored(
            node->GetText(column == std::string("Text3") ? TwNodeProp::Text3 : TwNodeProp::Text4)
                .c_str());
        EXPECT_NE("s3cret", stored.str());
        stored.Unscramble();
        EXPECT_EQ("s3cret", stored.str());

        EXPECT_NE(0, m_admin.SetPassword("Nodes", std::to_string(folder), column, "x"));
        EXPECT_NE(0, m_admin.SetNode(check, {std::string(column) + "=clear"}));
        const std::string refused = JoinedMessages(m_admin);
        EXPECT_NE(std::string::npos, refused.find(column)) << refused;
        EXPECT_NE(std::string::npos, refused.find("twcfg password")) << refused;
        EXPECT_EQ(std::string::npos, refused.find("clear")) << refused;
        int32_t added = 0;
        EXPECT_NE(0,
                  m_admin.AddNode(1, TW_CHECK_FTP, "ftp", {std::string(column) + "=clear"}, added));

        const std::string text = "[Nodes 10005]\nParentID=1\nType=" + std::to_string(TW_CHECK_FTP) +
                                 "\nName=ftp\n" + column + "=clear text\n";
        EXPECT_NE(0, m_admin.Import(text));
        const std::string report = JoinedMessages(m_admin);
        EXPECT_NE(std::string::npos, report.find("line 1: [Nodes 10005] " + std::string(column) +
                                                 ": not a scrambled password"))
            << report;
    }
}

// A ping's empty Text7 reads as a limit of 0 ms, which fails every reply.
TEST_F(CfgAdminTest, NewPingGetsAReplyLimitItCanMeet) {
    int32_t plain = 0, given = 0;
    ASSERT_EQ(0, m_admin.AddNode(1, TW_CHECK_ICMP_PING, "gateway", {"Text5=192.0.2.1"}, plain));
    ASSERT_EQ(0, m_admin.AddNode(1, TW_CHECK_ICMP_PING, "tight", {"Text7=50"}, given));
    CTwCfgStoreSqlite store(m_admin.DbPath());
    TwCfgRecordPtr node;
    ASSERT_EQ(0, store.GetRecord(TwCfgKind::Node, std::to_string(plain), node));
    EXPECT_EQ("8000", node->GetText(TwNodeProp::Text7));
    ASSERT_EQ(0, store.GetRecord(TwCfgKind::Node, std::to_string(given), node));
    EXPECT_EQ("50", node->GetText(TwNodeProp::Text7));
}

// What a new check of each type gets without fields: the settings its check cannot run
// without (docs/check-types.md names them); every other function field stays empty. Every
// type so added passes 'twcfg check', and a value the command line gives wins.
TEST_F(CfgAdminTest, NewChecksGetTheDefaultsTheirTypeNeedsToRun) {
    const std::map<int32_t, std::map<std::string, std::string>> kDefaults = {
        {TW_CHECK_ICMP_PING, {{"Text7", "8000"}}},
        {TW_CHECK_DISK_SPACE, {{"Text8", "/"}, {"Text6", "0F2"}, {"Text7", "10"}}},
        {TW_CHECK_NNTP, {{"Text7", "119"}}},
        {TW_CHECK_IMAP, {{"Text7", "143"}}},
        {TW_CHECK_CITRIX_ICA, {{"Text7", "1494"}}},
        {TW_CHECK_SSH, {{"Text7", "22"}}},
        {TW_CHECK_SFTP, {{"Text7", "22"}}},
        {TW_CHECK_SMPP, {{"Text7", "2775"}}},
        {TW_CHECK_FILE, {{"Text6", "000"}}},
        {TW_CHECK_DIRECTORY, {{"Text6", "000000"}}},
        {TW_CHECK_CPU_USAGE, {{"Text7", "90"}}},
        {TW_CHECK_VBSCRIPT, {{"Number1", "60"}, {"Text6", "10"}}},
        {TW_CHECK_POWERSHELL, {{"Number1", "60"}, {"Text6", "100"}}},
    };
    const TwCfgTable& nodes = TwCfgTableOf(TwCfgKind::Node);
    CTwCfgStoreSqlite store(m_admin.DbPath());
    for (const TwCheckTypeEntry& entry : kTwCheckTypes) {
        SCOPED_TRACE(entry.Name);
        int32_t id = 0;
        ASSERT_EQ(0, m_admin.AddNode(1, entry.Type, entry.Name, {}, id)) << JoinedMessages(m_admin);
        TwCfgRecordPtr node;
        ASSERT_EQ(0, store.GetRecord(TwCfgKind::Node, std::to_string(id), node));
        const auto found = kDefaults.find(entry.Type);
        const std::map<std::string, std::string> none;
        const auto& expected = found != kDefaults.end() ? found->second : none;
        for (const TwCfgColumn& column : nodes.columns) {
            const std::string name = column.name;
            const bool function = name.rfind("Text", 0) == 0 || name.rfind("Number", 0) == 0;
            if (!function) continue;
            const auto want = expected.find(name);
            const std::string empty = TwCfgIsNumeric(column.type) ? "0" : "";
            EXPECT_EQ(want != expected.end() ? want->second : empty, node->GetText(column.prop))
                << name;
        }
    }
    ASSERT_EQ(0, m_admin.Check());
    EXPECT_EQ(0u, m_admin.ProblemCount()) << JoinedMessages(m_admin);

    int32_t given = 0;
    ASSERT_EQ(0,
              m_admin.AddNode(1, TW_CHECK_DISK_SPACE, "var", {"Text8=/var", "Text7=500"}, given));
    TwCfgRecordPtr node;
    ASSERT_EQ(0, store.GetRecord(TwCfgKind::Node, std::to_string(given), node));
    EXPECT_EQ("/var", node->GetText(TwNodeProp::Text8));
    EXPECT_EQ("500", node->GetText(TwNodeProp::Text7));
    EXPECT_EQ("0F2", node->GetText(TwNodeProp::Text6));
}

// Each password a check reads from a node text, beyond the Text3 and Text4 of every check:
// 'twcfg password' stores it as its check reads it (scrambled, or in clear where the check
// reads it so, in its own "||" field), 'set' and 'add' refuse it without repeating it, and in
// the INI file it stands only scrambled.
TEST_F(CfgAdminTest, EveryPasswordOfACheckTypeIsSetOnlyThroughTwcfgPassword) {
    const struct {
        int32_t type;
        const char* column;
        int prop;
        const char* before;    // the column's text before the password is set
        const char* stored;    // after, "*" standing for the scrambled password
        const char* assigned;  // a clear value 'set' and 'add' refuse
    } kCases[] = {
        {TW_CHECK_SNMP_GET, "Text7", TwNodeProp::Text7, "", "pw!", "Text7=pw!"},
        {TW_CHECK_RADIUS, "Text8", TwNodeProp::Text8, "", "pw!", "Text8=pw!"},
        {TW_CHECK_SMTP_TO_POP3, "Text8", TwNodeProp::Text8, "pop.example||box",
         "pop.example||box||pw!", "Text8=pop.example||box||pw!"},
        {TW_CHECK_SMTP_TO_POP3, "Text10", TwNodeProp::Text10, "smtp.example||25||me",
         "smtp.example||25||me||*", "Text10=smtp.example||25||me||pw!||"},
        {TW_CHECK_ODBC, "Text3", TwNodeProp::Text3, "", "*", "Text3=pw!"},
        {TW_CHECK_DATABASE_QUERY, "Text3", TwNodeProp::Text3, "", "*", "Text3=pw!"},
        {TW_CHECK_ORACLE, "Text3", TwNodeProp::Text3, "", "*", "Text3=pw!"},
        {TW_CHECK_SFTP, "Text3", TwNodeProp::Text3, "", "*", "Text3=pw!"},
        {TW_CHECK_HUMIDITY, "Text3", TwNodeProp::Text3, "", "*", "Text3=pw!"},
        {TW_CHECK_HTTP, "Text4", TwNodeProp::Text4, "", "*", "Text4=pw!"},
    };
    CTwCfgStoreSqlite store(m_admin.DbPath());
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(TwCheckTypeName(c.type)) + " " + c.column);
        int32_t id = 0;
        std::vector<std::string> fields;
        if (*c.before != '\0') fields.push_back(std::string(c.column) + "=" + c.before);
        ASSERT_EQ(0, m_admin.AddNode(1, c.type, "check", fields, id)) << JoinedMessages(m_admin);
        ASSERT_EQ(0, m_admin.SetPassword("Nodes", std::to_string(id), c.column, "pw!"))
            << JoinedMessages(m_admin);
        TwCfgRecordPtr node;
        ASSERT_EQ(0, store.GetRecord(TwCfgKind::Node, std::to_string(id), node));
        const std::string stored = node->GetText(c.prop);
        std::string expected = c.stored;
        const size_t star = expected.find('*');
        if (star != std::string::npos) {
            const std::string scrambled = stored.substr(star, stored.find("||", star) - star);
            EXPECT_NE("pw!", scrambled);
            CKvcString plain(scrambled.c_str());
            plain.Unscramble();
            EXPECT_EQ("pw!", plain.str());
            expected.replace(star, 1, scrambled);
        }
        EXPECT_EQ(expected, stored);

        // A text without the password keeps the stored one in its field.
        if (*c.before != '\0') {
            ASSERT_EQ(0, m_admin.SetNode(id, {std::string(c.column) + "=" + c.before}))
                << JoinedMessages(m_admin);
            ASSERT_EQ(0, store.GetRecord(TwCfgKind::Node, std::to_string(id), node));
            EXPECT_EQ(stored, node->GetText(c.prop));
        }

        EXPECT_NE(0, m_admin.SetNode(id, {c.assigned}));
        std::string refused = JoinedMessages(m_admin);
        EXPECT_NE(std::string::npos,
                  refused.find(std::string("'twcfg password Nodes ID ") + c.column + "'"))
            << refused;
        EXPECT_EQ(std::string::npos, refused.find("pw!")) << refused;
        int32_t added = 0;
        EXPECT_NE(0, m_admin.AddNode(1, c.type, "clear", {c.assigned}, added));
        EXPECT_EQ(std::string::npos, JoinedMessages(m_admin).find("pw!"));

        // The export holds the password only scrambled and imports back to the same value.
        std::string exported;
        ASSERT_EQ(0, m_admin.Export(exported));
        EXPECT_EQ(std::string::npos, exported.find("pw!"));
        ASSERT_EQ(0, m_admin.Import(exported)) << JoinedMessages(m_admin);
        ASSERT_EQ(0, store.GetRecord(TwCfgKind::Node, std::to_string(id), node));
        EXPECT_EQ(stored, node->GetText(c.prop));
        std::string again;
        ASSERT_EQ(0, m_admin.Export(again));
        EXPECT_TRUE(exported == again);

        // A clear value in the file: a password the check reads in clear is taken as it
        // stands (files written by hand, older exports); one it unscrambles is refused.
        const std::string text =
            "[Nodes 1]\nType=1\n[Nodes 10005]\nType=" + std::to_string(c.type) + "\n" + c.assigned +
            "\n";
        if (star == std::string::npos) {
            ASSERT_EQ(0, m_admin.Import(text)) << JoinedMessages(m_admin);
            ASSERT_EQ(0, store.GetRecord(TwCfgKind::Node, "10005", node));
            EXPECT_EQ(std::string(c.assigned).substr(std::string(c.column).size() + 1),
                      node->GetText(c.prop));
            ASSERT_EQ(0, m_admin.Import(exported)) << JoinedMessages(m_admin);
            ASSERT_EQ(0, m_admin.DeleteNode(id));
            continue;
        }
        EXPECT_NE(0, m_admin.Import(text));
        const std::string report = JoinedMessages(m_admin);
        EXPECT_NE(std::string::npos,
                  report.find("line 3: [Nodes 10005] " + std::string(c.column) + ": "))
            << report;
        EXPECT_NE(std::string::npos, report.find("not a scrambled password")) << report;
        EXPECT_EQ(std::string::npos, report.find("pw!")) << report;
        ASSERT_EQ(0, m_admin.DeleteNode(id));
    }
}

// 'twcfg password' takes only the password columns of the node's type, and names them.
TEST_F(CfgAdminTest, PasswordRefusesColumnsTheTypeDoesNotReadAsPasswords) {
    const struct {
        int32_t type;
        const char* column;
        const char* message;
    } kCases[] = {
        {TW_CHECK_SNMP_GET, "Text8", "the password columns of SNMP GET (type 37) are Text7"},
        {TW_CHECK_SMTP_TO_POP3, "Text3", "are Text8 (the POP3 password"},
        {TW_CHECK_ICMP_PING, "Text3", "ICMP Ping (type 10) takes no password"},
        {TW_CHECK_RADIUS, "Text7", "are Text3 (the log-on password), Text8 (the shared secret)"},
        {TW_CHECK_HTTP, "Name", "are Text3 (the log-on password), Text4 (the proxy password)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(TwCheckTypeName(c.type)) + " " + c.column);
        int32_t id = 0;
        ASSERT_EQ(0, m_admin.AddNode(1, c.type, "check", {}, id));
        EXPECT_NE(0, m_admin.SetPassword("Nodes", std::to_string(id), c.column, "pw!"));
        const std::string refused = JoinedMessages(m_admin);
        EXPECT_NE(std::string::npos, refused.find(c.message)) << refused;
        EXPECT_EQ(std::string::npos, refused.find("pw!")) << refused;
    }
}

// Settings a check runs with but not as the administrator read them: import and check name
// each at the line of its key, as a warning; a value that never works refuses the import and
// is a problem for check.
TEST_F(CfgAdminTest, ImportAndCheckWarnOfSettingsThatDoNotReadAsMeant) {
    const std::string kNode =
        "[Nodes 1]\nType=1\n[DistributionGroups 1]\nNotificationTypeID=1\n"
        "[Nodes 10000]\n";  // its keys from line 6
    const auto type = [](int32_t t) { return "Type=" + std::to_string(t) + "\n"; };
    const std::string kDisk = type(TW_CHECK_DISK_SPACE) + "Text8=/\nText6=0F2\n";
    const std::string kMail = type(TW_CHECK_ICMP_PING) + "Text7=500\n";
    const std::string kOn = "ActionFlags=1,0,0,0,0,0,0,0,0,0,0,0\n";
    const struct {
        const char* name;
        std::string keys;
        const char* message;  // after "line N: [Nodes 10000] "
        int line;
        bool refused;
    } kCases[] = {
        {"disk limit with a percent sign in MB", type(TW_CHECK_DISK_SPACE) + "Text8=/\nText7=10%\n",
         "Text7 \"10%\" is read as the number 10, in MB", 8, false},
        {"disk limit with another sign in percent", kDisk + "Text7=10 %%\n",
         "Text7 \"10 %%\" is read as the number 10, in percent", 9, false},
        {"disk limit with a unit in MB", type(TW_CHECK_DISK_SPACE) + "Text8=/\nText7=5 GB\n",
         "Text7 \"5 GB\" is read as the number 5, in MB", 8, false},
        {"disk limit that is no number", kDisk + "Text7=ten\n",
         "Text7 \"ten\" reads as the limit 0", 9, true},
        {"disk path that does not exist",
         type(TW_CHECK_DISK_SPACE) + "Text7=10\nText8=/nonexistent/twcfg-disk\n",
         "Text8 \"/nonexistent/twcfg-disk\" does not exist on this computer", 8, false},
        {"relative disk path", type(TW_CHECK_DISK_SPACE) + "Text7=10\nText8=var/lib\n",
         "Text8 \"var/lib\" is a relative path", 8, false},
        {"HTTP host with http://", type(TW_CHECK_HTTP) + "Text5=http://www.example.com\n",
         "Text5 already carries \"http://\": it is taken as the URL", 7, false},
        {"HTTP host with https:// and an account",
         "Text5=HTTPS://ops:pw!@www.example.com/a\n" + type(TW_CHECK_HTTP),
         "Text5 already carries \"https://\": it is taken as the URL", 6, false},
        {"process without a name", type(TW_CHECK_PROCESS) + "Text6=00\nText7= \n",
         "Text7 is empty: the process check names no process", 8, false},
        {"process without the key", type(TW_CHECK_PROCESS),
         "Text7 is empty: the process check names no process", 5, false},
        {"DNS without a query name", type(TW_CHECK_DNS) + "Text5=127.0.0.1\nText7=\n",
         "Text7 is empty: the DNS check names no name to resolve", 8, false},
        {"e-mail recipients without the flag",
         kMail + "ActionFlags=0,1,0,0,0,0,0,0,0,0,0,0\nEmailOnFailure=ops@example.com\n",
         "EmailOnFailure names recipients but ActionFlags position 0 is not '1'", 9, false},
        {"EmailOnFailure=1", kMail + kOn + "EmailOnFailure=1\n",
         "EmailOnFailure \"1\" is neither an e-mail address nor a group (\"~N\")", 9, false},
        {"a group that does not exist", kMail + kOn + "EmailOnFailure=~1;~7\n",
         "EmailOnFailure names the group ~7, which is no e-mail distribution group", 9, false},
        {"e-mail flag without recipients", kMail + kOn,
         "ActionFlags position 0 is '1' but EmailOnFailure names no recipient", 8, false},
        {"schedule that cannot be parsed", kMail + "ScanMode=1\nScanSchedule=every day at 10\n",
         "ScanMode=1 and ScanSchedule \"every day at 10\" gives no run time", 9, true},
        {"schedule without a weekday", kMail + "ScanSchedule=e0000000;1767225600;0\nScanMode=1\n",
         "ScanMode=1 and ScanSchedule \"e0000000;1767225600;0\" gives no run time", 8, true},
        {"ScanMode=1 without a schedule", kMail + "ScanMode=1\n",
         "ScanMode=1 and ScanSchedule \"\" gives no run time", 8, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t code = m_admin.Import(kNode + c.keys);
        const std::string report = JoinedMessages(m_admin);
        const std::string expected = std::string(c.refused ? "line " : "warning: line ") +
                                     std::to_string(c.line) + ": [Nodes 10000] " + c.message;
        EXPECT_NE(std::string::npos, report.find(expected)) << report;
        EXPECT_EQ(std::string::npos, report.find("pw!")) << report;
        if (c.refused) {
            EXPECT_NE(0, code);
            continue;
        }
        ASSERT_EQ(0, code) << report;
        ASSERT_EQ(0, m_admin.Check());
        const std::string checked = JoinedMessages(m_admin);
        EXPECT_NE(std::string::npos,
                  checked.find("warning: node 10000 (): " + std::string(c.message)))
            << checked;
        EXPECT_EQ(0u, m_admin.ProblemCount()) << checked;
        EXPECT_EQ(1u, m_admin.WarningCount()) << checked;
    }

    // A percent sign with the unit percent reads as meant.
    ASSERT_EQ(0, m_admin.Import(kNode + kDisk + "Text7=10 %\n")) << JoinedMessages(m_admin);
    EXPECT_EQ("", JoinedMessages(m_admin));

    // A check that never works, stored by another writer, is a problem for check.
    CTwCfgStoreSqlite store(m_admin.DbPath());
    auto node = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, 10001);
    node->SetNumber(TwNodeProp::Type, TW_CHECK_DISK_SPACE);
    node->SetText(TwNodeProp::Text8, "/");
    ASSERT_EQ(0, store.PutRecord(TwCfgKind::Node, *node));
    ASSERT_EQ(0, m_admin.Check());
    EXPECT_NE(std::string::npos,
              JoinedMessages(m_admin).find("node 10001 (): Text7 \"\" reads as the limit 0"));
    EXPECT_EQ(1u, m_admin.ProblemCount()) << JoinedMessages(m_admin);
}

// The shipped example is an administrator's model: no warning and no problem.
TEST_F(CfgAdminTest, TheExampleConfigurationGivesNoFinding) {
    const std::string text = Contents(TWCFG_EXAMPLES_DIR "/this-computer.ini");
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(0, m_admin.Import(text)) << JoinedMessages(m_admin);
    EXPECT_EQ("", JoinedMessages(m_admin));
    ASSERT_EQ(0, m_admin.Check());
    EXPECT_EQ("", JoinedMessages(m_admin));
    EXPECT_EQ(0u, m_admin.ProblemCount());
    EXPECT_EQ(0u, m_admin.WarningCount());
}

TEST_F(CfgAdminTest, EditsStampTheControlFile) {
    const std::string control = m_root.Path() + "Sys/Ctrl/control.dat";
    std::filesystem::remove(control);
    int32_t id = 0;
    ASSERT_EQ(0, m_admin.AddNode(1, TW_NODE_FOLDER, "Servers", {}, id));
    const std::string stamps = Contents(control);
    EXPECT_NE(std::string::npos, stamps.find("[Updates]")) << stamps;
    EXPECT_NE(std::string::npos, stamps.find("NS=")) << stamps;
}

// ---- The program ----------------------------------------------------------------------------

struct ProgramRun {
    int status = -1;
    std::string out;
};

ProgramRun RunTwcfg(const std::vector<std::string>& args, const std::string& input) {
    int in[2], out[2];
    ProgramRun run;
    if (::pipe(in) != 0) return run;
    if (::pipe(out) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all = {TWCFG_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, TWCFG_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc == 0) {
        // Small inputs: they fit the pipe, so writing before reading cannot block.
        (void)!::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        run.out.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

TEST(CfgAdminProgram, PasswordFromStandardInputRoundTripsScrambled) {
    TempRoot root;
    ASSERT_EQ(0, RunTwcfg({"--root", root.Path(), "init"}, "").status);
    const ProgramRun set = RunTwcfg(
        {"--root", root.Path(), "password", "SmtpSettings", "-1", "Password"}, "s3cret pass\n");
    ASSERT_EQ(0, set.status) << set.out;
    const ProgramRun credentials =
        RunTwcfg({"--root", root.Path(), "credentials", "srv1", "admin"}, "other\n");
    ASSERT_EQ(0, credentials.status) << credentials.out;

    const std::string file = root.Path() + "export.ini";
    const ProgramRun exported = RunTwcfg({"--root", root.Path(), "export", file}, "");
    ASSERT_EQ(0, exported.status) << exported.out;
    struct stat st {};
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    const std::string text = Contents(file);
    EXPECT_EQ(std::string::npos, text.find("s3cret"));
    EXPECT_EQ(std::string::npos, text.find("other"));

    CTwCfgStoreSqlite store(CTwCfgAdmin(root.Path()).DbPath());
    TwCfgRecordPtr smtp;
    ASSERT_EQ(0, store.GetSmtpSettings(-1, smtp));
    CKvcString password(smtp->GetText(TwSmtpProp::Password));
    password.Unscramble();
    EXPECT_STREQ("s3cret pass", password.c_str());

    TempRoot copy;
    ASSERT_EQ(0, RunTwcfg({"--root", copy.Path(), "init"}, "").status);
    const ProgramRun imported = RunTwcfg({"--root", copy.Path(), "import", "-"}, text);
    ASSERT_EQ(0, imported.status) << imported.out;
    EXPECT_EQ(text, RunTwcfg({"--root", copy.Path(), "export"}, "").out);
    const ProgramRun check = RunTwcfg({"--root", copy.Path(), "check"}, "");
    EXPECT_EQ(0, check.status) << check.out;
}

// Passwords that twcfg stores stand only in the root-only secrets file, never in the database
// file the desktop group reads; the mail account the report wizard sends through stays there.
TEST(CfgAdminProgram, StoredPasswordsStayOutOfTheGroupReadableDatabase) {
    TempRoot root;
    ASSERT_EQ(0, RunTwcfg({"--root", root.Path(), "init"}, "").status);
    ASSERT_EQ(0, RunTwcfg({"--root", root.Path(), "password", "SmsSettings", "1", "WebPassword"},
                          "web pass\n")
                     .status);
    ASSERT_EQ(0,
              RunTwcfg({"--root", root.Path(), "credentials", "srv1", "opsadmin"}, "srv\n").status);
    const std::string db = CTwCfgAdmin(root.Path()).DbPath();
    CTwCfgStoreSqlite store(db);
    TwCfgRecordPtr sms;
    ASSERT_EQ(0, store.GetSmsSettings(sms));
    const std::string scrambled = sms->GetText(TwSmsProp::WebPassword);
    CKvcString plain(scrambled.c_str());
    plain.Unscramble();
    EXPECT_STREQ("web pass", plain.c_str());
    std::string credentials;
    ASSERT_EQ(0, store.GetServerCredentials(credentials));
    EXPECT_EQ(0u, credentials.find("srv1;;opsadmin;;")) << credentials;

    for (const std::string& file : {db, db + "-wal"}) {
        const std::string bytes = Contents(file);
        EXPECT_EQ(std::string::npos, bytes.find(scrambled)) << file;
        EXPECT_EQ(std::string::npos, bytes.find("opsadmin")) << file;
    }
    struct stat st {};
    ASSERT_EQ(0, ::stat((db + ".secrets").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

// An empty file or standard input must fail and leave the tree a running engine reads.
TEST(CfgAdminProgram, ImportOfNothingFailsAndKeepsTheTree) {
    TempRoot root;
    ASSERT_EQ(0, RunTwcfg({"--root", root.Path(), "init"}, "").status);
    ASSERT_EQ(0, RunTwcfg({"--root", root.Path(), "add", "1", "10", "ping"}, "").status);
    const std::string before = RunTwcfg({"--root", root.Path(), "export"}, "").out;
    const std::string emptyFile = root.Path() + "empty.ini";
    std::ofstream(emptyFile).close();
    const std::vector<std::string> kSources[] = {{"import", "-"}, {"import", emptyFile}};
    for (const auto& source : kSources) {
        SCOPED_TRACE(source[1]);
        std::vector<std::string> args = {"--root", root.Path()};
        args.insert(args.end(), source.begin(), source.end());
        const ProgramRun imported = RunTwcfg(args, "");
        EXPECT_EQ(2, imported.status) << imported.out;
        EXPECT_NE(std::string::npos, imported.out.find("no nodes and no settings")) << imported.out;
        EXPECT_EQ(before, RunTwcfg({"--root", root.Path(), "export"}, "").out);
    }
}

// Without --root the root comes from the registry: a file named as the registry that is no
// store is named in the error and left as it is.
TEST(CfgAdminProgram, ARegistryFileThatIsNoStoreIsNamed) {
    TempRoot folder;
    const std::string registry = folder.Path() + "hosts";
    const std::string hosts = "127.0.0.1\tlocalhost\n";
    std::ofstream(registry, std::ios::binary) << hosts;
    const char* old = std::getenv("TARROWIND_REGISTRY");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TARROWIND_REGISTRY", registry.c_str(), 1);
    const ProgramRun run = RunTwcfg({"check"}, "");
    if (old != nullptr) {
        ::setenv("TARROWIND_REGISTRY", saved.c_str(), 1);
    } else {
        ::unsetenv("TARROWIND_REGISTRY");
    }
    EXPECT_EQ(2, run.status) << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("the registry file " + registry + " does not begin with \"REGEDIT4\""))
        << run.out;
    EXPECT_EQ(hosts, Contents(registry));
}

// Warnings are listed but are no problems: check still exits 0, and says how many.
TEST(CfgAdminProgram, CheckListsWarningsAndExitsZero) {
    TempRoot root;
    ASSERT_EQ(0, RunTwcfg({"--root", root.Path(), "init"}, "").status);
    const ProgramRun added = RunTwcfg({"--root", root.Path(), "add", "1", "190", "cron"}, "");
    ASSERT_EQ(0, added.status) << added.out;
    const ProgramRun check = RunTwcfg({"--root", root.Path(), "check"}, "");
    EXPECT_EQ(0, check.status) << check.out;
    EXPECT_NE(std::string::npos,
              check.out.find("twcfg: warning: node 10000 (cron): Text7 is empty"))
        << check.out;
    EXPECT_NE(std::string::npos, check.out.find("no problems found, 1 warning(s)")) << check.out;
}

TEST(CfgAdminProgram, UsageAndFailuresGiveTheirExitCodes) {
    TempRoot root;
    EXPECT_EQ(64, RunTwcfg({"--root", root.Path()}, "").status);
    EXPECT_EQ(64, RunTwcfg({"--root", root.Path(), "frobnicate"}, "").status);
    EXPECT_EQ(2, RunTwcfg({"--root", root.Path(), "check"}, "").status);  // no database yet
    EXPECT_EQ(2, RunTwcfg({"--root", root.Path() + "missing", "init"}, "").status);
}

}  // namespace
