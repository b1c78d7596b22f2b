// CTwCfgStoreSqlite: the configuration store on one SQLite database file, with one
// connection per object, plus the administration calls that twcfg and tests use (create a
// database, write, list and delete any record kind). The tree text, the filter parser and the
// records are free functions and a value class here, so that tests reach them directly. An
// object belongs to the thread that created it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/TwCfgSchema.h"
#include "config/TwCfgStore.h"

struct sqlite3;
struct sqlite3_stmt;

// A record of one kind: a value per column of its table, in property order.
class CTwCfgRecord final : public ITwCfgRecord {
public:
    explicit CTwCfgRecord(const TwCfgTable& table);

    const TwCfgTable& Table() const { return *m_table; }
    // Every column set to its default for a row with that key (TwCfgDefaultValue).
    void SetDefaults(int32_t key);

    int PropertyCount() const override;
    int32_t GetNumber(int prop) const override;
    int64_t GetNumber64(int prop) const override;
    std::string GetText(int prop) const override;
    bool SetNumber(int prop, int64_t value) override;
    bool SetText(int prop, std::string_view value) override;

private:
    friend class CTwCfgStoreSqlite;  // fills the cells of the rows it reads
    struct Cell {
        int64_t number = 0;
        std::string text;
    };
    const TwCfgColumn* Column(int prop) const;

    const TwCfgTable* m_table;  // static, never null
    std::vector<Cell> m_cells;  // [prop - 1]
};

// ---- Filters --------------------------------------------------------------------------------

enum class TwCfgFilterOp { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

struct TwCfgFilterTerm {
    const TwCfgColumn* column;  // of the table the filter was parsed for
    TwCfgFilterOp op;
    int64_t value;
};

// Parses "" (no terms) or "<column> <op> <integer>" terms joined by AND (any letter case),
// columns being numeric columns of the table (letter case ignored), op one of = == <> != < <=
// > >=, the integer decimal with an optional sign and within 64 bits. False for anything else;
// terms is then empty.
bool TwParseCfgFilter(const TwCfgTable& table, std::string_view filter,
                      std::vector<TwCfgFilterTerm>& terms);

// ---- Tree text ------------------------------------------------------------------------------

struct TwTreeLink {
    int32_t id;
    int32_t parent;    // ignored for the root
    int32_t position;  // order among siblings, ties by ID
};

struct TwTreeProblems {
    std::vector<int32_t> cycles;   // nodes on a cycle of parents
    std::vector<int32_t> orphans;  // other nodes the root does not reach
    std::vector<int32_t> tooDeep;  // nodes below level kTwCfgMaxTreeLevel
};

// The canonical tree text of the nodes reachable from the root (ID 1, present or not): in
// depth-first order an item "ID=<first child or 0>[,<later siblings>...],0" for the root, for
// each node with children, and for each level's first node that has later siblings. Gives 0,
// or kTwCfgErrInvalidTree (and no text) when a node is on a cycle or below level 20. Nodes
// the root does not reach are left out (and listed in problems).
int32_t TwBuildTreeText(std::span<const TwTreeLink> links, std::string& text,
                        TwTreeProblems* problems = nullptr);

// ---- The store ------------------------------------------------------------------------------

class CTwCfgStoreSqlite final : public ITwCfgStore {
public:
    // How long a statement waits for another connection's lock before it fails.
    static constexpr int kBusyTimeoutMs = 10000;

    explicit CTwCfgStoreSqlite(std::string dbPath);
    ~CTwCfgStoreSqlite() override;
    CTwCfgStoreSqlite(const CTwCfgStoreSqlite&) = delete;
    CTwCfgStoreSqlite& operator=(const CTwCfgStoreSqlite&) = delete;

    // Creates a new database file (mode 0640; its folder must exist) and its secrets companion
    // (mode 0600, config/TwCfgStoreSecrets.h) with every table, the meta record (version
    // "730"), the root folder node (ID 1, named rootName) and the default row of every
    // settings kind. Fails with 25006 when the file exists already.
    static int32_t CreateDatabase(const std::string& dbPath, std::string_view rootName);

    const std::string& Path() const { return m_path; }
    // After the first call that connected: true when the secrets companion is joined, so that
    // records carry their secrets; false when it cannot be opened (a desktop user), so that
    // records carry the public forms and a write of a secret fails with the kind's update code.
    bool SecretsJoined() const { return m_secretsJoined; }

    // ITwCfgStore
    int32_t GetLastError() const override { return m_lastError; }
    int32_t Open() override;
    int32_t Close() override;
    int32_t GetMetaSettings(TwCfgRecordPtr& record) override;
    int32_t GetTree(std::string& text) override;
    int32_t UpdateParents() override;
    int32_t FindFirstNode(std::string_view filter, bool light, TwCfgRecordPtr& record) override;
    int32_t FindNextNode(TwCfgRecordPtr& record) override;
    int32_t DeleteNode(int32_t id) override;
    int32_t GetServerCredentials(std::string& text) override;
    int32_t FindFirstDistributionGroup(std::string_view filter, TwCfgRecordPtr& record) override;
    int32_t FindNextDistributionGroup(TwCfgRecordPtr& record) override;
    int32_t GetMessageTemplate(int32_t notificationType, TwCfgRecordPtr& record) override;
    int32_t GetSmtpSettings(int32_t primary, TwCfgRecordPtr& record) override;
    int32_t GetNetPopupSettings(int32_t& enabled) override;
    int32_t GetSmsSettings(TwCfgRecordPtr& record) override;
    int32_t GetPagerSettings(TwCfgRecordPtr& record) override;
    int32_t GetMsnSettings(TwCfgRecordPtr& record) override;
    int32_t GetLogSettings(TwCfgRecordPtr& record) override;
    int32_t GetReportSettings(TwCfgRecordPtr& record) override;
    int32_t GetSnmpTrapsSettings(TwCfgRecordPtr& record) override;
    int32_t GetMaintenanceSettings(std::string& text) override;
    int32_t GetDateTimeSettings(std::string& text) override;
    int32_t GetAutoBackupSettings(std::string& text) override;
    int32_t GetAdvancedSettings(int32_t index, std::string& text) override;
    int32_t SetAdvancedSettings(int32_t index, std::string_view text) override;
    int32_t GetXmlView(int32_t index, TwCfgRecordPtr& record) override;
    int32_t SetXmlView(const ITwCfgRecord& record) override;

    // ---- Administration (each call also sets GetLastError) ----
    // Open for a group of writes: takes the write lock at once, so the group cannot fail
    // half-way on another writer. Closed by Close.
    int32_t OpenForUpdate();
    // The outermost Close then rolls the transaction back instead of committing it.
    void CancelChanges();

    // A new record of the kind with the defaults of a row with that key.
    static std::unique_ptr<CTwCfgRecord> NewRecord(TwCfgKind kind, int32_t key);
    // Inserts the record or replaces the row with the same key (property 1); every property
    // of the kind is written, read through the record interface.
    int32_t PutRecord(TwCfgKind kind, const ITwCfgRecord& record);
    // The row whose key is key (decimal for numeric keys); the kind's missing code when none.
    int32_t GetRecord(TwCfgKind kind, std::string_view key, TwCfgRecordPtr& record);
    int32_t DeleteRecord(TwCfgKind kind, std::string_view key);
    // Every row of the kind is removed.
    int32_t DeleteAllRecords(TwCfgKind kind);
    // Every row of the kind in key order (server credentials in the order they were added);
    // visit returns false to stop. A failed query gives the kind's query code.
    int32_t ForEachRecord(TwCfgKind kind, const std::function<bool(const ITwCfgRecord&)>& visit);
    // The IDs, parents and positions of every node.
    int32_t GetTreeLinks(std::vector<TwTreeLink>& links);
    // An ID for a new node: above every ID in use, and at least 10000.
    int32_t NewNodeId(int32_t& id);

    // The kernel's credentials cache in the secrets companion of the database at dbPath: each
    // (server, value) replaces the value of that server (letter case ignored), other servers
    // keep theirs. 0, or 25037 when the companion cannot be joined or written.
    static int32_t PutCredentialsCache(
        const std::string& dbPath, const std::vector<std::pair<std::string, std::string>>& values);
    // The cached value of the server; 25036 when none, 25035 when the cache cannot be read.
    static int32_t GetCredentialsCache(const std::string& dbPath, std::string_view server,
                                       std::string& value);

private:
    struct StmtDeleter {
        void operator()(sqlite3_stmt* stmt) const;
    };
    using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

    int32_t Fail(int32_t code);
    int32_t Succeed() { return m_lastError = 0; }
    bool Connect();
    bool Exec(const char* sql);
    // Raises the kept highest node ID to the highest in Nodes; false when it cannot be written.
    bool RaiseNodeIdMark();
    Stmt Prepare(const std::string& sql);
    int32_t BeginOpen(const char* beginSql);
    // The row's values, the secrets of the row put over their public forms when joined.
    std::unique_ptr<CTwCfgRecord> ReadRow(sqlite3_stmt* stmt, const TwCfgTable& table, bool light,
                                          bool withSecrets = true);
    // Joins the companion file when it can be opened; a writer of the database creates a
    // missing one and moves into it the secrets that the database itself still holds.
    void JoinSecrets();
    // Frees the connection's cached pages when they hold more than kIdleCacheBytes.
    void ReleaseIdleCache();
    static constexpr int kIdleCacheBytes = 256 * 1024;
    void MoveSecretsOutOfDatabase();
    bool PutSecret(const TwCfgTable& table, const std::string& key, int prop,
                   const std::string* value);
    bool DeleteSecrets(const TwCfgTable& table, const std::string* key);
    int32_t GetSingle(TwCfgKind kind, int64_t key, TwCfgRecordPtr& record);
    int32_t GetSingleText(TwCfgKind kind, int64_t key, std::string& text);
    int32_t FindFirst(TwCfgKind kind, std::string_view filter, bool light, Stmt& cursor,
                      TwCfgRecordPtr& record);
    int32_t FindNext(TwCfgKind kind, bool light, Stmt& cursor, TwCfgRecordPtr& record);

    std::string m_path;
    sqlite3* m_db = nullptr;  // opened at the first call that needs it
    int32_t m_lastError = 0;
    int m_openDepth = 0;           // Open calls not yet closed
    bool m_inTransaction = false;  // an Open began a transaction
    int m_transactionDepth = 0;    // the Open depth at which it began
    int32_t m_lastWriteError = 0;  // update code of the transaction's last write
    bool m_cancel = false;         // roll back at the outermost Close
    Stmt m_nodeCursor;
    bool m_nodeCursorLight = false;
    Stmt m_groupCursor;
    std::vector<Stmt> m_putStatements;  // PutRecord's statement per kind, prepared once
    bool m_secretsJoined = false;
    Stmt m_secretRead;  // the secrets of one row, prepared once
};
