/*
 * Prepares a received trap record for two destinations, a delimited text file and a database
 * table. For the file, SnmpTrapLogLine makes each text a clean field and SnmpTrapLogAppend hands
 * the finished line on together with a matching header. For the table, the SQL functions supply
 * the statements and SnmpTrapLogInsertParams the values to bind. The column order is repeated in
 * the header, the line, both statements and the values, so a new column has to be added in all of
 * them.
 */
#include "kernel/checks/SnmpTrapLog.h"

#include "kernel/checks/CheckLog.h"

namespace {

CKvcString TableText(const char* text) {
    CKvcString out(text != nullptr ? text : "");
    // The limit matches the VARCHAR(255) columns of SnmpTrapLogCreateSql; the two must change
    // together.
    out.Truncate(kSnmpTrapLogTextMax, "...");
    out.ReplaceSingleQuotes(0);
    return out;
}

}  // namespace

CKvcString SnmpTrapLogField(const char* text, const char* separator) {
    // The separator and control characters are dealt with on the whole text first, so the limit is
    // applied to the text as it will be written.
    CKvcString field = CheckLogField(text, separator);
    field.Truncate(kSnmpTrapLogTextMax, "...");
    return field;
}

std::string SnmpTrapLogHeader(const char* separator) {
    const std::string s(separator != nullptr ? separator : "");
    return std::string("TimeSecs") + s + "TimeString" + s + "RemoteAgent" + s + "OID" + s +
           "SnmpDataType" + s + "SnmpDataString\n";
}

std::string SnmpTrapLogLine(int64_t time, const char* timeText, const CSnmpTrapRecord& record,
                            const char* separator) {
    const std::string s(separator != nullptr ? separator : "");
    // The two numbers need no cleaning as fields, since to_string gives only digits and a minus
    // sign.
    return std::to_string(time) + s + SnmpTrapLogField(timeText, separator).str() + s +
           SnmpTrapLogField(record.Agent.c_str(), separator).str() + s +
           SnmpTrapLogField(record.Oid.c_str(), separator).str() + s +
           std::to_string(record.DataType) + s +
           SnmpTrapLogField(record.Data.c_str(), separator).str() + "\n";
}

int SnmpTrapLogAppend(const char* path, const char* separator, const std::string& line,
                      std::string& error) {
    // The separator must be the one the line was built with, or the header of a new file would not
    // fit its columns.
    return CheckLogAppend(path, SnmpTrapLogHeader(separator), line, error);
}

bool SnmpTrapLogIsTableName(const char* name) { return CheckLogIsTableName(name); }

std::string SnmpTrapLogCreateSql(const char* table) {
    // A table name cannot be bound as a value, so it is pasted into the statement. It must not be
    // null and must have passed SnmpTrapLogIsTableName.
    return std::string("CREATE TABLE IF NOT EXISTS ") + table +
           " ( TimeSecs INTEGER, TimeString VARCHAR(255), RemoteAgent VARCHAR(255), OID "
           "VARCHAR(255), SnmpDataType INTEGER, SnmpDataString VARCHAR(255) )";
}

std::string SnmpTrapLogInsertSql(const char* table) {
    return std::string("INSERT INTO ") + table +
           " ( TimeSecs, TimeString, RemoteAgent, OID, SnmpDataType, SnmpDataString ) VALUES ( "
           "?, ?, ?, ?, ?, ? )";
}

KvcAdoParams SnmpTrapLogInsertParams(int64_t time, const char* timeText,
                                     const CSnmpTrapRecord& record) {
    // Bound by position: the six values stand in the order of the column names in
    // SnmpTrapLogInsertSql.
    return {KvcAdoValue::MakeInteger(time),
            KvcAdoValue::MakeText(TableText(timeText).str()),
            KvcAdoValue::MakeText(TableText(record.Agent.c_str()).str()),
            KvcAdoValue::MakeText(TableText(record.Oid.c_str()).str()),
            KvcAdoValue::MakeInteger(record.DataType),
            KvcAdoValue::MakeText(TableText(record.Data.c_str()).str())};
}
