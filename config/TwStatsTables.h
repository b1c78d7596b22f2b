// The tables of the statistical and log databases as the kernel writes them and the reports
// read them: table and column names with their column kinds, and the connection texts that open
// them (the root and the password put in, passwords masked for display). Pure functions, safe
// from any thread.
#pragma once

#include <vector>

#include "foundation/KvcString.h"

namespace TwStatsText {
inline constexpr const char* kReportData = "ReportData";
inline constexpr const char* kGraphData = "GraphData";
inline constexpr const char* kChecks = "Checks";
inline constexpr const char* kCheckTypes = "CheckTypes";
inline constexpr const char* kResults = "Results";
inline constexpr const char* kLog = "Log";
inline constexpr const char* kReportIndex = "ReportDataCheckTime";
inline constexpr const char* kFolderTypeName = "Folder";  // CheckTypes row of type 1
}  // namespace TwStatsText

// Which tables a database holds: the statistical tables, or the log table.
enum class TwStatsSchema { Statistics, Log };

enum class TwStatsColumnType { Int, BigInt, Text };
struct TwStatsColumn {
    const char* Name;
    TwStatsColumnType Type;
};
struct TwStatsTable {
    const char* Name;
    TwStatsSchema Schema;
    bool AutoId;  // the database gives the IDs (an ID column first)
    std::vector<TwStatsColumn> Columns;
};

// Every table, the statistical ones first.
const std::vector<TwStatsTable>& TwStatsTables();
// The table of that name (exact); null when none.
const TwStatsTable* TwStatsFindTable(const char* name);

// The configured connection text made ready to open: "<TARROWROOT>" (any letter case) becomes
// root, the marker named PASSWORD the unscrambled password, and the file of a database-file
// text a local path.
CKvcString TwMakeDbConnectionText(const char* configured, const char* scrambledPassword,
                                  const char* root);
// True when the text names a database file (the Jet and Access texts); file gets its name.
bool TwIsDbFileConnection(const char* connectionText, CKvcString* file);
// The text with its passwords masked, for traces and messages.
CKvcString TwMaskConnectionText(const char* connectionText);
