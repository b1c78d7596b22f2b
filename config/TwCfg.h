// CTwCfg: a thread's door to the configuration. Open finds the root folder in the registry,
// creates the thread's own store object and the CTwIPC object of the Manager files; the
// readers of the tree and of the settings records each bracket their store calls with the
// store's Open and Close. One object per thread: no locking, and the store is used only by
// the thread that opened it. The tree walkers work on trees the caller owns; FreeTree deletes
// every node of a tree, the root included.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/TwCfgStore.h"
#include "config/TwTree.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcList.h"
#include "foundation/KvcString.h"
#include "platform/clock/Clock.h"

class CTwIPC;
class CTwNode;
class CTwTreeConfig;

// Codes of Open.
inline constexpr int32_t kTwCfgErrRootNotSet = 25200;
inline constexpr int32_t kTwCfgErrMetaNotReadable = 25201;
inline constexpr int32_t kTwCfgErrNoVersion = 25205;
inline constexpr int32_t kTwCfgErrNewerDatabase = 25206;
inline constexpr int32_t kTwCfgErrOlderDatabase = 25207;
inline constexpr int32_t kTwCfgErrStoreNotCreatable = 25209;

// The database version this build accepts, as a number.
inline constexpr int32_t kTwCfgAcceptedDatabaseVersion = 730;

// Deepest level of the tree (the root is level 0): walkers assert below 21, and the tree
// builder builds nothing deeper.
inline constexpr int kTwCfgMaxDepth = 20;

// The product key under HKEY_LOCAL_MACHINE and its values.
inline constexpr const char* kTwCfgProductKey = "Software\\Korvane\\Tarrowind";
inline constexpr const char* kTwCfgValueEngine = "Engine0";
inline constexpr const char* kTwCfgValueEngineRoot = "Engine0Root";
inline constexpr const char* kTwCfgValueWebVirtualDir = "ishieldvdir";

// The node a failed load leaves in place of the tree.
inline constexpr const char* kTwCfgLoadFailedName = "Load failed. Restart the application";

// The database's meta record: only the version text is used.
class CTwMetaSettings : public CKvcBase {
public:
    CTwMetaSettings();

    void Reset();
    // Reads the record's properties 2 to 5 (1 is not read).
    void ReadFrom(const ITwCfgRecord& record);

    CKvcString Version;    // decimal text; empty until read
    CKvcString Product;    // read, not used
    int32_t Revision = 0;  // read, not used
    CKvcString Comment;    // read, not used
};

class CTwCfg : public CKvcBase {
public:
    // Creates the store object for the database file at dbPath; null when it cannot.
    using StoreFactory = std::function<std::unique_ptr<ITwCfgStore>(const std::string& dbPath)>;

    explicit CTwCfg(const char* traceName = nullptr);
    CTwCfg(const CTwCfg&) = delete;
    CTwCfg& operator=(const CTwCfg&) = delete;
    ~CTwCfg() override;

    // The factory used by Open for this object (default: the SQLite store). Tests set it
    // before Open.
    void SetStoreFactory(StoreFactory factory);
    // The factory of every object without one of its own; an empty function restores the
    // SQLite store. For tests of code that opens its own configuration; set it before such
    // objects open, from one thread.
    static void SetDefaultStoreFactory(StoreFactory factory);
    // The clock whose wall time dates the orphan purge (default: the system clock); borrowed.
    void SetClock(const tw::platform::Clock* clock);

    // 0, or kTwCfgErrRootNotSet, kTwCfgErrMetaNotReadable, kTwCfgErrNoVersion,
    // kTwCfgErrNewerDatabase, kTwCfgErrOlderDatabase, kTwCfgErrStoreNotCreatable. A failed
    // Open leaves no store and no IPC object.
    int32_t Open(int bCheck, int bEngine);
    // Closes and releases the store, deletes the IPC object. Safe to call twice.
    void Close();

    // The root folder, ending with "/".
    void GetRootFolder(CKvcString& out) const { out = m_rootFolder; }
    const CKvcString& GetEngineName() const { return m_engineName; }
    const CKvcString& GetConfigFolder() const { return m_configFolder; }
    const CKvcString& GetConfigOdbcString() const { return m_configOdbc; }
    const CKvcString& GetTempFolder() const { return m_tempFolder; }
    int IsEngine() const { return m_engine; }

    // The store of an opened object (null before Open and after Close), for the readers.
    ITwCfgStore* GetStore() const { return m_store.get(); }
    CTwIPC* GetIPC() const { return m_ipc.get(); }

    int32_t GetMetaSettings(CTwMetaSettings& meta);
    // The decimal value of the version text; 0 when unreadable or negative.
    int32_t GetDatabaseVersion();

    // ---- Walkers over a loaded tree; depth 0 at the top --------------------------------------

    // A new heap copy, owned by the caller; null when memory runs out.
    CTwNode* CloneNode(const CTwNode& node) const;
    // Depth first over the start node, its subtree and its following siblings.
    CTwNode* FindNode(CTwNode* start, int32_t id, int depth) const;
    int CountFolders(const CTwNode* folder, int depth) const;
    int CountChecks(const CTwNode* folder, int depth) const;
    // Adds every check below the node to a non-owning list (at depth 0 the list is emptied).
    void CollectChecks(CTwNode* node, int bRecursive, CKvcList& list, int depth) const;
    // Deletes every node of the chain at the link with its subtrees; the link ends null.
    void FreeTree(CTwNode*& link, int depth) const;

    // ---- Tree loading (TwCfgTree.cpp) --------------------------------------------------------

    // Fills the node from a node record; 25001 when there is no record (node untouched).
    int32_t ReadNode(const ITwCfgNodeRecord* record, int bShort, CTwNode& node) const;
    // Loads every node record and the tree text and builds the tree of rootId. On success
    // the link receives the new tree (a tree it held is freed). On failure a link that held
    // a tree keeps it, and a null link receives the one-node "Load failed" tree.
    int32_t LoadTree(CTwNode*& root, int32_t rootId, int bUpdateParents);
    // The same into an owner of the tree.
    int32_t LoadTree(TwTreePtr& root, int32_t rootId, int bUpdateParents);
    // LoadTree without the store's Open and Close.
    int32_t LoadAllNodes(CTwNode*& root, int32_t rootId, int bUpdateParents);
    // Builds the node id and what the tree text arranges below and after it into the link
    // (a tree it held is freed). Nodes are taken from the loaded list (copies of their
    // configuration); a node named twice or below level 20 is not built. Always 0.
    int32_t BuildTree(const CTwTreeConfig& tree, CKvcList& nodes, CTwNode*& link, int32_t id,
                      int depth) const;
    // Copies the result and run-time parts of each node of the new tree (the root excepted)
    // from the old node with the same ID.
    void CopyResults(CTwNode* newTree, CTwNode* oldTree, int depth) const;
    // Deletes the node records with an ID of at least 10000, created more than an hour ago,
    // that the tree text does not name.
    int32_t PurgeOrphanNodes();

    // ---- Global settings records: TwCfgSettings.cpp ------------------------------------------
    // Classes in config/TwSettings.h. Each reader brackets its store calls with the store's
    // Open and Close and gives the first non-zero code (0 on success); a record getter that
    // gives no record makes 25001, and a failed read leaves the settings as they were.
    // Write back only what a read that gave 0 filled.
    // The record, then (when read) the groups of type 1, 2, 3, 4 or 6, whose code is not given.
    int32_t GetSmtpSettings(class CTwSmtpSettings& settings);
    int32_t GetNetPopupSettings(class CTwNetPopupSettings& settings);
    int32_t GetSmsSettings(class CTwSmsSettings& settings);
    int32_t GetPagerSettings(class CTwPagerSettings& settings);
    int32_t GetMsnSettings(class CTwMsnSettings& settings);
    // The template of the object's NotificationType.
    int32_t GetMessageTemplate(class CTwMessageTemplateSettings& messageTemplate);
    // An empty database connection becomes the Jet text of "<TARROWROOT>Logs\Log.mdb";
    // "<TARROWROOT>" becomes the root folder.
    int32_t GetLogSettings(class CTwLogSettings& settings);
    // "<TARROWROOT>" becomes the root folder in the connection and the three further texts.
    int32_t GetReportSettings(class CTwReportSettings& settings);
    // Cleared first, then read.
    int32_t GetSnmpTrapsSettings(class CTwSnmpTrapSettings& settings);
    int32_t GetDateTimeSettings(class CTwDateTimeSettings& settings);
    int32_t GetMaintenanceSettings(class CTwCfgScheduleList& schedules);
    int32_t GetAutoBackupSettings(class CTwAutoBackupSettings& settings);
    // The seven advanced texts, each key with its default.
    int32_t GetAdvancedSettings(class CTwAdvancedSettings& settings);
    // Stores the seven texts, then stamps the global settings as changed.
    int32_t SaveAdvancedSettings(const class CTwAdvancedSettings& settings);
    // The web interface fields of the advanced settings and the 128 views; stops at the
    // first view that cannot be read.
    int32_t GetXmlViews(class CTwWebViewSettings& settings);
    // The 128 views, then the web interface fields into the advanced settings, then the
    // stamp. Nothing is written when the advanced settings cannot be read first.
    int32_t SaveXmlViews(const class CTwWebViewSettings& settings);
    // ---- End of global settings records ------------------------------------------------------

    // ---- Credentials and distribution groups: TwCfgGroups.cpp --------------------------------
    // Classes in config/TwCredentials.h.
    // The server credentials in their own bracket; the list is filled only when the store
    // gave 0, and keeps what it held otherwise.
    int32_t GetServerCredentials(class CTwCfgServerCredentials& credentials);
    // Empties the list and loads the groups of one TwNotificationType, the first of a repeated
    // ID only. No bracket of its own: the settings readers call it inside theirs. 0 after the
    // last record; otherwise the failing code (25001 for a missing record), with the groups
    // read before it kept.
    int32_t LoadDistributionGroups(int32_t notificationType, class CTwDistributionGroups& groups);
    // ---- End of credentials and distribution groups ------------------------------------------

private:
    int32_t CreateStore();
    void ReleaseStore();
    // The one-time move of the web views' virtual folder from the registry value
    // "ishieldvdir" into the web-view settings.
    void ApplyWebVirtualFolder();
    // A failed load: a null link receives the one-node "Load failed" tree.
    void GiveFailedTree(CTwNode*& root) const;
    struct BuildContext;  // the loaded nodes by ID and the IDs already built
    int32_t BuildLevel(BuildContext& context, CTwNode*& link, int32_t id, int depth) const;

    int m_engine = 0;
    CKvcString m_engineName;
    CKvcString m_rootFolder;
    CKvcString m_configFolder;
    CKvcString m_configOdbc;
    CKvcString m_tempFolder;
    StoreFactory m_storeFactory;
    std::unique_ptr<ITwCfgStore> m_store;          // null until Open succeeds
    std::unique_ptr<CTwIPC> m_ipc;                 // created by Open, deleted by Close
    const tw::platform::Clock* m_clock = nullptr;  // null: the system clock
};
