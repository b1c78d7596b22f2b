// CTwStatsDatabase: one connection to a statistical or log database (a borrowed CKvcAdo) with
// the SQL dialect of its server and the tables it needs, created when missing, and the bound
// statements the writers run. Used by the logging thread only; every value from outside
// reaches SQL as a bound parameter.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/TwStatsTables.h"
#include "foundation/KvcAdo.h"
#include "foundation/KvcString.h"

enum class TwDbDialect { Sqlite, Postgres, MySql, MsSql, Generic };

class CTwStatsDatabase {
public:
    // The CKvcAdo is borrowed and must be initialised; it may be null (every call then fails).
    CTwStatsDatabase(CKvcAdo* ado, TwStatsSchema schema);
    CTwStatsDatabase(const CTwStatsDatabase&) = delete;
    CTwStatsDatabase& operator=(const CTwStatsDatabase&) = delete;

    // Connects read-write when not connected. The first connection to a text finds the
    // database's dialect and creates the missing tables (with the type and state names);
    // when that fails the connection is closed again. 0 or -1.
    int Connect(const char* connectionText);
    void Disconnect();
    bool IsConnected() const;
    TwDbDialect GetDialect() const { return m_dialect; }
    CKvcAdo* GetAdo() const { return m_ado; }
    // The statement of the last failure ("" when the connection itself failed) and the
    // connection's error text as it stood then (a rollback after it clears the connection's).
    const CKvcString& GetFailedStatement() const { return m_failedStatement; }
    const CKvcString& GetFailedError() const { return m_failedError; }

    // Bound statements; 0 or -1 (the statement kept for GetFailedStatement).
    int Execute(const std::string& sql, const KvcAdoParams& params, long* affected);
    // One row; newId receives the ID the database gave it. 0 or -1.
    int Insert(const char* table, const std::vector<const char*>& columns,
               const KvcAdoParams& values, long& newId);
    // The first column of the first row as a number (0 without a row). 0 or -1.
    int QueryLong(const std::string& sql, const KvcAdoParams& params, const char* field,
                  long& value);
    int Begin();
    int Commit();
    void Rollback();

    // Rows of a pass as one transaction on a database file, where every commit waits for the
    // disk; a server commits each row. EndBatch commits (0, or -1 after a rollback);
    // AbandonBatch rolls back; Disconnect ends an open batch first.
    int BeginBatch();
    int EndBatch();
    void AbandonBatch();
    bool InBatch() const { return m_inBatch; }

private:
    int DetectDialect(const CKvcString& connectionText);
    int EnsureSchema();
    // A database file: write-ahead logging and the mode of the group's readers.
    void ShareFile(const CKvcString& connectionText);
    int TableExists(const char* table, bool& exists);
    int CreateTable(const char* table);
    int FillNames(const char* table, const char* nameColumn,
                  const std::vector<std::pair<long, std::string>>& rows);
    void Failed(const std::string& sql);
    void FailedConnect();

    CKvcAdo* m_ado;  // borrowed
    TwStatsSchema m_schema;
    TwDbDialect m_dialect = TwDbDialect::Generic;
    CKvcString m_preparedText;  // the text whose dialect and tables are known
    CKvcString m_failedStatement;
    CKvcString m_failedError;
    bool m_inBatch = false;
};
