// The text and table logs that check threads write (the trap log, the probe log): a field made
// so that no outside text can add a line or a column, one whole line appended with one write to
// a file whose header is written exactly once however many writers race, and the test of a
// table name that may stand in a statement. Stateless; any thread.
#pragma once

#include <string>

#include "foundation/KvcAdo.h"
#include "foundation/KvcString.h"

// The log databases: connection and command time-outs, retry period, optimistic saving.
inline constexpr long kCheckLogAdoConnectionTimeout = 15;
inline constexpr long kCheckLogAdoCommandTimeout = 15;
inline constexpr long kCheckLogAdoRetryPeriod = 2;
inline constexpr int kCheckLogAdoOptimistic = 1;

// A text made one field: the separator (when not empty) becomes a blank wherever it stands and
// every other control character '.'.
CKvcString CheckLogField(const char* text, const char* separator);
// The local path of a configured text log when it may be written: the rule of a request's
// LogFile ("<TARROWROOT>" replaced; a file inside the engine's Logs folder or the debug folder,
// no ".." component). False, with file "", for any other path.
bool CheckLogTextFile(const char* configured, const char* root, CKvcString& file);
// Appends the line with one O_APPEND write to a file that is no symbolic link. A missing file is
// first made with the header line: written under a temporary name and linked into place (which
// fails when the file is there), so that the header is written once and always first. 0, or -1 with
// the reason in error.
int CheckLogAppend(const char* path, const std::string& header, const std::string& line,
                   std::string& error);
// True for a name that may stand in a statement as a table: [A-Za-z_][A-Za-z0-9_]{0,63}.
bool CheckLogIsTableName(const char* name);

// What writing one row gave: Connect's result, the CREATE's result when one was run (a database
// file of its own may lack the table) and the INSERT's result when it was run.
struct CheckLogRowResult {
    int Connected = -1;
    bool CreateRun = false;
    int Created = 0;
    bool InsertRun = false;
    int Inserted = -1;
};
// Connects with the ready connection text, makes the table when the text names a database
// file, inserts the row with its values bound and disconnects. The statements name a table
// that passed CheckLogIsTableName.
CheckLogRowResult CheckLogWriteRow(CKvcAdo& ado, const char* connection, long commandTimeout,
                                   const std::string& createSql, const std::string& insertSql,
                                   const KvcAdoParams& params);
