// CTwDependencyCalculator: fills every node's DependeeIds (the nodes it depends on) from the
// DependentIds texts of the whole tree, a folder named there standing for its whole subtree.
// The tree and the configuration object are borrowed for one Calculate; the caller (the
// dispatcher, after every load of the tree) owns both and runs it on its own thread.
#pragma once

#include <cstdint>

#include "foundation/KvcBase.h"

class CTwCfg;
class CTwNode;

class CTwDependencyCalculator : public CKvcBase {
public:
    explicit CTwDependencyCalculator(const char* name = nullptr);

    // Clears every DependeeIds list of the tree, then fills them. An exception in either step
    // is logged and the next step still runs.
    void Calculate(CTwCfg* cfg, CTwNode* root);

    // The node, its subtree and the nodes after it on its level: lists emptied.
    void ClearDependees(CTwNode* node, int depth);
    // The node, its subtree and the nodes after it on its level, children first: each node
    // with a DependentIds text is resolved.
    void ResolveTree(CTwNode* node, int depth);
    // Adds the node's ID to every node its DependentIds names (found from the root), to the
    // whole subtree of a named folder. Unknown IDs and fields that are no number add nothing.
    void ResolveNode(CTwNode* node);
    // Adds the ID to the node's list unless it stands there.
    void AddDependee(CTwNode* node, int32_t id);
    // At depth 0 the node and its subtree, deeper each node of the level with its subtree;
    // children first.
    void AddDependeeToSubtree(CTwNode* node, int32_t id, int depth);

private:
    CTwCfg* m_cfg = nullptr;    // borrowed for the current calculation
    CTwNode* m_root = nullptr;  // borrowed for the current calculation
};
