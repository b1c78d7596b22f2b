/*
 * Fills, clears and copies the settings objects for notifications, logging, the statistical
 * database and the web and trap features. ReadFrom takes values from a configuration record by
 * property number, Reset returns an object to zeros and empty texts, and CopyFrom does a Reset and
 * then assigns field by field. Composite settings pass Reset on to their parts, so clearing the
 * outer object clears the whole tree. The Groups lists stand apart: Reset empties them, but no
 * ReadFrom here touches them. Values are taken over without range checks, so code that calculates
 * with them has to cope with odd numbers.
 */
#include "config/TwSettings.h"

#include "config/TwCfgSchema.h"

namespace {

// Reduces any non-zero number to 1, so a stored -1 or 5 reads as 1 and flags can be compared with
// each other.
int32_t Flag(const ITwCfgRecord& record, int prop) { return record.GetNumber(prop) != 0 ? 1 : 0; }

CKvcString Text(const ITwCfgRecord& record, int prop) { return CKvcString(record.GetText(prop)); }

}  // namespace

// ---- E-mail ----------------------------------------------------------------------------------

void CTwSmtpServerSettings::Reset() {
    // Zeros and empty texts mean "nothing set": Port becomes 0, not a customary SMTP port such as
    // 25.
    Enabled = 0;
    Server = "";
    Secure = 0;
    Port = 0;
    Login = "";
    Password = "";
    Authenticate = 0;
    SenderAddress = "";
    SenderName = "";
}

// Assigns every field that Reset clears, so an object can be read again without a Reset in
// between. Login and Password are filled whether or not Authenticate is set.
void CTwSmtpServerSettings::ReadFrom(const ITwCfgRecord& record) {
    Enabled = Flag(record, TwSmtpProp::Enabled);
    Server = Text(record, TwSmtpProp::Server);
    Secure = Flag(record, TwSmtpProp::Secure);
    Port = record.GetNumber(TwSmtpProp::Port);
    Authenticate = Flag(record, TwSmtpProp::Authenticate);
    Login = Text(record, TwSmtpProp::Login);
    Password = Text(record, TwSmtpProp::Password);
    SenderAddress = Text(record, TwSmtpProp::SenderAddress);
    SenderName = Text(record, TwSmtpProp::SenderName);
}

void CTwSmtpSettings::Reset() {
    // The two servers are reset independently of their Enabled flags; the group list is emptied as
    // well.
    Primary.Reset();
    Secondary.Reset();
    Groups.RemoveAll();
}

void CTwNetPopupSettings::Reset() {
    Enabled = 0;
    Groups.RemoveAll();
}

// ---- SMS -------------------------------------------------------------------------------------

void CTwAdvancedModemSettings::Reset() {
    Speed = 0;
    FlowControl = 0;
    InitString = "";
}

// The PIN is cleared together with its flag, so no old code is left behind for a device set later.
void CTwSmsGsmSettings::Reset() {
    Device = "";
    Modem.Reset();
    HasPinCode = 0;
    PinCode = "";
}

void CTwSmsHttpSettingsAdvanced::Reset() {
    UseWebAccount = 0;
    WebAccount = "";
    WebPassword = "";
    UseProxy = 0;
    ProxyServer = "";
    ProxyAuthenticate = 0;
    ProxyAccount = "";
    ProxyPassword = "";
}

void CTwSmsHttpSettings::Reset() {
    ProviderUrl = "";
    SuccessResponse = "";
    Sender = "";
    // Clears the web account and proxy data too, so no login of an earlier provider survives.
    Advanced.Reset();
}

void CTwSmsServerSettings::Reset() { Channel = 0; }

// Clears the Gsm, Http and Server parts whatever Protocol says, so no part keeps old values when
// the protocol changes later.
void CTwSmsSettings::Reset() {
    Enabled = 0;
    Protocol = 0;
    Gsm.Reset();
    Http.Reset();
    Server.Reset();
    Groups.RemoveAll();
}

// One flat record fills all three nested parts, also those that the current Protocol does not use.
// Groups is left alone: entries from an earlier load stay until Reset or the owner of the list
// removes them.
void CTwSmsSettings::ReadFrom(const ITwCfgRecord& record) {
    Enabled = Flag(record, TwSmsProp::Enabled);
    Protocol = record.GetNumber(TwSmsProp::Protocol);
    // The flag and the code are loaded separately; PinCode may hold text while HasPinCode is 0, so
    // a user of the settings must look at the flag first.
    Gsm.HasPinCode = Flag(record, TwSmsProp::HasPinCode);
    Gsm.PinCode = Text(record, TwSmsProp::PinCode);
    Gsm.Device = Text(record, TwSmsProp::GsmDevice);
    Gsm.Modem.InitString = Text(record, TwSmsProp::ModemInitString);
    Gsm.Modem.Speed = record.GetNumber(TwSmsProp::ModemSpeed);
    Gsm.Modem.FlowControl = record.GetNumber(TwSmsProp::ModemFlowControl);
    Http.ProviderUrl = Text(record, TwSmsProp::ProviderUrl);
    Http.SuccessResponse = Text(record, TwSmsProp::SuccessResponse);
    // This has to be a reference: the assignments below write into Http.Advanced itself, while a
    // copy would be dropped at the end of the function.
    CTwSmsHttpSettingsAdvanced& advanced = Http.Advanced;
    advanced.UseWebAccount = Flag(record, TwSmsProp::UseWebAccount);
    advanced.WebAccount = Text(record, TwSmsProp::WebAccount);
    advanced.WebPassword = Text(record, TwSmsProp::WebPassword);
    // The proxy fields follow the same pattern as the PIN: server, account and password are loaded
    // even when UseProxy or ProxyAuthenticate is 0.
    advanced.UseProxy = Flag(record, TwSmsProp::UseProxy);
    advanced.ProxyServer = Text(record, TwSmsProp::ProxyServer);
    advanced.ProxyAuthenticate = Flag(record, TwSmsProp::ProxyAuthenticate);
    advanced.ProxyAccount = Text(record, TwSmsProp::ProxyAccount);
    advanced.ProxyPassword = Text(record, TwSmsProp::ProxyPassword);
    Http.Sender = Text(record, TwSmsProp::Sender);
    Server.Channel = record.GetNumber(TwSmsProp::ServerChannel);
}

// ---- Pager -----------------------------------------------------------------------------------

void CTwPagerDtmfSettings::Reset() {
    Device = "";
    Modem.Reset();
    ToneDialing = 0;
    DialPrefix = "";
    Redials = 0;
}

void CTwPagerSnppSettings::Reset() {
    Server = "";
    Port = 0;
    UsePassword = 0;
    Password = "";
    TimeOut = 0;
}

// Both parts are cleared regardless of Protocol, and the group list with them.
void CTwPagerSettings::Reset() {
    Enabled = 0;
    Protocol = 0;
    Dtmf.Reset();
    Snpp.Reset();
    Groups.RemoveAll();
}

// Fills the Dtmf and the Snpp part from the same record, whichever Protocol names, and leaves
// Groups as it was.
void CTwPagerSettings::ReadFrom(const ITwCfgRecord& record) {
    Enabled = Flag(record, TwPagerProp::Enabled);
    Protocol = record.GetNumber(TwPagerProp::Protocol);
    Dtmf.Device = Text(record, TwPagerProp::DtmfDevice);
    Dtmf.Modem.Speed = record.GetNumber(TwPagerProp::ModemSpeed);
    Dtmf.Modem.FlowControl = record.GetNumber(TwPagerProp::ModemFlowControl);
    Dtmf.Modem.InitString = Text(record, TwPagerProp::ModemInitString);
    Dtmf.ToneDialing = Flag(record, TwPagerProp::ToneDialing);
    Dtmf.DialPrefix = Text(record, TwPagerProp::DialPrefix);
    Dtmf.Redials = record.GetNumber(TwPagerProp::Redials);
    Snpp.Server = Text(record, TwPagerProp::SnppServer);
    Snpp.Port = record.GetNumber(TwPagerProp::SnppPort);
    Snpp.UsePassword = Flag(record, TwPagerProp::UsePassword);
    // Kept even when UsePassword is 0; GetSnppPassword is the accessor that takes the flag into
    // account.
    Snpp.Password = Text(record, TwPagerProp::SnppPassword);
    Snpp.TimeOut = record.GetNumber(TwPagerProp::TimeOut);
}

// Puts the dial prefix in front of the number: prefix "0," and number "5551234" give "0,5551234".
// A null number counts as "", which leaves the prefix alone.
CKvcString& CTwPagerSettings::GetDialString(const char* number, CKvcString& out) const {
    // Built in a local text and moved to out at the end, so number may point into out's own text:
    // it has been read before out changes.
    CKvcString dial = Dtmf.DialPrefix;
    dial.Append(number != nullptr ? number : "");
    out = std::move(dial);
    return out;
}

// Returns an empty text when UsePassword is 0, even if a password is stored, so a caller need not
// test the flag itself.
CKvcString CTwPagerSettings::GetSnppPassword() const {
    return Snpp.UsePassword != 0 ? Snpp.Password : CKvcString();
}

// ---- Instant messenger -----------------------------------------------------------------------

void CTwMsnSettings::Reset() {
    Enabled = 0;
    Server = "";
    Port = 0;
    Account = "";
    Password = "";
    DisplayName = "";
    Groups.RemoveAll();
}

// Sets all fields but Groups, which keeps its entries across a new read.
void CTwMsnSettings::ReadFrom(const ITwCfgRecord& record) {
    Enabled = Flag(record, TwMsnProp::Enabled);
    Server = Text(record, TwMsnProp::Server);
    Port = record.GetNumber(TwMsnProp::Port);
    Account = Text(record, TwMsnProp::Account);
    Password = Text(record, TwMsnProp::Password);
    DisplayName = Text(record, TwMsnProp::DisplayName);
}

// ---- Message templates -----------------------------------------------------------------------

void CTwMessageTemplateSettings::Reset() {
    Subject = "";
    Body = "";
    CharSet = 0;
    Html = 0;
}

// Covers every field that Reset clears, so nothing of an earlier template remains. CharSet is
// taken as a plain number with no check of its range.
void CTwMessageTemplateSettings::ReadFrom(const ITwCfgRecord& record) {
    Subject = Text(record, TwTemplateProp::Subject);
    CharSet = record.GetNumber(TwTemplateProp::CharSet);
    Html = Flag(record, TwTemplateProp::Html);
    Body = Text(record, TwTemplateProp::Body);
}

// ---- Logs ------------------------------------------------------------------------------------

void CTwLogSyslogSettings::Reset() {
    Enabled = 0;
    Server = "";
    Port = 0;
    UseTcp = 0;
    MessageFormat = "";
    Facility = 0;
    SeverityError = 0;
    SeveritySuccess = 0;
    SeverityOther = 0;
}

// Combines facility and severity as syslog does, facility times 8 plus severity. With Facility 16
// and SeverityError 3, state 2 gives 16 * 8 + 3 = 131.
int32_t CTwLogSyslogSettings::GetPriority(int32_t state) const {
    // The starting value serves every state not tested below, including 0 and negative numbers.
    int32_t severity = SeverityOther;
    if (state == 1) {
        severity = SeveritySuccess;
    } else if (state == 2 || state == 3) {
        severity = SeverityError;
    }
    // Widened: stored values are not range-checked, and a priority must not overflow.
    const int64_t priority = static_cast<int64_t>(Facility) * 8 + severity;
    // Limits the wide result before it is narrowed: Facility 300000000 gives at least 2400000000
    // with a severity of 0 or more, which is above INT32_MAX, so INT32_MAX is returned. The next
    // line does the same at the lower end.
    if (priority > INT32_MAX) return INT32_MAX;
    if (priority < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(priority);
}

void CTwLogSettings::Reset() {
    Enabled = 0;
    ToDatabase = 0;
    NoResultLogging = 0;
    TextLogFolder = "";
    Separator = "";
    MaxSizeKB = 0;
    KeepOldLogs = 0;
    DbConnection = "";
    DbPassword = "";
    Syslog.Reset();
}

// other must be a different object, because the Reset at the start would empty the source before
// it is read. A field added to the class has to be added here as well, or a copy will hold its
// reset value.
void CTwLogSettings::CopyFrom(const CTwLogSettings& other) {
    Reset();
    Enabled = other.Enabled;
    ToDatabase = other.ToDatabase;
    NoResultLogging = other.NoResultLogging;
    TextLogFolder = other.TextLogFolder;
    Separator = other.Separator;
    MaxSizeKB = other.MaxSizeKB;
    KeepOldLogs = other.KeepOldLogs;
    DbConnection = other.DbConnection;
    DbPassword = other.DbPassword;
    Syslog.CopyFrom(other.Syslog);
}

// The text log, database log and syslog fields all come from one record. Each group is loaded
// whatever Enabled, ToDatabase and Syslog.Enabled say.
void CTwLogSettings::ReadFrom(const ITwCfgRecord& record) {
    Enabled = Flag(record, TwLogProp::Enabled);
    ToDatabase = Flag(record, TwLogProp::ToDatabase);
    NoResultLogging = Flag(record, TwLogProp::NoResultLogging);
    TextLogFolder = Text(record, TwLogProp::TextLogFolder);
    Separator = Text(record, TwLogProp::Separator);
    MaxSizeKB = record.GetNumber(TwLogProp::MaxSizeKB);
    KeepOldLogs = Flag(record, TwLogProp::KeepOldLogs);
    DbConnection = Text(record, TwLogProp::DbConnection);
    DbPassword = Text(record, TwLogProp::DbPassword);
    Syslog.Enabled = Flag(record, TwLogProp::SyslogEnabled);
    Syslog.Server = Text(record, TwLogProp::SyslogServer);
    Syslog.Port = record.GetNumber(TwLogProp::SyslogPort);
    Syslog.UseTcp = Flag(record, TwLogProp::SyslogUseTcp);
    Syslog.MessageFormat = Text(record, TwLogProp::SyslogMessageFormat);
    // The facility and the three severities are stored unchecked; GetPriority limits the result
    // when it combines them.
    Syslog.Facility = record.GetNumber(TwLogProp::SyslogFacility);
    Syslog.SeverityError = record.GetNumber(TwLogProp::SyslogSeverityError);
    Syslog.SeveritySuccess = record.GetNumber(TwLogProp::SyslogSeveritySuccess);
    Syslog.SeverityOther = record.GetNumber(TwLogProp::SyslogSeverityOther);
}

// ---- Statistical database --------------------------------------------------------------------

void CTwReportSettings::Reset() {
    Enabled = 0;
    DbConnection = "";
    DbPassword = "";
    ExtraText1 = "";
    ExtraText2 = "";
    ExtraText3 = "";
    ExtraFlag = 0;
    MonthsToKeep = 0;
}

// Works like the copy of the log settings: it clears first and then assigns each field, so other
// must not be this object.
void CTwReportSettings::CopyFrom(const CTwReportSettings& other) {
    Reset();
    Enabled = other.Enabled;
    DbConnection = other.DbConnection;
    DbPassword = other.DbPassword;
    ExtraText1 = other.ExtraText1;
    ExtraText2 = other.ExtraText2;
    ExtraText3 = other.ExtraText3;
    ExtraFlag = other.ExtraFlag;
    MonthsToKeep = other.MonthsToKeep;
}

void CTwReportSettings::ReadFrom(const ITwCfgRecord& record) {
    Enabled = Flag(record, TwReportProp::Enabled);
    DbConnection = Text(record, TwReportProp::DbConnection);
    DbPassword = Text(record, TwReportProp::DbPassword);
    ExtraText1 = Text(record, TwReportProp::ExtraText1);
    ExtraText2 = Text(record, TwReportProp::ExtraText2);
    ExtraText3 = Text(record, TwReportProp::ExtraText3);
    // Passed through Flag like Enabled, so only 0 or 1 is kept, whereas MonthsToKeep below keeps
    // the record's number unchanged, zero and negative values included.
    ExtraFlag = Flag(record, TwReportProp::ExtraFlag);
    MonthsToKeep = record.GetNumber(TwReportProp::MonthsToKeep);
}

// ---- SNMP traps, date and time ---------------------------------------------------------------

void CTwSnmpTrapSettings::Reset() {
    Enabled = 0;
    Destinations = "";
}

// Destinations is taken over as one text; it is neither split nor checked here.
void CTwSnmpTrapSettings::ReadFrom(const ITwCfgRecord& record) {
    Enabled = Flag(record, TwSnmpTrapsProp::Enabled);
    Destinations = Text(record, TwSnmpTrapsProp::Destinations);
}

void CTwDateTimeSettings::Reset() {
    DateFormat = "";
    TimeFormat = "";
}

// ---- Automatic backup ------------------------------------------------------------------------

void CTwAutoBackupSettings::Reset() {
    Enabled = 0;
    // Days and What have a fixed size, so every element is set to 0 and the arrays keep their
    // length.
    Days.fill(0);
    What.fill(0);
    Time = 0;
    Folder = "";
}

// ---- Web views -------------------------------------------------------------------------------

void CTwWebView::Reset() {
    Enabled = 0;
    Name = "";
    Stylesheet = "";
    XmlFile = "";
    Description = "";
}

// Reads the same five properties that WriteTo sets, so the two must change together for a view to
// survive a save and a load.
void CTwWebView::ReadFrom(const ITwCfgRecord& record) {
    Enabled = Flag(record, TwXmlViewProp::Enabled);
    Name = Text(record, TwXmlViewProp::Name);
    Stylesheet = Text(record, TwXmlViewProp::Stylesheet);
    XmlFile = Text(record, TwXmlViewProp::XmlFile);
    Description = Text(record, TwXmlViewProp::Description);
}

// Returns true only when all five setters succeed. The && chain stops at the first failure: later
// properties are not attempted, and those already set are not taken back, so on false the record
// may be partly updated. Enabled is reduced to 0 or 1 again, because the public field can hold
// other numbers.
bool CTwWebView::WriteTo(ITwCfgRecord& record) const {
    return record.SetNumber(TwXmlViewProp::Enabled, Enabled != 0 ? 1 : 0) &&
           record.SetText(TwXmlViewProp::Name, Name.str()) &&
           record.SetText(TwXmlViewProp::Stylesheet, Stylesheet.str()) &&
           record.SetText(TwXmlViewProp::XmlFile, XmlFile.str()) &&
           record.SetText(TwXmlViewProp::Description, Description.str());
}

CTwWebViewSettings::CTwWebViewSettings(const char* name) : CKvcBase(name) {}

void CTwWebViewSettings::Reset() {
    Enabled = 0;
    FreqSeconds = 0;
    VirtualFolder = "";
    // Each view is cleared in place through the reference; the number of views stays the same.
    for (CTwWebView& view : Views) view.Reset();
}

// ---- Advanced settings -----------------------------------------------------------------------

void CTwAdvWebInterfaceSettings::Reset() {
    Enabled = 0;
    FreqSeconds = 0;
    vdir = "";
}

// Clears the receiver's own settings as well as both kinds of logging, whether EnableLogging and
// AdoLogging are set or not.
void CTwAdvSnmpTrapRcvSettings::Reset() {
    Enabled = 0;
    Port = 0;
    Protocol = 0;
    DefaultStatus = 0;
    AllCommunities = 0;
    Community = "";
    EnableLogging = 0;
    AdoLogging = 0;
    AdoLogString = "";
    AdoLogPassword = "";
    AdoLogTable = "";
    TextLog = "";
    TextSeparator = "";
}

// Clears and then assigns every field that Reset knows, passwords included; other must be a
// different object, since it would otherwise be emptied first.
void CTwAdvSnmpTrapRcvSettings::CopyFrom(const CTwAdvSnmpTrapRcvSettings& other) {
    Reset();
    Enabled = other.Enabled;
    Port = other.Port;
    Protocol = other.Protocol;
    DefaultStatus = other.DefaultStatus;
    AllCommunities = other.AllCommunities;
    Community = other.Community;
    EnableLogging = other.EnableLogging;
    AdoLogging = other.AdoLogging;
    AdoLogString = other.AdoLogString;
    AdoLogPassword = other.AdoLogPassword;
    AdoLogTable = other.AdoLogTable;
    TextLog = other.TextLog;
    TextSeparator = other.TextSeparator;
}

CTwAdvancedSettings::CTwAdvancedSettings(const char* name) : CKvcBase(name) {}

// Both Uncertain flags go to 0, and the nested parts clear themselves. The name given to the
// constructor is not changed.
void CTwAdvancedSettings::Reset() {
    UncertainAsError = 0;
    UncertainAsSuccess = 0;
    HttpLib = "";
    WebInterface.Reset();
    SnmpTrapRcv.Reset();
    PowerShellCmd = "";
}

// Copies the settings but does not assign the CKvcBase part, so this object keeps its own name. As
// in the other copies, Reset runs first and other must not be this object.
void CTwAdvancedSettings::CopyFrom(const CTwAdvancedSettings& other) {
    Reset();
    UncertainAsError = other.UncertainAsError;
    UncertainAsSuccess = other.UncertainAsSuccess;
    HttpLib = other.HttpLib;
    // The web interface part is copied field by field, so a field added to it needs a line here;
    // the trap receiver part brings its own CopyFrom.
    WebInterface.Enabled = other.WebInterface.Enabled;
    WebInterface.FreqSeconds = other.WebInterface.FreqSeconds;
    WebInterface.vdir = other.WebInterface.vdir;
    SnmpTrapRcv.CopyFrom(other.SnmpTrapRcv);
    PowerShellCmd = other.PowerShellCmd;
}
