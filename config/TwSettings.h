// Global settings records: the notification channels with their distribution groups and
// message templates, the text, database and syslog logs, the statistical database, SNMP
// trap destinations, date-time formats, automatic backup, web views and the advanced
// settings. Plain values filled by the CTwCfg readers (config/TwCfgSettings.cpp); the owner
// (usually the dispatcher) uses them from one thread and hands copies to other threads.
// Passwords stay in their stored scrambled form; they are turned back only where used.
#pragma once

#include <array>
#include <cstdint>

#include "config/TwCfgStore.h"
#include "config/TwCredentials.h"
#include "foundation/KvcBase.h"
#include "foundation/KvcString.h"

// ---- E-mail ----------------------------------------------------------------------------------

class CTwSmtpServerSettings {
public:
    CTwSmtpServerSettings() = default;
    virtual ~CTwSmtpServerSettings() = default;

    void Reset();
    // Properties 2 to 11 of an SMTP server record (9 is not read).
    void ReadFrom(const ITwCfgRecord& record);

    int32_t Enabled = 0;
    CKvcString Server;
    int32_t Secure = 0;  // SSL/TLS
    int32_t Port = 0;
    CKvcString Login;
    CKvcString Password;       // scrambled
    int32_t Authenticate = 0;  // log on with Login and Password
    CKvcString SenderAddress;
    CKvcString SenderName;
};

class CTwSmtpSettings {
public:
    CTwSmtpSettings() = default;
    virtual ~CTwSmtpSettings() = default;

    void Reset();

    CTwSmtpServerSettings Primary;
    CTwSmtpServerSettings Secondary;
    CTwDistributionGroups Groups;  // notification type 1
};

// ---- Network pop-up --------------------------------------------------------------------------

class CTwNetPopupSettings {
public:
    void Reset();

    int32_t Enabled = 0;
    CTwDistributionGroups Groups;  // notification type 2
};

// ---- SMS -------------------------------------------------------------------------------------

class CTwAdvancedModemSettings {
public:
    void Reset();

    int32_t Speed = 0;
    int32_t FlowControl = 0;
    CKvcString InitString;
};

class CTwSmsGsmSettings {
public:
    void Reset();

    CKvcString Device;
    CTwAdvancedModemSettings Modem;
    int32_t HasPinCode = 0;
    CKvcString PinCode;
};

class CTwSmsHttpSettingsAdvanced {
public:
    void Reset();

    int32_t UseWebAccount = 0;
    CKvcString WebAccount;
    CKvcString WebPassword;  // scrambled
    int32_t UseProxy = 0;
    CKvcString ProxyServer;
    int32_t ProxyAuthenticate = 0;
    CKvcString ProxyAccount;
    CKvcString ProxyPassword;  // scrambled
};

class CTwSmsHttpSettings {
public:
    void Reset();

    CKvcString ProviderUrl;
    CKvcString SuccessResponse;
    CKvcString Sender;
    CTwSmsHttpSettingsAdvanced Advanced;
};

class CTwSmsServerSettings {
public:
    void Reset();

    int32_t Channel = 0;
};

// SMS protocols.
inline constexpr int32_t kTwSmsProtocolGsm = 0;
inline constexpr int32_t kTwSmsProtocolHttp = 1;
inline constexpr int32_t kTwSmsProtocolServer = 2;

class CTwSmsSettings {
public:
    CTwSmsSettings() = default;
    virtual ~CTwSmsSettings() = default;

    void Reset();
    // Properties 2 to 23 of the SMS record (11 and 13 are not read).
    void ReadFrom(const ITwCfgRecord& record);

    int32_t Enabled = 0;
    int32_t Protocol = 0;  // kTwSmsProtocol*
    CTwSmsGsmSettings Gsm;
    CTwSmsHttpSettings Http;
    CTwSmsServerSettings Server;
    CTwDistributionGroups Groups;  // notification type 3
};

// ---- Pager -----------------------------------------------------------------------------------

class CTwPagerDtmfSettings {
public:
    void Reset();

    CKvcString Device;
    CTwAdvancedModemSettings Modem;
    int32_t ToneDialing = 0;  // a request carries its negation as the pulse-dialling flag
    CKvcString DialPrefix;    // put before every pager number
    int32_t Redials = 0;
};

class CTwPagerSnppSettings {
public:
    void Reset();

    CKvcString Server;
    int32_t Port = 0;
    int32_t UsePassword = 0;
    CKvcString Password;  // scrambled
    int32_t TimeOut = 0;
};

// The pager protocol that dials over a modem; every other value is SNPP.
inline constexpr int32_t kTwPagerProtocolDtmf = 1;

class CTwPagerSettings {
public:
    void Reset();
    // Properties 2 to 15 of the pager record.
    void ReadFrom(const ITwCfgRecord& record);

    int IsDtmf() const { return Protocol == kTwPagerProtocolDtmf; }
    // What the modem dials for a pager number: DialPrefix followed by the number.
    CKvcString& GetDialString(const char* number, CKvcString& out) const;
    // The scrambled SNPP password a request carries: "" unless UsePassword is set.
    CKvcString GetSnppPassword() const;

    int32_t Enabled = 0;
    int32_t Protocol = 0;
    CTwPagerDtmfSettings Dtmf;
    CTwPagerSnppSettings Snpp;
    CTwDistributionGroups Groups;  // notification type 4
};

// ---- Instant messenger -----------------------------------------------------------------------

class CTwMsnSettings {
public:
    void Reset();
    // Properties 2 to 7 of the instant-messenger record.
    void ReadFrom(const ITwCfgRecord& record);

    int32_t Enabled = 0;
    CKvcString Server;
    int32_t Port = 0;
    CKvcString Account;
    CKvcString Password;  // scrambled
    CKvcString DisplayName;
    CTwDistributionGroups Groups;  // notification type 6
};

// ---- Message templates -----------------------------------------------------------------------

class CTwMessageTemplateSettings {
public:
    CTwMessageTemplateSettings() = default;
    virtual ~CTwMessageTemplateSettings() = default;

    // Everything "" and 0 except NotificationType, which the caller chose.
    void Reset();
    // Properties 2 to 5 of a message template record.
    void ReadFrom(const ITwCfgRecord& record);

    int32_t NotificationType = 1;  // set before reading
    CKvcString Subject;            // may hold template variables
    CKvcString Body;
    int32_t CharSet = 0;  // e-mail character-set code
    int32_t Html = 0;     // the e-mail body is HTML
};

// ---- Logs ------------------------------------------------------------------------------------

class CTwLogSyslogSettings {
public:
    void Reset();
    void CopyFrom(const CTwLogSyslogSettings& other) { *this = other; }

    // Facility * 8 plus the severity of a node state: 1 SeveritySuccess, 2 or 3
    // SeverityError, any other SeverityOther.
    int32_t GetPriority(int32_t state) const;

    int32_t Enabled = 0;
    CKvcString Server;
    int32_t Port = 0;
    int32_t UseTcp = 0;
    CKvcString MessageFormat;
    int32_t Facility = 0;
    int32_t SeverityError = 0;
    int32_t SeveritySuccess = 0;
    int32_t SeverityOther = 0;
};

// The log database of an empty connection text; "<TARROWROOT>" is replaced when read.
inline constexpr const char* kTwDefaultLogDbConnection =
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<TARROWROOT>Logs\\Log.mdb";

class CTwLogSettings {
public:
    void Reset();
    void CopyFrom(const CTwLogSettings& other);
    // Properties 2 to 21 of the log record (3 and 10 are not read).
    void ReadFrom(const ITwCfgRecord& record);

    int32_t Enabled = 0;          // results and system messages are logged
    int32_t ToDatabase = 0;       // into the log database instead of the text log
    int32_t NoResultLogging = 0;  // only system messages are logged
    CKvcString TextLogFolder;
    CKvcString Separator;  // between the fields of a text-log line
    int32_t MaxSizeKB = 0;
    int32_t KeepOldLogs = 0;
    CKvcString DbConnection;
    CKvcString DbPassword;  // scrambled; put in place of the PASSWORD marker
    CTwLogSyslogSettings Syslog;
};

// ---- Statistical database --------------------------------------------------------------------

class CTwReportSettings {
public:
    void Reset();
    void CopyFrom(const CTwReportSettings& other);
    // Properties 2 to 9 of the statistical-database record.
    void ReadFrom(const ITwCfgRecord& record);

    int32_t Enabled = 0;
    CKvcString DbConnection;  // may hold "<TARROWROOT>" and the PASSWORD marker
    CKvcString DbPassword;    // scrambled
    // Read and copied with the record; nothing here depends on them.
    CKvcString ExtraText1;
    CKvcString ExtraText2;
    CKvcString ExtraText3;
    int32_t ExtraFlag = 0;
    int32_t MonthsToKeep = 0;  // its absolute value counts
};

// ---- SNMP traps, date and time ---------------------------------------------------------------

class CTwSnmpTrapSettings {
public:
    CTwSnmpTrapSettings() = default;
    virtual ~CTwSnmpTrapSettings() = default;

    void Reset();
    // Properties 2 and 3 of the SNMP traps record.
    void ReadFrom(const ITwCfgRecord& record);

    int32_t Enabled = 0;
    CKvcString Destinations;  // TwTrapDestinationsText (config/TwSettingsText.h)
};

class CTwDateTimeSettings {
public:
    CTwDateTimeSettings() = default;
    virtual ~CTwDateTimeSettings() = default;

    void Reset();

    CKvcString DateFormat;  // KvcFormatDate pattern
    CKvcString TimeFormat;  // KvcFormatTime pattern
};

// ---- Automatic backup ------------------------------------------------------------------------

// Indexes of CTwAutoBackupSettings::What.
enum TwBackupPart : int {
    TW_BACKUP_CONFIGURATION = 0,
    TW_BACKUP_SCRIPTS = 1,
    TW_BACKUP_LOGS = 2,
    TW_BACKUP_REPORT_DEFINITIONS = 3,
    TW_BACKUP_WEB = 4,
};
inline constexpr int kTwBackupPartCount = 5;

class CTwAutoBackupSettings {
public:
    CTwAutoBackupSettings() = default;
    virtual ~CTwAutoBackupSettings() = default;

    void Reset();

    int32_t Enabled = 0;
    std::array<int32_t, 7> Days = {};                   // flags by weekday, Sunday first
    std::array<int32_t, kTwBackupPartCount> What = {};  // flags by TwBackupPart
    int32_t Time = 0;  // a time_t whose local time of day is the backup time
    CKvcString Folder;
};

// ---- Web views -------------------------------------------------------------------------------

inline constexpr int kTwWebViewCount = 128;

class CTwWebView {
public:
    CTwWebView() = default;
    virtual ~CTwWebView() = default;

    void Reset();
    // Properties 2 to 6 of a web view record, and their setters in the same order.
    void ReadFrom(const ITwCfgRecord& record);
    // False when the record refuses a property.
    bool WriteTo(ITwCfgRecord& record) const;

    int32_t Enabled = 0;
    CKvcString Name;
    CKvcString Stylesheet;  // file name in the stylesheet folder
    CKvcString XmlFile;     // file name in the web folder
    CKvcString Description;
};

class CTwWebViewSettings : public CKvcBase {
public:
    explicit CTwWebViewSettings(const char* name = nullptr);

    void Reset();

    // Kept in advanced text 5.
    int32_t Enabled = 0;  // the web interface
    int32_t FreqSeconds = 0;
    CKvcString VirtualFolder;
    std::array<CTwWebView, kTwWebViewCount> Views;
};

// ---- Advanced settings (their texts: config/TwSettingsText.h) --------------------------------

class CTwAdvWebInterfaceSettings {
public:
    void Reset();

    int32_t Enabled = 0;
    int32_t FreqSeconds = 0;
    CKvcString vdir;
};

class CTwAdvSnmpTrapRcvSettings {
public:
    CTwAdvSnmpTrapRcvSettings() = default;
    virtual ~CTwAdvSnmpTrapRcvSettings() = default;

    void Reset();
    void CopyFrom(const CTwAdvSnmpTrapRcvSettings& other);

    int32_t Enabled = 0;
    int32_t Port = 0;
    int32_t Protocol = 0;
    int32_t DefaultStatus = 0;  // a TwResultState
    int32_t AllCommunities = 0;
    CKvcString Community;
    int32_t EnableLogging = 0;
    int32_t AdoLogging = 0;
    CKvcString AdoLogString;
    CKvcString AdoLogPassword;  // scrambled
    CKvcString AdoLogTable;
    CKvcString TextLog;
    CKvcString TextSeparator;
};

class CTwAdvancedSettings : public CKvcBase {
public:
    explicit CTwAdvancedSettings(const char* name = nullptr);

    void Reset();
    void CopyFrom(const CTwAdvancedSettings& other);

    int32_t UncertainAsError = 0;
    int32_t UncertainAsSuccess = 0;
    CKvcString HttpLib;  // read and kept; selects nothing
    CTwAdvWebInterfaceSettings WebInterface;
    CTwAdvSnmpTrapRcvSettings SnmpTrapRcv;
    CKvcString PowerShellCmd;
};
