// The dependency calculator over small hand-built trees.
#include "config/TwDependencies.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwNode.h"

namespace {

// A tree built from (ID, parent, type, DependentIds) rows, children in row order. The root is
// the first row; the tree is freed with the configuration object's walker.
class TwDependencyTree : public ::testing::Test {
protected:
    struct Row {
        int32_t id;
        int32_t parent;  // 0 for the root
        int32_t type;    // 1 folder, 10 a check
        const char* dependents;
    };

    // A parent's row has to come before its children's rows: byId.at throws std::out_of_range for
    // a parent not yet built. The first child hangs on the parent's Child link and each later one
    // on the Next link of the sibling before it, so rows 10 and 20 under 1 give 1.Child = 10 and
    // 10.Next = 20.
    void Build(std::initializer_list<Row> rows) {
        std::map<int32_t, CTwNode*> byId;
        std::map<int32_t, CTwNode*> lastChild;
        for (const Row& row : rows) {
            auto* node = new CTwNode();
            node->Cfg.ID = row.id;
            node->Cfg.Function.Type = row.type;
            node->Cfg.Action.DependentIds = row.dependents;
            byId[row.id] = node;
            if (row.parent == 0) {
                m_root = node;
                continue;
            }
            CTwNode* parent = byId.at(row.parent);
            // operator[] enters a null pointer for a parent that has no child yet, and the
            // reference lets the assignment below update the map itself.
            CTwNode*& last = lastChild[row.parent];
            (last == nullptr ? parent->Cfg.Child.Node : last->Cfg.Next.Node) = node;
            last = node;
        }
    }

    void TearDown() override { m_cfg.FreeTree(m_root, 0); }

    // The DependeeIds of a node, in order.
    std::vector<int> Dependees(int32_t id) {
        CTwNode* node = m_cfg.FindNode(m_root, id, 0);
        // ASSERT_NE cannot stand in a function that returns a value, so the failure is recorded
        // here and the null node is turned away below.
        EXPECT_NE(nullptr, node) << "node " << id;
        std::vector<int> out;
        if (node == nullptr) return out;
        for (int v = node->Srvc.DependeeIds.GetFirst(); v != KVC_LISTNUM_END;
             v = node->Srvc.DependeeIds.GetNext()) {
            out.push_back(v);
        }
        return out;
    }

    void Calculate() { m_calculator.Calculate(&m_cfg, m_root); }

    CTwCfg m_cfg;
    CTwDependencyCalculator m_calculator{"Dependencies"};
    CTwNode* m_root = nullptr;
};

using Ids = std::vector<int>;

}  // namespace

TEST_F(TwDependencyTree, ACheckAndAFolderNamedByACheckListItWithTheWholeSubtree) {
    Build({{1, 0, 1, ""},
           {10, 1, 10, ""},
           {20, 1, 10, "10;30"},
           {30, 1, 1, ""},
           {31, 30, 10, ""},
           {32, 30, 1, ""},
           {33, 32, 10, ""},
           {40, 1, 10, ""}});
    Calculate();
    // Node 20 names 10 directly and 30 as a folder; 33 is reached through the nested folder 32, so
    // the listing goes down more than one level.
    for (int32_t id : {10, 30, 31, 32, 33}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Ids{20}, Dependees(id));
    }
    for (int32_t id : {1, 20, 40}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Ids{}, Dependees(id)) << "beside or above the named nodes";
    }
}

TEST_F(TwDependencyTree, EachDependentStandsOnceInTheOrderOfTheWalk) {
    // The walk meets children before their folder, and a folder before the nodes after it.
    Build({{1, 0, 1, ""}, {2, 1, 1, "9"}, {3, 2, 10, "9;9; 9 "}, {4, 1, 10, "9"}, {9, 1, 10, ""}});
    Calculate();
    // Node 3 names 9 three times, once between blanks, yet gives one entry.
    EXPECT_EQ((Ids{3, 2, 4}), Dependees(9));
}

TEST_F(TwDependencyTree, UnknownAndNonNumericIdsAddNothing) {
    struct Case {
        const char* behaviour;
        const char* dependents;
        // Node 2 carries the dependents text, so {2} means that a field naming 11 was accepted.
        Ids listedBy11;  // the DependeeIds of node 11
    };
    // 99999999999 lies above 2147483647, the largest int32_t. In "999;;11" the reading stops at
    // the empty field, so the valid 11 behind it is not reached.
    const Case cases[] = {
        {"an ID not in the tree", "999", {}},
        {"a field that is not a number", "abc", {}},
        {"a zero ID", "0", {}},
        {"an out-of-range number", "99999999999", {}},
        {"bad fields before a good one are skipped", "999;abc;11", {2}},
        {"an empty field ends the list", "999;;11", {}},
        {"blanks around a field are trimmed", "  11 ", {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        Build({{1, 0, 1, ""}, {2, 1, 10, c.dependents}, {11, 1, 10, ""}});
        Calculate();
        EXPECT_EQ(c.listedBy11, Dependees(11));
        EXPECT_EQ(Ids{}, Dependees(1));
        EXPECT_EQ(Ids{}, Dependees(2));
        m_cfg.FreeTree(m_root, 0);
    }
}

TEST_F(TwDependencyTree, ASecondCalculationGivesTheSameListsAndForgetsRemovedNames) {
    Build({{1, 0, 1, ""}, {10, 1, 10, ""}, {20, 1, 10, "10"}, {21, 1, 10, "10"}});
    Calculate();
    Calculate();
    EXPECT_EQ((Ids{20, 21}), Dependees(10));

    m_cfg.FindNode(m_root, 21, 0)->Cfg.Action.DependentIds = "";
    // Node 10 still holds 20 and 21 from the calculation before, so the result shows that old
    // entries are dropped and not merged with the new ones.
    Calculate();
    EXPECT_EQ(Ids{20}, Dependees(10));
}

TEST_F(TwDependencyTree, WithoutAConfigurationObjectOnlyTheListsAreCleared) {
    Build({{1, 0, 1, ""}, {10, 1, 10, ""}, {20, 1, 10, "10"}});
    // The planted 77 makes the clearing visible; node 20 still names 10, so an ordinary
    // calculation would have left 20 in the list.
    m_cfg.FindNode(m_root, 10, 0)->Srvc.DependeeIds.Add(77, 0);
    m_calculator.Calculate(nullptr, m_root);
    EXPECT_EQ(Ids{}, Dependees(10));
}
