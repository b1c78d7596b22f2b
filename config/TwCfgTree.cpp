// Tree loading of CTwCfg: node records into nodes, the tree text into a linked tree, the
// results of an old tree carried into a reloaded one, and the purge of orphaned records.

#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/TwCfg.h"
#include "config/TwCfgSchema.h"
#include "config/TwNode.h"
#include "config/TwTreeConfig.h"

namespace {

constexpr const char* kSource = "TwCfg";
constexpr int32_t kErrOutOfMemory = 25204;
constexpr int32_t kOrphanMinId = 10000;
constexpr time_t kOrphanMinAgeSeconds = 3600;

using P = TwNodeProp;

int32_t Flag(const ITwCfgRecord& record, int prop) { return record.GetNumber(prop) != 0 ? 1 : 0; }

// Twelve action flags at every second position of a text padded with 24 blanks.
void ReadActionFlags(const std::string& text, CTwNodeCfgAction& action) {
    std::string padded = text + std::string(24, ' ');
    int32_t* const flags[] = {
        &action.EmailOnFailure.Enabled,     &action.EmailOnRecovery.Enabled,
        &action.PopupOnFailure.Enabled,     &action.PopupOnRecovery.Enabled,
        &action.SmsOnFailure.Enabled,       &action.SmsOnRecovery.Enabled,
        &action.PagerOnFailure.Enabled,     &action.PagerOnRecovery.Enabled,
        &action.TrapOnFailure.Enabled,      &action.TrapOnRecovery.Enabled,
        &action.MessengerOnFailure.Enabled, &action.MessengerOnRecovery.Enabled,
    };
    for (size_t i = 0; i < std::size(flags); ++i) *flags[i] = padded[i * 2] == '1' ? 1 : 0;
}

// Seven run and restart flags at positions 0 to 6 of a text padded with 20 blanks.
void ReadRunFlags(const std::string& text, CTwNodeCfgAction& action) {
    std::string padded = text + std::string(20, ' ');
    int32_t* const flags[] = {
        &action.RunOnFailure.ProgramEnabled,
        &action.RunOnFailure.ScriptEnabled,
        &action.RunOnRecovery.ProgramEnabled,
        &action.RunOnRecovery.ScriptEnabled,
        &action.Restart.Reboot,
        &action.Restart.RestartServices,
        &action.Restart.UseCredentials,
    };
    for (size_t i = 0; i < std::size(flags); ++i) *flags[i] = padded[i] == '1' ? 1 : 0;
}

// Every node of a tree (start, its subtree and its following siblings) by ID, the first in
// depth-first order winning, as FindNode would find it.
void IndexTree(CTwNode* node, std::unordered_map<int32_t, CTwNode*>& index) {
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        index.emplace(node->Cfg.ID, node);
        if (node->Cfg.Child.Node != nullptr) IndexTree(node->Cfg.Child.Node, index);
    }
}

void CopyChainResults(CTwNode* node, const std::unordered_map<int32_t, CTwNode*>& old, int depth) {
    CKvcBase::Assert(depth < 21, kSource, 1877);
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        if (node->Cfg.Child.Node != nullptr) CopyChainResults(node->Cfg.Child.Node, old, depth + 1);
        const auto found = old.find(node->Cfg.ID);
        if (found == old.end() || found->second == node) continue;
        node->Result.CopyFrom(found->second->Result);
        node->Srvc.CopyFrom(found->second->Srvc);
    }
}

}  // namespace

// The loaded nodes by ID, owned; the tree builder takes them over one by one.
using OwnedRecords = std::unordered_map<int32_t, std::unique_ptr<CTwNode>>;

struct CTwCfg::BuildContext {
    const CTwTreeConfig& tree;
    std::unordered_map<int32_t, const CTwNode*> records;  // borrowed records, copied
    OwnedRecords* owned = nullptr;                        // or records taken over whole
    std::unordered_set<int32_t> built;  // every ID built once: a cycle or repeat ends there
};

int32_t CTwCfg::ReadNode(const ITwCfgNodeRecord* record, int bShort, CTwNode& node) const {
    if (record == nullptr) return kTwCfgErrNoRecordObject;
    const ITwCfgRecord& r = *record;
    CTwNodeCfg& cfg = node.Cfg;
    CTwNodeCfgFunction& fn = cfg.Function;
    CTwNodeCfgAction& action = cfg.Action;

    cfg.ID = r.GetNumber(P::ID);
    cfg.Name = r.GetText(P::Name);
    cfg.ScanFrequency.Mode = r.GetNumber(P::ScanMode);
    cfg.ScanFrequency.Interval = r.GetNumber(P::ScanInterval);
    cfg.ScanFrequency.ErrorThreshold = r.GetNumber(P::ErrorThreshold);
    cfg.ScanFrequency.Schedule.Text = r.GetText(P::ScanSchedule);
    cfg.OnHold = Flag(r, P::OnHold);
    cfg.ReverseResult = Flag(r, P::ReverseResult);
    cfg.GraphData = Flag(r, P::GraphData);
    fn.Type = r.GetNumber(P::Type);
    fn.Number1 = r.GetNumber(P::Number1);
    action.DependentIds = r.GetText(P::DependentIds);
    fn.Text5 = r.GetText(P::Text5);
    fn.Text7 = r.GetText(P::Text7);
    fn.Text8 = r.GetText(P::Text8);
    if (bShort) return 0;

    cfg.Notes = r.GetText(P::Notes);
    cfg.Notes.BarsToCrLf();
    cfg.Notes.Trim();
    fn.Number2 = Flag(r, P::Number2);
    fn.Text0 = r.GetText(P::Text0);
    fn.Number3 = Flag(r, P::Number3);
    fn.Number4 = Flag(r, P::Number4);
    fn.Text1 = r.GetText(P::Text1);
    fn.Text2 = r.GetText(P::Text2);
    fn.Text3 = r.GetText(P::Text3);
    fn.Text4 = r.GetText(P::Text4);
    fn.Text6 = r.GetText(P::Text6);
    fn.Text9 = r.GetText(P::Text9);
    fn.Text10 = r.GetText(P::Text10);
    fn.Text11 = r.GetText(P::Text11);
    fn.Text12 = r.GetText(P::Text12);
    fn.Text13 = r.GetText(P::Text13);
    fn.Text14 = r.GetText(P::Text14);
    action.Maintenance.Enabled = Flag(r, P::MaintenanceEnabled);
    action.Maintenance.Schedule.Text = r.GetText(P::MaintenanceSchedule);
    action.Uncertain.SetStoredValue(r.GetNumber(P::Uncertain));
    action.ReNotify.Enabled = Flag(r, P::ReNotifyEnabled);
    action.ReNotify.Minutes = r.GetNumber(P::ReNotifyMinutes);
    ReadActionFlags(r.GetText(P::ActionFlags), action);
    action.EmailOnFailure.Recipients = r.GetText(P::EmailOnFailure);
    action.EmailOnRecovery.Recipients = r.GetText(P::EmailOnRecovery);
    action.PopupOnFailure.Recipients = r.GetText(P::PopupOnFailure);
    action.PopupOnRecovery.Recipients = r.GetText(P::PopupOnRecovery);
    action.SmsOnFailure.Recipients = r.GetText(P::SmsOnFailure);
    action.SmsOnRecovery.Recipients = r.GetText(P::SmsOnRecovery);
    action.PagerOnFailure.Recipients = r.GetText(P::PagerOnFailure);
    action.PagerOnRecovery.Recipients = r.GetText(P::PagerOnRecovery);
    action.MessengerOnFailure.Recipients = r.GetText(P::MessengerOnFailure);
    action.MessengerOnRecovery.Recipients = r.GetText(P::MessengerOnRecovery);
    action.ReRun.Enabled = Flag(r, P::ReRunEnabled);
    action.ReRun.Minutes = r.GetNumber(P::ReRunMinutes);
    ReadRunFlags(r.GetText(P::RunFlags), action);
    action.RunOnFailure.Program = r.GetText(P::RunOnFailureProgram);
    action.RunOnFailure.Script = r.GetText(P::RunOnFailureScript);
    action.RunOnRecovery.Program = r.GetText(P::RunOnRecoveryProgram);
    action.RunOnRecovery.Script = r.GetText(P::RunOnRecoveryScript);
    cfg.Name.Trim();
    action.Restart.Services = r.GetText(P::RestartServices);
    action.Restart.Computer = r.GetText(P::RestartComputer);
    action.Restart.CredentialsServer = r.GetText(P::RestartCredentialsServer);
    return 0;
}

void CTwCfg::GiveFailedTree(CTwNode*& root) const {
    if (root != nullptr) return;  // the caller keeps the tree it has
    auto* node = new (std::nothrow) CTwNode();
    if (node == nullptr) return;
    node->Cfg.ID = 0;
    node->Cfg.Function.Type = 1;
    node->Cfg.Name = kTwCfgLoadFailedName;
    root = node;
}

int32_t CTwCfg::LoadTree(CTwNode*& root, int32_t rootId, int bUpdateParents) {
    ITwCfgStore* store = m_store.get();
    if (store == nullptr) {
        GiveFailedTree(root);
        return kTwCfgErrNotOpened;
    }
    store->Open();
    int32_t code = store->GetLastError();
    if (code == 0) {
        code = LoadAllNodes(root, rootId, bUpdateParents);
    } else {
        GiveFailedTree(root);
    }
    store->Close();
    return code;
}

int32_t CTwCfg::LoadTree(TwTreePtr& root, int32_t rootId, int bUpdateParents) {
    CTwNode* link = root.get();
    const int32_t code = LoadTree(link, rootId, bUpdateParents);
    // A new tree at the link: the load freed the one it replaced.
    if (link != root.get()) {
        static_cast<void>(root.release());
        root.reset(link);
    }
    return code;
}

int32_t CTwCfg::LoadAllNodes(CTwNode*& root, int32_t rootId, int bUpdateParents) {
    ITwCfgStore* store = m_store.get();
    if (store == nullptr) {
        GiveFailedTree(root);
        return kTwCfgErrNotOpened;
    }
    const bool shortForm = m_engine == 0;
    // The records are read straight into the nodes that the tree then takes over: a copy
    // per record would double the peak memory of a large tree.
    OwnedRecords records;
    int count = 0;

    // ---- Every node record --------------------------------------------------------------
    Trace(1, "Load all nodes: starting...\n");
    TwCfgRecordPtr record;
    int32_t code = store->FindFirstNode("", shortForm, record);
    while (code == 0) {
        std::unique_ptr<CTwNode> node(new (std::nothrow) CTwNode());
        if (!node) {
            code = kErrOutOfMemory;
            break;
        }
        code = ReadNode(record.get(), shortForm ? 1 : 0, *node);
        if (code != 0) break;
        ++count;
        // The first record of an ID counts, as a search of the loaded list would find it.
        const int32_t id = node->Cfg.ID;
        records.try_emplace(id, std::move(node));
        record.reset();
        code = store->FindNextNode(record);
    }
    record.reset();
    // Only the end of the records ends the load normally: any other code means records were
    // left unread, and a tree without them would silently stop monitoring their checks.
    if (code == kTwCfgErrNodesEnd) code = 0;
    if (code != 0) {
        Trace(1, "Load all nodes: failed with code %d after %d nodes.\n", code, count);
    } else {
        Trace(1, "Load all nodes: finished.\n");
    }

    // ---- The tree text ------------------------------------------------------------------
    TwTreePtr tree;
    if (code == 0) {
        std::string text;
        code = store->GetTree(text);
        if (code == 0) {
            CKvcString trimmed(text);
            trimmed.Trim();
            if (trimmed.IsEmpty()) trimmed = "1,0";
            CTwTreeConfig config;
            config.Parse(trimmed);
            Trace(1, "Tree: rebuilding...\n");
            BuildContext context{config, {}, &records, {}};
            CTwNode* built = nullptr;
            BuildLevel(context, built, rootId, 0);
            tree.reset(built);
            Trace(1, "Tree: rebuilt.\n");
            if (bUpdateParents) {
                Trace(1, "Parents: updating...\n");
                code = store->UpdateParents();
                Trace(1, "Parents: updated.\n");
            }
        }
    }

    if (code != 0) {
        tree.reset();
        GiveFailedTree(root);
        return code;
    }
    FreeTree(root, 0);
    root = tree.release();
    return 0;
}

int32_t CTwCfg::BuildTree(const CTwTreeConfig& tree, CKvcList& nodes, CTwNode*& link, int32_t id,
                          int depth) const {
    BuildContext context{tree, {}, nullptr, {}};
    context.records.reserve(static_cast<size_t>(nodes.GetCount()));
    for (CKvcBase* item = nodes.GetFirst(); item != nullptr; item = nodes.GetNext()) {
        const auto* node = dynamic_cast<const CTwNode*>(item);
        if (node != nullptr) context.records.emplace(node->Cfg.ID, node);
    }
    return BuildLevel(context, link, id, depth);
}

int32_t CTwCfg::BuildLevel(BuildContext& context, CTwNode*& link, int32_t id, int depth) const {
    Assert(depth < 21, kSource, 2692);
    // Nothing below level 20, and no ID twice: a tree text that leads back to a node on its
    // own path would otherwise recurse without end.
    if (depth > kTwCfgMaxDepth) return 0;
    if (!context.built.insert(id).second) {
        Trace(1, "Tree: node %d is named more than once; built once only.\n", id);
        return 0;
    }

    CTwNode* node = nullptr;
    const CTwNode* source = nullptr;
    if (context.owned != nullptr) {
        const auto found = context.owned->find(id);
        if (found != context.owned->end()) node = found->second.release();
    } else {
        const auto found = context.records.find(id);
        if (found != context.records.end()) source = found->second;
    }
    const bool known = node != nullptr || source != nullptr;
    if (node == nullptr) node = new (std::nothrow) CTwNode();
    if (node == nullptr) return 0;
    if (link != nullptr) FreeTree(link, depth);
    link = node;
    if (source != nullptr) node->Cfg.CopyFrom(source->Cfg);
    node->Detach();
    if (!known) {
        node->Cfg.ID = id;
        node->Cfg.Function.Type = 0;
        node->Cfg.Name.Format("<Check [%ld] does not exist in the configuration database>",
                              static_cast<long>(id));
    }

    const CKvcString* list = context.tree.FindList(id);
    if (list == nullptr) return 0;
    std::vector<int32_t> entries;
    TwParseTreeList(*list, entries);
    if (entries.empty()) return 0;

    if (entries[0] != 0 && entries[0] != id) {
        BuildLevel(context, node->Cfg.Child.Node, entries[0], depth + 1);
    }
    CTwNode* last = node;
    for (size_t i = 1; i < entries.size(); ++i) {
        const int32_t next = entries[i];
        if (next == 0 || next == id) break;
        if (context.built.count(next) != 0) {
            Trace(1, "Tree: node %d is named more than once; built once only.\n", next);
            continue;
        }
        // A later sibling's own followers give way to the next entry of this list: free
        // them before the link is taken.
        if (last->Cfg.Next.Node != nullptr) FreeTree(last->Cfg.Next.Node, depth + 1);
        BuildLevel(context, last->Cfg.Next.Node, next, depth + 1);
        if (last->Cfg.Next.Node != nullptr) last = last->Cfg.Next.Node;
    }
    return 0;
}

void CTwCfg::CopyResults(CTwNode* newTree, CTwNode* oldTree, int depth) const {
    if (newTree == nullptr || oldTree == nullptr) return;
    std::unordered_map<int32_t, CTwNode*> old;
    IndexTree(oldTree, old);
    // The root of a reloaded tree keeps its fresh state.
    CTwNode* start = depth == 0 ? newTree->Cfg.Child.Node : newTree;
    if (start != nullptr) CopyChainResults(start, old, depth);
}

int32_t CTwCfg::PurgeOrphanNodes() {
    ITwCfgStore* store = m_store.get();
    if (store == nullptr) return kTwCfgErrNotOpened;
    int32_t code = store->Open();
    if (code != 0) {
        store->Close();
        return code;
    }

    std::string tree;
    code = store->GetTree(tree);
    if (code == 0) {
        // A tree text that names no node but the root (empty, or damaged) would make every
        // record an orphan.
        CTwTreeConfig config;
        config.Parse(tree.c_str());
        bool namesOthers = false;
        std::vector<int32_t> entries;
        for (CKvcBase* item = config.GetFirst(); item != nullptr && !namesOthers;
             item = config.GetNext()) {
            const auto* treeItem = static_cast<const CTwTreeConfigItem*>(item);
            if (treeItem->ID != kTwCfgRootId) namesOthers = true;
            TwParseTreeList(treeItem->List, entries);
            for (int32_t entry : entries) {
                if (entry != 0 && entry != kTwCfgRootId) namesOthers = true;
            }
        }
        if (!namesOthers) {
            Trace(1, "Purge orphan nodes: skipped, the tree names no node but the root.\n");
            store->Close();
            return 0;
        }

        const time_t now = m_clock != nullptr ? m_clock->Now() : tw::platform::SystemClock().Now();
        CKvcString filter;
        filter.Format("%s >= %d AND %s < %ld", "ID", kOrphanMinId, "sysCreated",
                      static_cast<long>(now - kOrphanMinAgeSeconds));
        std::vector<int32_t> orphans;
        std::unordered_set<int32_t> seen;
        TwCfgRecordPtr record;
        code = store->FindFirstNode(filter.c_str(), false, record);
        while (code == 0 && record != nullptr) {
            const int32_t id = record->GetNumber(P::ID);
            const std::string digits = std::to_string(id);
            // A plain substring search: an ID whose digits stand inside another number of
            // the tree text is kept, which errs on the side of keeping a record.
            if (tree.find(digits) == std::string::npos && seen.insert(id).second) {
                orphans.push_back(id);
            }
            record.reset();
            code = store->FindNextNode(record);
        }
        for (int32_t id : orphans) {
            code = store->DeleteNode(id);
            Trace(1, "Purge orphan nodes: deleted node %d (code %d).\n", id, code);
        }
    }
    store->Close();
    return code;
}
