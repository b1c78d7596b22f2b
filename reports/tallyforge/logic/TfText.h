// The report wizard's own texts, shared by its pages and their tests.
#pragma once

namespace TfText {
// With inline, these constants are one object across all sources that include the header;
// constexpr alone would give each source its own.
inline constexpr const char* kTitle = "Korvane Tallyforge";
inline constexpr const char* kWelcomeTitle = "Welcome";
inline constexpr const char* kSelectTitle = "Select a Report Definition";
inline constexpr const char* kSelectSubTitle =
    "The definition says what the report holds and who receives it.";
inline constexpr const char* kCreateTitle = "Create Report";
inline constexpr const char* kCreateSubTitle =
    "Check the summary, then create the report with Finish.";
// A user outside the desktop group: around the group's name.
inline constexpr const char* kConfigurationRefused1 =
    "This user may not read the Korvane Tarrowind configuration. Access is given to the members "
    "of the group '";
// Opens with the quote that closes the group's name: with "tarrowind" between the halves the page
// reads "of the group 'tarrowind': ask your administrator".
inline constexpr const char* kConfigurationRefused2 =
    "': ask your administrator to add this user to it, then log in again.";
// The leading space is needed, because this is appended directly after the period of the error's
// description.
inline constexpr const char* kInitFailedTail =
    " Use the 'Tallyboard' to locate and solve the problem.";
// Shown as a warning that leaves the buttons usable.
inline constexpr const char* kDisabled =
    "The Reports & Graphs feature is disabled. You cannot create a new Report; please turn on "
    "Reports & Graphs first. You can enable reporting using the 'Korvane Tallyboard'.";
// The "%ld" is found and replaced as plain text, not by printf. Keep it spelled this way and use
// it once: another specifier, or a second one, would appear on the page unchanged.
inline constexpr const char* kSqlLimit =
    "There are too many records (%ld) in the ReportData table of the Statistical Database. You "
    "cannot create reports. Please perform maintenance on this database to reduce the number of "
    "records";
// Follows the same placeholder rule. It applies from the warning threshold up to, but not
// including, the record limit.
inline constexpr const char* kSqlWarning =
    "There's a large number of records (%ld) in the ReportData table of the Statistical "
    "Database. This slows down the creation of Reports. It is strongly recommended to perform "
    "maintenance on the database using 'Tallyboard' before creating a new Report.";
inline constexpr const char* kServerInformation =
    "The Statistical Database is based on MS SQL (Express) or MySQL. This gives the best "
    "performance creating a new Report. Use the 'Tallyboard' to view statistics of the "
    "Statistical Database.";
// Chosen for database kind 0; other kinds get the server text above.
inline constexpr const char* kSqliteInformation =
    "The Statistical Database is an SQLite database file. This serves small and medium "
    "databases well; for large databases PostgreSQL gives better performance. Use the "
    "'Tallyboard' to view statistics of the Statistical Database.";
inline constexpr const char* kNoTerminal =
    "The Tarrowind report command-line tool runs in a terminal, but no terminal program "
    "(x-terminal-emulator) could be started.";
// This and the next text fill the list's Type column and so decide its sort order. The summary
// spells its type lines itself, so a change here does not reach it.
inline constexpr const char* kDetail = "Detail";
inline constexpr const char* kAvailability = "Availability";
inline constexpr const char* kConfigureSmtp =
    "You need to configure SMTP first. Switch to the Tarrowind Manager, and choose "
    "'Notifications' from the 'Tools' menu";
}  // namespace TfText
