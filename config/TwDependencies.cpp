/*
 * Turns the DependentIds texts of a node tree into a list of IDs on the nodes they name. Calculate
 * empties the lists first and then walks the tree; ResolveNode looks up each number and adds the
 * ID of the naming node to the node found. The walks recurse into children and loop along a level.
 * ResolveNode works with the pointers that Calculate stored, so it does nothing useful before that
 * call.
 */
#include "config/TwDependencies.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "config/TwCfg.h"
#include "config/TwNode.h"
#include "foundation/KvcGuard.h"

namespace {

constexpr const char* kSource = "TwDependencyCalculator";
// Depths 0 to 20 pass the checks, which allows 21 levels. Nodes on one level share a depth, so a
// long level does not count against the limit.
constexpr int kDepthLimit = 21;

// The decimal value of a trimmed DependentIds field; 0 for text that is no number.
int32_t FieldId(const CKvcString& field) {
    const long value = std::strtol(field.c_str(), nullptr, 10);
    // Without the range check the cast could turn a large number into the ID of another node:
    // 4294967301 would become 5.
    if (value > INT32_MAX || value < INT32_MIN) return 0;
    return static_cast<int32_t>(value);
}

// Runs one step of the calculation; an exception is logged and swallowed so the next step
// still runs.
template <class Step>
void Guarded(int line, const char* what, Step&& step) {
    KvcGuard(std::forward<Step>(step), [&](const char* error) {
        const std::string text = error != nullptr
                                     ? std::string("Exception while ") + what + ": " + error
                                     : std::string("Unknown exception while ") + what + ".";
        KvcLogError(kSource, line, text.c_str());
    });
}

}  // namespace

CTwDependencyCalculator::CTwDependencyCalculator(const char* name) : CKvcBase(name) {}

void CTwDependencyCalculator::Calculate(CTwCfg* cfg, CTwNode* root) {
    m_cfg = cfg;
    m_root = root;
    // Resolving only adds IDs, so anything left from the previous calculation would stay in the
    // lists.
    Guarded(39, "clearing the dependee lists", [&] { ClearDependees(root, 0); });
    Guarded(43, "resolving the dependencies", [&] { ResolveTree(root, 0); });
}

void CTwDependencyCalculator::ClearDependees(CTwNode* node, int depth) {
    Assert(depth < kDepthLimit, kSource, 101);
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        if (node->Cfg.Child.Node != nullptr) ClearDependees(node->Cfg.Child.Node, depth + 1);
        node->Srvc.DependeeIds.RemoveAll();
    }
}

void CTwDependencyCalculator::ResolveTree(CTwNode* node, int depth) {
    Assert(depth < kDepthLimit, kSource, 133);
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        if (node->Cfg.Child.Node != nullptr) ResolveTree(node->Cfg.Child.Node, depth + 1);
        if (!node->Cfg.Action.DependentIds.IsEmpty()) ResolveNode(node);
    }
}

void CTwDependencyCalculator::ResolveNode(CTwNode* node) {
    if (node == nullptr || m_cfg == nullptr) return;
    const CKvcString& ids = node->Cfg.Action.DependentIds;
    CKvcString field;
    for (int i = 0;; ++i) {
        ids.GetToken(";", "", field, i);
        field.Trim();
        if (field.IsEmpty()) break;
        const int32_t id = FieldId(field);
        // No node has the ID 0: a field that is no number names nothing.
        if (id == 0) continue;
        // The search starts at the root and not at the node, since a dependency may point anywhere
        // in the tree.
        CTwNode* named = m_cfg->FindNode(m_root, id, 0);
        if (named == nullptr) continue;
        // Type 1 is a folder: if node 20 names folder 12 with children 13 and 14, the ID 20 goes
        // into the lists of 12, 13 and 14.
        if (named->Cfg.Function.Type == 1) {
            AddDependeeToSubtree(named, node->Cfg.ID, 0);
        } else {
            AddDependee(named, node->Cfg.ID);
        }
    }
}

void CTwDependencyCalculator::AddDependee(CTwNode* node, int32_t id) {
    // A node named both directly and through its folder still holds the ID once, because the list
    // refuses a duplicate.
    if (node != nullptr) node->Srvc.DependeeIds.Add(id, 0);
}

void CTwDependencyCalculator::AddDependeeToSubtree(CTwNode* node, int32_t id, int depth) {
    Assert(depth < kDepthLimit, kSource, 203);
    // At depth 0 only the named folder itself, not the nodes after it on its level.
    for (; node != nullptr; node = depth == 0 ? nullptr : node->Cfg.Next.Node) {
        if (node->Cfg.Child.Node != nullptr) {
            AddDependeeToSubtree(node->Cfg.Child.Node, id, depth + 1);
        }
        AddDependee(node, id);
    }
}
