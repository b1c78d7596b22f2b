/*
 * Describes the configuration database as compile-time data: one column list per table, the fixed
 * row keys of the tables that have them, and the kTables array that ties lists, keys and error
 * codes to a TwCfgKind. Callers reach a table by kind or by name, then a column by name, and ask
 * TwCfgDefaultValue for the text a given row and column start with. That text comes from the row
 * key, from the per-row defaults of the advanced texts and web views, or from the column itself.
 * The tables are indexed by position, so static_asserts tie each position to its property number
 * or kind. Everything here is constant, so there is no state to initialise or lock.
 */
#include "config/TwCfgSchema.h"

#include <strings.h>

#include <array>
#include <string>

#include "config/TwCfgStore.h"
#include "platform/text/AsciiCase.h"

namespace {

using T = TwCfgColumnType;
// Named values for the fifth entry of a column. Only kNodeColumns uses kShort; the columns that
// leave the entry out take its default.
constexpr bool kShort = true;
// Written out only on the reserved columns: the entries are positional, so the sixth one, true
// there, cannot be given without the fifth.
constexpr bool kLong = false;

// Each list is in property order; CheckOrder below refuses any other at compile time.
constexpr TwCfgColumn kMetaColumns[] = {
    {TwMetaProp::ID, "ID", T::Number, "1"},
    {TwMetaProp::Version, "Version", T::Text, "730"},
    {TwMetaProp::Product, "Product", T::Text, "Tarrowind"},
    {TwMetaProp::Revision, "Revision", T::Number, "0"},
    {TwMetaProp::Comment, "Comment", T::Text, ""},
};

// The order is that of the TwNodeProp numbers, not of the names: Text6 stands before Text5, and
// sorting them would stop the build. Go by the type entry as well, since Number2, Number3 and
// Number4 are flags while Number1 is a number.
constexpr TwCfgColumn kNodeColumns[] = {
    {TwNodeProp::ID, "ID", T::Number, "0", kShort},
    {TwNodeProp::Name, "Name", T::Text, "", kShort},
    {TwNodeProp::Notes, "Notes", T::Text, ""},
    {TwNodeProp::ScanMode, "ScanMode", T::Number, "0", kShort},
    {TwNodeProp::ScanInterval, "ScanInterval", T::Number, "300", kShort},
    {TwNodeProp::ScanSchedule, "ScanSchedule", T::Text, "", kShort},
    {TwNodeProp::ErrorThreshold, "ErrorThreshold", T::Number, "1", kShort},
    {TwNodeProp::OnHold, "OnHold", T::Flag, "0", kShort},
    {TwNodeProp::ReverseResult, "ReverseResult", T::Flag, "0", kShort},
    {TwNodeProp::Number1, "Number1", T::Number, "0", kShort},
    {TwNodeProp::Type, "Type", T::Number, "1", kShort},
    {TwNodeProp::MaintenanceEnabled, "MaintenanceEnabled", T::Flag, "0"},
    {TwNodeProp::MaintenanceSchedule, "MaintenanceSchedule", T::Text, ""},
    {TwNodeProp::DependentIds, "DependentIds", T::Text, "", kShort},
    {TwNodeProp::ReNotifyEnabled, "ReNotifyEnabled", T::Flag, "0"},
    {TwNodeProp::ReNotifyMinutes, "ReNotifyMinutes", T::Number, "0"},
    {TwNodeProp::ActionFlags, "ActionFlags", T::Text, ""},
    {TwNodeProp::EmailOnFailure, "EmailOnFailure", T::Text, ""},
    {TwNodeProp::EmailOnRecovery, "EmailOnRecovery", T::Text, ""},
    {TwNodeProp::PopupOnFailure, "PopupOnFailure", T::Text, ""},
    {TwNodeProp::PopupOnRecovery, "PopupOnRecovery", T::Text, ""},
    {TwNodeProp::SmsOnFailure, "SmsOnFailure", T::Text, ""},
    {TwNodeProp::SmsOnRecovery, "SmsOnRecovery", T::Text, ""},
    {TwNodeProp::PagerOnFailure, "PagerOnFailure", T::Text, ""},
    {TwNodeProp::PagerOnRecovery, "PagerOnRecovery", T::Text, ""},
    {TwNodeProp::MessengerOnFailure, "MessengerOnFailure", T::Text, ""},
    {TwNodeProp::MessengerOnRecovery, "MessengerOnRecovery", T::Text, ""},
    {TwNodeProp::Reserved28, "Reserved28", T::Text, "", kLong, true},
    {TwNodeProp::Reserved29, "Reserved29", T::Text, "", kLong, true},
    {TwNodeProp::ReRunEnabled, "ReRunEnabled", T::Flag, "0"},
    {TwNodeProp::ReRunMinutes, "ReRunMinutes", T::Number, "0"},
    {TwNodeProp::RunFlags, "RunFlags", T::Text, ""},
    {TwNodeProp::RunOnFailureProgram, "RunOnFailureProgram", T::Text, ""},
    {TwNodeProp::RunOnRecoveryProgram, "RunOnRecoveryProgram", T::Text, ""},
    {TwNodeProp::RunOnRecoveryScript, "RunOnRecoveryScript", T::Text, ""},
    {TwNodeProp::RunOnFailureScript, "RunOnFailureScript", T::Text, ""},
    {TwNodeProp::RestartServices, "RestartServices", T::Text, ""},
    {TwNodeProp::RestartComputer, "RestartComputer", T::Text, ""},
    {TwNodeProp::RestartCredentialsServer, "RestartCredentialsServer", T::Text, ""},
    {TwNodeProp::Uncertain, "Uncertain", T::Number, "0"},
    {TwNodeProp::GraphData, "GraphData", T::Flag, "0", kShort},
    {TwNodeProp::Reserved42, "Reserved42", T::Text, "", kLong, true},
    {TwNodeProp::Reserved43, "Reserved43", T::Text, "", kLong, true},
    {TwNodeProp::Number2, "Number2", T::Flag, "0"},
    {TwNodeProp::Text0, "Text0", T::Text, ""},
    {TwNodeProp::Number3, "Number3", T::Flag, "0"},
    {TwNodeProp::Number4, "Number4", T::Flag, "0"},
    {TwNodeProp::Text1, "Text1", T::Text, ""},
    {TwNodeProp::Text2, "Text2", T::Text, ""},
    {TwNodeProp::Text3, "Text3", T::Text, ""},
    {TwNodeProp::Text4, "Text4", T::Text, ""},
    {TwNodeProp::Text6, "Text6", T::Text, ""},
    {TwNodeProp::Text5, "Text5", T::Text, "", kShort},
    {TwNodeProp::Text7, "Text7", T::Text, "", kShort},
    {TwNodeProp::Text8, "Text8", T::Text, "", kShort},
    {TwNodeProp::Text9, "Text9", T::Text, ""},
    {TwNodeProp::Text10, "Text10", T::Text, ""},
    {TwNodeProp::Text11, "Text11", T::Text, ""},
    {TwNodeProp::Text12, "Text12", T::Text, ""},
    {TwNodeProp::Text13, "Text13", T::Text, ""},
    {TwNodeProp::Text14, "Text14", T::Text, ""},
    {TwNodeProp::ParentID, "ParentID", T::Number, "1", kShort},
    {TwNodeProp::Position, "Position", T::Number, "0", kShort},
    {TwNodeProp::sysCreated, "sysCreated", T::Time, "0", kShort},
};

// LoadDistributionGroups filters with the literal text "NotificationTypeID = n", so the column
// name here and that text must change together. It then reads ID, Name and Members by property
// number.
constexpr TwCfgColumn kGroupColumns[] = {
    {TwGroupProp::ID, "ID", T::Number, "0"},
    {TwGroupProp::DefaultGroup, "DefaultGroup", T::Flag, "0"},
    {TwGroupProp::NotificationTypeID, "NotificationTypeID", T::Number, "1"},
    {TwGroupProp::Name, "Name", T::Text, ""},
    {TwGroupProp::Members, "Members", T::Text, ""},
};

// The key column is the notification type itself, so each row's default for it is its key from
// kTemplateRows and not the "1" given here. The adjacent literals of Body join into one text.
constexpr TwCfgColumn kTemplateColumns[] = {
    {TwTemplateProp::NotificationType, "NotificationType", T::Number, "1"},
    {TwTemplateProp::Subject, "Subject", T::Text, "<%RESULT%>: <%DISPLAYNAME%>"},
    {TwTemplateProp::CharSet, "CharSet", T::Number, "0"},
    {TwTemplateProp::Html, "Html", T::Flag, "0"},
    {TwTemplateProp::Body, "Body", T::Text,
     "<%DISPLAYNAME%> (<%TYPE%>, ID <%ID%>) on <%HOST%>: <%RESULT%>||<%EXPLANATION%>||"
     "<%DATE%> <%TIME%>, <%ENGINE%>"},
};

// Primary is the key column of a table with two rows, -1 and 0. TwCfgDefaultValue answers it from
// the key, so the "-1" here does not reach row 0.
constexpr TwCfgColumn kSmtpColumns[] = {
    {TwSmtpProp::Primary, "Primary", T::Number, "-1"},
    {TwSmtpProp::Enabled, "Enabled", T::Flag, "0"},
    {TwSmtpProp::Server, "Server", T::Text, ""},
    {TwSmtpProp::Secure, "Secure", T::Flag, "0"},
    {TwSmtpProp::Port, "Port", T::Number, "25"},
    {TwSmtpProp::Authenticate, "Authenticate", T::Flag, "0"},
    {TwSmtpProp::Login, "Login", T::Text, ""},
    {TwSmtpProp::Password, "Password", T::Secret, ""},
    {TwSmtpProp::Reserved9, "Reserved9", T::Text, "", kLong, true},
    {TwSmtpProp::SenderAddress, "SenderAddress", T::Text, ""},
    {TwSmtpProp::SenderName, "SenderName", T::Text, "Tarrowind"},
};

// Enabled starts as "0", so the channel is off until it is configured; the other notification
// channels below and the SMTP rows above start the same way.
constexpr TwCfgColumn kNetPopupColumns[] = {
    {TwNetPopupProp::ID, "ID", T::Number, "1"},
    {TwNetPopupProp::Enabled, "Enabled", T::Flag, "0"},
};

// The reserved columns keep the later properties at their numbers. Without Reserved11,
// SuccessResponse would move from place 12 to place 11 and CheckOrder would fail.
constexpr TwCfgColumn kSmsColumns[] = {
    {TwSmsProp::ID, "ID", T::Number, "1"},
    {TwSmsProp::Enabled, "Enabled", T::Flag, "0"},
    {TwSmsProp::Protocol, "Protocol", T::Number, "0"},
    {TwSmsProp::HasPinCode, "HasPinCode", T::Flag, "0"},
    {TwSmsProp::PinCode, "PinCode", T::Secret, ""},
    {TwSmsProp::GsmDevice, "GsmDevice", T::Text, "/dev/ttyS0"},
    {TwSmsProp::ModemInitString, "ModemInitString", T::Text, "ATZ"},
    {TwSmsProp::ModemSpeed, "ModemSpeed", T::Number, "9600"},
    {TwSmsProp::ModemFlowControl, "ModemFlowControl", T::Number, "0"},
    {TwSmsProp::ProviderUrl, "ProviderUrl", T::Text, ""},
    {TwSmsProp::Reserved11, "Reserved11", T::Text, "", kLong, true},
    {TwSmsProp::SuccessResponse, "SuccessResponse", T::Text, ""},
    {TwSmsProp::Reserved13, "Reserved13", T::Text, "", kLong, true},
    {TwSmsProp::UseWebAccount, "UseWebAccount", T::Flag, "0"},
    {TwSmsProp::WebAccount, "WebAccount", T::Text, ""},
    {TwSmsProp::WebPassword, "WebPassword", T::Secret, ""},
    {TwSmsProp::UseProxy, "UseProxy", T::Flag, "0"},
    {TwSmsProp::ProxyServer, "ProxyServer", T::Text, ""},
    {TwSmsProp::ProxyAuthenticate, "ProxyAuthenticate", T::Flag, "0"},
    {TwSmsProp::ProxyAccount, "ProxyAccount", T::Text, ""},
    {TwSmsProp::ProxyPassword, "ProxyPassword", T::Secret, ""},
    {TwSmsProp::Sender, "Sender", T::Text, ""},
    {TwSmsProp::ServerChannel, "ServerChannel", T::Number, "0"},
};

// ToneDialing is the one flag here that starts as "1". The speed, flow control and init string
// repeat the defaults of the SMS modem but are columns of their own, so a change to one table does
// not reach the other.
constexpr TwCfgColumn kPagerColumns[] = {
    {TwPagerProp::ID, "ID", T::Number, "1"},
    {TwPagerProp::Enabled, "Enabled", T::Flag, "0"},
    {TwPagerProp::Protocol, "Protocol", T::Number, "0"},
    {TwPagerProp::DtmfDevice, "DtmfDevice", T::Text, "/dev/ttyS0"},
    {TwPagerProp::ModemSpeed, "ModemSpeed", T::Number, "9600"},
    {TwPagerProp::ModemFlowControl, "ModemFlowControl", T::Number, "0"},
    {TwPagerProp::ModemInitString, "ModemInitString", T::Text, "ATZ"},
    {TwPagerProp::ToneDialing, "ToneDialing", T::Flag, "1"},
    {TwPagerProp::DialPrefix, "DialPrefix", T::Text, ""},
    {TwPagerProp::Redials, "Redials", T::Number, "3"},
    {TwPagerProp::SnppServer, "SnppServer", T::Text, ""},
    {TwPagerProp::SnppPort, "SnppPort", T::Number, "444"},
    {TwPagerProp::UsePassword, "UsePassword", T::Flag, "0"},
    {TwPagerProp::SnppPassword, "SnppPassword", T::Secret, ""},
    {TwPagerProp::TimeOut, "TimeOut", T::Number, "30"},
};

constexpr TwCfgColumn kMsnColumns[] = {
    {TwMsnProp::ID, "ID", T::Number, "1"},
    {TwMsnProp::Enabled, "Enabled", T::Flag, "0"},
    {TwMsnProp::Server, "Server", T::Text, ""},
    {TwMsnProp::Port, "Port", T::Number, "5222"},
    {TwMsnProp::Account, "Account", T::Text, ""},
    {TwMsnProp::Password, "Password", T::Secret, ""},
    {TwMsnProp::DisplayName, "DisplayName", T::Text, "Tarrowind"},
};

// DbConnection may stay empty because GetLogSettings puts a Jet text in its place. The
// <TARROWROOT> mark is stored as it stands and replaced on reading, so the defaults do not depend
// on the install folder. The root folder ends with "/", which is why no separator follows the
// mark: root "/srv/tw/" turns "<TARROWROOT>Logs" into "/srv/tw/Logs".
constexpr TwCfgColumn kLogColumns[] = {
    {TwLogProp::ID, "ID", T::Number, "1"},
    {TwLogProp::Enabled, "Enabled", T::Flag, "1"},
    {TwLogProp::Reserved3, "Reserved3", T::Text, "", kLong, true},
    {TwLogProp::ToDatabase, "ToDatabase", T::Flag, "0"},
    {TwLogProp::NoResultLogging, "NoResultLogging", T::Flag, "0"},
    {TwLogProp::TextLogFolder, "TextLogFolder", T::Text, "<TARROWROOT>Logs"},
    {TwLogProp::Separator, "Separator", T::Text, ","},
    {TwLogProp::MaxSizeKB, "MaxSizeKB", T::Number, "10240"},
    {TwLogProp::KeepOldLogs, "KeepOldLogs", T::Flag, "1"},
    {TwLogProp::Reserved10, "Reserved10", T::Text, "", kLong, true},
    {TwLogProp::DbConnection, "DbConnection", T::Text, ""},
    {TwLogProp::DbPassword, "DbPassword", T::Secret, ""},
    {TwLogProp::SyslogEnabled, "SyslogEnabled", T::Flag, "0"},
    {TwLogProp::SyslogServer, "SyslogServer", T::Text, ""},
    {TwLogProp::SyslogPort, "SyslogPort", T::Number, "514"},
    {TwLogProp::SyslogUseTcp, "SyslogUseTcp", T::Flag, "0"},
    {TwLogProp::SyslogMessageFormat, "SyslogMessageFormat", T::Text,
     "<%DISPLAYNAME%>: <%RESULT%> - <%EXPLANATION%>"},
    {TwLogProp::SyslogFacility, "SyslogFacility", T::Number, "1"},
    {TwLogProp::SyslogSeverityError, "SyslogSeverityError", T::Number, "3"},
    {TwLogProp::SyslogSeveritySuccess, "SyslogSeveritySuccess", T::Number, "6"},
    {TwLogProp::SyslogSeverityOther, "SyslogSeverityOther", T::Number, "4"},
};

// Unlike the log table, this one carries a full connection text as its default. GetReportSettings
// replaces the <TARROWROOT> mark in it and in the three extra texts.
constexpr TwCfgColumn kReportColumns[] = {
    {TwReportProp::ID, "ID", T::Number, "1"},
    // A new configuration writes statistics into an SQLite file beside the text logs.
    {TwReportProp::Enabled, "Enabled", T::Flag, "1"},
    {TwReportProp::DbConnection, "DbConnection", T::Text,
     "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<TARROWROOT>Logs\\Stats.mdb"},
    {TwReportProp::DbPassword, "DbPassword", T::Secret, ""},
    {TwReportProp::ExtraText1, "ExtraText1", T::Text, ""},
    {TwReportProp::ExtraText2, "ExtraText2", T::Text, ""},
    {TwReportProp::ExtraText3, "ExtraText3", T::Text, ""},
    {TwReportProp::ExtraFlag, "ExtraFlag", T::Flag, "0"},
    {TwReportProp::MonthsToKeep, "MonthsToKeep", T::Number, "12"},
};

constexpr TwCfgColumn kSnmpTrapsColumns[] = {
    {TwSnmpTrapsProp::ID, "ID", T::Number, "1"},
    {TwSnmpTrapsProp::Enabled, "Enabled", T::Flag, "0"},
    {TwSnmpTrapsProp::Destinations, "Destinations", T::Text, ""},
};

// The first column is called "Idx" although its property is Index, and TwCfgFindColumn matches the
// column name: a search for "Index" finds nothing here.
constexpr TwCfgColumn kXmlViewColumns[] = {
    {TwXmlViewProp::Index, "Idx", T::Number, "0"},
    {TwXmlViewProp::Enabled, "Enabled", T::Flag, "0"},
    {TwXmlViewProp::Name, "Name", T::Text, ""},
    {TwXmlViewProp::Stylesheet, "Stylesheet", T::Text, ""},
    {TwXmlViewProp::XmlFile, "XmlFile", T::Text, ""},
    {TwXmlViewProp::Description, "Description", T::Text, ""},
};

// The only table whose first column is a text. The rule in TwCfgDefaultValue that fills property 1
// from the row key covers numeric columns only, so Server starts empty.
constexpr TwCfgColumn kCredentialsColumns[] = {
    {TwCredentialsProp::Server, "Server", T::Text, ""},
    {TwCredentialsProp::User, "User", T::Text, ""},
    {TwCredentialsProp::Password, "Password", T::Secret, ""},
};

// This table and the next three share the properties of TwTextSettingProp: a key and one text that
// packs the whole setting. Only the column names differ. The empty default is a schedule text
// without items, from which CTwCfgSchedule parses every field as 0.
constexpr TwCfgColumn kMaintenanceColumns[] = {
    {TwTextSettingProp::ID, "ID", T::Number, "1"},
    {TwTextSettingProp::Value, "Schedules", T::Text, ""},
};

constexpr TwCfgColumn kDateTimeColumns[] = {
    {TwTextSettingProp::ID, "ID", T::Number, "1"},
    {TwTextSettingProp::Value, "Formats", T::Text, "mm/dd/yyyy||hh:mm:ss tt"},
};

// The text is a list of name and value pairs, with ":=" between name and value and ";;" between
// pairs. BackupSchedules holds "||" and a single ";" inside its value, so splitting at a single
// ";" would cut it apart.
constexpr TwCfgColumn kAutoBackupColumns[] = {
    {TwTextSettingProp::ID, "ID", T::Number, "1"},
    {TwTextSettingProp::Value, "Settings", T::Text,
     "BackupEnabled:=0;;BackupSchedules:=0010010||0;;BackupWhat:=11"},
};

// The defaults of the seven advanced texts differ per row; the column's default is that of
// the reserved rows 3 and 4, the others come from AdvancedDefault.
constexpr TwCfgColumn kAdvancedColumns[] = {
    {TwTextSettingProp::ID, "Idx", T::Number, "1"},
    {TwTextSettingProp::Value, "Value", T::Text, "Reserved"},
};

// True when property p stands at columns[p - 1] throughout, that is, when the numbers run from 1
// without gap, repeat or swap. The array is taken by reference so that its length N is deduced; a
// plain pointer would lose it.
template <size_t N>
constexpr bool CheckOrder(const TwCfgColumn (&columns)[N]) {
    for (size_t i = 0; i < N; ++i) {
        // Index 0 must hold property 1, index 1 property 2, and so on. The cast keeps both sides
        // of the comparison signed.
        if (columns[i].prop != static_cast<int>(i) + 1) return false;
    }
    return true;
}
// CheckOrder alone would accept a list whose last columns are missing, so the length is compared
// with Count as well. For the meta list the order matters twice: CTwMetaSettings::ReadFrom uses
// the bare numbers 2 to 5. Its Version default "730" also has to equal
// kTwCfgAcceptedDatabaseVersion, or a checked Open would refuse a database holding that default.
static_assert(CheckOrder(kMetaColumns) && std::size(kMetaColumns) == TwMetaProp::Count);
static_assert(CheckOrder(kNodeColumns) && std::size(kNodeColumns) == TwNodeProp::Count);
static_assert(CheckOrder(kGroupColumns) && std::size(kGroupColumns) == TwGroupProp::Count);
static_assert(CheckOrder(kTemplateColumns) && std::size(kTemplateColumns) == TwTemplateProp::Count);
static_assert(CheckOrder(kSmtpColumns) && std::size(kSmtpColumns) == TwSmtpProp::Count);
static_assert(CheckOrder(kNetPopupColumns) && std::size(kNetPopupColumns) == TwNetPopupProp::Count);
static_assert(CheckOrder(kSmsColumns) && std::size(kSmsColumns) == TwSmsProp::Count);
static_assert(CheckOrder(kPagerColumns) && std::size(kPagerColumns) == TwPagerProp::Count);
static_assert(CheckOrder(kMsnColumns) && std::size(kMsnColumns) == TwMsnProp::Count);
static_assert(CheckOrder(kLogColumns) && std::size(kLogColumns) == TwLogProp::Count);
static_assert(CheckOrder(kReportColumns) && std::size(kReportColumns) == TwReportProp::Count);
static_assert(CheckOrder(kSnmpTrapsColumns) &&
              std::size(kSnmpTrapsColumns) == TwSnmpTrapsProp::Count);
static_assert(CheckOrder(kXmlViewColumns) && std::size(kXmlViewColumns) == TwXmlViewProp::Count);
static_assert(CheckOrder(kCredentialsColumns) &&
              std::size(kCredentialsColumns) == TwCredentialsProp::Count);
// These four lists share one property set, and only their order is checked here.
static_assert(CheckOrder(kMaintenanceColumns) && CheckOrder(kDateTimeColumns) &&
              CheckOrder(kAutoBackupColumns) && CheckOrder(kAdvancedColumns));

// For the tables that hold exactly one record, whose key is 1.
constexpr int32_t kSingleRow[] = {1};
// The two mail server rows. The keys become the values of the Primary column, -1 and 0.
constexpr int32_t kSmtpRows[] = {-1, 0};
// The keys are notification types and leave out 5, so walk the list itself; counting from 1 to its
// length would ask for row 5 and miss row 6.
constexpr int32_t kTemplateRows[] = {1, 2, 3, 4, 6};
// Key k takes its text from kAdvancedDefaults[k - 1]. A further advanced text needs a key here, an
// entry there and a higher kTwCfgAdvancedTextCount.
constexpr int32_t kAdvancedRows[] = {1, 2, 3, 4, 5, 6, 7};
// A lambda called on the spot fills the keys at compile time, which saves writing them out and
// lets the list follow kTwCfgXmlViewCount.
constexpr auto kXmlViewRows = [] {
    std::array<int32_t, kTwCfgXmlViewCount> rows{};
    // Web view keys start at 0, while the advanced texts start at 1. DefaultViewValue relies on
    // this when it uses the key as an index.
    for (int i = 0; i < kTwCfgXmlViewCount; ++i) rows[i] = i;
    return rows;
}();

// A row gives the kind, the table name, the columns, the fixed keys and three error codes, in the
// order query, end, update that the named constants of the Nodes row show. An empty key list means
// that the table has no fixed rows, as for nodes, groups and server credentials. The position of a
// row must equal the number of its kind, because TwCfgTableOf uses the kind as the index.
constexpr TwCfgTable kTables[] = {
    {TwCfgKind::Meta, "MetaSettings", kMetaColumns, kSingleRow, 25110, 25111, 25112},
    {TwCfgKind::Node,
     "Nodes",
     kNodeColumns,
     {},
     kTwCfgErrNodesQuery,
     kTwCfgErrNodesEnd,
     kTwCfgErrNodesUpdate},
    {TwCfgKind::DistributionGroup,
     "DistributionGroups",
     kGroupColumns,
     {},
     kTwCfgErrGroupsQuery,
     kTwCfgErrGroupsEnd,
     25124},
    {TwCfgKind::MessageTemplate, "MessageTemplates", kTemplateColumns, kTemplateRows, 25140, 25141,
     25142},
    {TwCfgKind::Smtp, "SmtpSettings", kSmtpColumns, kSmtpRows, 25100, 25101, 25102},
    {TwCfgKind::NetPopup, "NetPopupSettings", kNetPopupColumns, kSingleRow, 25105, 25106, 25107},
    {TwCfgKind::Sms, "SmsSettings", kSmsColumns, kSingleRow, 25185, 25186, 25187},
    {TwCfgKind::Pager, "PagerSettings", kPagerColumns, kSingleRow, 25180, 25181, 25182},
    {TwCfgKind::Msn, "MsnSettings", kMsnColumns, kSingleRow, 25188, 25189, 25190},
    {TwCfgKind::Log, "LogSettings", kLogColumns, kSingleRow, 25150, 25151, 25152},
    {TwCfgKind::Report, "ReportSettings", kReportColumns, kSingleRow, 25155, 25156, 25157},
    {TwCfgKind::SnmpTraps, "SnmpTrapsSettings", kSnmpTrapsColumns, kSingleRow, 25170, 25171, 25172},
    {TwCfgKind::XmlView, "XmlViews", kXmlViewColumns, kXmlViewRows, 25165, 25166, 25167},
    {TwCfgKind::ServerCredentials,
     "ServerCredentials",
     kCredentialsColumns,
     {},
     kTwCfgErrCredentialsQuery,
     25036,
     25037},
    {TwCfgKind::Maintenance, "MaintenanceSettings", kMaintenanceColumns, kSingleRow, 25160, 25161,
     25162},
    {TwCfgKind::DateTime, "DateTimeSettings", kDateTimeColumns, kSingleRow, 25173, 25174, 25175},
    {TwCfgKind::AutoBackup, "AutoBackupSettings", kAutoBackupColumns, kSingleRow, 25176, 25177,
     25178},
    {TwCfgKind::Advanced, "AdvancedSettings", kAdvancedColumns, kAdvancedRows, 25194, 25195, 25196},
};

// Compares each row's kind with its position: Meta must be 0, Node 1, DistributionGroup 2. It
// looks at the rows that are there, so a new kind also needs its row added by hand.
constexpr bool CheckKinds() {
    for (size_t i = 0; i < std::size(kTables); ++i) {
        if (static_cast<size_t>(kTables[i].kind) != i) return false;
    }
    return true;
}
// Stops the build when a row is out of place; otherwise TwCfgTableOf would silently give the
// columns and error codes of another table.
static_assert(CheckKinds());

// Indexed by key minus 1. Keep one entry per key: too many do not compile, but too few leave null
// pointers, from which TwCfgDefaultValue must not build a string. The sixth entry is one text made
// of several adjacent literals, so a comma added between them would shift the entries after it.
constexpr const char* kAdvancedDefaults[kTwCfgAdvancedTextCount] = {
    "UncertainAsError:=0;;UncertainAsSuccess:=0",
    "HttpLib:=",
    "Reserved",
    "Reserved",
    "Enabled:=1;;FreqSeconds:=10;;vdir:=",
    "Enabled:=0;;Port:=162;;Protocol:=0;;DefaultStatus:=8;;AllCommunities:=1;;"
    "Community:=public;;EnableLogging:=0;;AdoLogging:=1;;"
    "AdoLogString:=Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<TARROWROOT>Logs\\SnmpTrapsIn.mdb;;"
    "AdoLogPassword:=;;AdoLogTable:=SnmpTraps;;TextLog:=<TARROWROOT>Logs\\SnmpTrapsIn.txt;;"
    "TextSeparator:=,",
    "PowerShellCmd:=",
};

// The web views a new configuration starts with, one per shipped stylesheet, in rows 0 to 2;
// the other rows keep the column defaults (switched off, empty).
struct DefaultView {
    // Only what differs between the views is stored. Enabled is "1" for each of them, and the
    // index is the row key.
    const char* name;
    const char* stylesheet;
    const char* xmlFile;
    const char* description;
};
// The position is the row key: "Problems" is row 1. Adding a view here switches on one more row of
// a new configuration.
constexpr DefaultView kDefaultViews[] = {
    {"All checks", "default.xsl", "all.xml", "Every check, the worst state first"},
    {"Problems", "problems.xsl", "problems.xml", "The checks that need attention"},
    {"By folder", "folders.xsl", "folders.xml", "Every check in its folder"},
};

// Gives the preset text of one web view cell, or null when there is no preset, which tells
// TwCfgDefaultValue to use the column's default. Key 1 with Name gives "Problems"; key 5 with
// Enabled gives null, and the column's "0" applies.
const char* DefaultViewValue(int32_t key, int prop) {
    // Both bounds are tested before the key becomes an index, since callers may pass any row key.
    // The cast keeps the comparison signed.
    if (key < 0 || key >= static_cast<int32_t>(std::size(kDefaultViews))) return nullptr;
    const DefaultView& view = kDefaultViews[key];
    switch (prop) {
        case TwXmlViewProp::Enabled:
            return "1";
        case TwXmlViewProp::Name:
            return view.name;
        case TwXmlViewProp::Stylesheet:
            return view.stylesheet;
        case TwXmlViewProp::XmlFile:
            return view.xmlFile;
        case TwXmlViewProp::Description:
            return view.description;
        // Reached for the Index column, among others; TwCfgDefaultValue has already answered that
        // one from the key.
        default:
            return nullptr;
    }
}

using tw::platform::text::EqualsNoCase;

}  // namespace

// The span views static constant data, so it stays valid for the whole run and may be shared
// between threads.
std::span<const TwCfgTable> TwCfgTables() { return kTables; }

// A plain array access that relies on CheckKinds. The kind is not range-checked, so it must be one
// that has a row in kTables.
const TwCfgTable& TwCfgTableOf(TwCfgKind kind) { return kTables[static_cast<size_t>(kind)]; }

// Linear search with EqualsNoCase. An unknown name gives null, which the caller must test; a
// pointer that is found refers to static data and is never freed.
const TwCfgTable* TwCfgFindTable(std::string_view name) {
    for (const TwCfgTable& table : kTables) {
        if (EqualsNoCase(name, table.name)) return &table;
    }
    return nullptr;
}

// Searches only the columns of the given table, since names such as "ID" and "Enabled" occur in
// several. Null when the table has no such column.
const TwCfgColumn* TwCfgFindColumn(const TwCfgTable& table, std::string_view name) {
    for (const TwCfgColumn& column : table.columns) {
        if (EqualsNoCase(name, column.name)) return &column;
    }
    return nullptr;
}

// Goes from the most specific source to the least: the row key, the per-row texts of two tables,
// then the column's own default. The column must belong to the table, because the special cases
// test the table's kind together with the column's property number. The result is text for numbers
// and flags too.
std::string TwCfgDefaultValue(const TwCfgTable& table, int32_t key, const TwCfgColumn& column) {
    // A numeric first column is the row's key, so its default is the key itself: the second SMTP
    // row gets "0" although the column says "-1".
    if (column.prop == 1 && TwCfgIsNumeric(column.type)) return std::to_string(key);
    // Only the Value column gets this far, the key column having been answered above. Key 6 gives
    // kAdvancedDefaults[5]; a key outside the range would fall through to the column's "Reserved".
    if (table.kind == TwCfgKind::Advanced && key >= 1 && key <= kTwCfgAdvancedTextCount) {
        return kAdvancedDefaults[key - 1];
    }
    if (table.kind == TwCfgKind::XmlView) {
        // Null means no preset for this cell and must not become the result: a std::string cannot
        // be built from a null pointer.
        if (const char* value = DefaultViewValue(key, column.prop)) return value;
    }
    // The ordinary case, the same for every row of the table: Port is "25" in both SMTP rows.
    return column.defaultValue;
}
