// TwTreePtr: the one owner of a monitoring tree, the chain of nodes at its root with every
// subtree, all freed together when the pointer goes. The Next and Child links inside the tree
// never own. A tree and its owner belong to one thread at a time.
#pragma once

#include <memory>

class CTwNode;

// Deletes every node of the chain at node with its subtrees; depth is node's level in its
// tree (a chain below level 20 is recorded as a broken assertion). Null frees nothing.
void TwFreeTree(CTwNode* node, int depth = 0);

struct TwTreeFree {
    void operator()(CTwNode* root) const { TwFreeTree(root); }
};
using TwTreePtr = std::unique_ptr<CTwNode, TwTreeFree>;
