// The configuration database's one table of columns: for every record kind its SQL table,
// its columns in property order (property n is column n-1) with their types and defaults, the
// short-form marks of the node record and the error codes of the kind. The store's schema,
// SELECT lists, records, the filter parser and twcfg's import and export all read it, so no
// second list of columns exists. Static data, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class TwCfgKind {
    Meta,
    Node,
    DistributionGroup,
    MessageTemplate,
    Smtp,
    NetPopup,
    Sms,
    Pager,
    Msn,
    Log,
    Report,
    SnmpTraps,
    XmlView,
    ServerCredentials,
    Maintenance,
    DateTime,
    AutoBackup,
    Advanced,
};

enum class TwCfgColumnType {
    Number,  // signed 32-bit
    Flag,    // a number that counts as set when not 0
    Time,    // seconds since 1970, 64-bit
    Text,
    Secret,  // a password in its scrambled form (config/TwScramble.h)
};

struct TwCfgColumn {
    int prop;          // property number, from 1
    const char* name;  // SQL column and INI key
    TwCfgColumnType type;
    const char* defaultValue;  // as text; numbers in decimal
    bool shortForm = false;    // node record: filled also in the light form
    bool reserved = false;     // kept and copied, read by nobody
};

struct TwCfgTable {
    TwCfgKind kind;
    const char* name;  // SQL table and INI section prefix
    std::span<const TwCfgColumn> columns;
    // Keys of the rows "twcfg init" creates, as the decimal value of property 1 (the key of
    // every kind); empty for kinds whose rows are added one by one (nodes, groups, servers).
    std::span<const int32_t> defaultKeys;
    int32_t queryError;    // the table could not be read
    int32_t missingError;  // the row asked for does not exist
    int32_t updateError;   // a write failed
};

// Every table, in the order of TwCfgKind.
std::span<const TwCfgTable> TwCfgTables();
const TwCfgTable& TwCfgTableOf(TwCfgKind kind);
// The table whose name is name, letter case ignored; null when none.
const TwCfgTable* TwCfgFindTable(std::string_view name);
// The column of a table whose name is name, letter case ignored; null when none.
const TwCfgColumn* TwCfgFindColumn(const TwCfgTable& table, std::string_view name);
// The value a new row with that key gets in a column: the key itself for a numeric property 1,
// else the column's default (the advanced texts have one default per index, and the first
// web views are the shipped ones).
std::string TwCfgDefaultValue(const TwCfgTable& table, int32_t key, const TwCfgColumn& column);
inline bool TwCfgIsNumeric(TwCfgColumnType type) {
    return type == TwCfgColumnType::Number || type == TwCfgColumnType::Flag ||
           type == TwCfgColumnType::Time;
}

// The database version this build reads and writes.
inline constexpr const char* kTwCfgDatabaseVersion = "730";
inline constexpr int32_t kTwCfgRootId = 1;
inline constexpr int32_t kTwCfgFirstNewNodeId = 10000;
inline constexpr int kTwCfgMaxTreeLevel = 20;  // the root is level 0
inline constexpr int kTwCfgXmlViewCount = 128;
inline constexpr int kTwCfgAdvancedTextCount = 7;

// Property numbers, per record kind.
struct TwMetaProp {
    enum : int { ID = 1, Version, Product, Revision, Comment, Count = Comment };
};

struct TwNodeProp {
    enum : int {
        ID = 1,
        Name,
        Notes,
        ScanMode,
        ScanInterval,
        ScanSchedule,
        ErrorThreshold,
        OnHold,
        ReverseResult,
        Number1,
        Type,  // 11
        MaintenanceEnabled,
        MaintenanceSchedule,
        DependentIds,
        ReNotifyEnabled,
        ReNotifyMinutes,
        ActionFlags,  // 17
        EmailOnFailure,
        EmailOnRecovery,
        PopupOnFailure,
        PopupOnRecovery,
        SmsOnFailure,
        SmsOnRecovery,
        PagerOnFailure,
        PagerOnRecovery,  // 25
        MessengerOnFailure,
        MessengerOnRecovery,
        Reserved28,
        Reserved29,
        ReRunEnabled,  // 30
        ReRunMinutes,
        RunFlags,
        RunOnFailureProgram,
        RunOnRecoveryProgram,
        RunOnRecoveryScript,
        RunOnFailureScript,
        RestartServices,
        RestartComputer,
        RestartCredentialsServer,
        Uncertain,  // 40
        GraphData,
        Reserved42,
        Reserved43,
        Number2,  // 44
        Text0,
        Number3,
        Number4,
        Text1,  // 48
        Text2,
        Text3,
        Text4,
        Text6,  // 52
        Text5,  // 53
        Text7,
        Text8,
        Text9,  // 56
        Text10,
        Text11,
        Text12,
        Text13,
        Text14,      // 61
        ParentID,    // 62: the tree, stored with each node
        Position,    // order among the parent's children
        sysCreated,  // time of creation
        Count = sysCreated
    };
};

struct TwGroupProp {
    enum : int { ID = 1, DefaultGroup, NotificationTypeID, Name, Members, Count = Members };
};

struct TwTemplateProp {
    enum : int { NotificationType = 1, Subject, CharSet, Html, Body, Count = Body };
};

struct TwSmtpProp {
    enum : int {
        Primary = 1,  // -1 primary, 0 secondary
        Enabled,
        Server,
        Secure,
        Port,
        Authenticate,
        Login,
        Password,
        Reserved9,
        SenderAddress,
        SenderName,
        Count = SenderName
    };
};

struct TwNetPopupProp {
    enum : int { ID = 1, Enabled, Count = Enabled };
};

struct TwSmsProp {
    enum : int {
        ID = 1,
        Enabled,
        Protocol,
        HasPinCode,
        PinCode,
        GsmDevice,
        ModemInitString,
        ModemSpeed,
        ModemFlowControl,
        ProviderUrl,
        Reserved11,
        SuccessResponse,
        Reserved13,
        UseWebAccount,
        WebAccount,
        WebPassword,
        UseProxy,
        ProxyServer,
        ProxyAuthenticate,
        ProxyAccount,
        ProxyPassword,
        Sender,
        ServerChannel,
        Count = ServerChannel
    };
};

struct TwPagerProp {
    enum : int {
        ID = 1,
        Enabled,
        Protocol,
        DtmfDevice,
        ModemSpeed,
        ModemFlowControl,
        ModemInitString,
        ToneDialing,
        DialPrefix,
        Redials,
        SnppServer,
        SnppPort,
        UsePassword,
        SnppPassword,
        TimeOut,
        Count = TimeOut
    };
};

struct TwMsnProp {
    enum : int {
        ID = 1,
        Enabled,
        Server,
        Port,
        Account,
        Password,
        DisplayName,
        Count = DisplayName
    };
};

struct TwLogProp {
    enum : int {
        ID = 1,
        Enabled,
        Reserved3,
        ToDatabase,
        NoResultLogging,
        TextLogFolder,
        Separator,
        MaxSizeKB,
        KeepOldLogs,
        Reserved10,
        DbConnection,
        DbPassword,
        SyslogEnabled,
        SyslogServer,
        SyslogPort,
        SyslogUseTcp,
        SyslogMessageFormat,
        SyslogFacility,
        SyslogSeverityError,
        SyslogSeveritySuccess,
        SyslogSeverityOther,
        Count = SyslogSeverityOther
    };
};

struct TwReportProp {
    enum : int {
        ID = 1,
        Enabled,
        DbConnection,
        DbPassword,
        ExtraText1,
        ExtraText2,
        ExtraText3,
        ExtraFlag,
        MonthsToKeep,
        Count = MonthsToKeep
    };
};

struct TwSnmpTrapsProp {
    enum : int { ID = 1, Enabled, Destinations, Count = Destinations };
};

struct TwXmlViewProp {
    enum : int { Index = 1, Enabled, Name, Stylesheet, XmlFile, Description, Count = Description };
};

struct TwCredentialsProp {
    enum : int { Server = 1, User, Password, Count = Password };
};

// The text-valued settings (maintenance windows, date-time formats, automatic backup, the
// advanced texts 1..7): a key and the text.
struct TwTextSettingProp {
    enum : int { ID = 1, Value, Count = Value };
};
