/*
 * Drives the SQLite configuration store through its public calls and checks values, error codes
 * and what is left behind. A fixture makes a new database for each test that needs one; records
 * are written with PutRecord and read back by getters or filtered loops, while a second connection
 * sets up states behind the store's back. Loops run on GetLastError, so the tests insist that the
 * end of the records and a failed query give different codes. Further tests need no database:
 * record conversions, password scrambling and the tree text, which is compared with a shape worked
 * out separately from the parent links.
 */
#include "config/TwCfgStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/TwCfgSchema.h"
#include "config/TwCfgStoreSqlite.h"
#include "config/TwScramble.h"
#include "foundation/KvcString.h"

namespace {

class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "twcfgstoreXXXXXX").string();
        // mkdtemp replaces the X characters in the buffer it is given, so pattern holds the real
        // name afterwards. On failure the path stays empty, which the fixture's SetUp asserts
        // against.
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempFolder() {
        // The overload with an error code does not throw for a file system error, which matters in
        // a destructor. The empty path is skipped because there is nothing to remove.
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Offers one store on a new database, plus helpers that write nodes, run SQL outside the store and
// list the nodes that a filter finds.
class CfgStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_dbPath = m_folder.Path() + "/Config.mdb";
        ASSERT_EQ(0, CTwCfgStoreSqlite::CreateDatabase(m_dbPath, "Tarrowind"));
        m_store = std::make_unique<CTwCfgStoreSqlite>(m_dbPath);
    }

    // Writes a node with its place in the tree. Position orders it among the children of its
    // parent; whatever is not set here keeps the value NewRecord gave it. An existing id is
    // overwritten, not refused.
    void PutNode(int32_t id, int32_t parent, int32_t position, int32_t type = 2) {
        auto node = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, id);
        node->SetNumber(TwNodeProp::ParentID, parent);
        node->SetNumber(TwNodeProp::Position, position);
        node->SetNumber(TwNodeProp::Type, type);
        ASSERT_EQ(0, m_store->PutRecord(TwCfgKind::Node, *node));
    }

    // Runs SQL on a connection of the test's own, behind the store's back.
    void RawExec(const char* sql) {
        // Reaches states that the store's own calls do not produce, such as a chosen creation time
        // or a missing table. Outside a transaction SQLite commits at once, so the store sees the
        // change at its next read.
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(m_dbPath.c_str(), &db));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
        sqlite3_close(db);
    }

    std::vector<int32_t> NodeIds(std::string_view filter) {
        std::vector<int32_t> ids;
        TwCfgRecordPtr record;
        // The loop is steered by GetLastError, which both Find calls set. The record may be used
        // only while that code is 0.
        for (m_store->FindFirstNode(filter, false, record); m_store->GetLastError() == 0;
             m_store->FindNextNode(record)) {
            ids.push_back(record->GetNumber(TwNodeProp::ID));
        }
        // Tells a finished loop from a broken one: a failed query would also give an empty list,
        // but with another code.
        EXPECT_EQ(kTwCfgErrNodesEnd, m_store->GetLastError()) << filter;
        return ids;
    }

    // Members are destroyed in reverse order, so the store is gone before this folder is removed.
    // Keep the folder declared first.
    TempFolder m_folder;
    std::string m_dbPath;
    std::unique_ptr<CTwCfgStoreSqlite> m_store;
};

// A value for every column that no other column of the record shares.
std::string DistinctValue(const TwCfgTable& table, const TwCfgColumn& column, int32_t key) {
    // The key column has to hold the key under which the row is read back.
    if (column.prop == 1) return std::to_string(key);
    switch (column.type) {
        case TwCfgColumnType::Time:
            // Above 2147483647, so a time squeezed through 32 bits somewhere on its way would come
            // back changed.
            return std::to_string(5000000000LL + column.prop);
        case TwCfgColumnType::Number:
        case TwCfgColumnType::Flag:
            // Flags get numbers like 7012 too, so a flag reduced to 0 or 1 would be noticed. A
            // text column gets its table, name and number, such as "Nodes.Text6#52".
            return std::to_string(7000 + column.prop);
        default:
            return std::string(table.name) + "." + column.name + "#" + std::to_string(column.prop);
    }
}

// The store getter through which the callers read each kind.
using Getter = std::function<int32_t(ITwCfgStore&, int32_t key, TwCfgRecordPtr&)>;
// Ties a kind to the getter that callers use for it and to the key of the row that this getter
// reads.
struct KindCase {
    TwCfgKind kind;
    int32_t key;
    Getter get;
};

std::vector<KindCase> RecordGetters() {
    // Wraps a getter that takes no key into the common signature and ignores the key. Such kinds
    // are read from one row, so their cases use key 1.
    auto single = [](auto method) {
        return [method](ITwCfgStore& s, int32_t, TwCfgRecordPtr& r) { return (s.*method)(r); };
    };
    // Where the getter holds a filter text, as with "ID = 12345", the number has to match the key
    // beside it. 127 is the highest view index that the store accepts.
    return {
        {TwCfgKind::Meta, 1, single(&ITwCfgStore::GetMetaSettings)},
        {TwCfgKind::Node, 12345,
         [](ITwCfgStore& s, int32_t, TwCfgRecordPtr& r) {
             return s.FindFirstNode("ID = 12345", false, r);
         }},
        {TwCfgKind::DistributionGroup, 77,
         [](ITwCfgStore& s, int32_t, TwCfgRecordPtr& r) {
             return s.FindFirstDistributionGroup("ID = 77", r);
         }},
        {TwCfgKind::MessageTemplate, 3,
         [](ITwCfgStore& s, int32_t k, TwCfgRecordPtr& r) { return s.GetMessageTemplate(k, r); }},
        {TwCfgKind::Smtp, 0,
         [](ITwCfgStore& s, int32_t k, TwCfgRecordPtr& r) { return s.GetSmtpSettings(k, r); }},
        {TwCfgKind::Sms, 1, single(&ITwCfgStore::GetSmsSettings)},
        {TwCfgKind::Pager, 1, single(&ITwCfgStore::GetPagerSettings)},
        {TwCfgKind::Msn, 1, single(&ITwCfgStore::GetMsnSettings)},
        {TwCfgKind::Log, 1, single(&ITwCfgStore::GetLogSettings)},
        {TwCfgKind::Report, 1, single(&ITwCfgStore::GetReportSettings)},
        {TwCfgKind::SnmpTraps, 1, single(&ITwCfgStore::GetSnmpTrapsSettings)},
        {TwCfgKind::XmlView, 127,
         [](ITwCfgStore& s, int32_t k, TwCfgRecordPtr& r) { return s.GetXmlView(k, r); }},
    };
}

TEST_F(CfgStoreTest, EveryColumnReadsBackByItsPropertyNumber) {
    for (const KindCase& c : RecordGetters()) {
        const TwCfgTable& table = TwCfgTableOf(c.kind);
        SCOPED_TRACE(table.name);
        CTwCfgRecord record(table);
        // Fills the whole record with values that differ from column to column. Two columns mixed
        // up in the schema, the write or the read then show as a wrong value and not as a lucky
        // match.
        for (const TwCfgColumn& column : table.columns) {
            ASSERT_TRUE(record.SetText(column.prop, DistinctValue(table, column, c.key)));
        }
        ASSERT_EQ(0, m_store->PutRecord(c.kind, record));

        TwCfgRecordPtr read;
        ASSERT_EQ(0, c.get(*m_store, c.key, read));
        ASSERT_NE(nullptr, read);
        ASSERT_EQ(static_cast<int>(table.columns.size()), read->PropertyCount());
        for (const TwCfgColumn& column : table.columns) {
            SCOPED_TRACE(column.name);
            EXPECT_EQ(DistinctValue(table, column, c.key), read->GetText(column.prop));
        }
    }
}

// Pins the numbers themselves. The round trip above would still pass if a new column shifted its
// neighbours, since writing and reading would shift together, but callers that use fixed numbers
// would read the wrong property. The order is not that of the names: Text6 is 52 and Text5 is 53.
TEST_F(CfgStoreTest, PropertyOrderOfTheRecordsCallersRelyOn) {
    const struct {
        TwCfgKind kind;
        int prop;
        const char* column;
    } kAnchors[] = {
        {TwCfgKind::Node, 1, "ID"},
        {TwCfgKind::Node, 11, "Type"},
        {TwCfgKind::Node, 17, "ActionFlags"},
        {TwCfgKind::Node, 32, "RunFlags"},
        {TwCfgKind::Node, 36, "RunOnFailureScript"},
        {TwCfgKind::Node, 40, "Uncertain"},
        {TwCfgKind::Node, 41, "GraphData"},
        {TwCfgKind::Node, 44, "Number2"},
        {TwCfgKind::Node, 52, "Text6"},
        {TwCfgKind::Node, 53, "Text5"},
        {TwCfgKind::Node, 61, "Text14"},
        {TwCfgKind::Meta, 2, "Version"},
        {TwCfgKind::DistributionGroup, 4, "Name"},
        {TwCfgKind::DistributionGroup, 5, "Members"},
        {TwCfgKind::MessageTemplate, 3, "CharSet"},
        {TwCfgKind::MessageTemplate, 5, "Body"},
        {TwCfgKind::Smtp, 6, "Authenticate"},
        {TwCfgKind::Smtp, 8, "Password"},
        {TwCfgKind::Sms, 16, "WebPassword"},
        {TwCfgKind::Sms, 23, "ServerChannel"},
        {TwCfgKind::Pager, 14, "SnppPassword"},
        {TwCfgKind::Log, 4, "ToDatabase"},
        {TwCfgKind::Log, 21, "SyslogSeverityOther"},
        {TwCfgKind::Report, 9, "MonthsToKeep"},
        {TwCfgKind::XmlView, 6, "Description"},
    };
    for (const auto& anchor : kAnchors) {
        const TwCfgTable& table = TwCfgTableOf(anchor.kind);
        SCOPED_TRACE(std::string(table.name) + " " + std::to_string(anchor.prop));
        const TwCfgColumn* column = TwCfgFindColumn(table, anchor.column);
        ASSERT_NE(nullptr, column);
        EXPECT_EQ(anchor.prop, column->prop);
    }
}

TEST_F(CfgStoreTest, LightNodeFillsOnlyTheShortForm) {
    const TwCfgTable& table = TwCfgTableOf(TwCfgKind::Node);
    CTwCfgRecord record(table);
    for (const TwCfgColumn& column : table.columns) {
        record.SetText(column.prop, DistinctValue(table, column, 12345));
    }
    ASSERT_EQ(0, m_store->PutRecord(TwCfgKind::Node, record));
    TwCfgRecordPtr light;
    ASSERT_EQ(0, m_store->FindFirstNode("ID = 12345", true, light));
    for (const TwCfgColumn& column : table.columns) {
        SCOPED_TRACE(column.name);
        // Columns outside the short form must read as defaults, "0" for numeric ones and "" for
        // text, although the stored row holds a value in each.
        const std::string expected = column.shortForm ? DistinctValue(table, column, 12345)
                                     : TwCfgIsNumeric(column.type) ? "0"
                                                                   : "";
        EXPECT_EQ(expected, light->GetText(column.prop));
    }
}

TEST_F(CfgStoreTest, CreatedDatabaseHoldsVersionRootAndDefaults) {
    struct stat st {};
    ASSERT_EQ(0, ::stat(m_dbPath.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777) << "the owner and the group of its folder read it";
    // The journal files outlive their writer, for readers who may not create them.
    EXPECT_TRUE(std::filesystem::exists(m_dbPath + "-wal"));
    EXPECT_TRUE(std::filesystem::exists(m_dbPath + "-shm"));
    // An existing file is refused, not replaced. The checks that follow read the database that the
    // first call made.
    EXPECT_EQ(25006, CTwCfgStoreSqlite::CreateDatabase(m_dbPath, "again"));

    TwCfgRecordPtr meta;
    ASSERT_EQ(0, m_store->GetMetaSettings(meta));
    EXPECT_EQ("730", meta->GetText(TwMetaProp::Version));

    std::string tree;
    ASSERT_EQ(0, m_store->GetTree(tree));
    // The root, node 1, has no child, which the text writes as a first child of 0.
    EXPECT_EQ("1=0", tree);
    EXPECT_EQ(std::vector<int32_t>{1}, NodeIds(""));

    std::string text;
    ASSERT_EQ(0, m_store->GetAdvancedSettings(7, text));
    EXPECT_EQ("PowerShellCmd:=", text);
    ASSERT_EQ(0, m_store->GetDateTimeSettings(text));
    EXPECT_EQ("mm/dd/yyyy||hh:mm:ss tt", text);
    // Starts at a value that is not expected, so the 0 below must have been written by the getter.
    int32_t enabled = -1;
    ASSERT_EQ(0, m_store->GetNetPopupSettings(enabled));
    EXPECT_EQ(0, enabled);
    TwCfgRecordPtr record;
    // There is no template of type 5; the next test expects an error for it.
    for (int32_t type : {1, 2, 3, 4, 6}) EXPECT_EQ(0, m_store->GetMessageTemplate(type, record));
    EXPECT_EQ(0, m_store->GetXmlView(127, record));
}

// Checks the edges of the valid ranges: views end at 127 and advanced settings run from 1 to 7.
// Each call must return its own code and leave the same code in GetLastError.
TEST_F(CfgStoreTest, GettersOutsideTheirRowsFailWithTheKindsCodesAndNoRecord) {
    TwCfgRecordPtr record;
    std::string text;
    const struct {
        const char* name;
        std::function<int32_t()> call;
        int32_t code;
    } kCases[] = {
        {"template of type 5", [&] { return m_store->GetMessageTemplate(5, record); }, 25141},
        {"view 128", [&] { return m_store->GetXmlView(128, record); }, 25166},
        {"view -1", [&] { return m_store->GetXmlView(-1, record); }, 25166},
        {"advanced 0", [&] { return m_store->GetAdvancedSettings(0, text); }, 25195},
        {"advanced 8", [&] { return m_store->GetAdvancedSettings(8, text); }, 25195},
        {"set advanced 8", [&] { return m_store->SetAdvancedSettings(8, "x"); }, 25196},
        {"delete unknown node", [&] { return m_store->DeleteNode(4242); }, kTwCfgErrNodesEnd},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both outputs are filled before the call, so a getter that fails without clearing them is
        // caught. A caller that overlooks the code must not go on with the values of an earlier
        // read.
        record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Sms, 1);
        text = "stale";
        EXPECT_EQ(c.code, c.call());
        EXPECT_EQ(c.code, m_store->GetLastError());
        // The case name decides which output is checked. "set advanced 8" begins with "set" and is
        // left out of the text check, because a setter has no output to clear.
        const bool recordGetter = std::string_view(c.name).starts_with("template") ||
                                  std::string_view(c.name).starts_with("view");
        if (recordGetter) {
            EXPECT_EQ(nullptr, record);
        }
        if (std::string_view(c.name).starts_with("advanced")) {
            EXPECT_EQ("", text);
        }
    }
}

TEST_F(CfgStoreTest, WrittenSettingsAndViewsReadBack) {
    ASSERT_EQ(0, m_store->SetAdvancedSettings(2, "HttpLib:=c:\\lib\\http.dll"));
    std::string text;
    ASSERT_EQ(0, m_store->GetAdvancedSettings(2, text));
    EXPECT_EQ("HttpLib:=c:\\lib\\http.dll", text);

    TwCfgRecordPtr view;
    ASSERT_EQ(0, m_store->GetXmlView(5, view));
    view->SetNumber(TwXmlViewProp::Enabled, 1);
    view->SetText(TwXmlViewProp::Name, "Servers");
    ASSERT_EQ(0, m_store->SetXmlView(*view));
    ASSERT_EQ(0, m_store->GetXmlView(5, view));
    EXPECT_EQ(1, view->GetNumber(TwXmlViewProp::Enabled));
    EXPECT_EQ("Servers", view->GetText(TwXmlViewProp::Name));
    // One past the last view. Writing fails with 25167, while reading the same index fails with
    // 25166.
    view->SetNumber(TwXmlViewProp::Index, 128);
    EXPECT_EQ(25167, m_store->SetXmlView(*view));
}

TEST_F(CfgStoreTest, FilterSelectsByBoundIntegers) {
    PutNode(9999, 1, 0);
    PutNode(10000, 1, 1);
    PutNode(10001, 1, 2);
    // The times are set by SQL because the store keeps a node's creation time itself and would not
    // take these values from an update.
    RawExec("UPDATE Nodes SET sysCreated = 1000 WHERE ID = 10000");
    RawExec("UPDATE Nodes SET sysCreated = 3000 WHERE ID IN (1, 9999, 10001)");
    // Column names and AND may be written in any case, blanks around operators are optional, "=="
    // means "=" and "!=" means "<>". A blank filter selects everything. Signed numbers are
    // accepted up to both ends of the 64-bit range, as the last case shows.
    const struct {
        const char* filter;
        std::vector<int32_t> ids;
    } kCases[] = {
        {"", {1, 9999, 10000, 10001}},
        {"   ", {1, 9999, 10000, 10001}},
        {"ID >= 10000", {10000, 10001}},
        {"ID >= 10000 AND sysCreated < 2000", {10000}},
        {"id>=10000 and SYSCREATED<2000", {10000}},
        {"ID <> 1 AND ID != 9999 AND ID <= 10000", {10000}},
        {"ID == 9999", {9999}},
        {"ID > -5 AND ID < +2", {1}},
        {"ID = 4", {}},
        {"sysCreated < 9223372036854775807 AND sysCreated > -9223372036854775808",
         {1, 9999, 10000, 10001}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(c.ids, NodeIds(c.filter));
    }
}

TEST_F(CfgStoreTest, FilterRefusesAnythingElseWithTheQueryCode) {
    // The grammar is a chain of "column operator integer" terms joined by AND, and whatever falls
    // outside is refused whole, not read as far as it goes. Hence "ID = 1 extra" fails, a line
    // break does not count as a blank, and 9223372036854775808 is one above the largest 64-bit
    // number.
    const char* kRefused[] = {
        "ID = 1; DROP TABLE Nodes",
        "ID = 1 OR 1 = 1",
        "ID = 1 -- comment",
        "ID = '1'",
        "ID = 1e3",
        "ID = 0x10",
        "ID = 1.5",
        "ID = 99999999999999999999",
        "ID = 9223372036854775808",
        "ID",
        "ID =",
        "= 1",
        "1 = 1",
        "ID >= 10000 AND",
        "AND ID = 1",
        "ID = 1 AND AND ID = 2",
        "ID = 1 ANDsysCreated < 5",
        "ID IN (1, 2)",
        "ID = (SELECT 1)",
        "Name = 1",     // a text column
        "Unknown = 1",  // no such column
        "[ID] = 1",
        "\"ID\" = 1",
        "ID = 1\n",
        "ID =< 1",
        "ID = 1 extra",
        "ID LIKE 1",
    };
    for (const char* filter : kRefused) {
        SCOPED_TRACE(filter);
        std::vector<TwCfgFilterTerm> terms;
        // The parser is asked directly and then through both Find calls, so neither of these can
        // pass a text to SQL that the parser turned down.
        EXPECT_FALSE(TwParseCfgFilter(TwCfgTableOf(TwCfgKind::Node), filter, terms));
        TwCfgRecordPtr record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, 1);
        EXPECT_EQ(kTwCfgErrNodesQuery, m_store->FindFirstNode(filter, false, record));
        EXPECT_EQ(nullptr, record);
        // A refused filter must not look like the end of the records, or the caller would take it
        // for an empty result.
        EXPECT_FALSE(TwCfgIsEndOfRecords(m_store->GetLastError()));
        TwCfgRecordPtr group;
        EXPECT_EQ(kTwCfgErrGroupsQuery, m_store->FindFirstDistributionGroup(filter, group));
    }
    EXPECT_EQ(std::vector<int32_t>{1}, NodeIds(""));  // the table is intact
}

TEST_F(CfgStoreTest, GroupsOfOneNotificationType) {
    // Written in the order 3, 1, 2, so the expected 1, 3 shows that groups come back sorted by ID
    // and not as they were added.
    const struct { int32_t id, type; } kGroups[] = {{3, 1}, {1, 1}, {2, 3}};
    for (const auto& g : kGroups) {
        auto record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::DistributionGroup, g.id);
        record->SetNumber(TwGroupProp::NotificationTypeID, g.type);
        record->SetText(TwGroupProp::Members, "a;b");
        ASSERT_EQ(0, m_store->PutRecord(TwCfgKind::DistributionGroup, *record));
    }
    std::vector<int32_t> ids;
    TwCfgRecordPtr record;
    for (m_store->FindFirstDistributionGroup("NotificationTypeID = 1", record);
         m_store->GetLastError() == 0; m_store->FindNextDistributionGroup(record)) {
        ids.push_back(record->GetNumber(TwGroupProp::ID));
    }
    EXPECT_EQ(kTwCfgErrGroupsEnd, m_store->GetLastError());
    EXPECT_EQ((std::vector<int32_t>{1, 3}), ids);
    // A filter that matches nothing is no error: the first Find reports the end at once and gives
    // a null record.
    EXPECT_EQ(kTwCfgErrGroupsEnd,
              m_store->FindFirstDistributionGroup("NotificationTypeID = 6", record));
    EXPECT_EQ(nullptr, record);
}

TEST_F(CfgStoreTest, EndOfRecordsIsDistinctFromAFailedQuery) {
    TwCfgRecordPtr record;
    // A new database holds the root alone, so the second step is already past the last node.
    ASSERT_EQ(0, m_store->FindFirstNode("", false, record));
    EXPECT_EQ(kTwCfgErrNodesEnd, m_store->FindNextNode(record));
    EXPECT_TRUE(TwCfgIsEndOfRecords(m_store->GetLastError()));
    EXPECT_EQ(kTwCfgErrNodesEnd, m_store->FindNextNode(record));  // stays at the end

    // Without its table the query itself fails. That has to give the query code, so that a caller
    // does not mistake a damaged database for an empty one.
    RawExec("DROP TABLE Nodes");
    EXPECT_EQ(kTwCfgErrNodesQuery, m_store->FindFirstNode("", false, record));
    EXPECT_FALSE(TwCfgIsEndOfRecords(m_store->GetLastError()));
    std::string tree;
    EXPECT_EQ(kTwCfgErrTreeQuery, m_store->GetTree(tree));
    RawExec("DROP TABLE DistributionGroups");
    EXPECT_EQ(kTwCfgErrGroupsQuery, m_store->FindFirstDistributionGroup("", record));
    EXPECT_FALSE(TwCfgIsEndOfRecords(m_store->GetLastError()));
}

// A store that is open keeps seeing the data as of its outer Open. Node 10000 is written by
// another store in between, stays hidden through the nested Open and Close, and appears once the
// outer bracket is closed and a new one opened.
TEST_F(CfgStoreTest, NestedBracketsKeepOneSnapshot) {
    // A second store has its own connection to the file, so its write is independent of the
    // bracket held by m_store.
    CTwCfgStoreSqlite writer(m_dbPath);
    auto node = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, 10000);

    ASSERT_EQ(0, m_store->Open());
    EXPECT_EQ(std::vector<int32_t>{1}, NodeIds(""));
    ASSERT_EQ(0, writer.PutRecord(TwCfgKind::Node, *node));
    ASSERT_EQ(0, m_store->Open());
    EXPECT_EQ(std::vector<int32_t>{1}, NodeIds(""));
    ASSERT_EQ(0, m_store->Close());  // the inner Close keeps the snapshot
    EXPECT_EQ(std::vector<int32_t>{1}, NodeIds(""));
    ASSERT_EQ(0, m_store->Close());

    ASSERT_EQ(0, m_store->Open());
    EXPECT_EQ((std::vector<int32_t>{1, 10000}), NodeIds(""));
    ASSERT_EQ(0, m_store->Close());
    // Each Open takes one Close. This one has no partner and must be reported, not ignored.
    EXPECT_EQ(kTwCfgErrNotOpened, m_store->Close());
}

TEST_F(CfgStoreTest, CancelledUpdateLeavesNothingBehind) {
    ASSERT_EQ(0, m_store->OpenForUpdate());
    PutNode(10000, 1, 0);
    // Cancelling drops the changes but does not end the bracket, so the Close below is still
    // needed and succeeds.
    m_store->CancelChanges();
    ASSERT_EQ(0, m_store->Close());
    EXPECT_EQ(std::vector<int32_t>{1}, NodeIds(""));
}

// A failed Open counts as an Open: the first Close returns 0 and the second has no partner.
// Callers can therefore pair the two calls without looking at the result of Open.
TEST(CfgStoreOpen, MissingDatabaseFailsOpenAndCloseStaysBalanced) {
    auto store = TwCreateCfgStore("/nonexistent-folder/Configuration/Config.mdb");
    ASSERT_NE(nullptr, store);
    EXPECT_EQ(kTwCfgErrCannotOpen, store->Open());
    EXPECT_EQ(kTwCfgErrCannotOpen, store->GetLastError());
    EXPECT_EQ(0, store->Close());
    EXPECT_EQ(kTwCfgErrNotOpened, store->Close());
    TwCfgRecordPtr meta;
    EXPECT_NE(0, store->GetMetaSettings(meta));
    EXPECT_EQ(nullptr, meta);
}

// The factory takes a plain path, as in the test above, or a connection text, from which it uses
// the path after "DBQ=".
TEST_F(CfgStoreTest, ConnectionTextNamesTheSameFile) {
    auto store =
        TwCreateCfgStore(("DRIVER=Microsoft Access Driver (*.mdb);DBQ=" + m_dbPath).c_str());
    TwCfgRecordPtr meta;
    EXPECT_EQ(0, store->GetMetaSettings(meta));
}

TEST_F(CfgStoreTest, NodeCreationTimeIsSetOnceAndKept) {
    // Taken before the write and compared with the time after it, so the stored value is bounded
    // on both sides without relying on a fixed clock.
    const int64_t before = ::time(nullptr);
    PutNode(10000, 1, 0);
    TwCfgRecordPtr node;
    ASSERT_EQ(0, m_store->GetRecord(TwCfgKind::Node, "10000", node));
    const int64_t created = node->GetNumber64(TwNodeProp::sysCreated);
    EXPECT_GE(created, before);
    EXPECT_LE(created, ::time(nullptr));

    // 42 cannot be mistaken for the current time. The update then carries 0 for the same property,
    // and the stored 42 has to win, while the new name shows that the rest of the record was
    // written.
    RawExec("UPDATE Nodes SET sysCreated = 42 WHERE ID = 10000");
    node->SetNumber(TwNodeProp::sysCreated, 0);
    node->SetText(TwNodeProp::Name, "renamed");
    ASSERT_EQ(0, m_store->PutRecord(TwCfgKind::Node, *node));
    ASSERT_EQ(0, m_store->GetRecord(TwCfgKind::Node, "10000", node));
    EXPECT_EQ(42, node->GetNumber64(TwNodeProp::sysCreated));
    EXPECT_EQ("renamed", node->GetText(TwNodeProp::Name));
}

// The root's ID of 1 does not count: the first new id is 10000. After that it is the highest id
// plus one, 10042 after 10041, and the gap below is not filled.
TEST_F(CfgStoreTest, NewNodeIdsStartAt10000) {
    int32_t id = 0;
    ASSERT_EQ(0, m_store->NewNodeId(id));
    EXPECT_EQ(10000, id);
    PutNode(10041, 1, 0);
    ASSERT_EQ(0, m_store->NewNodeId(id));
    EXPECT_EQ(10042, id);
}

TEST_F(CfgStoreTest, DeleteNodeRemovesOneRecord) {
    PutNode(10000, 1, 0);
    EXPECT_EQ(0, m_store->DeleteNode(10000));
    EXPECT_EQ(std::vector<int32_t>{1}, NodeIds(""));
}

TEST_F(CfgStoreTest, CredentialsTextInTheOrderAdded) {
    const struct {
        const char* server;
        // "zeta" is added before "alpha", so a text sorted by name would differ from the expected
        // one.
        const char* user;
    } kServers[] = {{"zeta", "root"}, {"alpha", "admin"}};
    for (const auto& s : kServers) {
        CTwCfgRecord record(TwCfgTableOf(TwCfgKind::ServerCredentials));
        record.SetText(TwCredentialsProp::Server, s.server);
        record.SetText(TwCredentialsProp::User, s.user);
        // Fixed key bytes make the result predictable: they stand in front as 010203, followed by
        // two digits for each of the two password bytes.
        record.SetText(TwCredentialsProp::Password, TwScramblePasswordWithKey("pw", {1, 2, 3}));
        ASSERT_EQ(0, m_store->PutRecord(TwCfgKind::ServerCredentials, record));
    }
    std::string text;
    ASSERT_EQ(0, m_store->GetServerCredentials(text));
    EXPECT_EQ("zeta;;root;;0102037179||alpha;;admin;;0102037179", text);

    // A separator inside a field would split or merge entries of the text.
    for (const char* bad : {"a;;b", "a||b", "  "}) {
        SCOPED_TRACE(bad);
        CTwCfgRecord record(TwCfgTableOf(TwCfgKind::ServerCredentials));
        record.SetText(TwCredentialsProp::Server, bad);
        // The name is refused at the write, before it can reach the joined text. A name of blanks
        // gets the same code.
        EXPECT_EQ(25037, m_store->PutRecord(TwCfgKind::ServerCredentials, record));
    }
}

// Numeric columns trim blanks and refuse anything that is not wholly a number; a refused value is
// reported by false. Text columns are lenient when read as numbers: "17 checks" gives 17.
TEST(CfgRecord, ConversionsAndRefusedValues) {
    CTwCfgRecord record(TwCfgTableOf(TwCfgKind::Node));
    EXPECT_TRUE(record.SetText(TwNodeProp::Type, " 42 "));
    EXPECT_EQ(42, record.GetNumber(TwNodeProp::Type));
    EXPECT_EQ("42", record.GetText(TwNodeProp::Type));
    EXPECT_FALSE(record.SetText(TwNodeProp::Type, "4x"));
    // Two to the power of 40 does not fit a 32-bit number column, but the time column below holds
    // 64 bits and takes it.
    EXPECT_FALSE(record.SetNumber(TwNodeProp::Type, int64_t{1} << 40));
    EXPECT_TRUE(record.SetNumber(TwNodeProp::sysCreated, int64_t{1} << 40));
    EXPECT_EQ(int64_t{1} << 40, record.GetNumber64(TwNodeProp::sysCreated));
    EXPECT_TRUE(record.SetText(TwNodeProp::Name, "17 checks"));
    EXPECT_EQ(17, record.GetNumber(TwNodeProp::Name));
    EXPECT_TRUE(record.SetNumber(TwNodeProp::Text5, -3));
    EXPECT_EQ("-3", record.GetText(TwNodeProp::Text5));
    // Property numbers run from 1 to Count. Outside that range setting returns false and reading
    // gives an empty text.
    EXPECT_FALSE(record.SetNumber(0, 1));
    EXPECT_FALSE(record.SetText(TwNodeProp::Count + 1, "x"));
    EXPECT_EQ("", record.GetText(TwNodeProp::Count + 1));
}

// ---- Tree text ------------------------------------------------------------------------------

struct Shape {
    // Keyed by the parent's id. A node without children has no entry, so shapes built in different
    // ways compare equal.
    std::map<int32_t, std::vector<int32_t>> children;  // in order
    // The default comparison covers the order inside each list, so children in the wrong order
    // make two shapes differ.
    bool operator==(const Shape&) const = default;
};

// Builds a tree from a tree text the way the tree loader does: a node's item gives its first
// child and, for a level's first node, the nodes after it.
Shape ShapeOfText(const std::string& text) {
    // The first pass just splits the text. "1=2,0;2=0,3,4,0;3=5,0" becomes 1: [2,0], 2: [0,3,4,0]
    // and 3: [5,0]; what the numbers mean is settled in the second pass.
    std::map<int32_t, std::vector<int32_t>> items;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        const size_t eq = item.find('=');
        std::vector<int32_t> list;
        for (size_t p = eq + 1; p < item.size();) {
            size_t comma = item.find(',', p);
            if (comma == std::string::npos) comma = item.size();
            list.push_back(std::stoi(item.substr(p, comma - p)));
            p = comma + 1;
        }
        items[std::stoi(item.substr(0, eq))] = list;
        start = end + 1;
    }
    Shape shape;
    std::set<int32_t> built;
    // In that example, building 1 descends to its first child 2. The list of 2 has no child but
    // names 3 and 4, which are added under the parent of 2, not under 2. 3 then brings 5. The
    // result is 1: 2, 3, 4 and 3: 5.
    std::function<void(int32_t, int32_t)> build = [&](int32_t id, int32_t parent) {
        // A node is placed once. This also ends the recursion if a text leads back to a node that
        // was already built.
        if (!built.insert(id).second) return;
        if (parent != 0) shape.children[parent].push_back(id);
        const auto it = items.find(id);
        if (it == items.end() || it->second.empty()) return;
        const std::vector<int32_t>& list = it->second;
        // A first number of 0, or the node's own id, means that it has no child.
        if (list[0] != 0 && list[0] != id) build(list[0], id);
        // These are siblings, so they get the parent of this node. The list ends at a 0 or at the
        // node's own id.
        for (size_t i = 1; i < list.size() && list[i] != 0 && list[i] != id; ++i)
            build(list[i], parent);
    };
    build(kTwCfgRootId, 0);
    return shape;
}

// Works out the expected shape straight from the parent links, without the text, as the yardstick
// for TwBuildTreeText. The links are taken by value because they are sorted here.
Shape ShapeOfLinks(std::vector<TwTreeLink> links) {
    std::sort(links.begin(), links.end(), [](const TwTreeLink& a, const TwTreeLink& b) {
        // Equal positions are ordered by id, so the result does not depend on the order in which
        // the links arrive.
        return a.position != b.position ? a.position < b.position : a.id < b.id;
    });
    Shape shape;
    for (const TwTreeLink& link : links) {
        if (link.id != kTwCfgRootId) shape.children[link.parent].push_back(link.id);
    }
    return shape;
}

TEST(CfgTreeText, CanonicalTextOfTheLoaderExample) {
    // Nodes 2, 3 and 4 lie under the root, and 5 lies under 3. Node 2 gets an item because it is
    // the first of its level and names its siblings; 4 and 5 have neither children nor siblings to
    // name and get none.
    const std::vector<TwTreeLink> links = {{1, 0, 0}, {2, 1, 0}, {3, 1, 1}, {4, 1, 2}, {5, 3, 0}};
    std::string text;
    ASSERT_EQ(0, TwBuildTreeText(links, text));
    EXPECT_EQ("1=2,0;2=0,3,4,0;3=5,0", text);
}

TEST(CfgTreeText, RandomParentTablesGiveTheSameShape) {
    // A fixed seed repeats the same random numbers, so a failing round can be run again. The trace
    // gives its number.
    std::mt19937 random(20240601);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const int count = 1 + static_cast<int>(random() % 60);
        std::vector<TwTreeLink> links = {{1, 0, 0}};
        std::map<int32_t, int> level = {{1, 0}};
        std::vector<int32_t> ids = {1};
        for (int i = 0; i < count; ++i) {
            const int32_t id = 10000 + static_cast<int32_t>(random() % 100000);
            // An id drawn twice is dropped, so a round can have fewer nodes than count.
            if (level.count(id)) continue;
            int32_t parent = ids[random() % ids.size()];
            // A parent on the deepest level could not take a child without making the tree
            // invalid, so the child goes under the root instead.
            if (level[parent] == kTwCfgMaxTreeLevel) parent = 1;
            // With just four positions, siblings often share one, which exercises the tie rule by
            // id.
            links.push_back({id, parent, static_cast<int32_t>(random() % 4)});
            level[id] = level[parent] + 1;
            ids.push_back(id);
        }
        // Children may now come before their parents. The text must not depend on the order of the
        // links.
        std::shuffle(links.begin(), links.end(), random);
        std::string text;
        ASSERT_EQ(0, TwBuildTreeText(links, text));
        EXPECT_EQ(ShapeOfLinks(links), ShapeOfText(text)) << text;
    }
}

TEST(CfgTreeText, CyclesAndDepthAreRefused) {
    // A single branch down to the deepest level that is allowed: 101 under the root, 102 under 101
    // and so on. Each case adds its links to this valid chain.
    std::vector<TwTreeLink> chain = {{1, 0, 0}};
    for (int32_t level = 1; level <= kTwCfgMaxTreeLevel; ++level) {
        chain.push_back({100 + level, level == 1 ? 1 : 99 + level, 0});
    }
    // A node below the chain's end is one level too deep. In the cycle of 601 and 602, node 603
    // hangs on it without being part of it and is listed as an orphan. Nodes that do not lead to
    // the root are orphans but no error in themselves: the last case returns 0 and still reports
    // 700, 701 and 702.
    const struct {
        const char* name;
        std::vector<TwTreeLink> extra;
        int32_t code;
        std::vector<int32_t> cycles, orphans, tooDeep;
    } kCases[] = {
        {"20 levels", {}, 0, {}, {}, {}},
        {"21 levels", {{500, 100 + kTwCfgMaxTreeLevel, 0}}, kTwCfgErrInvalidTree, {}, {}, {500}},
        {"own parent", {{600, 600, 0}}, kTwCfgErrInvalidTree, {600}, {}, {}},
        {"two-node cycle with a tail",
         {{601, 602, 0}, {602, 601, 0}, {603, 601, 0}},
         kTwCfgErrInvalidTree,
         {601, 602},
         {603},
         {}},
        {"missing parent",
         {{700, 4242, 0}, {701, 700, 0}, {702, 0, 0}},
         0,
         {},
         {700, 701, 702},
         {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<TwTreeLink> links = chain;
        links.insert(links.end(), c.extra.begin(), c.extra.end());
        // Filled beforehand so that a refusal has to clear it; a caller must not be left with a
        // tree that is out of date.
        std::string text = "stale";
        TwTreeProblems problems;
        EXPECT_EQ(c.code, TwBuildTreeText(links, text, &problems));
        EXPECT_EQ(c.cycles, problems.cycles);
        EXPECT_EQ(c.orphans, problems.orphans);
        EXPECT_EQ(c.tooDeep, problems.tooDeep);
        if (c.code != 0) {
            EXPECT_EQ("", text);
        }
    }
}

TEST_F(CfgStoreTest, GetTreeFollowsStoredParentsAndRefusesACycle) {
    // Added in the reverse of their positions, so 10001 must come first. Its item then names its
    // child 10003 and after that its sibling 10002.
    PutNode(10002, 1, 5);
    PutNode(10001, 1, 2);
    PutNode(10003, 10001, 0);
    std::string tree;
    ASSERT_EQ(0, m_store->GetTree(tree));
    EXPECT_EQ("1=10001,0;10001=10003,10002,0", tree);

    // The store accepts a node whose parent does not exist yet, and also the second write, which
    // closes the cycle. The tree is checked when it is read, and tree still holds the former text
    // at that point.
    PutNode(10004, 10005, 0);
    PutNode(10005, 10004, 0);
    EXPECT_EQ(kTwCfgErrInvalidTree, m_store->GetTree(tree));
    EXPECT_EQ("", tree);
}

TEST(CfgScramble, UnscrambleGivesThePasswordBack) {
    // Includes the empty password, the separators of the credentials text, and bytes above 127 and
    // below 32, which must survive the way there and back.
    const char* kPasswords[] = {"", "a", "secret", "p\xc3\xa4ss w\xc3\xb6rd;;||", "\xff\x01~"};
    std::set<std::string> forms;
    for (const char* password : kPasswords) {
        SCOPED_TRACE(password);
        for (int i = 0; i < 4; ++i) {
            const std::string scrambled = TwScramblePassword(password);
            // An empty text would be found in any string, so for the empty password a control
            // character is searched for instead.
            EXPECT_EQ(std::string::npos, scrambled.find(password[0] ? password : "\x01"));
            CKvcString text(scrambled);
            text.Unscramble();
            EXPECT_EQ(std::string(password), text.c_str());
            // The empty password is left out, as the count below is about the others.
            if (*password) forms.insert(scrambled);
        }
    }
    // Four passwords are counted here. More than four different forms mean that at least one
    // password was scrambled in two ways.
    EXPECT_GT(forms.size(), 4u);  // fresh key bytes each time
    EXPECT_EQ("0102037179", TwScramblePasswordWithKey("pw", {1, 2, 3}));
    // The view is given its length of 2 because a plain C string would end at the zero byte. A
    // password that starts with that byte gives an empty result.
    EXPECT_EQ("", TwScramblePasswordWithKey(std::string_view("\0x", 2), {1, 2, 3}));
}

}  // namespace
