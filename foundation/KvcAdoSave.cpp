// CKvcAdo: saving the record set's changes and compacting database files.
#include <strings.h>

#include <cctype>
#include <string>
#include <vector>

#include "foundation/KvcAdo.h"
#include "foundation/KvcDeadline.h"
#include "platform/db/SqliteConnection.h"

namespace db = tw::platform::db;
using namespace KvcAdoError;

namespace {

// Pause between two attempts in RsSave. The deadline is tested before the pause, so the last
// attempt can start up to one second after the deadline has passed.
constexpr uint32_t kSaveRetryMs = 1000;

// The text of a name keeps its quotes and dots exactly as written, so a table name taken from a
// token can go back into SQL unchanged. Literals, parenthesised parts and punctuation have name
// false and so never match a keyword.
struct SqlToken {
    std::string text;
    bool name = false;    // a word or a quoted identifier
    bool quoted = false;  // a quoted identifier, never a keyword
};

// Bytes from 0x80 up count as word characters, which keeps UTF-8 names whole. The cast matters
// because isalnum is undefined for negative char values.
bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' ||
           c == '@' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsKeyword(const SqlToken& token, const char* keyword) {
    return token.name && !token.quoted && strcasecmp(token.text.c_str(), keyword) == 0;
}

// Skips a quoted run that opens at sql[i]; returns the position after its close.
size_t SkipQuoted(const std::string& sql, size_t i) {
    const char close = sql[i] == '[' ? ']' : sql[i];
    for (++i; i < sql.size(); ++i) {
        if (sql[i] == close) {
            // A doubled quote stands for one quote inside the run: in 'it''s' the scan steps over
            // the pair and ends at the last quote. Square brackets have no such escape. A run that
            // is never closed ends at the end of the text.
            if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
                ++i;
                continue;
            }
            return i + 1;
        }
    }
    return i;
}

// The tokens of a statement outside parentheses; literals, comments and parenthesised parts
// count as one token each, a dotted name ("s.t", "[s].[t]") as one name.
std::vector<SqlToken> TopLevelTokens(const std::string& sql) {
    std::vector<SqlToken> tokens;
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            i = end == std::string::npos ? sql.size() : end + 2;
        } else if (c == '\'') {
            i = SkipQuoted(sql, i);
            tokens.push_back({"'", false, false});
        } else if (c == '(') {
            int depth = 0;
            while (i < sql.size()) {
                // Quoted runs are skipped whole, so a bracket inside one, as in (a = ')'), does
                // not change the depth.
                if (sql[i] == '\'' || sql[i] == '"' || sql[i] == '[' || sql[i] == '`') {
                    i = SkipQuoted(sql, i);
                    continue;
                }
                if (sql[i] == '(') ++depth;
                if (sql[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
                ++i;
            }
            tokens.push_back({"()", false, false});
        } else if (c == '"' || c == '[' || c == '`' || IsWordChar(c)) {
            SqlToken token{"", true, false};
            for (;;) {
                const size_t begin = i;
                if (sql[i] == '"' || sql[i] == '[' || sql[i] == '`') {
                    i = SkipQuoted(sql, i);
                    token.quoted = true;
                } else {
                    while (i < sql.size() && IsWordChar(sql[i])) ++i;
                }
                token.text.append(sql, begin, i - begin);
                // A dot joins the next part only when a name follows directly: [s].[t] takes two
                // rounds and becomes one token, while the dot in "s. t" becomes a token of its
                // own.
                if (i + 1 < sql.size() && sql[i] == '.' &&
                    (IsWordChar(sql[i + 1]) || sql[i + 1] == '"' || sql[i + 1] == '[' ||
                     sql[i + 1] == '`')) {
                    token.text.push_back('.');
                    token.quoted = false;  // "s.t" as a whole is a name, never a keyword
                    ++i;
                    continue;
                }
                break;
            }
            tokens.push_back(std::move(token));
        } else {
            tokens.push_back({std::string(1, c), false, false});
            ++i;
        }
    }
    return tokens;
}

// The table of a query whose records can be written back: "SELECT ... FROM <table> [[AS]
// alias] [WHERE ...] [ORDER BY ...]" without DISTINCT, grouping, joins or set operations.
bool SingleTableOf(const std::string& sql, std::string& table) {
    const std::vector<SqlToken> tokens = TopLevelTokens(sql);
    // The shortest accepted query, "SELECT * FROM t", has exactly four tokens.
    if (tokens.size() < 4 || !IsKeyword(tokens[0], "SELECT") || IsKeyword(tokens[1], "DISTINCT"))
        return false;
    size_t from = 1;
    while (from < tokens.size() && !IsKeyword(tokens[from], "FROM")) ++from;
    // A subquery after FROM has become the token "()", which is not a name, so it is refused here.
    if (from + 1 >= tokens.size() || !tokens[from + 1].name) return false;
    static const char* const kClauseWords[] = {
        "WHERE", "ORDER", "LIMIT",   "GROUP", "HAVING",    "JOIN",   "INNER",  "LEFT", "RIGHT",
        "FULL",  "CROSS", "NATURAL", "UNION", "INTERSECT", "EXCEPT", "WINDOW", "FOR"};
    const auto isClauseWord = [&](const SqlToken& token) {
        for (const char* word : kClauseWords) {
            if (IsKeyword(token, word)) return true;
        }
        return false;
    };
    if (isClauseWord(tokens[from + 1])) return false;
    size_t next = from + 2;
    if (next < tokens.size() && IsKeyword(tokens[next], "AS")) ++next;
    // The join words are in the list so that they are not taken for an alias: in "FROM t LEFT JOIN
    // u", LEFT stays in place and the next check refuses it. In "FROM a, b" the comma is refused
    // the same way.
    if (next < tokens.size() && tokens[next].name && !isClauseWord(tokens[next])) ++next;  // alias
    if (next < tokens.size() &&
        !(tokens[next].text == ";" || IsKeyword(tokens[next], "WHERE") ||
          IsKeyword(tokens[next], "ORDER") || IsKeyword(tokens[next], "LIMIT"))) {
        return false;
    }
    // This catches what follows an accepted clause, such as "WHERE a = 1 UNION SELECT ...".
    for (size_t i = next; i < tokens.size(); ++i) {
        for (const char* word : {"GROUP", "HAVING", "UNION", "INTERSECT", "EXCEPT", "JOIN"}) {
            if (IsKeyword(tokens[i], word)) return false;
        }
    }
    table = tokens[from + 1].text;
    return true;
}

}  // namespace

// Finds the table and key columns once per record set and keeps them there. On failure nothing is
// stored, so the next save tries again. An empty keyColumns is a valid result: it tells SaveOnce
// to identify the record by all its values.
bool CKvcAdo::ResolveTarget(db::Error& error) {
    Recordset& rs = m_recordset;
    if (rs.targetKnown) return true;
    std::string table;
    if (!SingleTableOf(rs.sql, table)) {
        error = Make(kErrorNotUpdatable, "record set not updatable",
                     "the query does not read the records of one table");
        return false;
    }
    std::vector<std::string> key;
    if (m_connection->PrimaryKey(table, key) != 0) {
        error = m_connection->LastError();
        return false;
    }
    // The key identifies the record only when the query read all of its columns.
    std::vector<int> indexes;
    for (const std::string& column : key) {
        const int index = FindColumn(column.c_str());
        if (index < 0) {
            // Part of a key could match several records, so one missing column discards it all:
            // with the key (a, b) and a query that reads only a, the list ends up empty.
            indexes.clear();
            break;
        }
        indexes.push_back(index);
    }
    rs.table = table;
    rs.keyColumns = indexes;
    rs.targetKnown = true;
    return true;
}

// Makes one attempt and leaves the record set's values and change flags alone, so RsSave can
// repeat it. At least one column must be changed, or the SET list would be empty; RsSave returns
// earlier when there are no changes.
int CKvcAdo::SaveOnce(db::Error& error) {
    if (!ResolveTarget(error)) return -1;
    Recordset& rs = m_recordset;
    const auto& columns = rs.cursor->Columns();

    std::string sql = "UPDATE " + rs.table + " SET ";
    KvcAdoParams params;
    bool first = true;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!rs.changed[i]) continue;
        sql += (first ? "" : ", ") + m_connection->QuoteIdentifier(columns[i].name) + " = ?";
        params.push_back(rs.values[i]);
        first = false;
    }

    // Without a usable key, all the values that the record had identify it, and they must
    // match exactly one record.
    std::string where;
    KvcAdoParams whereParams;
    const bool byKey = !rs.keyColumns.empty();
    std::vector<int> identifying = rs.keyColumns;
    if (!byKey) {
        for (size_t i = 0; i < columns.size(); ++i) identifying.push_back(static_cast<int>(i));
    }
    // The condition uses the values as read, not the new ones, so a record whose key column is
    // being changed is still found under its old key.
    for (int index : identifying) {
        where += where.empty() ? " WHERE " : " AND ";
        where += m_connection->QuoteIdentifier(columns[index].name);
        // In SQL "= NULL" is never true, so a null needs IS NULL and adds no parameter.
        if (rs.row[index].IsNull()) {
            where += " IS NULL";
        } else {
            where += " = ?";
            whereParams.push_back(rs.row[index]);
        }
    }
    if (!byKey) {
        // Counting comes first because the UPDATE would change every matching record: two
        // identical records give 2, and the save stops before writing.
        auto count = m_connection->Prepare("SELECT COUNT(*) FROM " + rs.table + where, whereParams);
        if (!count || count->Step() != 1) {
            error = m_connection->LastError();
            return -1;
        }
        const KvcAdoValue& matches = count->Row()[0];
        const long long found = matches.kind == KvcAdoValue::Kind::Integer
                                    ? matches.integer
                                    : std::atoll(matches.text.c_str());
        if (found != 1) {
            error = Make(kErrorRecordNotFound, "record not identified",
                         "the table [" + rs.table + "] has no primary key and " +
                             std::to_string(found) + " records hold the values of this one");
            return -1;
        }
    }
    // Parameters bind by position, so those of SET must come before those of WHERE: "SET a = ?, b
    // = ? WHERE id = ?" takes a, b, id.
    params.insert(params.end(), whereParams.begin(), whereParams.end());
    int64_t affected = 0;
    if (m_connection->Execute(sql + where, params, &affected) != 0) {
        error = m_connection->LastError();
        return -1;
    }
    if (affected == 0) {
        error = Make(kErrorRecordNotFound, "record not found",
                     "the record was changed or deleted since it was read");
        return -1;
    }
    return 0;
}

// Writes the changed columns of the current record, waiting out a lock until the deadline. On
// failure the new values and change flags stay as they are, so the caller can save again.
int CKvcAdo::RsSave() {
    if (!Ready() || !m_recordset.cursor) {
        Report(__LINE__, LogAs::Error, "%s", KvcAdoText::kSaveNotOpen);
        return -1;
    }
    Trace(1, "RsSave");
    if (!HasChanges()) {
        m_lastError = "";
        return 0;
    }
    CKvcDeadline deadline(m_clock);
    deadline.Start(RetryMs());
    for (;;) {
        // A new error for each round keeps a busy flag from an earlier attempt out of the retry
        // decision.
        db::Error error;
        if (SaveOnce(error) == 0) break;
        // Only a lock held elsewhere can come free; any other failure stands.
        if (!error.busy || deadline.IsExpired()) {
            ReportDbError(__LINE__, LogAs::Error, "Update failed", error);
            return -1;
        }
        ReportDbError(__LINE__, LogAs::Warning, "Update failed", error);
        m_clock->SleepMs(kSaveRetryMs);
    }
    Recordset& rs = m_recordset;
    for (size_t i = 0; i < rs.changed.size(); ++i) {
        if (!rs.changed[i]) continue;
        // The saved values become the values as read, because the next save searches by them:
        // after id goes from 5 to 7, it must look for 7.
        rs.row[i] = rs.values[i];
        rs.changed[i] = false;
    }
    m_lastError = "";
    return 0;
}

// Works on the file by its path, without the record set, and makes a single attempt with no retry.
// A null name is passed on as an empty path.
int CKvcAdo::Compact(const char* file) {
    const char* path = file ? file : "";
    Trace(1, "Compact[ %s ]", path);
    db::Error error;
    if (db::CompactSqliteFile(path, error) != 0) {
        ReportDbError(__LINE__, LogAs::Error, "Compact failed", error);
        return -1;
    }
    m_lastError = "";
    return 0;
}
