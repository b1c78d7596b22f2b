#include "config/TwCfg.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

#include "config/TwIPC.h"
#include "config/TwNames.h"
#include "config/TwNode.h"
#include "config/TwSettings.h"
#include "foundation/KvcRegistry.h"

namespace {

constexpr const char* kSource = "TwCfg";
constexpr const char* kTraceKey = "Software\\Korvane\\Tarrowind\\Server\\Trace";
constexpr const char* kTraceValue = "Configuration";
constexpr int kWow64 = 1;

// The process-wide default factory; guarded by its mutex because objects of several threads
// open at once.
std::mutex g_factoryMutex;
CTwCfg::StoreFactory g_defaultFactory;  // guarded by g_factoryMutex; empty: the SQLite store

CTwCfg::StoreFactory DefaultFactory() {
    std::lock_guard<std::mutex> guard(g_factoryMutex);
    return g_defaultFactory;
}

// Reads a value of the product key, trims it and writes it back.
CKvcString ReadTrimmed(const char* name, bool writeBack) {
    CKvcString value;
    KvcRegReadString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, name, "", value, kWow64);
    value.Trim();
    if (writeBack) KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, name, value, kWow64);
    return value;
}

// The leading decimal value of a version text; 0 when there is none or it is negative.
int32_t VersionValue(const CKvcString& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    if (end == start || value <= 0) return 0;
    if (errno == ERANGE || value > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(value);
}

// Walks of CollectChecks: the IDs already in the list, so that the duplicate test costs
// nothing for the common case of a tree whose IDs are unique.
void Collect(CTwNode* node, int bRecursive, CKvcList& list, int depth,
             std::unordered_set<int32_t>* ids) {
    CKvcBase::Assert(depth < 21, kSource, 2350);
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        if (node->Cfg.Function.Type > 1) {
            // Two items are equal only with the same ID: an ID not seen yet cannot be a
            // duplicate, so the list's own walk over every item is needed only for repeats.
            if (ids != nullptr && ids->insert(node->Cfg.ID).second) {
                list.Add(node, 1);
            } else {
                list.Add(node, 0);
            }
        }
        if (bRecursive && node->Cfg.Child.Node != nullptr) {
            Collect(node->Cfg.Child.Node, bRecursive, list, depth + 1, ids);
        }
    }
}

}  // namespace

// ---- CTwMetaSettings -------------------------------------------------------------------------

CTwMetaSettings::CTwMetaSettings() : CKvcBase("TwMetaSettings") {}

void CTwMetaSettings::Reset() {
    Version = "";
    Product = "";
    Revision = 0;
    Comment = "";
}

void CTwMetaSettings::ReadFrom(const ITwCfgRecord& record) {
    Version = record.GetText(2);
    Product = record.GetText(3);
    Revision = record.GetNumber(4);
    Comment = record.GetText(5);
}

// ---- CTwCfg: life cycle ----------------------------------------------------------------------

CTwCfg::CTwCfg(const char* traceName) : CKvcBase(traceName) {}

CTwCfg::~CTwCfg() { Close(); }

void CTwCfg::SetStoreFactory(StoreFactory factory) { m_storeFactory = std::move(factory); }

void CTwCfg::SetDefaultStoreFactory(StoreFactory factory) {
    std::lock_guard<std::mutex> guard(g_factoryMutex);
    g_defaultFactory = std::move(factory);
}

void CTwCfg::SetClock(const tw::platform::Clock* clock) { m_clock = clock; }

int32_t CTwCfg::CreateStore() {
    StoreFactory factory = m_storeFactory ? m_storeFactory : DefaultFactory();
    const std::string path = m_configOdbc.str();
    m_store = factory ? factory(path) : TwCreateCfgStore(path.c_str());
    if (!m_store) return kTwCfgErrStoreNotCreatable;
    // The database must open: a missing or unreadable file is a store that cannot be used.
    m_store->Open();
    const int32_t code = m_store->GetLastError();
    m_store->Close();
    if (code != 0) {
        Trace(1, "Configuration: the database \"%s\" cannot be opened (code %d).\n", path.c_str(),
              code);
        return kTwCfgErrStoreNotCreatable;
    }
    return 0;
}

void CTwCfg::ReleaseStore() {
    if (m_store) {
        m_store->Close();
        m_store.reset();
    }
}

int32_t CTwCfg::Open(int bCheck, int bEngine) {
    Close();

    // 1. The root folder must be set; an empty one would make "/" the root.
    if (bCheck) KvcRegEnsureKey(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kWow64);
    CKvcString root = ReadTrimmed(kTwCfgValueEngineRoot, bCheck != 0);
    if (root.IsEmpty()) return kTwCfgErrRootNotSet;

    // 2. Names and folders.
    m_engine = bEngine ? 1 : 0;
    m_engineName = ReadTrimmed(kTwCfgValueEngine, true);
    root.EnsureTrailing('/');
    KvcRegWriteString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueEngineRoot, root, kWow64);
    m_rootFolder = root;
    m_configFolder = root;
    m_configFolder.Append("Configuration");
    TwGetConfigDbOdbcString(root, m_configOdbc);
    m_tempFolder = root;
    m_tempFolder.Append("Sys/tmp");

    // 3. The Manager files.
    m_ipc.reset(new (std::nothrow) CTwIPC(root, GetName()));
    if (m_ipc && bEngine) m_ipc->ClearMonitorNowRequests();

    // 4. The store.
    int32_t code = CreateStore();

    // 5. The database must be of this build's version.
    if (code == 0 && bCheck) {
        CTwMetaSettings meta;
        if (GetMetaSettings(meta) != 0) {
            code = kTwCfgErrMetaNotReadable;
        } else {
            const int32_t version = GetDatabaseVersion();
            if (version == 0) {
                code = kTwCfgErrNoVersion;
            } else if (version < kTwCfgAcceptedDatabaseVersion) {
                code = kTwCfgErrOlderDatabase;
            } else if (version > kTwCfgAcceptedDatabaseVersion) {
                code = kTwCfgErrNewerDatabase;
            }
        }
        if (code == 0) ApplyWebVirtualFolder();
    }

    // 6. Tracing.
    if (code == 0) ReadTraceFileFromRegistry(HKEY_LOCAL_MACHINE, kTraceKey, kTraceValue);

    // 7. A failed open leaves neither store nor IPC object.
    if (code != 0) {
        ReleaseStore();
        m_ipc.reset();
    }
    return code;
}

void CTwCfg::Close() {
    ReleaseStore();
    m_ipc.reset();
}

// ---- Meta record -----------------------------------------------------------------------------

int32_t CTwCfg::GetMetaSettings(CTwMetaSettings& meta) {
    if (!m_store) return kTwCfgErrNotOpened;
    m_store->Open();
    int32_t code = m_store->GetLastError();
    if (code == 0) {
        TwCfgRecordPtr record;
        code = m_store->GetMetaSettings(record);
        if (code == 0 && !record) code = kTwCfgErrNoRecordObject;
        if (code == 0) meta.ReadFrom(*record);
    }
    m_store->Close();
    return code;
}

int32_t CTwCfg::GetDatabaseVersion() {
    CTwMetaSettings meta;
    if (GetMetaSettings(meta) != 0) return 0;
    CKvcString text = meta.Version;
    text.Trim();
    return VersionValue(text);
}

// ---- Walkers ---------------------------------------------------------------------------------

CTwNode* CTwCfg::CloneNode(const CTwNode& node) const { return new (std::nothrow) CTwNode(node); }

CTwNode* CTwCfg::FindNode(CTwNode* start, int32_t id, int depth) const {
    Assert(depth < 21, kSource, 2392);
    for (CTwNode* node = start; node != nullptr; node = node->Cfg.Next.Node) {
        if (node->Cfg.ID == id) return node;
        if (node->Cfg.Child.Node == nullptr) continue;
        if (CTwNode* found = FindNode(node->Cfg.Child.Node, id, depth + 1)) return found;
    }
    return nullptr;
}

int CTwCfg::CountFolders(const CTwNode* folder, int depth) const {
    Assert(depth < 21, kSource, 2082);
    const CTwNode* node = folder;
    if (depth == 0) {
        if (node == nullptr || node->Cfg.Function.Type != 1) return 0;
        node = node->Cfg.Child.Node;
    }
    int count = 0;
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        if (node->Cfg.Function.Type == 1) ++count;
        if (node->Cfg.Child.Node != nullptr) count += CountFolders(node->Cfg.Child.Node, depth + 1);
    }
    return count;
}

int CTwCfg::CountChecks(const CTwNode* folder, int depth) const {
    Assert(depth < 21, kSource, 2121);
    const CTwNode* node = folder;
    if (depth == 0) {
        if (node == nullptr || node->Cfg.Function.Type != 1) return 0;
        node = node->Cfg.Child.Node;
    }
    int count = 0;
    for (; node != nullptr; node = node->Cfg.Next.Node) {
        if (node->Cfg.Function.Type > 1) ++count;
        if (node->Cfg.Child.Node != nullptr) count += CountChecks(node->Cfg.Child.Node, depth + 1);
    }
    return count;
}

void CTwCfg::CollectChecks(CTwNode* node, int bRecursive, CKvcList& list, int depth) const {
    if (depth != 0) {
        Collect(node, bRecursive, list, depth, nullptr);
        return;
    }
    list.RemoveAll();
    if (node == nullptr) return;
    std::unordered_set<int32_t> ids;
    Collect(node->Cfg.Child.Node, bRecursive, list, 0, &ids);
}

void CTwCfg::FreeTree(CTwNode*& link, int depth) const {
    CTwNode* node = link;
    link = nullptr;
    TwFreeTree(node, depth);
}

// ---- Web views -------------------------------------------------------------------------------

void CTwCfg::ApplyWebVirtualFolder() {
    CKvcString folder;
    KvcRegReadString(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueWebVirtualDir, "", folder,
                     kWow64);
    if (folder.IsEmpty()) return;
    // The value moves once into the web-view settings; it is deleted only when they were
    // saved, so that a failed save is tried again at the next open.
    CTwWebViewSettings views("TwWebViewSettings");
    int32_t code = GetXmlViews(views);
    if (code == 0) {
        views.VirtualFolder = folder;
        code = SaveXmlViews(views);
    }
    if (code == 0) {
        KvcRegDeleteValue(HKEY_LOCAL_MACHINE, kTwCfgProductKey, kTwCfgValueWebVirtualDir, kWow64);
    } else {
        Trace(1, "Configuration: the web virtual folder was not saved (code %d).\n", code);
    }
}
