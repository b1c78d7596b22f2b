/*
 * Checks how the configuration object turns node records into a tree of linked nodes, and which
 * records it deletes when the tree doesn't name them. The first tests hand a tree text and a node
 * list straight to BuildTree, and the next ones copy an in-memory record into a node with
 * ReadNode. The later ones write records through m_admin and load them through m_cfg, so the two
 * meet only in the SQLite file. Trees are mostly compared as Shape texts. A loaded or built tree
 * has to go back through FreeTree unless a TwTreePtr owns it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwTree.h"
#include "config/TwTreeConfig.h"
#include "config/tests/ForwardingCfgStore.h"
#include "config/tests/TwCfgTestFixture.h"
#include "platform/clock/Clock.h"

namespace {

using twcfgtest::CfgFixture;
using twcfgtest::Shape;

// ---- Building from a tree text ---------------------------------------------------------------

// A loaded node list holding a record for each of the IDs.
void AddRecords(CKvcList& nodes, std::initializer_list<int32_t> ids) {
    // Node 1 gets type 1, which these tests use for folders, and the others get type 10, the
    // default of PutNode.
    for (int32_t id : ids) {
        auto* node = new CTwNode();
        node->Cfg.ID = id;
        node->Cfg.Function.Type = id == 1 ? 1 : 10;
        node->Cfg.Name = "Node " + std::to_string(id);
        nodes.Add(node, 1);
    }
}

// Parses the text, builds the tree from nodes 1 to 9 and returns its shape, which has to be taken
// before FreeTree releases the nodes and clears the pointer. The checks are EXPECT because ASSERT
// can't be used in a function that returns a value.
std::string BuildShape(const char* text, int32_t rootId = 1) {
    CTwCfg cfg("test");
    CTwTreeConfig config;
    config.Parse(text);
    CKvcList nodes(1);
    AddRecords(nodes, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    CTwNode* tree = nullptr;
    EXPECT_EQ(0, cfg.BuildTree(config, nodes, tree, rootId, 0));
    std::string shape = Shape(tree);
    cfg.FreeTree(tree, 0);
    EXPECT_EQ(nullptr, tree);
    return shape;
}

// An entry reads "ID=first child,followers", with 0 for no child. In "1=2;2=0,3,4;3=5" node 1 has
// the first child 2, node 2 has no child but is followed by 3 and 4, and node 3 has the child 5,
// which gives "1(2,3(5),4)".
TEST(TwCfgBuildTree, TreeTextTable) {
    struct Case {
        const char* behaviour;
        const char* text;
        const char* shape;
        int32_t rootId = 1;
    };
    // Two rules explain the harder rows. In a list of siblings only the last one's own followers
    // count: with "2=0,3,4" the 6 in "3=5,6" is dropped, while the 7 in "4=0,7" is added. And each
    // ID is built once, children before followers: in "2=3,4;3=4" node 4 is already used below 3
    // when the followers of 2 are reached. That second rule is also what ends the cycles.
    const Case cases[] = {
        {"the empty text's stand-in is the root alone", "1,0", "1"},
        {"no item for the root: the root alone", "2=3", "1"},
        {"first child, followers and a grandchild", "1=2;2=0,3,4;3=5", "1(2,3(5),4)"},
        {"the canonical form with closing zeros", "1=2,0;2=0,3,4,0;3=5,0", "1(2,3(5),4)"},
        {"a list starting with the node's own ID gives no child", "1=1", "1"},
        {"followers stop at the node's own ID", "1=2;2=0,3,2,4", "1(2,3)"},
        {"followers stop at the first 0", "1=2;2=0,3,0,4", "1(2,3)"},
        {"a later sibling's own followers give way to the next entry", "1=2;2=0,3,4;3=5,6",
         "1(2,3(5),4)"},
        {"the last sibling keeps its own followers", "1=2;2=0,3,4;4=0,7", "1(2,3,4,7)"},
        {"a cycle back to the root ends", "1=2;2=1", "1(2)"},
        {"a cycle between two folders ends", "1=2;2=3;3=2", "1(2(3))"},
        {"a cycle through followers ends", "1=2;2=0,3;3=0,2", "1(2,3)"},
        {"a node named twice is built once", "1=2;2=0,3,3,4", "1(2,3,4)"},
        {"a node already built as a child is not a follower too", "1=2;2=3,4;3=4", "1(2(3(4)))"},
        {"a subtree root other than 1", "1=2;2=3;3=4", "2(3(4))", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EXPECT_EQ(c.shape, BuildShape(c.text, c.rootId));
    }
}

using TwCfgDeepTree = CfgFixture;

// Needs the fixture because the assertion record is read from the private debug folder. The text
// is a chain, "1=2;2=3;" and so on up to "30=31;". With the root at level 0, node 21 sits at level
// 20 and is the last one built. The cut isn't an error for the caller: BuildTree still returns 0.
TEST_F(TwCfgDeepTree, BuildTreeStopsBelowLevel20WithAnAssertion) {
    std::string text;
    std::string expected;
    for (int id = 1; id <= 30; ++id)
        text += std::to_string(id) + "=" + std::to_string(id + 1) + ";";
    // Builds the expected text from the inside out: "21", then "20(21)", then "19(20(21))", until
    // node 1 encloses them all.
    for (int id = 21; id >= 1; --id) {
        expected =
            expected.empty() ? std::to_string(id) : std::to_string(id) + "(" + expected + ")";
    }
    CTwCfg cfg("test");
    CTwTreeConfig config;
    config.Parse(text.c_str());
    // The list stays empty, so the built nodes are placeholders. That is enough here, since Shape
    // reads only IDs and links.
    CKvcList nodes(1);
    CTwNode* tree = nullptr;
    EXPECT_EQ(0, cfg.BuildTree(config, nodes, tree, 1, 0));
    EXPECT_EQ(expected, Shape(tree));
    EXPECT_NE(std::string::npos, Assertions().find("FILE: [TwCfg]; LINE: 2692"));
    cfg.FreeTree(tree, 0);
}

TEST(TwCfgBuildTree, NodesCopyTheirRecordsAndMissingOnesArePlaceholders) {
    CTwCfg cfg("test");
    CTwTreeConfig config;
    config.Parse("1=2;2=0,77");
    CKvcList nodes(1);
    AddRecords(nodes, {1, 2});
    // The loaded copy's links must not leak into the tree.
    static_cast<CTwNode*>(nodes.GetFirst())->Cfg.Next.Node = reinterpret_cast<CTwNode*>(0x1);
    CTwNode* tree = nullptr;
    cfg.BuildTree(config, nodes, tree, 1, 0);
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ("Node 1", tree->Cfg.Name.str());
    EXPECT_EQ(1, tree->Cfg.Function.Type);
    EXPECT_EQ(nullptr, tree->Cfg.Next.Node);
    // Node 2 is the root's first child and 77 follows it in the text without having a record. The
    // builder keeps its place in the tree with a node of type 0 whose name reports the missing ID,
    // so a gap in the records stays visible instead of shortening the list.
    CTwNode* missing = tree->Cfg.Child.Node->Cfg.Next.Node;
    ASSERT_NE(nullptr, missing);
    EXPECT_EQ(77, missing->Cfg.ID);
    EXPECT_EQ(0, missing->Cfg.Function.Type);
    EXPECT_EQ("<Check [77] does not exist in the configuration database>", missing->Cfg.Name.str());
    cfg.FreeTree(tree, 0);
}

// ---- Node records ----------------------------------------------------------------------------

// A record of the node kind whose every property holds what the test puts there.
class MapRecord final : public ITwCfgRecord {
public:
    // The record accepts whatever property number it is given, and both setters return true. A
    // property that was never set reads as 0 or as an empty text, so a test sets only the ones it
    // is about.
    int PropertyCount() const override { return TwNodeProp::Count; }
    int32_t GetNumber(int prop) const override { return static_cast<int32_t>(GetNumber64(prop)); }
    int64_t GetNumber64(int prop) const override {
        auto found = numbers.find(prop);
        return found == numbers.end() ? 0 : found->second;
    }
    std::string GetText(int prop) const override {
        auto found = texts.find(prop);
        return found == texts.end() ? "" : found->second;
    }
    bool SetNumber(int prop, int64_t value) override {
        numbers[prop] = value;
        return true;
    }
    bool SetText(int prop, std::string_view value) override {
        texts[prop] = std::string(value);
        return true;
    }
    // Numbers and texts are kept apart: a property set as a number still reads as an empty text,
    // and the other way round.
    std::map<int, int64_t> numbers;
    std::map<int, std::string> texts;
};

// Every text property holds "p<number>", every number property its number plus 1000.
MapRecord DistinctRecord() {
    // Values that differ per property expose a mix-up of two columns, which equal values would
    // hide.
    MapRecord record;
    for (const TwCfgColumn& column : TwCfgTableOf(TwCfgKind::Node).columns) {
        if (TwCfgIsNumeric(column.type)) {
            record.SetNumber(column.prop, 1000 + column.prop);
        } else {
            record.SetText(column.prop, std::string("p").append(std::to_string(column.prop)));
        }
    }
    // From here on plain values give way to ones that ReadNode has to convert: padding to trim,
    // "||" to turn into a line break, and flag texts to split into single switches.
    record.SetText(TwNodeProp::Name, "  p2  ");
    record.SetText(TwNodeProp::Notes, "  line||next  ");
    record.SetNumber(TwNodeProp::Uncertain, 2);
    // Twelve flags separated by commas, in pairs of failure and recovery: e-mail 1,1, popup 0,1,
    // SMS 0,1, pager 0,1, trap 1,0 and messenger 1,1.
    record.SetText(TwNodeProp::ActionFlags, "1,1,0,1,0,1,0,1,1,0,1,1");
    // Seven flags without separators: program and script on failure, program and script on
    // recovery, then reboot, restart services and use credentials.
    record.SetText(TwNodeProp::RunFlags, "1010101");
    return record;
}

// A second argument of 0 asks ReadNode for the full form. Plain numbers arrive as 1000 plus their
// property number, so type 1011 comes from property 11. Switches such as OnHold are expected as a
// bare 1, whatever number the record holds.
TEST(TwCfgReadNode, FullFormFillsEveryField) {
    CTwCfg cfg("test");
    const MapRecord record = DistinctRecord();
    CTwNode node;
    ASSERT_EQ(0, cfg.ReadNode(&record, 0, node));
    const CTwNodeCfg& c = node.Cfg;
    const CTwNodeCfgFunction& f = c.Function;
    const CTwNodeCfgAction& a = c.Action;
    struct Number {
        const char* field;
        int32_t actual;
        int32_t expected;
    };
    const Number numbers[] = {
        {"ID", c.ID, 1001},
        {"ScanFrequency.Mode", c.ScanFrequency.Mode, 1004},
        {"ScanFrequency.Interval", c.ScanFrequency.Interval, 1005},
        {"ScanFrequency.ErrorThreshold", c.ScanFrequency.ErrorThreshold, 1007},
        {"OnHold", c.OnHold, 1},
        {"ReverseResult", c.ReverseResult, 1},
        {"Function.Number1", f.Number1, 1010},
        {"Function.Type", f.Type, 1011},
        {"Maintenance.Enabled", a.Maintenance.Enabled, 1},
        {"ReNotify.Enabled", a.ReNotify.Enabled, 1},
        {"ReNotify.Minutes", a.ReNotify.Minutes, 1016},
        {"ReRun.Enabled", a.ReRun.Enabled, 1},
        {"ReRun.Minutes", a.ReRun.Minutes, 1031},
        {"Uncertain.AsError", a.Uncertain.AsError, 1},
        {"Uncertain.UseGlobal", a.Uncertain.UseGlobal, 0},
        {"GraphData", c.GraphData, 1},
        {"Function.Number2", f.Number2, 1},
        {"Function.Number3", f.Number3, 1},
        {"Function.Number4", f.Number4, 1},
        {"EmailOnFailure.Enabled", a.EmailOnFailure.Enabled, 1},
        {"EmailOnRecovery.Enabled", a.EmailOnRecovery.Enabled, 1},
        {"PopupOnFailure.Enabled", a.PopupOnFailure.Enabled, 0},
        {"PopupOnRecovery.Enabled", a.PopupOnRecovery.Enabled, 1},
        {"SmsOnFailure.Enabled", a.SmsOnFailure.Enabled, 0},
        {"SmsOnRecovery.Enabled", a.SmsOnRecovery.Enabled, 1},
        {"PagerOnFailure.Enabled", a.PagerOnFailure.Enabled, 0},
        {"PagerOnRecovery.Enabled", a.PagerOnRecovery.Enabled, 1},
        {"TrapOnFailure.Enabled", a.TrapOnFailure.Enabled, 1},
        {"TrapOnRecovery.Enabled", a.TrapOnRecovery.Enabled, 0},
        {"MessengerOnFailure.Enabled", a.MessengerOnFailure.Enabled, 1},
        {"MessengerOnRecovery.Enabled", a.MessengerOnRecovery.Enabled, 1},
        {"RunOnFailure.ProgramEnabled", a.RunOnFailure.ProgramEnabled, 1},
        {"RunOnFailure.ScriptEnabled", a.RunOnFailure.ScriptEnabled, 0},
        {"RunOnRecovery.ProgramEnabled", a.RunOnRecovery.ProgramEnabled, 1},
        {"RunOnRecovery.ScriptEnabled", a.RunOnRecovery.ScriptEnabled, 0},
        {"Restart.Reboot", a.Restart.Reboot, 1},
        {"Restart.RestartServices", a.Restart.RestartServices, 0},
        {"Restart.UseCredentials", a.Restart.UseCredentials, 1},
    };
    for (const Number& n : numbers) {
        SCOPED_TRACE(n.field);
        EXPECT_EQ(n.expected, n.actual);
    }
    // The table refers to the node's strings instead of copying them, so the node has to outlive
    // it.
    struct Text {
        const char* field;
        const CKvcString& actual;
        const char* expected;
    };
    // Field names and property numbers don't run in step: Text6 comes from property 52 but Text5
    // from 53, and the recovery script (35) comes before the failure script (36). Keep such pairs
    // as they are when adding rows.
    const Text texts[] = {
        {"Name (trimmed)", c.Name, "p2"},
        {"Notes (line breaks restored, trimmed)", c.Notes, "line\r\nnext"},
        {"ScanFrequency.Schedule", c.ScanFrequency.Schedule.Text, "p6"},
        {"Maintenance.Schedule", a.Maintenance.Schedule.Text, "p13"},
        {"DependentIds", a.DependentIds, "p14"},
        {"EmailOnFailure.Recipients", a.EmailOnFailure.Recipients, "p18"},
        {"EmailOnRecovery.Recipients", a.EmailOnRecovery.Recipients, "p19"},
        {"PopupOnFailure.Recipients", a.PopupOnFailure.Recipients, "p20"},
        {"PopupOnRecovery.Recipients", a.PopupOnRecovery.Recipients, "p21"},
        {"SmsOnFailure.Recipients", a.SmsOnFailure.Recipients, "p22"},
        {"SmsOnRecovery.Recipients", a.SmsOnRecovery.Recipients, "p23"},
        {"PagerOnFailure.Recipients", a.PagerOnFailure.Recipients, "p24"},
        {"PagerOnRecovery.Recipients", a.PagerOnRecovery.Recipients, "p25"},
        {"MessengerOnFailure.Recipients", a.MessengerOnFailure.Recipients, "p26"},
        {"MessengerOnRecovery.Recipients", a.MessengerOnRecovery.Recipients, "p27"},
        {"RunOnFailure.Program", a.RunOnFailure.Program, "p33"},
        {"RunOnRecovery.Program", a.RunOnRecovery.Program, "p34"},
        {"RunOnRecovery.Script", a.RunOnRecovery.Script, "p35"},
        {"RunOnFailure.Script", a.RunOnFailure.Script, "p36"},
        {"Restart.Services", a.Restart.Services, "p37"},
        {"Restart.Computer", a.Restart.Computer, "p38"},
        {"Restart.CredentialsServer", a.Restart.CredentialsServer, "p39"},
        {"Function.Text0", f.Text0, "p45"},
        {"Function.Text1", f.Text1, "p48"},
        {"Function.Text2", f.Text2, "p49"},
        {"Function.Text3", f.Text3, "p50"},
        {"Function.Text4", f.Text4, "p51"},
        {"Function.Text6", f.Text6, "p52"},
        {"Function.Text5", f.Text5, "p53"},
        {"Function.Text7", f.Text7, "p54"},
        {"Function.Text8", f.Text8, "p55"},
        {"Function.Text9", f.Text9, "p56"},
        {"Function.Text10", f.Text10, "p57"},
        {"Function.Text11", f.Text11, "p58"},
        {"Function.Text12", f.Text12, "p59"},
        {"Function.Text13", f.Text13, "p60"},
        {"Function.Text14", f.Text14, "p61"},
        {"TrapOnFailure.Text stays empty", a.TrapOnFailure.Text, ""},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.field);
        EXPECT_EQ(t.expected, t.actual.str());
    }
}

// A second argument of 1 asks for the short form. The node starts out fresh, so a 0 or an empty
// text below means that ReadNode didn't fill the field. The name keeps its padding here, while the
// full form trims the same value to "p2".
TEST(TwCfgReadNode, ShortFormLeavesActionsAndNotesAndKeepsTheNameAsItStands) {
    CTwCfg cfg("test");
    const MapRecord record = DistinctRecord();
    CTwNode node;
    ASSERT_EQ(0, cfg.ReadNode(&record, 1, node));
    EXPECT_EQ(1001, node.Cfg.ID);
    EXPECT_EQ("  p2  ", node.Cfg.Name.str());
    EXPECT_EQ(1011, node.Cfg.Function.Type);
    EXPECT_EQ("p14", node.Cfg.Action.DependentIds.str());
    EXPECT_EQ("p53", node.Cfg.Function.Text5.str());
    EXPECT_EQ("p55", node.Cfg.Function.Text8.str());
    EXPECT_EQ(1, node.Cfg.GraphData);
    EXPECT_EQ("", node.Cfg.Notes.str());
    EXPECT_EQ("", node.Cfg.Function.Text6.str());
    EXPECT_EQ(0, node.Cfg.Function.Number2);
    EXPECT_EQ(0, node.Cfg.Action.EmailOnFailure.Enabled);
    EXPECT_EQ("", node.Cfg.Action.EmailOnFailure.Recipients.str());
    EXPECT_EQ("", node.Cfg.Action.Restart.Computer.str());
}

// The name is set beforehand so that a ReadNode which cleared the node before checking its record
// would be noticed.
TEST(TwCfgReadNode, NoRecordLeavesTheNodeUntouched) {
    CTwCfg cfg("test");
    CTwNode node;
    node.Cfg.Name = "kept";
    EXPECT_EQ(kTwCfgErrNoRecordObject, cfg.ReadNode(nullptr, 0, node));
    EXPECT_EQ("kept", node.Cfg.Name.str());
}

TEST(TwCfgReadNode, FlagTextsTable) {
    struct Case {
        const char* behaviour;
        const char* actionFlags;
        const char* runFlags;
        std::vector<int32_t> actions;  // the twelve action flags in order
        std::vector<int32_t> runs;     // the seven run and restart flags
    };
    // Flags missing at the end of a text count as off, so "1,0,1" sets the first and third action
    // flags and leaves the other nine at 0. Characters other than '1' also mean off but still take
    // up a place: in "2x1 1ab" the third and fifth characters are '1', which switches on the
    // recovery program and the reboot.
    const Case cases[] = {
        {"one, comma, zero, comma, one",
         "1,0,1",
         "",
         {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0}},
        {"empty texts enable nothing", "", "", std::vector<int32_t>(12, 0),
         std::vector<int32_t>(7, 0)},
        {"only '1' counts",
         "x,2,Y,1",
         "2x1 1ab",
         {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 1, 0, 1, 0, 0}},
        {"the last flags of full texts",
         "0,0,0,0,0,0,0,0,0,0,0,1",
         "0000001",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {0, 0, 0, 0, 0, 0, 1}},
    };
    CTwCfg cfg("test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Record and node are new for each case, so no flag carries over from the one before.
        MapRecord record;
        record.SetText(TwNodeProp::ActionFlags, c.actionFlags);
        record.SetText(TwNodeProp::RunFlags, c.runFlags);
        CTwNode node;
        ASSERT_EQ(0, cfg.ReadNode(&record, 0, node));
        const CTwNodeCfgAction& a = node.Cfg.Action;
        // Listed in the order of the flag text, so that a mismatch in the vectors points straight
        // to the position in the text.
        const std::vector<int32_t> actions = {
            a.EmailOnFailure.Enabled,  a.EmailOnRecovery.Enabled,    a.PopupOnFailure.Enabled,
            a.PopupOnRecovery.Enabled, a.SmsOnFailure.Enabled,       a.SmsOnRecovery.Enabled,
            a.PagerOnFailure.Enabled,  a.PagerOnRecovery.Enabled,    a.TrapOnFailure.Enabled,
            a.TrapOnRecovery.Enabled,  a.MessengerOnFailure.Enabled, a.MessengerOnRecovery.Enabled};
        const std::vector<int32_t> runs = {a.RunOnFailure.ProgramEnabled,
                                           a.RunOnFailure.ScriptEnabled,
                                           a.RunOnRecovery.ProgramEnabled,
                                           a.RunOnRecovery.ScriptEnabled,
                                           a.Restart.Reboot,
                                           a.Restart.RestartServices,
                                           a.Restart.UseCredentials};
        EXPECT_EQ(c.actions, actions);
        EXPECT_EQ(c.runs, runs);
    }
}

// ---- Loading through the store ---------------------------------------------------------------

class TwCfgLoadTree : public CfgFixture {
protected:
    void SetUp() override {
        CfgFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the configuration would be opened on a half-made folder.
        if (HasFatalFailure()) return;
        ASSERT_EQ(0, m_cfg.Open(1, 1));
    }
    void TearDown() override {
        // The tree is freed and the configuration closed while the database still exists; the base
        // class then deletes the folder.
        m_cfg.FreeTree(m_tree, 0);
        m_cfg.Close();
        CfgFixture::TearDown();
    }

    CTwCfg m_cfg{"test"};
    CTwNode* m_tree = nullptr;
};

// Compares two routes to the same node: one through the SQLite store and LoadTree, one from the
// in-memory record by ReadNode. A column that the store writes or reads wrongly makes them differ.
TEST_F(TwCfgLoadTree, EveryColumnReachesItsFieldThroughTheStore) {
    auto record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, 10001);
    const MapRecord distinct = DistinctRecord();
    for (const TwCfgColumn& column : TwCfgTableOf(TwCfgKind::Node).columns) {
        // The ID is already set by NewRecord, and the columns from ParentID on say where the node
        // belongs, not what it contains. The parent is set separately below.
        if (column.prop == TwNodeProp::ID || column.prop >= TwNodeProp::ParentID) continue;
        if (TwCfgIsNumeric(column.type)) {
            record->SetNumber(column.prop, distinct.GetNumber64(column.prop));
        } else {
            record->SetText(column.prop, distinct.GetText(column.prop));
        }
    }
    record->SetNumber(TwNodeProp::ParentID, 1);
    ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::Node, *record));

    ASSERT_EQ(0, m_cfg.LoadTree(m_tree, 1, 1));
    ASSERT_NE(nullptr, m_tree);
    const CTwNode* node = m_tree->Cfg.Child.Node;
    ASSERT_NE(nullptr, node);
    MapRecord expectedRecord = distinct;
    // The distinct record carries ID 1001, but the stored one is 10001, so the expected node has
    // to take that ID before the comparison.
    expectedRecord.SetNumber(TwNodeProp::ID, 10001);
    CTwNode expected;
    ASSERT_EQ(0, m_cfg.ReadNode(&expectedRecord, 0, expected));
    EXPECT_EQ(1, expected.Cfg.IsEqual(node->Cfg));
    // Both routes go through ReadNode, so a swap inside it would pass the comparison. These two
    // fixed values catch it for the pair whose numbers run against their names.
    EXPECT_EQ("p53", node->Cfg.Function.Text5.str());
    EXPECT_EQ("p52", node->Cfg.Function.Text6.str());
}

TEST_F(TwCfgLoadTree, ShortFormThroughTheStore) {
    auto record = CTwCfgStoreSqlite::NewRecord(TwCfgKind::Node, 10001);
    record->SetText(TwNodeProp::Name, " padded ");
    record->SetText(TwNodeProp::Notes, "notes");
    record->SetText(TwNodeProp::EmailOnFailure, "a@b");
    ASSERT_EQ(0, m_admin->PutRecord(TwCfgKind::Node, *record));
    CTwCfg report("report");
    // Open and LoadTree get 0 as their last argument, where the other loads pass 1. The loaded
    // node then has the short form: padded name, no notes, no recipients.
    ASSERT_EQ(0, report.Open(1, 0));
    ASSERT_EQ(0, report.LoadTree(m_tree, 1, 0));
    ASSERT_NE(nullptr, m_tree->Cfg.Child.Node);
    EXPECT_EQ(" padded ", m_tree->Cfg.Child.Node->Cfg.Name.str());
    EXPECT_EQ("", m_tree->Cfg.Child.Node->Cfg.Notes.str());
    EXPECT_EQ("", m_tree->Cfg.Child.Node->Cfg.Action.EmailOnFailure.Recipients.str());
}

// Random trees of parents: the store's tree text, built back, gives the tree of the parents.
TEST_F(TwCfgLoadTree, RandomParentTreesKeepTheirShape) {
    // A fixed seed makes std::mt19937 give the same trees in each run, so a failing round can be
    // repeated.
    std::mt19937 random(20240611);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The store stays open for the whole batch of writes and is closed again before m_cfg
        // loads the tree.
        ASSERT_EQ(0, m_admin->Open());
        struct Link {
            int32_t id, parent, position, level;
        };
        std::vector<Link> links = {{1, 0, 0, 0}};
        // Between 5 and 154 nodes besides the root.
        const int count = 5 + static_cast<int>(random() % 150);
        for (int i = 0; i < count; ++i) {
            Link parent = links[random() % links.size()];
            // A child of a level 20 node would be at level 21, which BuildTree cuts off, so such a
            // node goes below the root instead.
            if (parent.level >= 20) parent = links[0];
            // Each round has its own thousand IDs, which is enough for at most 154 nodes. Only
            // five positions are in use, so siblings often share one and the order by ID decides
            // between them.
            const Link link{10000 + round * 1000 + i, parent.id, static_cast<int32_t>(random() % 5),
                            parent.level + 1};
            links.push_back(link);
            PutNode(link.id, link.parent, link.position, (random() % 3) == 0 ? 1 : 10);
        }
        ASSERT_EQ(0, m_admin->Close());

        // The expected shape: children by position, then by ID.
        std::function<std::string(int32_t)> expect = [&](int32_t id) {
            std::vector<Link> children;
            for (const Link& l : links) {
                if (l.parent == id && l.id != 1) children.push_back(l);
            }
            std::sort(children.begin(), children.end(), [](const Link& a, const Link& b) {
                return a.position != b.position ? a.position < b.position : a.id < b.id;
            });
            std::string out = std::to_string(id);
            if (children.empty()) return out;
            out += "(";
            for (size_t i = 0; i < children.size(); ++i) {
                out.append(i != 0 ? "," : "").append(expect(children[i].id));
            }
            return out + ")";
        };

        CTwNode* tree = nullptr;
        ASSERT_EQ(0, m_cfg.LoadTree(tree, 1, 1));
        EXPECT_EQ(expect(1), Shape(tree));
        // Folders and checks add up to the number of nodes written, so the root isn't counted in
        // either.
        EXPECT_EQ(count, m_cfg.CountFolders(tree, 0) + m_cfg.CountChecks(tree, 0));
        m_cfg.FreeTree(tree, 0);

        // Children were added after their parents: deleting backwards never leaves one.
        ASSERT_EQ(0, m_admin->Open());
        for (auto l = links.rbegin(); l != links.rend(); ++l) {
            // The root record stays, so the next round starts from a database with nothing but the
            // root.
            if (l->id != 1) {
                ASSERT_EQ(0, m_admin->DeleteNode(l->id));
            }
        }
        ASSERT_EQ(0, m_admin->Close());
    }
}

TEST_F(TwCfgLoadTree, ACycleOfParentsFailsTheLoadAndTheOldTreeStays) {
    PutNode(10001, 1, 0, 1);
    ASSERT_EQ(0, m_cfg.LoadTree(m_tree, 1, 1));
    CTwNode* const old = m_tree;
    ASSERT_EQ("1(10001)", Shape(m_tree));

    // These two are each other's parent, so neither can be reached from the root. The load still
    // fails as a whole. A parent that doesn't exist is treated differently: the purge tests rely
    // on such nodes just being left out of the tree.
    PutNode(10002, 10003, 0, 1);
    PutNode(10003, 10002, 0, 1);
    EXPECT_EQ(kTwCfgErrInvalidTree, m_cfg.LoadTree(m_tree, 1, 1));
    EXPECT_EQ(old, m_tree);
    EXPECT_EQ("1(10001)", Shape(m_tree));

    // With no old tree to keep, a failed load still returns a tree: one node with ID 0, type 1 and
    // the failure name. The caller has to free it like any other.
    CTwNode* fresh = nullptr;
    EXPECT_EQ(kTwCfgErrInvalidTree, m_cfg.LoadTree(fresh, 1, 1));
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(0, fresh->Cfg.ID);
    EXPECT_EQ(1, fresh->Cfg.Function.Type);
    EXPECT_EQ(kTwCfgLoadFailedName, fresh->Cfg.Name.str());
    m_cfg.FreeTree(fresh, 0);
}

// The same through an owner of the tree: a load hands it the new tree and frees the one it
// owned, a failed load leaves what it owns, and an empty owner gets the one-node failure tree.
TEST_F(TwCfgLoadTree, AnOwnerTakesTheLoadedTreeAndKeepsItsOwnOnFailure) {
    PutNode(10001, 1, 0, 1);
    TwTreePtr owned;
    ASSERT_EQ(0, m_cfg.LoadTree(owned, 1, 1));
    // The second load frees this tree, so the pointer is only compared, never followed. The
    // addresses are sure to differ only if the new tree is built while the old one still exists.
    const CTwNode* const first = owned.get();
    ASSERT_EQ(0, m_cfg.LoadTree(owned, 1, 1));
    EXPECT_NE(first, owned.get());
    EXPECT_EQ("1(10001)", Shape(owned.get()));

    PutNode(10002, 10003, 0, 1);
    PutNode(10003, 10002, 0, 1);
    const CTwNode* const kept = owned.get();
    EXPECT_EQ(kTwCfgErrInvalidTree, m_cfg.LoadTree(owned, 1, 1));
    EXPECT_EQ(kept, owned.get());
    EXPECT_EQ("1(10001)", Shape(owned.get()));

    TwTreePtr empty;
    EXPECT_EQ(kTwCfgErrInvalidTree, m_cfg.LoadTree(empty, 1, 1));
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(kTwCfgLoadFailedName, empty->Cfg.Name.str());
}

// A store whose node loop breaks after a number of records, as a database error mid-load.
class BreakingStore final : public twcfgtest::ForwardingCfgStore {
public:
    BreakingStore(std::unique_ptr<ITwCfgStore> inner, int goodRecords)
        : ForwardingCfgStore(std::move(inner)), m_left(goodRecords) {}

    int32_t FindNextNode(TwCfgRecordPtr& r) override {
        // The counter drops before the test, so a start value of 3 lets two calls through (2, then
        // 1) and fails the third (0) and those after it. The record is reset so that the caller
        // isn't left with the one before.
        if (--m_left <= 0) {
            r.reset();
            return Fail(kTwCfgErrNodesQuery);
        }
        return ForwardingCfgStore::FindNextNode(r);
    }

private:
    int m_left;
};

TEST_F(TwCfgLoadTree, AStoreErrorMidLoadFailsTheLoadAndTheOldTreeStays) {
    // Five nodes and the root make six records, enough for the store to break in the middle of the
    // loop.
    for (int i = 0; i < 5; ++i) PutNode(10001 + i, 1, i);
    ASSERT_EQ(0, m_cfg.LoadTree(m_tree, 1, 1));
    CTwNode* const old = m_tree;

    CTwCfg broken("broken");
    // The factory has to be in place before Open. It wraps the regular store, so apart from the
    // broken loop the load runs against the real database.
    broken.SetStoreFactory([](const std::string& path) -> std::unique_ptr<ITwCfgStore> {
        return std::make_unique<BreakingStore>(TwCreateCfgStore(path.c_str()), 3);
    });
    ASSERT_EQ(0, broken.Open(1, 1));
    EXPECT_EQ(kTwCfgErrNodesQuery, broken.LoadTree(m_tree, 1, 1));
    EXPECT_EQ(old, m_tree);
    EXPECT_EQ("1(10001,10002,10003,10004,10005)", Shape(m_tree));
}

// An empty node table isn't a failed load: the result is 0, and the root is the same kind of
// placeholder, with ID 1 and type 0, that BuildTree makes for a missing record.
TEST_F(TwCfgLoadTree, WithoutAnyNodeRecordTheTreeIsAPlaceholderRoot) {
    ASSERT_EQ(0, m_admin->Open());
    ASSERT_EQ(0, m_admin->DeleteNode(1));
    ASSERT_EQ(0, m_admin->Close());
    ASSERT_EQ(0, m_cfg.LoadTree(m_tree, 1, 1));
    ASSERT_NE(nullptr, m_tree);
    EXPECT_EQ(1, m_tree->Cfg.ID);
    EXPECT_EQ(0, m_tree->Cfg.Function.Type);
}

TEST_F(TwCfgLoadTree, ReloadKeepsResultsOfKnownNodes) {
    PutNode(10001, 1, 0, 1, "folder");
    PutNode(10002, 10001, 0, 10, "ping");
    PutNode(10003, 1, 1, 33, "web");
    ASSERT_EQ(0, m_cfg.LoadTree(m_tree, 1, 1));
    CTwNode* ping = m_cfg.FindNode(m_tree, 10002, 0);
    ASSERT_NE(nullptr, ping);
    // Marks the old tree with values that no load would produce, so finding them later in the new
    // tree proves they were copied.
    ping->Result.State = 3;
    ping->Result.Explanation = "down";
    ping->Srvc.History.ErrorCount = 4;
    ping->Srvc.ScanInfo.LastScanTime = 1234;
    ping->Srvc.DependeeIds.Add(10003, 0);
    m_tree->Result.State = 2;  // the root keeps its fresh state

    PutNode(10004, 10001, 1, 10, "new");
    // Moves node 10003 from the root to the folder. At position 2 it comes after 10004 at position
    // 1, although its ID is lower.
    PutNode(10003, 10001, 2, 33, "web moved");
    // Both trees have to exist at once for CopyResults, so the load goes into a second pointer.
    // Passing m_tree would replace the old tree and lose its results.
    CTwNode* fresh = nullptr;
    ASSERT_EQ(0, m_cfg.LoadTree(fresh, 1, 1));
    m_cfg.CopyResults(fresh, m_tree, 0);
    // The old tree is freed before the checks, so they also show that the copied texts and lists
    // don't depend on it. The new one moves into m_tree for TearDown to free.
    m_cfg.FreeTree(m_tree, 0);
    m_tree = fresh;

    EXPECT_EQ("1(10001(10002,10004,10003))", Shape(m_tree));
    EXPECT_EQ(0, m_tree->Result.State);
    const CTwNode* kept = m_cfg.FindNode(m_tree, 10002, 0);
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(3, kept->Result.State);
    EXPECT_EQ("down", kept->Result.Explanation.str());
    EXPECT_EQ(4, kept->Srvc.History.ErrorCount);
    EXPECT_EQ(1234, kept->Srvc.ScanInfo.LastScanTime);
    EXPECT_EQ(1, kept->Srvc.DependeeIds.GetCount());
    const CTwNode* added = m_cfg.FindNode(m_tree, 10004, 0);
    ASSERT_NE(nullptr, added);
    // The old tree has no node 10004, so it keeps the state and text of a node that was never
    // scanned.
    EXPECT_EQ(0, added->Result.State);
    EXPECT_EQ("Not monitored", added->Result.Explanation.str());
    EXPECT_EQ("web moved", m_cfg.FindNode(m_tree, 10003, 0)->Cfg.Name.str());
}

// ---- Orphan purge ----------------------------------------------------------------------------

class TwCfgPurge : public TwCfgLoadTree {
protected:
    // The purge tests compare this with a list in ascending order, so they rely on the store
    // visiting records by ID. The callback returns true to go on to the next record.
    std::vector<int32_t> RemainingIds() {
        std::vector<int32_t> ids;
        EXPECT_EQ(0, m_admin->ForEachRecord(TwCfgKind::Node, [&](const ITwCfgRecord& r) {
            ids.push_back(r.GetNumber(TwNodeProp::ID));
            return true;
        }));
        return ids;
    }
    // The creation times in the records and the age limit of the purge are measured from this one
    // clock, so a slow run can't shift the cases close to the limit.
    tw::platform::FakeClock m_clock{::time(nullptr)};
};

// Only 10000 goes. 9999 lies below the lowest ID that is purged, and 10001 is 59 minutes old,
// while 61 minutes is old enough. 12000 is an old orphan too, but its digits occur in the tree
// text as part of 112000, and that keeps it.
TEST_F(TwCfgPurge, DeletesOldUnnamedRecordsFromID10000) {
    const time_t now = m_clock.Now();
    PutNode(10500, 1, 0, 1, "kept folder");  // named in the tree
    // Orphans: parents that do not exist keep them out of the tree text.
    PutNode(9999, 777777, 0, 10, "below 10000", now - 61 * 60);
    PutNode(10000, 777777, 0, 10, "old orphan", now - 61 * 60);
    PutNode(10001, 777777, 0, 10, "young orphan", now - 59 * 60);
    PutNode(12000, 777777, 0, 10, "digits inside 112000", now - 120 * 60);
    PutNode(112000, 10500, 0, 10, "named", now - 120 * 60);
    m_cfg.SetClock(&m_clock);
    EXPECT_EQ(0, m_cfg.PurgeOrphanNodes());
    EXPECT_EQ((std::vector<int32_t>{1, 9999, 10001, 10500, 12000, 112000}), RemainingIds());
}

// With nothing to delete the purge returns the end-of-records code instead of 0, so callers
// shouldn't take that value for a failure.
TEST_F(TwCfgPurge, NothingToDeleteGivesTheEndOfRecords) {
    PutNode(10500, 1, 0, 1);
    m_cfg.SetClock(&m_clock);
    EXPECT_EQ(kTwCfgErrNodesEnd, m_cfg.PurgeOrphanNodes());
}

// Both nodes are two hours old and have IDs from 10000 on, so by age and ID they would be deleted.
// A tree text that names only the root stops the purge before that, and the result is 0, not the
// end-of-records code.
TEST_F(TwCfgPurge, ATreeNamingOnlyTheRootPurgesNothing) {
    const time_t now = m_clock.Now();
    // Every node hangs below a parent that does not exist: the tree text is the root alone.
    PutNode(10000, 555555, 0, 10, "a", now - 7200);
    PutNode(10001, 555555, 1, 10, "b", now - 7200);
    m_cfg.SetClock(&m_clock);
    EXPECT_EQ(0, m_cfg.PurgeOrphanNodes());
    EXPECT_EQ((std::vector<int32_t>{1, 10000, 10001}), RemainingIds());
}

}  // namespace
