#include "config/TwTree.h"

#include "config/TwNode.h"
#include "foundation/KvcBase.h"

namespace {

// Recorded under the configuration's source name, as its other tree walkers are.
constexpr const char* kSource = "TwCfg";

}  // namespace

void TwFreeTree(CTwNode* node, int depth) {
    CKvcBase::Assert(depth < 21, kSource, 1831);
    while (node != nullptr) {
        CTwNode* next = node->Cfg.Next.Node;
        if (node->Cfg.Child.Node != nullptr) TwFreeTree(node->Cfg.Child.Node, depth + 1);
        // The root goes too: its owner hands its link over and keeps nothing.
        delete node;
        node = next;
    }
}
