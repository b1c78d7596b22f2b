// The trap log of the SNMP trap receiver: the text file's header and lines, made so that no
// received text can add a line or a column, the file's creation with its header exactly once
// however many writers race, and the table's statements with the values bound. Stateless;
// any thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/KvcAdo.h"
#include "foundation/KvcString.h"
#include "kernel/checks/SnmpTrapRecord.h"

// The longest text of a log field, "..." included.
inline constexpr int kSnmpTrapLogTextMax = 255;

// A text made one field: the separator (when not empty) becomes a blank wherever it stands,
// every other control character '.', then the text is cut to kSnmpTrapLogTextMax with "...".
CKvcString SnmpTrapLogField(const char* text, const char* separator);
// "TimeSecs", "TimeString", "RemoteAgent", "OID", "SnmpDataType", "SnmpDataString" joined by
// the separator, with a line feed.
std::string SnmpTrapLogHeader(const char* separator);
// One record's line: seconds since 1970, the time text, agent, OID, type and data.
std::string SnmpTrapLogLine(int64_t time, const char* timeText, const CSnmpTrapRecord& record,
                            const char* separator);
// Appends the line with one write. A missing file is first made with the header line: written
// under a temporary name and linked into place, so that the header is written once and always
// first. 0, or -1 with the reason in error.
int SnmpTrapLogAppend(const char* path, const char* separator, const std::string& line,
                      std::string& error);

// True for a name that may stand in a statement as a table: [A-Za-z_][A-Za-z0-9_]{0,63}.
bool SnmpTrapLogIsTableName(const char* name);
// The statements of a table whose name passed SnmpTrapLogIsTableName.
std::string SnmpTrapLogCreateSql(const char* table);
std::string SnmpTrapLogInsertSql(const char* table);
// The insert's values: each text cut to kSnmpTrapLogTextMax with "..." and its single quotes
// made double quotes.
KvcAdoParams SnmpTrapLogInsertParams(int64_t time, const char* timeText,
                                     const CSnmpTrapRecord& record);
