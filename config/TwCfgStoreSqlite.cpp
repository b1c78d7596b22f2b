/*
 * Keeps the configuration in a SQLite file, with secret values in a second file attached to the
 * same connection as "secrets". Connect opens the file at the first use and attaches the
 * companion; after that reads pass through ReadRow, which lays the secrets over the public forms,
 * and PutRecord splits them again on the way in. SQL is built from the table descriptions, so the
 * select lists, the row reader and the record cells depend on one column order. Open and Close
 * count nested brackets around one transaction, and cursors, cached statements and the last error
 * are shared state of the store. The tree text, the filter parser and the records work without a
 * connection. CreateDatabase makes a new file with its tables, default rows and root node.
 */
#include "config/TwCfgStoreSqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "config/TwCfgStoreSecrets.h"
#include "platform/db/Database.h"

namespace {

// Given when a transaction cannot start because the database is locked, and by CreateDatabase when
// the file is already there.
constexpr int32_t kErrAlreadyOpened = 25006;
constexpr int32_t kErrTooManyNodes = 25220;

// Makes an SQL identifier; a quote inside the name is doubled, as SQL requires.
std::string Quoted(const char* name) {
    std::string out = "\"";
    for (const char* p = name; *p; ++p) {
        if (*p == '"') out += '"';
        out += *p;
    }
    out += '"';
    return out;
}

// Writes a value into SQL text, for the DEFAULT clauses of CREATE TABLE, which take no bound
// parameters. A numeric value that does not parse becomes 0; in a text each apostrophe is doubled,
// so it's gives 'it''s'.
std::string SqlLiteral(const TwCfgColumn& column, const std::string& value) {
    if (TwCfgIsNumeric(column.type)) {
        int64_t number = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        (void)end;
        return std::to_string(ec == std::errc() ? number : 0);
    }
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

bool KeyIsNumeric(const TwCfgTable& table) { return TwCfgIsNumeric(table.columns[0].type); }

// ReadRow walks the same columns with the same light test and takes the results by position. A
// change of order or condition here must be made there too, or values land in the wrong
// properties.
std::string SelectList(const TwCfgTable& table, bool light) {
    std::string list;
    for (const TwCfgColumn& column : table.columns) {
        if (light && !column.shortForm) continue;
        if (!list.empty()) list += ',';
        list += Quoted(column.name);
    }
    return list;
}

// Rows with a text key come in rowid order rather than sorted by key.
std::string OrderBy(const TwCfgTable& table) {
    return KeyIsNumeric(table) ? Quoted(table.columns[0].name) : std::string("rowid");
}

std::string CreateTableSql(const TwCfgTable& table) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + Quoted(table.name) + " (";
    bool first = true;
    for (const TwCfgColumn& column : table.columns) {
        if (!first) sql += ", ";
        sql += Quoted(column.name);
        sql += TwCfgIsNumeric(column.type) ? " INTEGER" : " TEXT";
        if (first) {
            // The first column is the key. Text keys compare without regard to ASCII letter case,
            // so "SRV" and "srv" are one row, and the upsert in PutRecord replaces it.
            sql += KeyIsNumeric(table) ? " PRIMARY KEY" : " COLLATE NOCASE PRIMARY KEY";
        } else {
            sql += " DEFAULT " + SqlLiteral(column, column.defaultValue);
        }
        first = false;
    }
    sql += ")";
    return sql;
}

// Leading decimal value of a text, as a record reads a text property as a number.
int64_t LeadingNumber(std::string_view text) {
    // " 12abc" gives 12. A text with no leading number, or one too large for 64 bits, gives 0.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const char* begin = text.data() + i;
    const char* end = text.data() + text.size();
    if (begin < end && *begin == '+') ++begin;
    int64_t value = 0;
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() ? value : 0;
}

int32_t ClampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Stricter than LeadingNumber: blanks around the number and a plus sign are accepted, but "12abc",
// an empty text and an overflowing number are refused.
bool ParseWholeInteger(std::string_view text, int64_t& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Only Time columns use the full 64 bits; the other columns are held to the 32-bit range that
// GetNumber can return.
bool FitsColumn(const TwCfgColumn& column, int64_t value) {
    if (column.type == TwCfgColumnType::Time) return true;
    return value >= INT32_MIN && value <= INT32_MAX;
}

// ---- Filter tokens --------------------------------------------------------------------------

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a filter from left to right. Each of the three readers skips blanks, then moves past its
// token only when it succeeds. Names come back as views into the filter text, which must outlive
// them.
class FilterScanner {
public:
    explicit FilterScanner(std::string_view text) : m_text(text) {}

    void SkipBlanks() {
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
    }
    bool AtEnd() {
        SkipBlanks();
        return m_pos >= m_text.size();
    }
    bool Identifier(std::string_view& name) {
        SkipBlanks();
        const size_t start = m_pos;
        if (m_pos >= m_text.size() || !IsIdentStart(m_text[m_pos])) return false;
        while (m_pos < m_text.size() && IsIdentChar(m_text[m_pos])) ++m_pos;
        name = m_text.substr(start, m_pos - start);
        return true;
    }
    bool Operator(TwCfgFilterOp& op) {
        SkipBlanks();
        static constexpr struct {
            std::string_view text;
            TwCfgFilterOp op;
        } kOps[] = {
            {"<=", TwCfgFilterOp::LessEqual}, {">=", TwCfgFilterOp::GreaterEqual},
            {"<>", TwCfgFilterOp::NotEqual},  {"!=", TwCfgFilterOp::NotEqual},
            {"==", TwCfgFilterOp::Equal},     {"=", TwCfgFilterOp::Equal},
            {"<", TwCfgFilterOp::Less},       {">", TwCfgFilterOp::Greater},
        };
        // The two-character operators stand first in the table: with "<" ahead of "<=", the filter
        // "ID<=5" would leave "=5" behind and fail as a number.
        for (const auto& candidate : kOps) {
            if (m_text.substr(m_pos, candidate.text.size()) == candidate.text) {
                m_pos += candidate.text.size();
                op = candidate.op;
                return true;
            }
        }
        return false;
    }
    bool Integer(int64_t& value) {
        SkipBlanks();
        size_t pos = m_pos;
        bool negative = false;
        if (pos < m_text.size() && (m_text[pos] == '+' || m_text[pos] == '-')) {
            negative = m_text[pos] == '-';
            ++pos;
        }
        const size_t digits = pos;
        while (pos < m_text.size() && m_text[pos] >= '0' && m_text[pos] <= '9') ++pos;
        if (pos == digits) return false;
        // "12abc", "1.5", "0x10": a number must end at a blank or the end of the text.
        if (pos < m_text.size() && !IsBlank(m_text[pos])) return false;
        uint64_t magnitude = 0;
        const auto result = std::from_chars(m_text.data() + digits, m_text.data() + pos, magnitude);
        if (result.ec != std::errc()) return false;
        // The negative range reaches one further than the positive one, so -9223372036854775808 is
        // accepted and +9223372036854775808 is refused.
        const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
        if (magnitude > limit) return false;
        // The subtraction is done unsigned, where it wraps by definition; negating the largest
        // magnitude as a signed number would overflow.
        value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        m_pos = pos;
        return true;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

const char* OperatorSql(TwCfgFilterOp op) {
    switch (op) {
        case TwCfgFilterOp::Equal:
            return "=";
        case TwCfgFilterOp::NotEqual:
            return "<>";
        case TwCfgFilterOp::Less:
            return "<";
        case TwCfgFilterOp::LessEqual:
            return "<=";
        case TwCfgFilterOp::Greater:
            return ">";
        case TwCfgFilterOp::GreaterEqual:
            return ">=";
    }
    return "=";
}

// ---- Tree ------------------------------------------------------------------------------------

struct TreeNode {
    int32_t id;
    int32_t parent;
    int32_t position;
    // Indexes into the node vector, not node IDs; sorted by position before the text is written.
    std::vector<size_t> children;
    int level = -1;  // -1: not reached from the root
};

// Writes one node and then its subtree. With root 1, children 2, 3 and 4 of it, and 5 below 3: the
// root gives "1=2,0", node 2 carries its followers as "2=0,3,4,0", node 3 gives "3=5,0", and 4 and
// 5 write nothing, having neither children nor followers to name. The recursion is as deep as the
// tree, so the caller rejects cycles and excess depth first.
void EmitItem(const std::vector<TreeNode>& nodes, size_t n, std::span<const size_t> followers,
              bool isRoot, std::string& text) {
    const TreeNode& node = nodes[n];
    if (isRoot || !node.children.empty() || !followers.empty()) {
        if (!text.empty()) text += ';';
        text += std::to_string(node.id);
        text += '=';
        text += node.children.empty() ? "0" : std::to_string(nodes[node.children[0]].id);
        for (size_t f : followers) {
            text += ',';
            text += std::to_string(nodes[f].id);
        }
        // The closing ",0" is missing only for a root without children, whose whole item is its ID
        // and "=0".
        if (!node.children.empty() || !followers.empty()) text += ",0";
    }
    const std::span<const size_t> children(node.children);
    for (size_t j = 0; j < children.size(); ++j) {
        // The first child alone receives the rest of its level. Passing it to the others as well
        // would name the same nodes more than once.
        EmitItem(nodes, children[j], j == 0 ? children.subspan(1) : std::span<const size_t>(),
                 false, text);
    }
}

}  // namespace

// ---- CTwCfgRecord ---------------------------------------------------------------------------

CTwCfgRecord::CTwCfgRecord(const TwCfgTable& table)
    : m_table(&table), m_cells(table.columns.size()) {}

// Goes through SetText so that a numeric default is parsed and range-checked like other values.
// The key matters because rows of one table can have different defaults.
void CTwCfgRecord::SetDefaults(int32_t key) {
    for (const TwCfgColumn& column : m_table->columns) {
        SetText(column.prop, TwCfgDefaultValue(*m_table, key, column));
    }
}

// Turns a property number, counted from 1, into its column, or null outside the table. The cells
// were sized from the same columns, so a non-null result also makes m_cells[prop - 1] valid.
const TwCfgColumn* CTwCfgRecord::Column(int prop) const {
    if (prop < 1 || prop > static_cast<int>(m_table->columns.size())) return nullptr;
    return &m_table->columns[prop - 1];
}

int CTwCfgRecord::PropertyCount() const { return static_cast<int>(m_cells.size()); }

// Clamps instead of truncating: a stored 3000000000 reads as 2147483647. Times need GetNumber64.
int32_t CTwCfgRecord::GetNumber(int prop) const { return ClampToInt32(GetNumber64(prop)); }

int64_t CTwCfgRecord::GetNumber64(int prop) const {
    const TwCfgColumn* column = Column(prop);
    if (!column) return 0;
    const Cell& cell = m_cells[prop - 1];
    return TwCfgIsNumeric(column->type) ? cell.number : LeadingNumber(cell.text);
}

std::string CTwCfgRecord::GetText(int prop) const {
    const TwCfgColumn* column = Column(prop);
    if (!column) return {};
    const Cell& cell = m_cells[prop - 1];
    return TwCfgIsNumeric(column->type) ? std::to_string(cell.number) : cell.text;
}

bool CTwCfgRecord::SetNumber(int prop, int64_t value) {
    const TwCfgColumn* column = Column(prop);
    if (!column) return false;
    Cell& cell = m_cells[prop - 1];
    if (TwCfgIsNumeric(column->type)) {
        // A refused value leaves the cell as it was.
        if (!FitsColumn(*column, value)) return false;
        cell.number = value;
    } else {
        cell.text = std::to_string(value);
    }
    return true;
}

bool CTwCfgRecord::SetText(int prop, std::string_view value) {
    const TwCfgColumn* column = Column(prop);
    if (!column) return false;
    Cell& cell = m_cells[prop - 1];
    if (TwCfgIsNumeric(column->type)) {
        int64_t number = 0;
        if (!ParseWholeInteger(value, number) || !FitsColumn(*column, number)) return false;
        cell.number = number;
    } else {
        cell.text.assign(value);
    }
    return true;
}

// ---- Filters and tree text ------------------------------------------------------------------

bool TwParseCfgFilter(const TwCfgTable& table, std::string_view filter,
                      std::vector<TwCfgFilterTerm>& terms) {
    // Cleared at the start and filled only by the move at the end, so after a failure the caller
    // sees no terms rather than the first few.
    terms.clear();
    FilterScanner scan(filter);
    // An empty or blank filter is valid and selects every record.
    if (scan.AtEnd()) return true;
    std::vector<TwCfgFilterTerm> parsed;
    for (;;) {
        std::string_view name;
        TwCfgFilterTerm term{};
        if (!scan.Identifier(name)) return false;
        term.column = TwCfgFindColumn(table, name);
        // Terms compare with integers, so a text column is refused like an unknown one.
        if (!term.column || !TwCfgIsNumeric(term.column->type)) return false;
        if (!scan.Operator(term.op) || !scan.Integer(term.value)) return false;
        parsed.push_back(term);
        if (scan.AtEnd()) break;
        std::string_view joiner;
        // An AND must lead to another term: after "ID = 1 AND" the loop looks for a name, finds
        // none and fails. OR and other words are refused here.
        if (!scan.Identifier(joiner) || joiner.size() != 3 ||
            strncasecmp(joiner.data(), "AND", 3) != 0) {
            return false;
        }
    }
    terms = std::move(parsed);
    return true;
}

// Links the nodes to their parents, measures levels from the root, sorts what was not reached into
// cycles and orphans, and writes the text only when there is no cycle and no node too deep.
// Orphans alone do not fail the call; they are left out of the text and listed in problems, which
// is filled on failure too when given.
int32_t TwBuildTreeText(std::span<const TwTreeLink> links, std::string& text,
                        TwTreeProblems* problems) {
    text.clear();
    TwTreeProblems found;
    std::vector<TreeNode> nodes;
    std::unordered_map<int32_t, size_t> index;
    nodes.reserve(links.size() + 1);
    index.reserve(links.size() + 1);
    // The root is always index 0 with level 0, whether or not the links contain it. A link with
    // the root's ID is then dropped as a duplicate, so its stored parent has no effect.
    nodes.push_back(TreeNode{kTwCfgRootId, 0, 0, {}, 0});
    index.emplace(kTwCfgRootId, 0);
    for (const TwTreeLink& link : links) {
        if (!index.emplace(link.id, nodes.size()).second) continue;  // the first wins
        nodes.push_back(TreeNode{link.id, link.parent, link.position, {}, -1});
    }
    // Starts after the root, which never becomes a child. A node that names itself as parent is
    // not attached either; it stays unreached and is found below as a cycle of one.
    for (size_t i = 1; i < nodes.size(); ++i) {
        const auto parent = index.find(nodes[i].parent);
        if (parent != index.end() && parent->second != i)
            nodes[parent->second].children.push_back(i);
    }
    for (TreeNode& node : nodes) {
        // The ID settles equal positions, so the text does not depend on the order in which the
        // rows were read.
        std::sort(node.children.begin(), node.children.end(), [&](size_t a, size_t b) {
            if (nodes[a].position != nodes[b].position)
                return nodes[a].position < nodes[b].position;
            return nodes[a].id < nodes[b].id;
        });
    }

    // Levels from the root, breadth first: each node has one parent, so what the root reaches
    // is a tree and every reached node gets one level.
    std::vector<size_t> queue{0};
    // Walks by index because the queue grows inside the loop, which could invalidate iterators.
    for (size_t head = 0; head < queue.size(); ++head) {
        const TreeNode& node = nodes[queue[head]];
        for (size_t child : node.children) {
            nodes[child].level = node.level + 1;
            // The descent goes on below a node that is too deep, so its whole subtree is listed as
            // well.
            if (nodes[child].level > kTwCfgMaxTreeLevel) found.tooDeep.push_back(nodes[child].id);
            queue.push_back(child);
        }
    }

    // The rest either hangs on a cycle of parents or ends at a missing parent.
    std::vector<uint8_t> state(nodes.size(), 0);  // 0 new, 1 on the current walk, 2 classified
    std::vector<uint8_t> onCycle(nodes.size(), 0);
    std::vector<size_t> walk;
    for (size_t start = 1; start < nodes.size(); ++start) {
        // Follows the parents upwards from each unreached node until the chain ends, meets a node
        // classified earlier, or comes back to one of this walk. Nodes already classified are not
        // walked again, so the total work stays near linear in the number of nodes.
        if (nodes[start].level >= 0 || state[start] != 0) continue;
        walk.clear();
        size_t at = start;
        for (;;) {
            if (state[at] == 2) break;
            if (state[at] == 1) {
                // Only the part of the walk from the repeated node on is the cycle. If 10 has
                // parent 11, 11 has parent 12 and 12 has parent 11, the walk is 10, 11, 12 and
                // returns to 11: 11 and 12 are marked, and 10 is reported among the orphans.
                for (auto it = std::find(walk.begin(), walk.end(), at); it != walk.end(); ++it) {
                    onCycle[*it] = 1;
                }
                break;
            }
            state[at] = 1;
            walk.push_back(at);
            const auto parent = index.find(nodes[at].parent);
            if (parent == index.end() || nodes[parent->second].level >= 0) break;
            at = parent->second;
        }
        // Ends the walk by turning its 1s into 2s; otherwise a later walk that runs into these
        // nodes would take them for a cycle of its own.
        for (size_t n : walk) state[n] = 2;
    }
    for (size_t i = 1; i < nodes.size(); ++i) {
        if (nodes[i].level >= 0) continue;
        (onCycle[i] ? found.cycles : found.orphans).push_back(nodes[i].id);
    }
    std::sort(found.cycles.begin(), found.cycles.end());
    std::sort(found.orphans.begin(), found.orphans.end());
    std::sort(found.tooDeep.begin(), found.tooDeep.end());

    // Worked out before found is moved into problems, after which its lists can no longer be
    // relied on.
    const bool invalid = !found.cycles.empty() || !found.tooDeep.empty();
    if (problems) *problems = std::move(found);
    if (invalid) return kTwCfgErrInvalidTree;
    EmitItem(nodes, 0, {}, true, text);
    return 0;
}

// ---- CTwCfgStoreSqlite ----------------------------------------------------------------------

void CTwCfgStoreSqlite::StmtDeleter::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

// Only notes the path; the file is opened by the first call that needs it. There is one slot for a
// prepared upsert per table, indexed by the number of the kind.
CTwCfgStoreSqlite::CTwCfgStoreSqlite(std::string dbPath)
    : m_path(std::move(dbPath)), m_putStatements(TwCfgTables().size()) {}

// Statements are finalized first, because sqlite3_close_v2 keeps a connection alive until its last
// statement is gone. A transaction that was not closed is rolled back.
CTwCfgStoreSqlite::~CTwCfgStoreSqlite() {
    m_nodeCursor.reset();
    m_groupCursor.reset();
    m_putStatements.clear();
    m_secretRead.reset();
    if (m_db) {
        if (m_inTransaction) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(m_db);
    }
}

// Records the code and returns it, so that the return value and GetLastError agree.
int32_t CTwCfgStoreSqlite::Fail(int32_t code) { return m_lastError = code; }

// Opens the connection once and reuses it. A failure leaves m_db null, so the next call tries
// again. True does not mean that the secrets are joined; that is m_secretsJoined.
bool CTwCfgStoreSqlite::Connect() {
    if (m_db) return true;
    tw::platform::db::Error error;
    if (tw::platform::db::Initialize(error) != 0) return false;
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a connection even when opening failed, and it has to be closed too.
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The -wal and -shm files outlive the last writer, so that readers of the group, who may
    // not create them, can read the database while the engine is stopped.
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // Must be set before JoinSecrets: Exec works on m_db, and Prepare calls Connect, which would
    // open the database again if it were still null.
    m_db = db;
    JoinSecrets();
    return true;
}

namespace {

// One row holds one secret property of one record. The row key ignores letter case, as the text
// keys of the main tables do.
constexpr const char* kSecretsTableSql =
    "CREATE TABLE IF NOT EXISTS \"secrets\".\"Secrets\" (\"TableName\" TEXT NOT NULL, "
    "\"RowKey\" TEXT NOT NULL COLLATE NOCASE, \"Prop\" INTEGER NOT NULL, \"Value\" TEXT, "
    "PRIMARY KEY (\"TableName\", \"RowKey\", \"Prop\"))";

// The key of a row as the secrets table keeps it: decimal for numeric keys.
std::string RowKeyText(const ITwCfgRecord& record) { return record.GetText(1); }

// True the first time a database is named in this process. This store never writes a secret
// in the clear (a writer that cannot join the companion is refused), so values in the clear
// come only from a layout before the companion: one look per process, or after the companion
// was made afresh, finds them. A kernel opens a connection per thread, and a look reads every
// row that may hold a secret.
bool FirstLookInProcess(const std::string& dbPath) {
    // Stores on different threads share the set, hence the lock. insert reports true only for a
    // path not yet in it.
    static std::mutex mutex;
    static std::unordered_set<std::string> seen;
    const std::lock_guard<std::mutex> lock(mutex);
    return seen.insert(dbPath).second;
}

}  // namespace

// Attaches the companion and sets m_secretsJoined only at the very end. Each early return leaves
// the store usable with the public forms, and PutRecord then refuses records that carry a secret.
void CTwCfgStoreSqlite::JoinSecrets() {
    m_secretsJoined = false;
    const std::string path = TwCfgSecretsPath(m_path);
    // Who may write the database file may also create the companion and its table, and looks for
    // values to move; others only attach what exists.
    const bool writer = ::access(m_path.c_str(), W_OK) == 0;
    bool created = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file is created. One that exists but cannot be opened gives another error,
    // and the store goes on without it.
    if (fd < 0 && errno == ENOENT && writer) {
        // Made here with its mode, so that no one but its owner ever reads it; SQLite's journal
        // takes the same mode.
        fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            created = true;
            (void)::fchmod(fd, 0600);
        }
    }
    if (fd < 0) return;
    ::close(fd);
    sqlite3_stmt* attach = nullptr;
    // The path is bound as a parameter, so quotes in it need no escaping.
    if (sqlite3_prepare_v2(m_db, "ATTACH DATABASE ?1 AS \"secrets\"", -1, &attach, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(attach);
        return;
    }
    sqlite3_bind_text(attach, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(attach);
    sqlite3_finalize(attach);
    if (rc != SQLITE_DONE) return;
    // Undoes the attachment when the table cannot be made. The file is removed only if this call
    // created it, as an older one may hold secrets.
    if (writer && !Exec(kSecretsTableSql)) {
        Exec("DETACH DATABASE \"secrets\"");
        if (created) ::unlink(path.c_str());
        return;
    }
    // A reader that may open the file but finds no table (or cannot read it) sees the public
    // forms rather than failing every read.
    sqlite3_stmt* probe = nullptr;
    const bool readable = sqlite3_prepare_v2(m_db, "SELECT 1 FROM \"secrets\".\"Secrets\" LIMIT 1",
                                             -1, &probe, nullptr) == SQLITE_OK &&
                          (sqlite3_step(probe) & 0xFF) != SQLITE_ERROR;
    sqlite3_finalize(probe);
    if (!readable) {
        Exec("DETACH DATABASE \"secrets\"");
        return;
    }
    m_secretsJoined = true;
    // The pages the look cached go at the end of the first transaction (ReleaseIdleCache).
    if (writer && (FirstLookInProcess(m_path) || created)) MoveSecretsOutOfDatabase();
}

// Takes secrets that stand in the database in full, stores them in the companion and leaves their
// public forms behind. It first collects the moves from every table, so no select is still running
// when the updates begin.
void CTwCfgStoreSqlite::MoveSecretsOutOfDatabase() {
    struct Move {
        const TwCfgTable* table;
        std::string key;
        int prop;
        std::string value;
        std::string publicForm;
    };
    std::vector<Move> moves;
    for (const TwCfgTable& table : TwCfgTables()) {
        if (!TwCfgKindHasSecrets(table.kind)) continue;
        Stmt stmt = Prepare("SELECT " + SelectList(table, false) + " FROM " + Quoted(table.name));
        if (!stmt) continue;  // a database still being created has no tables yet
        while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
            // Read in full, since the rules need the Type and all texts, and without secrets, so
            // that the values are those of the database file itself.
            const auto record = ReadRow(stmt.get(), table, false, false);
            for (const TwCfgColumn& column : table.columns) {
                const std::optional<std::string> publicForm =
                    TwCfgPublicForm(table.kind, *record, column.prop);
                if (!publicForm) continue;
                std::string value = record->GetText(column.prop);
                // Equal means that there is nothing to hide or that it was moved before, so
                // repeating the look changes nothing.
                if (value == *publicForm) continue;
                moves.push_back(
                    Move{&table, RowKeyText(*record), column.prop, std::move(value), *publicForm});
            }
        }
    }
    // In the usual case nothing is left to move, and no write lock is taken.
    if (moves.empty()) return;
    // The old values must not stay readable in the database's free space or its log.
    Exec("PRAGMA main.secure_delete=ON");
    // Takes the write lock at once; if another connection holds it past the busy timeout, nothing
    // is moved this time.
    if (!Exec("BEGIN IMMEDIATE")) return;
    bool ok = true;
    for (const Move& move : moves) {
        if (!ok) break;
        // The secret is stored before the row loses it. The first failure of either statement
        // stops the loop and leads to the rollback below.
        ok = PutSecret(*move.table, move.key, move.prop, &move.value);
        const TwCfgColumn& column = move.table->columns[move.prop - 1];
        Stmt update = Prepare("UPDATE " + Quoted(move.table->name) + " SET " + Quoted(column.name) +
                              "=?1 WHERE " + Quoted(move.table->columns[0].name) + "=?2");
        ok = ok && update;
        if (!ok) break;
        sqlite3_bind_text(update.get(), 1, move.publicForm.data(),
                          static_cast<int>(move.publicForm.size()), SQLITE_TRANSIENT);
        // The key travels as text; an integer key column gets it back as a number.
        if (KeyIsNumeric(*move.table)) {
            sqlite3_bind_int64(update.get(), 2, LeadingNumber(move.key));
        } else {
            sqlite3_bind_text(update.get(), 2, move.key.data(), static_cast<int>(move.key.size()),
                              SQLITE_TRANSIENT);
        }
        ok = sqlite3_step(update.get()) == SQLITE_DONE;
    }
    if (!ok || !Exec("COMMIT")) {
        Exec("ROLLBACK");
        return;
    }
    // Asks SQLite to copy the log into the database and cut it to zero length, as older entries in
    // it can still hold the values.
    sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

// Stores one secret, replacing an earlier one, or deletes it when value is null. It opens no
// transaction; the callers run it inside theirs, together with the change to the main row.
bool CTwCfgStoreSqlite::PutSecret(const TwCfgTable& table, const std::string& key, int prop,
                                  const std::string* value) {
    Stmt stmt = Prepare(value ? "INSERT INTO \"secrets\".\"Secrets\" (\"TableName\",\"RowKey\","
                                "\"Prop\",\"Value\") VALUES (?1,?2,?3,?4) ON CONFLICT DO UPDATE "
                                "SET \"Value\"=excluded.\"Value\""
                              : "DELETE FROM \"secrets\".\"Secrets\" WHERE \"TableName\"=?1 "
                                "AND \"RowKey\"=?2 AND \"Prop\"=?3");
    if (!stmt) return false;
    // Bound as static because the name belongs to the table description, which outlives the
    // statement. The key and value are copied by SQLite.
    sqlite3_bind_text(stmt.get(), 1, table.name, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt.get(), 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt.get(), 3, prop);
    if (value) {
        sqlite3_bind_text(stmt.get(), 4, value->data(), static_cast<int>(value->size()),
                          SQLITE_TRANSIENT);
    }
    return sqlite3_step(stmt.get()) == SQLITE_DONE;
}

// A null key removes the secrets of the whole table. With no companion joined, or for a kind
// without secrets, nothing is run and the result is true.
bool CTwCfgStoreSqlite::DeleteSecrets(const TwCfgTable& table, const std::string* key) {
    if (!m_secretsJoined || !TwCfgKindHasSecrets(table.kind)) return true;
    Stmt stmt = Prepare(key ? "DELETE FROM \"secrets\".\"Secrets\" WHERE \"TableName\"=?1 AND "
                              "\"RowKey\"=?2"
                            : "DELETE FROM \"secrets\".\"Secrets\" WHERE \"TableName\"=?1");
    if (!stmt) return false;
    sqlite3_bind_text(stmt.get(), 1, table.name, -1, SQLITE_STATIC);
    if (key) {
        sqlite3_bind_text(stmt.get(), 2, key->data(), static_cast<int>(key->size()),
                          SQLITE_TRANSIENT);
    }
    return sqlite3_step(stmt.get()) == SQLITE_DONE;
}

// Does not connect by itself, unlike Prepare, and is false without a connection. The text may hold
// several statements; SQLite stops at the first that fails.
bool CTwCfgStoreSqlite::Exec(const char* sql) {
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Connects on demand, which lets a single call work outside any bracket. Null stands for a failed
// connection as well as for SQL that does not compile; the callers turn it into the error of their
// table.
CTwCfgStoreSqlite::Stmt CTwCfgStoreSqlite::Prepare(const std::string& sql) {
    if (!Connect()) return nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return Stmt(stmt);
}

// The depth is raised before anything can fail, so that the Close which follows even a failed Open
// has a level to take down.
int32_t CTwCfgStoreSqlite::BeginOpen(const char* beginSql) {
    ++m_openDepth;
    // An inner bracket joins the running transaction, whichever of the two ways it asked for.
    if (m_inTransaction) return Succeed();
    if (!Connect()) return Fail(kTwCfgErrCannotOpen);
    const int rc = sqlite3_exec(m_db, beginSql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // The low byte is the primary result code, so the extended forms of SQLITE_BUSY count as a
        // lock too.
        return Fail((rc & 0xFF) == SQLITE_BUSY ? kErrAlreadyOpened : kTwCfgErrCannotOpen);
    }
    m_inTransaction = true;
    m_cancel = false;
    // Remembers which level began the transaction, which need not be the first. If the outer Open
    // fails at depth 1 and an inner one succeeds at depth 2, the Close at depth 2 commits and the
    // one at depth 1 has only its level to remove.
    m_transactionDepth = m_openDepth;
    return Succeed();
}

// A plain BEGIN takes no lock yet; the snapshot starts with the first read of the group.
int32_t CTwCfgStoreSqlite::Open() { return BeginOpen("BEGIN"); }

// Takes the write lock at the start, so a group that reads first and writes later cannot find that
// another writer got in between.
int32_t CTwCfgStoreSqlite::OpenForUpdate() { return BeginOpen("BEGIN IMMEDIATE"); }

// Only sets a mark; the rollback comes when the bracket that began the transaction closes. A
// cancel in an inner bracket therefore discards the changes of the outer ones too.
void CTwCfgStoreSqlite::CancelChanges() {
    if (m_inTransaction) m_cancel = true;
}

void CTwCfgStoreSqlite::ReleaseIdleCache() {
    // A program holds a connection per thread, most of them idle between short reads; the
    // pages a whole-tree read cached stay otherwise, up to the cache's size on each.
    int used = 0;
    int highwater = 0;
    if (sqlite3_db_status(m_db, SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0) == SQLITE_OK &&
        used > kIdleCacheBytes) {
        sqlite3_db_release_memory(m_db);
    }
}

// Takes one level down and ends the transaction when the level is the one that began it. Inner
// closes leave transaction and cursors alone.
int32_t CTwCfgStoreSqlite::Close() {
    if (m_openDepth == 0) return Fail(kTwCfgErrNotOpened);
    int32_t code = 0;
    if (m_inTransaction && m_openDepth == m_transactionDepth) {
        // Cursors of the group end with it; a pending read would otherwise keep its snapshot.
        m_nodeCursor.reset();
        m_groupCursor.reset();
        if (m_cancel) {
            Exec("ROLLBACK");
        } else if (!Exec("COMMIT")) {
            // PutRecord and the delete calls leave their error code here even when they succeed,
            // so a commit that fails is reported under the kind of record written last. After a
            // group that wrote nothing through them it is the general code.
            code = m_lastWriteError ? m_lastWriteError : kTwCfgErrCannotOpen;
            // A failed COMMIT can leave the transaction open, and the next BEGIN on this
            // connection would then fail.
            Exec("ROLLBACK");
        }
        m_inTransaction = false;
        m_cancel = false;
        m_lastWriteError = 0;
        ReleaseIdleCache();
    }
    --m_openDepth;
    return code ? Fail(code) : Succeed();
}

// Builds a record from the current row of a statement made with SelectList and the same light
// value. Properties that were not selected keep the empty state of a new record.
std::unique_ptr<CTwCfgRecord> CTwCfgStoreSqlite::ReadRow(sqlite3_stmt* stmt,
                                                         const TwCfgTable& table, bool light,
                                                         bool withSecrets) {
    auto record = std::make_unique<CTwCfgRecord>(table);
    // Counts the columns of the result, while def.prop numbers the cells. The two drift apart in
    // light mode, where columns are left out.
    int column = 0;
    for (const TwCfgColumn& def : table.columns) {
        if (light && !def.shortForm) continue;
        CTwCfgRecord::Cell& cell = record->m_cells[def.prop - 1];
        if (TwCfgIsNumeric(def.type)) {
            cell.number = sqlite3_column_int64(stmt, column);
            // SQLite does not enforce the 32-bit range, so a larger stored number is brought to
            // the nearest limit.
            if (!FitsColumn(def, cell.number)) cell.number = ClampToInt32(cell.number);
        } else {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            // The size is asked after the text, because fetching the text may convert the value
            // and change its length. A NULL leaves the cell empty.
            const int size = sqlite3_column_bytes(stmt, column);
            if (text) cell.text.assign(text, static_cast<size_t>(size));
        }
        ++column;
    }
    if (!withSecrets || !m_secretsJoined || !TwCfgKindHasSecrets(table.kind)) return record;
    // One statement is kept for all rows, since a loop over many nodes would otherwise prepare it
    // again for each.
    if (m_secretRead) {
        sqlite3_reset(m_secretRead.get());
    } else {
        m_secretRead = Prepare(
            "SELECT \"Prop\",\"Value\" FROM \"secrets\".\"Secrets\" WHERE \"TableName\"=?1 "
            "AND \"RowKey\"=?2");
        if (!m_secretRead) return record;
    }
    // The key is read from the record just filled, so the select must have included the first
    // column.
    const std::string key = RowKeyText(*record);
    sqlite3_bind_text(m_secretRead.get(), 1, table.name, -1, SQLITE_STATIC);
    sqlite3_bind_text(m_secretRead.get(), 2, key.data(), static_cast<int>(key.size()),
                      SQLITE_TRANSIENT);
    while (sqlite3_step(m_secretRead.get()) == SQLITE_ROW) {
        const int prop = sqlite3_column_int(m_secretRead.get(), 0);
        // Rows with a number outside the table, or for a numeric or unselected column, are passed
        // over and leave the record unchanged.
        if (prop < 1 || prop > static_cast<int>(table.columns.size())) continue;
        const TwCfgColumn& def = table.columns[prop - 1];
        if (TwCfgIsNumeric(def.type) || (light && !def.shortForm)) continue;
        const auto* text =
            reinterpret_cast<const char*>(sqlite3_column_text(m_secretRead.get(), 1));
        const int size = sqlite3_column_bytes(m_secretRead.get(), 1);
        record->m_cells[prop - 1].text.assign(text ? text : "",
                                              text ? static_cast<size_t>(size) : 0);
    }
    // Until it is reset, the statement counts as running and can hold a read lock on the companion
    // file.
    sqlite3_reset(m_secretRead.get());
    return record;
}

// Reads the row with a numeric key. A row that is not there gives the table's missingError and a
// failed read its queryError; the record stays null in both cases.
int32_t CTwCfgStoreSqlite::GetSingle(TwCfgKind kind, int64_t key, TwCfgRecordPtr& record) {
    record.reset();
    const TwCfgTable& table = TwCfgTableOf(kind);
    Stmt stmt = Prepare("SELECT " + SelectList(table, false) + " FROM " + Quoted(table.name) +
                        " WHERE " + Quoted(table.columns[0].name) + "=?1");
    if (!stmt) return Fail(table.queryError);
    sqlite3_bind_int64(stmt.get(), 1, key);
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) return Fail(table.missingError);
    if (rc != SQLITE_ROW) return Fail(table.queryError);
    record = ReadRow(stmt.get(), table, false);
    return Succeed();
}

int32_t CTwCfgStoreSqlite::GetSingleText(TwCfgKind kind, int64_t key, std::string& text) {
    text.clear();
    TwCfgRecordPtr record;
    // GetSingle has already set the error, so it is passed on unchanged.
    if (GetSingle(kind, key, record) != 0) return m_lastError;
    text = record->GetText(TwTextSettingProp::Value);
    return Succeed();
}

int32_t CTwCfgStoreSqlite::GetMetaSettings(TwCfgRecordPtr& record) {
    return GetSingle(TwCfgKind::Meta, 1, record);
}

int32_t CTwCfgStoreSqlite::GetTreeLinks(std::vector<TwTreeLink>& links) {
    links.clear();
    Stmt stmt = Prepare("SELECT \"ID\",\"ParentID\",\"Position\" FROM \"Nodes\"");
    if (!stmt) return Fail(kTwCfgErrTreeQuery);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        links.push_back(TwTreeLink{ClampToInt32(sqlite3_column_int64(stmt.get(), 0)),
                                   ClampToInt32(sqlite3_column_int64(stmt.get(), 1)),
                                   ClampToInt32(sqlite3_column_int64(stmt.get(), 2))});
    }
    if (rc != SQLITE_DONE) {
        // A read that broke off would give a tree with branches missing, so the part already read
        // is thrown away.
        links.clear();
        return Fail(kTwCfgErrTreeQuery);
    }
    return Succeed();
}

int32_t CTwCfgStoreSqlite::GetTree(std::string& text) {
    text.clear();
    std::vector<TwTreeLink> links;
    if (GetTreeLinks(links) != 0) return m_lastError;
    // Nodes whose parent is missing do not fail this call; they are absent from the text.
    const int32_t code = TwBuildTreeText(links, text);
    return code ? Fail(code) : Succeed();
}

int32_t CTwCfgStoreSqlite::UpdateParents() { return Succeed(); }

// Starts a record loop: parses the filter, builds the select and takes the first row through
// FindNext. The filter "ID >= 10000 AND Type = 3" ends up as WHERE "ID">=?1 AND "Type"=?2, with
// the two numbers bound below.
int32_t CTwCfgStoreSqlite::FindFirst(TwCfgKind kind, std::string_view filter, bool light,
                                     Stmt& cursor, TwCfgRecordPtr& record) {
    record.reset();
    // The earlier loop on this cursor ends here even if the new filter turns out to be bad.
    cursor.reset();
    const TwCfgTable& table = TwCfgTableOf(kind);
    std::vector<TwCfgFilterTerm> terms;
    if (!TwParseCfgFilter(table, filter, terms)) return Fail(table.queryError);
    std::string sql = "SELECT " + SelectList(table, light) + " FROM " + Quoted(table.name);
    for (size_t i = 0; i < terms.size(); ++i) {
        sql += i == 0 ? " WHERE " : " AND ";
        // Names come from the table description and the values are bound, so none of the caller's
        // text enters the SQL.
        sql += Quoted(terms[i].column->name);
        sql += OperatorSql(terms[i].op);
        sql += "?" + std::to_string(i + 1);
    }
    sql += " ORDER BY " + OrderBy(table);
    cursor = Prepare(sql);
    if (!cursor) return Fail(table.queryError);
    for (size_t i = 0; i < terms.size(); ++i) {
        sqlite3_bind_int64(cursor.get(), static_cast<int>(i + 1), terms[i].value);
    }
    return FindNext(kind, light, cursor, record);
}

// Steps the cursor once. light must be the value the select was made with, as ReadRow takes the
// columns by position.
int32_t CTwCfgStoreSqlite::FindNext(TwCfgKind kind, bool light, Stmt& cursor,
                                    TwCfgRecordPtr& record) {
    record.reset();
    const TwCfgTable& table = TwCfgTableOf(kind);
    // With no loop running, the answer is the same as at the end of one.
    if (!cursor) return Fail(table.missingError);
    const int rc = sqlite3_step(cursor.get());
    if (rc == SQLITE_ROW) {
        record = ReadRow(cursor.get(), table, light);
        return Succeed();
    }
    // Dropped at the end and on an error alike, which frees its read lock. A further call then
    // reports the end instead of starting over, as stepping the statement again would.
    cursor.reset();
    return Fail(rc == SQLITE_DONE ? table.missingError : table.queryError);
}

int32_t CTwCfgStoreSqlite::FindFirstNode(std::string_view filter, bool light,
                                         TwCfgRecordPtr& record) {
    // FindNextNode has no such parameter, so the choice is kept for the rest of the loop.
    m_nodeCursorLight = light;
    return FindFirst(TwCfgKind::Node, filter, light, m_nodeCursor, record);
}

int32_t CTwCfgStoreSqlite::FindNextNode(TwCfgRecordPtr& record) {
    return FindNext(TwCfgKind::Node, m_nodeCursorLight, m_nodeCursor, record);
}

int32_t CTwCfgStoreSqlite::DeleteNode(int32_t id) {
    return DeleteRecord(TwCfgKind::Node, std::to_string(id));
}

int32_t CTwCfgStoreSqlite::GetServerCredentials(std::string& text) {
    text.clear();
    std::string joined;
    const int32_t code = ForEachRecord(TwCfgKind::ServerCredentials, [&](const ITwCfgRecord& r) {
        // Two servers give "a;;u1;;p1||b;;u2;;p2". The text can be split again because PutRecord
        // refuses fields that contain a separator.
        if (!joined.empty()) joined += "||";
        joined += r.GetText(TwCredentialsProp::Server) + ";;" + r.GetText(TwCredentialsProp::User) +
                  ";;" + r.GetText(TwCredentialsProp::Password);
        return true;
    });
    // text was emptied at the start, so a failure does not deliver the entries joined so far.
    if (code != 0) return code;
    text = std::move(joined);
    return Succeed();
}

int32_t CTwCfgStoreSqlite::FindFirstDistributionGroup(std::string_view filter,
                                                      TwCfgRecordPtr& record) {
    return FindFirst(TwCfgKind::DistributionGroup, filter, false, m_groupCursor, record);
}

int32_t CTwCfgStoreSqlite::FindNextDistributionGroup(TwCfgRecordPtr& record) {
    return FindNext(TwCfgKind::DistributionGroup, false, m_groupCursor, record);
}

int32_t CTwCfgStoreSqlite::GetMessageTemplate(int32_t notificationType, TwCfgRecordPtr& record) {
    return GetSingle(TwCfgKind::MessageTemplate, notificationType, record);
}

int32_t CTwCfgStoreSqlite::GetSmtpSettings(int32_t primary, TwCfgRecordPtr& record) {
    // The table has the two keys -1 and 0; every non-zero argument means the primary server.
    return GetSingle(TwCfgKind::Smtp, primary != 0 ? -1 : 0, record);
}

int32_t CTwCfgStoreSqlite::GetNetPopupSettings(int32_t& enabled) {
    enabled = 0;
    TwCfgRecordPtr record;
    if (GetSingle(TwCfgKind::NetPopup, 1, record) != 0) return m_lastError;
    enabled = record->GetNumber(TwNetPopupProp::Enabled);
    return Succeed();
}

int32_t CTwCfgStoreSqlite::GetSmsSettings(TwCfgRecordPtr& record) {
    return GetSingle(TwCfgKind::Sms, 1, record);
}
int32_t CTwCfgStoreSqlite::GetPagerSettings(TwCfgRecordPtr& record) {
    return GetSingle(TwCfgKind::Pager, 1, record);
}
int32_t CTwCfgStoreSqlite::GetMsnSettings(TwCfgRecordPtr& record) {
    return GetSingle(TwCfgKind::Msn, 1, record);
}
int32_t CTwCfgStoreSqlite::GetLogSettings(TwCfgRecordPtr& record) {
    return GetSingle(TwCfgKind::Log, 1, record);
}
int32_t CTwCfgStoreSqlite::GetReportSettings(TwCfgRecordPtr& record) {
    return GetSingle(TwCfgKind::Report, 1, record);
}
int32_t CTwCfgStoreSqlite::GetSnmpTrapsSettings(TwCfgRecordPtr& record) {
    return GetSingle(TwCfgKind::SnmpTraps, 1, record);
}

int32_t CTwCfgStoreSqlite::GetMaintenanceSettings(std::string& text) {
    return GetSingleText(TwCfgKind::Maintenance, 1, text);
}
int32_t CTwCfgStoreSqlite::GetDateTimeSettings(std::string& text) {
    return GetSingleText(TwCfgKind::DateTime, 1, text);
}
int32_t CTwCfgStoreSqlite::GetAutoBackupSettings(std::string& text) {
    return GetSingleText(TwCfgKind::AutoBackup, 1, text);
}

int32_t CTwCfgStoreSqlite::GetAdvancedSettings(int32_t index, std::string& text) {
    if (index < 1 || index > kTwCfgAdvancedTextCount) {
        // GetSingleText, which otherwise empties the text, is not reached on this path.
        text.clear();
        return Fail(TwCfgTableOf(TwCfgKind::Advanced).missingError);
    }
    return GetSingleText(TwCfgKind::Advanced, index, text);
}

int32_t CTwCfgStoreSqlite::SetAdvancedSettings(int32_t index, std::string_view text) {
    if (index < 1 || index > kTwCfgAdvancedTextCount) {
        return Fail(TwCfgTableOf(TwCfgKind::Advanced).updateError);
    }
    CTwCfgRecord record(TwCfgTableOf(TwCfgKind::Advanced));
    record.SetNumber(TwTextSettingProp::ID, index);
    record.SetText(TwTextSettingProp::Value, text);
    // Goes through PutRecord so that the text which holds receiver passwords is split between the
    // two files like other secrets.
    return PutRecord(TwCfgKind::Advanced, record);
}

int32_t CTwCfgStoreSqlite::GetXmlView(int32_t index, TwCfgRecordPtr& record) {
    if (index < 0 || index >= kTwCfgXmlViewCount) {
        record.reset();
        return Fail(TwCfgTableOf(TwCfgKind::XmlView).missingError);
    }
    return GetSingle(TwCfgKind::XmlView, index, record);
}

int32_t CTwCfgStoreSqlite::SetXmlView(const ITwCfgRecord& record) {
    const int64_t index = record.GetNumber64(TwXmlViewProp::Index);
    // PutRecord inserts under whatever key it is given, so the range has to be held here.
    if (index < 0 || index >= kTwCfgXmlViewCount) {
        return Fail(TwCfgTableOf(TwCfgKind::XmlView).updateError);
    }
    return PutRecord(TwCfgKind::XmlView, record);
}

// ---- Administration -------------------------------------------------------------------------

std::unique_ptr<CTwCfgRecord> CTwCfgStoreSqlite::NewRecord(TwCfgKind kind, int32_t key) {
    // Only in memory: the row exists once PutRecord has written it.
    auto record = std::make_unique<CTwCfgRecord>(TwCfgTableOf(kind));
    record->SetDefaults(key);
    return record;
}

// Inserts the record or replaces the row with the same key. It checks the fields, works out the
// public form of each property, writes the main row with those forms and then brings the companion
// in line. Inside a bracket it joins that transaction; a rollback is then left to the caller,
// through CancelChanges.
int32_t CTwCfgStoreSqlite::PutRecord(TwCfgKind kind, const ITwCfgRecord& record) {
    const TwCfgTable& table = TwCfgTableOf(kind);
    const int count = static_cast<int>(table.columns.size());
    // The record may come from another implementation or table, and every column is read from it
    // below.
    if (record.PropertyCount() < count) return Fail(table.updateError);
    if (kind == TwCfgKind::ServerCredentials) {
        // The entries travel as one "server;;user;;password||..." text: a field holding a
        // separator would split or merge entries.
        for (int prop = 1; prop <= count; ++prop) {
            const std::string value = record.GetText(prop);
            if (value.find(";;") != std::string::npos || value.find("||") != std::string::npos) {
                return Fail(table.updateError);
            }
        }
        // A blank server name could not serve as a key to find the entry again.
        if (record.GetText(TwCredentialsProp::Server).find_first_not_of(" \t") ==
            std::string::npos) {
            return Fail(table.updateError);
        }
    }

    // Secrets go to the companion and the database keeps their public forms; without the
    // companion a secret cannot be written at all.
    if (!Connect()) return Fail(table.updateError);  // joins the secrets first
    const bool hasSecrets = TwCfgKindHasSecrets(kind);
    // Indexed by property number, so entry 0 stays unused. The vector is empty for kinds without
    // secrets.
    std::vector<std::optional<std::string>> publicForms(hasSecrets ? count + 1 : 0);
    bool carriesSecret = false;
    for (int prop = 1; hasSecrets && prop <= count; ++prop) {
        publicForms[prop] = TwCfgPublicForm(kind, record, prop);
        // A record whose secret fields are all empty does not differ from its public form, so it
        // can be written even without the companion.
        if (publicForms[prop] && *publicForms[prop] != record.GetText(prop)) carriesSecret = true;
    }
    if (carriesSecret && !m_secretsJoined) {
        m_lastWriteError = table.updateError;
        return Fail(table.updateError);
    }
    // With secrets the write takes several statements, so they need a transaction when no bracket
    // supplies one. For the other kinds the single upsert is enough.
    const bool ownTransaction = hasSecrets && m_secretsJoined && !m_inTransaction;
    if (ownTransaction && !Exec("BEGIN IMMEDIATE")) return Fail(table.updateError);
    // The common exit once writing may have begun: it commits or rolls back a transaction opened
    // here and leaves one of the caller's alone.
    const auto finish = [&](bool ok) {
        if (ownTransaction) {
            if (!ok || !Exec("COMMIT")) {
                Exec("ROLLBACK");
                ok = false;
            }
        }
        // Set on success too, because Close uses it to name the write when the commit fails later.
        m_lastWriteError = table.updateError;
        return ok ? Succeed() : Fail(table.updateError);
    };

    // A new node gets its time of creation; an update keeps the stored one unless the record
    // names a time of its own.
    const bool isNode = kind == TwCfgKind::Node;
    // Keeps the time as the caller gave it, where 0 means none. It is bound as an extra parameter,
    // since the column's own parameter has the current time filled in by then.
    const int64_t created = isNode ? record.GetNumber64(TwNodeProp::sysCreated) : 0;
    // The SQL depends only on the kind, so it is prepared once and reused for later records.
    Stmt& stmt = m_putStatements[static_cast<size_t>(kind)];
    if (stmt) {
        // A statement must be reset before it can be bound again, and its old values stay bound
        // until cleared.
        sqlite3_reset(stmt.get());
        sqlite3_clear_bindings(stmt.get());
    } else {
        std::string names, values, updates;
        for (const TwCfgColumn& column : table.columns) {
            // Parameters carry the property number, so the binding loop below can use column.prop
            // directly.
            const std::string param = "?" + std::to_string(column.prop);
            if (!names.empty()) {
                names += ',';
                values += ',';
            }
            names += Quoted(column.name);
            values += param;
            // The key selects the row in the conflict clause and is not updated.
            if (column.prop == 1) continue;
            if (!updates.empty()) updates += ',';
            updates += Quoted(column.name) + "=";
            // In the update part the bare column name is the stored value and "excluded" the new
            // one. A record with time 0 on an existing node thus keeps the old time, and one with
            // time 1700000000 sets that.
            if (isNode && column.prop == TwNodeProp::sysCreated) {
                updates += "CASE WHEN ?" + std::to_string(count + 1) + "=0 THEN " +
                           Quoted(column.name) + " ELSE excluded." + Quoted(column.name) + " END";
            } else {
                updates += "excluded." + Quoted(column.name);
            }
        }
        std::string sql = "INSERT INTO " + Quoted(table.name) + " (" + names + ") VALUES (" +
                          values + ") ON CONFLICT(" + Quoted(table.columns[0].name) + ") DO ";
        // A table with nothing but a key has no column to update, and an empty SET list would be a
        // syntax error.
        sql += updates.empty() ? "NOTHING" : "UPDATE SET " + updates;
        stmt = Prepare(sql);
        if (!stmt) return finish(false);
    }
    for (const TwCfgColumn& column : table.columns) {
        if (TwCfgIsNumeric(column.type)) {
            int64_t value = record.GetNumber64(column.prop);
            if (isNode && column.prop == TwNodeProp::sysCreated && value == 0) {
                value = static_cast<int64_t>(::time(nullptr));
            }
            sqlite3_bind_int64(stmt.get(), column.prop, value);
        } else {
            const std::optional<std::string>* publicForm =
                hasSecrets ? &publicForms[column.prop] : nullptr;
            // The public form takes the place of a secret text; properties without one are written
            // in full.
            const std::string text =
                publicForm && *publicForm ? **publicForm : record.GetText(column.prop);
            sqlite3_bind_text(stmt.get(), column.prop, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        }
    }
    if (isNode) sqlite3_bind_int64(stmt.get(), count + 1, created);
    const int rc = sqlite3_step(stmt.get());
    // Resets at once, as a cached statement left unfinished could stand in the way of the commit.
    // The result is already in rc.
    sqlite3_reset(stmt.get());
    bool ok = rc == SQLITE_DONE;
    if (ok && hasSecrets && m_secretsJoined) {
        const std::string key = RowKeyText(record);
        for (int prop = 1; ok && prop <= count; ++prop) {
            if (!publicForms[prop]) continue;
            const std::string value = record.GetText(prop);
            // A value equal to its public form needs no secret, and an old one must go: if a
            // password is cleared to "" but its row stays, ReadRow would bring the old password
            // back.
            ok = PutSecret(table, key, prop, value == *publicForms[prop] ? nullptr : &value);
        }
    }
    return finish(ok);
}

namespace {

// Binds a key given as text to parameter 1. For a numeric table "12abc" is no key at all, and the
// callers report it as a missing record.
bool BindKey(sqlite3_stmt* stmt, const TwCfgTable& table, std::string_view key) {
    if (KeyIsNumeric(table)) {
        int64_t value = 0;
        if (!ParseWholeInteger(key, value)) return false;
        sqlite3_bind_int64(stmt, 1, value);
    } else {
        sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    }
    return true;
}

}  // namespace

int32_t CTwCfgStoreSqlite::GetRecord(TwCfgKind kind, std::string_view key, TwCfgRecordPtr& record) {
    record.reset();
    const TwCfgTable& table = TwCfgTableOf(kind);
    Stmt stmt = Prepare("SELECT " + SelectList(table, false) + " FROM " + Quoted(table.name) +
                        " WHERE " + Quoted(table.columns[0].name) + "=?1");
    if (!stmt) return Fail(table.queryError);
    if (!BindKey(stmt.get(), table, key)) return Fail(table.missingError);
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) return Fail(table.missingError);
    if (rc != SQLITE_ROW) return Fail(table.queryError);
    record = ReadRow(stmt.get(), table, false);
    return Succeed();
}

// Deletes one row and its secrets. A key that matches nothing gives the table's missingError.
int32_t CTwCfgStoreSqlite::DeleteRecord(TwCfgKind kind, std::string_view key) {
    const TwCfgTable& table = TwCfgTableOf(kind);
    const int32_t deleteError = kind == TwCfgKind::Node                ? kTwCfgErrNodesDelete
                                : kind == TwCfgKind::DistributionGroup ? 25125
                                                                       : table.updateError;
    // The mark has to be raised before the delete: afterwards the highest ID in the table could be
    // lower, and the freed one would be given out again.
    if (kind == TwCfgKind::Node && !RaiseNodeIdMark()) return Fail(deleteError);
    Stmt stmt = Prepare("DELETE FROM " + Quoted(table.name) + " WHERE " +
                        Quoted(table.columns[0].name) + "=?1");
    if (!stmt) return Fail(deleteError);
    if (!BindKey(stmt.get(), table, key)) return Fail(table.missingError);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
        m_lastWriteError = deleteError;
        return Fail(deleteError);
    }
    m_lastWriteError = deleteError;
    // Read before DeleteSecrets, whose own DELETE on the same connection replaces the count.
    const bool deleted = sqlite3_changes(m_db) != 0;
    // Keys as the secrets table holds them: numeric keys in their plain decimal form.
    const std::string rowKey =
        KeyIsNumeric(table) ? std::to_string(LeadingNumber(key)) : std::string(key);
    if (!DeleteSecrets(table, &rowKey)) return Fail(deleteError);
    return deleted ? Succeed() : Fail(table.missingError);
}

// Unlike DeleteRecord, an already empty table counts as success.
int32_t CTwCfgStoreSqlite::DeleteAllRecords(TwCfgKind kind) {
    const TwCfgTable& table = TwCfgTableOf(kind);
    if (kind == TwCfgKind::Node && !RaiseNodeIdMark()) {
        m_lastWriteError = table.updateError;
        return Fail(table.updateError);
    }
    Stmt stmt = Prepare("DELETE FROM " + Quoted(table.name));
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_DONE || !DeleteSecrets(table, nullptr)) {
        m_lastWriteError = table.updateError;
        return Fail(table.updateError);
    }
    m_lastWriteError = table.updateError;
    return Succeed();
}

// Visits the rows in the order of OrderBy, with their secrets filled in where joined. Each record
// lives only for its visit, so the visitor must copy what it wants to keep.
int32_t CTwCfgStoreSqlite::ForEachRecord(TwCfgKind kind,
                                         const std::function<bool(const ITwCfgRecord&)>& visit) {
    const TwCfgTable& table = TwCfgTableOf(kind);
    Stmt stmt = Prepare("SELECT " + SelectList(table, false) + " FROM " + Quoted(table.name) +
                        " ORDER BY " + OrderBy(table));
    if (!stmt) return Fail(table.queryError);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const auto record = ReadRow(stmt.get(), table, false);
        // A visitor that returns false ends the loop early, which is a success and not an error.
        if (!visit(*record)) return Succeed();
    }
    return rc == SQLITE_DONE ? Succeed() : Fail(table.queryError);
}

// Makes the one-row table if needed and lifts the mark to the highest ID present. MAX means that
// it never goes down, so repeating the call does no harm.
bool CTwCfgStoreSqlite::RaiseNodeIdMark() {
    // The highest node ID the store ever held: an ID freed by a delete keeps its statistics,
    // results and states elsewhere, so a new node must never get it again.
    return Connect() &&
           Exec(
               "CREATE TABLE IF NOT EXISTS \"NodeIdMark\" (\"Highest\" INTEGER NOT NULL);"
               "INSERT INTO \"NodeIdMark\" (\"Highest\") SELECT 0 WHERE NOT EXISTS "
               "(SELECT 1 FROM \"NodeIdMark\");"
               "UPDATE \"NodeIdMark\" SET \"Highest\"=MAX(\"Highest\",(SELECT "
               "IFNULL(MAX(\"ID\"),0) "
               "FROM \"Nodes\"))");
}

// Gives the next free ID: with the mark at 20004 it returns 20005 and leaves the mark there. The
// ID stays used even if no node is ever stored under it, unless the surrounding transaction is
// rolled back.
int32_t CTwCfgStoreSqlite::NewNodeId(int32_t& id) {
    id = 0;
    if (!RaiseNodeIdMark()) return Fail(kTwCfgErrNodesQuery);
    Stmt stmt = Prepare("SELECT MAX(\"Highest\") FROM \"NodeIdMark\"");
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return Fail(kTwCfgErrNodesQuery);
    const int64_t highest = sqlite3_column_int64(stmt.get(), 0);
    // A low mark, as in a new database, starts at the first ID for new nodes. The sum is made in
    // 64 bits, so that going past the largest 32-bit ID is noticed below instead of wrapping.
    const int64_t next = std::max<int64_t>(highest + 1, kTwCfgFirstNewNodeId);
    if (next > INT32_MAX) return Fail(kErrTooManyNodes);
    // Taken at once, so that a node added and deleted in one transaction frees nothing either.
    Stmt take = Prepare("UPDATE \"NodeIdMark\" SET \"Highest\"=?1");
    if (!take) return Fail(kTwCfgErrNodesQuery);
    sqlite3_bind_int64(take.get(), 1, next);
    if (sqlite3_step(take.get()) != SQLITE_DONE) return Fail(kTwCfgErrNodesQuery);
    id = static_cast<int32_t>(next);
    return Succeed();
}

namespace {

// A table apart from "Secrets": ReadRow does not look here, and its rows belong to no record of
// the main database.
constexpr const char* kCredentialsCacheSql =
    "CREATE TABLE IF NOT EXISTS \"secrets\".\"CredentialsCache\" (\"Server\" TEXT COLLATE "
    "NOCASE PRIMARY KEY, \"Value\" TEXT)";

}  // namespace

// Works on a connection of its own, so it takes no part in a bracket that a store of the caller
// has open. Existing servers get the new value and servers not named keep theirs; on an error none
// of the values are stored.
int32_t CTwCfgStoreSqlite::PutCredentialsCache(
    const std::string& dbPath, const std::vector<std::pair<std::string, std::string>>& values) {
    constexpr int32_t kUpdateError = 25037;
    CTwCfgStoreSqlite store(dbPath);
    // These values have no public form to fall back on, so without the companion the call fails.
    // The table is made even when there is nothing to store.
    if (!store.Connect() || !store.m_secretsJoined || !store.Exec(kCredentialsCacheSql)) {
        return kUpdateError;
    }
    if (values.empty()) return 0;
    if (!store.Exec("BEGIN IMMEDIATE")) return kUpdateError;
    Stmt stmt = store.Prepare(
        "INSERT INTO \"secrets\".\"CredentialsCache\" (\"Server\",\"Value\") VALUES (?1,?2) "
        "ON CONFLICT DO UPDATE SET \"Value\"=excluded.\"Value\"");
    bool ok = static_cast<bool>(stmt);
    for (const auto& [server, value] : values) {
        if (!ok) break;
        // One statement serves all entries; it must be reset between them, and the two binds then
        // overwrite the previous values.
        sqlite3_reset(stmt.get());
        sqlite3_bind_text(stmt.get(), 1, server.data(), static_cast<int>(server.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt.get(), 2, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        ok = sqlite3_step(stmt.get()) == SQLITE_DONE;
    }
    // Finalized before the transaction ends, so that no statement is still active when it commits
    // or rolls back.
    stmt.reset();
    if (!ok || !store.Exec("COMMIT")) {
        store.Exec("ROLLBACK");
        return kUpdateError;
    }
    return 0;
}

// Finds the server without regard to letter case, as the column is declared NOCASE. value is empty
// after any failure.
int32_t CTwCfgStoreSqlite::GetCredentialsCache(const std::string& dbPath, std::string_view server,
                                               std::string& value) {
    value.clear();
    CTwCfgStoreSqlite store(dbPath);
    if (!store.Connect() || !store.m_secretsJoined) return kTwCfgErrCredentialsQuery;
    Stmt stmt =
        store.Prepare("SELECT \"Value\" FROM \"secrets\".\"CredentialsCache\" WHERE \"Server\"=?1");
    // Preparing also fails when the cache table was never made, so that counts as a failed query
    // and not as an unknown server.
    if (!stmt) return kTwCfgErrCredentialsQuery;
    sqlite3_bind_text(stmt.get(), 1, server.data(), static_cast<int>(server.size()),
                      SQLITE_TRANSIENT);
    const int rc = sqlite3_step(stmt.get());
    // The query worked but the server has no entry; a code of its own lets the caller tell this
    // from a failure.
    if (rc == SQLITE_DONE) return 25036;
    if (rc != SQLITE_ROW) return kTwCfgErrCredentialsQuery;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    value = text ? text : "";
    return 0;
}

// Builds the new database in one transaction: tables, default rows, indexes, then the root node.
// An existing file is never touched, and after a failure the new files are removed again.
int32_t CTwCfgStoreSqlite::CreateDatabase(const std::string& dbPath, std::string_view rootName) {
    struct stat st {};
    if (::stat(dbPath.c_str(), &st) == 0) return kErrAlreadyOpened;
    // A companion left by a database that is gone holds another tree's secrets.
    ::unlink(TwCfgSecretsPath(dbPath).c_str());
    ::unlink((TwCfgSecretsPath(dbPath) + "-journal").c_str());
    // Created here, not by SQLite, so that no one but the owner and the group of the folder
    // (the desktop users' group) reads it from its first byte; SQLite's journal files take the
    // mode of the database file.
    const int fd = ::open(dbPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0640);
    // O_EXCL settles a race: if another process made the file after the check above, this call
    // reports it as existing and leaves it alone.
    if (fd < 0) return errno == EEXIST ? kErrAlreadyOpened : kTwCfgErrCannotOpen;
    ::close(fd);

    int32_t code = 0;
    {
        // The block ends the store's life, and with it the connection, before the files are
        // removed below.
        CTwCfgStoreSqlite store(dbPath);
        // SQLite cannot change to WAL inside a transaction, so this comes before OpenForUpdate.
        // Connect also makes the companion, which PutRecord needs for secrets.
        if (!store.Connect() || !store.Exec("PRAGMA journal_mode=WAL")) code = kTwCfgErrCannotOpen;
        if (code == 0) code = store.OpenForUpdate();
        for (const TwCfgTable& table : TwCfgTables()) {
            if (code != 0) break;
            if (!store.Exec(CreateTableSql(table).c_str())) code = table.updateError;
            // Each default key becomes one row with that key's default values. The loop stops at
            // the first error and keeps its code.
            for (int32_t key : table.defaultKeys) {
                if (code != 0) break;
                code = store.PutRecord(table.kind, *NewRecord(table.kind, key));
            }
        }
        // The two columns that refer to other records by number get an index, for lookups by
        // parent and by notification type.
        if (code == 0 &&
            !store.Exec("CREATE INDEX IF NOT EXISTS \"NodesByParent\" ON \"Nodes\" (\"ParentID\");"
                        "CREATE INDEX IF NOT EXISTS \"GroupsByType\" ON \"DistributionGroups\" "
                        "(\"NotificationTypeID\")")) {
            code = kTwCfgErrNodesUpdate;
        }
        if (code == 0) {
            // The root's parent is 0, and the tree code treats this node as the root whatever
            // parent is stored.
            auto root = NewRecord(TwCfgKind::Node, kTwCfgRootId);
            root->SetText(TwNodeProp::Name, rootName);
            root->SetNumber(TwNodeProp::Type, 1);
            root->SetNumber(TwNodeProp::ParentID, 0);
            code = store.PutRecord(TwCfgKind::Node, *root);
        }
        // The mark must be set before Close, which would otherwise commit the tables made so far.
        if (code != 0) store.CancelChanges();
        const int32_t closed = store.Close();
        // The first error wins. Close is also called when the transaction never began, and the
        // code it gives then is ignored.
        if (code == 0) code = closed;
    }
    if (code != 0) {
        ::unlink(dbPath.c_str());
        ::unlink((dbPath + "-wal").c_str());
        ::unlink((dbPath + "-shm").c_str());
        ::unlink(TwCfgSecretsPath(dbPath).c_str());
        ::unlink((TwCfgSecretsPath(dbPath) + "-journal").c_str());
    }
    return code;
}

// ---- Factory --------------------------------------------------------------------------------

std::unique_ptr<ITwCfgStore> TwCreateCfgStore(const char* dbPath) {
    std::string path = dbPath ? dbPath : "";
    // Accept the connection-text form too ("DRIVER=...;DBQ=<file>").
    for (size_t i = 0; !path.starts_with('/') && i + 4 <= path.size(); ++i) {
        // "DRIVER=x;DBQ=/a/b.db;UID=1" gives "/a/b.db": the text after the first "DBQ=", in any
        // letter case, up to the next semicolon or the end. A text that starts with "/" is taken
        // as a path unchanged.
        if (strncasecmp(path.c_str() + i, "DBQ=", 4) == 0) {
            const size_t end = path.find(';', i + 4);
            path = path.substr(i + 4, end == std::string::npos ? std::string::npos : end - i - 4);
            break;
        }
    }
    // Nothing is opened yet, so a wrong path shows only at the first call that needs the database.
    return std::make_unique<CTwCfgStoreSqlite>(std::move(path));
}
